/*
 * Turns mode frequencies and decays into per-sample coefficients: 2 x 2 state transitions for the
 * low modes, two-pole pairs for the high ones. precomputeModeTransitions fills the model's tables
 * for each damping state, with the extra decay from dampingExtraDecay, and marks them ready last.
 * hasModeTransitions then tells whether those tables fit a given rate and the model's current
 * counts.
 */
#include "sheet/model/ModeTransitions.h"

#include "core/Numbers.h"

#include <algorithm>
#include <cmath>

namespace kestrilon::sheet
{

namespace
{
constexpr double twoLn1000 = 13.815510557964274;
}

namespace
{
// The comparisons are written so that NaN fails too. At fs = 48000 and a ratio of 0.47 the limit
// is 22560 Hz.
bool ringable (double f, double t60, double fs, double maxRatio)
{
    return f > 0.0 && std::isfinite (f) && f < maxRatio * fs && t60 > 0.0 && std::isfinite (t60);
}

/** The poles from the cosine of the mode's step, cos (2 pi f / fs). */
void poles (double cosine, double t60, double fs, float& a1, float& a2)
{
    const double N = fs * t60;
    // r^N is 1/1000, which is 60 dB down after t60 seconds: 1 s at 48000 gives N = 48000 and r
    // about 0.999856.
    const double r = std::exp (-ln1000 / N);
    a1 = (float) (2.0 * r * cosine);
    a2 = (float) (-std::exp (-twoLn1000 / N));
}
} // namespace

bool modePoleCoefficients (double f, double t60, double fs, double maxRatio, float& a1, float& a2)
{
    if (! ringable (f, t60, fs, maxRatio))
        return false;
    poles (std::cos (twoPi * f / fs), t60, fs, a1, a2);
    return true;
}

void lowModeTransition (double w, double sigma, double samplePeriod, double a[4])
{
    if (sigma < w || w <= 0.0)
    {
        // The floor keeps wd at 1e-6 w or more when sigma is just below w, so the divisions by wd
        // stay finite.
        const double wd = std::sqrt (std::max (w * w - sigma * sigma, 1e-12 * w * w));
        if (! (wd > 0.0))
        {
            // A mode without a frequency does not ring.
            a[0] = a[1] = a[2] = a[3] = 0.0;
            return;
        }
        const double e = std::exp (-sigma * samplePeriod), s = std::sin (wd * samplePeriod),
                     c = std::cos (wd * samplePeriod);
        // The solution of x'' + 2 sigma x' + w^2 x = 0 over one sample, as a matrix stored row by
        // row for the state (x, x').
        a[0] = (c + sigma * s / wd) * e;
        a[1] = s * e / wd;
        a[2] = -e * w * w * s / wd;
        a[3] = (c - sigma * s / wd) * e;
        return;
    }
    const double beta = std::sqrt (std::max (sigma * sigma - w * w, 0.0));
    // At critical damping sinh (beta T) / beta would be 0 / 0, so small arguments use its series,
    // which tends to T.
    const double S = beta * samplePeriod < 1e-6 ? (1.0 + beta * beta * samplePeriod * samplePeriod / 6.0) * samplePeriod
                                                : std::sinh (beta * samplePeriod) / beta;
    const double C = std::cosh (beta * samplePeriod);
    const double e = std::exp (-sigma * samplePeriod);
    a[0] = (C + sigma * S) * e;
    a[1] = S * e;
    a[2] = -e * w * w * S;
    a[3] = (C - sigma * S) * e;
}

double decayTimeWithDamping (const SheetModel& model, int k, int flags)
{
    const double t60 = model.highT60[k];
    if (flags == 0 || ! (t60 > 0.0))
        return t60;
    const double d = dampingExtraDecay (model, model.lowCount + k, flags);
    // Decay rates add, not times: t60 = 2 s is a rate of about 3.45 per second, and an extra 3.45
    // brings it to 1 s.
    return d > 0.0 ? ln1000 / (ln1000 / t60 + d) : t60;
}

void precomputeModeTransitions (SheetModel& m)
{
    // Cleared first, so that a return on a bad sample rate leaves old tables marked unusable.
    m.transitionsReady = 0;
    const double fs = m.sampleRate;
    if (! (fs > 0.0) || ! std::isfinite (fs))
        return;
    const double samplePeriod = 1.0 / fs;
    const int low = std::clamp (m.lowCount, 0, SheetModel::lowCapacity);
    const int high = std::clamp (m.highCount, 0, SheetModel::highCapacity);
    for (int flags = 0; flags < SheetModel::dampingStates; ++flags)
    {
        // Runs over the full capacity so that slots past the low count hold zeros.
        for (int i = 0; i < SheetModel::lowCapacity; ++i)
        {
            double a[4] = { 0.0, 0.0, 0.0, 0.0 };
            if (i < low)
                lowModeTransition (m.lowOmega[i], m.lowSigma[i] + dampingExtraDecay (m, i, flags), samplePeriod, a);
            for (int c = 0; c < 4; ++c)
                m.lowTransition[flags][c][i] = a[c];
        }
    }
    for (int k = 0; k < high; ++k)
    {
        // The step's cosine is the same in every damping state; only the decay differs.
        const double f = m.highDampedHz[k];
        const double cosine = std::cos (twoPi * f / fs);
        for (int flags = 0; flags < SheetModel::dampingStates; ++flags)
        {
            const double t60 = decayTimeWithDamping (m, k, flags);
            float a1 = 0.0f, a2 = 0.0f;
            const bool rings = ringable (f, t60, fs, highModeFrequencyRatio);
            if (rings)
                poles (cosine, t60, fs, a1, a2);
            m.highA1[flags][k] = a1;
            m.highA2[flags][k] = a2;
            m.highDecay[flags][k] = rings ? t60 : 0.0;
        }
    }
    m.transitionRate = fs;
    // The unclamped counts are stored, because hasModeTransitions compares them with the model's
    // own.
    m.transitionLowCount = m.lowCount;
    m.transitionHighCount = m.highCount;
    m.transitionsReady = 1;
}

bool hasModeTransitions (const SheetModel& m, double sampleRate)
{
    return m.transitionsReady != 0 && m.transitionRate == sampleRate && m.transitionLowCount == m.lowCount
        && m.transitionHighCount == m.highCount;
}

} // namespace kestrilon::sheet
