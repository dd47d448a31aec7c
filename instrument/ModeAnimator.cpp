/*
 * Turns mode snapshots into display frames whose faster modes swing slowly enough to see, and
 * bounds how far the picture reaches or moves. prepareDisplayFrame runs once per tick: it copies
 * the snapshot, works out its staleness, passes each amplitude set through its own envelope and
 * then moves the shared clock. The bound functions read the peaks and held magnitudes kept in
 * those envelopes, so they belong after the prepareDisplayFrame call for the same shapes.
 */
#include "instrument/ModeAnimator.h"

#include "core/Numbers.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace kestrilon
{

namespace
{

constexpr double tickSeconds = 1.0 / 30.0;
constexpr float stillBelowHz = 12.0f;

int modesOf (const sheet::SharedVisualShapes& shapes)
{
    return shapes != nullptr ? std::clamp (shapes->modeCount, 0, (int) ModeEnvelope::modeCapacity) : 0;
}

/** Per mode, the largest magnitude of its displacement over the grid (only the modes the grid
    really holds). */
void measurePeaks (const sheet::SheetVisualShapes& shapes, double* peak)
{
    if (shapes.grids == nullptr || shapes.gridNx <= 0 || shapes.gridNy <= 0)
        return;
    const auto& g = *shapes.grids;
    const size_t nodes = (size_t) shapes.gridNx * (size_t) shapes.gridNy;
    // The grid holds three floats per node for each mode, so its size caps the count: 600 floats
    // on 10 by 10 nodes hold 2 modes.
    const int modes = std::min (std::clamp (shapes.modeCount, 0, (int) ModeEnvelope::modeCapacity),
                                (int) (g.size() / (nodes * 3)));
    for (int k = 0; k < modes; ++k)
    {
        const float* w = g.data() + (size_t) k * nodes * 3;
        float largest = 0.0f;
        for (size_t n = 0; n < nodes; ++n)
            largest = std::max (largest, std::abs (w[n * 3]));
        peak[k] = largest;
    }
}

double setBound (const ModeEnvelope& envelope, const double* newer, double newerGain, const double* older,
                 double olderGain)
{
    const int modes = modesOf (envelope.shapes);
    double sum = 0.0;
    // Subtracting before taking the magnitude respects the signs: amplitudes 0.002 and -0.001 at
    // gain 1 with peak 0.5 add 0.0015.
    for (int i = 0; i < modes; ++i)
        sum += std::abs (newer[i] * newerGain - older[i] * olderGain) * envelope.peak[i];
    return sum;
}

} // namespace

DisplayFrame prepareDisplayFrame (ModeAnimator& animator, const sheet::SheetModeSnapshot& snapshot,
                                  const sheet::SharedVisualShapes& shapesA, const sheet::SharedVisualShapes& shapesB)
{
    DisplayFrame frame;
    frame.snapshot = snapshot;
    frame.shapesA = shapesA;
    frame.shapesB = shapesB;
    enforceDisplayFrameInvariant (frame);

    // The seen flag makes the first snapshot count as new even if its id equals the initial
    // lastSequence of 0.
    const bool newSnapshot = ! (animator.seen && snapshot.id == animator.lastSequence);
    animator.staleTicks = newSnapshot ? 0 : std::min (animator.staleTicks + 1, (int32_t) ModeAnimator::staleLimit);
    animator.seen = true;
    animator.lastSequence = snapshot.id;

    // True from the third tick in a row without a new id; the modes then show the snapshot's
    // signed amplitudes instead of the shimmer.
    const bool hold = animator.staleTicks == ModeAnimator::staleLimit;
    advanceModeEnvelope (animator, animator.envelopeA, frame.snapshot.amplitude, frame.shapesA,
                         frame.snapshot.modelVersion, hold, newSnapshot);
    advanceModeEnvelope (animator, animator.envelopeB, frame.snapshot.shakeAmplitude, frame.shapesB,
                         frame.snapshot.shakeBasisVersion, hold, newSnapshot);

    // The clock moves after both envelopes have used it, so sets A and B share one phase time
    // within a frame.
    if (animator.staleTicks < ModeAnimator::staleLimit)
        animator.phaseTime += tickSeconds;
    return frame;
}

void advanceModeEnvelope (const ModeAnimator& animator, ModeEnvelope& envelope, double* amplitudes,
                          const sheet::SharedVisualShapes& shapes, int32_t version, bool hold, bool newSnapshot)
{
    if (version != envelope.version || shapes != envelope.shapes)
    {
        std::memset (envelope.ring, 0, sizeof (envelope.ring));
        std::memset (envelope.peak, 0, sizeof (envelope.peak));
        std::memset (envelope.held, 0, sizeof (envelope.held));
        envelope.ringIndex = 0;
        envelope.version = version;
        envelope.shapes = shapes;
        if (shapes != nullptr)
            measurePeaks (*shapes, envelope.peak);
        // The ring is now empty, so the current amplitudes must enter it even if this snapshot was
        // seen before; otherwise held would be 0 and the swinging modes would drop to rest.
        newSnapshot = true;
    }

    const int modes = modesOf (shapes);
    for (int i = 0; i < ModeEnvelope::modeCapacity; ++i)
    {
        // Must come before the shimmer overwrites amplitudes[i] below, so that the ring holds
        // snapshot magnitudes and not animated ones.
        if (newSnapshot)
            envelope.ring[envelope.ringIndex][i] = std::abs (amplitudes[i]);
        double held = 0.0;
        for (int r = 0; r < ModeEnvelope::ringLength; ++r)
            held = std::max (held, envelope.ring[r][i]); // a NaN never wins
        envelope.held[i] = held;

        // modes is 0 without shapes, so the test on i has to stand before the read through shapes.
        if (! hold && i < modes && shapes->frequencyHz[i] > stillBelowHz)
        {
            const double rateHz = 0.5 + 0.37 * (double) (i % 7);
            amplitudes[i] = held * std::cos (rateHz * twoPi * animator.phaseTime);
        }
    }
    // One ring slot takes the whole snapshot, so the index moves on only after the loop.
    if (newSnapshot)
        envelope.ringIndex = (envelope.ringIndex + 1) % ModeEnvelope::ringLength;
}

double displacementBound (const ModeEnvelope& envelope, const double* amplitudes,
                          const sheet::SharedVisualShapes& shapes, double gain)
{
    const int modes = modesOf (shapes);
    double sum = 0.0;
    // A swinging mode may pass near zero at this tick and still reach its held magnitude later, so
    // the larger of the two counts.
    for (int i = 0; i < modes; ++i)
        sum += std::max (envelope.held[i], std::abs (amplitudes[i])) * envelope.peak[i];
    return std::abs (gain * sum);
}

double frameDisplacementBound (const ModeAnimator& animator, const DisplayFrame& frame, double sheetHeight)
{
    double s = displacementBound (animator.envelopeB, frame.snapshot.shakeAmplitude, frame.shapesB, frame.gainB)
             + displacementBound (animator.envelopeA, frame.snapshot.amplitude, frame.shapesA, frame.gainA);
    if (frame.saturate)
    {
        // For a height of 1 m the limit is 0.08 m, and a sum of 0.08 comes out as about 0.061.
        const double limit = 0.08 * sheetHeight;
        s = std::tanh (s / limit) * limit;
    }
    return s;
}

double displayChangeBound (const ModeAnimator& animator, const DisplayFrame& newer, const DisplayFrame& older)
{
    return setBound (animator.envelopeA, newer.snapshot.amplitude, newer.gainA, older.snapshot.amplitude, older.gainA)
         + setBound (animator.envelopeB, newer.snapshot.shakeAmplitude, newer.gainB, older.snapshot.shakeAmplitude,
                     older.gainB)
         + std::abs (newer.snapshot.shakeDrivePosition * newer.gainB - older.snapshot.shakeDrivePosition * older.gainB);
}

} // namespace kestrilon
