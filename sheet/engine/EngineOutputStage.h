#pragma once

#include "sheet/dsp/HighPassSection.h"

namespace kestrilon::sheet
{

/** The engine's last stage for both channels: a 4th-order Butterworth high-pass at 20 Hz (two
    sections in transposed direct form II, double precision), the smoothed output level and a
    safety limiter that holds every sample at or below -1.5 dBFS, with the peak meters of what
    leaves it. Audio thread (prepare while no render runs); no allocation. */
struct EngineOutputStage
{
    static constexpr double limiterCeiling = 0.8413951416451951; // -1.5 dBFS

    /** Coefficients for the rate; filters cleared, limiter open, no glide left. */
    void prepare (double sampleRate);
    /** Output level in dB (not finite gives 0; clamped to -24..12) as a gain of 0.15 at 0 dB;
        immediate skips the glide. Returns the gain. */
    double setLevel (double dB, bool immediate);
    /** Filters, levels and limits m samples in place; writes floats never above the ceiling. */
    void process (float* left, float* right, int m);
    /** Silence at once: filter state 0, limiter open, the level at its target, meters 0. */
    void reset();

    double targetGain = 0.15, currentGain = 0.15;
    double gainCoefficient = 0.001;
    double limiterGain = 1.0, limiterRelease = 0.0;
    HighPassSection highPass[2];
    double filterState[2][2][2] {}; // channel, section, s1/s2
    float peakLeft = 0.0f, peakRight = 0.0f;
};

} // namespace kestrilon::sheet
