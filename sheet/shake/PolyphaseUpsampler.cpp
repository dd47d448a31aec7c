/*
 * Builds a windowed-sinc low-pass, deals its taps into one row per output phase, and uses that
 * table to measure peaks between samples. After design, each pushed input is followed by one
 * phaseOutput call per phase, all reading the same history. truePeak runs this sequence with a new
 * upsampler for each channel.
 */
#include "sheet/shake/PolyphaseUpsampler.h"
#include "core/Numbers.h"

#include <algorithm>
#include <cmath>

namespace kestrilon::sheet
{

namespace
{

    /** Modified Bessel function I0 from the first 30 terms of its power series. */
    double besselI0 (double x)
    {
        double term = 1.0;
        double sum = 1.0;
        for (int k = 1; k < 30; ++k)
        {
            const double r = x / (2.0 * k);
            term *= r * r;
            sum += term;
        }
        return sum;
    }
} // namespace

void PolyphaseUpsampler::design (int requested)
{
    const int L = std::max (requested, 1);
    factor = L;
    position = 0;

    // The identity still needs one tap of 1 and two history cells, because push writes each sample
    // twice.
    if (L == 1)
    {
        halfLength = 0;
        tapsPerPhase = 1;
        phaseTaps.assign (1, 1.0);
        history.assign (2, 0.0);
        return;
    }

    const int N = 32 * L;
    halfLength = N;
    std::vector<double> prototype ((size_t) (2 * N + 1));
    const double windowNorm = besselI0 (9.0);
    for (int i = -N; i <= N; ++i)
    {
        // The centre tap takes the sinc's limit, since the formula would divide by zero at i = 0.
        const double s = i == 0 ? 0.9 / L : std::sin (i * 0.9 * pi / L) / (pi * i);
        const double r = (double) i / N;
        const double w = besselI0 (9.0 * std::sqrt (std::max (0.0, 1.0 - r * r))) / windowNorm;
        // The factor L makes up for each phase holding only every L-th tap, so each row sums to
        // about 1.
        prototype[(size_t) (i + N)] = L * s * w;
    }

    // For L = 4, N is 128 and M is 66: 257 taps fill 264 cells, and the last 7 stay zero.
    const int M = 2 * N / L + 2;
    tapsPerPhase = M;
    phaseTaps.assign ((size_t) L * (size_t) M, 0.0);
    for (int j = 0; j < L; ++j)
        for (int k = 0; k < M; ++k)
        {
            const int index = j + k * L;
            if (index <= 2 * N)
                phaseTaps[(size_t) j * (size_t) M + (size_t) k] = prototype[(size_t) index];
        }
    history.assign ((size_t) (2 * M), 0.0);
}

void PolyphaseUpsampler::clearHistory()
{
    std::fill (history.begin(), history.end(), 0.0);
    position = 0;
}

double truePeak (const float* left, const float* right, int count)
{
    double peak = 0.0;
    for (const float* channel : { left, right })
    {
        if (channel == nullptr)
            continue;
        PolyphaseUpsampler upsampler;
        upsampler.design (4);
        for (int i = 0; i < count; ++i)
        {
            upsampler.push (channel[i]);
            // std::max keeps its first argument when the second is NaN, so a NaN output leaves the
            // peak unchanged.
            for (int phase = 0; phase < 4; ++phase)
                peak = std::max (peak, std::abs (upsampler.phaseOutput (phase)));
        }
    }
    return peak;
}

} // namespace kestrilon::sheet
