// The shake model compiler: the model-rate divisor, validation and clamps, inactive mountings, the
// Ritz set's stability bound, the cost back-off, the high-mode list, the basis cache, cancel and the
// point shapes against a direct projection of the cached basis.
#include "core/SheetMaterialTable.h"
#include "sheet/shake/ShakeModelCompiler.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <set>
#include <utility>
#include <vector>

using namespace kestrilon::sheet;

namespace
{
// Compiles shake models from settings and checks the relations that the result must satisfy at its
// model rate. Parameters are clamped, a basis is solved or taken from a ShakeBasisCache, its lower
// modes become the Ritz set, and leftover basis modes plus analytic ones fill the high-mode list.
// The CompilerDefaultSheet tests share one compiled model and one cache, built once before them;
// compiling another sheet through that cache replaces the basis it holds. Tests that must see an
// empty cache or count solves from zero create their own.
constexpr double pi = 3.14159265358979323846;
const double notANumber = std::numeric_limits<double>::quiet_NaN();

ShakeModelParams defaultShake()
{
    return makeShakeModelParams (kestrilon::SheetSettings {}, 48000.0);
}

/** The default hung sheet, compiled once for the whole suite. */
class CompilerDefaultSheet : public ::testing::Test
{
protected:
    // Runs once before the suite's first test. A failed compile is only recorded in ok, so a test
    // should check ok or valid before it relies on the model.
    static void SetUpTestSuite()
    {
        cache = new ShakeBasisCache();
        model = new CompiledShakeModel();
        ok = compileEngineModel (*cache, defaultShake(), *model, nullptr);
    }
    static void TearDownTestSuite()
    {
        delete model;
        delete cache;
    }
    static inline ShakeBasisCache* cache = nullptr;
    static inline CompiledShakeModel* model = nullptr;
    static inline bool ok = false;
};
} // namespace

TEST (CompilerRate, DivisorTableAndOverride)
{
    struct Case
    {
        double rate;
        int divisor;
        double modelRate;
    };
    // The table fits sampleRate / 12000 rounded to the nearest whole number and never less than 1:
    // 88200 gives 7.35 and so 7, 18000 gives 1.5 and so 2, and 8000 stays at 1.
    for (const Case& c : { Case { 48000.0, 4, 12000.0 }, Case { 44100.0, 4, 11025.0 }, Case { 96000.0, 8, 12000.0 },
                           Case { 88200.0, 7, 12600.0 }, Case { 8000.0, 1, 8000.0 }, Case { 18000.0, 2, 9000.0 } })
    {
        ShakeModelParams p = defaultShake();
        p.sampleRate = c.rate;
        EXPECT_EQ (modelRateDivisor (p), c.divisor) << c.rate;
        EXPECT_EQ (modelRateDivisorForRate (c.rate), c.divisor) << c.rate;
        EXPECT_DOUBLE_EQ (c.rate / modelRateDivisor (p), c.modelRate) << c.rate;
    }
    // Rates that make no sense still give 1, a divisor that callers can divide by.
    for (double bad : { notANumber, 0.0, -48000.0, std::numeric_limits<double>::infinity() })
        EXPECT_EQ (modelRateDivisorForRate (bad), 1) << bad;

    ShakeModelParams p = defaultShake();
    p.rateDivisor = 3;
    EXPECT_EQ (modelRateDivisor (p), 3);

    // The override reaches the compiled model; an inactive mounting is enough to see it quickly.
    p.mounting = 2;
    ShakeBasisCache cache;
    CompiledShakeModel out;
    ASSERT_TRUE (compileEngineModel (cache, p, out, nullptr));
    EXPECT_EQ (out.rateDivisor, 3);
    EXPECT_DOUBLE_EQ (out.modelRate, 16000.0);
    EXPECT_DOUBLE_EQ (out.timeStep, 1.0 / 16000.0);
}

TEST (CompilerParams, MakeCompareAndLayout)
{
    kestrilon::SheetSettings settings;
    settings.width = 0.9;
    settings.material = 42;
    settings.pickupLX = 0.1;
    const ShakeModelParams p = makeShakeModelParams (settings, 44100.0);
    EXPECT_EQ (p.width, 0.9);
    EXPECT_EQ (p.material, kestrilon::sheetMaterialCount - 1);
    EXPECT_EQ (p.pickupLX, 0.1);
    EXPECT_EQ (p.sampleRate, 44100.0);
    EXPECT_EQ (p.bowAmplitude, 1.0);
    EXPECT_TRUE (p.useMaterialLoss);
    EXPECT_FALSE (p.noCostBackoff);

    ShakeModelParams q = p;
    q.serial = 17;
    EXPECT_TRUE (sameShakeModelParams (p, q));

    q = p;
    // Damping counts in the full comparison but not in the layout one, so equal layout is the
    // weaker condition.
    q.damping = 1;
    EXPECT_FALSE (sameShakeModelParams (p, q));
    EXPECT_TRUE (sameShakeModelLayout (p, q));

    q = p;
    q.rateDivisor = 4; // the derived divisor at 44.1 kHz is 4 too
    EXPECT_TRUE (sameShakeModelParams (p, q));
    q.rateDivisor = 3;
    EXPECT_FALSE (sameShakeModelLayout (p, q));

    ShakeModelParams a = p, b = p;
    // NaN compares unequal to itself, so even identical copies differ. A comparison by bytes would
    // call them the same.
    a.width = b.width = notANumber;
    EXPECT_FALSE (sameShakeModelParams (a, b));
    EXPECT_FALSE (sameShakeModelLayout (a, b));
}

TEST (CompilerValidation, InvalidParamsLeaveTheModelUntouched)
{
    ShakeBasisCache cache;
    CompiledShakeModel out;
    out.ritzCount = 1234; // a marker the compile must not overwrite
    for (int field = 0; field < 5; ++field)
        for (double bad : { notANumber, 0.0, -1.0 })
        {
            ShakeModelParams p = defaultShake();
            // Pointers into p, in the order that field counts them. p is rebuilt on each pass, so
            // a spoiled value does not reach the next one.
            double* target[] = { &p.width, &p.height, &p.thickness, &p.sampleRate, &p.bowAmplitude };
            if (field == 4 && bad != notANumber)
                continue; // any finite bow is allowed
            *target[field] = bad;
            EXPECT_FALSE (compileEngineModel (cache, p, out, nullptr)) << field << " " << bad;
            EXPECT_EQ (out.ritzCount, 1234);
        }
    EXPECT_EQ (cache.basis, nullptr);
    EXPECT_EQ (cache.basisVersion, 0);
}

TEST (CompilerValidation, OtherMountingsAreValidAndInactive)
{
    for (int mounting : { 1, 2, 3, 7 })
    {
        ShakeModelParams p = defaultShake();
        p.mounting = mounting;
        p.serial = 5;
        ShakeBasisCache cache;
        CompiledShakeModel out;
        // Returning true with inactive set is not a failure: the clamped parameters, serial and
        // divisor are filled in, but no basis is solved and the tables stay empty. Mounting 7 is
        // clamped to 3 first.
        ASSERT_TRUE (compileEngineModel (cache, p, out, nullptr)) << mounting;
        EXPECT_TRUE (out.valid);
        EXPECT_TRUE (out.inactive);
        EXPECT_EQ (out.params.mounting, std::min (mounting, 3));
        EXPECT_EQ (out.params.serial, 5);
        EXPECT_EQ (out.rateDivisor, 4);
        EXPECT_EQ (out.ritzCount, 0);
        EXPECT_TRUE (out.highModes.empty());
        EXPECT_TRUE (out.ritzVectors.empty());
        EXPECT_TRUE (out.secondBasisRows.empty());
        EXPECT_EQ (cache.basis, nullptr);
    }
}

TEST_F (CompilerDefaultSheet, RitzSetIsStableAtTheModelRate)
{
    ASSERT_TRUE (ok);
    const CompiledShakeModel& m = *model;
    ASSERT_TRUE (m.valid);
    EXPECT_FALSE (m.inactive);
    EXPECT_EQ (m.basisVersion, 1);
    EXPECT_EQ (m.rateDivisor, 4);
    EXPECT_DOUBLE_EQ (m.modelRate, 12000.0);
    EXPECT_GE (m.rigidCount, 0); // the drive spring holds the swing on the bar above 0.5 Hz
    EXPECT_GT (m.ritzCount, 0);
    EXPECT_LE (m.ritzCount, maxShakeRitzModes);
    EXPECT_EQ (m.solvedCount + m.rigidCount, m.basisNx * m.basisNy);

    const kestrilon::SheetMaterial& steel = kestrilon::SheetMaterialTable[0];
    const double h = 0.0005;
    EXPECT_DOUBLE_EQ (m.surfaceDensity, steel.density * h);
    EXPECT_NEAR (m.flexuralRigidity, steel.youngsModulus * h * h * h / (12.0 * (1.0 - 0.09)), 1e-12);
    // Thickness cancels, so this equals E / (8 rho) whatever h is.
    EXPECT_NEAR (m.membraneCoefficient, steel.youngsModulus * h / (8.0 * steel.density * h), 1e-6);

    const size_t R = (size_t) m.ritzCount;
    ASSERT_EQ (m.ritzOmega.size(), R);
    ASSERT_EQ (m.ritzVectors.size(), R * (size_t) (m.basisNx * m.basisNy));
    const double dt = m.timeStep;
    for (size_t r = 0; r < R; ++r)
    {
        // omega dt below pi / 2 means a frequency below a quarter of the model rate, 3000 Hz at 12
        // kHz. It keeps the cosine below positive; at the bound itself the lead and lag scales
        // would divide by zero.
        EXPECT_LT (m.ritzOmega[r] * dt, pi / 2.0) << r;
        EXPECT_GT (m.ritzOmega[r], pi) << r; // no rigid mode left
        if (r > 0)
        {
            EXPECT_GE (m.ritzOmega[r], m.ritzOmega[r - 1]);
        }
        const double cosine = std::cos (m.ritzOmega[r] * dt);
        EXPECT_GT (cosine, 0.0);
        EXPECT_NEAR (m.ritzLeadScale[r] * cosine, 1.0 + m.ritzSigma[r] * dt, 1e-12);
        EXPECT_NEAR (m.ritzLagScale[r] * cosine, 1.0 - m.ritzSigma[r] * dt, 1e-12);
        EXPECT_NEAR (m.ritzInverseLead[r] * m.ritzLeadScale[r], 1.0, 1e-12);
    }
    EXPECT_NEAR (m.ritzTopHz, m.ritzOmega[R - 1] / (2.0 * pi), 1e-9);
    // The first mode past the Ritz set (if any) would break the bound.
    if (m.highRitzCount > 0 && m.ritzCount < maxShakeRitzModes)
    {
        EXPECT_GE (m.highModes[0].omega, 2.0 * pi * m.modelRate * 0.25 * 0.999999999);
    }
}

TEST_F (CompilerDefaultSheet, DecayLawAtReferenceFrequencies)
{
    // T60 = max(0.3, 4 (f / 100)^-0.35) below the floor of 50 Hz; plus half the viscous and loss terms.
    const double w100 = 2.0 * pi * 100.0;
    // A loss of 0.0002 adds nothing: the law counts only the part above that value, which is why
    // 0.002 enters as 0.0018 further down.
    EXPECT_NEAR (shakeModeDecayRate (w100, 0, 0.0002, true), std::log (1000.0) / 4.0, 1e-12);
    const double w10 = 2.0 * pi * 10.0; // held at the 50 Hz value
    // 10 Hz is treated as 50 Hz: 4 x 0.5^-0.35 = 5.10 s.
    EXPECT_NEAR (shakeModeDecayRate (w10, 0, 0.0, false), std::log (1000.0) / (4.0 * std::pow (0.5, -0.35)), 1e-12);
    // At 1 MHz the power law alone would give 4 x 10000^-0.35 = 0.16 s, so the floor of 0.3 s
    // takes over.
    const double wHigh = 2.0 * pi * 1.0e6; // floor of 0.3 s
    EXPECT_NEAR (shakeModeDecayRate (wHigh, 1, 0.002, true),
                 std::log (1000.0) / 0.3 + 0.5 * 0.01 * wHigh + 0.5 * 0.0018 * wHigh, 1e-6);
    EXPECT_NEAR (shakeModeDecayRate (w100, 2, 0.002, false), std::log (1000.0) / 4.0 + 0.5 * 0.004 * w100, 1e-12);

    const CompiledShakeModel& m = *model;
    ASSERT_EQ (m.highSigma.size(), m.highModes.size());
    for (size_t k = 0; k < m.highModes.size(); ++k)
    {
        // r is the amplitude left after one step; 2 r cos(omega dt) and r^2 are the coefficients
        // of a two-pole recursion for a decaying sine.
        const double r = std::exp (-m.highSigma[k] * m.timeStep);
        EXPECT_NEAR (m.highRSquared[k], r * r, 1e-15);
        EXPECT_NEAR (m.highTwoRCos[k], 2.0 * r * std::cos (m.highModes[k].omega * m.timeStep), 1e-15);
    }
}

TEST_F (CompilerDefaultSheet, HighModesAndTableSizes)
{
    const CompiledShakeModel& m = *model;
    ASSERT_TRUE (m.valid);
    EXPECT_LE (m.highModes.size(), (size_t) maxShakeHighModes);
    // 0.45 x 12000 = 5400 Hz; the next line adds a second limit, so the lower of the two governs.
    EXPECT_LE (m.highCeilingHz, 0.45 * m.modelRate + 1e-9);
    EXPECT_LE (m.highCeilingHz, m.extensionFactor * m.ritzTopHz + 1e-9);
    EXPECT_LE (m.extensionFactor, 9.0);
    EXPECT_GE (m.extensionFactor, 1.0);
    // A cost over the cap is accepted only once the factor has nowhere lower to go.
    EXPECT_TRUE (m.costEstimate <= shakeCostCap || m.extensionFactor == 1.0) << m.costEstimate;

    std::set<std::pair<int, int>> pairs;
    for (size_t k = 0; k < m.highModes.size(); ++k)
    {
        const HighMode& e = m.highModes[k];
        EXPECT_LT (e.omega / (2.0 * pi), m.highCeilingHz);
        // The list has two parts: basis modes left over from the Ritz set come first, carrying a
        // basis index, then analytic products of beam functions outside the basis rectangle. An
        // overlap would count a mode twice.
        if ((int) k < m.highRitzCount)
        {
            EXPECT_EQ (e.ritzIndex, m.ritzCount + (int) k); // basis order, right after the Ritz set
            EXPECT_EQ (e.xIndex, -1);
        }
        else
        {
            EXPECT_EQ (e.ritzIndex, -1);
            EXPECT_FALSE (e.xIndex < m.basisNx && e.yIndex < m.basisNy) << e.xIndex << "," << e.yIndex;
            EXPECT_TRUE (pairs.insert ({ e.xIndex, e.yIndex }).second);
            // Analytic modes are numbered from the end of the leftover basis modes. Their grid
            // runs fastest along the first axis: with 10 functions there, second 2 and first 3
            // give index 23.
            const size_t a = k - (size_t) m.highRitzCount;
            const int first = m.heightFirst ? e.yIndex : e.xIndex, second = m.heightFirst ? e.xIndex : e.yIndex;
            EXPECT_EQ (m.analyticGridIndex[a], second * m.functionsFirst + first);
            EXPECT_LT (first, m.functionsFirst);
            EXPECT_LT (second, m.functionsSecond);
        }
    }
    EXPECT_EQ (m.analyticGridIndex.size(), m.highModes.size() - (size_t) m.highRitzCount);
    EXPECT_EQ (m.highRitzVectors.size(), (size_t) m.highRitzCount * (size_t) (m.basisNx * m.basisNy));

    const int u = m.basisFirst, v = m.basisSecond, w1 = m.functionsFirst, w2 = m.functionsSecond;
    const int Q1 = m.nodesFirst, Q2 = m.nodesSecond;
    // The axis with fewer basis functions goes first here; equal counts leave the width first.
    EXPECT_EQ (m.heightFirst, m.basisNx > m.basisNy);
    EXPECT_EQ (u, m.heightFirst ? m.basisNy : m.basisNx);
    // Integer halving: 20 functions with u = 5 take (20 + 10) / 2 + 6 = 21 nodes. The table sizes
    // below follow from these counts.
    EXPECT_EQ (Q1, (w1 + 2 * u) / 2 + 6);
    EXPECT_EQ (Q2, (w2 + 2 * v) / 2 + 6);
    EXPECT_EQ (m.secondBasisRows.size(), (size_t) (3 * Q2 * v));
    EXPECT_EQ (m.firstBasisBlocks.size(), (size_t) (3 * Q1 * u));
    EXPECT_EQ (m.firstStressByNode.size(), (size_t) (Q1 * u));
    EXPECT_EQ (m.secondStressByNode.size(), (size_t) (Q2 * v));
    EXPECT_EQ (m.firstFunctionsByNode.size(), (size_t) (3 * Q1 * w1));
    EXPECT_EQ (m.secondFunctionsByNode.size(), (size_t) (3 * Q2 * w2));
    EXPECT_EQ (m.stressInverseBiharmonic.size(), (size_t) (u * v));
    EXPECT_EQ (m.firstBowCurvature.size(), (size_t) Q1);
    EXPECT_EQ (m.secondBowCurvature.size(), (size_t) Q2);

    // Every basis function appears once in the axis map.
    std::set<int> seen (m.axisToBasisIndex.begin(), m.axisToBasisIndex.end());
    EXPECT_EQ (seen.size(), (size_t) (m.basisNx * m.basisNy));

    // The stress basis inverts the biharmonic of sin sin exactly: 1 / k^4 with k^2 = ka^2 + kb^2.
    const double L1 = m.heightFirst ? m.lengthY : m.lengthX, L2 = m.heightFirst ? m.lengthX : m.lengthY;
    const double k2 = std::pow (pi * 2 / L1, 2) + std::pow (pi * 3 / L2, 2);
    // Table indices start at zero and sine numbers at one, so entry u x 2 + 1 is sine 2 on the
    // first axis and sine 3 on the second, the pair used in k2.
    EXPECT_NEAR (m.stressInverseBiharmonic[(size_t) (u * 2 + 1)] * k2 * k2, 1.0, 1e-12);

    // The weighted sine tables integrate s_a s_a to 1 (unit-normalised sines on their axis).
    const GaussRule rule = gaussLegendreOn (Q1, L1);
    for (int a = 0; a < u; ++a)
    {
        double norm = 0.0;
        for (int q = 0; q < Q1; ++q)
            norm += m.firstStressWeighted[(size_t) (Q1 * a + q)] * beamFunction (false, a, L1, rule.nodes[(size_t) q], 0);
        EXPECT_NEAR (norm, 1.0, 1e-7) << a;
        // The by-node table is the transpose of the weighted one: node first, then function. Node
        // 3 serves as a sample.
        EXPECT_EQ (m.firstStressByNode[(size_t) (u * 3 + a)], m.firstStressWeighted[(size_t) (Q1 * a + 3)]);
    }
}

TEST_F (CompilerDefaultSheet, PointShapesMatchADirectProjectionOfTheBasis)
{
    const CompiledShakeModel& m = *model;
    ASSERT_TRUE (m.valid);
    ASSERT_NE (cache->basis, nullptr);
    const SheetModalBasis& basis = *cache->basis;

    struct Point
    {
        double x, y;
        const std::vector<double>* ritz;
        const std::vector<double>* high;
    };
    // The fractions repeat the default drive and pickup positions, scaled to metres, and must
    // change along with those defaults.
    const Point points[] = {
        { 0.5 * m.lengthX, 0.96 * m.lengthY, &m.driveRitzShape, &m.driveHighShape },
        { 0.25 * m.lengthX, 0.38 * m.lengthY, &m.pickupLRitzShape, &m.pickupLHighShape },
        { 0.83 * m.lengthX, 0.92 * m.lengthY, &m.pickupRRitzShape, &m.pickupRHighShape },
    };
    for (const Point& p : points)
    {
        std::vector<double> X ((size_t) basis.basisNx), Y ((size_t) basis.basisNy);
        for (int i = 0; i < basis.basisNx; ++i)
            X[(size_t) i] = beamFunction (true, i, basis.lengthX, p.x, 0);
        for (int j = 0; j < basis.basisNy; ++j)
            Y[(size_t) j] = beamFunction (true, j, basis.lengthY, p.y, 0);
        ASSERT_EQ (p.ritz->size(), (size_t) m.ritzCount);
        ASSERT_EQ (p.high->size(), m.highModes.size());
        // Ritz mode r is basis mode r, so the index goes straight into the projection. The basis
        // comes from the shared cache, which must still hold the one the shared model was compiled
        // from.
        for (int r = 0; r < m.ritzCount; ++r)
            EXPECT_NEAR ((*p.ritz)[(size_t) r], projectModeAtPoint (basis, r, X.data(), Y.data()), 1e-9) << r;
        for (size_t k = 0; k < m.highModes.size(); ++k)
        {
            const HighMode& e = m.highModes[k];
            const double expected = e.ritzIndex >= 0
                                        ? projectModeAtPoint (basis, e.ritzIndex, X.data(), Y.data())
                                        : beamFunction (true, e.xIndex, m.lengthX, p.x, 0)
                                              * beamFunction (true, e.yIndex, m.lengthY, p.y, 0);
            EXPECT_NEAR ((*p.high)[k], expected, 1e-9) << k;
        }
    }

    std::vector<double> ritz, high;
    evaluateShapesAt (m, 0.1, 0.2, ritz, high);
    EXPECT_EQ (ritz.size(), (size_t) m.ritzCount);
    EXPECT_EQ (high.size(), m.highModes.size());
}

TEST_F (CompilerDefaultSheet, CacheKeepsTheBasisUnlessGeometryMetalOrThicknessChange)
{
    ASSERT_TRUE (ok);
    const int version = cache->basisVersion;
    const size_t grams = cache->xGrams.size();
    struct Change
    {
        void (*apply) (ShakeModelParams&);
        bool newBasis;
    };
    // The thickness row comes last: a row after it would start again from the default sheet, find
    // the 0.51 mm basis in the cache and solve anew, which would upset the count in expected.
    const Change changes[] = {
        { [] (ShakeModelParams& p) { p.sampleRate = 44100.0; }, false },
        { [] (ShakeModelParams& p) { p.pickupLX = 0.6; p.pickupRY = 0.1; }, false },
        { [] (ShakeModelParams& p) { p.damping = 2; }, false },
        { [] (ShakeModelParams& p) { p.useMaterialLoss = false; }, false },
        { [] (ShakeModelParams& p) { p.thickness = 0.51; }, true },
    };
    int expected = version;
    for (const Change& c : changes)
    {
        ShakeModelParams p = defaultShake();
        c.apply (p);
        CompiledShakeModel out;
        ASSERT_TRUE (compileEngineModel (*cache, p, out, nullptr));
        EXPECT_TRUE (out.valid);
        if (c.newBasis)
            ++expected;
        EXPECT_EQ (cache->basisVersion, expected);
        EXPECT_EQ (out.basisVersion, expected);
        if (! c.newBasis)
        {
            EXPECT_GE (cache->xGrams.size(), grams);
        }
    }
    // Back to the default sheet for the other tests of the suite.
    CompiledShakeModel again;
    ASSERT_TRUE (compileEngineModel (*cache, defaultShake(), again, nullptr));
    EXPECT_EQ (again.ritzCount, model->ritzCount);
    // Exact equality: solving the same sheet again must give the same frequencies to the last bit.
    EXPECT_EQ (again.ritzOmega, model->ritzOmega);
}

TEST_F (CompilerDefaultSheet, CostBackOffAndTheFlagThatLiftsIt)
{
    // The default sheet fits the cap at k = 9; a long narrow strip run at the full 48 kHz (its
    // ceiling no longer held down by the model rate) does not, and backs off.
    ShakeModelParams strip = defaultShake();
    strip.width = 2.0;
    strip.height = 0.2;
    // Divisor 1 raises the rate ceiling from 5400 Hz to 0.45 x 48000 = 21600 Hz, which lets many
    // more modes into the list.
    strip.rateDivisor = 1;
    for (const ShakeModelParams& base : { defaultShake(), strip })
    {
        ShakeModelParams lifted = base;
        lifted.noCostBackoff = true;
        CompiledShakeModel capped, free;
        ASSERT_TRUE (compileEngineModel (*cache, base, capped, nullptr));
        ASSERT_TRUE (compileEngineModel (*cache, lifted, free, nullptr));
        ASSERT_TRUE (capped.valid && free.valid);
        EXPECT_EQ (free.extensionFactor, 9.0);
        EXPECT_GE (free.costEstimate, capped.costEstimate);
        EXPECT_GE (free.highModes.size(), capped.highModes.size());
        EXPECT_TRUE (capped.costEstimate <= shakeCostCap || capped.extensionFactor == 1.0);
        EXPECT_EQ (capped.extensionFactor < 9.0, base.width == 2.0) << capped.extensionFactor;
        if (capped.extensionFactor < 9.0)
        {
            EXPECT_GT (free.costEstimate, shakeCostCap); // it backed off because it had to
            // k falls in steps of 0.95 (or stops at 1).
            const double steps = std::log (capped.extensionFactor / 9.0) / std::log (0.95);
            EXPECT_TRUE (capped.extensionFactor == 1.0 || std::abs (steps - std::round (steps)) < 1e-9) << steps;
        }
        else
            EXPECT_LE (free.costEstimate, shakeCostCap);
    }
}

TEST (CompilerValidation, ClampsAxisOrderAndCancel)
{
    ShakeBasisCache cache;
    ShakeModelParams p = defaultShake();
    p.thickness = 5.0;
    p.width = 0.1;
    p.height = 0.3;
    p.pickupLX = notANumber;
    p.pickupRY = 3.0;
    p.axisOrder = 1;
    CompiledShakeModel out;
    // Width 0.1 is raised to the minimum of 0.2 while height 0.3 is already in range, and
    // thickness 5 comes down to 3.
    ASSERT_TRUE (compileEngineModel (cache, p, out, nullptr));
    EXPECT_EQ (out.params.thickness, 3.0);
    EXPECT_EQ (out.params.width, 0.2);
    EXPECT_EQ (out.params.pickupLX, 0.5);
    EXPECT_EQ (out.params.pickupRY, 1.0);
    EXPECT_EQ (out.lengthX, 0.2);
    EXPECT_FALSE (out.heightFirst); // axis order 1: width first
    if (out.valid)
    {
        EXPECT_EQ (out.basisFirst, out.basisNx);
    }

    // 2 puts the height first; like 1, it overrides the usual choice by basis size.
    p.axisOrder = 2;
    ASSERT_TRUE (compileEngineModel (cache, p, out, nullptr));
    EXPECT_TRUE (out.heightFirst);
    EXPECT_EQ (cache.basisVersion, 1); // axis order is no reason to solve again

    std::atomic<bool> cancel { true };
    CompiledShakeModel cancelled;
    EXPECT_FALSE (compileEngineModel (cache, defaultShake(), cancelled, &cancel));
    EXPECT_FALSE (cancelled.valid);
}

TEST (CompilerHelpers, TabulateBeamFunctions)
{
    const std::vector<double> nodes { 0.0, 0.3, 0.6 };
    const std::vector<double> t = tabulateBeamFunctions (true, 4, nodes, 0.6, 2);
    // Four functions at three nodes give 12 values, stored function by function: function 2 at
    // node 1 is entry 7.
    ASSERT_EQ (t.size(), 12u);
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 3; ++j)
            EXPECT_EQ (t[(size_t) (i * 3 + j)], beamFunction (true, i, 0.6, nodes[(size_t) j], 2));
    // Asking for no functions is allowed and gives an empty table.
    EXPECT_TRUE (tabulateBeamFunctions (true, 0, nodes, 0.6, 0).empty());
}
