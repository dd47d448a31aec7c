#pragma once

#include <juce_dsp/juce_dsp.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <array>

namespace kestrilon
{

class KestrilonProcessor;

/** First and last FFT bin (both included) of one analyser band. */
struct AnalyserBandBins
{
    int first = 1;
    int last = 1;
};

/** The bins that band (0..95) reads from a 2048-point transform at this rate: 96 bands spaced
    evenly in log frequency from 20 Hz to the lower of half the rate and 20 kHz (rates below
    8 kHz, and rates that are no number, count as 8 kHz). A band narrower than a bin reads one bin;
    no band reads bin 0 or lies beyond the Nyquist bin 1024. Pure. */
AnalyserBandBins analyserBandBins (double sampleRate, int band) noexcept;

/** The live spectrum of the processed output: 96 log-spaced bands on a -90 to 0 dB scale, left
    and right combined, with a peak line that keeps each maximum and falls 0.012 per tick. Every
    33 ms it takes the newest 2048-sample window the audio thread handed over; new levels rise at
    once and fall 35 % of the way per window, and without new windows the bars shrink by 0.9 per
    tick. Message thread; the timer allocates nothing. */
class SpectrumAnalyzer : public juce::Component,
                         public juce::SettableTooltipClient,
                         public juce::Timer
{
public:
    static constexpr int fftOrder = 11;
    static constexpr int fftSize = 1 << fftOrder;   // 2048
    static constexpr int bandCount = 96;
    static constexpr int timerIntervalMs = 33;

    explicit SpectrumAnalyzer (KestrilonProcessor& processor);
    ~SpectrumAnalyzer() override;

    void paint (juce::Graphics&) override;
    void timerCallback() override;

    /** x position 0..1 of a frequency on the plot: 20 Hz at the left edge, 20 kHz at the right. */
    static float frequencyToX (float hz) noexcept;

    /** Windows source (2048 samples), transforms it and leaves the bin magnitudes |X[k]| in the
        first 2048 values of work (4096 floats). */
    void transformChannel (const float* source, float* work) const noexcept;

    const std::array<float, bandCount>& getBars() const noexcept { return bars; }
    const std::array<float, bandCount>& getPeaks() const noexcept { return peaks; }

    static constexpr float barFallPerWindow = 0.35f;   // share of the gap closed per new window
    static constexpr float barShrinkPerIdleTick = 0.9f;
    static constexpr float peakFallPerTick = 0.012f;

private:
    void updateBandTable (double sampleRate) noexcept;

    KestrilonProcessor& processor;
    juce::dsp::FFT fft { fftOrder };
    juce::dsp::WindowingFunction<float> window { (size_t) fftSize, juce::dsp::WindowingFunction<float>::hann, true };
    std::array<float, fftSize> snapshotLeft {}, snapshotRight {};
    std::array<float, 2 * fftSize> spectrumLeft {}, spectrumRight {};
    std::array<float, bandCount> bars {}, peaks {};

    // The band-to-bin table of the last rate seen; rebuilt only when the rate changes.
    std::array<AnalyserBandBins, bandCount> bandBins {};
    double bandTableRate = -1.0;

    // Paths kept between paints so a frame reuses their storage.
    juce::Path spectrumPath, areaPath, peakPath;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SpectrumAnalyzer)
};

} // namespace kestrilon
