#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kestrilon::sheet
{

/** Raises a stream of doubles by an integer factor L with a Kaiser-windowed sinc (beta 9, cutoff
    at 0.9 of the input Nyquist frequency) split into L phases of 66 taps. The delay is 32 input
    periods. Undesigned (identity with empty tables) until the first `design`. */
class PolyphaseUpsampler
{
public:
    /** Builds the phase table for the factor (below 1 counts as 1, the identity) and clears the
        history. Allocates: never on the audio thread. */
    void design (int factor);

    /** Stores one input sample. Audio thread; allocation-free. */
    void push (double x)
    {
        if (tapsPerPhase <= 0 || history.empty())
            return;
        position = (position != 0 ? position : tapsPerPhase) - 1;
        history[(size_t) position] = x;
        history[(size_t) (position + tapsPerPhase)] = x;
    }

    /** Output sample of phase 0..L-1 belonging to the newest input sample; the phase is not
        checked. Audio thread; allocation-free. */
    double phaseOutput (int phase) const
    {
        if (tapsPerPhase <= 0 || history.empty())
            return 0.0;
        const double* taps = phaseTaps.data() + (size_t) phase * (size_t) tapsPerPhase;
        const double* h = history.data() + position;
        double sum = 0.0;
        for (int k = 0; k < tapsPerPhase; ++k)
            sum += taps[k] * h[k];
        return sum;
    }

    /** Zeroes the history, keeping the design. Audio thread; allocation-free. */
    void clearHistory();

    int getFactor() const { return factor; }
    int getHalfLength() const { return halfLength; }
    int getTapsPerPhase() const { return tapsPerPhase; }
    const std::vector<double>& getPhaseTaps() const { return phaseTaps; }

private:
    int32_t factor = 1;
    int32_t halfLength = 0;
    int32_t tapsPerPhase = 1;
    int32_t position = 0;
    std::vector<double> phaseTaps; // factor rows of tapsPerPhase taps
    std::vector<double> history;   // the last tapsPerPhase inputs, stored twice
};

/** Largest absolute value of the two channels interpolated by 4 (the filter tail is not flushed).
    Allocates; never on the audio thread. */
double truePeak (const float* left, const float* right, int count);

} // namespace kestrilon::sheet
