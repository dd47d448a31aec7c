#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace kestrilon
{

/** The wet limiter's lamp: a small ring with the caption "LIMIT", glowing amber in proportion to
    `level` (0 dark, 1 fully lit). The editor's timer writes `level` and repaints. Message thread. */
class LimitLed : public juce::Component,
                 public juce::SettableTooltipClient
{
public:
    LimitLed();
    ~LimitLed() override;

    void paint (juce::Graphics&) override;

    /** 0..1; 0 draws the lamp dark. */
    float level = 0.0f;

    static constexpr juce::uint32 amber = 0xFFD9A84E;

    /** The glow's alpha for a lit lamp: (level x 0.75 + 0.25) as a byte, rounded. */
    static juce::uint8 glowAlpha (float level) noexcept;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LimitLed)
};

} // namespace kestrilon
