// The contact simulation against the Hertzian impact's closed form, momentum balance for every
// beater, and the refusal and limit rules of a strike.
#include "sheet/strike/ContactSimulation.h"
#include "tests/support/AllocationGuard.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>

using namespace kestrilon::sheet;

namespace
{
const SheetContactSide steel = makeSheetContactSide (2e11f, 0.3f, 7850.0f, 0.0005f);

ImpactDescriptor square (float velocity)
{
    ImpactDescriptor d;
    d.velocity = velocity;
    d.impactSpeed = speedForVelocity (velocity);
    d.angle = 90.0f;
    return d;
}

// An undamped Hertz sphere with no cap and no felt: the textbook impact.
BeaterPreset hertzSphere()
{
    BeaterPreset b;
    b.mass = 0.02f;
    b.tipMassFraction = 1.0f;
    b.tipRadius = 0.01f;
    b.tipModulus = 1e7f;
    b.tipDamping = 0.0f;
    b.stiffnessCap = 0.0f;
    return b;
}
} // namespace

TEST (ContactHertz, ImpactOnARigidSheetMatchesTheClosedForm)
{
    // A sheet so stiff and heavy that it neither yields nor moves.
    SheetContactSide rigid { 1e30f, 1e12f, 0.0f };
    const BeaterPreset sphere = hertzSphere();
    auto pulse = std::make_unique<ContactPulse>();

    for (float speed : { 0.5f, 1.0f, 3.0f })
    {
        SCOPED_TRACE (speed);
        ImpactDescriptor d;
        d.impactSpeed = speed;
        d.angle = 90.0f;
        const double rate = 1e6;
        ASSERT_TRUE (simulateContact (sphere, rigid, d, rate, *pulse));
        EXPECT_EQ (pulse->cutOff, 0);

        // F = k delta^1.5 with k = (4/3) sqrt(R) E: deepest compression (5 m v^2 / 4k)^(2/5),
        // contact time 2.9432 delta_max / v, full rebound and an impulse of 2 m v.
        const double m = 0.02, k = 4.0 / 3.0 * std::sqrt (0.01) * 1e7;
        const double deepest = std::pow (5.0 * m * speed * speed / (4.0 * k), 0.4);
        EXPECT_NEAR (pulse->contactDuration, 2.9432 * deepest / speed, 0.003 * 2.9432 * deepest / speed);
        EXPECT_NEAR (pulse->peakForce, k * std::pow (deepest, 1.5), 0.002 * k * std::pow (deepest, 1.5));
        EXPECT_NEAR (pulse->impulse, 2.0 * m * speed, 0.002 * 2.0 * m * speed);
        EXPECT_NEAR (pulse->reboundRatio, 1.0, 0.002);
        // The Hertz contact circle: a^2 = R delta.
        EXPECT_NEAR (pulse->contactRadius, std::sqrt (0.01 * deepest), 0.002 * std::sqrt (0.01 * deepest));
        EXPECT_EQ (pulse->effectiveMass, 0.02f);
        EXPECT_EQ (pulse->impactSpeed, speed);
    }
}

TEST (ContactMomentum, EveryBeaterGivesTheSheetWhatItLoses)
{
    // The beater's momentum change m v0 (1 + rebound) is the force's impulse. Sampled finely enough
    // that the sum of the samples is the integral.
    auto pulse = std::make_unique<ContactPulse>();
    struct Case { const char* name; BeaterPreset preset; };
    const Case cases[] = {
        { "Stick", beaterPresetForIndex (0) },      { "Felt mallet", beaterPresetForIndex (1) },
        { "Rubber mallet", beaterPresetForIndex (2) }, { "Superball", beaterPresetForIndex (3) },
        { "Metal rod", beaterPresetForIndex (4) },  { "Hand", beaterPresetForIndex (5) },
        { "brush preset 4", makeBeaterPreset (4, 0, 1) }, { "brush preset 5", makeBeaterPreset (5, 0, 1) },
    };
    for (const Case& c : cases)
        for (float hardness : { 0.0f, 0.5f, 1.0f })
            for (float velocity : { 0.1f, 0.9f })
            {
                SCOPED_TRACE (testing::Message() << c.name << " hardness " << hardness << " velocity " << velocity);
                BeaterPreset b = c.preset;
                applyHardness (b, hardness);
                ASSERT_TRUE (simulateContact (b, steel, square (velocity), 48000.0, *pulse));
                // Choose a rate that puts about 1000 samples into the contact. (The metal rod
                // never bounces off the thin sheet: the sheet's dashpot stops it within a few
                // milliseconds and the pulse ends at the work limit, with the rod at rest.)
                const double rate = std::min (2e7, 1000.0 / std::max (pulse->contactDuration, 1e-6f));
                ASSERT_TRUE (simulateContact (b, steel, square (velocity), rate, *pulse));
                const double lost = pulse->effectiveMass * pulse->impactSpeed * (1.0 + pulse->reboundRatio);
                if (b.pointCount == 1)
                {
                    EXPECT_NEAR (pulse->impulse, lost, 0.01 * lost);
                }
                else
                {
                    // Many brief point contacts spread over the landing: the samples resolve each
                    // contact only coarsely, and a mean final velocity still toward the sheet
                    // counts as no rebound, so the balance holds only as a bound.
                    EXPECT_LT (pulse->impulse, 1.05 * lost);
                    EXPECT_GT (pulse->impulse, 0.5 * lost);
                }
                EXPECT_GT (pulse->peakForce, 0.0f);
                EXPECT_LE (pulse->reboundRatio, 1.0f);
            }
}

TEST (ContactPulseShape, NaturalPulsesStartAndEndAtZero)
{
    auto pulse = std::make_unique<ContactPulse>();
    for (int beater = 0; beater < 6; ++beater)
        for (float hardness : { 0.0f, 0.3f, 0.5f, 0.8f, 1.0f })
            for (double rate : { 44100.0, 48000.0, 96000.0, 192000.0 })
            {
                BeaterPreset b = beaterPresetForIndex (beater);
                applyHardness (b, hardness);
                ASSERT_TRUE (simulateContact (b, steel, square (0.6f), rate, *pulse));
                // Only the hard metal rod, which the sheet's dashpot brings to rest without a
                // rebound, runs into the work limit; the hand's long push outlasts 4096 samples
                // above 48 kHz.
                if (beater != 4 && (beater != 5 || rate <= 48000.0))
                {
                    EXPECT_EQ (pulse->cutOff, 0) << beater << " " << hardness << " " << rate;
                }
                ASSERT_GE (pulse->sampleCount, 2);
                EXPECT_EQ (pulse->samples[0], 0.0f);
                EXPECT_EQ (pulse->samples[pulse->sampleCount - 1], 0.0f);
                for (int i = 0; i < pulse->sampleCount; ++i)
                    ASSERT_TRUE (std::isfinite (pulse->samples[i]) && pulse->samples[i] >= 0.0f);
            }

    // Velocity maps to 0.8 .. 8 m/s; an explicit speed wins.
    EXPECT_FLOAT_EQ (speedForVelocity (0.0f), 0.8f);
    EXPECT_FLOAT_EQ (speedForVelocity (1.0f), 8.0f);
    EXPECT_FLOAT_EQ (speedForVelocity (std::numeric_limits<float>::quiet_NaN()), 0.8f);
    EXPECT_FLOAT_EQ (speedForVelocity (3.0f), 8.0f);
    ImpactDescriptor d = square (1.0f);
    d.impactSpeed = 2.5f;
    ASSERT_TRUE (simulateContact (beaterPresetForIndex (0), steel, d, 48000.0, *pulse));
    EXPECT_EQ (pulse->impactSpeed, 2.5f);
    d.impactSpeed = 0.0f;
    d.velocity = 0.0f;
    ASSERT_TRUE (simulateContact (beaterPresetForIndex (0), steel, d, 48000.0, *pulse));
    EXPECT_FLOAT_EQ (pulse->impactSpeed, 0.8f);
}

TEST (ContactPulseShape, ContactRadiusFromHertzOrTheRoundedFace)
{
    auto pulse = std::make_unique<ContactPulse>();
    // The hard stick has no footprint: its radius is the Hertz radius at the peak force.
    BeaterPreset stick = beaterPresetForIndex (0);
    ASSERT_TRUE (simulateContact (stick, steel, square (0.5f), 48000.0, *pulse));
    const ContactLaw law = makeContactLaw (stick, steel, 1.0f);
    const double aH = std::cbrt (0.75 * pulse->peakForce * law.radius * (1.0 / law.modulus + 1.0 / steel.plateModulus));
    EXPECT_NEAR (pulse->contactRadius, aH, 1e-6 * aH + 1e-9);

    // The felt mallet presses its rounded face in: a wider patch, never wider than the face.
    const BeaterPreset felt = beaterPresetForIndex (1);
    ASSERT_TRUE (simulateContact (felt, steel, square (0.5f), 48000.0, *pulse));
    EXPECT_GT (pulse->contactRadius, 10.0 * aH);
    EXPECT_LE (pulse->contactRadius, felt.footprintRadius);

    // A soft stick has been given a footprint by softening.
    BeaterPreset soft = beaterPresetForIndex (0);
    applyHardness (soft, 0.2f);
    ASSERT_TRUE (simulateContact (soft, steel, square (0.5f), 48000.0, *pulse));
    EXPECT_GT (pulse->contactRadius, aH);
}

TEST (ContactRefusal, InvalidStrikesProduceNothing)
{
    auto pulse = std::make_unique<ContactPulse>();
    const BeaterPreset good = beaterPresetForIndex (0);
    BeaterPreset massless = good;
    massless.mass = 0.0f;
    BeaterPreset noTip = good;
    noTip.tipRadius = std::numeric_limits<float>::quiet_NaN();
    SheetContactSide noImpedance = steel;
    noImpedance.impedance = 0.0f;
    const struct { BeaterPreset b; SheetContactSide s; double rate; } cases[] = {
        { good, steel, 0.0 }, { good, steel, -48000.0 }, { good, steel, std::numeric_limits<double>::quiet_NaN() },
        { massless, steel, 48000.0 }, { noTip, steel, 48000.0 }, { good, noImpedance, 48000.0 },
    };
    for (const auto& c : cases)
    {
        pulse->sampleCount = 77;
        pulse->peakForce = 5.0f;
        EXPECT_FALSE (simulateContact (c.b, c.s, square (0.5f), c.rate, *pulse));
        EXPECT_EQ (pulse->sampleCount, 0);
        EXPECT_EQ (pulse->peakForce, 0.0f);
        EXPECT_EQ (pulse->impulse, 0.0f);
    }
}

TEST (ContactLimits, WorkLimitCutsAndFadesAPulse)
{
    // A stick on a sheet that gives way almost freely: the fastest rate k / Z asks for the full 96
    // substeps, and the beater keeps pushing until 60000 substeps (625 samples) are spent.
    auto pulse = std::make_unique<ContactPulse>();
    SheetContactSide yielding = steel;
    yielding.impedance = 0.01f;
    ASSERT_TRUE (simulateContact (beaterPresetForIndex (0), yielding, square (0.5f), 48000.0, *pulse));
    EXPECT_EQ (pulse->cutOff, 1);
    EXPECT_EQ (pulse->sampleCount, 625);
    EXPECT_EQ (pulse->samples[624], 0.0f);
    EXPECT_GT (pulse->samples[616], 0.0f);
    EXPECT_EQ (pulse->reboundRatio, 0.0f);

    // A heavy soft hand at a high rate runs into the 4096-sample limit instead.
    BeaterPreset hand = beaterPresetForIndex (5);
    hand.mass = 40.0f;
    ASSERT_TRUE (simulateContact (hand, steel, square (0.5f), 1e6, *pulse));
    EXPECT_EQ (pulse->cutOff, 1);
    EXPECT_EQ (pulse->sampleCount, ContactPulse::maxSamples);
    EXPECT_EQ (pulse->samples[ContactPulse::maxSamples - 1], 0.0f);
    // The fade: the last 8 samples ramp down by i / 8.
    const float beforeFade = pulse->samples[ContactPulse::maxSamples - 9];
    EXPECT_GT (beforeFade, 0.0f);
    EXPECT_NEAR (pulse->samples[ContactPulse::maxSamples - 2] / pulse->samples[ContactPulse::maxSamples - 8], 1.0 / 7.0, 0.01);
}

TEST (ContactEdge, EdgeStrikeMeetsARigidEdgeAtTheShaft)
{
    auto pulse = std::make_unique<ContactPulse>();
    ImpactDescriptor d = square (0.5f);
    d.edgeFlag = 1;
    ASSERT_TRUE (simulateContact (beaterPresetForIndex (0), steel, d, 48000.0, *pulse));
    EXPECT_EQ (pulse->edgeTerm, 0.5f);
    // At the shaft law the shaft's share of the mass moves.
    EXPECT_FLOAT_EQ (pulse->effectiveMass, 0.052f * 0.59f);
}

TEST (ContactRealtime, SimulationAndAveragingDoNotAllocate)
{
    KESTRILON_REQUIRE_ALLOCATION_COUNTING();
    auto pulse = std::make_unique<ContactPulse>();
    const float f[] = { 100.0f, 1000.0f, 10000.0f };
    float out[3];
    kestrilon::test::AllocationGuard guard;
    for (int beater = 0; beater < 6; ++beater)
    {
        BeaterPreset b = beaterPresetForIndex (beater);
        applyHardness (b, 0.3f);
        simulateContact (b, steel, square (0.7f), 48000.0, *pulse);
    }
    simulateContact (makeBeaterPreset (5, 0, 1), steel, square (0.7f), 48000.0, *pulse);
    contactAveragingForModes (f, 3, 0.003f, 2e11f, 0.3f, 7850.0f, 0.0005f, out);
    EXPECT_EQ (guard.allocations(), 0);
    EXPECT_EQ (guard.locks(), 0);
}
