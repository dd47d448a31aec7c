// The plate picture's pure parts: fitting a plate into an area, the rippled outline, the patina
// texture (its seed, draw order and counts rendered independently here from the recipe), the label
// ink, the metal index of a Material value, the stiffness comparison and the appearance cache keys.
#include "reverb/PlateDrawing.h"
#include "tests/support/GuiTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace
{

using namespace kestrilon;
using juce::Point;
using juce::Rectangle;

// Non-finite inputs shared by the tests below. A NaN compares unequal to everything, itself
// included, so results for it need their own rows.
constexpr float inf = std::numeric_limits<float>::infinity();
const float nan = std::numeric_limits<float>::quiet_NaN();

//==============================================================================
TEST (PlateDrawing, FitPlateScalesBySizeAndKeepsTheAspect)
{
    struct Case
    {
        const char* what;
        float availableW, availableH;
        Point<float> centre;
        float size, shape, base, span;
        Rectangle<float> expected;
    };
    // The scale is base + span * size. The width is the smaller of the available width and height
    // * shape, times that scale, and the height is the width divided by shape. For the first row
    // the scale is 0.66 + 0.34 * 0.5 = 0.83, the width min(532, 400) * 0.83 = 332 and the height
    // 166, centred on (278, 112).
    const Case cases[] = {
        // Placement view 556 x 224: available 532 x 200, default size and shape; height-limited.
        { "view default", 532, 200, { 278, 112 }, 0.5f, 2.0f, 0.66f, 0.34f, { 112, 29, 332, 166 } },
        // Thumbnail 234 x 100: available 218 x 52, centre (117, 47); scale 0.855, height-limited.
        { "card default", 218, 52, { 117, 47 }, 0.5f, 2.0f, 0.74f, 0.23f, { 72.54f, 24.77f, 88.92f, 44.46f } },
        // Width-limited: a wide area and a square plate.
        { "width-limited", 100, 400, { 50, 200 }, 1.0f, 1.0f, 0.5f, 0.5f, { 0, 150, 100, 100 } },
        { "size below 0 is 0", 100, 400, { 50, 200 }, -3.0f, 1.0f, 0.5f, 0.5f, { 25, 175, 50, 50 } },
        { "size above 1 is 1", 100, 400, { 50, 200 }, 7.0f, 1.0f, 0.5f, 0.5f, { 0, 150, 100, 100 } },
        { "shape below 1 is square", 100, 400, { 50, 200 }, 1.0f, 0.2f, 0.5f, 0.5f, { 0, 150, 100, 100 } },
        { "shape above 3 is 3", 300, 300, { 150, 150 }, 1.0f, 9.0f, 0.5f, 0.5f, { 0, 100, 300, 100 } },
        { "empty area", 0, 0, { 10, 10 }, 0.5f, 2.0f, 0.66f, 0.34f, { 10, 10, 0, 0 } },
    };
    for (const auto& c : cases)
    {
        // Size is limited to 0 to 1 and shape to 1 to 3 before use, so out-of-range parameters
        // give the same plate as the nearest limit. An empty area collapses to a point at the
        // centre.
        const auto r = fitPlate (c.availableW, c.availableH, c.centre, c.size, c.shape, c.base, c.span);
        EXPECT_NEAR (r.getX(), c.expected.getX(), 1e-3) << c.what;
        EXPECT_NEAR (r.getY(), c.expected.getY(), 1e-3) << c.what;
        EXPECT_NEAR (r.getWidth(), c.expected.getWidth(), 1e-3) << c.what;
        EXPECT_NEAR (r.getHeight(), c.expected.getHeight(), 1e-3) << c.what;
    }
}

//==============================================================================
struct OutlineShape
{
    std::vector<Point<float>> vertices;   // the start point and every line end
    int subPaths = 0;
    bool closed = false;
    bool onlyLines = true;
};

// Flattens a path into the facts the outline tests count. The start point and each line add a
// vertex, closing adds none, and a curve of either kind clears onlyLines, because its points are
// not recorded.
OutlineShape shapeOf (const juce::Path& path)
{
    OutlineShape s;
    juce::Path::Iterator it (path);
    while (it.next())
    {
        switch (it.elementType)
        {
            case juce::Path::Iterator::startNewSubPath: ++s.subPaths; s.vertices.push_back ({ it.x1, it.y1 }); break;
            case juce::Path::Iterator::lineTo: s.vertices.push_back ({ it.x1, it.y1 }); break;
            case juce::Path::Iterator::closePath: s.closed = true; break;
            default: s.onlyLines = false; break;
        }
    }
    return s;
}

/** Largest distance of a vertex outside the rounded rectangle's straight edges, along their normals. */
float largestOutwardRipple (const OutlineShape& s, Rectangle<float> r)
{
    // Starting from zero means that points inside the rectangle do not count, so a ripple that
    // only went inwards would read as none. Each vertex is tested against all four sides.
    float largest = 0.0f;
    for (auto p : s.vertices)
        largest = std::max ({ largest, r.getY() - p.y, p.x - r.getRight(), p.y - r.getBottom(), r.getX() - p.x });
    return largest;
}

TEST (PlateDrawing, OutlineHasTheRippleAndCornerSegmentCounts)
{
    struct Case
    {
        Rectangle<float> area;
        float wavelength;
        int segmentsPerRipple;
        int horizontalSegments, verticalSegments;   // per edge
    };
    // The ripples on an edge are its length less both corner radii, divided by the wavelength,
    // rounded, and at least one. The first case has (326.7 - 38.6) / 50 = 5.8, so 6 ripples of 12
    // segments make 72. The strip's vertical edges are only 14 long and still get one ripple.
    const Case cases[] = {
        // Placement view default plate less its inset: 326.7 x 160.7 -> r 19.3, nH 6, nV 2.
        { { 0, 0, 326.688f, 160.688f }, 50.0f, 12, 72, 24 },
        // Thumbnail default plate less its inset: 88.16 x 43.18 -> r 5.18, nH 3, nV 1 (at least 8 segments).
        { { 0, 0, 88.16f, 43.18f }, 24.0f, 8, 24, 8 },
        // A long thin strip: the vertical edges are shorter than a wavelength.
        { { 5, 5, 600, 20 }, 50.0f, 12, 12 * 12, 12 },
    };
    for (const auto& c : cases)
    {
        // Stiffness changes how far the vertices move, not how many there are, so the expected
        // count is the same for the three values.
        for (float stiffness : { 0.0f, 0.5f, 1.0f })
        {
            const auto s = shapeOf (makePlateOutline (c.area, stiffness, 3.0f, c.wavelength, c.segmentsPerRipple));
            EXPECT_EQ (s.subPaths, 1);
            EXPECT_TRUE (s.closed);
            EXPECT_TRUE (s.onlyLines);
            // One start point, two edges of each direction and four corners of ten segments. The
            // first case comes to 1 + 144 + 48 + 40 = 233 vertices.
            EXPECT_EQ ((int) s.vertices.size(), 1 + 2 * c.horizontalSegments + 2 * c.verticalSegments + 4 * 10)
                << c.area.toString() << " stiffness " << stiffness;
        }
    }
}

TEST (PlateDrawing, StiffPlatesHaveStraightEdgesAndSoftOnesTheFullRipple)
{
    const Rectangle<float> area (10, 20, 300, 150);
    const float amplitude = 4.0f;
    const auto countOf = [&] (float stiffness)
    { return shapeOf (makePlateOutline (area, stiffness, amplitude, 50.0f, 12)).vertices.size(); };

    // Stiffness above 1 acts like 1, infinity included. Without that limit the ripple would turn
    // negative, or the coordinates would stop being finite.
    for (float stiff : { 1.0f, 1.5f, inf })
    {
        const auto s = shapeOf (makePlateOutline (area, stiff, amplitude, 50.0f, 12));
        EXPECT_LT (largestOutwardRipple (s, area), 1e-3f) << stiff;
        EXPECT_EQ (s.vertices.size(), countOf (0.0f));
        // The path begins at the top edge after the corner and ends back there.
        EXPECT_NEAR (s.vertices.front().x, area.getX() + 36.0f * 0.5f, 1e-3f);
        EXPECT_NEAR (s.vertices.back().x, s.vertices.front().x, 1e-3f);
        EXPECT_NEAR (s.vertices.back().y, s.vertices.front().y, 1e-3f);
    }
    // Negative stiffness acts like 0, so the ripple never exceeds the given amplitude.
    for (float soft : { 0.0f, -2.0f })
    {
        const auto s = shapeOf (makePlateOutline (area, soft, amplitude, 50.0f, 12));
        EXPECT_NEAR (largestOutwardRipple (s, area), amplitude, 0.05f) << soft;
    }
    // The ripple falls off linearly: half stiffness leaves half of the amplitude, 2 of 4 pixels.
    const auto half = shapeOf (makePlateOutline (area, 0.5f, amplitude, 50.0f, 12));
    EXPECT_NEAR (largestOutwardRipple (half, area), amplitude * 0.5f, 0.05f);
}

TEST (PlateDrawing, NarrowPlateKeepsAMinimumCornerAndStaysClosed)
{
    // 4 x 30: the corner radius stays 3, wider than half the plate, so the top and bottom edges
    // run backwards; each edge still has one ripple (of 12 segments here).
    const Rectangle<float> area (50, 50, 4, 30);
    const auto s = shapeOf (makePlateOutline (area, 0.0f, 1.0f, 50.0f, 12));
    EXPECT_TRUE (s.closed);
    EXPECT_EQ (s.subPaths, 1);
    EXPECT_EQ ((int) s.vertices.size(), 1 + 4 * 12 + 4 * 10);
    // With a radius of 3 the top edge should run from 50 + 3 = 53 to 50 + 4 - 3 = 51. Its 12
    // segments end at vertex 12.
    EXPECT_FLOAT_EQ (s.vertices[0].x, 53.0f);    // x + r
    EXPECT_FLOAT_EQ (s.vertices[12].x, 51.0f);   // x + w - r: the top edge ran to the left
    // A single NaN or infinite coordinate would be likely to show up in the bounds, which makes
    // this a cheap check on the whole outline.
    const auto bounds = makePlateOutline (area, 0.0f, 1.0f, 50.0f, 12).getBounds();
    EXPECT_TRUE (std::isfinite (bounds.getWidth()) && std::isfinite (bounds.getHeight()));

    // Even a plate of no size gets a closed outline of the same vertex count.
    const auto none = shapeOf (makePlateOutline ({ 0, 0, 0, 0 }, 0.0f, 0.0f, 24.0f, 8));
    EXPECT_TRUE (none.closed);
    // One ripple of 8 segments per edge is the least an outline can have here: 1 + 32 + 40 = 73
    // vertices.
    EXPECT_EQ ((int) none.vertices.size(), 1 + 4 * 8 + 4 * 10);
}

//==============================================================================
/** The patina drawn straight from its recipe, for comparison with makePatinaTexture. */
juce::Image referencePatina (float w, float h, int band, int metalIndex)
{
    // The metal index is limited to the table before use, which is what makes rows with metal 7 or
    // -1 comparable.
    const auto& m = PlateMaterialTable[(size_t) std::clamp (metalIndex, 0, 5)];
    const auto p = juce::Colour::fromFloatRGBA (m.patinaR, m.patinaG, m.patinaB, 1.0f);
    // The texture has two pixels per unit, rounded up and at least one pixel wide and high. The
    // software image type keeps the drawing on JUCE's own renderer, so an exact comparison is
    // possible.
    juce::Image image (juce::Image::ARGB, std::max (1, (int) std::ceil (2 * w)), std::max (1, (int) std::ceil (2 * h)),
                       true, juce::SoftwareImageType());
    juce::Graphics g (image);
    // From here on the drawing uses plate units, and the transform doubles them.
    g.addTransform (juce::AffineTransform::scale (2.0f));
    // Each band shifts the seed by 7919, so the bands get different patterns while each one
    // repeats exactly.
    juce::Random r (1347174740 + 7919 * band);
    for (int i = 0; i < 100; ++i)
    {
        // The order of these three draws is part of the recipe. Swapping them, or adding a draw
        // anywhere, changes every blotch and speckle that follows.
        const float u = r.nextFloat(), v = r.nextFloat(), size = r.nextFloat();
        // Grows towards the plate's rim: 1 at the very edge, 0.5 at a distance of 0.09 and 0 from
        // 0.18 inwards. Its square is used below, so the dark rim fades quickly.
        const float q = std::max (0.0f, 1.0f - std::min (std::min (u, 1 - u), std::min (v, 1 - v)) / 0.18f);
        // Adds weight to the lower part: 0 down to v = 0.55, then rising to 1 at the bottom edge.
        const float l = std::max (0.0f, (v - 0.55f) / 0.45f);
        // In the middle of the plate only the 0.025 remains; at the bottom edge the sum reaches
        // 0.365. The metal's own patina strength scales both.
        const float a = (0.28f * q * q + 0.025f + 0.06f * l) * m.patina;
        // The radius runs from 0.035 to 0.175 of the shorter side, so blotches keep their
        // proportion on plates of different size.
        const float radius = (0.14f * size + 0.035f) * std::min (w, h);
        juce::ColourGradient grad (p.withAlpha (a), u * w, v * h, p.withAlpha (0.0f), u * w + radius, v * h, true);
        // Keeps 65 % of the alpha at 40 % of the radius, slightly more than a straight fade would,
        // so the blotch has a soft core.
        grad.addColour (0.4, p.withAlpha (0.65f * a));
        g.setGradientFill (grad);
        g.fillEllipse (u * w - radius, v * h - radius, 2 * radius, 2 * radius);
    }
    // The speckle count follows the area, cut to a whole number and held between 80 and 4500. A
    // plate of 120.5 x 60.25 gets 399.
    const int count = std::min (4500, std::max (80, (int) (0.055f * w * h)));
    for (int i = 0; i < count; ++i)
    {
        // These are separate declarators and so are evaluated from left to right. With the alpha
        // below, each speckle takes four numbers in the order x, y, size, alpha.
        const float x = r.nextFloat() * w, y = r.nextFloat() * h, d = 0.3f + 0.65f * r.nextFloat();
        g.setColour (p.darker (0.25f).withAlpha ((0.08f + 0.18f * r.nextFloat()) * m.patina));
        // x and y are the corner of the speckle's box, not its centre, and the speckle is flatter
        // than it is wide.
        g.fillEllipse (x, y, d, 0.65f * d);
    }
    return image;
}

TEST (PlateDrawing, RandomIsTheFortyEightBitGeneratorTheTextureNeeds)
{
    // The patina's look depends on this exact sequence: a 48-bit linear congruential generator
    // (multiplier 0x5DEECE66D, increment 11) whose top 32 bits make each float.
    juce::Random random (1347174740);
    juce::uint64 state = 1347174740;
    for (int i = 0; i < 1000; ++i)
    {
        // The mask keeps the lower 48 bits. Unsigned overflow in the product is harmless, since it
        // wraps at 64 bits and the mask discards everything above 48.
        state = (state * 0x5deece66dULL + 11) & 0xffffffffffffULL;
        const auto bits = (juce::uint32) (state >> 16);
        // As a float the largest 32-bit number is already 2^32, so this divides by exactly 2^32.
        float expected = (float) bits / ((float) std::numeric_limits<juce::uint32>::max() + 1.0f);
        // Bits close to 2^32 round up when converted to float and would give 1.0. The generator
        // must stay below 1, so that case is replaced by the value just under it.
        if (expected == 1.0f)
            expected = 1.0f - std::numeric_limits<float>::epsilon();
        // Stops at the first mismatch, because once the states differ the later values would fail
        // as well.
        ASSERT_EQ (random.nextFloat(), expected) << i;
    }
}

TEST (PlateDrawing, PatinaTextureFollowsItsSeedOrderAndCounts)
{
    struct Case
    {
        float w, h;
        int band, metal;
    };
    // The sizes are chosen to reach both limits of the speckle count and the rounding of
    // fractional sizes, and the last two rows reach both limits of the metal index.
    const Case cases[] = {
        { 120.5f, 60.25f, 0, 0 },   // fractional size: 241 x 121 pixels
        { 10, 10, 2, 4 },           // 5.5 speckles by area, drawn as 80
        { 400, 300, 3, 5 },         // 6600 by area, drawn as 4500
        { 50, 20, 1, 7 },           // metal 7 reads Bronze
        { 50, 20, 1, -1 },          // metal -1 reads Steel
    };
    for (const auto& c : cases)
    {
        const auto texture = makePatinaTexture (c.w, c.h, c.band, c.metal);
        const auto reference = referencePatina (c.w, c.h, c.band, c.metal);
        ASSERT_TRUE (texture.isValid());
        EXPECT_EQ (texture.getWidth(), (int) std::ceil (2 * c.w));
        EXPECT_EQ (texture.getHeight(), (int) std::ceil (2 * c.h));
        // No pixel may differ. A tolerance would hide a swapped draw or a small change in one of
        // the factors.
        EXPECT_EQ (test::countDifferingPixels (texture, reference), 0) << c.w << " x " << c.h << " band " << c.band;
    }
}

TEST (PlateDrawing, PatinaTextureIsFixedPerBandAndMetalAndNullWithoutArea)
{
    const auto first = makePatinaTexture (200, 100, 1, 3);
    const auto again = makePatinaTexture (200, 100, 1, 3);
    EXPECT_EQ (test::countDifferingPixels (first, again), 0);
    // Another band moves the blotches and another metal changes their colour and strength. Each
    // must alter well over a thousand of the 80,000 pixels, so a parameter that is ignored is
    // caught.
    EXPECT_GT (test::countDifferingPixels (makePatinaTexture (200, 100, 0, 3), first), 1000);
    EXPECT_GT (test::countDifferingPixels (makePatinaTexture (200, 100, 1, 0), first), 1000);

    // Any side that is zero, negative or not finite must give a null image. Such sizes must be
    // turned away before they are converted to integer pixel counts, where NaN and infinity have
    // no defined result.
    for (auto [w, h] : { std::pair { 0.0f, 10.0f }, { 10.0f, 0.0f }, { -5.0f, 10.0f }, { 10.0f, -1.0f },
                         { nan, 10.0f }, { 10.0f, inf } })
        EXPECT_TRUE (makePatinaTexture (w, h, 0, 0).isNull()) << w << " x " << h;
}

//==============================================================================
TEST (PlateDrawing, LabelInkIsTheDarkInkUnlessWhiteReadsBetter)
{
    const juce::Colour dark (plateColours::darkInk), white (plateColours::white);
    // Each metal in the table has to keep dark lettering on its body colour, so a new metal that
    // is too dark for it fails here.
    for (const auto& m : PlateMaterialTable)
        EXPECT_EQ (labelInkFor (plateBodyColour (m)), dark) << m.name;
    EXPECT_EQ (labelInkFor (juce::Colours::white), dark);
    EXPECT_EQ (labelInkFor (juce::Colour (0xff808080)), dark);
    // The choice flips somewhere between the mid grey 0x80, which keeps the dark ink, and this
    // darker grey. The test fixes the two sides and not the exact turning point.
    EXPECT_EQ (labelInkFor (juce::Colour (0xff404040)), white);
    EXPECT_EQ (labelInkFor (juce::Colours::black), white);
    EXPECT_EQ (labelInkFor (juce::Colour (0xff1f3a8a)), white);
}

TEST (PlateDrawing, MaterialValuesMapToMetalIndices)
{
    // Values are rounded and then held to 0 to 5. 1e20 does not fit an int, so the limit has to
    // apply before the conversion. Values that are not finite give metal 0, even positive
    // infinity, unlike the plate count, where they give the last index.
    const std::pair<float, int> cases[] = {
        { 0.0f, 0 }, { 2.6f, 3 }, { 2.4f, 2 }, { 5.0f, 5 }, { 7.0f, 5 }, { 1e20f, 5 }, { -1.0f, 0 }, { -1e20f, 0 },
        { inf, 0 }, { -inf, 0 }, { nan, 0 },
    };
    for (auto [value, metal] : cases)
        EXPECT_EQ (plateMetalIndexFor (value), metal) << value;
}

TEST (PlateDrawing, StiffnessComparisonTreatsInfinitiesAndTinyDifferencesLikeTheCache)
{
    const float eps = std::numeric_limits<float>::epsilon();
    struct Case
    {
        float a, b;
        bool equal;
    };
    // A difference of one epsilon at 1.0 counts as equal and four do not, and a denormal counts as
    // zero. Infinities match only with the same sign, since their difference would be NaN. NaN
    // never matches, so a cache keyed on it would rebuild each time.
    const Case cases[] = {
        { 1.0f, 1.0f, true },        { 1.0f, 1.0f + eps, true },  { 1.0f, 1.0f + 4 * eps, false },
        { 0.5f, 0.5001f, false },    { 0.0f, 1e-39f, true },      { -1.0f, -1.0f - eps, true },
        { inf, inf, true },          { -inf, -inf, true },        { inf, -inf, false },
        { inf, 1.0f, false },        { nan, nan, false },         { nan, 1.0f, false },
        { -1.0f, 0.0f, false },
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ (stiffnessNearlyEqual (c.a, c.b), c.equal) << c.a << " vs " << c.b;
        // The swapped call shows that the result does not depend on the order, which a tolerance
        // scaled by just one argument could break.
        EXPECT_EQ (stiffnessNearlyEqual (c.b, c.a), c.equal) << c.b << " vs " << c.a;
    }
}

TEST (PlateDrawing, ShadingFollowsTheMetal)
{
    const auto& steel = plateMaterial (0);
    const auto body = plateBodyColour (steel);
    EXPECT_EQ (body, juce::Colour::fromFloatRGBA (0.60f, 0.62f, 0.65f, 1.0f));
    // An index past the table is limited to the last metal, here 9 to 5.
    EXPECT_EQ (platePatinaColour (plateMaterial (9)), platePatinaColour (PlateMaterialTable[5]));

    const auto face = makePlateFaceGradient ({ 10, 20, 100, 50 }, body, 1.0f);
    ASSERT_EQ (face.getNumColours(), 5);
    // The stops go light, dark, light and then darker twice, which gives the face its bands and a
    // shaded lower part.
    const double positions[] = { 0.0, 0.24, 0.48, 0.65, 1.0 };
    const juce::Colour colours[] = { body.brighter (0.08f), body.darker (0.04f), body.brighter (0.055f),
                                     body.darker (0.13f), body.darker (0.28f) };
    for (int i = 0; i < 5; ++i)
    {
        EXPECT_NEAR (face.getColourPosition (i), positions[i], 1e-6);
        EXPECT_EQ (face.getColour (i), colours[i]) << i;
    }
    // Both points share one x, so the gradient runs straight down from the top at 20 to the bottom
    // at 70.
    EXPECT_EQ (face.point1, Point<float> (10, 20));
    EXPECT_EQ (face.point2, Point<float> (10, 70));

    const auto rim = makePlateRimGradient ({ 10, 20, 100, 50 }, body, 4.0f);
    // The rim is drawn with a depth of 4, so its gradient ends that far below the face: 20 + 50 +
    // 4.
    EXPECT_EQ (rim.point2, Point<float> (10, 74));
    EXPECT_EQ (rim.getColour (1), body.darker (0.72f));

    // Sheen strength (0.07 + 0.025 cs) shine (1 - 0.35 roughness): 0.0192 for stiff steel.
    const auto sheen = makePlateSheenGradient (steel, 1.0f, juce::Colours::white.withAlpha (0.0f));
    ASSERT_EQ (sheen.getNumColours(), 7);
    const float strength = 0.095f * 0.42f * (1.0f - 0.35f * 0.58f);
    // The middle of the seven stops carries the full strength, and the outer two are transparent,
    // so the sheen has no visible border.
    EXPECT_EQ (sheen.getColour (3), juce::Colours::white.withAlpha (strength));
    EXPECT_EQ (sheen.getColour (0).getAlpha(), 0);
    EXPECT_EQ (sheen.getColour (6).getAlpha(), 0);
    // Only the alpha is compared, after rounding to 8 bits: 0.0395 * 255 gives 10.
    EXPECT_EQ (plateGrainColour (steel).getAlpha(), juce::Colours::white.withAlpha (0.025f + 0.025f * 0.58f).getAlpha());
}

TEST (PlateDrawing, CacheRebuildsWhenAnyKeyChanges)
{
    // needsRebuild is more than a query: when it answers true it also stores the new keys and
    // counts a build. The calls below therefore depend on each other and cannot be reordered.
    PlateAppearanceCache cache;
    const Rectangle<float> area (1, 2, 30, 20);
    const juce::Colour skin (0xff15181c);
    EXPECT_TRUE (cache.needsRebuild (area, skin, 1.0f, 0, 0));   // the first paint always builds
    EXPECT_FALSE (cache.needsRebuild (area, skin, 1.0f, 0, 0));
    EXPECT_FALSE (cache.needsRebuild (area, skin, 1.0f + std::numeric_limits<float>::epsilon(), 0, 0));
    // From here each call changes one more key and keeps the earlier changes, so a true answer can
    // only come from the newest one: area, skin colour, stiffness, then the two indices.
    EXPECT_TRUE (cache.needsRebuild (area.withWidth (30.5f), skin, 1.0f, 0, 0));
    EXPECT_TRUE (cache.needsRebuild (area.withWidth (30.5f), juce::Colour (0xff16151a), 1.0f, 0, 0));
    EXPECT_TRUE (cache.needsRebuild (area.withWidth (30.5f), juce::Colour (0xff16151a), 0.9f, 0, 0));
    EXPECT_TRUE (cache.needsRebuild (area.withWidth (30.5f), juce::Colour (0xff16151a), 0.9f, 2, 0));
    EXPECT_TRUE (cache.needsRebuild (area.withWidth (30.5f), juce::Colour (0xff16151a), 0.9f, 2, 3));
    EXPECT_FALSE (cache.needsRebuild (area.withWidth (30.5f), juce::Colour (0xff16151a), 0.9f, 2, 3));
    // The first build plus one for each of the five changed keys; the three calls that returned
    // false must not be counted.
    EXPECT_EQ (cache.buildCount, 6);
}

TEST (PlateDrawing, BandTitles)
{
    EXPECT_EQ (plateBandTitle (0), "LOW");
    EXPECT_EQ (plateBandTitle (1), "LO-MID");
    EXPECT_EQ (plateBandTitle (2), "HI-MID");
    EXPECT_EQ (plateBandTitle (3), "HIGH");
    // Indices outside the four bands give an empty title and must not read past the end of a
    // table.
    EXPECT_EQ (plateBandTitle (4), "");
    EXPECT_EQ (plateBandTitle (-1), "");
}

} // namespace
