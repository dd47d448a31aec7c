#pragma once

#include "tavo_ui/skins/SkinRegistry.h"

namespace tavo_ui
{

/** The skin's accent (colour 9) darkened in steps of 0.08 until white text on it reaches a
    contrast ratio of 5, at most 24 steps. The popup-menu highlight and the toggle-button fill. */
juce::Colour accentForWhiteText (const SkinRecord& skin);

/** The fill of a switched-on or primary button that carries white text: accentForWhiteText,
    darkened further while white on its 0.9-saturation variant stays below a contrast ratio of 5
    (at most 24 steps). The darkened colour is returned, not the desaturated one. */
juce::Colour accentForOnButton (const SkinRecord& skin);

/** The same colour as accentForOnButton, under the name the editors use for selected segments
    and "on" buttons. */
juce::Colour accentFillForWhiteText (const SkinRecord& skin);

/** Colours of a themed dialog; every text colour reaches a contrast ratio of 4.5 on background
    where any candidate does. */
struct DialogColours
{
    juce::Colour background;
    juce::Colour outline;
    juce::Colour strongText;
    juce::Colour text;
    juce::Colour secondaryText;
    juce::Colour accentText;
};

DialogColours dialogColours (const SkinRecord& skin);

} // namespace tavo_ui
