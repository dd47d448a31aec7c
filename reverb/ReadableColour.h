#pragma once

#include <juce_graphics/juce_graphics.h>

#include <initializer_list>

namespace kestrilon
{

/** An ink for text or lines on background: preferred when its contrast ratio (WCAG 2, the ink's
    alpha composited over the background) reaches ratio; else the first candidate that does; else
    whichever of preferred and the candidates contrasts most (the earlier one on a tie). Unlike
    tavo_ui::pickContrastingColour it never falls back to black or white, so the skin's own tones
    stay. Pure. */
juce::Colour chooseReadableColour (juce::Colour background, double ratio, juce::Colour preferred,
                                   std::initializer_list<juce::Colour> candidates);

} // namespace kestrilon
