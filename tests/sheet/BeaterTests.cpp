// Beater presets, the hardness mapping, the sheet's side of a contact, the contact law and the
// contact-area averaging with its Bessel functions.
#include "sheet/strike/BeaterContact.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace kestrilon::sheet;

namespace
{
// Expected values of one preset, written out independently of makeBeaterPreset. The table below
// fills the rows by position, so reordering these fields silently shifts its numbers.
struct Row
{
    float mass, tipRadius, tipModulus, tipDamping, tipMassFraction, exponent, cap, footprint;
    float shaftRadius, shaftModulus, shaftDamping, shaftLength, shaftMassFraction;
    float feltThickness, feltStiffness, feltExponent, feltDamping;
    int pointCount;
    float pointSpread;
};

// clang-format off
const Row presetTable[15] = {
    { 0.048f, 0.005f, 1.49e10f, 0.25f, 0.33f, 1.5f, 1.9e8f, 0.0f,    0.007f,  1.2e9f, 0.35f, 0.025f, 0.59f, 0.0f, 0.0f, 2.5f, 0.0f, 1, 0.0f },
    { 0.052f, 0.005f, 1.49e10f, 0.25f, 0.33f, 1.5f, 1.9e8f, 0.0f,    0.0072f, 1.2e9f, 0.35f, 0.025f, 0.59f, 0.0f, 0.0f, 2.5f, 0.0f, 1, 0.0f },
    { 0.06f,  0.005f, 1.49e10f, 0.25f, 0.33f, 1.5f, 1.9e8f, 0.0f,    0.0077f, 1.2e9f, 0.35f, 0.025f, 0.59f, 0.0f, 0.0f, 2.5f, 0.0f, 1, 0.0f },
    { 0.066f, 0.005f, 1.49e10f, 0.25f, 0.33f, 1.5f, 1.9e8f, 0.0f,    0.008f,  1.2e9f, 0.35f, 0.025f, 0.59f, 0.0f, 0.0f, 2.5f, 0.0f, 1, 0.0f },
    { 0.035f, 0.0035f, 8e8f,    0.4f,  0.6f,  1.5f, 0.0f,   0.008f,  0.005f,  4e8f,   0.4f,  0.02f,  0.6f,  0.0f, 0.0f, 1.5f, 0.0f, 11, 0.012f },
    { 0.045f, 0.0012f, 3e8f,    0.5f,  0.5f,  1.5f, 0.0f,   0.02f,   0.005f,  1e9f,   0.4f,  0.02f,  0.5f,  0.002f, 3e5f, 1.5f, 0.8f, 50, 0.012f },
    { 0.03f,  0.012f, 5e7f,     0.3f,  0.6f,  1.5f, 0.0f,   0.018f,  0.005f,  1e9f,   0.4f,  0.02f,  0.6f,  0.005f, 8.5e7f, 2.5f, 0.3f, 1, 0.0f },
    { 0.032f, 0.012f, 2e8f,     0.3f,  0.6f,  1.5f, 0.0f,   0.016f,  0.005f,  1e9f,   0.4f,  0.02f,  0.6f,  0.0035f, 3.5e8f, 2.5f, 0.3f, 1, 0.0f },
    { 0.034f, 0.012f, 5e8f,     0.2f,  0.6f,  1.5f, 0.0f,   0.015f,  0.005f,  1e9f,   0.4f,  0.02f,  0.6f,  0.002f, 2.2e9f, 2.5f, 0.2f, 1, 0.0f },
    { 0.035f, 0.012f, 1.5e9f,   0.3f,  0.6f,  1.5f, 0.0f,   0.02f,   0.005f,  1e9f,   0.4f,  0.02f,  0.6f,  0.006f, 1.5e7f, 2.2f, 0.5f, 1, 0.0f },
    { 0.4f,   0.02f,  2e6f,     2.0f,  0.5f,  1.5f, 0.0f,   0.025f,  0.005f,  1e9f,   0.4f,  0.02f,  0.5f,  0.008f, 4.7e6f, 2.0f, 1.5f, 1, 0.0f },
    { 0.041f, 0.0025f, 2.2e11f, 0.01f, 0.33f, 1.5f, 0.0f,   0.0f,    0.0025f, 2.2e11f, 0.01f, 0.025f, 0.59f, 0.0f, 0.0f, 2.5f, 0.0f, 1, 0.0f },
    { 0.035f, 0.0125f, 5.8e9f,  0.12f, 0.6f,  1.5f, 0.0f,   0.0125f, 0.005f,  1e9f,   0.4f,  0.02f,  0.6f,  0.0f, 0.0f, 2.5f, 0.0f, 1, 0.0f },
    { 0.035f, 0.0125f, 1.95e9f, 0.05f, 0.6f,  1.5f, 0.0f,   0.0125f, 0.005f,  1e9f,   0.4f,  0.02f,  0.6f,  0.0f, 0.0f, 2.5f, 0.0f, 1, 0.0f },
    { 0.032f, 0.012f, 7.5e7f,   0.3f,  0.6f,  1.5f, 0.0f,   0.016f,  0.005f,  1e9f,   0.4f,  0.02f,  0.6f,  0.001f, 1e8f, 2.5f, 0.3f, 1, 0.0f },
};
// clang-format on

void expectRow (const BeaterPreset& b, const Row& r)
{
    EXPECT_EQ (b.mass, r.mass);
    EXPECT_EQ (b.tipRadius, r.tipRadius);
    EXPECT_EQ (b.tipModulus, r.tipModulus);
    EXPECT_EQ (b.tipDamping, r.tipDamping);
    EXPECT_EQ (b.tipMassFraction, r.tipMassFraction);
    EXPECT_EQ (b.exponent, r.exponent);
    EXPECT_EQ (b.stiffnessCap, r.cap);
    EXPECT_EQ (b.footprintRadius, r.footprint);
    EXPECT_EQ (b.shaftRadius, r.shaftRadius);
    EXPECT_EQ (b.shaftModulus, r.shaftModulus);
    EXPECT_EQ (b.shaftDamping, r.shaftDamping);
    EXPECT_EQ (b.shaftLength, r.shaftLength);
    EXPECT_EQ (b.shaftMassFraction, r.shaftMassFraction);
    EXPECT_EQ (b.feltThickness, r.feltThickness);
    EXPECT_EQ (b.feltStiffness, r.feltStiffness);
    EXPECT_EQ (b.feltExponent, r.feltExponent);
    EXPECT_EQ (b.feltDamping, r.feltDamping);
    EXPECT_EQ (b.pointCount, r.pointCount);
    EXPECT_EQ (b.pointSpread, r.pointSpread);
    // The table has no column for this field because it stays 0 in a fresh preset; applyHardness
    // sets it when it softens a capped tip.
    EXPECT_EQ (b.softenedStiffnessCap, 0.0f);
}

bool same (const BeaterPreset& a, const BeaterPreset& b)
{
    // The comparison is exact and field by field, and a NaN in any field makes it false. A field
    // added to BeaterPreset must be added here too, or the tests built on this helper will not
    // notice it.
    return a.mass == b.mass && a.tipRadius == b.tipRadius && a.tipModulus == b.tipModulus && a.tipDamping == b.tipDamping
           && a.shaftRadius == b.shaftRadius && a.shaftModulus == b.shaftModulus && a.shaftDamping == b.shaftDamping
           && a.shaftLength == b.shaftLength && a.tipMassFraction == b.tipMassFraction
           && a.shaftMassFraction == b.shaftMassFraction && a.exponent == b.exponent && a.stiffnessCap == b.stiffnessCap
           && a.feltThickness == b.feltThickness && a.feltStiffness == b.feltStiffness && a.feltExponent == b.feltExponent
           && a.feltDamping == b.feltDamping && a.footprintRadius == b.footprintRadius && a.pointCount == b.pointCount
           && a.pointSpread == b.pointSpread && a.softenedStiffnessCap == b.softenedStiffnessCap;
}

// Young's modulus, Poisson's ratio, density and thickness in SI units. The worked numbers further
// down hold for this sheet alone.
const SheetContactSide steelHalfMillimetre = makeSheetContactSide (2e11f, 0.3f, 7850.0f, 0.0005f);
} // namespace

TEST (BeaterPresets, FifteenRowsAsTabled)
{
    for (int i = 0; i < 15; ++i)
    {
        SCOPED_TRACE (i);
        // Material 0 and size 1 are the variant that leaves the tabled row unchanged, which is why
        // these two arguments recur throughout.
        expectRow (makeBeaterPreset (i, 0, 1), presetTable[i]);
    }
    // An unknown row gives the default-constructed preset, not the nearest row. It shares the mass
    // 0.052 with row 1 but has modulus 2e9 instead of 1.49e10, and no cap.
    const BeaterPreset fallback;
    for (int i : { -1, 15, 1000 })
    {
        const BeaterPreset b = makeBeaterPreset (i, 0, 1);
        EXPECT_TRUE (same (b, fallback)) << i;
        EXPECT_EQ (b.mass, 0.052f);
        EXPECT_EQ (b.tipModulus, 2e9f);
        EXPECT_EQ (b.stiffnessCap, 0.0f);
    }
}

TEST (BeaterPresets, StickVariantsAndTheRodIgnoringThem)
{
    // Tip radius by size index. Index 1 is the tabled 0.005, which is also what an index out of
    // range falls back to.
    const float radii[] = { 0.0035f, 0.005f, 0.0045f, 0.0065f, 0.003f };
    for (int row = 0; row < 4; ++row)
    {
        for (int size = 0; size < 5; ++size)
            EXPECT_EQ (makeBeaterPreset (row, 0, size).tipRadius, radii[size]);
        EXPECT_EQ (makeBeaterPreset (row, 0, 7).tipRadius, 0.005f);
        EXPECT_EQ (makeBeaterPreset (row, 0, -1).tipRadius, 0.005f);
        // Material 1 replaces modulus, damping and cap together, while the mass stays with the
        // row. Material 2 keeps the tabled modulus.
        const BeaterPreset soft = makeBeaterPreset (row, 1, 1);
        EXPECT_EQ (soft.tipModulus, 3e9f);
        EXPECT_EQ (soft.tipDamping, 0.05f);
        EXPECT_EQ (soft.stiffnessCap, 2.6e8f);
        EXPECT_EQ (makeBeaterPreset (row, 2, 1).tipModulus, 1.49e10f);
        EXPECT_EQ (makeBeaterPreset (row, 1, 1).mass, presetTable[row].mass);
    }
    // Row 11 must come out the same for any of these materials and sizes, including size 9, which
    // is out of range.
    const BeaterPreset rod = makeBeaterPreset (11, 0, 1);
    for (int material : { 0, 1, 3 })
        for (int size : { 0, 3, 4, 9 })
            EXPECT_TRUE (same (makeBeaterPreset (11, material, size), rod));
}

TEST (BeaterPresets, EngineBeaterMap)
{
    // The engine's beater index is not a row number: 0, 1, 2, 4 and 5 select rows 1, 9, 13, 11 and
    // 10. Indices out of range are clamped to the nearest end, whereas makeBeaterPreset falls back
    // to its default.
    EXPECT_TRUE (same (beaterPresetForIndex (0), makeBeaterPreset (1, 0, 1)));
    EXPECT_TRUE (same (beaterPresetForIndex (1), makeBeaterPreset (9, 0, 1)));
    EXPECT_TRUE (same (beaterPresetForIndex (2), makeBeaterPreset (13, 0, 1)));
    EXPECT_TRUE (same (beaterPresetForIndex (4), makeBeaterPreset (11, 0, 1)));
    EXPECT_TRUE (same (beaterPresetForIndex (5), makeBeaterPreset (10, 0, 1)));
    EXPECT_TRUE (same (beaterPresetForIndex (-4), beaterPresetForIndex (0)));
    EXPECT_TRUE (same (beaterPresetForIndex (9), beaterPresetForIndex (5)));

    // Index 3 has no row in the table, so its values are listed here. Its shaft has the same
    // radius, modulus and damping as the tip.
    const BeaterPreset ball = beaterPresetForIndex (3);
    const Row superball = { 0.021f, 0.0125f, 4e6f, 0.05f, 0.85f, 1.5f, 0.0f, 0.0125f, 0.0125f, 4e6f, 0.05f, 0.0f,
                            0.85f, 0.0f, 0.0f, 2.5f, 0.0f, 1, 0.0f };
    expectRow (ball, superball);
}

TEST (BeaterHardness, MiddleKeepsEndsHardenAndSoften)
{
    for (int i = 0; i < 15; ++i)
    {
        BeaterPreset b = makeBeaterPreset (i, 0, 1);
        // 0.5 is the neutral setting and has to leave each field bit for bit as it was.
        applyHardness (b, 0.5f);
        EXPECT_TRUE (same (b, makeBeaterPreset (i, 0, 1))) << i;

        BeaterPreset hard = makeBeaterPreset (i, 0, 1);
        applyHardness (hard, 1.0f);
        // Full hardness multiplies the stiffnesses and the cap by 4 and leaves the felt thickness
        // alone. Rows without felt or cap hold 0 there, and 0 stays 0.
        EXPECT_FLOAT_EQ (hard.tipModulus, 4.0f * presetTable[i].tipModulus);
        EXPECT_FLOAT_EQ (hard.shaftModulus, 4.0f * presetTable[i].shaftModulus);
        EXPECT_FLOAT_EQ (hard.feltStiffness, 4.0f * presetTable[i].feltStiffness);
        EXPECT_FLOAT_EQ (hard.stiffnessCap, 4.0f * presetTable[i].cap);
        EXPECT_EQ (hard.feltThickness, presetTable[i].feltThickness);
    }

    BeaterPreset stick = beaterPresetForIndex (0);
    applyHardness (stick, 0.0f);
    // At full softening the bare stick drops from 1.49e10 to 5e7 and gains a felt layer it did not
    // have.
    EXPECT_FLOAT_EQ (stick.tipModulus, 5e7f);
    EXPECT_FLOAT_EQ (stick.feltThickness, 0.005f);
    EXPECT_EQ (stick.feltExponent, 2.5f);
    EXPECT_FLOAT_EQ (stick.feltStiffness, 8.5e7f);
    EXPECT_EQ (stick.feltDamping, 0.25f);
    // The cap shrinks in the same ratio as the modulus: 1.9e8 * 5e7 / 1.49e10 is about 6.38e5. It
    // goes into a field of its own.
    EXPECT_FLOAT_EQ (stick.softenedStiffnessCap, 1.9e8f * 5e7f / 1.49e10f);
    EXPECT_FLOAT_EQ (stick.footprintRadius, 0.018f);

    BeaterPreset ball = beaterPresetForIndex (3);
    applyHardness (ball, 0.0f);
    // The ball is already soft, so it falls only to a quarter of its modulus and gets no felt,
    // though its footprint still widens from 0.0125 to 0.018.
    EXPECT_FLOAT_EQ (ball.tipModulus, 1e6f);
    EXPECT_EQ (ball.feltThickness, 0.0f);
    EXPECT_FLOAT_EQ (ball.footprintRadius, 0.018f);

    // Clamping: NaN and infinities count as the middle, -3 as 0 and 7 as 1.
    const struct { float given, meant; } clamps[] = {
        { std::numeric_limits<float>::quiet_NaN(), 0.5f }, { std::numeric_limits<float>::infinity(), 0.5f },
        { -3.0f, 0.0f }, { 7.0f, 1.0f },
    };
    // Both presets go through applyHardness, so the odd input must match its replacement in each
    // field, felt and footprint included. An infinity must not be clamped to 1.
    for (int beater = 0; beater < 6; ++beater)
        for (const auto& c : clamps)
        {
            BeaterPreset a = beaterPresetForIndex (beater), b = beaterPresetForIndex (beater);
            applyHardness (a, c.given);
            applyHardness (b, c.meant);
            EXPECT_TRUE (same (a, b)) << beater << " " << c.given;
        }
}

TEST (BeaterHardness, SofteningKeepsTheFeltForceAtFullCompression)
{
    // A felted mallet: felt softened, thickened so that its fully compressed force stays.
    for (int index : { 9, 10 })
    {
        const BeaterPreset before = makeBeaterPreset (index, 0, 1);
        BeaterPreset after = before;
        applyHardness (after, 0.1f);
        EXPECT_LT (after.feltStiffness, before.feltStiffness);
        EXPECT_GT (after.feltThickness, before.feltThickness);
        const double q = before.feltExponent;
        // The fully compressed felt force is K t^q. For row 10 it is 4.7e6 * 0.008^2 = 300.8. With
        // q = 2, a quarter of the stiffness needs twice the thickness; without thickening, the
        // softer felt would bottom out at a much smaller force.
        EXPECT_NEAR (after.feltStiffness * std::pow ((double) after.feltThickness, q),
                     before.feltStiffness * std::pow ((double) before.feltThickness, q),
                     1e-4 * before.feltStiffness * std::pow ((double) before.feltThickness, q));
    }

    // A bare hard tip barely softened gets a thin felt that carries the tip's own Hertz force
    // (against a rigid surface) at full compression.
    BeaterPreset rubber = makeBeaterPreset (13, 0, 1);
    applyHardness (rubber, 0.4999f);
    // With no felt both forces below would be 0 and agree trivially, so the test has to stop here.
    ASSERT_GT (rubber.feltThickness, 0.0f);
    const double t = rubber.feltThickness;
    // Hertz force of a sphere on a rigid plane, 4/3 E sqrt(R) t^1.5, using the already softened
    // modulus. Setting K t^2.5 equal to it gives K = 4/3 E sqrt(R) / t.
    const double tipForce = 4.0 / 3.0 * rubber.tipModulus * std::sqrt ((double) rubber.tipRadius) * std::pow (t, 1.5);
    EXPECT_NEAR (rubber.feltStiffness * std::pow (t, 2.5), tipForce, 0.01 * tipForce);
}

TEST (BeaterContactSide, WorkedValuesForTheStickOnHalfMillimetreSteel)
{
    const SheetContactSide s = steelHalfMillimetre;
    // E / (1 - nu^2) = 2e11 / 0.91.
    EXPECT_NEAR (s.plateModulus, 2.198e11, 0.001e11);
    // The point impedance of an infinite plate, 8 sqrt(D rho h). With D = 2.289 and rho h = 3.925
    // this gives 23.98.
    EXPECT_NEAR (s.impedance, 23.98, 0.01);
    EXPECT_FLOAT_EQ (s.halfThickness, 0.00025f);

    BeaterPreset stick = beaterPresetForIndex (0);
    applyHardness (stick, 0.5f);
    const ContactLaw law = makeContactLaw (stick, s, faceWeightForAngle (90.0f));
    // 4/3 E* sqrt(R), where 1/E* adds the compliances of tip and sheet: 1.49e10 and 2.198e11
    // combine to 1.395e10, and R is 0.005.
    EXPECT_NEAR (law.hertzStiffness, 1.3156e9, 0.0005e9);
    // This equals 2 pi R times the preset's cap: 2 pi * 0.005 * 1.9e8.
    EXPECT_NEAR (law.capStiffness, 5.969e6, 0.001e6);
    // The compression at which the Hertz force K x^1.5 meets the line capStiffness * x, so x =
    // (5.969e6 / 1.3156e9)^2 = 2.06e-5.
    EXPECT_NEAR (law.capCompression, 2.06e-5, 0.005e-5);
    // Only the tip's share of the mass takes part: 0.052 * 0.33.
    EXPECT_NEAR (law.effectiveMass, 0.01716, 0.00001);
    EXPECT_NEAR (bendingWavenumber (1000.0f, 2e11f, 0.3f, 7850.0f, 0.0005f), 90.7, 0.05);
}

TEST (BeaterContactSide, FaceWeightRunsFromShaftToTip)
{
    // The weight is 1 from 35 degrees upwards and 0 from 8 degrees downwards. Halfway, at (8 + 35)
    // / 2 = 21.5, it is 0.5. A NaN angle counts as the shaft.
    EXPECT_EQ (faceWeightForAngle (90.0f), 1.0f);
    EXPECT_EQ (faceWeightForAngle (35.0f), 1.0f);
    EXPECT_EQ (faceWeightForAngle (8.0f), 0.0f);
    EXPECT_EQ (faceWeightForAngle (-20.0f), 0.0f);
    EXPECT_EQ (faceWeightForAngle (std::numeric_limits<float>::quiet_NaN()), 0.0f);
    EXPECT_FLOAT_EQ (faceWeightForAngle (21.5f), 0.5f);

    // At the shaft the radius is that of the shaft pressed on the sheet's half thickness.
    const BeaterPreset b = makeBeaterPreset (1, 0, 1);
    const ContactLaw shaft = makeContactLaw (b, steelHalfMillimetre, 0.0f);
    // The geometric mean of shaft radius and half thickness, about 1.34e-3.
    EXPECT_NEAR (shaft.radius, std::sqrt (0.0072 * 0.00025), 1e-7);
    // The law's modulus is the beater's own. Combined with the sheet's it would be about 1.193e9,
    // well outside this tolerance.
    EXPECT_NEAR (shaft.modulus, 1.2e9, 1e-5 * 1.2e9);
    EXPECT_FLOAT_EQ (shaft.effectiveMass, 0.052f * 0.59f);
}

TEST (BeaterLaw, ForceIsContinuousAndItsEnergyAndStiffnessAgree)
{
    // The softened stick carries felt over a capped core; the felt mallet felt over a bare core.
    BeaterPreset softStick = beaterPresetForIndex (0);
    applyHardness (softStick, 0.2f);
    // Together the four laws cover a capped core without felt, felt over a capped core, and two
    // felts over an uncapped core.
    const BeaterPreset laws[] = { beaterPresetForIndex (0), softStick, beaterPresetForIndex (1), beaterPresetForIndex (5) };
    for (const BeaterPreset& p : laws)
    {
        const ContactLaw law = makeContactLaw (p, steelHalfMillimetre, 1.0f);
        // No compression, a gap and a NaN all have to give zero force, so a bad value does not
        // spread through the contact.
        EXPECT_EQ (law.elasticForce (0.0f), 0.0f);
        EXPECT_EQ (law.elasticForce (-1e-3f), 0.0f);
        EXPECT_EQ (law.elasticForce (std::numeric_limits<float>::quiet_NaN()), 0.0f);
        EXPECT_EQ (law.contactEnergy (-1.0f), 0.0f);
        EXPECT_EQ (law.tangentStiffness (0.0f), 0.0f);

        // The two samples are 2e-5 apart in relative terms. A power law with exponent 2.5 changes
        // by about 5e-5 over that distance, so the tolerance of 1e-3 passes smooth growth but not
        // a real jump.
        const auto continuousAt = [&law] (float x) {
            const float below = law.elasticForce (x * (1.0f - 1e-5f)), above = law.elasticForce (x * (1.0f + 1e-5f));
            EXPECT_NEAR (below, above, 1e-3 * std::max (above, 1e-6f)) << "at " << x;
        };
        // The branches change at the end of the felt, and again where the cap sets in. The cap's
        // compression is counted from the end of the felt.
        if (law.hasFelt())
            continuousAt (law.feltThickness);
        if (law.capStiffness > 0.0f)
            continuousAt (law.feltThickness + law.capCompression);

        // Energy is the integral of the force, stiffness its slope.
        const double top = 3.0 * (law.feltThickness + law.capCompression) + 2e-4;
        double integral = 0.0;
        const int steps = 20000;
        for (int i = 0; i < steps; ++i)
        {
            const double a = top * i / steps, b = top * (i + 1) / steps;
            // Trapezoidal rule on the float force, summed in double so that 20000 small terms do
            // not lose accuracy.
            integral += 0.5 * (law.elasticForce ((float) a) + law.elasticForce ((float) b)) * (b - a);
        }
        EXPECT_NEAR (law.contactEnergy ((float) top), integral, 2e-3 * integral);
        for (double x : { 0.3 * top, 0.6 * top, 0.95 * top })
        {
            // The step is proportional to x: small enough for the slope, yet large enough that the
            // difference of two float forces is not lost in rounding.
            const double h = 1e-3 * x;
            const double slope = (law.elasticForce ((float) (x + h)) - law.elasticForce ((float) (x - h))) / (2 * h);
            EXPECT_NEAR (law.tangentStiffness ((float) x), slope, 0.01 * slope);
        }

        // The largest compression stores the beater's kinetic energy.
        const float m = law.effectiveMass, v = 3.0f;
        // maxCompression has to be the inverse of contactEnergy. For the plain stick the energy to
        // store is 0.5 * 0.01716 * 9, about 0.077.
        const float deepest = law.maxCompression (m, v);
        EXPECT_NEAR (law.contactEnergy (deepest), 0.5 * m * v * v, 1e-4 * m * v * v);
    }
}

TEST (BeaterLaw, DampingClosesHarderOpensSofterAndSwitchesOffTheFelt)
{
    const ContactLaw law = makeContactLaw (beaterPresetForIndex (1), steelHalfMillimetre, 1.0f);
    ASSERT_TRUE (law.hasFelt());
    // One compression inside the felt and one beyond it, because the damping coefficient changes
    // from the felt's to the core's at the felt thickness.
    const float inFelt = 0.5f * law.feltThickness;
    const float inCore = law.feltThickness * 1.5f;
    const float Fe = law.elasticForce (inFelt);
    // While closing, a positive speed raises the elastic force by the factor 1 + damping * speed.
    EXPECT_FLOAT_EQ (law.contactForce (inFelt, 2.0f), Fe * (1.0f + law.feltDamping * 2.0f));
    const float Fc = law.elasticForce (inCore);
    EXPECT_FLOAT_EQ (law.contactForce (inCore, 2.0f), Fc * (1.0f + law.coreDamping * 2.0f));

    float previous = Fe;
    // While opening, that same factor would turn negative at speed -1 / damping and the beater
    // would pull on the sheet. The force must instead stay positive and keep falling towards 0 as
    // the opening speed grows.
    for (float u : { -0.1f, -1.0f, -10.0f, -1e3f, -1e6f })
    {
        const float F = law.contactForce (inFelt, u);
        EXPECT_GT (F, 0.0f);
        EXPECT_LT (F, previous);
        previous = F;
    }
    EXPECT_LT (previous, 1e-4f * Fe);
}

TEST (BeaterAveraging, BesselFunctionsAgainstPublishedValues)
{
    // J0 and J1 are rational and asymptotic approximations good to about 1e-8, as is the upward
    // recurrence above the order; the downward recurrence below it, started at order
    // 2 floor((n + sqrt(40 n)) / 2), is good to about 1e-5.
    const struct { int n; double x, value, tolerance; } table[] = {
        { 0, 1.0, 0.7651976866, 2e-8 },   { 1, 1.0, 0.4400505857, 2e-8 },   { 0, 5.0, -0.1775967713, 2e-8 },
        { 1, 5.0, -0.3275791376, 2e-8 },  { 0, 10.0, -0.2459357645, 2e-8 }, { 1, 10.0, 0.0434727462, 2e-8 },
        { 1, -2.0, -0.5767248078, 2e-8 }, { 0, -2.0, 0.2238907791, 2e-8 },  { 2, 10.0, 0.2546303137, 2e-8 },
        { 3, 20.0, -0.0989013946, 2e-8 }, { 2, 1.0, 0.1149034849, 1e-5 },   { 5, 2.0, 0.0070396298, 1e-5 },
        { 3, -4.0, -0.4301714739, 1e-5 }, { 10, 10.0, 0.2074861066, 1e-5 }, { 2, 0.0, 0.0, 0.0 },
    };
    // The negative arguments check parity: J0 is even, J1 and J3 are odd. By the starting rule
    // above, order 2 begins its downward recurrence at 2 * floor(5.47) = 10 and order 10 at 30.
    // The last row must be exactly 0, because at x = 0 the recurrences would divide by zero.
    for (const auto& t : table)
        EXPECT_NEAR (besselJn (t.n, t.x), t.value, t.tolerance) << "J" << t.n << "(" << t.x << ")";
    for (double x : { -9.0, -1.0, 0.3, 4.0, 12.0 })
    {
        // Orders 0 and 1 must be handed straight to their own functions, hence exact equality.
        EXPECT_EQ (besselJn (1, x), besselJ1 (x));
        EXPECT_EQ (besselJn (0, x), besselJ0 (x));
    }
    EXPECT_EQ (besselJn (4, std::numeric_limits<double>::quiet_NaN()), 0.0);
}

TEST (BeaterAveraging, DiscAverageOfABendingWave)
{
    // A contact of zero radius averages nothing, so the factor is exactly 1.
    EXPECT_EQ (contactAveraging (500.0f, 0.0f), 1.0f);
    // The average is 2 J1(ka) / (ka), roughly 1 - (ka)^2 / 8. At ka = 5e-5 the departure from 1 is
    // about 3e-10, too small for a float to show.
    EXPECT_EQ (contactAveraging (0.5f, 1e-4f), 1.0f);
    EXPECT_NEAR (contactAveraging (1.0f, 1.0f), 2.0 * 0.4400505857, 1e-7);
    // 3.8317 is the first positive zero of J1: there the wave cancels over the disc. Beyond it the
    // factor turns negative, and the sign must be kept rather than clipped.
    EXPECT_NEAR (contactAveraging (3.8317f, 1.0f), 0.0, 2e-5);
    EXPECT_LT (contactAveraging (5.0f, 1.0f), 0.0f);

    const float f[] = { 100.0f, 2000.0f, 15000.0f, 40000.0f };
    // The fifth entry lies past the four modes asked for and must keep its 9, which shows that
    // nothing is written beyond the count.
    float out[5] = { 9, 9, 9, 9, 9 };
    const float a = 0.004f;
    contactAveragingForModes (f, 4, a, 2e11f, 0.3f, 7850.0f, 0.0005f, out);
    // The batch call has to match the two single steps, frequency to wavenumber and wavenumber to
    // average.
    for (int i = 0; i < 4; ++i)
        EXPECT_NEAR (out[i], contactAveraging (bendingWavenumber (f[i], 2e11f, 0.3f, 7850.0f, 0.0005f), a), 1e-6);
    EXPECT_EQ (out[4], 9.0f);
    // A count of 0 must not write even the first output.
    contactAveragingForModes (f, 0, a, 2e11f, 0.3f, 7850.0f, 0.0005f, out + 4);
    EXPECT_EQ (out[4], 9.0f);
}
