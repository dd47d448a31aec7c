// The shaker that pulls on the hung sheet, the render loop that steps the model every rateDivisor
// audio samples and reads the upsampled pickups in between, the fades, the silence detector that
// lets the model go idle, and the calibration of the drive of every new runtime model.

#include "sheet/shake/ShakeModel.h"
#include "core/Numbers.h"

#include <algorithm>
#include <cmath>

namespace kestrilon::sheet
{

namespace
{
} // namespace

// Sets targets only; advanceDrive slews the running values towards them. A non-finite level counts
// as 0 and a non-finite rate as 6, because std::clamp would let a NaN through.
void ShakeModel::setDriveTarget (double level, double rate)
{
    targetAmplitude = (std::isfinite (level) ? std::clamp (level, 0.0, 1.0) : 0.0) * maxDriveAmplitude;
    targetRate = std::isfinite (rate) ? std::clamp (rate, 3.0, 10.0) : 6.0;
}

// Integrates a sinusoidal shaker by its velocity. `limit` bounds the displacement, so the velocity
// ceiling is 2 pi times rate times limit, taken at the lower of target and running rate. The slews
// take the amplitude from 0 to M, and the rate from 3 to 10, in 0.05 s.
void ShakeModel::advanceDrive (double dt, double f, double limit)
{
    const double M = maxDriveAmplitude;
    const double ceiling = std::min (targetRate, driveRate) * twoPi * limit;
    const double wanted = std::min (targetAmplitude * f, ceiling);
    driveAmplitude += std::clamp (wanted - driveAmplitude, -20.0 * M * dt, 20.0 * M * dt);
    driveRate += std::clamp (targetRate - driveRate, -140.0 * dt, 140.0 * dt);

    const double displacement = driveAmplitude / (twoPi * driveRate);
    // The exact difference of the sine over dt keeps the position on displacement * sin(phase) at
    // any step size; the -4 term removes the offset that a change of amplitude or rate leaves.
    const double nextPhase = drivePhase + twoPi * driveRate * dt;
    const double velocity = (std::sin (nextPhase) - std::sin (drivePhase)) * displacement / dt
                          - 4.0 * (drivePosition - displacement * std::sin (drivePhase));
    // At zero amplitude the cap still leaves 0.02 (or M if smaller), so the position can creep
    // back to zero.
    const double cap = std::min (M, std::max ({ driveAmplitude, wanted, 0.02 }));
    driveVelocity = std::clamp (velocity, -cap, cap);
    drivePosition += driveVelocity * dt;
    drivePhase = nextPhase >= twoPi ? nextPhase - twoPi : nextPhase;
}

// The rate jumps to its target without the slew, and phase 0 makes the next sample step the model.
void ShakeModel::tryWake()
{
    if (! idle || crossfadeRemaining > 0 || ! shakingWanted() || currentModel == nullptr || ! currentModel->ready)
        return;
    idle = false;
    silenceCounter = 0;
    phaseCounter = 0;
    driveRate = targetRate;
}

void ShakeModel::switchToModel (ShakeRuntimeModel* m)
{
    currentModel = m;
    resetState();
    // resetState puts the sheet at rest but not the drive, so a displaced shaker would hit the new
    // sheet with a sudden force; the gain ramps over 0.05 s instead. This must follow resetState,
    // which sets the gain to 1.
    if ((drivePosition != 0.0 || driveAmplitude != 0.0) && m != nullptr && m->ready)
    {
        fadeInGain = 0.0;
        fadeInStep = 1.0 / std::max (0.05 * m->modelRate, 1.0);
    }
}

void ShakeModel::render (float* left, float* right, int count)
{
    if (count <= 0)
        return;
    if (idle)
        tryWake();
    if (idle || currentModel == nullptr || ! currentModel->ready)
        return;

    const int fadeLength = std::max ((int) std::lround (0.03 * sampleRate), 1);
    for (int i = 0; i < count; ++i)
    {
        if (phaseCounter == 0)
        {
            stepModel();
            upsamplerL.push (outL);
            upsamplerR.push (outR);
            if (crossfadeRemaining == 0)
                detectSilence (outL, outR);
        }
        double yL = upsamplerL.phaseOutput (phaseCounter) * outputGain;
        double yR = upsamplerR.phaseOutput (phaseCounter) * outputGain;

        // Raised cosine: 1 at fadeOutRemaining = fadeLength, 0.5 halfway, near 0 at the end.
        // detectSilence sets the counter by the same formula, which makes the fade start at 1.
        if (fadeOutRemaining > 0 && crossfadeRemaining == 0)
        {
            const double g = 0.5 - 0.5 * std::cos (pi * fadeOutRemaining / fadeLength);
            left[i] += (float) (g * yL);
            right[i] += (float) (g * yR);
            if (--fadeOutRemaining == 0)
            {
                resetState();
                idle = true;
                drivePosition = driveVelocity = drivePhase = 0.0;
                return;
            }
        }
        else if (crossfadeRemaining > 0)
        {
            const double g = 0.5 - 0.5 * std::cos (pi * crossfadeRemaining / crossfadeLength);
            yL *= g;
            yR *= g;
            if (--crossfadeRemaining == 0)
            {
                retire (currentModel);
                currentModel = nullptr;
                ShakeRuntimeModel* next = pendingModel;
                pendingModel = nullptr;
                // A newer record may have been posted during the crossfade; a pending model that
                // no longer matches it is given up and the current model stays null.
                if (next != nullptr && lastPostedValid && ! sameShakeModelParams (next->params, lastPostedParams))
                {
                    retire (next);
                    next = nullptr;
                }
                switchToModel (next);
                idle = true;
                left[i] += (float) yL;
                right[i] += (float) yR;
                // The new model starts within the same block: `continue` skips the phase
                // increment, so the next sample finds phase 0 and steps it. yL and yR, read before
                // the switch, are the old model's last sample.
                if (crossfadeRemaining == 0 && shakingWanted() && currentModel != nullptr && currentModel->ready)
                {
                    driveRate = targetRate;
                    idle = false;
                    silenceCounter = 0;
                    phaseCounter = 0;
                    continue;
                }
                return;
            }
            left[i] += (float) yL;
            right[i] += (float) yR;
        }
        else
        {
            left[i] += (float) yL;
            right[i] += (float) yR;
        }

        if (++phaseCounter == rateDivisor)
            phaseCounter = 0;
    }
}

void ShakeModel::designSilenceFilters (double modelRate)
{
    silenceSections[0] = designHighPassSection (modelRate, 0);
    silenceSections[1] = designHighPassSection (modelRate, 1);
    for (auto& section : silenceState)
        for (auto& channel : section)
            channel[0] = channel[1] = 0.0;
}

// The filters run even while the sheet is driven, so their state is current when the drive stops.
void ShakeModel::detectSilence (double left, double right)
{
    double y[2] = { left, right };
    for (int s = 0; s < 2; ++s)
    {
        const HighPassSection& f = silenceSections[s];
        for (int c = 0; c < 2; ++c)
        {
            double* z = silenceState[s][c];
            const double x = y[c];
            const double out = f.b0 * x + z[0];
            // z[0] takes the old z[1], so these two updates cannot be swapped.
            z[0] = f.b1 * x - f.a1 * out + z[1];
            z[1] = f.b2 * x - f.a2 * out;
            y[c] = out;
        }
    }
    detectedLevel = std::max (std::abs (y[0]), std::abs (y[1])) * outputGain * engineOutputGain;

    if (fadeOutRemaining > 0 || shakingWanted() || driveAmplitude != 0.0)
    {
        silenceCounter = 0;
        return;
    }

    const ShakeRuntimeModel& m = *currentModel;
    const double dt = m.timeStep;
    double ritzEnergy = 0.0;
    for (int k = 0; k < m.ritzCount; ++k)
    {
        const double omega = m.ritzOmega[(size_t) k];
        // Slow sway below 20 Hz is left out, so it cannot hold off the idle state.
        if (omega < twoPi * 20.0)
            continue;
        const double displacement = omega * m.q[(size_t) k];
        const double velocity = (m.q[(size_t) k] - m.qPrev[(size_t) k]) / dt;
        ritzEnergy += 0.5 * displacement * displacement + 0.5 * velocity * velocity;
    }
    double highEnergy = 0.0;
    for (int i = 0; i < m.highModeCount; ++i)
    {
        const double velocity = (m.highQ[(size_t) i] - m.highQPrev[(size_t) i]) / dt;
        highEnergy += 0.5 * velocity * velocity;
    }
    // The high modes sum kinetic energy alone; doubling it covers the potential part, equal to it
    // on average in a free oscillation.
    const double energy = m.surfaceDensity * (ritzEnergy + 2.0 * highEnergy);

    if (detectedLevel < 1e-4 && energy < 1e-6)
        ++silenceCounter;
    else
        silenceCounter = 0;
    // The quiet time counts model steps, 800 at a model rate of 8000, whereas fadeOutRemaining
    // counts audio samples.
    if (silenceCounter >= (int32_t) std::ceil (0.1 * m.modelRate))
        fadeOutRemaining = std::max ((int32_t) std::lround (0.03 * sampleRate), (int32_t) 1);
}

//==============================================================================
bool ShakeModel::trialRun (double level, double rate, const std::atomic<bool>* cancel)
{
    // Returns false for a failed run and a cancelled one alike, so calibrateDrive asks cancelled()
    // separately.
    resetState();
    resetDriveAtRest();
    driveRate = targetRate = 6.0;
    setDriveTarget (level, rate);
    driveRate = targetRate;
    fadeInGain = 1.0;

    const int steps = (int) std::lround (0.4 * currentModel->modelRate);
    const int32_t blowUpsBefore = blowUps;
    for (int n = 0; n < steps; ++n)
    {
        // A stopped compile drops the model anyway; give the thread back quickly.
        if (cancel != nullptr && (n & 255) == 0 && cancel->load())
            return false;
        stepModel();
        if (savRatio < 0.7 || std::isnan (savRatio) || blowUps != blowUpsBefore)
            return false;
    }
    return true;
}

// Sets displacementLimit at rate 3, where a given velocity amplitude makes the largest excursion,
// then amplitudeScale at 6 and 10 with that limit in force. The trial runs without the safety
// gain, which would mask an instability.
void ShakeModel::calibrateDrive (ShakeRuntimeModel& m, const std::atomic<bool>* cancel)
{
    if (m.empty || ! m.ready)
        return;

    ShakeModel trial;
    trial.sampleRate = m.params.sampleRate;
    trial.rateDivisor = m.rateDivisor;
    trial.safetyEnabled = false;
    trial.currentModel = &m;

    m.displacementLimit = 1e300;
    m.amplitudeScale = 1.0;
    const double M = m.params.noCostBackoff ? 0.9 : 0.4;
    trial.maxDriveAmplitude = M;

    auto cancelled = [cancel] { return cancel != nullptr && cancel->load(); };

    if (! trial.trialRun (1.0, 3.0, cancel) && ! cancelled())
    {
        double lo = 0.0, hi = 1.0;
        for (int n = 0; n < 4 && ! cancelled(); ++n)
        {
            const double mid = 0.5 * (lo + hi);
            (trial.trialRun (mid, 3.0, cancel) ? lo : hi) = mid;
        }
        // lo is the highest level that passed, to within 1/16 after four halvings. With M = 0.4
        // and lo = 0.5 the limit is 0.17 / 18.85, about 0.009; lo = 0 gives the floor.
        m.displacementLimit = std::max (lo * 0.85 * M / (6.0 * pi), 1e-4);
    }

    if (! cancelled() && (! trial.trialRun (1.0, 6.0, cancel) || ! trial.trialRun (1.0, 10.0, cancel)) && ! cancelled())
    {
        double lo = 0.0, hi = 1.0;
        for (int n = 0; n < 4 && ! cancelled(); ++n)
        {
            const double mid = 0.5 * (lo + hi);
            const bool stable = trial.trialRun (mid, 6.0, cancel) && trial.trialRun (mid, 10.0, cancel);
            (stable ? lo : hi) = mid;
        }
        m.amplitudeScale = std::max (lo * 0.85, 0.05);
    }

    // Leaves m at rest and detaches it from the trial, since m belongs to the caller.
    trial.resetState();
    trial.currentModel = nullptr;
}

} // namespace kestrilon::sheet
