/*
 * Checks the rotary knobs in two stages. The geometry tests compare the numbers that knobFrame,
 * arcKnobGeometry, knobPoint, knobSegments and knobTicks return with values worked out by hand.
 * The painting tests draw a knob through TavoLookAndFeel into an image and compare single pixels
 * with the skin's colours. paintKnobImage makes most of those images, and pixelAlong finds a pixel
 * by distance and angle, using knobFrame and knobPoint itself, so the painted checks rest on the
 * geometry being right.
 */
#include "tavo_ui/lookandfeel/KnobGeometry.h"
#include "tavo_ui/lookandfeel/TavoLookAndFeel.h"
#include "tests/support/GuiTestSupport.h"

#include <gtest/gtest.h>

namespace tavo_ui
{
namespace
{

using kestrilon::test::coloursNear;
using kestrilon::test::ImageOnFailure;
using kestrilon::test::pixelAt;

constexpr float pi = juce::MathConstants<float>::pi;
// In degrees the range runs from 216 to 504, a sweep of 288. Position 0.5 lands on 2 pi, which is
// twelve o'clock, so the tests that paint at 0.5 expect the pointer straight up.
constexpr float startAngle = 1.2f * pi, endAngle = 2.8f * pi; // JUCE's default rotary range

TEST (KnobGeometry, TheHundredPixelKnob)
{
    // The inset takes 4 px off each dimension, and the radius is 0.36 of the shorter side left:
    // 0.36 * 96 = 34.56. The painting tests repeat that radius as a literal, so a change here has
    // to be made there too.
    const auto f = knobFrame (0, 0, 100, 100, 0.25f, startAngle, endAngle);
    EXPECT_FLOAT_EQ (f.cx, 50.0f);
    EXPECT_FLOAT_EQ (f.cy, 50.0f);
    EXPECT_FLOAT_EQ (f.r, 34.56f);
    EXPECT_FLOAT_EQ (f.angle, startAngle + 0.25f * (endAngle - startAngle));

    // Each length scales with the radius: the arc lies at 0.95 r, its stroke is 0.14 r, the cap is
    // 0.68 r and the pointer is 0.1 r wide. The pointer's ends follow the cap instead, at about
    // 0.34 and 0.98 of 23.5.
    const auto geo = arcKnobGeometry (f.r);
    EXPECT_NEAR (geo.arcRadius, 32.832f, 1e-4f);
    EXPECT_NEAR (geo.arcStroke, 4.8384f, 1e-4f);
    EXPECT_NEAR (geo.capRadius, 23.5008f, 1e-4f);
    EXPECT_NEAR (geo.pointerFrom, 7.99f, 0.005f);
    EXPECT_NEAR (geo.pointerTo, 23.03f, 0.005f);
    EXPECT_NEAR (geo.pointerWidth, 3.456f, 1e-4f);

    // Off the origin and not square: the inset area's centre and its shorter side.
    const auto g = knobFrame (10, 20, 60, 100, 0.0f, startAngle, endAngle);
    EXPECT_FLOAT_EQ (g.cx, 40.0f);
    EXPECT_FLOAT_EQ (g.cy, 70.0f);
    EXPECT_FLOAT_EQ (g.r, 0.36f * 56.0f);

    // Angles run clockwise from twelve o'clock.
    const auto p = knobPoint (f, 10.0f, 0.5f * pi);
    EXPECT_NEAR (p.x, 60.0f, 1e-4f);
    EXPECT_NEAR (p.y, 50.0f, 1e-4f);

    // Narrower than the 4 px inset: a knob of radius 0, and thin strokes keep their 2 px floor.
    const auto tiny = knobFrame (0, 0, 3, 50, 0.5f, startAngle, endAngle);
    EXPECT_EQ (tiny.r, 0.0f);
    EXPECT_EQ (arcKnobGeometry (tiny.r).arcStroke, 2.0f);
}

TEST (KnobGeometry, LitSegmentsAndTicks)
{
    struct Case { float position; int litSegments; int litTicks; };
    // Segments and ticks round differently. Position 0.125 covers 2.75 of 22 segments and lights
    // 3, while 0.47 covers 10.34 and lights 10. A tick lights once the pointer reaches it: 0.47 is
    // 3.76 of 8 intervals, so ticks 0 to 3 light, and at position 0 the first tick is already lit.
    for (const auto& c : { Case { 0.0f, 0, 1 }, Case { 0.5f, 11, 5 }, Case { 1.0f, 22, 9 }, Case { 0.47f, 10, 4 },
                           Case { 0.125f, 3, 2 } })
    {
        SCOPED_TRACE (c.position);
        const float angle = startAngle + c.position * (endAngle - startAngle);
        const auto segments = knobSegments (startAngle, endAngle, angle);
        int lit = 0;
        for (size_t i = 0; i < segments.size(); ++i)
        {
            lit += segments[i].lit ? 1 : 0;
            // A right total is not enough: the lit segments must also be an unbroken run from the
            // start, with no hole in it.
            EXPECT_EQ (segments[i].lit, (int) i < c.litSegments) << "segment " << i << ": the first ones light";
        }
        EXPECT_EQ (lit, c.litSegments);

        const auto ticks = knobTicks (startAngle, endAngle, angle, 30.0f);
        int litTicks = 0;
        for (const auto& t : ticks)
            litTicks += t.lit ? 1 : 0;
        EXPECT_EQ (litTicks, c.litTicks);
    }

    const auto segments = knobSegments (startAngle, endAngle, startAngle);
    const float step = (endAngle - startAngle) / 22.0f;
    // Each segment gives up 0.07 of a step at both ends, which leaves a gap of 0.14 of a step
    // between neighbours.
    EXPECT_NEAR (segments[0].from, startAngle + 0.07f * step, 1e-5f);
    EXPECT_NEAR (segments[0].to, startAngle + 0.93f * step, 1e-5f);
    EXPECT_NEAR (segments[21].to, endAngle - 0.07f * step, 1e-4f);

    const auto ticks = knobTicks (startAngle, endAngle, startAngle, 30.0f);
    for (size_t i = 0; i < ticks.size(); ++i)
    {
        EXPECT_NEAR (ticks[i].angle, startAngle + (float) i * (endAngle - startAngle) / 8.0f, 1e-5f);
        // Ticks start at 1.11 times the radius passed in, here 1.11 * 30. The first, middle and
        // last are the long ones.
        EXPECT_FLOAT_EQ (ticks[i].from, 33.3f);
        EXPECT_EQ (ticks[i].length, (i == 0 || i == 4 || i == 8) ? 5.0f : 3.0f);
    }

    // A knob that turns anticlockwise lights from its start the same way.
    const auto reversed = knobSegments (endAngle, startAngle, endAngle - 0.5f * (endAngle - startAngle));
    EXPECT_TRUE (reversed[0].lit);
    EXPECT_TRUE (reversed[10].lit);
    EXPECT_FALSE (reversed[11].lit);
}

// One knob of the skin with the given style painted at 100 x 100 on the skin's window colour.
juce::Image paintKnobImage (SkinRecord skin, int style, float position, int size = 100)
{
    // The skin is a copy, so the registry's record keeps its own style. The style has to be set
    // before the look and feel is built from the record.
    skin.knobStyle = style;
    TavoLookAndFeel lf (skin);
    juce::Slider slider;
    juce::Image image (juce::Image::ARGB, size, size, true, juce::SoftwareImageType());
    juce::Graphics g (image);
    // An opaque ground gives translucent parts a known colour to blend with, which the unlit
    // segment check relies on.
    g.fillAll (skin.colours[0]);
    lf.drawRotarySlider (g, 0, 0, size, size, position, startAngle, endAngle, slider);
    return image;
}

// The pixel at distance d along angle a from the 100 x 100 knob's centre.
juce::Colour pixelAlong (const juce::Image& image, float d, float a)
{
    const auto f = knobFrame (0, 0, image.getWidth(), image.getHeight(), 0.0f, startAngle, endAngle);
    const auto p = knobPoint (f, d, a);
    // Rounding down picks the pixel that contains the point, for negative coordinates as well.
    return pixelAt (image, (int) std::floor (p.x), (int) std::floor (p.y));
}

TEST (Knobs, ValueArcsTracksAndSegmentsShowTheSkinsColours)
{
    const auto& skin = findSkin ("nightwire");
    const auto& c = skin.colours;
    const float r = 34.56f;
    const float quarter = startAngle + 0.25f * (endAngle - startAngle);
    const float threeQuarter = startAngle + 0.75f * (endAngle - startAngle);

    {   // Style 0: the value arc in colour 9 up to the pointer, the track in colour 12 beyond it.
        const auto image = paintKnobImage (skin, 0, 0.5f);
        ImageOnFailure keep (image, "style0");
        const float arcRadius = 0.95f * r;
        EXPECT_TRUE (coloursNear (pixelAlong (image, arcRadius, quarter), c[9], 3));
        EXPECT_TRUE (coloursNear (pixelAlong (image, arcRadius, threeQuarter), c[12], 3));
        // The sample lies about 16.5 px from the centre, well inside the pointer's span of 8 to 23
        // px.
        EXPECT_TRUE (coloursNear (pixelAlong (image, 0.7f * 0.68f * r, 2.0f * pi), c[13], 3)) << "pointer at twelve o'clock";
        EXPECT_TRUE (coloursNear (pixelAt (image, 2, 2), c[0], 0)) << "corners untouched";
    }
    {   // Style 1: ivory body, value arc just outside it.
        const auto image = paintKnobImage (skin, 1, 0.5f);
        ImageOnFailure keep (image, "style1");
        EXPECT_TRUE (coloursNear (pixelAlong (image, r + 3.0f, quarter), c[9], 3));
        // In a check that colours differ, the wide tolerance makes the test stricter: the pixel
        // must be clearly unlike the arc colour, not just a few levels off.
        EXPECT_FALSE (coloursNear (pixelAlong (image, r + 3.0f, threeQuarter), c[9], 40)) << "no track arc";
        const auto body = pixelAlong (image, 0.55f * r, pi * 1.5f);
        EXPECT_GT (body.getBrightness(), 0.6f) << "an ivory body";
    }
    {   // Style 2: a lit segment in colour 9, an unlit one in colour 12 at alpha 0.7 over the background.
        const auto image = paintKnobImage (skin, 2, 0.5f);
        ImageOnFailure keep (image, "style2");
        const auto segments = knobSegments (startAngle, endAngle, startAngle + 0.5f * (endAngle - startAngle));
        const auto middle = [] (const KnobSegment& s) { return 0.5f * (s.from + s.to); };
        // At position 0.5 segments 0 to 10 are lit, so 3 and 16 stand well to either side of the
        // change. Sampling their middles keeps clear of the gaps.
        EXPECT_TRUE (coloursNear (pixelAlong (image, r + 2.0f, middle (segments[3])), c[9], 3));
        const auto unlit = c[0].overlaidWith (c[12].withAlpha (0.7f));
        EXPECT_TRUE (coloursNear (pixelAlong (image, r + 2.0f, middle (segments[16])), unlit, 3));
        EXPECT_TRUE (coloursNear (pixelAlong (image, 0.4f * r, pi * 1.5f), c[2].darker (0.4f), 3)) << "cap";
    }
    {   // Style 3: brass body and a lit gold tick at the start.
        const auto image = paintKnobImage (skin, 3, 0.0f);
        ImageOnFailure keep (image, "style3");
        const auto body = pixelAlong (image, 0.2f * r, pi * 0.5f);
        EXPECT_GT (body.getRed(), body.getBlue() + 60) << "brass";
        // The first tick is 5 px long and starts at 1.11 r, so adding 2.5 samples it halfway
        // along.
        const auto tick = pixelAlong (image, 1.11f * r + 2.5f, startAngle);
        EXPECT_GT (tick.getRed(), c[0].getRed() + 40) << "the first tick is lit";
    }
}

TEST (Knobs, TheIvoryKnobsPointerReadsOnItsBody)
{
    const juce::Colour ivory (0xFFD9CBA7);
    for (const auto& skin : skinRegistry())
    {
        SCOPED_TRACE (skin.id.toStdString());
        const auto pointer = ivoryKnobPointerColour (skin.colours);
        // The floor of 3.0 holds for every skin, including those whose own pointer colour fails on
        // ivory and has to be replaced.
        EXPECT_GE (contrastRatio (pointer, ivory), 3.0);
        if (contrastRatio (skin.colours[13], ivory) >= 3.0)
        {
            EXPECT_EQ (pointer, skin.colours[13]) << "the skin's own pointer colour where it reads";
        }
    }
    const auto& rosewood = findSkin ("tavoRosewood");
    EXPECT_LT (contrastRatio (rosewood.colours[13], ivory), 3.0) << "pale gold on ivory";
    EXPECT_EQ (ivoryKnobPointerColour (rosewood.colours), rosewood.colours[0]);

    const auto image = paintKnobImage (rosewood, 1, 0.5f);
    ImageOnFailure keep (image);
    EXPECT_TRUE (coloursNear (pixelAlong (image, 0.6f * 34.56f, 2.0f * pi), rosewood.colours[0], 3)) << "pointer at twelve o'clock";
}

TEST (Knobs, DegenerateSizesAndUnknownStylesPaintSafely)
{
    const auto& skin = findSkin ("tavoModern");
    // These sizes are all below the 4 px inset, so the radius is 0 in each style. Nothing is
    // compared; the test passes when every call returns.
    for (int style = 0; style < 4; ++style)
        for (int size : { 0, 1, 3 })
        {
            SkinRecord s = skin;
            s.knobStyle = style;
            TavoLookAndFeel lf (s);
            juce::Slider slider;
            juce::Image image (juce::Image::ARGB, 10, 10, true);
            juce::Graphics g (image);
            lf.drawRotarySlider (g, 3, 3, size, size, 0.5f, startAngle, endAngle, slider);
        }

    for (int style : { -1, 4, 99 })
    {
        SkinRecord s = skin;
        s.knobStyle = style;
        TavoLookAndFeel lf (s);
        juce::Slider slider;
        juce::Image image (juce::Image::ARGB, 100, 100, true, juce::SoftwareImageType());
        juce::Graphics g (image);
        lf.drawRotarySlider (g, 0, 0, 100, 100, 0.5f, startAngle, endAngle, slider);
        // The image was not filled beforehand, so an unknown style must leave each pixel as
        // transparent as in a new image.
        const juce::Image blank (juce::Image::ARGB, 100, 100, true, juce::SoftwareImageType());
        EXPECT_EQ (kestrilon::test::countDifferingPixels (image, blank), 0) << "style " << style;
    }
}

TEST (Knobs, ARotarySliderDrawsThroughTheSkin)
{
    TavoLookAndFeel lf (findSkin ("brasswork"));
    juce::Slider slider (juce::Slider::RotaryHorizontalVerticalDrag, juce::Slider::NoTextBox);
    slider.setLookAndFeel (&lf);
    slider.setBounds (0, 0, 100, 100);
    // The minimum turns the pointer to the lower left, away from the pixel sampled just above the
    // centre.
    slider.setValue (slider.getMinimum());
    const auto image = kestrilon::test::paintToImage (slider);
    slider.setLookAndFeel (nullptr);
    ImageOnFailure keep (image);
    const auto body = pixelAt (image, 50, 45);
    EXPECT_GT (body.getRed(), body.getBlue() + 60) << "brasswork draws the brass knob";
}

} // namespace
} // namespace tavo_ui
