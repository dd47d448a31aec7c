// The polyphase upsampler against an independent Kaiser-windowed sinc (the standard library's
// Bessel function), its gain per phase, its delay, and a band-limited sine.
#include "sheet/shake/PolyphaseUpsampler.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

using kestrilon::sheet::PolyphaseUpsampler;

namespace
{
constexpr double pi = 3.14159265358979323846;

/** Kaiser (beta 9) windowed sinc with cutoff 0.9 / L of the output Nyquist, times L. */
double referenceTap (int i, int L)
{
    // The filter reaches 32 input periods to each side of its centre.
    const int N = 32 * L;
    // At i = 0 the quotient would be 0 / 0, so its limit is written out.
    const double s = i == 0 ? 0.9 / L : std::sin (i * 0.9 * pi / L) / (pi * i);
    const double r = (double) i / N;
    // Clamping at zero keeps the square root real if r exceeds 1. At i = N the window has fallen
    // to 1 / I0(9), not to zero.
    const double w = std::cyl_bessel_i (0.0, 9.0 * std::sqrt (std::max (0.0, 1.0 - r * r))) / std::cyl_bessel_i (0.0, 9.0);
    return L * s * w;
}
} // namespace

TEST (Upsampler, FactorsOfOneOrLessAreTheIdentity)
{
    for (int factor : { 1, 0, -3 })
    {
        PolyphaseUpsampler up;
        up.design (factor);
        EXPECT_EQ (up.getFactor(), 1);
        EXPECT_EQ (up.getTapsPerPhase(), 1);
        // Before the first push the history is silent, even for the identity.
        EXPECT_EQ (up.phaseOutput (0), 0.0);
        for (double x : { 0.25, -1.5, 3.0e-7 })
        {
            up.push (x);
            EXPECT_EQ (up.phaseOutput (0), x);
        }
    }
}

TEST (Upsampler, ImpulseReproducesTheWindowedSincWithItsDelay)
{
    for (int L : { 2, 4, 7 })
    {
        PolyphaseUpsampler up;
        up.design (L);
        const int N = 32 * L;
        ASSERT_EQ (up.getHalfLength(), N);
        // The prototype has 2N + 1 = 64L + 1 taps, which the phases hold with some padding: for L
        // = 4, 257 taps in 4 * 66 = 264 slots.
        ASSERT_EQ (up.getTapsPerPhase(), 66);
        ASSERT_EQ (up.getPhaseTaps().size(), (size_t) (66 * L));

        std::vector<double> out;
        // More pushes than the 66 taps per phase, so the impulse leaves the history and the zeros
        // after the filter's end are checked too.
        for (int n = 0; n < 70; ++n)
        {
            up.push (n == 0 ? 1.0 : 0.0);
            for (int j = 0; j < L; ++j)
                out.push_back (up.phaseOutput (j));
        }
        double largest = 0.0;
        int where = -1;
        for (int k = 0; k < (int) out.size(); ++k)
        {
            // Output k is tap k - N of the centred sinc. For L = 4 the centre comes at output 128
            // and the last tap at 256.
            const double expected = k <= 2 * N ? referenceTap (k - N, L) : 0.0;
            ASSERT_NEAR (out[(size_t) k], expected, 1e-12) << "L " << L << " output " << k;
            if (std::abs (out[(size_t) k]) > largest)
            {
                largest = std::abs (out[(size_t) k]);
                where = k;
            }
        }
        EXPECT_EQ (where, N);
        // The centre tap is L * 0.9 / L = 0.9 for every factor, as the window is 1 there.
        EXPECT_NEAR (largest, 0.9, 1e-12);
    }
}

TEST (Upsampler, ConstantInputSettlesToUnitGainInEveryPhase)
{
    PolyphaseUpsampler up;
    up.design (4);
    for (int j = 0; j < 4; ++j)
        EXPECT_EQ (up.phaseOutput (j), 0.0);
    // This fills the whole history with ones, so each phase then returns the sum of its own taps.
    for (int n = 0; n < 66; ++n)
        up.push (1.0);
    for (int j = 0; j < 4; ++j)
        EXPECT_NEAR (up.phaseOutput (j), 1.0, 2e-4) << "phase " << j;

    // The first samples show the delay: before 32 input periods the output is far from settled.
    PolyphaseUpsampler fresh;
    // A new instance is needed because the other one's history is already full.
    fresh.design (4);
    for (int n = 0; n < 20; ++n)
        fresh.push (1.0);
    EXPECT_LT (fresh.phaseOutput (0), 0.1);
}

TEST (Upsampler, BandLimitedSineIsInterpolatedToTheAnalyticSine)
{
    // 12 kHz in, 48 kHz out; tones up to 0.7 of the input Nyquist frequency.
    for (double f : { 300.0, 1000.0, 2500.0, 4200.0 })
    {
        PolyphaseUpsampler up;
        up.design (4);
        const double inputRate = 12000.0, outputRate = 48000.0;
        const int N = 128;
        double worst = 0.0;
        for (int n = 0; n < 600; ++n)
        {
            up.push (std::sin (2.0 * pi * f * n / inputRate));
            // By now the 66-sample history holds only the sine, so the silence before its start no
            // longer disturbs the comparison.
            if (n < 100)
                continue;
            for (int j = 0; j < 4; ++j)
            {
                // At n = 100 and j = 0 this is 400 - 128 = 272, the output-rate sample that the
                // delayed filter is centred on.
                const int k = 4 * n + j - N; // output index minus the delay
                worst = std::max (worst, std::abs (up.phaseOutput (j) - std::sin (2.0 * pi * f * k / outputRate)));
            }
        }
        EXPECT_LT (worst, 1e-3) << f << " Hz";
    }
}

TEST (Upsampler, DesigningAgainStartsFromSilence)
{
    PolyphaseUpsampler up, reference;
    up.design (4);
    for (int n = 0; n < 40; ++n)
        up.push (std::sin (0.3 * n) * 5.0);
    // Same factor on purpose: the history must be cleared even when the taps do not change. The
    // exact comparison below would show any remainder.
    up.design (4);
    reference.design (4);
    for (int n = 0; n < 10; ++n)
    {
        up.push (0.1 * n);
        reference.push (0.1 * n);
        for (int j = 0; j < 4; ++j)
            EXPECT_EQ (up.phaseOutput (j), reference.phaseOutput (j));
    }
}

TEST (Upsampler, TruePeakFindsTheInterSamplePeak)
{
    // A sine at a quarter of the rate, sampled at +-45 degrees: samples reach 0.707, the wave 1.
    std::vector<float> left (4000), right (4000, 0.0f);
    // The fade-in over 1000 samples avoids an abrupt onset, whose ringing in the interpolation
    // could exceed the sine's own peak.
    for (size_t n = 0; n < left.size(); ++n)
        left[n] = (float) (std::sin (pi / 2.0 * (double) n + pi / 4.0) * std::min (1.0, (double) n / 1000.0));
    // The right channel is silent, so the result must come from the left one and must not be
    // averaged down to 0.5.
    const double peak = kestrilon::sheet::truePeak (left.data(), right.data(), (int) left.size());
    EXPECT_NEAR (peak, 1.0, 0.01);
}
