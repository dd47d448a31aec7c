// Where the sheet sits in the mode display and how points map to it: the sheet rectangle for view
// and sheet sizes (views under 24 px included), the round trip between sheet and pixels, the
// shading image's size clamps, the metal colour's index clamp, and raw parameter values that are
// not numbers.
#include "SheetViewTestSupport.h"

#include <gtest/gtest.h>

#include <limits>

namespace
{

using kestrilon::SheetProcessor;
using kestrilon::SheetView2D;
using namespace kestrilon::test;

constexpr float nan = std::numeric_limits<float>::quiet_NaN();

TEST (SheetViewGeometry, SheetRectangleIsTheLargestOfTheSheetsProportionsInsideTheMargin)
{
    struct Row
    {
        int w, h;
        float sheetWidth, sheetHeight;
        juce::Rectangle<float> expected;
    };
    const Row rows[] = {
        { 440, 440, 0.6f, 1.2f, { 116.0f, 12.0f, 208.0f, 416.0f } },  // the editor's size, default sheet
        { 440, 440, 2.0f, 0.2f, { 12.0f, 199.2f, 416.0f, 41.6f } },   // wide: the width fills
        { 300, 200, 1.0f, 1.0f, { 62.0f, 12.0f, 176.0f, 176.0f } },   // square in a wide view
        { 200, 600, 1.0f, 1.0f, { 12.0f, 212.0f, 176.0f, 176.0f } },  // square in a tall view
        { 24, 100, 1.0f, 1.0f, { 12.0f, 50.0f, 0.0f, 0.0f } },        // 24 px wide: nothing left
        { 100, 20, 1.0f, 1.0f, { 50.0f, 12.0f, 0.0f, 0.0f } },        // under 24 px high
        { 10, 10, 0.6f, 1.2f, { 12.0f, 12.0f, 0.0f, 0.0f } },
        { 0, 0, 0.6f, 1.2f, { 12.0f, 12.0f, 0.0f, 0.0f } },
    };
    SheetProcessor p;
    SheetView2D view (p);
    for (const auto& row : rows)
    {
        setParameter (p, "width", row.sheetWidth);
        setParameter (p, "height", row.sheetHeight);
        view.setSize (row.w, row.h);
        const auto r = view.getSheetBounds();
        SCOPED_TRACE (juce::String (row.w) + " x " + juce::String (row.h));
        EXPECT_NEAR (r.getX(), row.expected.getX(), 1e-3);
        EXPECT_NEAR (r.getY(), row.expected.getY(), 1e-3);
        EXPECT_NEAR (r.getWidth(), row.expected.getWidth(), 1e-3);
        EXPECT_NEAR (r.getHeight(), row.expected.getHeight(), 1e-3);
    }
}

TEST (SheetViewGeometry, ScreenAndSheetPointsRoundTrip)
{
    SheetProcessor p;
    SheetView2D view (p);
    view.setSize (440, 440);
    const auto r = view.getSheetBounds();
    EXPECT_EQ (view.toScreen ({ 0.0f, 0.0f }), r.getTopLeft());
    EXPECT_EQ (view.toScreen ({ 1.0f, 1.0f }), r.getBottomRight());
    for (const juce::Point<float> s : { juce::Point<float> { 0.5f, 0.5f }, { 0.72f, 0.39f }, { 0.0f, 1.0f },
                                        { -0.25f, 1.5f }, { 0.999f, 0.001f } })
    {
        const auto back = view.toSheet (view.toScreen (s));
        EXPECT_NEAR (back.x, s.x, 1e-5);
        EXPECT_NEAR (back.y, s.y, 1e-5);
    }
    // A pixel outside the sheet maps outside 0..1 (the gestures then ignore the press).
    EXPECT_LT (view.toSheet ({ r.getX() - 5.0f, r.getCentreY() }).x, 0.0f);
    EXPECT_GT (view.toSheet ({ r.getCentreX(), r.getBottom() + 5.0f }).y, 1.0f);
}

TEST (SheetViewGeometry, ShadingImageSizeIsClampedToTwoUpTo33By65)
{
    struct Row
    {
        float w, h;
        int cols, rows;
    };
    const Row rows[] = {
        { 0.0f, 0.0f, 2, 2 },       { 11.9f, 11.9f, 2, 2 },  { 18.0f, 18.0f, 3, 3 },  { 197.9f, 389.9f, 32, 64 },
        { 198.0f, 390.0f, 33, 65 }, { 208.0f, 416.0f, 33, 65 }, { 3000.0f, 9000.0f, 33, 65 },
        { std::numeric_limits<float>::infinity(), nan, 2, 2 },
    };
    for (const auto& row : rows)
    {
        const auto size = kestrilon::shadingImageSize ({ 0.0f, 0.0f, row.w, row.h });
        EXPECT_EQ (size.cols, row.cols) << row.w;
        EXPECT_EQ (size.rows, row.rows) << row.h;
    }
}

TEST (SheetViewGeometry, MaterialIndexIsTruncatedAndClampedToTheTable)
{
    struct Row
    {
        float raw;
        int index;
    };
    const Row rows[] = { { -3.0f, 0 }, { -0.5f, 0 }, { 0.0f, 0 }, { 2.7f, 2 }, { 6.0f, 6 },
                         { 6.9f, 6 },  { 9.0f, 6 },  { 1e30f, 6 }, { -1e30f, 0 }, { nan, 0 } };
    for (const auto& row : rows)
        EXPECT_EQ (SheetView2D::materialIndex (row.raw), row.index) << row.raw;

    EXPECT_EQ (SheetView2D::materialColour (0), juce::Colour::fromFloatRGBA (0.60f, 0.62f, 0.65f, 1.0f));
    EXPECT_EQ (SheetView2D::materialColour (4), juce::Colour::fromFloatRGBA (0.78f, 0.47f, 0.34f, 1.0f));
    EXPECT_EQ (SheetView2D::materialColour (99), SheetView2D::materialColour (6));
}

TEST (SheetViewGeometry, RawValuesThatAreNotNumbersReadAsTheDefaults)
{
    // JUCE's clamp passes a NaN from the host straight into the raw value.
    SheetProcessor p;
    SheetView2D view (p);
    view.setSize (440, 440);
    const auto before = view.getSheetBounds();
    const auto markerBefore = view.markerPosition (SheetView2D::strikeMarker);
    for (const char* id : { "width", "height", "strikeX", "strikeY" })
    {
        parameterOf (p, id).setValueNotifyingHost (nan);
        ASSERT_TRUE (std::isnan (rawParameter (p, id))) << id;
    }
    // The choices round on the way in; their raw values are reachable all the same.
    for (const char* id : { "material", "mounting" })
        p.parameterTree().getRawParameterValue (id)->store (nan);
    EXPECT_EQ (view.getSheetBounds(), before);
    EXPECT_EQ (view.markerPosition (SheetView2D::strikeMarker), markerBefore);
    const auto& vp = view.viewParameters();
    EXPECT_FLOAT_EQ (vp.get (kestrilon::SheetViewParameters::material), 0.0f);
    EXPECT_FLOAT_EQ (vp.get (kestrilon::SheetViewParameters::mounting), 0.0f);
    EXPECT_NEAR (vp.get (kestrilon::SheetViewParameters::height), 1.2f, 1e-6);
    EXPECT_EQ (kestrilon::shadingImageSize (view.getSheetBounds()).cols, 33);

    // The picture still paints, as the default sheet.
    ViewLook look (view);
    const auto image = paintToImage (view);
    EXPECT_EQ (image.getWidth(), 440);
}

} // namespace
