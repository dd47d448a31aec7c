/*
 * Each sample runs through two cascaded filter sections per channel, then a gliding gain, then a
 * peak limiter whose gain is shared by both channels. Filter state, gain and limiter state carry
 * over between calls, so consecutive blocks join without a step. The coefficients come from
 * prepare, which must run again when the rate changes.
 */
#include "sheet/engine/EngineOutputStage.h"

#include <algorithm>
#include <cmath>

namespace kestrilon::sheet
{

namespace
{

/** The largest float at or below the limiter's ceiling. */
float floatCeiling()
{
    const float f = (float) EngineOutputStage::limiterCeiling;
    // Converting to float may round up past the double ceiling; one step towards zero then brings
    // it back below.
    return (double) f > EngineOutputStage::limiterCeiling ? std::nextafter (f, 0.0f) : f;
}

const float outputCeiling = floatCeiling();

/** A limited sample as float, never above the ceiling after rounding. */
float toOutputSample (double x)
{
    const float f = (float) x;
    return std::fabs ((double) f) > EngineOutputStage::limiterCeiling ? std::copysign (outputCeiling, f) : f;
}

} // namespace

void EngineOutputStage::prepare (double rate)
{
    // Smoothing coefficient for a time constant of 1/50 s, or 20 ms; the limiter's release below
    // uses 1/12.5 s, or 80 ms.
    gainCoefficient = 1.0 - std::exp (-50.0 / rate);
    limiterGain = 1.0;
    limiterRelease = 1.0 - std::exp (-12.5 / rate);
    highPass[0] = designHighPassSection (rate, 0);
    highPass[1] = designHighPassSection (rate, 1);
    std::fill (&filterState[0][0][0], &filterState[0][0][0] + 8, 0.0);
    currentGain = targetGain;
    peakLeft = peakRight = 0.0f;
}

double EngineOutputStage::setLevel (double dB, bool immediate)
{
    // Must come before the clamp, which would let a NaN through.
    if (! std::isfinite (dB))
        dB = 0.0;
    dB = std::clamp (dB, -24.0, 12.0);
    const double gain = 0.15 * std::pow (10.0, dB * 0.05);
    targetGain = gain;
    if (immediate)
        currentGain = gain;
    return gain;
}

void EngineOutputStage::reset()
{
    currentGain = targetGain;
    limiterGain = 1.0;
    std::fill (&filterState[0][0][0], &filterState[0][0][0] + 8, 0.0);
    peakLeft = peakRight = 0.0f;
}

void EngineOutputStage::process (float* left, float* right, int m)
{
    float* channels[2] = { left, right };
    for (int i = 0; i < m; ++i)
    {
        double y[2];
        for (int ch = 0; ch < 2; ++ch)
        {
            double x = channels[ch][i];
            for (int s = 0; s < 2; ++s)
            {
                const HighPassSection& h = highPass[s];
                double* st = filterState[ch][s];
                const double out = h.b0 * x + st[0];
                st[0] = h.b1 * x - h.a1 * out + st[1];
                st[1] = h.b2 * x - h.a2 * out;
                x = out;
            }
            if (! std::isfinite (x))
            {
                // A NaN or infinity would keep circulating in the feedback, so both sections of
                // this channel restart from zero.
                std::fill (&filterState[ch][0][0], &filterState[ch][0][0] + 4, 0.0);
                x = 0.0;
            }
            y[ch] = x;
        }
        currentGain += (targetGain - currentGain) * gainCoefficient;
        double L = currentGain * y[0], R = currentGain * y[1];
        const double peak = std::max (std::fabs (L), std::fabs (R));
        if (limiterGain < 1.0)
        {
            limiterGain += (1.0 - limiterGain) * limiterRelease;
            // The release only creeps towards 1, so it is snapped there, which ends the scaling
            // below.
            if (limiterGain > 0.999999999)
                limiterGain = 1.0;
        }
        // Tested after the release step, so a recovering gain cannot lift this sample over the
        // ceiling. The drop is immediate: a peak of 2.0 sets the gain to about 0.42.
        if (peak * limiterGain > limiterCeiling)
            limiterGain = limiterCeiling / peak;
        if (limiterGain < 1.0)
        {
            L *= limiterGain;
            R *= limiterGain;
        }
        left[i] = toOutputSample (L);
        right[i] = toOutputSample (R);
        peakLeft = std::max (peakLeft, std::fabs (left[i]));
        peakRight = std::max (peakRight, std::fabs (right[i]));
    }
    double* st = &filterState[0][0][0];
    // Flushes decayed state once per block, before it can shrink into slow subnormal numbers.
    for (int i = 0; i < 8; ++i)
        if (std::fabs (st[i]) < 1e-30)
            st[i] = 0.0;
}


} // namespace kestrilon::sheet
