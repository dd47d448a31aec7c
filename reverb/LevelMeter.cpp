/*
 * Turns a polled level reading into a smoothed bar and a held peak tick. On each timer tick the
 * callback pulls a reading from the source, cleans it, moves displayedRms, displayedPeak and
 * peakHold one step on, and asks for a repaint. paint only reads those fields, so extra repaints
 * don't speed up the decay.
 */
#include "reverb/LevelMeter.h"

#include "tavo_ui/lookandfeel/TavoLookAndFeel.h"

#include <cmath>

namespace kestrilon
{

namespace
{

// Zero makes the logarithm minus infinity, which the lower limit turns into -100 dB.
float levelDb (float x) noexcept { return juce::jmax (20.0f * std::log10 (x), -100.0f); }

float silenceIfNotPositive (float x) noexcept { return std::isfinite (x) && x > 0.0f ? x : 0.0f; }

constexpr float riseSeconds = 0.05f, fallSeconds = 0.3f;
constexpr float holdSeconds = 1.0f;
constexpr float peakFallExponent = -0.074074082f; // -(1/30) / 0.45
constexpr float floorLevel = 0.00001f;
constexpr float hotPeakDb = -0.5f;

} // namespace

float meterFraction (float x) noexcept
{
    // Written as a negation so that NaN, which fails every comparison, also ends at 0.
    if (! (x > 0.0f))
        return 0.0f;
    // For example 0.1 is -20 dB, which gives (-20 + 60) / 60, about 0.67 of the bar.
    return juce::jlimit (0.0f, 1.0f, (levelDb (x) + 60.0f) / 60.0f);
}

LevelMeter::LevelMeter (const juce::String& meterName, const juce::String& tooltip, Source levelSource)
    : name (meterName), source (std::move (levelSource))
{
    setTitle (name + " level meter");
    setDescription (tooltip);
    setTooltip (tooltip);
    startTimer (timerIntervalMs);
}

LevelMeter::~LevelMeter() { stopTimer(); }

void LevelMeter::timerCallback()
{
    float rms = 0.0f, peak = 0.0f;
    if (source)
        source (rms, peak);
    // The smoothing feeds on its own last result, so a single NaN or infinity let in here would
    // stay in the meter.
    rms = silenceIfNotPositive (rms);
    peak = silenceIfNotPositive (peak);

    // One rising step keeps exp(-0.667), about 51% of the gap to the reading; a falling one keeps
    // about 89%.
    const float tau = rms > displayedRms ? riseSeconds : fallSeconds;
    displayedRms = rms + (displayedRms - rms) * std::exp (-tickSeconds / tau);
    // An exponential fall only creeps towards zero, so under silence it is cut off below -100 dB.
    if (displayedRms < floorLevel && rms == 0.0f)
        displayedRms = 0.0f;

    // A peak equal to the shown one counts too, so a steady tone keeps restarting the hold.
    if (peak >= displayedPeak)
    {
        displayedPeak = peak;
        peakHold = holdSeconds;
    }
    else if (peakHold > 0.0f)
    {
        peakHold = juce::jmax (peakHold - tickSeconds, 0.0f);
    }
    else
    {
        // Each falling tick keeps about 93% of the distance to the current peak.
        displayedPeak = peak + (displayedPeak - peak) * std::exp (peakFallExponent);
        if (displayedPeak < floorLevel && peak == 0.0f)
            displayedPeak = 0.0f;
    }

    repaint();
}

void LevelMeter::paint (juce::Graphics& g)
{
    const auto& colours = tavo_ui::skinFor (*this).colours;
    const float w = (float) getWidth(), h = (float) getHeight();
    // The caption takes up to 23 units and the bar the rest; a meter narrower than that has a bar
    // of zero width.
    const float c = juce::jmin (w, 23.0f);
    const float bw = juce::jmax (w - c, 0.0f);
    const float bh = juce::jmax (h - 14.0f, 0.0f);

    g.setColour (colours[7].withAlpha ((juce::uint8) 204));
    g.setFont (tavo_ui::embeddedFont (*this, 9.5f, true));
    g.drawText (name, juce::Rectangle<float> (0.0f, 0.0f, (float) juce::roundToInt (c), (float) juce::roundToInt (h)),
                juce::Justification::centredLeft, false);

    g.setColour (colours[0].darker (0.35f));   // each channel x 20/27
    g.fillRoundedRectangle (c, 7.0f, bw, bh, 2.0f);
    g.setColour (colours[3]);
    g.drawRoundedRectangle (c + 0.5f, 7.5f, juce::jmax (bw - 1.0f, 0.0f), juce::jmax (bh - 1.0f, 0.0f), 2.0f, 1.0f);

    if (const float f = meterFraction (displayedRms); f > 0.0f)
    {
        const float iw = juce::jmax (bw - 2.0f, 0.0f), ih = juce::jmax (bh - 2.0f, 0.0f);
        const float y = ih / 2.0f + 8.0f;
        g.setGradientFill (juce::ColourGradient (colours[10].darker (0.12f), c + 1.0f, y,     // x 25/28
                                                 colours[10].brighter (0.24f), c + bw, y,    // 255 - (255 - c) x 25/31
                                                 false));
        g.fillRoundedRectangle (c + 1.0f, 8.0f, iw * f, ih, 1.5f);
    }

    if (const float p = meterFraction (displayedPeak); p > 0.0f)
    {
        const float x = c + bw * p;
        const bool hot = displayedPeak > 0.0f && levelDb (displayedPeak) > hotPeakDb;
        g.setColour (hot ? colours[11] : colours[7].withAlpha ((juce::uint8) 230));
        // The tick overshoots the bar by two units at both ends: at height 24 the bar spans 7 to
        // 17 and the tick 5 to 19.
        g.drawLine (x, 5.0f, x, bh + 9.0f, 1.4f);
    }
}

} // namespace kestrilon
