/*
 * Draws the lamp and its caption from `level` alone, with glowAlpha turning the level into the
 * fill's opacity. `level` is a plain field, so writing it changes nothing on screen until a
 * repaint.
 */
#include "reverb/LimitLed.h"

#include "tavo_ui/lookandfeel/TavoLookAndFeel.h"

namespace kestrilon
{

LimitLed::LimitLed() = default;
LimitLed::~LimitLed() = default;

juce::uint8 LimitLed::glowAlpha (float lampLevel) noexcept
{
    // The offset keeps a barely lit lamp visible: a level just above 0 gives alpha 64, and 0.5
    // gives 0.625 or 159. The negated test below sends NaN to 0.
    const float a = lampLevel * 0.75f + 0.25f;
    if (! (a > 0.0f))
        return 0;
    if (a >= 1.0f)
        return 255;
    return (juce::uint8) juce::roundToInt (a * 255.0f);
}

void LimitLed::paint (juce::Graphics& g)
{
    const auto& colours = tavo_ui::skinFor (*this).colours;
    const float w = (float) getWidth(), h = (float) getHeight();
    // Centres the lamp, 8 units high, vertically.
    const float y = h / 2.0f - 4.0f;
    const bool lit = level > 0.0f;
    const juce::Colour lamp (amber);

    juce::Colour ring = colours[3];
    if (lit)
    {
        g.setColour (lamp.withAlpha (glowAlpha (level)));
        g.fillEllipse (1.0f, y, 8.0f, 8.0f);
        ring = tavo_ui::pickContrastingColour (colours[1], 3.0, lamp, { colours[3], colours[7] });
    }
    g.setColour (ring);
    // Set in by half a unit, so the one-unit stroke ends flush with the filled disc.
    g.drawEllipse (1.5f, y + 0.5f, 7.0f, 7.0f, 1.0f);

    const auto caption = lit ? colours[7].withAlpha ((juce::uint8) 230)
                             : tavo_ui::pickContrastingColour (colours[1], 5.0, colours[7].withAlpha ((juce::uint8) 115),
                                                               { colours[7].withAlpha ((juce::uint8) 158),
                                                                 colours[7].withAlpha ((juce::uint8) 204),
                                                                 colours[7].withAlpha ((juce::uint8) 255) });
    g.setColour (caption);
    g.setFont (tavo_ui::embeddedFont (*this, 10.0f));
    g.drawText ("LIMIT", juce::Rectangle<float> (14.0f, 0.0f, juce::jmax (w - 14.0f, 0.0f), h),
                juce::Justification::centredLeft, true);
}

} // namespace kestrilon
