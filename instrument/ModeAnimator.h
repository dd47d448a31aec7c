#pragma once

#include "instrument/DisplayFrame.h"

#include <cstdint>

namespace kestrilon
{

/** Animation state of one mode set: a peak hold over the magnitudes of the last four snapshots
    and, per mode, the largest displacement its shape reaches on the grid. */
struct ModeEnvelope
{
    static constexpr int modeCapacity = sheet::SheetModeSnapshot::modeCapacity;
    static constexpr int ringLength = 4;

    int32_t version = 0;               // model version (set A) or engine-shapes id (set B)
    sheet::SharedVisualShapes shapes;  // the shapes the envelope belongs to
    double ring[ringLength][modeCapacity] {};
    double peak[modeCapacity] {};
    double held[modeCapacity] {};
    int32_t ringIndex = 0;
};

/** What the sheet view frame keeps between ticks to animate the snapshots: each mode above 12 Hz
    swings slowly (at one of seven rates between 0.5 and 2.72 Hz) with the largest magnitude of the
    last four snapshots, so that fast modes shimmer visibly instead of aliasing against the 30 Hz
    snapshots. Three ticks without a new snapshot freeze the animation. Message thread. */
struct ModeAnimator
{
    static constexpr int staleLimit = 3;

    ModeEnvelope envelopeA;
    ModeEnvelope envelopeB;
    double phaseTime = 0.0; // animation seconds
    uint64_t lastSequence = 0;
    bool seen = false;
    int32_t staleTicks = 0; // 0..3
};

/** The animated frame of a snapshot with its shapes (the invariant enforced); advances the
    animator's staleness, both envelopes and, unless stale, the animation clock by 1/30 s. */
DisplayFrame prepareDisplayFrame (ModeAnimator& animator, const sheet::SheetModeSnapshot& snapshot,
                                  const sheet::SharedVisualShapes& shapesA, const sheet::SharedVisualShapes& shapesB);

/** Takes one snapshot's 48 signed amplitudes into the envelope and rewrites them in place with the
    shimmer (unless hold): a new version or other shapes restart the envelope. Modes at 12 Hz or
    below, modes without shapes and every mode while held keep their signed value. */
void advanceModeEnvelope (const ModeAnimator& animator, ModeEnvelope& envelope, double* amplitudes,
                          const sheet::SharedVisualShapes& shapes, int32_t version, bool hold, bool newSnapshot);

/** The largest displacement (metres times gain) the envelope's modes can reach with these
    amplitudes or their held magnitudes; 0 without shapes. */
double displacementBound (const ModeEnvelope& envelope, const double* amplitudes,
                          const sheet::SharedVisualShapes& shapes, double gain);

/** Both sets' displacement bounds summed, soft-limited to 0.08 times the sheet height (metres)
    when the frame saturates. */
double frameDisplacementBound (const ModeAnimator& animator, const DisplayFrame& frame, double sheetHeight);

/** How far (metres) any point of the picture can have moved from the older frame to the newer
    one, for frames with the same shapes. */
double displayChangeBound (const ModeAnimator& animator, const DisplayFrame& newer, const DisplayFrame& older);

} // namespace kestrilon
