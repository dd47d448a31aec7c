/*
 * Exercises a bank of two-pole resonators that turns a plate model and a set of controls into
 * reverb. A bank is prepared, loaded with a model and given controls; after that a control step
 * glides the controls, moves the motions and refreshes up to 256 modes from a cursor, and the
 * audio call adds the resonators' output to the buffers. The tests write the bank's state directly
 * to reach a given moment. Two switches select a reference refresh and a reference kernel, against
 * which the vector code is compared. Those comparisons change the process-wide Highway target and
 * restore it at the end.
 */
#include "reverb/engine/PlateBank.h"
#include "reverb/engine/PlateBankKernel.h"
#include "reverb/engine/PlateModelBuilder.h"
#include "tests/support/AllocationGuard.h"

#include <gtest/gtest.h>
#include <hwy/targets.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <utility>
#include <vector>

namespace kestrilon
{
namespace
{

// At this rate a control step of 64 samples lasts 1.333 ms, so 750 steps make a second. The
// refresh cases further down bring their own rates.
constexpr double fs = 48000.0;

// The tests fill this by position, so the order of the fields matters: { 1000.0f, 1, 1, 1, 3, 2 }
// sets the frequency, three gains and the indices i and j, and leaves the mode dry.
struct HandMode
{
    float frequency;            // Hz, before the bank's metal scale
    float driverGain = 1.0f;
    float leftGain = 1.0f;
    float rightGain = 0.5f;
    uint16_t i = 1, j = 1;
    float waterCentre = 0.0f, waterShifted = 0.0f;
};

/** A one-plate model of hand-placed modes, on the heap. */
std::unique_ptr<PlateModel> handModel (const std::vector<HandMode>& list)
{
    auto model = std::make_unique<PlateModel>();
    initPlateModel (*model);
    model->plateCount = 1;
    model->modeCount = static_cast<int32_t> (list.size());
    for (size_t k = 0; k < list.size(); ++k)
    {
        // The model holds a quarter of the frequency; with the default controls the bank
        // multiplies it back, so 1000 is stored as 250 and sounds at 1000 Hz. The list must fit
        // the model's arrays, as its length is not checked. An empty list gives a bank without
        // modes.
        model->modes[k] = { list[k].frequency * 0.25f, list[k].driverGain, list[k].leftGain, list[k].rightGain };
        model->modeI[k] = list[k].i;
        model->modeJ[k] = list[k].j;
        model->waterCentre[k] = list[k].waterCentre;
        model->waterShifted[k] = list[k].waterShifted;
    }
    return model;
}

/** The model the reverb starts with: four default band plates. */
std::unique_ptr<PlateModel> defaultFourPlateModel()
{
    auto model = std::make_unique<PlateModel>();
    initPlateModel (*model);
    buildPlateModel (*model, PlateBuildSettings());
    return model;
}

/** Every kind of motion at full depth. */
PlateBankControls allMotion()
{
    PlateBankControls controls;
    controls.bandDrift = { 1, 1, 1, 1 };
    controls.bandWhoop = { 1, 1, 1, 1 };
    controls.bandOrbit = { 1, 1, 1, 1 };
    controls.bandWater = { 1, 1, 1, 1 };
    return controls;
}

// The order matters: the sample rate comes first because the coefficients depend on it, then the
// modes, then the controls. The first controls jump instead of gliding, so the returned bank is
// settled and its coefficients can be read without a control step.
std::unique_ptr<PlateModeBank> preparedBank (const PlateModel& model, const PlateBankControls& controls = {})
{
    auto bank = std::make_unique<PlateModeBank>();
    bank->prepare (fs);
    bank->loadModel (model);
    bank->applyControls (controls);
    return bank;
}

// The two-pole resonator's white-noise power gain, written from the pole radius and angle.
double resonatorPower (double r, double theta)
{
    // At r = 0 the result is 1, noise passing unchanged. As r nears 1 the factor 1 - r2 goes to
    // zero and the power grows without limit, so r must stay below 1.
    const double r2 = r * r;
    return (1.0 + r2) / ((1.0 - r2) * ((1.0 + r2) * (1.0 + r2) - 4.0 * r2 * std::cos (theta) * std::cos (theta)));
}

TEST (PlateBankUpdateMode, HandComputedModesFollowTheDecayLaw)
{
    PlateBankControls controls;
    controls.bandLevel = { 0.5f, 1.0f, 1.0f, 1.0f };
    const auto model = handModel ({ { 1000.0f, 0.8f }, { 500.0f }, { 4000.0f } });
    const auto bank = preparedBank (*model, controls);
    const PlateBankModes& m = *bank->modes;

    // f >= 1 kHz: (1000/f)^air; below: (1000/f)^0.1; then the ceiling A = (5000/f)(1e4/f)^2.
    EXPECT_NEAR (m.decayTime[0], 2.982107355864811, 1e-5);
    // For this mode at 500 Hz the law gives 3 s x 2^0.1 = 3.2153 and the ceiling is 10 x 400 =
    // 4000 s; combined as A x B / (A + B) they make 3.2127. At 1 kHz it is 500 x 3 / 503 = 2.982.
    EXPECT_NEAR (m.decayTime[1], 3.212737892197673, 1e-5);
    EXPECT_NEAR (m.decayTime[2], 1.1869215840231515, 1e-5);
    EXPECT_FLOAT_EQ (m.liveFrequency[0], 1000.0f);
    // The poles follow from the decay time T: r falls by a factor of 1000 in T seconds, a1 is 2 r
    // cos (2 pi f / fs) and a2 is -r^2, just above -1 for a long decay.
    EXPECT_NEAR (m.a1[0], 1.9827940340783914, 1e-6);
    EXPECT_NEAR (m.a2[0], -0.9999034879657713, 1e-7);
    EXPECT_FLOAT_EQ (m.inputGain[0], 0.4f);   // band level 0.5 x driver 0.8

    // Energy: sum of (L^2 + R^2) x g^2 / 2 x power gain x U^2, U = f^2 / (f^2 + 35^2).
    double expected = 0.0;
    for (int i = 0; i < 3; ++i)
    {
        const double f = m.liveFrequency[i];
        const double r = std::exp (-6.907755278982137 / (fs * m.decayTime[i]));
        const double u = f * f / (f * f + 1225.0);
        // The 1.25 is 1^2 + 0.5^2, the left and right gains that HandMode gives by default. The
        // live frequency and decay time come from the bank, so this checks the energy sum
        // separately from the decay law.
        expected += 1.25 * 0.5 * double (m.inputGain[i]) * m.inputGain[i] * resonatorPower (r, 2.0 * M_PI * f / fs) * u * u;
    }
    EXPECT_NEAR (bank->energy / expected, 1.0, 2e-3);
}

TEST (PlateBankUpdateMode, MetalScalesPitchAndDecay)
{
    PlateBankControls controls;
    controls.frequencyScale[0] = plateMaterial (3).frequencyScale;   // Brass pitch
    controls.decayFactor[0] = plateMaterial (1).decayFactor;         // Aluminum decay
    const auto bank = preparedBank (*handModel ({ { 1000.0f } }), controls);
    EXPECT_FLOAT_EQ (bank->modes->liveFrequency[0], 680.0f);
    // The decay is worked out at the scaled pitch. At 680 Hz the law gives 3 x 1.8 x (1000 /
    // 680)^0.1 = 5.612 s, and the ceiling of 1590 s brings it to 5.593.
    EXPECT_NEAR (bank->modes->decayTime[0], 5.592587307117135, 1e-5);
}

TEST (PlateBankUpdateMode, WaterDriftAndWhoopBendTheFrequency)
{
    PlateBankControls controls;
    controls.bandWater[0] = 1.0f;
    const auto wet = preparedBank (*handModel ({ { 1000.0f, 1, 1, 1, 1, 1, 0.5f, 0.2f }, { 1000.0f } }), controls);
    // Pool at rest (x 0.5, depth 0.75): 1 - (0.5 x 0.5 + 0.5 x 0.2) x 0.75 x 0.09.
    EXPECT_NEAR (wet->modes->liveFrequency[0], 976.375, 1e-3);
    EXPECT_FLOAT_EQ (wet->modes->liveFrequency[1], 1000.0f);   // a dry mode keeps its pitch

    PlateBankControls drifting;
    drifting.bandDrift[0] = 1.0f;
    const auto drift = preparedBank (*handModel ({ { 1000.0f, 1, 1, 1, 3, 2 } }), drifting);
    drift->driftA = 0.5f;
    drift->driftB = -1.0f;
    // The walks are set by hand and this one mode is recomputed directly, since a control step
    // could move them first. driftB = -1 turns the negative g1 into a rise: (0.2251 + 0.1064) x
    // 0.012 = 0.00398, about 1003.98 Hz.
    drift->updateMode (0);
    // Mode (3, 2) of band 0 mixes the walks with g1 = -0.2251087, g2 = 0.2128252.
    EXPECT_NEAR (drift->modes->liveFrequency[0], 1000.0 * (1.0 + (0.2251087 + 0.2128252 * 0.5) * 0.012), 1e-3);

    PlateBankControls whooping;
    whooping.bandWhoop[0] = 1.0f;
    const auto whoop = preparedBank (*handModel ({ { 1000.0f } }), whooping);
    // The activity is scaled by the band's whoop depth, but the drive bends the pitch by itself:
    // 0.5 x 0.08 = 4 % and 1 x 0.05 = 5 % add up to 9 %.
    whoop->whoopActivity = 0.5f;
    whoop->whoopDrive = 1.0f;
    whoop->updateMode (0);
    EXPECT_NEAR (whoop->modes->liveFrequency[0], 1090.0, 1e-3);   // 1 + 0.5 x 0.08 + 0.05
}

TEST (PlateBankUpdateMode, ModesAtOrAboveThe047LimitAreSilent)
{
    // The limit is 0.47 x 48000 = 22560 Hz and a mode must lie strictly below it, so the first of
    // these sounds and the one exactly on the limit does not.
    auto model = handModel ({ { 22559.0f }, { 22560.0f }, { 23000.0f } });
    const auto bank = preparedBank (*model);
    const PlateBankModes& m = *bank->modes;
    EXPECT_GT (m.inputGain[0], 0.0f);
    for (int i = 1; i < 3; ++i)
    {
        EXPECT_EQ (m.a1[i], 0.0f);
        EXPECT_EQ (m.a2[i], 0.0f);
        EXPECT_EQ (m.inputGain[i], 0.0f);
        EXPECT_EQ (m.decayTime[i], 0.0f);
    }
    EXPECT_FLOAT_EQ (m.liveFrequency[1], 22560.0f);   // kept for display
}

TEST (PlateBankUpdateMode, NonPositiveDecayKeepsTheModeSilentInsteadOfUnstable)
{
    // NAN belongs here because a test such as T <= 0 would let it through: every ordered
    // comparison with NaN is false.
    for (float decay : { 0.0f, -2.0f, NAN })
    {
        PlateBankControls controls;
        controls.decay = decay;
        const auto bank = preparedBank (*handModel ({ { 1000.0f } }), controls);
        EXPECT_EQ (bank->modes->inputGain[0], 0.0f) << decay;
        EXPECT_EQ (bank->modes->a1[0], 0.0f) << decay;
    }
}

TEST (PlateBankDecay, ImpulseResponseFallsSixtyDecibelsInTheDecayTime)
{
    for (float frequency : { 300.0f, 1000.0f, 6000.0f })
    {
        const auto bank = preparedBank (*handModel ({ { frequency } }));
        const double t60 = bank->modes->decayTime[0];
        // Render the impulse response and read the envelope at 10 % and 60 % of T60.
        const int total = static_cast<int> (t60 * 0.7 * fs);
        // The extra 64 samples make room for the last block, which may run past the total. The
        // buffers start at zero because the bank adds to them. No control step runs in the loop,
        // so the coefficients stay fixed while the tail is measured.
        std::vector<float> left (static_cast<size_t> (total) + 64, 0.0f), right (left.size(), 0.0f), input (64, 0.0f);
        for (int done = 0; done < total; done += 64)
        {
            input[0] = done == 0 ? 1.0f : 0.0f;
            bank->process (input.data(), left.data() + done, right.data() + done, 64);
        }
        auto envelope = [&] (double seconds) {
            const int centre = static_cast<int> (seconds * fs);
            // Two periods on either side are sure to contain a crest whatever the phase: at 300 Hz
            // a period is 160 samples, so the search covers 320 each way.
            const int half = static_cast<int> (fs / frequency) * 2;
            float peak = 0.0f;
            for (int k = centre - half; k <= centre + half; ++k)
                peak = std::max (peak, std::fabs (left[static_cast<size_t> (k)]));
            return peak;
        };
        // The two readings lie half a decay time apart, so a 60 dB decay must show 30 dB between
        // them.
        const double drop = 20.0 * std::log10 (envelope (0.1 * t60) / envelope (0.6 * t60));
        EXPECT_NEAR (drop, 30.0, 0.3) << frequency << " Hz";
    }
}

TEST (PlateBankControls, SmoothingGlidesAndSnapsOntoTheTarget)
{
    const auto bank = preparedBank (*handModel ({ { 1000.0f } }));
    EXPECT_FLOAT_EQ (bank->decay.current, 3.0f);   // the first controls jump
    EXPECT_TRUE (bank->isSettled());

    PlateBankControls longer;
    longer.decay = 5.0f;
    bank->applyControls (longer);
    // Controls applied later only set the target; the value in use moves at the next control step.
    EXPECT_FLOAT_EQ (bank->decay.current, 3.0f);
    bank->controlUpdate();
    // The factor is exp (-64 / (48000 x 0.05)), a time constant of 50 ms. The first step therefore
    // goes from 3 to 5 - 2 x 0.973686 = 3.0526.
    EXPECT_NEAR (bank->decay.current, (3.0 - 5.0) * 0.973685749353145 + 5.0, 1e-5);
    EXPECT_FALSE (bank->isSettled());
    int steps = 1;
    // A plain exponential only creeps towards its target, so the exact comparison relies on the
    // snap at the end. The limit of 5000 steps keeps a missing snap from hanging the test.
    while (bank->decay.current != 5.0f && steps < 5000)
    {
        bank->controlUpdate();
        ++steps;
    }
    EXPECT_EQ (bank->decay.current, 5.0f);   // lands exactly
    EXPECT_LT (steps, 1000);
    EXPECT_TRUE (bank->isSettled());
    // The slosh rate glides half as fast as the decay: 640 / 48000 = 64 / (48000 x 0.1), a time
    // constant of 100 ms.
    EXPECT_NEAR (bank->sloshRate.coefficient, std::exp (-640.0 / fs), 1e-7);
}

TEST (PlateBankControls, ClampsOfAppliedControls)
{
    struct Case { const char* what; float value; float expected; };
    auto bank = preparedBank (*handModel ({ { 1000.0f } }));
    const Case sloshCases[] = { { "slow", 0.01f, 0.05f }, { "nan", NAN, 0.05f }, { "fast", 9.0f, 4.0f }, { "normal", 1.5f, 1.5f } };
    const Case orbitCases[] = { { "fast", 10.0f, 6.0f }, { "negative", -1.0f, 0.0f }, { "nan", NAN, 0.0f }, { "normal", 2.0f, 2.0f } };
    // The two tables are walked together, so they need the same length. Targets are compared
    // rather than current values, since these controls glide after the bank's first ones. NAN ends
    // at the lower bound in each field tried.
    for (int k = 0; k < 4; ++k)
    {
        PlateBankControls c;
        c.sloshRate = sloshCases[k].value;
        c.orbitRate = orbitCases[k].value;
        c.bandDecay[0] = NAN;
        c.bandLevel[1] = -1.0f;
        c.bandWater[2] = 3.0f;
        c.bandDrift[3] = NAN;
        c.frequencyScale[0] = 0.0f;
        bank->applyControls (c);
        EXPECT_EQ (bank->sloshRate.target, sloshCases[k].expected) << sloshCases[k].what;
        EXPECT_EQ (bank->orbitRate.target, orbitCases[k].expected) << orbitCases[k].what;
        EXPECT_EQ (bank->bandDecay[0].target, 0.01f);
        EXPECT_EQ (bank->bandLevel[1].target, 0.0f);
        EXPECT_EQ (bank->bandWater[2].target, 1.0f);
        EXPECT_EQ (bank->bandDrift[3].target, 0.0f);
        EXPECT_EQ (bank->frequencyScale[0].target, 0.01f);
    }
}

TEST (PlateBankRefresh, RoundRobinRefreshesAtMost256ModesPerStep)
{
    std::vector<HandMode> list;
    for (int k = 0; k < 1000; ++k)
        list.push_back ({ 200.0f + static_cast<float> (k) });
    const auto bank = preparedBank (*handModel (list));
    EXPECT_EQ (bank->paddedCount(), 1024);
    // The modes already have decay times, as the value read below shows, but no round-robin pass
    // has gone through them yet, and that is what this flag follows.
    EXPECT_FALSE (bank->refreshComplete);

    PlateBankControls controls;
    controls.decay = 1.0f;
    bank->applyControls (controls);
    // Without this the decay would glide over many steps, and each batch would be refreshed with a
    // different value.
    bank->decay.current = 1.0f;   // already there: only the refresh is left
    const float before = bank->modes->decayTime[300];
    bank->controlUpdate();
    // Mode 255 is at 455 Hz, so at a decay of 1 s it gets 1 x (1000 / 455)^0.1 = 1.082 s. Mode
    // 256, the first of the next batch, still has its value from the 3 s decay.
    EXPECT_LT (bank->modes->decayTime[255], 1.1f);   // refreshed at the new decay
    EXPECT_GT (before, 2.0f);
    EXPECT_GT (bank->modes->decayTime[256], 2.0f);   // not reached yet
    EXPECT_EQ (bank->cursor, 256);

    // A full cycle takes ceil(1000 / 256) = 4 steps; the cycle counter tops out at 2.
    const int expectedCycles[] = { 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 2 };
    const double energyBefore = bank->energy;
    // Starts at 2 because the control step above was the first of the pass.
    for (int step = 2; step <= 16; ++step)
    {
        bank->controlUpdate();
        if (step < 4)
        {
            EXPECT_FALSE (bank->refreshComplete) << step;
        }
        if (step % 4 == 0)
        {
            EXPECT_TRUE (bank->refreshComplete);
            EXPECT_EQ (bank->refreshCycles, expectedCycles[step - 4]) << step;
        }
    }
    EXPECT_LT (bank->energy, energyBefore);   // shorter decays, less power
}

TEST (PlateBankMotion, OrbitMovesThePickupsAroundTheirRest)
{
    PlateBankControls controls;
    controls.bandOrbit[0] = 1.0f;
    const auto bank = preparedBank (*handModel ({ { 1000.0f, 1, 0.3f, 0.4f, 3, 2 } }), controls);
    // Phase 0 at shape 2: left pickup at x + 0.09, right at x - 0.09, y unchanged.
    EXPECT_NEAR (bank->modes->leftTarget[0], 0.08579650231312877, 1e-5);
    // The right pickup moves the opposite way, which gives a negative gain here: it has crossed a
    // nodal line of mode (3, 2) and hears it with the sign reversed.
    EXPECT_NEAR (bank->modes->rightTarget[0], -0.21792860938191713, 1e-5);
    EXPECT_FLOAT_EQ (bank->modes->leftGain[0], 0.3f);   // the gains glide towards them
    bank->controlUpdate();
    // Each control step closes 5 % of the gap: 0.3 - 0.2142 x 0.05 = 0.2893. Changing the gains in
    // steps this small keeps a moving pickup from jumping.
    EXPECT_NEAR (bank->modes->leftGain[0], 0.3f + (0.0857965f - 0.3f) * 0.05f, 1e-5);
    // The phase advances by the orbit rate, 0.5 Hz here, times the length of one step: 2 pi x 0.5
    // x 64 / 48000 = 0.00419 radians.
    EXPECT_NEAR (bank->orbitPhase, 2.0 * M_PI * 0.5 * 64.0 / fs, 1e-7);

    // Without orbit the pickups snap back to the model's gains.
    bank->reset ({});
    EXPECT_FLOAT_EQ (bank->modes->leftGain[0], 0.3f);
    EXPECT_FLOAT_EQ (bank->modes->rightTarget[0], 0.4f);
}

TEST (PlateBankMotion, DriftWhoopAndSloshStayInTheirRanges)
{
    const auto model = defaultFourPlateModel();
    PlateBankControls controls = allMotion();
    controls.sloshRate = 4.0f;
    const auto still = preparedBank (*model);
    const auto bank = preparedBank (*model, controls);
    // The slosh drive is written straight into the bank and, with full water and the fastest slosh
    // rate, pushes the pool hard against its limits.
    bank->sloshDrive = 3.0f;

    std::vector<float> input (64), left (64), right (64);
    float lowX = 1, highX = 0, lowY = 1, highY = 0, peakActivity = 0, peakDrift = 0;
    for (int step = 0; step < 3000; ++step)
    {
        // The bursts last 40 of every 400 steps, 53 ms in 533 ms, so the run shows the motions
        // both being driven and settling again.
        for (float& x : input)
            x = (step % 400) < 40 ? 1.0f : 0.0f;   // loud bursts
        bank->controlUpdate();
        bank->process (input.data(), left.data(), right.data(), 64);
        lowX = std::min (lowX, bank->sloshX);
        highX = std::max (highX, bank->sloshX);
        lowY = std::min (lowY, bank->sloshY);
        highY = std::max (highY, bank->sloshY);
        peakActivity = std::max (peakActivity, bank->whoopActivity);
        peakDrift = std::max ({ peakDrift, std::fabs (bank->driftA), std::fabs (bank->driftB) });
    }
    EXPECT_GE (lowX, 0.0f);
    EXPECT_LE (highX, 1.0f);
    EXPECT_GE (lowY, 0.5f);
    EXPECT_LE (highY, 1.0f);
    EXPECT_LT (highX - lowX, 1.01f);
    EXPECT_GT (highX - lowX, 0.1f);   // the pool really moves
    EXPECT_GT (peakActivity, 0.1f);
    // With e at its limit of 8 the activity is 8 / 8.3 = 0.964, so it stays below 1 even then.
    EXPECT_LT (peakActivity, 1.0f);   // activity e / (e + 0.3) with e <= 8
    EXPECT_GT (peakDrift, 0.05f);

    // Drift alone: every mode within +-1.2 % of its still pitch.
    PlateBankControls driftOnly;
    driftOnly.bandDrift = { 1, 1, 1, 1 };
    const auto drifting = preparedBank (*model, driftOnly);
    drifting->idleWork = PlateIdleWork::exact;   // silent, it would pause its refresh while asleep
    double worst = 0.0;
    for (int step = 0; step < 4000; ++step)
    {
        drifting->controlUpdate();
        // The comparison skips modes whose input gain is zero, since those do not sound. The
        // largest possible drift is (0.5 + 0.5) x 0.012, as both hash weights stay within a half
        // and the walks within 1.
        if (step % 32 == 31)
            for (int i = 0; i < drifting->count; ++i)
                if (still->modes->inputGain[i] > 0.0f)
                    worst = std::max (worst, std::fabs (double (drifting->modes->liveFrequency[i]) / still->modes->liveFrequency[i] - 1.0));
    }
    EXPECT_LE (worst, 0.012 + 1e-6);
    EXPECT_GT (worst, 0.001);
}

TEST (PlateBankSleep, SleepsAfterSilenceAndWakesOnInput)
{
    PlateBankControls controls;
    controls.decay = 0.05f;
    const auto bank = preparedBank (*handModel ({ { 1000.0f }, { 3000.0f } }), controls);
    std::vector<float> input (64, 0.0f), left (64, 0.0f), right (64, 0.0f);
    input[0] = 1.0f;
    bank->controlUpdate();
    bank->process (input.data(), left.data(), right.data(), 64);
    input[0] = 0.0f;
    int steps = 0;
    // The loop is bounded so that a bank that fails to fall asleep fails the check below instead
    // of running on.
    while (! bank->asleep && steps < 1000)
    {
        bank->controlUpdate();
        bank->process (input.data(), left.data(), right.data(), 64);
        ++steps;
    }
    EXPECT_TRUE (bank->asleep);
    EXPECT_GT (steps, 10);
    // Falling asleep sets the resonator states to exactly zero, so nothing of the old tail comes
    // back when the bank wakes.
    EXPECT_EQ (bank->modes->y1[0], 0.0f);

    // The 0.25 works as a marker: the bank adds to its output, so an untouched value shows that
    // the call did no work.
    std::fill (left.begin(), left.end(), 0.25f);
    bank->process (input.data(), left.data(), right.data(), 64);
    EXPECT_EQ (left[10], 0.25f);   // asleep: nothing added

    input[5] = 1.0f;
    bank->process (input.data(), left.data(), right.data(), 64);
    // The bank wakes inside the call that brings the input: sample 10 of this same block already
    // holds the response to the impulse at sample 5.
    EXPECT_FALSE (bank->asleep);
    EXPECT_NE (left[10], 0.25f);

    // A bank without modes stays silent and never sleeps.
    const auto empty = preparedBank (*handModel ({}));
    std::fill (input.begin(), input.end(), 0.0f);
    std::fill (left.begin(), left.end(), 0.0f);
    for (int k = 0; k < 10; ++k)
    {
        empty->controlUpdate();
        empty->process (input.data(), left.data(), right.data(), 64);
    }
    EXPECT_FALSE (empty->asleep);
    EXPECT_EQ (left[0], 0.0f);
}

/** A bank of the default four plates with a short decay, so that it falls asleep soon. */
std::unique_ptr<PlateModeBank> quickBank (const PlateModel& model, PlateIdleWork work)
{
    PlateBankControls controls;
    controls.decay = 0.3f;
    auto bank = preparedBank (model, controls);
    bank->idleWork = work;
    return bank;
}

/** One control step and 64 samples of input (silence when null); returns the left output. */
std::vector<float> step (PlateModeBank& bank, const float* input)
{
    static const std::vector<float> silence (64, 0.0f);
    // Zeroed on each call because the bank adds to what it finds. The control step comes before
    // the audio, so that a block is rendered with the coefficients just refreshed.
    std::vector<float> left (64, 0.0f), right (64, 0.0f);
    bank.controlUpdate();
    bank.process (input != nullptr ? input : silence.data(), left.data(), right.data(), 64);
    return left;
}

bool sameCoefficients (const PlateModeBank& a, const PlateModeBank& b)
{
    // Compares the bits, so even 0 and -0 count as different. The length is taken from a, and the
    // count check comes first in the chain below, so b is not read past its own modes when the
    // counts differ.
    const auto same = [n = a.count] (const float* x, const float* y) { return std::memcmp (x, y, sizeof (float) * static_cast<size_t> (n)) == 0; };
    return a.count == b.count && same (a.modes->a1, b.modes->a1) && same (a.modes->a2, b.modes->a2)
           && same (a.modes->inputGain, b.modes->inputGain) && same (a.modes->liveFrequency, b.modes->liveFrequency);
}

// A sleeping bank whose motion moves (here the engine's whoop drive, as a pitch bend while the
// plates are silent) pauses its refresh; on waking it goes on where it stopped, 256 modes a step,
// and one cycle later its coefficients are those of a bank that kept refreshing. With no motion
// while asleep, nothing differs at all.
TEST (PlateBankSleep, APausedRefreshCatchesUpWithinOneCycleOfWaking)
{
    const auto model = defaultFourPlateModel();
    const auto paused = quickBank (*model, PlateIdleWork::sleeping);
    const auto refreshing = quickBank (*model, PlateIdleWork::exact);
    const auto stillPaused = quickBank (*model, PlateIdleWork::sleeping);
    const auto stillRefreshing = quickBank (*model, PlateIdleWork::exact);
    PlateModeBank* banks[] = { paused.get(), refreshing.get(), stillPaused.get(), stillRefreshing.get() };
    // Rounded up, because a last batch of fewer than 256 modes still takes a step.
    const int cycle = (paused->count + 255) / 256;

    std::mt19937 gen (5);
    std::uniform_real_distribution<float> uniform (-0.5f, 0.5f);
    std::vector<float> burst (64);
    // The four banks receive the same samples in each round, so a difference in their output can
    // only come from their coefficients or state.
    const auto runAll = [&] (bool loud) {
        for (float& x : burst)
            x = uniform (gen);
        std::array<std::vector<float>, 4> out;
        for (int b = 0; b < 4; ++b)
            out[static_cast<size_t> (b)] = step (*banks[b], loud ? burst.data() : nullptr);
        return out;
    };

    for (int k = 0; k < 40; ++k)
        runAll (true);
    int silentSteps = 0;
    while (! paused->asleep && silentSteps < 20000)
    {
        const auto out = runAll (false);
        // While the banks are awake the two kinds of idle work must not differ, so this is exact
        // and stops at the first deviation.
        ASSERT_EQ (out[0], out[1]);
        ++silentSteps;
    }
    ASSERT_TRUE (paused->asleep);
    for (PlateModeBank* bank : banks)
        EXPECT_TRUE (bank->asleep);

    // A bend while asleep.
    const std::vector<float> a1Before (paused->modes->a1, paused->modes->a1 + paused->count);
    const int cursorBefore = paused->cursor;
    // Only the first pair gets the bend, 0.6 x 0.05 = 3 % up in pitch. The other pair stays unbent
    // as the control, and its coefficients must remain equal although one bank pauses and the
    // other does not.
    paused->whoopDrive = refreshing->whoopDrive = 0.6f;
    for (int k = 0; k < 3 * cycle; ++k)
        runAll (false);
    EXPECT_EQ (paused->cursor, cursorBefore);                                         // paused
    EXPECT_TRUE (std::equal (a1Before.begin(), a1Before.end(), paused->modes->a1));
    EXPECT_FALSE (std::equal (a1Before.begin(), a1Before.end(), refreshing->modes->a1));
    EXPECT_TRUE (sameCoefficients (*stillPaused, *stillRefreshing));

    // Waking: never a burst of refreshes, one cycle to catch up.
    double differenceDuring = 0.0, differenceAfter = 0.0;
    for (int k = 0; k < 4 * cycle; ++k)
    {
        const int cursor = paused->cursor;
        const auto out = runAll (true);
        EXPECT_FALSE (paused->asleep);
        // At k = 0 the control step runs while the bank is still asleep, and only the audio after
        // it wakes the bank. The cursor therefore first moves at k = 1, and the pass is complete
        // at k = cycle.
        if (k > 0)
        {
            EXPECT_EQ (paused->cursor, (cursor + 256) % paused->count) << k;
        }
        for (size_t i = 0; i < 64; ++i)
            (k < cycle ? differenceDuring : differenceAfter) += std::fabs (out[0][i] - out[1][i]);
        EXPECT_EQ (out[2], out[3]) << k;   // no motion while asleep: no difference at all
        if (k == cycle)
        {
            EXPECT_TRUE (sameCoefficients (*paused, *refreshing));
        }
    }
    EXPECT_TRUE (sameCoefficients (*paused, *refreshing));
    EXPECT_EQ (paused->energy, refreshing->energy);   // two wraps since the wake
    EXPECT_GT (differenceDuring, 0.0);
    // Averages per step are compared because the first sum covers one cycle and the second three.
    // The coefficients are equal by then, but the resonators still hold energy that was put in at
    // the old pitch.
    EXPECT_LT (differenceAfter / (3 * cycle), differenceDuring / cycle);   // what is left only rings out
}

// A bank whose first refresh is not complete (a model just loaded) keeps refreshing while it
// sleeps, so it never wakes with coefficients missing; then it pauses.
TEST (PlateBankSleep, AFreshModelKeepsRefreshingWhileAsleepUntilEveryModeIsDone)
{
    const auto model = defaultFourPlateModel();
    PlateBankControls controls;
    controls.bandDrift = { 1, 1, 1, 1 };   // moving, so never provably current
    const auto bank = preparedBank (*model, controls);
    // Loading this way clears the coefficients and leaves the bank asleep, so the silent steps
    // below show refreshing without any sound to keep it awake.
    bank->loadModelFresh (*model);
    const int cycle = (bank->count + 255) / 256;
    for (int k = 0; k < cycle; ++k)
    {
        step (*bank, nullptr);
        EXPECT_TRUE (bank->asleep);
        // A batch may run past the last mode and go on from the first, so the cursor is taken
        // modulo the count and need not return to zero.
        EXPECT_EQ (bank->cursor, (k + 1) * 256 % bank->count) << k;
    }
    EXPECT_TRUE (bank->refreshComplete);
    // Decay times are zero until a mode is refreshed, so a smallest value above zero proves that
    // the pass reached each of them.
    EXPECT_GT (*std::min_element (bank->modes->decayTime, bank->modes->decayTime + bank->count), 0.0f);
    const int cursor = bank->cursor;
    for (int k = 0; k < 10; ++k)
        step (*bank, nullptr);
    EXPECT_EQ (bank->cursor, cursor);   // paused
}

// `reset` silences the resonators at once and leaves the coefficients to the round robin: one
// cycle later they are those of a bank prepared afresh with the same controls.
TEST (PlateBankReset, SilencesAtOnceAndRefreshesWithinOneCycle)
{
    const auto model = defaultFourPlateModel();
    const auto bank = preparedBank (*model);
    std::vector<float> noise (64);
    std::mt19937 gen (9);
    std::uniform_real_distribution<float> uniform (-0.5f, 0.5f);
    for (int k = 0; k < 30; ++k)
    {
        for (float& x : noise)
            x = uniform (gen);
        step (*bank, noise.data());
    }

    PlateBankControls other;
    other.decay = 1.0f;
    other.bandLevel = { 0.5f, 1.0f, 2.0f, 1.0f };
    const std::vector<float> a1Before (bank->modes->a1, bank->modes->a1 + bank->count);
    bank->reset (other);
    EXPECT_TRUE (std::all_of (bank->modes->y1, bank->modes->y1 + bank->count, [] (float y) { return y == 0.0f; }));
    EXPECT_TRUE (std::all_of (bank->modes->y2, bank->modes->y2 + bank->count, [] (float y) { return y == 0.0f; }));
    // The coefficients are still those of the old controls, although the controls themselves have
    // jumped. Recomputing thousands of modes within the call would put the whole cost on one
    // block.
    EXPECT_TRUE (std::equal (a1Before.begin(), a1Before.end(), bank->modes->a1));
    EXPECT_EQ (bank->decay.current, 1.0f);
    EXPECT_TRUE (bank->isSettled());

    const auto fresh = preparedBank (*model, other);
    // The silent input does not stop the pass. Since the controls jumped in the reset, each batch
    // uses the final values, and the result can be compared bit for bit.
    for (int k = 0; k < (bank->count + 255) / 256; ++k)
        step (*bank, nullptr);
    EXPECT_TRUE (sameCoefficients (*bank, *fresh));
    EXPECT_EQ (bank->energy, fresh->energy);
}

TEST (PlateBankRecovery, NonFiniteStatesReturnToRest)
{
    const auto bank = preparedBank (*handModel ({ { 1000.0f }, { 2000.0f } }));
    // A single NaN in a recursive filter would feed itself for ever and spread to the output sum,
    // so the refresh has to find it and clear the state.
    bank->modes->y1[1] = NAN;
    bank->modes->y2[0] = INFINITY;
    bank->controlUpdate();   // both modes are refreshed in one step
    EXPECT_EQ (bank->modes->y1[1], 0.0f);
    EXPECT_EQ (bank->modes->y2[0], 0.0f);
    std::vector<float> input (64, 0.5f), left (64, 0.0f), right (64, 0.0f);
    bank->process (input.data(), left.data(), right.data(), 64);
    for (float v : left)
        EXPECT_TRUE (std::isfinite (v));

    PlateBankControls wet;
    wet.bandWater[0] = 1.0f;
    bank->applyControls (wet);
    // An infinite speed would carry the pool's position along. The next step puts it back at rest,
    // at 0.5 and 0.75 with no displacement.
    bank->sloshVelX = INFINITY;
    bank->controlUpdate();
    EXPECT_EQ (bank->sloshX, 0.5f);
    EXPECT_EQ (bank->sloshY, 0.75f);
    EXPECT_EQ (bank->sloshPosX, 0.0f);
}

TEST (PlateBankLoad, FreshModelStartsSilentWithTheModelsEnergy)
{
    auto model = handModel ({ { 1000.0f }, { 2000.0f } });
    model->gain = 3.0f;
    const auto bank = preparedBank (*model);
    bank->loadModelFresh (*model);
    // Until modes have been refreshed the energy is taken from the model as its gain squared, 3 x
    // 3 = 9, so it is not zero while the coefficients still are.
    EXPECT_EQ (bank->energy, 9.0);
    EXPECT_EQ (bank->modes->a1[0], 0.0f);
    EXPECT_EQ (bank->modes->inputGain[1], 0.0f);
    bank->controlUpdate();
    EXPECT_GT (bank->modes->inputGain[1], 0.0f);
    EXPECT_TRUE (bank->refreshComplete);
}

// ---- the refresh: poles in vector lanes against the original per-mode formulas ----

struct ModeCoefficients
{
    // The zeros are the silent mode: originalRefresh returns early with them when a mode lies too
    // high or has no usable decay.
    float a1 = 0.0f, a2 = 0.0f, decayTime = 0.0f, liveFrequency = 0.0f, inputGain = 0.0f;
};

/** Mode i's coefficients as the bank first computed them, one mode at a time with the C library:
    the square root of the dispersion law, the crossover weights from the crossovers themselves,
    pow for the air damping and separate exponentials for r and r squared. */
ModeCoefficients originalRefresh (const PlateModeBank& bank, int i)
{
    const PlateBankModes& m = *bank.modes;
    const int b = m.modeBand[i];
    const double e = m.quarterFrequency[i];
    const double disp = bank.dispersion.current;
    // With dispersion 1 the root is e itself, so 250 becomes 1000 Hz at a scale of 4; with 0 it is
    // the root of e. The order of these products matters, as the results are compared bit for bit.
    double f = std::sqrt ((disp * e + 1.0 - disp) * e) * bank.frequencyScaleInUse[b] * bank.frequencyMultiplier.current;
    // The weights come from the pitch before water, drift and whoop bend it, so motion does not
    // shift a mode between the bands.
    const std::array<float, 4> w = crossoverWeights (static_cast<float> (f), bank.crossovers, bank.plateCount);
    const float wc = m.waterCentre[i], ws = m.waterShifted[i];
    if (wc > 0.0f || ws > 0.0f)
    {
        const float u = w[0] * bank.bandWaterInUse[0] + w[1] * bank.bandWaterInUse[1] + w[2] * bank.bandWaterInUse[2]
                        + w[3] * bank.bandWaterInUse[3];
        if (u > 0.0f)
            f *= 1.0f - ((1.0f - bank.sloshX) * wc + bank.sloshX * ws) * bank.sloshY * (u * 0.09f);
    }
    const float drift = bank.bandDriftInUse[b];
    if (drift > 0.0f)
    {
        // The hash gives a mode the same two weights on each refresh, with no table. Unsigned
        // products wrap by definition. Each half is a number from 0 to 65535, and times
        // 1.5259022e-5 minus 0.5 that is -0.5 to 0.5.
        uint32_t h = (static_cast<uint32_t> (m.modeJ[i]) * 0x85EBCA77u) ^ (static_cast<uint32_t> (m.modeI[i]) * 0x9E3779B1u)
                     ^ (static_cast<uint32_t> (b) * 0xC2B2AE3Du);
        h ^= h >> 15;
        h *= 0x2C1B3C6Du;
        h ^= h >> 12;
        const float g1 = static_cast<float> (h >> 16) * 1.5259022e-5f - 0.5f;
        const float g2 = static_cast<float> (h & 0xFFFFu) * 1.5259022e-5f - 0.5f;
        f *= 1.0f + (g1 * bank.driftB + g2 * bank.driftA) * drift * 0.012f;
    }
    const float whoop = bank.bandWhoopInUse[b] * bank.whoopActivity;
    // The drive is tested against zero and not for being positive, since a negative drive bends
    // the pitch down.
    if (whoop > 0.0f || bank.whoopDrive != 0.0f)
        f *= 1.0f + whoop * 0.08f + bank.whoopDrive * 0.05f;

    ModeCoefficients c;
    c.liveFrequency = static_cast<float> (f);
    const double fs = bank.sampleRate;
    // Written as a negated comparison so that a NaN frequency also ends here. The live frequency
    // is already stored; the rest stays zero.
    if (! (f < 0.47 * fs))
        return c;
    double logDecay = 0.0, level = 0.0;
    // Decays mix as logarithms and levels linearly. A mode halfway between bands with decay
    // factors 1 and 4 gets their geometric mean 2, not 2.5.
    for (int k = 0; k < 4; ++k)
    {
        logDecay += static_cast<double> (w[k]) * bank.logBandDecayInUse[k];
        level += static_cast<double> (w[k]) * bank.bandLevelInUse[k];
    }
    const double F = std::exp (logDecay) * bank.decayFactorInUse[b] * bank.decay.current;
    // Below 100 Hz the boost stops growing: a 50 Hz mode gets the same (1000 / 100)^0.1 = 1.259 as
    // one at 100 Hz.
    const double H = f >= 1000.0 ? 1000.0 / f : 1000.0 / std::max (f, 100.0);
    const double G = f >= 1000.0 ? static_cast<double> (bank.airTerm.current) : 0.1;
    const double B = std::pow (H, G) * F;
    const double A = (5000.0 / f) * (1.0e4 / f) * (1.0e4 / f);
    // The combined time is below both A and B for positive values, so the ceiling takes over
    // smoothly at high frequencies. At f = 0 the division yields NaN, which the next test turns
    // into a silent mode.
    const double T = A * B / (A + B);
    if (! (T > 0.0) || ! std::isfinite (T))
        return c;
    const double r = std::exp (-6.907755278982137 / (fs * T));
    c.a1 = static_cast<float> (2.0 * r * std::cos (6.283185307179586 * f / fs));
    // The constant is twice 6.907755, the logarithm of 1000, so this is -r^2. It has its own
    // exponential because squaring the rounded r could differ in the last bit.
    c.a2 = static_cast<float> (-std::exp (-13.815510557964274 / (fs * T)));
    c.decayTime = static_cast<float> (T);
    c.inputGain = static_cast<float> (level) * m.driverGain[i];
    return c;
}

/** Units in the last place between two floats of the same sign (0 when equal). */
int64_t ulpsBetween (float a, float b)
{
    // Equality is tested first because 0 and -0 are equal as numbers but far apart as bit
    // patterns.
    if (a == b)
        return 0;
    int32_t x, y;
    std::memcpy (&x, &a, sizeof x);
    std::memcpy (&y, &b, sizeof y);
    if ((x < 0) != (y < 0))
        return std::numeric_limits<int64_t>::max();
    // Neighbouring floats of one sign have consecutive bit patterns, so the difference of the
    // integers counts the steps between them: 1.0 and the next float above it give 1.
    return std::llabs (static_cast<int64_t> (x) - static_cast<int64_t> (y));
}

/** Frequency (Hz) and 60 dB decay (s) of the resonator the two coefficients make. */
std::pair<double, double> heardPole (float a1, float a2, double rate)
{
    // Inverts a2 = -r^2 and a1 = 2 r cos (theta). It needs a2 between -1 and 0, as at r = 1 the
    // logarithm below is zero. The clamp catches a cosine that rounding has pushed past 1 at very
    // low frequencies.
    const double r = std::sqrt (-static_cast<double> (a2));
    const double c = std::clamp (static_cast<double> (a1) / (2.0 * r), -1.0, 1.0);
    return { std::acos (c) * rate / (2.0 * M_PI), -6.907755278982137 / (rate * std::log (r)) };
}

struct RefreshCase
{
    const char* name;
    double rate;
    int plateCount;
    PlateBankControls controls;
    // By default the pool is at rest at 0.5 and 0.75 and nothing moves, so a case only needs to
    // name the motion it adds.
    float sloshX = 0.5f, sloshY = 0.75f, driftA = 0.0f, driftB = 0.0f, whoopActivity = 0.0f, whoopDrive = 0.0f;
};

std::vector<RefreshCase> refreshCases()
{
    std::vector<RefreshCase> cases;
    cases.push_back ({ "defaults", 48000.0, 4, {} });
    RefreshCase dense { "one plate, 8192 modes, 44.1 kHz", 44100.0, 1, {} };
    cases.push_back (dense);
    RefreshCase longAir { "60 s decay, air 1, band decays and levels, 96 kHz", 96000.0, 4, {} };
    longAir.controls.decay = 60.0f;
    longAir.controls.airTerm = 1.0f;
    longAir.controls.bandDecay = { 0.25f, 1.0f, 2.5f, 4.0f };
    // The zero makes the third band silent, so modes that lie wholly in it get no input although
    // they keep their poles.
    longAir.controls.bandLevel = { 0.5f, 1.0f, 0.0f, 2.0f };
    cases.push_back (longAir);
    RefreshCase metals { "four metals, membrane-like dispersion, 192 kHz", 192000.0, 3, {} };
    for (int b = 0; b < 4; ++b)
    {
        // Pitch and decay come from different materials, so a mix-up between the two arrays or
        // between the bands would show in the coefficients.
        metals.controls.frequencyScale[static_cast<size_t> (b)] = plateMaterial (b + 1).frequencyScale;
        metals.controls.decayFactor[static_cast<size_t> (b)] = plateMaterial (b + 2).decayFactor;
    }
    metals.controls.dispersion = 0.35f;
    metals.controls.decay = 0.2f;
    cases.push_back (metals);
    RefreshCase moving { "water, drift and whoop in motion", 48000.0, 4, allMotion() };
    // Orbit moves the pickup gains, which are not among the coefficients compared here.
    moving.controls.bandOrbit = {};
    moving.sloshX = 0.83f;
    moving.sloshY = 0.97f;
    moving.driftA = -0.71f;
    moving.driftB = 0.44f;
    moving.whoopActivity = 0.6f;
    moving.whoopDrive = -0.35f;
    cases.push_back (moving);
    return cases;
}

/** A bank with the case's model, controls and motion, every mode refreshed once. */
std::unique_ptr<PlateModeBank> refreshedBank (const RefreshCase& c, bool reference)
{
    PlateBuildSettings build;
    build.plateCount = c.plateCount;
    build.sampleRate = c.rate;
    auto model = std::make_unique<PlateModel>();
    initPlateModel (*model);
    buildPlateModel (*model, build);

    auto bank = std::make_unique<PlateModeBank>();
    // Set before the model and the controls, so that no refresh of this bank goes through the
    // other path.
    bank->useReferenceRefresh = reference;
    bank->prepare (c.rate);
    bank->loadModel (*model);
    bank->applyControls (c.controls);
    bank->sloshX = c.sloshX;
    bank->sloshY = c.sloshY;
    bank->driftA = c.driftA;
    bank->driftB = c.driftB;
    bank->whoopActivity = c.whoopActivity;
    bank->whoopDrive = c.whoopDrive;
    // The motion values were set after the controls, so the modes have to be computed again. The
    // direct call does this without a control step, which would move the values on; it goes in
    // batches of 256, the same limit as in a control step.
    for (int first = 0; first < bank->count; first += 256)
        bank->refreshModes (first, std::min (256, bank->count - first));
    return bank;
}

TEST (PlateBankRefresh, ReferencePolesGiveTheOriginalCoefficientsBitForBit)
{
    for (const RefreshCase& c : refreshCases())
    {
        const auto bank = refreshedBank (c, true);
        // Guards against a comparison that passes because there is hardly anything to compare.
        ASSERT_GT (bank->count, 1000) << c.name;
        const PlateBankModes& m = *bank->modes;
        int mismatches = 0;
        for (int i = 0; i < bank->count; ++i)
        {
            const ModeCoefficients o = originalRefresh (*bank, i);
            mismatches += (m.a1[i] != o.a1 || m.a2[i] != o.a2 || m.decayTime[i] != o.decayTime
                           || m.liveFrequency[i] != o.liveFrequency || m.inputGain[i] != o.inputGain) ? 1 : 0;
        }
        EXPECT_EQ (mismatches, 0) << c.name;
    }
}

// One unit in the last place of a float pole coefficient is audible at the extremes (15 cents at
// 20 Hz, 1.2 % of a 60 s decay at 48 kHz): the vector lanes compute in double and round once.
TEST (PlateBankRefresh, VectorPolesStayWithinOneUlpOfTheOriginalOnEveryTarget)
{
    const std::vector<int64_t> targets = hwy::SupportedAndGeneratedTargets();
    for (int64_t target : targets)
    {
        // Restricts Highway to one instruction set; the update after it makes the dispatch choose
        // again. The setting is shared by the whole process, so it is taken back after the loop.
        hwy::SetSupportedTargetsForTest (target);
        hwy::GetChosenTarget().Update (hwy::SupportedTargets());
        for (const RefreshCase& c : refreshCases())
        {
            const auto bank = refreshedBank (c, false);
            const PlateBankModes& m = *bank->modes;
            int64_t worstUlps = 0;
            int exact = 0, sounding = 0;
            double worstCents = 0.0, worstDecay = 0.0;
            for (int i = 0; i < bank->count; ++i)
            {
                const ModeCoefficients o = originalRefresh (*bank, i);
                worstUlps = std::max ({ worstUlps, ulpsBetween (m.a1[i], o.a1), ulpsBetween (m.a2[i], o.a2),
                                        ulpsBetween (m.decayTime[i], o.decayTime) });
                // Pitch and input gain must match exactly even here. Only the poles and the decay
                // time are allowed the one step of rounding.
                EXPECT_EQ (m.liveFrequency[i], o.liveFrequency) << c.name << " mode " << i;
                EXPECT_EQ (m.inputGain[i], o.inputGain) << c.name << " mode " << i;
                exact += (m.a1[i] == o.a1 && m.a2[i] == o.a2) ? 1 : 0;
                // A silent mode has no pole, and its zero coefficients would make heardPole divide
                // by zero.
                if (o.a2 == 0.0f)
                    continue;
                ++sounding;

                // The frequency and decay heard, against what one ulp of either coefficient moves them.
                const auto [f, t] = heardPole (m.a1[i], m.a2[i], c.rate);
                const auto [fo, to] = heardPole (o.a1, o.a2, c.rate);
                double allowedF = 0.0, allowedT = 0.0;
                // The nine combinations of each coefficient and its two neighbours show how far
                // one rounding step can shift pitch and decay. The second arguments only give the
                // direction: a1 lies within -2 and 2, and a2 between -1 and 0.
                for (const float a1 : { std::nextafter (o.a1, -3.0f), o.a1, std::nextafter (o.a1, 3.0f) })
                    for (const float a2 : { std::nextafter (o.a2, -1.0f), o.a2, std::nextafter (o.a2, 0.0f) })
                    {
                        const auto [fn, tn] = heardPole (a1, a2, c.rate);
                        allowedF = std::max (allowedF, std::fabs (fn - fo));
                        allowedT = std::max (allowedT, std::fabs (tn - to));
                    }
                // The tiny factor leaves room for the rounding of heardPole itself, which works in
                // double.
                EXPECT_LE (std::fabs (f - fo), allowedF * (1.0 + 1e-9)) << c.name << " mode " << i;
                EXPECT_LE (std::fabs (t - to), allowedT * (1.0 + 1e-9)) << c.name << " mode " << i;
                worstCents = std::max (worstCents, 1200.0 * std::fabs (std::log2 (f / fo)));
                worstDecay = std::max (worstDecay, std::fabs (t / to - 1.0));
            }
            EXPECT_LE (worstUlps, 1) << c.name << " on " << hwy::TargetName (target);
            EXPECT_GT (sounding, 1000) << c.name;
            std::printf ("  %-6s %-52s %5.1f %% exact, %.2g cents, decay %.2g %%\n", hwy::TargetName (target), c.name,
                         100.0 * exact / bank->count, worstCents, 100.0 * worstDecay);
        }
    }
    // Zero removes the restriction, so the tests that follow run on the normal choice again.
    hwy::SetSupportedTargetsForTest (0);
    hwy::GetChosenTarget().Update (hwy::SupportedTargets());
}

// ---- vector kernel against the scalar reference, on every instruction set here ----

struct RenderedRun
{
    // The outputs are sums over many modes and may round differently; the final resonator states
    // have no such sums and can be compared exactly.
    std::vector<float> left, right;
    std::vector<float> y1, y2;
};

RenderedRun renderTenSeconds (const PlateModel& model, const PlateBankControls& controls, bool reference)
{
    const auto bank = preparedBank (model, controls);
    bank->useReferenceKernel = reference;
    bank->useReferenceRefresh = true;   // the same coefficients on every instruction set
    bank->whoopDrive = 0.3f;
    bank->sloshDrive = 0.5f;
    const int steps = static_cast<int> (10.0 * fs / 64.0);
    RenderedRun run;
    run.left.assign (static_cast<size_t> (steps) * 64, 0.0f);
    run.right.assign (run.left.size(), 0.0f);
    // The fixed seed gives each run the same noise, so runs on different instruction sets can be
    // compared sample by sample.
    std::mt19937 noise (7);
    std::uniform_real_distribution<float> uniform (-1.0f, 1.0f);
    std::vector<float> input (64);
    for (int step = 0; step < steps; ++step)
    {
        // The reset comes at step 3750, in a silent stretch; the bursts at steps 4500 and 6000
        // then excite the bank again. The last one ends 1300 steps, or 1.7 s, before the end, so
        // with a decay of 3 s the states compared are still ringing.
        if (step == steps / 2)
            bank->reset (controls);   // and after a reset
        for (float& x : input)
            x = (step % 1500) < 200 ? uniform (noise) : 0.0f;
        bank->controlUpdate();
        bank->process (input.data(), run.left.data() + step * 64, run.right.data() + step * 64, 64);
    }
    run.y1.assign (bank->modes->y1, bank->modes->y1 + bank->count);
    run.y2.assign (bank->modes->y2, bank->modes->y2 + bank->count);
    return run;
}

TEST (PlateBankKernel, VectorKernelMatchesTheReferenceOnEveryTarget)
{
    const auto model = defaultFourPlateModel();
    ASSERT_GT (model->modeCount, 4000);

    PlateBankControls controls;   // every motion that does not feed back from the output
    controls.bandDrift = { 1, 0.5f, 1, 0.3f };
    controls.bandOrbit = { 0.7f, 1, 0, 0.4f };
    controls.bandWater = { 1, 0, 0.6f, 1 };
    controls.orbitRate = 3.0f;

    const RenderedRun reference = renderTenSeconds (*model, controls, true);
    float referencePeak = 0.0f;
    // The largest difference is measured against this peak, so a silent reference would make the
    // comparison meaningless; the assertion after the loop rules that out.
    for (float v : reference.left)
        referencePeak = std::max (referencePeak, std::fabs (v));
    ASSERT_GT (referencePeak, 1e-3f);

    const std::vector<int64_t> targets = hwy::SupportedAndGeneratedTargets();
    ASSERT_FALSE (targets.empty());
    for (int64_t target : targets)
    {
        hwy::SetSupportedTargetsForTest (target);
        hwy::GetChosenTarget().Update (hwy::SupportedTargets());
        const std::string name = plateKernelTargetName();
        // Shows that the restriction took effect and the kernel really runs on this target, not on
        // the best one of the machine.
        EXPECT_EQ (name, hwy::TargetName (target));
        const RenderedRun vector = renderTenSeconds (*model, controls, false);
        double worst = 0.0;
        for (size_t k = 0; k < reference.left.size(); ++k)
            worst = std::max ({ worst, double (std::fabs (vector.left[k] - reference.left[k])),
                                double (std::fabs (vector.right[k] - reference.right[k])) });
        // The limit is 100 dB below the peak. Lanes add the modes in a different order than a
        // scalar loop does, which changes the rounding of the sum.
        EXPECT_LT (worst / referencePeak, 1e-5) << name;
        // The resonators run in the reference's order of operations: their states agree exactly.
        EXPECT_EQ (0, std::memcmp (vector.y1.data(), reference.y1.data(), vector.y1.size() * sizeof (float))) << name;
        EXPECT_EQ (0, std::memcmp (vector.y2.data(), reference.y2.data(), vector.y2.size() * sizeof (float))) << name;
        std::printf ("  %-8s largest difference %.3g of the peak\n", name.c_str(), worst / referencePeak);
    }
    hwy::SetSupportedTargetsForTest (0);
    hwy::GetChosenTarget().Update (hwy::SupportedTargets());
}

TEST (PlateBankRealtime, ProcessAndControlUpdateNeitherAllocateNorLock)
{
    KESTRILON_REQUIRE_ALLOCATION_COUNTING();
    const auto model = defaultFourPlateModel();
    const PlateBankControls controls = allMotion();
    const auto bank = preparedBank (*model, controls);
    std::vector<float> input (64, 0.1f), left (64, 0.0f), right (64, 0.0f);

    // Created after the model, the bank and the buffers, which do allocate. The calls from here on
    // stand for what may happen while audio is running.
    const test::AllocationGuard guard;
    for (int step = 0; step < 100; ++step)
    {
        bank->controlUpdate();
        // One block of 17 samples makes the kernel handle a length that is not a multiple of a
        // vector width.
        bank->process (input.data(), left.data(), right.data(), step == 50 ? 17 : 64);
    }
    bank->applyControls (controls);
    // Loading a model and resetting are counted as well, so a change of model while the bank runs
    // must manage with the memory it already has.
    bank->loadModelFresh (*model);
    bank->loadModel (*model);
    bank->reset (controls);
    EXPECT_EQ (guard.allocations(), 0);
    EXPECT_EQ (guard.frees(), 0);
    EXPECT_EQ (guard.locks(), 0);
}

} // namespace
} // namespace kestrilon
