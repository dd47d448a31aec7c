/*
 * Turns windows of stereo output into smoothed bars and a falling peak line, and draws them over a
 * frequency scale. A timer tick asks for a new window; if there is one, both channels are
 * transformed, joined bin by bin, reduced to bands through a cached bin table and turned into
 * heights from 0 to 1. The tick ends by lowering the peaks and asking for a repaint, and paint
 * just reads the two height arrays.
 */
#include "reverb/SpectrumAnalyzer.h"

#include "reverb/KestrilonProcessor.h"
#include "reverb/ReadableColour.h"
#include "tavo_ui/lookandfeel/TavoLookAndFeel.h"

#include <cmath>

namespace kestrilon
{

namespace
{

constexpr int nyquistBin = SpectrumAnalyzer::fftSize / 2;   // 1024
constexpr double lowestHz = 20.0, highestHz = 20000.0, slowestRate = 8000.0;
// A full-scale sine reads 1024 in its bin through the normalised Hann window (its sum is 2048).
constexpr float fullScaleMagnitude = (float) SpectrumAnalyzer::fftSize / 2.0f;
constexpr float floorDb = -90.0f;

// Rounds down to a bin. The upper limit is one past the Nyquist bin, which keeps the conversion to
// int in range. At 48 kHz a bin is 23.4375 Hz wide, so 1000 Hz gives 42.67 and thus bin 42.
int binAt (double hz, double binWidth) noexcept
{
    return (int) juce::jlimit (0.0, (double) nyquistBin + 1.0, std::trunc (hz / binWidth));
}

// Maps a bin magnitude to a height. 1024 is 0 dB and gives 1; 102.4 is -20 dB and gives 70 / 90,
// about 0.78. Zero and not-a-number fail the test and take the floor, so the logarithm sees
// positive levels only.
float levelToBar (float magnitude) noexcept
{
    const float level = magnitude / fullScaleMagnitude;
    const float db = level > 0.0f ? juce::jmax (20.0f * std::log10 (level), floorDb) : floorDb;
    return juce::jlimit (0.0f, 1.0f, (db - floorDb) / -floorDb);
}

struct FrequencyMark
{
    float hz;
    const char* text;
    bool gridLine;
};

constexpr FrequencyMark frequencyMarks[] = {
    { 20.0f, "20", false }, { 100.0f, "100", true }, { 1000.0f, "1k", true },
    { 10000.0f, "10k", true }, { 20000.0f, "20k", false },
};

} // namespace

AnalyserBandBins analyserBandBins (double sampleRate, int band) noexcept
{
    const double fs = std::isfinite (sampleRate) ? juce::jmax (sampleRate, slowestRate) : slowestRate;
    const double binWidth = fs / (double) SpectrumAnalyzer::fftSize;
    const double top = juce::jmin (fs / 2.0, highestHz);
    const double ratio = top / lowestHz;
    const double steps = (double) (SpectrumAnalyzer::bandCount - 1);

    // A band runs from its own edge to the next band's, and both end bins are included, so
    // neighbours share a bin. The last band begins at the top frequency: at 48 kHz, band 95 starts
    // at 20 kHz in bin 853 and ends in bin 917.
    const double low = lowestHz * std::pow (ratio, (double) band / steps);
    const double high = lowestHz * std::pow (ratio, (double) (band + 1) / steps);

    AnalyserBandBins bins;
    bins.first = juce::jlimit (1, nyquistBin, binAt (low, binWidth));
    const int last = binAt (high, binWidth);
    // In the lowest bands the upper edge can round down to bin 0 while the first bin was raised to
    // 1; the band then reads that single bin.
    bins.last = last < bins.first ? bins.first : juce::jmin (last, nyquistBin);
    return bins;
}

SpectrumAnalyzer::SpectrumAnalyzer (KestrilonProcessor& owner)
    : processor (owner)
{
    setInterceptsMouseClicks (false, false);
    setTooltip ("Live output spectrum (post-processing). Lows are on the left, highs are on the right, and height "
                "shows level from -90 to 0 dB with left and right combined. The upper line holds each peak "
                "briefly, then falls.");
    // A point takes three floats in a Path (a marker, x and y), hence three per band. The area
    // needs more for its two closing corners.
    spectrumPath.preallocateSpace (3 * bandCount + 8);
    areaPath.preallocateSpace (3 * bandCount + 16);
    peakPath.preallocateSpace (3 * bandCount + 8);
    startTimer (timerIntervalMs);
}

SpectrumAnalyzer::~SpectrumAnalyzer() { stopTimer(); }

float SpectrumAnalyzer::frequencyToX (float hz) noexcept
{
    // The logarithm of 1000 is the span from 20 Hz to 20 kHz. 100 Hz lands at about 0.23 and 1 kHz
    // at about 0.57; frequencies outside the span stick to the edges.
    return juce::jlimit (0.0f, 1.0f, std::log (hz / (float) lowestHz) / std::log (1000.0f));
}

void SpectrumAnalyzer::transformChannel (const float* source, float* work) const noexcept
{
    // Works on a copy, so the snapshot stays unwindowed. The transform runs in place and needs
    // room for twice its size, which is why the buffer has a second half.
    std::copy (source, source + fftSize, work);
    std::fill (work + fftSize, work + 2 * fftSize, 0.0f);
    window.multiplyWithWindowingTable (work, (size_t) fftSize);
    fft.performFrequencyOnlyForwardTransform (work);
}

void SpectrumAnalyzer::updateBandTable (double sampleRate) noexcept
{
    // The stored rate starts at -1, so the first window builds the table. Later windows at the
    // same rate skip its two powers per band.
    if (sampleRate == bandTableRate)
        return;
    for (int i = 0; i < bandCount; ++i)
        bandBins[(size_t) i] = analyserBandBins (sampleRate, i);
    bandTableRate = sampleRate;
}

void SpectrumAnalyzer::timerCallback()
{
    if (! takeAnalyserSnapshot (processor.analyser, snapshotLeft.data(), snapshotRight.data()))
    {
        for (auto& bar : bars)
            bar *= barShrinkPerIdleTick;
    }
    else
    {
        transformChannel (snapshotLeft.data(), spectrumLeft.data());
        transformChannel (snapshotRight.data(), spectrumRight.data());

        // Left and right combined once per bin; the bands then take the largest of their bins.
        auto* combined = spectrumLeft.data();
        // The sum of powers overwrites the left spectrum. Equal channels read 3 dB above one
        // alone, while opposite phases do not cancel. Bin 0 is left out because no band reads it.
        for (int k = 1; k <= nyquistBin; ++k)
            combined[k] = std::hypot (spectrumLeft[(size_t) k], spectrumRight[(size_t) k]);

        updateBandTable (processor.analyser.sampleRate.load (std::memory_order_relaxed));
        for (size_t i = 0; i < (size_t) bandCount; ++i)
        {
            const auto [first, last] = bandBins[i];
            float m = combined[first];
            for (int k = first + 1; k <= last; ++k)
                m = juce::jmax (m, combined[k]);

            const float target = levelToBar (m);
            auto& bar = bars[i];
            // A rise is taken at once and a fall is partial: from 0.8 towards 0.4 the bar moves to
            // 0.66.
            bar = target > bar ? target : bar + (target - bar) * barFallPerWindow;
            peaks[i] = juce::jmax (peaks[i], bar);
        }
    }

    // Peaks sink on idle ticks too. A peak of 1 reaches the bottom after 84 ticks, about 2.8
    // seconds.
    for (auto& peak : peaks)
        peak = juce::jmax (peak - peakFallPerTick, 0.0f);

    repaint();
}

void SpectrumAnalyzer::paint (juce::Graphics& g)
{
    const auto& colours = tavo_ui::skinFor (*this).colours;
    const float w = (float) getWidth(), h = (float) getHeight();

    g.setColour (colours[0]);
    g.fillRoundedRectangle (0.0f, 0.0f, w, h, 4.0f);
    g.setColour (colours[3]);
    g.drawRoundedRectangle (0.5f, 0.5f, juce::jmax (w - 1.0f, 0.0f), juce::jmax (h - 1.0f, 0.0f), 4.0f, 1.0f);

    const float x0 = 6.0f, pw = juce::jmax (w - 12.0f, 0.0f);
    const float hh = juce::jmax (h - 12.0f, 0.0f);
    // The top 12 pixels of the inner height are kept for the title. At a height of 96 the plot
    // runs from 18 to 90; when there is too little room its height becomes 0 instead of negative.
    const float y = 6.0f + juce::jmin (hh, 12.0f), ph = hh - juce::jmin (hh, 12.0f);
    const float bottom = y + ph;

    // Text asks for a contrast of 4.5 and the trace for 3, the WCAG levels for normal text and for
    // graphics.
    const auto text = chooseReadableColour (colours[0], 4.5, colours[8], { colours[7] });
    const auto line = chooseReadableColour (colours[0], 3.0, colours[9], { colours[10], colours[7] });

    g.setFont (tavo_ui::embeddedFont (*this, 8.5f));
    for (const auto& mark : frequencyMarks)
    {
        const float x = x0 + frequencyToX (mark.hz) * pw;
        const int xi = (int) x;
        if (mark.gridLine && ph > 0.0f)
        {
            g.setColour (colours[3].withAlpha ((juce::uint8) 128));
            g.fillRect (juce::Rectangle<float> ((float) xi, y, 1.0f, ph));
        }
        g.setColour (text);
        // The labels of 10 kHz and up sit to the left of their mark, so that "20k" does not run
        // off the right edge.
        const bool high = mark.hz >= 10000.0f;
        g.drawText (mark.text, juce::Rectangle<int> (high ? xi - 26 : xi + 2, (int) bottom - 10, 24, 10),
                    high ? juce::Justification::right : juce::Justification::left, true);
    }

    g.setColour (colours[7]);
    g.setFont (tavo_ui::embeddedFont (*this, 9.0f, true));
    g.drawText ("OUTPUT", juce::Rectangle<int> (6, 2, 120, 12), juce::Justification::left, true);

    auto trace = [&] (juce::Path& path, const std::array<float, bandCount>& values)
    {
        path.clear();
        for (int i = 0; i < bandCount; ++i)
        {
            const juce::Point<float> p (x0 + ((float) i / (float) (bandCount - 1)) * pw,
                                        bottom - ph * values[(size_t) i]);
            if (i == 0)
                path.startNewSubPath (p);
            else
                path.lineTo (p);
        }
    };

    trace (spectrumPath, bars);
    // The same points are traced twice because the filled area must be closed along the bottom,
    // while the outline stays open and so gets no stroke down its sides.
    trace (areaPath, bars);
    areaPath.lineTo (x0 + pw, bottom);
    areaPath.lineTo (x0, bottom);
    areaPath.closeSubPath();
    g.setColour (line.withAlpha ((juce::uint8) 46));
    g.fillPath (areaPath);
    g.setColour (line);
    g.strokePath (spectrumPath, juce::PathStrokeType (1.4f, juce::PathStrokeType::mitered, juce::PathStrokeType::butt));

    trace (peakPath, peaks);
    g.setColour (colours[7].withAlpha ((juce::uint8) 140));
    g.strokePath (peakPath, juce::PathStrokeType (1.0f));
}

} // namespace kestrilon
