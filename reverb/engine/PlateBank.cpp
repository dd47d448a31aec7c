/*
 * Rings a bank of two-pole resonators, one per plate mode, and adds their stereo sum to the
 * caller's buffers. A model supplies the modes and applyControls sets targets. controlUpdate,
 * meant to run once per 64 samples, glides the controls, advances drift, loudness bend, orbit and
 * slosh, and recomputes a slice of the coefficients in round-robin order. process runs the
 * resonators between those steps and gathers the input peak and output power that the next
 * controlUpdate consumes. The first applyControls after prepare jumps to its targets and refreshes
 * the whole bank.
 */
#include "reverb/engine/PlateBank.h"

#include "core/FlushDenormals.h"
#include "reverb/engine/PlateBankKernel.h"
#include "reverb/engine/PlateModelBuilder.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace kestrilon
{

namespace
{
constexpr float pi = 3.14159265358979f;
constexpr float twoPi = 6.28318530717959f;
// Bounds the refresh work of one control step. A bank of 8192 modes takes 32 steps, which is 2048
// samples or about 43 ms at 48 kHz.
constexpr int refreshPerStep = 256;

// The finite test is needed because std::max and std::clamp do not reliably remove a not-a-number.
// Infinity also gives the low end here, and 0 in unitRange.
float atLeast (float v, float low) { return std::isfinite (v) ? std::max (v, low) : low; }
float unitRange (float v) { return std::isfinite (v) ? std::clamp (v, 0.0f, 1.0f) : 0.0f; }

// The mode shape sin(i pi x) sin(j pi y) at the pickup. It is 1 for mode (1, 1) at the centre and
// 0 there for i = 2. The position is kept 0.02 off the edges, where the shape vanishes for every
// mode.
float pickupGain (float x, float y, int i, int j)
{
    const float cx = std::clamp (x, 0.02f, 0.98f);
    const float cy = std::clamp (y, 0.02f, 0.98f);
    return std::sin (pi * static_cast<float> (i) * cx) * std::sin (pi * static_cast<float> (j) * cy);
}

// A linear congruential generator; unsigned overflow is its modulus of 2^32. The low bits of such
// a generator repeat quickly, so the drift uses the upper 23.
uint32_t lcgStep (uint32_t x) { return x * 1664525u + 1013904223u; }
} // namespace

PlateModeBank::PlateModeBank() : modes (std::make_unique<PlateBankModes>())
{
    // The arrays are cleared before prepare, which already writes to the resonator states.
    std::memset (modes.get(), 0, sizeof (PlateBankModes));
    for (int i = 0; i < PlateBankModes::capacity; ++i)
        modes->quarterFrequency[i] = 1.0f;
    prepare (sampleRate);
}

// The one list of smoothed controls. prepare, snapControls and isSettled go through it, so a
// control missing here would get no coefficient, would not jump on a reset and would not hold back
// the settled state.
template <typename Fn>
void PlateModeBank::forEachSmoothed (Fn&& fn) noexcept
{
    for (SmoothedControl* s : { &frequencyMultiplier, &dispersion, &decay, &airTerm, &sloshRate, &orbitRate })
        fn (*s);
    for (auto* band : { &bandDecay, &bandLevel, &bandWater, &bandOrbit, &bandWhoop, &bandDrift, &frequencyScale, &decayFactor })
        for (SmoothedControl& s : *band)
            fn (s);
}

template <typename Fn>
void PlateModeBank::forEachSmoothed (Fn&& fn) const noexcept
{
    // The cast only reuses the list above; the wrapper passes each control on as const, so nothing
    // is changed.
    const_cast<PlateModeBank*> (this)->forEachSmoothed ([&fn] (SmoothedControl& s) { fn (static_cast<const SmoothedControl&> (s)); });
}

// Rounds up to whole kernel groups: with groups of 8, 13 modes would become 16, and 0 stays 0.
// copyModel silences the extra places.
int PlateModeBank::paddedCount() const noexcept
{
    return (count + plateKernelModeQuantum - 1) / plateKernelModeQuantum * plateKernelModeQuantum;
}

void PlateModeBank::prepare (double rate) noexcept
{
    sampleRate = (std::isfinite (rate) && rate > 0.0) ? rate : 48000.0;
    // The factors below are given per control step at 48 kHz. Steps come more often at higher
    // rates, so each factor is raised to 48000 / rate: at 96 kHz, 0.992 becomes its square root,
    // about 0.996, and the times in seconds stay the same.
    const double q = 48000.0 / sampleRate;
    driftLeak = static_cast<float> (std::pow (0.99989, q));
    // Scales the noise with the leak so that the walk's spread does not depend on the rate. At 48
    // kHz the root comes to 1 and the step is 0.013.
    driftStep = static_cast<float> (std::sqrt ((1.0 - static_cast<double> (driftLeak) * driftLeak) * 4545.70455920309) * 0.013);
    whoopAttack = static_cast<float> (std::pow (0.992, q));
    whoopRelease = static_cast<float> (std::pow (0.9967, q));
    sloshRelease = static_cast<float> (std::pow (0.983, q));

    // As a one-pole factor per 64 samples this is a time constant of 50 ms. The slosh and orbit
    // rates get 100 ms, and must be set after the loop, which would overwrite them.
    const float controlCoefficient = static_cast<float> (std::exp (-1280.0 / sampleRate));
    forEachSmoothed ([controlCoefficient] (SmoothedControl& s) { s.coefficient = controlCoefficient; });
    const float rateCoefficient = static_cast<float> (std::exp (-640.0 / sampleRate));
    sloshRate.coefficient = rateCoefficient;
    orbitRate.coefficient = rateCoefficient;

    orbitPhase = 0.0f;
    orbitCos = 1.0f;
    orbitSin = 0.0f;
    driftA = driftB = 0.0f;
    // A fixed seed, so the drift takes the same course after every prepare.
    driftState = 0xC0FFEEu;
    whoopEnvelope = whoopActivity = 0.0f;
    whoopActive = false;
    powerSum = 0.0;
    powerCount = 0;
    whoopDrive = 0.0f;
    sloshDrive = 0.0f;
    sloshEnvelope = sloshPosX = sloshVelX = sloshPosY = sloshVelY = 0.0f;
    sloshX = 0.5f;
    sloshY = 0.75f;
    cursor = 0;
    // Makes the next applyControls jump to its targets and refresh the whole bank instead of
    // gliding.
    controlsApplied = false;
    asleep = false;
    stepPeak = 0.0f;
    currentModes = 0;   // the rate, or the motion the coefficients were made with, may have changed

    std::fill_n (modes->y1, count, 0.0f);
    std::fill_n (modes->y2, count, 0.0f);
}

// Replaces the modes and stops their ringing, but computes no coefficients: the callers decide
// whether to refresh at once or leave that to the round robin. Counts are limited to the array
// sizes before anything is copied.
void PlateModeBank::copyModel (const PlateModel& model) noexcept
{
    PlateBankModes& m = *modes;
    count = std::clamp (static_cast<int> (model.modeCount), 0, PlateModel::maxModes);
    generation = model.generation;
    plateCount = std::clamp (static_cast<int> (model.plateCount), 1, 4);
    crossovers = model.crossovers;
    crossoverLogs = plateCrossoverLogs (crossovers, plateCount);
    bandGeometry = model.bandGeometry;

    for (int i = 0; i < count; ++i)
    {
        const PlateModeEntry& e = model.modes[static_cast<size_t> (i)];
        m.quarterFrequency[i] = e.quarterFrequency;
        m.driverGain[i] = e.driverGain;
        m.staticLeft[i] = e.leftGain;
        m.staticRight[i] = e.rightGain;
        // Value and target start equal at the rest position, so the new model's pickups do not
        // glide in from the old one's.
        m.leftGain[i] = m.leftTarget[i] = e.leftGain;
        m.rightGain[i] = m.rightTarget[i] = e.rightGain;
        const uint8_t band = model.modeBand[static_cast<size_t> (i)];
        // The band indexes four-entry arrays in every refresh, so a value out of range falls back
        // to band 0.
        m.modeBand[i] = band < 4 ? band : 0;
    }
    std::copy_n (model.waterCentre.begin(), count, m.waterCentre);
    std::copy_n (model.waterShifted.begin(), count, m.waterShifted);
    std::copy_n (model.modeI.begin(), count, m.modeI);
    std::copy_n (model.modeJ.begin(), count, m.modeJ);
    std::fill_n (m.y1, count, 0.0f);
    std::fill_n (m.y2, count, 0.0f);

    // The padding up to the kernel's group size rings silently.
    const int padEnd = paddedCount();
    for (float* a : { m.a1, m.a2, m.y1, m.y2, m.inputGain, m.leftGain, m.rightGain })
        std::fill (a + count, a + padEnd, 0.0f);

    cursor = 0;
    refreshCycles = 0;
    refreshComplete = false;
    asleep = false;
    currentModes = 0;
}

// Refreshes the whole bank in one go, batch by batch, and publishes the energy sum straight away.
// The inputs are recorded first, because that may set the count of current modes back to 0, which
// the batches then build up again.
void PlateModeBank::refreshAll() noexcept
{
    takeRefreshInputs (std::any_of (bandOrbitInUse.begin(), bandOrbitInUse.end(), [] (float o) { return o > 0.0f; }));
    runningEnergy = 0.0;
    for (int first = 0; first < count; first += platePoleBatchModes)
        refreshModes (first, std::min (platePoleBatchModes, count - first));
    energy = runningEnergy;
    runningEnergy = 0.0;
    cursor = 0;
}

void PlateModeBank::loadModel (const PlateModel& model) noexcept
{
    copyModel (model);
    // Before the first applyControls the smoothed values mean nothing yet; that call does the
    // refresh instead.
    if (controlsApplied)
        refreshAll();
}

// Loads without the cost of a full refresh. Zero coefficients and input gains keep the modes
// silent until the round robin reaches them, and the model's gain squared stands in for the energy
// until the first cycle has summed it.
void PlateModeBank::loadModelFresh (const PlateModel& model) noexcept
{
    copyModel (model);
    PlateBankModes& m = *modes;
    for (float* a : { m.a1, m.a2, m.inputGain, m.liveFrequency, m.decayTime })
        std::fill_n (a, count, 0.0f);
    runningEnergy = 0.0;
    energy = static_cast<double> (model.gain) * static_cast<double> (model.gain);
}

void PlateModeBank::applyControls (const PlateBankControls& c) noexcept
{
    frequencyMultiplier.target = c.frequencyMultiplier;
    dispersion.target = c.dispersion;
    decay.target = c.decay;
    airTerm.target = c.airTerm;
    for (int b = 0; b < 4; ++b)
    {
        // The floor keeps the value above zero, because its logarithm is taken for the band mix.
        bandDecay[b].target = atLeast (c.bandDecay[b], 0.01f);
        frequencyScale[b].target = atLeast (c.frequencyScale[b], 0.01f);
        decayFactor[b].target = atLeast (c.decayFactor[b], 0.01f);
        bandLevel[b].target = atLeast (c.bandLevel[b], 0.0f);
        bandWater[b].target = unitRange (c.bandWater[b]);
        bandOrbit[b].target = unitRange (c.bandOrbit[b]);
        bandWhoop[b].target = unitRange (c.bandWhoop[b]);
        bandDrift[b].target = unitRange (c.bandDrift[b]);
    }
    sloshRate.target = std::isfinite (c.sloshRate) ? std::clamp (c.sloshRate, 0.05f, 4.0f) : 0.05f;
    orbitRate.target = std::isfinite (c.orbitRate) ? std::clamp (c.orbitRate, 0.0f, 6.0f) : 0.0f;

    // Later calls end here: they move only the targets, and controlUpdate glides there.
    if (controlsApplied)
        return;

    snapControls();
    refreshAll();
}

// Jumps the smoothed values to their targets and refreshes the copies that refreshModes reads.
// Band decays are kept as logarithms, so that a weighted sum of them gives a geometric mean.
void PlateModeBank::snapControls() noexcept
{
    forEachSmoothed ([] (SmoothedControl& s) { s.current = s.target; });
    whoopActive = false;
    for (int b = 0; b < 4; ++b)
    {
        logBandDecayInUse[b] = std::log (bandDecay[b].current);
        bandLevelInUse[b] = bandLevel[b].current;
        bandWaterInUse[b] = bandWater[b].current;
        bandOrbitInUse[b] = bandOrbit[b].current;
        bandWhoopInUse[b] = bandWhoop[b].current;
        bandDriftInUse[b] = bandDrift[b].current;
        frequencyScaleInUse[b] = frequencyScale[b].current;
        decayFactorInUse[b] = decayFactor[b].current;
        whoopActive = whoopActive || bandWhoopInUse[b] > 0.0f;
    }
    controlsApplied = true;
}

void PlateModeBank::reset (const PlateBankControls& controls) noexcept
{
    // The resonators fall silent and the motion restarts; the coefficients stay as they are and
    // the round-robin refresh brings them to the new controls within one cycle (a refresh of all
    // 8192 modes here would cost milliseconds on the audio thread).
    prepare (sampleRate);
    PlateBankModes& m = *modes;
    // The gains may be anywhere on the orbit, so both values and targets return to the rest
    // positions.
    std::copy_n (m.staticLeft, count, m.leftGain);
    std::copy_n (m.staticLeft, count, m.leftTarget);
    std::copy_n (m.staticRight, count, m.rightGain);
    std::copy_n (m.staticRight, count, m.rightTarget);
    refreshCycles = 0;
    refreshComplete = false;
    runningEnergy = 0.0;
    controlsApplied = true;     // so that applying sets the targets without a full refresh
    applyControls (controls);
    snapControls();
}

bool PlateModeBank::isSettled() const noexcept
{
    bool settled = true;
    forEachSmoothed ([&settled] (const SmoothedControl& s) {
        // The margin is relative plus a small absolute part: 1.1e-5 for a target of 1, and 1e-6
        // for a target of 0, where a purely relative margin could not be met.
        settled = settled && std::fabs (s.current - s.target) < std::fabs (s.target) * 1.0e-5f + 1.0e-6f;
    });
    return settled;
}

void PlateModeBank::silenceMode (int i, double frequency) noexcept
{
    PlateBankModes& m = *modes;
    m.a1[i] = m.a2[i] = m.y1[i] = m.y2[i] = m.inputGain[i] = m.decayTime[i] = 0.0f;
    m.liveFrequency[i] = static_cast<float> (frequency);
}

// Works in three passes: frequency, damping and band mix per mode into batch arrays, then the
// poles of the batch together, then the stored coefficients and the mode's share of the expected
// power. The range must lie inside the bank, and the inputs must have been recorded by
// takeRefreshInputs beforehand.
void PlateModeBank::refreshModes (int first, int n) noexcept
{
    PlateBankModes& m = *modes;
    const double fs = sampleRate;
    const double disp = dispersion.current;
    const double multiplier = frequencyMultiplier.current;

    // Per mode, in single precision unless noted: pickups, frequency with the motion, band mix.
    for (int k = 0; k < n; ++k)
    {
        const int i = first + k;
        // The resonators feed their states back, so a non-finite value would otherwise stay for
        // good.
        if (! std::isfinite (m.y1[i]) || ! std::isfinite (m.y2[i]))
            m.y1[i] = m.y2[i] = 0.0f;

        const int b = m.modeBand[i];
        const int mi = m.modeI[i];
        const int mj = m.modeJ[i];

        // Pickups: orbiting pickups circle their rest positions in opposite directions.
        const float orbit = bandOrbitInUse[b];
        if (orbit > 0.0f)
        {
            const PlateBandGeometry& g = bandGeometry[b];
            const float dx = orbit * orbitCos * 0.18f / std::max (g.shape, 0.1f);
            const float dy = orbit * orbitSin * 0.18f;
            // Only the targets move here; controlUpdate glides the gains after them, since a
            // mode's target changes just once per refresh cycle.
            m.leftTarget[i] = pickupGain (g.pickLX + dx, g.pickLY + dy, mi, mj);
            m.rightTarget[i] = pickupGain (g.pickRX - dx, g.pickRY - dy, mi, mj);
        }
        else
        {
            m.leftGain[i] = m.leftTarget[i] = m.staticLeft[i];
            m.rightGain[i] = m.rightTarget[i] = m.staticRight[i];
        }

        // Frequency (double), with the metal's pitch. With the plate's full bending dispersion
        // (d = 1) sqrt ((d e + 1 - d) e) is e itself, to the bit.
        const double e = m.quarterFrequency[i];
        // The dispersion d blends between the root of e and e itself: for e = 4, d = 0 gives 2, d
        // = 0.5 gives about 3.16 and d = 1 gives 4.
        const double base = disp == 1.0 ? e : std::sqrt ((disp * e + 1.0 - disp) * e);
        double f = base * frequencyScaleInUse[b] * multiplier;

        // Taken before water, drift and whoop move f, so that the motion does not shift a mode
        // between the bands' settings.
        const std::array<float, 4> w = crossoverWeights (static_cast<float> (f), crossoverLogs);

        // Water lowers the modes it wets, following the sloshing pool.
        const float wc = m.waterCentre[i];
        const float ws = m.waterShifted[i];
        if (wc > 0.0f || ws > 0.0f)
        {
            const float u = w[0] * bandWaterInUse[0] + w[1] * bandWaterInUse[1] + w[2] * bandWaterInUse[2] + w[3] * bandWaterInUse[3];
            // sloshX fades between the two wetness values and sloshY scales the depth. With both
            // values and u at 1 and the pool at rest (sloshY 0.75), 1000 Hz drops to 932.5 Hz.
            if (u > 0.0f)
                f *= 1.0f - ((1.0f - sloshX) * wc + sloshX * ws) * sloshY * (u * 0.09f);
        }

        // Drift: each mode follows its own fixed mix of the two slow random walks.
        const float drift = bandDriftInUse[b];
        if (drift > 0.0f)
        {
            // A hash of the mode's numbers and band replaces stored random values, so a mode keeps
            // its mix across refreshes and reloads. Its two halves become weights from -0.5 to
            // 0.5, and as the walks stay within -1 to 1, the drift is at most 1.2 %.
            uint32_t h = (static_cast<uint32_t> (mj) * 0x85EBCA77u) ^ (static_cast<uint32_t> (mi) * 0x9E3779B1u)
                         ^ (static_cast<uint32_t> (b) * 0xC2B2AE3Du);
            h ^= h >> 15;
            h *= 0x2C1B3C6Du;
            h ^= h >> 12;
            const float g1 = static_cast<float> (h >> 16) * 1.5259022e-5f - 0.5f;
            const float g2 = static_cast<float> (h & 0xFFFFu) * 1.5259022e-5f - 0.5f;
            f *= 1.0f + (g1 * driftB + g2 * driftA) * drift * 0.012f;
        }

        // Whoop: loudness bends the plate up.
        const float whoop = bandWhoopInUse[b] * whoopActivity;
        // The first part depends on the band's setting and the bank's own loudness; whoopDrive
        // acts on every band. It is compared with 0 rather than tested for being positive, so a
        // negative drive bends down.
        if (whoop > 0.0f || whoopDrive != 0.0f)
            f *= 1.0f + whoop * 0.08f + whoopDrive * 0.05f;

        m.batchFrequency[k] = f;
        m.batchSilenced[k] = ! (f < 0.47 * fs);   // would alias (or is not a number)
        if (m.batchSilenced[k])
        {
            // A silenced mode keeps its place in the batch, so it gets neutral values; the last
            // pass discards its result.
            m.batchDampingBase[k] = 1.0;
            m.batchDampingPower[k] = 0.1;
            m.batchLogDecay[k] = 0.0;
            m.batchDecayFactor[k] = 1.0;
            continue;
        }

        // Decay: the bands' geometric mean, the metal and the air damping (H^G) before the
        // high-frequency ceiling.
        double logDecay = 0.0;
        double level = 0.0;
        for (int j = 0; j < 4; ++j)
        {
            // Summing weighted logarithms gives the geometric mean: equal halves of decays 1 and 4
            // make 2. The level is an ordinary weighted mean.
            logDecay += static_cast<double> (w[j]) * logBandDecayInUse[j];
            level += static_cast<double> (w[j]) * bandLevelInUse[j];
        }
        m.batchLogDecay[k] = logDecay;
        m.batchLevel[k] = level;
        m.batchDecayFactor[k] = decayFactorInUse[b];
        // Above 1 kHz the air term shortens the decay: with a term of 0.5, 4 kHz gets a factor of
        // 0.5. Below, a gentle fixed power lengthens it, up to about 1.26 at 100 Hz and no
        // further. Both sides give 1 at 1 kHz, so there is no jump.
        if (f >= 1000.0)
        {
            m.batchDampingBase[k] = 1000.0 / f;
            m.batchDampingPower[k] = airTerm.current;
        }
        else
        {
            m.batchDampingBase[k] = 1000.0 / std::max (f, 100.0);
            m.batchDampingPower[k] = 0.1;
        }
    }

    // The poles of the whole batch together.
    const int padded = (n + platePoleLaneQuantum - 1) / platePoleLaneQuantum * platePoleLaneQuantum;
    // The poles are computed in whole lane groups. The spare lanes get ordinary values, and their
    // results are not read.
    for (int k = n; k < padded; ++k)
    {
        m.batchFrequency[k] = 1000.0;
        m.batchDampingBase[k] = 1.0;
        m.batchDampingPower[k] = 0.1;
        m.batchLogDecay[k] = 0.0;
        m.batchDecayFactor[k] = 1.0;
    }
    const PlatePoleBatch batch { m.batchFrequency, m.batchDampingBase, m.batchDampingPower, m.batchLogDecay,
                                 m.batchDecayFactor, static_cast<double> (decay.current), fs,
                                 m.batchDecayTime, m.batchA1, m.batchA2, padded };
    if (useReferenceRefresh)
        computePlatePolesReference (batch);
    else
        computePlatePoles (batch);

    // Coefficients, input gain and the expected output power, mode after mode.
    for (int k = 0; k < n; ++k)
    {
        const int i = first + k;
        const double T = m.batchDecayTime[k];
        // A decay that is not a positive finite time would make the resonator blow up: keep it silent.
        if (m.batchSilenced[k] || ! (T > 0.0) || ! std::isfinite (T))
        {
            silenceMode (i, m.batchFrequency[k]);   // keeps its frequency for display
            m.energyContribution[i] = 0.0;
            continue;
        }

        const double f = m.batchFrequency[k];
        // Narrowed to float before the power is worked out, so the estimate describes the
        // resonator that really runs.
        m.a1[i] = static_cast<float> (m.batchA1[k]);
        m.a2[i] = static_cast<float> (m.batchA2[k]);
        m.decayTime[i] = static_cast<float> (T);
        m.liveFrequency[i] = static_cast<float> (f);
        m.inputGain[i] = static_cast<float> (m.batchLevel[k]) * m.driverGain[i];

        // Expected output power for white input, from the stored coefficients.
        const double a1 = m.a1[i];
        const double a2 = m.a2[i];
        // The steady output variance of y = x + a1 y1 + a2 y2 for white input of variance 1. With
        // a1 = 0 and a2 = -0.81 it is about 2.9. A result that is not positive and finite adds
        // nothing.
        const double P = (1.0 - a2) / (((1.0 - a2) * (1.0 - a2) - a1 * a1) * (1.0 + a2));
        double contribution = 0.0;
        if (P > 0.0 && std::isfinite (P))
        {
            const double f2 = f * f;
            // Plays down the lowest modes: U is 0.5 at 35 Hz and 0.99 at 350 Hz, and enters
            // squared.
            const double U = f2 / (f2 + 1225.0);
            const double gl = m.leftGain[i];
            const double gr = m.rightGain[i];
            const double ig = m.inputGain[i];
            contribution = (gr * gr + gl * gl) * (ig * 0.5) * (ig * P * U * U);
            runningEnergy += contribution;
        }
        m.energyContribution[i] = contribution;
    }

    // Counts the modes refreshed since the inputs last changed. The round robin visits them in
    // turn, so once the count is reached the whole bank is current, wherever it began. Orbiting
    // pickups move at each step, so nothing counts as current then.
    if (! pickupsOrbit)
        currentModes = std::min (currentModes + n, count);
}

// Records what a refresh depends on besides the model: 4 general values, 8 groups of 4 bands and 6
// motion values, 42 in all. A new input to refreshModes must be added here and to the array size,
// or stale coefficients would pass as current.
void PlateModeBank::takeRefreshInputs (bool anyOrbit) noexcept
{
    std::array<float, 42> now {};
    auto* v = now.data();
    for (const float x : { frequencyMultiplier.current, dispersion.current, decay.current, airTerm.current })
        *v++ = x;
    for (const auto* band : { &logBandDecayInUse, &bandLevelInUse, &bandWaterInUse, &bandOrbitInUse, &bandWhoopInUse,
                              &bandDriftInUse, &frequencyScaleInUse, &decayFactorInUse })
        v = std::copy (band->begin(), band->end(), v);
    for (const float x : { sloshX, sloshY, driftA, driftB, whoopActivity, whoopDrive })
        *v++ = x;

    // Bit for bit: the same inputs give a refresh the same coefficients.
    if (anyOrbit || std::memcmp (now.data(), refreshInputs.data(), sizeof (now)) != 0)
        currentModes = 0;
    refreshInputs = now;
    pickupsOrbit = anyOrbit;
}

// The energy is replaced only at the end of a cycle, so readers see the sum of the whole bank and
// not a part. The first wrap after a control change may include modes made with older values, so
// it only sets refreshComplete; later wraps raise refreshCycles, up to 2.
void PlateModeBank::finishCycleIfWrapped() noexcept
{
    if (cursor < count)
        return;
    cursor = 0;
    refreshCycles = refreshComplete ? std::min (refreshCycles + 1, 2) : 0;
    energy = runningEnergy;
    refreshComplete = true;
    runningEnergy = 0.0;
}

void PlateModeBank::skipCurrentModes (int first, int n) noexcept
{
    // What a refresh of current modes would still change: non-finite states go back to rest (a
    // sleeping bank's are all 0), and the power sum gathers the same shares in the same order.
    PlateBankModes& m = *modes;
    if (! asleep)
        for (int i = first; i < first + n; ++i)
            if (! std::isfinite (m.y1[i]) || ! std::isfinite (m.y2[i]))
                m.y1[i] = m.y2[i] = 0.0f;
    for (int i = first; i < first + n; ++i)
        runningEnergy += m.energyContribution[i];
}

void PlateModeBank::stepRefresh() noexcept
{
    // Coefficients that are provably current: the refresh would write the very same bits.
    const bool current = idleWork != PlateIdleWork::none && currentModes >= count;
    if (! current && idleWork == PlateIdleWork::sleeping && asleep && refreshComplete)
        return;   // paused while asleep; on waking the round robin goes on from `cursor`

    // A step can run past the end: with 300 modes and the cursor at 256 it takes 44, wraps and
    // takes 212 more. A bank smaller than one step is refreshed once per step.
    for (int left = std::min (count, refreshPerStep); left > 0;)
    {
        const int n = std::min (left, count - cursor);
        if (current)
            skipCurrentModes (cursor, n);
        else
            refreshModes (cursor, n);
        cursor += n;
        left -= n;
        finishCycleIfWrapped();
    }
}

// Advances the bank by one control step: smoothing first, then the motion, then the refresh that
// reads both. When the bank is not heard, controls and motion still move on, but the pickup glide,
// the refresh and the sleep check are left out.
void PlateModeBank::controlUpdate (bool heard) noexcept
{
    heard = heard || idleWork == PlateIdleWork::none;

    smoothStep (frequencyMultiplier);
    smoothStep (dispersion);
    smoothStep (decay);
    smoothStep (airTerm);

    bool anyWater = false, anyOrbit = false, anyWhoop = false, anyDrift = false;
    for (int b = 0; b < 4; ++b)
    {
        const float decayBefore = bandDecay[b].current;
        smoothStep (bandDecay[b]);
        // The logarithm is taken again only when the value has moved.
        if (bandDecay[b].current != decayBefore)
            logBandDecayInUse[b] = std::log (bandDecay[b].current);
        for (auto [smoothed, inUse] : { std::pair { &bandLevel[b], &bandLevelInUse[b] },
                                        std::pair { &bandWater[b], &bandWaterInUse[b] },
                                        std::pair { &bandOrbit[b], &bandOrbitInUse[b] },
                                        std::pair { &bandWhoop[b], &bandWhoopInUse[b] },
                                        std::pair { &bandDrift[b], &bandDriftInUse[b] },
                                        std::pair { &frequencyScale[b], &frequencyScaleInUse[b] },
                                        std::pair { &decayFactor[b], &decayFactorInUse[b] } })
        {
            smoothStep (*smoothed);
            *inUse = smoothed->current;
        }
        anyWater = anyWater || bandWaterInUse[b] > 0.0f;
        anyOrbit = anyOrbit || bandOrbitInUse[b] > 0.0f;
        anyWhoop = anyWhoop || bandWhoopInUse[b] > 0.0f;
        anyDrift = anyDrift || bandDriftInUse[b] > 0.0f;
    }

    smoothStep (sloshRate);
    smoothStep (orbitRate);

    // While a control still glides, the cycle in progress mixes old and new values, so the count
    // of complete cycles starts again.
    if (! isSettled())
    {
        refreshComplete = false;
        refreshCycles = 0;
    }

    // Drift: two leaky random walks, one control step apart in the generator.
    if (anyDrift)
    {
        const uint32_t x1 = lcgStep (driftState);
        const uint32_t x2 = lcgStep (x1);
        driftState = x2;
        // 23 bits fit a float exactly; scaled by 2^-22 and shifted, they run from -1 to just below
        // 1.
        const float n1 = static_cast<float> (x1 >> 9) * 0x1p-22f - 1.0f;
        const float n2 = static_cast<float> (x2 >> 9) * 0x1p-22f - 1.0f;
        driftA = std::clamp (n1 * driftStep + driftLeak * driftA, -1.0f, 1.0f);
        driftB = std::clamp (n2 * driftStep + driftLeak * driftB, -1.0f, 1.0f);
    }

    // Whoop: follows the bank's loudness relative to its expected level.
    if (anyWhoop || whoopActivity > 0.0f)
    {
        float t = 0.0f;
        // The root mean square per channel over the root of the expected power, at most 8. The
        // half averages left and right, as powerSum holds both.
        if (powerCount > 0 && energy > 0.0)
            t = static_cast<float> (std::min (8.0, std::sqrt (0.5 / powerCount * powerSum) / std::sqrt (energy)));
        // Moves towards t, faster up than down: at 48 kHz the time constants are about 0.17 s and
        // 0.4 s.
        whoopEnvelope = (whoopEnvelope - t) * (t > whoopEnvelope ? whoopAttack : whoopRelease) + t;
        // Ends the endless fade at exactly 0, so that this block can stop and the refresh inputs
        // come to rest.
        if (whoopEnvelope < 1.0e-6f)
            whoopEnvelope = 0.0f;
        // Squeezes the envelope into 0 to just under 1: 0.3 gives 0.5, and the largest value, 8,
        // gives about 0.96.
        whoopActivity = whoopEnvelope / (whoopEnvelope + 0.3f);
        whoopActive = anyWhoop;
        powerSum = 0.0;
        powerCount = 0;
    }

    const float stepSeconds = static_cast<float> (64.0 / sampleRate);

    // Orbit: the pickups glide towards their moving targets.
    if (anyOrbit)
    {
        orbitPhase += twoPi * orbitRate.current * stepSeconds;
        // One subtraction is enough while a step turns less than a full circle; at the top rate of
        // 6 and 48 kHz it is 0.008 of a turn.
        if (orbitPhase >= twoPi)
            orbitPhase -= twoPi;
        orbitCos = std::cos (orbitPhase);
        orbitSin = std::sin (orbitPhase);
        PlateBankModes& m = *modes;
        for (int i = 0; heard && i < count; ++i)
        {
            // Closes 5 % of the gap per step, so about half of it after 14 steps.
            m.leftGain[i] += (m.leftTarget[i] - m.leftGain[i]) * 0.05f;
            m.rightGain[i] += (m.rightTarget[i] - m.rightGain[i]) * 0.05f;
        }
    }

    // Slosh: a damped 2-D oscillator kicked by the input's peaks moves the pool.
    if (anyWater)
    {
        // The envelope jumps to a new peak and then decays, so a single hit keeps pushing the pool
        // for a while.
        sloshEnvelope = stepPeak > sloshEnvelope ? stepPeak : sloshEnvelope * sloshRelease;
        const float env = std::min (sloshEnvelope, 1.0f);
        const float rho = sloshRate.current;
        const float a = 1.0f + sloshDrive;
        // The drive squares into both the push and the spring, so it speeds the swing without
        // moving the point where a steady push would hold the pool.
        const float B = a * a * env;
        const float dt = stepSeconds;
        // Velocity is updated first and the position then uses the new value, which keeps a
        // lightly damped swing from growing through the stepping. With rho and a at 1, x swings at
        // 1 Hz and y at about 0.37 Hz.
        sloshVelX += (157.91368f * rho * rho * B - (39.47842f * rho * rho * a * a * sloshPosX + 0.62831855f * rho * a * sloshVelX)) * dt;
        sloshPosX = std::clamp (sloshPosX + sloshVelX * dt, -1.5f, 1.5f);
        sloshVelY += (16.213787f * rho * rho * B - (5.404596f * rho * rho * a * a * sloshPosY + 0.37196457f * rho * a * sloshVelY)) * dt;
        sloshPosY = std::clamp (sloshPosY + sloshVelY * dt, -1.0f, 1.0f);
        // std::clamp lets a not-a-number through, so the state is tested afterwards and the pool
        // put back at rest; otherwise it would reach the mode frequencies.
        if (! std::isfinite (sloshPosX) || ! std::isfinite (sloshPosY) || ! std::isfinite (sloshVelX) || ! std::isfinite (sloshVelY))
        {
            sloshPosX = sloshPosY = sloshVelX = sloshVelY = sloshEnvelope = 0.0f;
            sloshX = 0.5f;
            sloshY = 0.75f;
        }
        else
        {
            // Maps the swing to the ranges the water formula uses: sloshX from 0 to 1, and sloshY
            // from 0.5 to 1.
            sloshX = 0.5f + 0.5f * std::clamp (sloshPosX, -1.0f, 1.0f);
            sloshY = 0.75f + 0.25f * sloshPosY;
        }
    }

    if (heard)
    {
        // Round-robin refresh of the coefficients.
        takeRefreshInputs (anyOrbit);
        stepRefresh();

        // Sleep once the input and every resonator are silent.
        if (! asleep && stepPeak == 0.0f && count > 0 && plateResonatorPeak (modes->y1, modes->y2, paddedCount()) < 1.0e-9f)
        {
            std::fill_n (modes->y1, count, 0.0f);
            std::fill_n (modes->y2, count, 0.0f);
            asleep = true;
        }
    }

    // Cleared last, because both the slosh and the sleep check read it.
    stepPeak = 0.0f;
}

// Adds to the outputs rather than overwriting them, in blocks of the kernel's maximum length. Peak
// and power pile up over blocks and calls until controlUpdate takes them.
void PlateModeBank::process (const float* input, float* outLeft, float* outRight, int n) noexcept
{
    const ScopedFlushDenormals flush; // also on AArch64, where decaying plates would go subnormal
    for (int start = 0; start < n; start += plateKernelMaxSamples)
    {
        const int m = std::min (n - start, plateKernelMaxSamples);
        const float* in = input + start;

        float peak = 0.0f;
        for (int k = 0; k < m; ++k)
            peak = std::max (peak, std::fabs (in[k]));
        stepPeak = std::max (stepPeak, peak);
        if (asleep)
        {
            // A sleeping bank leaves the outputs untouched while its input is silent; the first
            // block with a sample other than 0 wakes it and is processed in full.
            if (peak == 0.0f)
                continue;
            asleep = false;
        }

        PlateBankModes& md = *modes;
        const PlateResonatorArrays arrays { md.a1, md.a2, md.inputGain, md.leftGain, md.rightGain, md.y1, md.y2, paddedCount() };
        if (useReferenceKernel)
            runPlateResonatorsReference (arrays, in, md.blockLeft, md.blockRight, m);
        else
            runPlateResonators (arrays, in, md.blockLeft, md.blockRight, m, md.kernelScratch);

        for (int k = 0; k < m; ++k)
        {
            outLeft[start + k] += md.blockLeft[k];
            outRight[start + k] += md.blockRight[k];
        }
        // The power is needed for the whoop envelope alone, so the sum is skipped while no band
        // uses it.
        if (whoopActive)
        {
            for (int k = 0; k < m; ++k)
                powerSum += static_cast<double> (md.blockRight[k]) * md.blockRight[k] + static_cast<double> (md.blockLeft[k]) * md.blockLeft[k];
            powerCount += m;
        }
    }
}

} // namespace kestrilon
