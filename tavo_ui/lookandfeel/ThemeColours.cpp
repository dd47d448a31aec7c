/*
 * Derives readable colours from a skin by measuring contrast ratios and shifting a colour in small
 * steps until it passes. Button fills build on one another, and dialog text colours choose among
 * skin colours and shifted variants.
 */
#include "tavo_ui/lookandfeel/ThemeColours.h"

namespace tavo_ui
{
namespace
{

// Bounds every search, so a colour that cannot reach its ratio is returned as far as it got. A
// darkening step divides each channel by 1.08, taking 200 to 185.
constexpr int maxColourSteps = 24;
constexpr float colourStep = 0.08f;
constexpr double whiteTextRatio = 5.0;
constexpr double dialogTextRatio = 4.5;

// Darkened on a light background, brightened on a dark one, until it reaches the dialog ratio.
juce::Colour nudgedTowardsContrast (juce::Colour colour, juce::Colour background)
{
    const bool lightBackground = background.getPerceivedBrightness() > 0.5f;
    for (int i = 0; i < maxColourSteps && contrastRatio (colour, background) < dialogTextRatio; ++i)
        colour = lightBackground ? colour.darker (colourStep) : colour.brighter (colourStep);
    return colour;
}

} // namespace

juce::Colour accentForWhiteText (const SkinRecord& skin)
{
    auto colour = skin.colours[9];
    for (int i = 0; i < maxColourSteps && contrastRatio (juce::Colours::white, colour) < whiteTextRatio; ++i)
        colour = colour.darker (colourStep);
    return colour;
}

juce::Colour accentForOnButton (const SkinRecord& skin)
{
    auto colour = accentForWhiteText (skin);
    for (int i = 0; i < maxColourSteps; ++i)
    {
        // JUCE's V4 look-and-feel paints an unfocused button at 0.9 saturation, which is lighter,
        // so the contrast test uses that variant.
        if (contrastRatio (juce::Colours::white, colour.withMultipliedSaturation (0.9f)) >= whiteTextRatio)
            break;
        colour = colour.darker (colourStep);
    }
    return colour;
}

juce::Colour accentFillForWhiteText (const SkinRecord& skin)
{
    return accentForOnButton (skin);
}

DialogColours dialogColours (const SkinRecord& skin)
{
    const auto& c = skin.colours;
    DialogColours dc;
    dc.background = c[2];
    dc.outline = c[3];
    // strongText and text must be set before the two colours below, which use them as last
    // fallbacks.
    dc.strongText = pickContrastingColour (dc.background, dialogTextRatio, c[6], { c[4] });
    dc.text = pickContrastingColour (dc.background, dialogTextRatio, c[4], { c[6] });
    dc.secondaryText = pickContrastingColour (dc.background, dialogTextRatio, c[5],
                                              { nudgedTowardsContrast (c[5], dc.background), dc.text });
    dc.accentText = pickContrastingColour (dc.background, dialogTextRatio, c[9],
                                           { nudgedTowardsContrast (c[9], dc.background), dc.strongText });
    return dc;
}

} // namespace tavo_ui
