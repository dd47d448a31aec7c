#include "reverb/engine/PlateBank.h"
#include "reverb/engine/PlateBankKernel.h"
#include "reverb/engine/PlateModelBuilder.h"
#include "tests/support/AllocationGuard.h"

#include <gtest/gtest.h>
#include <hwy/targets.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

namespace kestrilon
{
namespace
{

constexpr double fs = 48000.0;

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
    EXPECT_NEAR (m.decayTime[1], 3.212737892197673, 1e-5);
    EXPECT_NEAR (m.decayTime[2], 1.1869215840231515, 1e-5);
    EXPECT_FLOAT_EQ (m.liveFrequency[0], 1000.0f);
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
    drift->updateMode (0);
    // Mode (3, 2) of band 0 mixes the walks with g1 = -0.2251087, g2 = 0.2128252.
    EXPECT_NEAR (drift->modes->liveFrequency[0], 1000.0 * (1.0 + (0.2251087 + 0.2128252 * 0.5) * 0.012), 1e-3);

    PlateBankControls whooping;
    whooping.bandWhoop[0] = 1.0f;
    const auto whoop = preparedBank (*handModel ({ { 1000.0f } }), whooping);
    whoop->whoopActivity = 0.5f;
    whoop->whoopDrive = 1.0f;
    whoop->updateMode (0);
    EXPECT_NEAR (whoop->modes->liveFrequency[0], 1090.0, 1e-3);   // 1 + 0.5 x 0.08 + 0.05
}

TEST (PlateBankUpdateMode, ModesAtOrAboveThe047LimitAreSilent)
{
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
        std::vector<float> left (static_cast<size_t> (total) + 64, 0.0f), right (left.size(), 0.0f), input (64, 0.0f);
        for (int done = 0; done < total; done += 64)
        {
            input[0] = done == 0 ? 1.0f : 0.0f;
            bank->process (input.data(), left.data() + done, right.data() + done, 64);
        }
        auto envelope = [&] (double seconds) {
            const int centre = static_cast<int> (seconds * fs);
            const int half = static_cast<int> (fs / frequency) * 2;
            float peak = 0.0f;
            for (int k = centre - half; k <= centre + half; ++k)
                peak = std::max (peak, std::fabs (left[static_cast<size_t> (k)]));
            return peak;
        };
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
    EXPECT_FLOAT_EQ (bank->decay.current, 3.0f);
    bank->controlUpdate();
    EXPECT_NEAR (bank->decay.current, (3.0 - 5.0) * 0.973685749353145 + 5.0, 1e-5);
    EXPECT_FALSE (bank->isSettled());
    int steps = 1;
    while (bank->decay.current != 5.0f && steps < 5000)
    {
        bank->controlUpdate();
        ++steps;
    }
    EXPECT_EQ (bank->decay.current, 5.0f);   // lands exactly
    EXPECT_LT (steps, 1000);
    EXPECT_TRUE (bank->isSettled());
    EXPECT_NEAR (bank->sloshRate.coefficient, std::exp (-640.0 / fs), 1e-7);
}

TEST (PlateBankControls, ClampsOfAppliedControls)
{
    struct Case { const char* what; float value; float expected; };
    auto bank = preparedBank (*handModel ({ { 1000.0f } }));
    const Case sloshCases[] = { { "slow", 0.01f, 0.05f }, { "nan", NAN, 0.05f }, { "fast", 9.0f, 4.0f }, { "normal", 1.5f, 1.5f } };
    const Case orbitCases[] = { { "fast", 10.0f, 6.0f }, { "negative", -1.0f, 0.0f }, { "nan", NAN, 0.0f }, { "normal", 2.0f, 2.0f } };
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
    EXPECT_FALSE (bank->refreshComplete);

    PlateBankControls controls;
    controls.decay = 1.0f;
    bank->applyControls (controls);
    bank->decay.current = 1.0f;   // already there: only the refresh is left
    const float before = bank->modes->decayTime[300];
    bank->controlUpdate();
    EXPECT_LT (bank->modes->decayTime[255], 1.1f);   // refreshed at the new decay
    EXPECT_GT (before, 2.0f);
    EXPECT_GT (bank->modes->decayTime[256], 2.0f);   // not reached yet
    EXPECT_EQ (bank->cursor, 256);

    // A full cycle takes ceil(1000 / 256) = 4 steps; the cycle counter tops out at 2.
    const int expectedCycles[] = { 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 2 };
    const double energyBefore = bank->energy;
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
    EXPECT_NEAR (bank->modes->rightTarget[0], -0.21792860938191713, 1e-5);
    EXPECT_FLOAT_EQ (bank->modes->leftGain[0], 0.3f);   // the gains glide towards them
    bank->controlUpdate();
    EXPECT_NEAR (bank->modes->leftGain[0], 0.3f + (0.0857965f - 0.3f) * 0.05f, 1e-5);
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
    bank->sloshDrive = 3.0f;

    std::vector<float> input (64), left (64), right (64);
    float lowX = 1, highX = 0, lowY = 1, highY = 0, peakActivity = 0, peakDrift = 0;
    for (int step = 0; step < 3000; ++step)
    {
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
    EXPECT_LT (peakActivity, 1.0f);   // activity e / (e + 0.3) with e <= 8
    EXPECT_GT (peakDrift, 0.05f);

    // Drift alone: every mode within +-1.2 % of its still pitch.
    PlateBankControls driftOnly;
    driftOnly.bandDrift = { 1, 1, 1, 1 };
    const auto drifting = preparedBank (*model, driftOnly);
    double worst = 0.0;
    for (int step = 0; step < 4000; ++step)
    {
        drifting->controlUpdate();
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
    while (! bank->asleep && steps < 1000)
    {
        bank->controlUpdate();
        bank->process (input.data(), left.data(), right.data(), 64);
        ++steps;
    }
    EXPECT_TRUE (bank->asleep);
    EXPECT_GT (steps, 10);
    EXPECT_EQ (bank->modes->y1[0], 0.0f);

    std::fill (left.begin(), left.end(), 0.25f);
    bank->process (input.data(), left.data(), right.data(), 64);
    EXPECT_EQ (left[10], 0.25f);   // asleep: nothing added

    input[5] = 1.0f;
    bank->process (input.data(), left.data(), right.data(), 64);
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

TEST (PlateBankRecovery, NonFiniteStatesReturnToRest)
{
    const auto bank = preparedBank (*handModel ({ { 1000.0f }, { 2000.0f } }));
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
    EXPECT_EQ (bank->energy, 9.0);
    EXPECT_EQ (bank->modes->a1[0], 0.0f);
    EXPECT_EQ (bank->modes->inputGain[1], 0.0f);
    bank->controlUpdate();
    EXPECT_GT (bank->modes->inputGain[1], 0.0f);
    EXPECT_TRUE (bank->refreshComplete);
}

// ---- vector kernel against the scalar reference, on every instruction set here ----

struct RenderedRun
{
    std::vector<float> left, right;
    std::vector<float> y1, y2;
};

RenderedRun renderTenSeconds (const PlateModel& model, const PlateBankControls& controls, bool reference)
{
    const auto bank = preparedBank (model, controls);
    bank->useReferenceKernel = reference;
    bank->whoopDrive = 0.3f;
    bank->sloshDrive = 0.5f;
    const int steps = static_cast<int> (10.0 * fs / 64.0);
    RenderedRun run;
    run.left.assign (static_cast<size_t> (steps) * 64, 0.0f);
    run.right.assign (run.left.size(), 0.0f);
    std::mt19937 noise (7);
    std::uniform_real_distribution<float> uniform (-1.0f, 1.0f);
    std::vector<float> input (64);
    for (int step = 0; step < steps; ++step)
    {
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
        EXPECT_EQ (name, hwy::TargetName (target));
        const RenderedRun vector = renderTenSeconds (*model, controls, false);
        double worst = 0.0;
        for (size_t k = 0; k < reference.left.size(); ++k)
            worst = std::max ({ worst, double (std::fabs (vector.left[k] - reference.left[k])),
                                double (std::fabs (vector.right[k] - reference.right[k])) });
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

    const test::AllocationGuard guard;
    for (int step = 0; step < 100; ++step)
    {
        bank->controlUpdate();
        bank->process (input.data(), left.data(), right.data(), step == 50 ? 17 : 64);
    }
    bank->applyControls (controls);
    bank->loadModelFresh (*model);
    bank->loadModel (*model);
    bank->reset (controls);
    EXPECT_EQ (guard.allocations(), 0);
    EXPECT_EQ (guard.frees(), 0);
    EXPECT_EQ (guard.locks(), 0);
}

} // namespace
} // namespace kestrilon
