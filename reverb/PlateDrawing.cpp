/*
 * Computes the shapes, colours and images a plate is drawn from, leaving the final painting to the
 * caller. fitPlate places the plate; PlateAppearanceCache::needsRebuild then tells whether its
 * look has changed, and if so rebuildPlateBody refills the cache with outline, patina texture and
 * gradients. The cache is the only state kept between calls; the other functions depend on their
 * arguments alone.
 */
#include "reverb/PlateDrawing.h"

#include "core/Numbers.h"
#include "tavo_ui/skins/SkinRegistry.h"

#include <algorithm>
#include <cmath>
#include <iterator>

namespace kestrilon
{

juce::String plateBandTitle (int band)
{
    // A band outside the table gives an empty title instead of a read past its end.
    return band >= 0 && band < (int) std::size (plateBandTitles) ? juce::String (plateBandTitles[band]) : juce::String();
}

int plateMetalIndexFor (float value) noexcept
{
    // Clamping would let NaN through, and rounding that to an integer has no defined result.
    if (! std::isfinite (value))
        return 0;
    // Limited before rounding, so a huge value cannot overflow the integer.
    return (int) std::lround (std::clamp (value, 0.0f, (float) (plateMetalCount - 1)));
}

juce::Colour plateBodyColour (const PlateMaterial& metal)
{
    return juce::Colour::fromFloatRGBA (metal.colourR, metal.colourG, metal.colourB, 1.0f);
}

juce::Colour platePatinaColour (const PlateMaterial& metal)
{
    return juce::Colour::fromFloatRGBA (metal.patinaR, metal.patinaG, metal.patinaB, 1.0f);
}

bool stiffnessNearlyEqual (float a, float b) noexcept
{
    return nearlyEqual (a, b);
}

juce::Rectangle<float> fitPlate (float availableWidth, float availableHeight, juce::Point<float> centre,
                                 float size, float shape, float base, float span)
{
    const float s = std::clamp (size, 0.0f, 1.0f) * span + base;
    const float aw = availableWidth * s;
    const float ah = availableHeight * s;
    const float aspect = std::clamp (shape, 1.0f, 3.0f);

    // Tries the full width first and falls back to the full height. With 300 x 100 available and
    // an aspect of 2, the height would be 150, so the plate becomes 200 x 100.
    float width = aw, height = aw / aspect;
    if (ah < aw / aspect)
    {
        width = aspect * ah;
        height = ah;
    }
    return { centre.x - width * 0.5f, centre.y - height * 0.5f, width, height };
}

namespace
{

/** One rippled edge from p0 to p1: the ripples push along the outward normal, tapered to zero
    at both corners by a smoothstep over the outer quarters. */
void addRippledEdge (juce::Path& path, juce::Point<float> p0, juce::Point<float> p1, juce::Point<float> normal,
                     int ripples, float amplitude, int segmentsPerRipple)
{
    const int count = std::max (8, ripples * segmentsPerRipple);
    const float twoPi = juce::MathConstants<float>::twoPi;
    // Starts at 1 because the path already stands at p0.
    for (int i = 1; i <= count; ++i)
    {
        const float t = (float) i / (float) count;
        const float e = std::clamp (4.0f * std::min (t, 1.0f - t), 0.0f, 1.0f);
        // The taper makes the edge meet the corners without a step: at t = 0.125 e is 0.5 and half
        // the amplitude is left, and from t = 0.25 to 0.75 the ripple is at full strength.
        const float offset = std::sin (twoPi * (float) ripples * t) * amplitude * e * e * (3.0f - 2.0f * e);
        const auto p = p0 + (p1 - p0) * t + normal * offset;
        path.lineTo (p);
    }
}

/** A quarter circle of ten segments around centre, starting past startAngle (y points down). */
void addCorner (juce::Path& path, juce::Point<float> centre, float radius, float startAngle)
{
    // Step 0 is skipped because the edge before it ended at that point; each step turns 9 degrees.
    for (int i = 1; i <= 10; ++i)
    {
        const float theta = startAngle + (float) i * juce::MathConstants<float>::halfPi / 10.0f;
        path.lineTo (centre.x + radius * std::cos (theta), centre.y + radius * std::sin (theta));
    }
}

int rippleCount (float length, float radius, float wavelength)
{
    // A whole number of ripples brings the sine back to zero at the far corner. A side of 200 with
    // radius 12 and wavelength 44 gets 176 / 44 = 4. The inner limit keeps a side shorter than its
    // two corners from giving a negative count.
    const int n = juce::roundToInt (std::max (length - 2.0f * radius, 1.0f) / wavelength);
    return n < 2 ? 1 : n;
}

} // namespace

juce::Path makePlateOutline (juce::Rectangle<float> area, float stiffness, float amplitude, float wavelength,
                             int segmentsPerRipple)
{
    const float x = area.getX(), y = area.getY(), w = area.getWidth(), h = area.getHeight();
    const float r = std::max (3.0f, 0.12f * std::min (w, h));
    // Stiffness 1 makes the edges straight; 0 gives them the full amplitude.
    const float a = (1.0f - std::clamp (stiffness, 0.0f, 1.0f)) * amplitude;
    const int nH = rippleCount (w, r, wavelength);
    const int nV = rippleCount (h, r, wavelength);
    const float pi = juce::MathConstants<float>::pi;
    const float halfPi = juce::MathConstants<float>::halfPi;

    juce::Path path;
    path.setUsingNonZeroWinding (true);
    // The outline runs clockwise on screen from the end of the top left corner. Each edge or
    // corner starts where the last one stopped, so the calls can't be reordered; the start angles
    // go up by a quarter turn from one corner to the next.
    path.startNewSubPath (x + r, y);
    addRippledEdge (path, { x + r, y }, { x + w - r, y }, { 0.0f, -1.0f }, nH, a, segmentsPerRipple);
    addCorner (path, { x + w - r, y + r }, r, -halfPi);
    addRippledEdge (path, { x + w, y + r }, { x + w, y + h - r }, { 1.0f, 0.0f }, nV, a, segmentsPerRipple);
    addCorner (path, { x + w - r, y + h - r }, r, 0.0f);
    addRippledEdge (path, { x + w - r, y + h }, { x + r, y + h }, { 0.0f, 1.0f }, nH, a, segmentsPerRipple);
    addCorner (path, { x + r, y + h - r }, r, halfPi);
    addRippledEdge (path, { x, y + h - r }, { x, y + r }, { -1.0f, 0.0f }, nV, a, segmentsPerRipple);
    addCorner (path, { x + r, y + r }, r, pi);
    path.closeSubPath();
    return path;
}

juce::Image makePatinaTexture (float width, float height, int band, int metal)
{
    // The negated test also rejects NaN, and such a size yields a null image.
    if (! (width > 0.0f && height > 0.0f && std::isfinite (width) && std::isfinite (height)))
        return {};

    const auto& m = plateMaterial (metal);
    const auto patina = platePatinaColour (m);
    // Two pixels per unit keep the texture sharp on dense displays; the scale transform below lets
    // the drawing code stay in plate units.
    const int pixelsW = std::max (1, (int) std::ceil (2.0f * width));
    const int pixelsH = std::max (1, (int) std::ceil (2.0f * height));

    juce::Image image (juce::Image::ARGB, pixelsW, pixelsH, true, juce::SoftwareImageType());
    juce::Graphics g (image);
    g.addTransform (juce::AffineTransform::scale (2.0f));

    // Seeded by the band alone, so a band keeps its pattern across rebuilds and metals; the metal
    // changes only colour and strength. The order of the draws is part of the pattern.
    juce::Random random (1347174740 + 7919 * (juce::int64) band);
    const float shortSide = std::min (width, height);

    for (int i = 0; i < 100; ++i)
    {
        const float u = random.nextFloat();
        const float v = random.nextFloat();
        const float sizeDraw = random.nextFloat();
        // q is 1 at the nearest edge and fades to 0 at 18% of the way in, which gathers the patina
        // along the rim. At u = 0.09 with v mid-height q is 0.5, so alpha is 0.28 x 0.25 + 0.025 =
        // 0.095 before the metal's own factor.
        const float q = std::max (0.0f, 1.0f - std::min ({ u, 1.0f - u, v, 1.0f - v }) / 0.18f);
        // Adds a little more below 55% of the height, growing towards the bottom edge.
        const float lower = std::max (0.0f, (v - 0.55f) / 0.45f);
        const float alpha = (0.28f * q * q + 0.025f + 0.06f * lower) * m.patina;
        const float radius = (0.14f * sizeDraw + 0.035f) * shortSide;
        const juce::Point<float> centre (u * width, v * height);

        juce::ColourGradient spot (patina.withAlpha (alpha), centre, patina.withAlpha (0.0f),
                                   centre.translated (radius, 0.0f), true);
        spot.addColour (0.4, patina.withAlpha (0.65f * alpha));
        g.setGradientFill (spot);
        g.fillEllipse (centre.x - radius, centre.y - radius, 2.0f * radius, 2.0f * radius);
    }

    const auto speckleColour = patina.darker (0.25f);
    // Density follows the area: 200 x 100 gives 1100 speckles. Limiting the value as a double,
    // before the conversion, keeps a huge plate from overflowing the integer and bounds the
    // drawing time.
    const int speckles = (int) std::clamp (0.055 * (double) width * (double) height, 80.0, 4500.0);
    for (int i = 0; i < speckles; ++i)
    {
        const float x = random.nextFloat() * width;
        const float y = random.nextFloat() * height;
        const float d = 0.3f + 0.65f * random.nextFloat();
        const float beta = (0.08f + 0.18f * random.nextFloat()) * m.patina;
        g.setColour (speckleColour.withAlpha (beta));
        g.fillEllipse (x, y, d, 0.65f * d);
    }
    return image;
}

juce::Colour labelInkFor (juce::Colour body)
{
    const juce::Colour dark (plateColours::darkInk), white (plateColours::white);
    // Takes the ink with the higher contrast against the body; a tie goes to the dark one.
    return tavo_ui::contrastRatio (dark, body) >= tavo_ui::contrastRatio (white, body) ? dark : white;
}

juce::ColourGradient makePlateFaceGradient (juce::Rectangle<float> plate, juce::Colour body, float cs)
{
    juce::ColourGradient face (body.brighter (0.08f), plate.getX(), plate.getY(),
                               body.darker (0.28f), plate.getX(), plate.getBottom(), false);
    face.addColour (0.24, body.darker (0.04f));
    face.addColour (0.48, body.brighter (0.03f + 0.025f * cs));
    face.addColour (0.65, body.darker (0.13f));
    return face;
}

juce::ColourGradient makePlateRimGradient (juce::Rectangle<float> plate, juce::Colour body, float extraDepth)
{
    // The gradient runs past the plate's bottom by extraDepth, so its darkest tone falls at the
    // lower end of the rim.
    return juce::ColourGradient (body.brighter (0.16f), plate.getX(), plate.getY(),
                                 body.darker (0.72f), plate.getX(), plate.getBottom() + extraDepth, false);
}

juce::ColourGradient makePlateSheenGradient (const PlateMaterial& metal, float cs, juce::Colour startColour)
{
    // Roughness dulls the shine by up to 35%: with cs and shine at 1, strength is 0.095 at
    // roughness 0 and about 0.062 at 1.
    const float strength = (0.07f + 0.025f * cs) * metal.shine * (1.0f - 0.35f * metal.roughness);
    const juce::Colour white (plateColours::white);
    // Laid out from x = 0 to 1, not in plate coordinates, so it has to be mapped onto the plate
    // when painted. The stops rise to the middle and fall again symmetrically.
    juce::ColourGradient sheen (startColour, 0.0f, 0.0f, white.withAlpha (0.0f), 1.0f, 0.0f, false);
    sheen.addColour (0.2, white.withAlpha (0.4f * strength));
    sheen.addColour (0.4, white.withAlpha (0.9f * strength));
    sheen.addColour (0.5, white.withAlpha (strength));
    sheen.addColour (0.6, white.withAlpha (0.9f * strength));
    sheen.addColour (0.8, white.withAlpha (0.4f * strength));
    return sheen;
}

juce::Colour plateGrainColour (const PlateMaterial& metal)
{
    return juce::Colour (plateColours::white).withAlpha (0.025f + 0.025f * metal.roughness);
}

// Answering true also records the new key, so the caller must rebuild then; the same question
// asked again gets false.
bool PlateAppearanceCache::needsRebuild (juce::Rectangle<float> area, juce::Colour skinColour, float stiffness,
                                         int metal, int band)
{
    // Stiffness is compared with that of the last build, not of the last call, so a slow drift
    // still triggers a rebuild once it adds up.
    if (area == cachedArea && skinColour == cachedSkinColour && metal == cachedMetal && band == cachedBand
        && stiffnessNearlyEqual (stiffness, cachedStiffness))
        return false;

    cachedArea = area;
    cachedSkinColour = skinColour;
    cachedStiffness = stiffness;
    cachedMetal = metal;
    cachedBand = band;
    ++buildCount;
    return true;
}

juce::Rectangle<float> rebuildPlateBody (PlateAppearanceCache& cache, juce::Rectangle<float> plate, float stiffness,
                                         int metal, int band, const PlateOutlineStyle& style, juce::Colour sheenStart)
{
    const auto& m = plateMaterial (metal);
    const auto body = plateBodyColour (m);
    const float cs = std::clamp (stiffness, 0.0f, 1.0f);
    // The inset is also the ripple amplitude: with a share of 0.05 a 200 x 100 plate is drawn in
    // by 5 units and ripples by at most 5, so the outline never leaves the plate's rectangle.
    const float inset = style.insetShare * std::min (plate.getWidth(), plate.getHeight());
    const auto inner = plate.reduced (inset);

    // The texture and the gradients cover the whole plate, not the inset area, so outward ripples
    // are still covered.
    cache.texture = makePatinaTexture (plate.getWidth(), plate.getHeight(), band, metal);
    cache.outline = makePlateOutline (inner, stiffness, inset, style.wavelength, style.segmentsPerRipple);
    cache.face = makePlateFaceGradient (plate, body, cs);
    cache.rim = makePlateRimGradient (plate, body, style.rimDepth);
    cache.sheen = makePlateSheenGradient (m, cs, sheenStart);
    return inner;
}

} // namespace kestrilon
