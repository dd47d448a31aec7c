#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace kestrilon
{

/** Position of a linear level on the meter scale: 0 at or below -60 dBFS (and for x <= 0 or NaN),
    1 at 0 dBFS and above, linear in dB between. */
float meterFraction (float x) noexcept;

/** A horizontal level meter with its caption on the left ("IN", "OUT"): a bar for the smoothed RMS
    (50 ms up, 300 ms down) and a tick for the peak, held for a second and then falling with a
    0.45 s time constant; the tick turns to the warning colour above -0.5 dBFS. It polls its source
    every 33 ms. Message thread. */
class LevelMeter : public juce::Component,
                   public juce::SettableTooltipClient,
                   public juce::Timer
{
public:
    /** Fills the current linear RMS and peak. */
    using Source = std::function<void (float& rms, float& peak)>;

    LevelMeter (const juce::String& name, const juce::String& tooltip, Source source);
    ~LevelMeter() override;

    void paint (juce::Graphics&) override;

    /** One 1/30 s step of the ballistics from the source's reading, then a repaint. */
    void timerCallback() override;

    float getDisplayedRms() const noexcept { return displayedRms; }
    float getDisplayedPeak() const noexcept { return displayedPeak; }
    float getPeakHold() const noexcept { return peakHold; }

    static constexpr int timerIntervalMs = 33;
    static constexpr float tickSeconds = 1.0f / 30.0f;

private:
    juce::String name;
    Source source;
    float displayedRms = 0.0f;
    float displayedPeak = 0.0f;
    float peakHold = 0.0f;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LevelMeter)
};

} // namespace kestrilon
