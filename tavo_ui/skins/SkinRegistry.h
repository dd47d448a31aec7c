#pragma once

#include <juce_graphics/juce_graphics.h>

#include <array>
#include <vector>

namespace tavo_ui
{

/** One visual theme. Colour roles: 0 window background, 1 header band, 2 surface, 3 outline,
    4 text, 5 secondary text, 6 strong text, 7 and 8 further text tones, 9 accent, 10 second accent,
    11 warning, 12 rotary track, 13 pointer, 14 water (reverb plates). Accents 0..3 colour the
    reverb's four bands. */
struct SkinRecord
{
    juce::String id;          // stored under "theme" in the state and the settings file
    juce::String displayName; // menu text
    std::array<juce::Colour, 15> colours {};
    std::array<juce::Colour, 4> accents {};
    float metric = 6.0f;
    int knobStyle = 0;        // rotary-knob renderer 0..3; other values draw no knob
    juce::String fontFamily { "HankenGrotesk" };
};

/** The ten skins in menu order, built once on first use and never changed. Any thread. */
const std::vector<SkinRecord>& skinRegistry();

/** The first skin, tavoModern. */
const SkinRecord& defaultSkin();

/** The skin with exactly this id (case-sensitive), else the default skin. */
const SkinRecord& findSkin (const juce::String& id);

/** WCAG 2 relative luminance of the colour's red, green and blue (alpha ignored), 0..1. */
double relativeLuminance (juce::Colour colour);

/** WCAG 2 contrast ratio, 1..21, of the foreground composited over the background. */
double contrastRatio (juce::Colour foreground, juce::Colour background);

/** preferred when it reaches minimumRatio on the background, else the first candidate that
    does, else black or white, whichever contrasts more (black on a tie). */
juce::Colour pickContrastingColour (juce::Colour background, double minimumRatio, juce::Colour preferred,
                                    const std::vector<juce::Colour>& candidates);

} // namespace tavo_ui
