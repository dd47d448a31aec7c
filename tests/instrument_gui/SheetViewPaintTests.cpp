// What the mode display paints: the flat sheet without a model (uniform shade, outline, the
// mounting's mark, the markers in the marker colour), shading that follows the modes' amplitudes
// and saturates, the shortcut that samples only the shading image's nodes, and the overlay (the
// strike flash, the ring of the model's strike point, the dashed or edited path, the markers).
#include "SheetViewTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace
{

using kestrilon::DisplayFrame;
using kestrilon::SheetProcessor;
using kestrilon::SheetView2D;
using namespace kestrilon::test;

const juce::Colour black { 0xff000000 };

/** The shading ramp of a metal in a skin, worked out from the colours as the display must. */
struct Ramp
{
    juce::Colour base, dark, light;

    juce::Colour at (double shade) const { return dark.interpolatedWith (light, (float) shade); }
};

Ramp rampFor (int material, juce::Colour text)
{
    Ramp r;
    r.base = SheetView2D::materialColour (material);
    const auto l = r.base.interpolatedWith (text, 0.08f);
    auto lift = [] (int v) { return (juce::uint8) (int) (255.0 - (255.0 - v) * 0.9090909); };
    auto dim = [] (int v) { return (juce::uint8) (int) (v * 0.8474576); };
    r.light = juce::Colour (lift (l.getRed()), lift (l.getGreen()), lift (l.getBlue()));
    r.dark = juce::Colour (dim (r.base.getRed()), dim (r.base.getGreen()), dim (r.base.getBlue()));
    return r;
}

double shadeOf (double d, double sx, double sy, double height)
{
    const double t = std::tanh (d / (0.08 * height));
    const double s = (1.0 - t * t) * kestrilon::shadingReliefGain;
    const double a = s * sx, b = s * sy;
    return std::clamp ((0.85 + 0.4 * a - 0.5 * b) / std::sqrt (1.0 + a * a + b * b), 0.0, 1.0);
}

int brightness (juce::Colour c)
{
    return c.getRed() + c.getGreen() + c.getBlue();
}

/** A display of the editor's size (sheet rectangle 116, 12, 208 x 416) in a skin. */
struct Display
{
    SheetProcessor processor;
    SheetView2D view { processor };
    ViewLook look;

    explicit Display (const juce::String& skin = "tavoModern") : look (view, skin) { view.setSize (440, 440); }

    juce::Image paint (float scale = 1.0f) { return paintToImage (view, scale, black); }
    Ramp ramp() { return rampFor (0, view.findColour (juce::Label::textColourId)); }
    juce::Point<int> pixel (float x, float y) { return view.toScreen ({ x, y }).roundToInt(); }

    void push (uint64_t id, int strikeCount, int lastStrikeKind = 0, juce::Point<float> modelStrike = { 0.3f, 0.1f })
    {
        DisplayFrame f;
        f.snapshot.id = id;
        f.snapshot.strikeCount = strikeCount;
        f.snapshot.lastStrikeKind = lastStrikeKind;
        f.snapshot.strikeX = modelStrike.x;
        f.snapshot.strikeY = modelStrike.y;
        view.setDisplayFrame (f);
    }
};

TEST (SheetViewPaint, WithoutAModelTheSheetIsUniformWithItsOutlineMountingMarkAndMarkers)
{
    for (const char* skin : { "tavoModern", "spaceAge66", "tavoSteel" })
        for (int mounting = 0; mounting < 4; ++mounting)
        {
            Display d (skin);
            setParameter (d.processor, "mounting", (float) mounting);
            const auto image = d.paint();
            ImageOnFailure keep (image, juce::String (skin) + "-mounting" + juce::String (mounting));
            SCOPED_TRACE (juce::String (skin) + " mounting " + juce::String (mounting));

            const auto ramp = d.ramp();
            const auto flat = ramp.at (0.85);
            const auto outline = viewMarkerColour.interpolatedWith (ramp.base, 0.4f);
            const auto mark = viewMarkerColour.interpolatedWith (ramp.base, 0.35f);
            for (auto p : { juce::Point<int> (140, 100), juce::Point<int> (300, 60), juce::Point<int> (220, 420) })
                EXPECT_TRUE (coloursNear (pixelAt (image, p.x, p.y), flat)) << p.toString();

            // The left edge: the outline, or the 3-px support line of a simply supported sheet.
            EXPECT_TRUE (coloursNear (pixelAt (image, 116, 200), mounting == 2 ? mark : outline));
            EXPECT_TRUE (coloursNear (pixelAt (image, 118, 200), mounting == 2 ? mark : flat));
            // The bar of a hung sheet along the top edge.
            EXPECT_TRUE (coloursNear (pixelAt (image, 200, 14), mounting == 0 ? mark : mounting == 2 ? mark : flat));
            // The discs of a sheet hung by its corners reach outside the sheet.
            EXPECT_TRUE (coloursNear (pixelAt (image, 113, 10), mounting == 1 ? mark : black));
            EXPECT_TRUE (coloursNear (pixelAt (image, 325, 10), mounting == 1 ? mark : black));

            // The strike point is a disc in the marker colour.
            const auto s = d.pixel (0.72f, 0.39f);
            EXPECT_TRUE (coloursNear (pixelAt (image, s.x, s.y), viewMarkerColour));
        }
}

TEST (SheetViewPaint, ShadingFollowsTheAmplitudesAndSaturates)
{
    // One mode whose surface tilts up on the left half and down on the right half.
    const auto tilt = makeShapes (0, 5, 1, 33, 65, [] (int, int i, int) {
        return NodeValue { 0.0f, i < 16 ? 1.0f : i > 16 ? -1.0f : 0.0f, 0.0f };
    });
    // One mode lifted everywhere, with a steep slope: saturated, it flattens.
    const auto lifted = makeShapes (0, 6, 1, 33, 65, [] (int, int, int) { return NodeValue { 1.0f, 1.0f, 0.0f }; });

    struct Row
    {
        const kestrilon::sheet::SharedVisualShapes* shapes;
        double amplitude;
        double left, right; // expected shades at the left and right quarter
    };
    const double g = DisplayFrame::sheetGain;
    const Row rows[] = {
        { &tilt, 0.0, 0.85, 0.85 },
        { &tilt, 0.2, shadeOf (0, 0.2 * g, 0, 1.2), shadeOf (0, -0.2 * g, 0, 1.2) },
        { &tilt, -0.2, shadeOf (0, -0.2 * g, 0, 1.2), shadeOf (0, 0.2 * g, 0, 1.2) },
        { &tilt, 1.0, shadeOf (0, g, 0, 1.2), shadeOf (0, -g, 0, 1.2) },
        { &lifted, 0.01, shadeOf (0.01 * g, 0.01 * g, 0, 1.2), shadeOf (0.01 * g, 0.01 * g, 0, 1.2) },
        { &lifted, 100.0, shadeOf (100 * g, 100 * g, 0, 1.2), shadeOf (100 * g, 100 * g, 0, 1.2) },
    };
    // Saturation: far beyond 0.08 of the sheet height the surface reads flat, not 0.4.
    EXPECT_NEAR (shadeOf (100 * g, 100 * g, 0, 1.2), 0.85, 1e-6);

    for (const auto& row : rows)
    {
        Display d;
        DisplayFrame f;
        f.snapshot = snapshotFor (1, (*row.shapes)->version, 1);
        f.snapshot.amplitude[0] = row.amplitude;
        f.shapesA = *row.shapes;
        d.view.setDisplayFrame (f);
        ASSERT_NE (d.view.shownFrame().shapesA, nullptr);
        const auto image = d.paint();
        ImageOnFailure keep (image, "amplitude" + juce::String (row.amplitude));
        SCOPED_TRACE (row.amplitude);
        const auto ramp = d.ramp();
        EXPECT_TRUE (coloursNear (pixelAt (image, 150, 100), ramp.at (row.left)));
        EXPECT_TRUE (coloursNear (pixelAt (image, 290, 100), ramp.at (row.right)));
        if (row.amplitude > 0.1 && row.shapes == &tilt)
        {
            EXPECT_GT (brightness (pixelAt (image, 150, 100)), brightness (pixelAt (image, 290, 100)) + 6);
        }
    }
}

TEST (SheetViewPaint, SamplingOnlyTheImagesNodesGivesTheFullGridsValuesExactly)
{
    std::mt19937 random (7);
    std::uniform_real_distribution<float> unit (-1.0f, 1.0f);
    const auto sheetShapes = makeShapes (0, 1, 48, 129, 129, [&] (int, int, int) {
        return NodeValue { unit (random), unit (random), unit (random) };
    });
    const auto shakeShapes = makeShapes (1, 2, 30, 65, 129, [&] (int, int, int) {
        return NodeValue { unit (random), unit (random), unit (random) };
    });
    double amplitudes[48];
    for (double& a : amplitudes)
        a = unit (random) * 0.01;

    for (const auto* shapes : { &sheetShapes, &shakeShapes })
        for (const auto size : { kestrilon::ShadingImageSize { 33, 65 }, { 2, 2 }, { 17, 40 }, { 33, 7 }, { 5, 65 } })
        {
            kestrilon::ShadingField quick, full;
            kestrilon::sampleShadingField (**shapes, amplitudes, size.cols, size.rows, quick);
            kestrilon::sampleShadingFieldFromFullGrid (**shapes, amplitudes, size.cols, size.rows, full);
            SCOPED_TRACE (juce::String (size.cols) + " x " + juce::String (size.rows));
            EXPECT_EQ (quick.displacement, full.displacement);
            EXPECT_EQ (quick.slopeX, full.slopeX);
            EXPECT_EQ (quick.slopeY, full.slopeY);
        }
}

TEST (SheetViewPaint, TheFlashRunsOnlyBetweenTwoRealFramesAndFor300Milliseconds)
{
    Display d;
    // A pixel the flash's horizontal cross arm (1.5 px thick) covers whole.
    const auto centre = d.view.toScreen ({ 0.3f, 0.1f });
    const juce::Point<int> cross ((int) std::floor (centre.x) + 3, (int) std::floor (centre.y));
    const int flat = brightness (d.ramp().at (0.85));

    d.push (0, 3); // no snapshot yet
    EXPECT_FALSE (d.view.hasRealFrame());
    d.push (1, 3); // the first real frame, whatever its count
    EXPECT_FALSE (d.view.isFlashActive());
    EXPECT_TRUE (d.view.hasRealFrame());
    d.push (2, 3);
    EXPECT_FALSE (d.view.isFlashActive());
    EXPECT_TRUE (d.view.wantsEveryFrame() == false);

    d.push (3, 4); // a new strike
    EXPECT_TRUE (d.view.isFlashActive());
    EXPECT_TRUE (d.view.wantsEveryFrame());
    const auto start = juce::Time::getMillisecondCounter();
    auto image = d.paint();
    // The cross fades out over 150 ms: bright only when the paint came soon (a loaded machine,
    // or a sanitizer build, may be late).
    if (juce::Time::getMillisecondCounter() - start < 60)
    {
        EXPECT_GT (brightness (pixelAt (image, cross.x, cross.y)), flat + 60);
    }

    ASSERT_TRUE (pumpMessagesUntil ([&] { return juce::Time::getMillisecondCounter() - start > 310; }));
    image = d.paint();
    EXPECT_FALSE (d.view.isFlashActive()); // the first paint after 300 ms ends it
    EXPECT_TRUE (coloursNear (pixelAt (image, cross.x, cross.y), d.ramp().at (0.85)));

    d.push (0, 0); // the engine was prepared again: no snapshot, no flash
    EXPECT_FALSE (d.view.isFlashActive());
    d.push (1, 0);
    EXPECT_FALSE (d.view.isFlashActive());
}

TEST (SheetViewPaint, TheModelsStrikePointIsRingedOnlyAfterAFirstStrike)
{
    Display d;
    const auto p = d.view.toScreen ({ 0.3f, 0.1f });
    const juce::Point<int> onRing ((int) std::floor (p.x + 2.0f), (int) std::floor (p.y));
    const int flat = brightness (d.ramp().at (0.85));

    d.push (1, 0, -1); // no strike since the engine started
    auto image = d.paint();
    EXPECT_TRUE (coloursNear (pixelAt (image, onRing.x, onRing.y), d.ramp().at (0.85)));

    d.push (2, 0, 0);
    image = d.paint();
    ImageOnFailure keep (image);
    EXPECT_LT (brightness (pixelAt (image, onRing.x, onRing.y)), flat - 150);

    d.push (0, 0, 0); // not a real snapshot
    image = d.paint();
    EXPECT_TRUE (coloursNear (pixelAt (image, onRing.x, onRing.y), d.ramp().at (0.85)));
}

/** Pixels along the line between two sheet points, leaving out a margin at both ends. */
std::vector<juce::Colour> alongLine (const juce::Image& image, juce::Point<float> a, juce::Point<float> b, float margin)
{
    std::vector<juce::Colour> out;
    const float length = a.getDistanceFrom (b);
    for (float s = margin; s < length - margin; s += 0.5f)
    {
        const auto p = a + (b - a) * (s / length);
        out.push_back (pixelAt (image, (int) std::floor (p.x), (int) std::floor (p.y)));
    }
    return out;
}

TEST (SheetViewPaint, ThePathIsDashedUntilEditedThenSolidWithNumberedPoints)
{
    Display d;
    const int flat = brightness (d.ramp().at (0.85));
    const auto a = d.view.toScreen ({ 0.2f, 0.55f }), b = d.view.toScreen ({ 0.8f, 0.7f });

    auto image = d.paint();
    int ink = 0, gaps = 0;
    for (auto c : alongLine (image, a, b, 10.0f))
        (brightness (c) < flat - 100 ? ink : brightness (c) > flat - 20 ? gaps : ink) += 1;
    EXPECT_GT (ink, 40);
    EXPECT_GT (gaps, 30); // 6 px on, 4 px off

    d.view.setPathEditMode (true);
    image = d.paint();
    ImageOnFailure keep (image);
    const auto mid = (a + b) * 0.5f;
    int solid = 0, samples = 0;
    for (auto c : alongLine (image, a, mid - (b - a) / a.getDistanceFrom (b) * 12.0f, 12.0f))
    {
        ++samples;
        solid += brightness (c) < flat - 100 ? 1 : 0;
    }
    EXPECT_EQ (solid, samples);

    for (auto p : { a, b })
    {
        // The box above each point, in the marker colour, with its number in a contrasting ink.
        EXPECT_TRUE (coloursNear (pixelAt (image, (int) p.x - 8, (int) p.y - 24), viewMarkerColour));
        int lit = 0;
        for (int y = (int) p.y - 25; y < (int) p.y - 9; ++y)
            for (int x = (int) p.x - 8; x < (int) p.x + 8; ++x)
                lit += brightness (pixelAt (image, x, y)) > 600 ? 1 : 0;
        EXPECT_GT (lit, 4);
        // The 18-px ring around the point.
        EXPECT_TRUE (coloursNear (pixelAt (image, (int) std::floor (p.x), (int) std::floor (p.y - 8.5f)), viewMarkerColour, 40));
    }
}

TEST (SheetViewPaint, FiveMarkersEachInItsOwnInk)
{
    Display d;
    const auto image = d.paint (2.0f);
    ImageOnFailure keep (image);
    auto at = [&] (juce::Point<float> p) { return pixelAt (image, (int) std::floor (p.x * 2.0f), (int) std::floor (p.y * 2.0f)); };

    EXPECT_TRUE (coloursNear (at (d.view.toScreen ({ 0.72f, 0.39f })), viewMarkerColour));
    EXPECT_TRUE (coloursNear (at (d.view.toScreen ({ 0.2f, 0.55f })), juce::Colour (0xff14181c)));
    EXPECT_TRUE (coloursNear (at (d.view.toScreen ({ 0.8f, 0.7f })), juce::Colour (0xff14181c)));
    for (auto p : { d.view.toScreen ({ 0.25f, 0.38f }), d.view.toScreen ({ 0.83f, 0.92f }) })
    {
        // The pale box, its outline, and a dark letter inside.
        EXPECT_TRUE (coloursNear (at (p + juce::Point<float> (-4.0f, -5.0f)), juce::Colour (0xffc7d2d8)));
        EXPECT_TRUE (coloursNear (at (p + juce::Point<float> (-5.5f, 0.0f)), viewMarkerColour));
        int letter = 0;
        for (int y = (int) ((p.y - 6.0f) * 2.0f); y < (int) ((p.y + 6.0f) * 2.0f); ++y)
            for (int x = (int) ((p.x - 4.0f) * 2.0f); x < (int) ((p.x + 4.0f) * 2.0f); ++x)
                letter += coloursNear (pixelAt (image, x, y), juce::Colour (0xff14181c), 30) ? 1 : 0;
        EXPECT_GT (letter, 20);
    }
}

} // namespace
