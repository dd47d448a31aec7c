#pragma once

#include "sheet/model/SheetModel.h"

namespace kestrilon::sheet
{

/** Highest mode frequency the engine's banks ring, as a fraction of the sample rate. */
constexpr double highModeFrequencyRatio = 0.47;

/** The two-pole coefficients of a mode of frequency f (Hz) and 60 dB decay t60 (s) at rate fs, as
    ModeBank computes them: false (nothing written) when the pair cannot make a stable, alias-free
    filter below maxRatio x fs. */
bool modePoleCoefficients (double f, double t60, double fs, double maxRatio, float& a1, float& a2);

/** The exact one-sample transition of a low mode of angular frequency omega and decay rate sigma
    over one sample period: oscillating when sigma < omega (or omega is not above 0), else the
    non-oscillating form; a mode without a frequency gets zeros. */
void lowModeTransition (double omega, double sigma, double samplePeriod, double a[4]);

/** 60 dB decay time of high mode k with the extra decay of the palm (bit 0) and pinch (bit 1)
    flags. Any thread. */
double decayTimeWithDamping (const SheetModel& model, int k, int flags);

/** Fills the model's transition tables for all four damping states at its sample rate, exactly as
    the engine would compute them at install or at a change of the flags, so that an install or a
    palm is a copy on the audio thread. Model worker (or whoever builds the model). */
void precomputeModeTransitions (SheetModel& model);

/** True when the model's tables were made for its own counts and the given rate. */
bool hasModeTransitions (const SheetModel& model, double sampleRate);

} // namespace kestrilon::sheet
