#pragma once

#include "reverb/engine/PlateModel.h"

#include <juce_graphics/juce_graphics.h>

namespace kestrilon
{

// The one recipe both plate pictures share: the placement view draws it large, the band cards
// small. A plate is a rounded rectangle whose edges ripple more the softer it is, filled with
// shades of its metal's colour, with brushed grain, a white sheen and a patina of spots and
// speckles that is fixed for each band and metal. Message thread (inside paint), no shared state.

/** Titles of the four bands on the plate pictures, lowest band first. */
inline constexpr const char* plateBandTitles[] = { "LOW", "LO-MID", "HI-MID", "HIGH" };

/** The title of band 0..3 ("LOW" .. "HIGH"); empty for any other index. */
juce::String plateBandTitle (int band);

namespace plateColours
{
inline constexpr juce::uint32 darkInk = 0xff15181d;   // handle and marker labels, the dark label ink
inline constexpr juce::uint32 driver = 0xffd08a4a;    // driver handle and marker "D"
inline constexpr juce::uint32 pickup = 0xff5a8dbf;    // pickup handles and markers, orbit rings
inline constexpr juce::uint32 white = 0xffffffff;     // sheen, grain, the light label ink
inline constexpr juce::uint32 shadow = 0xff000000;    // the placement view's drop shadow
} // namespace plateColours

/** The metal index a Material value stands for: 0 (Steel) when it is not finite, else the nearest
    integer limited to 0..5. */
int plateMetalIndexFor (float value) noexcept;

/** The metal's body colour and patina colour, opaque. */
juce::Colour plateBodyColour (const PlateMaterial& metal);
juce::Colour platePatinaColour (const PlateMaterial& metal);

/** Whether two stiffness values count as the same: exactly equal when either is not finite,
    otherwise within the smallest normal float or a float epsilon relative to the larger magnitude. */
bool stiffnessNearlyEqual (float a, float b) noexcept;

/** The plate's rectangle inside an area: size (limited to 0..1) scales the area by base + size x
    span, the shape (aspect, limited to 1..3) fixes width over height, and the plate is as large
    as that allows, centred on centre. */
juce::Rectangle<float> fitPlate (float availableWidth, float availableHeight, juce::Point<float> centre,
                                 float size, float shape, float base, float span);

/** The rounded rectangle with rippled edges, one closed sub-path of straight segments: corner
    radius max (3, 0.12 min (w, h)), ripples of (1 - stiffness) x amplitude, about one per
    wavelength along each edge, each edge tapered to its corners. The vertex count does not
    depend on the stiffness. */
juce::Path makePlateOutline (juce::Rectangle<float> area, float stiffness, float amplitude, float wavelength,
                             int segmentsPerRipple);

/** The patina of a plate width x height units large, drawn at twice that resolution: 100 soft
    spots heavier towards the edges and the lower half, then speckles (one per 18 square units,
    80 to 4500), from a random sequence seeded by the band, so a band and metal always look the
    same. A null image for a width or height that is not above 0 (or not finite). */
juce::Image makePatinaTexture (float width, float height, int band, int metal);

/** The label ink that reads better on a body colour: the dark ink unless white contrasts more. */
juce::Colour labelInkFor (juce::Colour body);

/** Body shading from top to bottom of the plate; cs is the stiffness limited to 0..1. */
juce::ColourGradient makePlateFaceGradient (juce::Rectangle<float> plate, juce::Colour body, float cs);

/** Rim shading from the plate's top to extraDepth below its bottom. */
juce::ColourGradient makePlateRimGradient (juce::Rectangle<float> plate, juce::Colour body, float extraDepth);

/** The sheen's stops (white, strongest in the middle, weaker for rough and soft plates) from
    startColour at 0 to transparent white at 1; the caller places its end points. */
juce::ColourGradient makePlateSheenGradient (const PlateMaterial& metal, float cs, juce::Colour startColour);

/** The colour the grain strands are stroked in. */
juce::Colour plateGrainColour (const PlateMaterial& metal);

/** The built parts of one plate picture and the values they were built from. A component owns
    one and asks needsRebuild at each paint; the starting keys force a build at the first paint. */
struct PlateAppearanceCache
{
    juce::Rectangle<float> cachedArea;
    juce::Colour cachedSkinColour;
    float cachedStiffness = -1.0f;
    int cachedMetal = -1;
    int cachedBand = -1;

    juce::Path outline;
    juce::Path grain;
    juce::ColourGradient face, rim, sheen, tint;
    juce::Image texture;

    /** How many times its parts were rebuilt. */
    int buildCount = 0;

    /** True when a key differs from the cached one (area, skin colour, metal and band exactly,
        stiffness by stiffnessNearlyEqual); then the new keys are stored and buildCount raised,
        and the caller rebuilds every part. */
    bool needsRebuild (juce::Rectangle<float> area, juce::Colour skinColour, float stiffness, int metal, int band);
};

/** How a picture draws its plate: the inset (also the ripple amplitude) as a share of the plate's
    shorter side, the ripple wavelength and segments, and how far the rim shading runs below it. */
struct PlateOutlineStyle
{
    float insetShare;
    float wavelength;
    int segmentsPerRipple;
    float rimDepth;
};

/** Rebuilds the parts every plate picture has: texture, outline (of the plate less the inset),
    face, rim and the sheen's stops from sheenStart (its end points are the caller's). Returns the
    rectangle the outline was built on. */
juce::Rectangle<float> rebuildPlateBody (PlateAppearanceCache& cache, juce::Rectangle<float> plate, float stiffness,
                                         int metal, int band, const PlateOutlineStyle& style, juce::Colour sheenStart);

} // namespace kestrilon
