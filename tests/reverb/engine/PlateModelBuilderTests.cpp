/*
 * Checks how a plate reverb model is built from its settings: which vibration modes a band holds,
 * how an over-full band is thinned, how crossovers weight the modes and how the result is packed.
 * Expected values come from closed-form plate formulas, brute-force counts, reference lists of
 * draws and a golden text file, so the builder is not measured against itself. Two paths lead into
 * the code under test: listModes enumerates a single band, while build initialises a fresh model
 * and fills it from complete settings. The model tests often run both and match entries by band
 * and mode indices.
 */
#include "reverb/engine/PlateModelBuilder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace kestrilon
{
namespace
{
constexpr double pi = 3.14159265358979323846;
// The same constant serves as the first band's seed and as the step between band seeds, so band
// index b uses defaultSeed + b * 0x9E3779B9, wrapped to 32 bits.
constexpr uint32_t defaultSeed = 0x9E3779B9u;

// Takes its arguments in a different order from enumeratePlateModes: keep moves to the end, and
// detune comes before the seed. The default detune of 0.005 is a relative depth, half a percent
// either way. Tests that compare frequencies with the closed form to near double precision pass
// 0.0 instead.
std::vector<PlateMode> listModes (const BandSettings& band, double lo, double hi, int budget, double detune = 0.005,
                                  uint32_t seed = defaultSeed, int bandNumber = 1, double keep = 0.7)
{
    std::vector<PlateMode> modes;
    enumeratePlateModes (band, lo, hi, budget, keep, seed, detune, bandNumber, modes);
    return modes;
}

// Sets the three values that fix the mode frequencies. Driver, pickup and water positions stay at
// the BandSettings defaults, so a test that depends on a position must set it afterwards or read
// it back from the band.
BandSettings plate (float sizeTerm, float stiffness, float shape)
{
    BandSettings band;
    band.sizeTerm = sizeTerm;
    band.stiffness = stiffness;
    band.shape = shape;
    return band;
}

/** Frequency of the mode (i, j) of a simply supported plate of aspect a, written from the physics:
    the squared wavenumber k² = π²((i/a)² + j²) of a rectangle a wide and 1 high, relative to the
    (1, 1) mode's. Pure bending (Navier) rings at f ∝ k², a membrane at f ∝ k; the blend mixes the
    two terms of the dispersion so that the (1, 1) mode stays at L. */
double closedFormFrequency (const BandSettings& band, int i, int j)
{
    const double a = band.shape;
    // Squared wavenumber relative to the (1, 1) mode, so it is 1 for i = j = 1. With a = 2, mode
    // (2, 1) gives (1 + 1) / (0.25 + 1) = 1.6. At stiffness 1 and L = 4 Hz that rings at 6.4 Hz,
    // at stiffness 0 at 4 * sqrt(1.6), about 5.06 Hz.
    const double ratio = ((i / a) * (i / a) + double (j) * j) / (1.0 / (a * a) + 1.0);
    const double s = band.stiffness;
    return band.sizeTerm * std::sqrt (s * ratio * ratio + (1.0 - s) * ratio);
}

// Initialisation has to come before the first buildPlateModel, which reads the old generation in
// order to advance it. A first build on such a model ends at generation 1.
std::unique_ptr<PlateModel> freshModel()
{
    auto model = std::make_unique<PlateModel>();
    initPlateModel (*model);
    return model;
}

std::unique_ptr<PlateModel> build (const PlateBuildSettings& settings)
{
    auto model = freshModel();
    buildPlateModel (*model, settings);
    return model;
}

using IndexPairs = std::vector<std::pair<int, int>>;

// Keeps the order of the list, so comparing two results checks the sequence of the modes as well
// as their membership.
IndexPairs indicesOf (const std::vector<PlateMode>& modes)
{
    IndexPairs pairs;
    for (const PlateMode& m : modes)
        pairs.emplace_back (m.modeI, m.modeJ);
    return pairs;
}

//==============================================================================
TEST (PlateModelBuilder, BandEdgesAndBudgetsFollowThePlateCount)
{
    const std::array<float, 3> crossovers { 250.0f, 1000.0f, 4000.0f };
    struct Case { int plates; int band; double low, high; };
    // An inner edge lies a third of an octave beyond its crossover, so neighbouring bands overlap
    // where they fade: 1000 Hz gives 1000 * 2^(-1/3) = 793.70 as the low edge of band 2 and 1000 *
    // 2^(1/3) = 1259.92 as the top of band 1. The outermost edges are 20 and 21000 Hz, and the
    // last plate in use takes the upper one whatever crossovers remain.
    const Case cases[] = {
        { 4, 0, 20.0, 314.98 }, { 4, 1, 198.43, 1259.92 }, { 4, 2, 793.70, 5039.68 }, { 4, 3, 3174.80, 21000.0 },
        { 3, 2, 793.70, 21000.0 }, { 2, 0, 20.0, 314.98 }, { 2, 1, 198.43, 21000.0 }, { 1, 0, 20.0, 21000.0 },
    };
    for (const Case& c : cases)
    {
        const PlateBandEdges edges = plateBandEdges (crossovers, c.plates, c.band);
        EXPECT_NEAR (edges.low, c.low, 0.006) << c.plates << " plates, band " << c.band;
        EXPECT_NEAR (edges.high, c.high, 0.006) << c.plates << " plates, band " << c.band;
    }

    EXPECT_EQ (plateModeBudget (1), 8192);
    EXPECT_EQ (plateModeBudget (2), 4096);
    // The budget is 8192 shared equally and rounded down: 8192 / 3 = 2730.67 becomes 2730. Plate
    // counts outside 1 to 4 are clamped first, so 0 counts as 1 and 9 as 4.
    EXPECT_EQ (plateModeBudget (3), 2730);
    EXPECT_EQ (plateModeBudget (4), 2048);
    EXPECT_EQ (plateModeBudget (0), 8192);
    EXPECT_EQ (plateModeBudget (9), 2048);

    for (int plates = 1; plates <= 4; ++plates)
    {
        PlateBuildSettings settings;
        settings.plateCount = plates;
        const auto model = build (settings);
        EXPECT_EQ (model->plateCount, plates);
        std::array<int, 4> perBand {};
        for (int m = 0; m < model->modeCount; ++m)
            ++perBand[model->modeBand[static_cast<size_t> (m)]];
        for (int b = 0; b < 4; ++b)
        {
            if (b < plates)
            {
                EXPECT_GT (perBand[static_cast<size_t> (b)], 0) << plates << " plates, band " << b;
                EXPECT_LE (perBand[static_cast<size_t> (b)], plateModeBudget (plates)) << plates << " plates, band " << b;
            }
            else
            {
                EXPECT_EQ (perBand[static_cast<size_t> (b)], 0) << plates << " plates, band " << b;
            }
        }
    }
}

TEST (PlateModelBuilder, UndetunedFrequenciesFollowBendingAndMembraneLaws)
{
    struct Case { float stiffness; int i, j; double expected; };
    // L = 4 Hz, shape 2: κ(2, 1) = 1.6, κ(1, 2) = 3.4, κ(3, 3) = 9.
    const Case cases[] = {
        { 1.0f, 1, 1, 4.0 }, { 1.0f, 2, 1, 6.4 }, { 1.0f, 1, 2, 13.6 }, { 1.0f, 3, 3, 36.0 },
        { 0.0f, 1, 1, 4.0 }, { 0.0f, 2, 1, 4.0 * std::sqrt (1.6) }, { 0.0f, 3, 3, 12.0 },
        { 0.5f, 2, 1, 4.0 * std::sqrt ((0.5 * 1.6 + 0.5) * 1.6) }, { 0.5f, 1, 2, 4.0 * std::sqrt ((0.5 * 3.4 + 0.5) * 3.4) },
    };
    for (const Case& c : cases)
    {
        const BandSettings band = plate (4.0f, c.stiffness, 2.0f);
        // No detune, and a budget far above the number of modes below 100 Hz, so nothing is
        // shifted or sampled away and each wanted index pair must be in the list. The highest
        // expected value is 36 Hz.
        const auto modes = listModes (band, 1.0, 100.0, 100000, 0.0);
        const auto found = std::find_if (modes.begin(), modes.end(),
                                         [&] (const PlateMode& m) { return m.modeI == c.i && m.modeJ == c.j; });
        // This has to be an ASSERT: the lines below dereference the iterator, which would be
        // invalid if the mode were not found.
        ASSERT_NE (found, modes.end()) << "stiffness " << c.stiffness << " mode " << c.i << "," << c.j;
        EXPECT_NEAR (found->frequency, c.expected, 1e-12 * c.expected) << "stiffness " << c.stiffness;
        EXPECT_NEAR (found->frequency, closedFormFrequency (band, c.i, c.j), 1e-12 * c.expected);
    }
}

// Compares the enumerator with a brute-force search as sets of index pairs, so both a missed mode
// and an extra one fail.
TEST (PlateModelBuilder, ListsExactlyTheModesInsideTheBand)
{
    struct Case { float sizeTerm, stiffness, shape; double lo, hi; };
    const Case cases[] = {
        { 4.0f, 1.0f, 2.0f, 20.0, 314.98 },       // the default low band
        { 4.0f, 1.0f, 2.0f, 793.7, 5039.68 },     // a band far above the fundamental
        { 2.0f, 1.0f, 3.0f, 3174.8, 21000.0 },
        { 8.0f, 1.0f, 1.0f, 20.0, 21000.0 },
        { 4.0f, 0.0f, 2.0f, 20.0, 400.0 },        // membrane
        { 2.0f, 1.0e-7f, 1.5f, 100.0, 300.0 },    // just below the membrane switch
        { 3.0f, 0.4f, 2.5f, 198.43, 1259.92 },
        { 5.0f, 0.9f, 1.2f, 1.0, 4.9 },           // top edge below the (1, 1) mode: nothing
    };
    for (const Case& c : cases)
    {
        const BandSettings band = plate (c.sizeTerm, c.stiffness, c.shape);
        // A budget of about a million exceeds the mode count in these cases, so the band is listed
        // in full rather than thinned.
        const auto modes = listModes (band, c.lo, c.hi, 1 << 20, 0.0);

        std::set<std::pair<int, int>> expected;
        // Both loops may stop at the first frequency past the limit because the closed form rises
        // with i and with j. The 1 % margin keeps modes near the top edge in the search. In the
        // last case mode (1, 1) sits at 5.0 Hz, above 4.9 * 1.01 = 4.949, so the loop body does
        // not run and the expected set stays empty.
        for (int i = 1; closedFormFrequency (band, i, 1) <= c.hi * 1.01; ++i)
            for (int j = 1; closedFormFrequency (band, i, j) <= c.hi * 1.01; ++j)
            {
                const double f = closedFormFrequency (band, i, j);
                if (f >= c.lo && f <= c.hi)
                    expected.emplace (i, j);
            }
        const IndexPairs listed = indicesOf (modes);
        std::set<std::pair<int, int>> listedSet (listed.begin(), listed.end());
        // A set swallows duplicates, so the comparison further down could not see a mode listed
        // twice. The size check catches it here.
        EXPECT_EQ (listed.size(), listedSet.size()) << "a mode listed twice";
        // A mode that lands on an edge to within rounding may fall either way.
        auto onEdge = [&] (const std::pair<int, int>& p) {
            const double f = closedFormFrequency (band, p.first, p.second);
            return std::abs (f - c.lo) < 1e-9 * f || std::abs (f - c.hi) < 1e-9 * f;
        };
        // Edge cases are removed from both sets by the same rule, so rounding on either side
        // cannot fail the test. The iterator returned by erase is needed because the erased one is
        // no longer valid.
        for (auto* s : { &listedSet, &expected })
            for (auto p = s->begin(); p != s->end();)
                p = onEdge (*p) ? s->erase (p) : std::next (p);
        EXPECT_EQ (listedSet, expected) << "L " << c.sizeTerm << " s " << c.stiffness << " a " << c.shape;
        // The order matters when a band overflows, since the lowest modes are then the ones kept.
        // Equal frequencies are allowed next to each other.
        EXPECT_TRUE (std::is_sorted (modes.begin(), modes.end(),
                                     [] (const PlateMode& x, const PlateMode& y) { return x.frequency < y.frequency; }));
    }
}

TEST (PlateModelBuilder, ModeCountsFollowWeylsLawWithThePerimeterTerm)
{
    // Dirichlet rectangle a × 1: N(k²) ≈ a k² / (4π) − (2a + 2) k / (4π).
    struct Case { float shape, stiffness; double top; };
    const Case cases[] = { { 3.0f, 1.0f, 12000.0 }, { 1.0f, 1.0f, 21000.0 }, { 2.0f, 0.0f, 300.0 } };
    for (const Case& c : cases)
    {
        const BandSettings band = plate (2.0f, c.stiffness, c.shape);
        const auto modes = listModes (band, 1.0, c.top, 1 << 20, 0.0);
        const double ratio = c.top / band.sizeTerm;
        // Inverts the dispersion law to get the squared wavenumber ratio at the top edge. Bending
        // has f = L * ratio, so 12000 / 2 = 6000 is used as it stands. A membrane has f = L *
        // sqrt(ratio), so 300 / 2 = 150 must be squared to 22500.
        const double kappa = c.stiffness > 0.5f ? ratio : ratio * ratio;
        const double k2 = kappa * pi * pi * (1.0 + 1.0 / (double (c.shape) * c.shape));
        const double area = c.shape * k2 / (4.0 * pi);
        // For the first case k2 is about 65797, the area term 15708 and the perimeter term 163,
        // which leaves about 15545 modes. The perimeter is subtracted because modes with i = 0 or
        // j = 0 do not exist on a plate with fixed edges.
        const double weyl = area - (2.0 * c.shape + 2.0) * std::sqrt (k2) / (4.0 * pi);
        const double count = static_cast<double> (modes.size());
        EXPECT_GT (count, 5000.0);
        EXPECT_NEAR (count, weyl, 0.004 * weyl) << "shape " << c.shape;
        // A 0.4 % tolerance alone could hide a small systematic loss near the axes. This also
        // demands that the full formula be at least four times closer to the count than the area
        // term on its own.
        EXPECT_LT (std::abs (count - weyl), 0.25 * std::abs (count - area)) << "the perimeter term matters";
    }
}

TEST (PlateModelBuilder, HashAndGeneratorUseExact32BitArithmetic)
{
    // Reference values worked out with arbitrary-precision integers reduced mod 2^32.
    EXPECT_EQ (plateModeHash (1, 0x9E3779B9u, 1, 1), 0x2d3be90cu);
    // The seed here is 2 * 0x9E3779B9 reduced mod 2^32, the value the second band gets from the
    // default seed.
    EXPECT_EQ (plateModeHash (2, 0x3C6EF372u, 7, 3), 0x4d28067bu);
    EXPECT_EQ (plateModeHash (4, 0xDEADBEEFu, 65535, 40000), 0xb8066de5u);
    EXPECT_EQ (plateModeHash (3, 0, 0, 0), 0xc5141bfdu);

    uint32_t x = 0x9E3779B9u ^ 0x6D2B79F5u;
    const uint32_t sequence[] = { 0xc4653f3bu, 0xb987ab5eu, 0x72c81b25u };
    for (uint32_t expected : sequence)
        EXPECT_EQ (x = plateRandomStep (x), expected);

    // Band seeds step by the golden ratio constant with wrap-around: band 4 of the default seed.
    EXPECT_EQ (defaultSeed + 3u * 0x9E3779B9u, 0x78dde6e4u);
}

TEST (PlateModelBuilder, DetuneStaysWithinItsDepthAndGainsAreModeShapeProducts)
{
    // The pool's copy sits 0.18 to the right, or to the left when the pool is near the right edge.
    struct Case { float waterX; double shift; };
    // The last two cases close in on the switch between the two directions: 0.77 moves right to
    // 0.95, while 0.78 moves left to 0.60.
    const Case cases[] = { { 0.5f, 0.18 }, { 0.9f, -0.18 }, { 0.77f, 0.18 }, { 0.78f, -0.18 } };
    for (const Case& c : cases)
    {
        BandSettings band = plate (4.0f, 1.0f, 2.0f);
        band.waterX = c.waterX;
        band.waterY = 0.31f;
        const auto modes = listModes (band, 20.0, 1259.92, 1 << 20);
        ASSERT_GT (modes.size(), 500u);
        double widest = 0.0;
        for (const PlateMode& m : modes)
        {
            const int i = m.modeI, j = m.modeJ;
            // The detune multiplies the frequency, so it is measured as a ratio to the undetuned
            // value. The extra 1e-12 allows for rounding in that division.
            const double deviation = m.frequency / closedFormFrequency (band, i, j) - 1.0;
            ASSERT_LE (std::abs (deviation), 0.005 + 1e-12);
            widest = std::max (widest, std::abs (deviation));

            auto shape = [] (double p, int k) { return std::sin (pi * k * p); };
            EXPECT_NEAR (m.driverGain, shape (band.driverX, i) * shape (band.driverY, j), 1e-6);
            EXPECT_NEAR (m.leftGain, shape (band.pickLX, i) * shape (band.pickLY, j), 1e-6);
            EXPECT_NEAR (m.rightGain, shape (band.pickRX, i) * shape (band.pickRY, j), 1e-6);
            // The water terms are squares of the mode shape, hence not negative, while the driver
            // and pickup gains keep their sign.
            EXPECT_NEAR (m.waterCentre, std::pow (shape (band.waterX, i) * shape (band.waterY, j), 2.0), 1e-6);
            EXPECT_NEAR (m.waterShifted, std::pow (shape (double (c.waterX) + c.shift, i) * shape (band.waterY, j), 2.0), 1e-6);
        }
        // With more than 500 modes the largest deviation should come close to the full depth of
        // 0.005. A missing or too shallow detune passes the upper limit above and fails here.
        EXPECT_GT (widest, 0.0049) << "every mode carries its own detune";
    }
}

TEST (PlateModelBuilder, OverfullBandKeepsItsLowestModesAndSamplesTheRest)
{
    const BandSettings band = plate (4.0f, 1.0f, 2.0f);
    const auto all = listModes (band, 20.0, 400.0, 100000);
    // The count fixes the numbers used below: a budget of 50 with keep 0.7 retains 35 modes and
    // leaves 174 - 35 = 139 to draw the other 15 from.
    ASSERT_EQ (all.size(), 174u);

    const auto modes = listModes (band, 20.0, 400.0, 50);
    // The keep-and-sample pick of a reference implementation in arbitrary-precision integers.
    const IndexPairs expected {
        { 5, 1 }, { 4, 2 }, { 1, 3 }, { 2, 3 }, { 6, 1 }, { 5, 2 }, { 3, 3 }, { 6, 2 }, { 4, 3 }, { 7, 1 },
        { 5, 3 }, { 1, 4 }, { 7, 2 }, { 2, 4 }, { 8, 1 }, { 6, 3 }, { 3, 4 }, { 8, 2 }, { 4, 4 }, { 9, 1 },
        { 7, 3 }, { 5, 4 }, { 9, 2 }, { 6, 4 }, { 8, 3 }, { 1, 5 }, { 2, 5 }, { 10, 1 }, { 3, 5 }, { 7, 4 },
        { 10, 2 }, { 4, 5 }, { 9, 3 }, { 11, 1 }, { 5, 5 }, { 2, 11 }, { 12, 6 }, { 1, 10 }, { 17, 7 }, { 20, 2 },
        { 1, 6 }, { 4, 10 }, { 12, 3 }, { 12, 9 }, { 9, 10 }, { 13, 4 }, { 19, 3 }, { 6, 10 }, { 13, 6 }, { 3, 7 },
    };
    ASSERT_EQ (indicesOf (modes), expected);

    // The lowest 35 pass unchanged; the 15 picks from the other 139 stand for all of them in power.
    const float correction = std::sqrt (139.0f / 15.0f);
    std::map<std::pair<int, int>, PlateMode> byIndex;
    for (const PlateMode& m : all)
        byIndex[{ m.modeI, m.modeJ }] = m;
    double keptPower = 0.0, pickedPower = 0.0;
    for (size_t k = 0; k < modes.size(); ++k)
    {
        const PlateMode& source = byIndex.at ({ modes[k].modeI, modes[k].modeJ });
        if (k < 35)
        {
            // Compares the whole struct byte for byte. This holds because a mode's detune does not
            // depend on the budget, so the short and the full list agree on it.
            EXPECT_EQ (std::memcmp (&modes[k], &all[k], sizeof (PlateMode)), 0) << k;
            keptPower += double (modes[k].driverGain) * modes[k].driverGain;
        }
        else
        {
            EXPECT_FLOAT_EQ (modes[k].driverGain, source.driverGain * correction) << k;
            EXPECT_EQ (modes[k].frequency, source.frequency);
            // The correction goes into the driver gain alone. Applied to the pickup gains too, it
            // would count twice in the product of driver and pickup.
            EXPECT_EQ (modes[k].leftGain, source.leftGain);
            pickedPower += double (modes[k].driverGain) * modes[k].driverGain;
        }
    }
    EXPECT_GT (pickedPower, 0.0);

    // Keep fractions outside 0..1 still respect the budget.
    for (double keep : { 1.5, -0.5, std::numeric_limits<double>::quiet_NaN(), 0.0, 1.0 })
        EXPECT_EQ (listModes (band, 20.0, 400.0, 50, 0.005, defaultSeed, 1, keep).size(), 50u) << keep;
}

TEST (PlateModelBuilder, DenseBandsAreSampledWithinTheTryLimit)
{
    struct Case { double lo, hi; int budget; uint32_t seed; int bandNumber; IndexPairs expected; };
    // Reference draws of the generator in arbitrary-precision integers. The narrow band runs out of
    // its 50 × 20 − 1 tries with 7 modes (one more try would have found an eighth); the full band
    // fills its budget of 30.
    const Case cases[] = {
        { 20870.0, 21000.0, 20, 0x1234573u, 2,
          { { 33072, 48 }, { 28536, 5683 }, { 29652, 4856 }, { 21538, 8454 }, { 8140, 10732 }, { 31096, 3916 }, { 17242, 9386 } } },
        { 20.0, 21000.0, 30, defaultSeed, 1,
          { { 14888, 4930 }, { 7557, 5270 }, { 12491, 6707 }, { 24057, 2060 }, { 25999, 6697 }, { 6437, 1725 },
            { 12919, 1135 }, { 21320, 3633 }, { 22551, 1734 }, { 7306, 1008 }, { 10322, 1387 }, { 21815, 2932 },
            { 14021, 8401 }, { 23109, 6674 }, { 3476, 10413 }, { 13952, 4234 }, { 18464, 8558 }, { 17786, 582 },
            { 4993, 8206 }, { 25918, 238 }, { 6453, 7351 }, { 2081, 1736 }, { 20946, 1965 }, { 3902, 4098 },
            { 2656, 4714 }, { 5705, 7429 }, { 20474, 6316 }, { 10392, 6520 }, { 21627, 3361 }, { 20661, 6935 } } },
    };
    for (const Case& c : cases)
    {
        // A membrane with a low fundamental packs modes far more densely than a bending plate: the
        // full band holds some 289 million of them, too many to list and then thin out. They are
        // drawn at random instead, and the result depends on the seed and the band number.
        const BandSettings band = plate (2.0f, 0.0f, 3.0f);
        const auto modes = listModes (band, c.lo, c.hi, c.budget, 0.005, c.seed, c.bandNumber);
        EXPECT_EQ (indicesOf (modes), c.expected);

        // Each sampled mode stands for W / budget modes: its amplitude carries sqrt(W / budget).
        const double g = pi * pi * (1.0 + 1.0 / 9.0);
        // W is the area term of the mode count between the two edges, without the perimeter term.
        // The 3.0 here and the 9.0 above are the plate's aspect and its square, so they must
        // change together with the shape passed to plate.
        const double weyl = (std::pow (c.hi / 2.0, 2.0) - std::pow (c.lo / 2.0, 2.0)) * g * 3.0 / (4.0 * pi);
        // Divides by the budget, not by the number of modes found. For the narrow band W is about
        // 3.56 million, so the amplitude is sqrt(3.56e6 / 20), about 422, even though the draw
        // ended with 7 modes. For the full band it is about 3100.
        const double amplitude = std::sqrt (weyl / c.budget);
        for (const PlateMode& m : modes)
        {
            // The edges hold for the detuned frequency, so detuning must not carry a drawn mode
            // out of the band.
            EXPECT_GE (m.frequency, c.lo);
            EXPECT_LE (m.frequency, c.hi);
            const double shape = std::sin (pi * m.modeI * band.driverX) * std::sin (pi * m.modeJ * band.driverY);
            // The tolerance scales with the amplitude because the gain is stored as a float, whose
            // rounding error grows with its size.
            EXPECT_NEAR (m.driverGain, shape * amplitude, 2e-6 * amplitude);
        }
    }
}

TEST (PlateModelBuilder, CrossoverWeightsSumToOneAndFadeOverTwoThirdsOfAnOctave)
{
    // In the second set 40 and 63.5 Hz are barely two thirds of an octave apart, so one fade ends
    // near 50.4 Hz just where the next begins. This is the tightest spacing tried here at which
    // the fades do not overlap.
    const std::array<float, 3> crossoverSets[] = { { 250.0f, 1000.0f, 4000.0f }, { 40.0f, 63.5f, 15874.0f }, { 500.0f, 900.0f, 1700.0f } };
    for (const auto& x : crossoverSets)
        for (int plates = 1; plates <= 4; ++plates)
        {
            for (double f = 5.0; f < 24000.0; f *= 1.01)
            {
                const auto w = crossoverWeights (static_cast<float> (f), x, plates);
                EXPECT_NEAR (w[0] + w[1] + w[2] + w[3], 1.0f, 1e-6f) << f;
                for (int b = 0; b < 4; ++b)
                {
                    if (b >= plates)
                    {
                        EXPECT_EQ (w[static_cast<size_t> (b)], 0.0f);
                    }
                    // A middle band is the difference of two fades, so rounding may leave it a
                    // hair below zero. Code that takes a root of a weight has to allow for that.
                    EXPECT_GE (w[static_cast<size_t> (b)], -1e-7f);
                    EXPECT_LE (w[static_cast<size_t> (b)], 1.0f);
                }
            }
            // With n plates the first n - 1 crossovers count, and the remaining entries of the
            // array have no effect.
            for (int k = 0; k + 1 < plates; ++k)
            {
                const float xk = x[static_cast<size_t> (k)];
                const auto at = crossoverWeights (xk, x, plates);
                EXPECT_NEAR (at[static_cast<size_t> (k)], 0.5f, 1e-5f);
                EXPECT_NEAR (at[static_cast<size_t> (k + 1)], 0.5f, 1e-5f);
                // 0.7937 and 1.26 lie just outside 2^(-1/3) = 0.793701 and 2^(1/3) = 1.259921, so
                // the neighbour's fade must already have finished at both points.
                const auto below = crossoverWeights (xk * 0.7937f, x, plates);
                const auto above = crossoverWeights (xk * 1.26f, x, plates);
                EXPECT_LT (below[static_cast<size_t> (k + 1)], 1e-6f);
                EXPECT_LT (above[static_cast<size_t> (k)], 1e-6f);
            }
        }

    EXPECT_EQ (crossoverWeights (1000.0f, { 250.0f, 1000.0f, 4000.0f }, 1), (std::array<float, 4> { 1, 0, 0, 0 }));
    // A frequency of zero or below has no logarithm. It is treated as very low and goes entirely
    // to the first band.
    EXPECT_EQ (crossoverWeights (-5.0f, { 250.0f, 1000.0f, 4000.0f }, 4), (std::array<float, 4> { 1, 0, 0, 0 }));
    EXPECT_EQ (crossoverWeights (20000.0f, { 250.0f, 1000.0f, 4000.0f }, 4), (std::array<float, 4> { 0, 0, 0, 1 }));
}

// The weights from the crossovers' logarithms (once per model, a cosine only inside a fade) are the
// very bits of the raised-cosine law written out in full for every frequency.
TEST (PlateModelBuilder, CrossoverWeightsFromTheLogarithmsAreTheFullLawToTheBit)
{
    const auto fullLaw = [] (float frequency, const std::array<float, 3>& x, int plates) {
        std::array<float, 4> w {};
        // Returns early because a single plate has no crossover: the last assignment below would
        // otherwise read rise at index -1.
        if (plates == 1)
            return std::array<float, 4> { 1.0f, 0.0f, 0.0f, 0.0f };
        const float lf = std::log2 (std::max (frequency, 1.0f));
        std::array<float, 3> rise {};
        for (int k = 0; k < plates - 1; ++k)
        {
            // t runs from 0 to 1 over two thirds of an octave, starting a third below the
            // crossover, which is why the factor is 1.5. At the crossover t = 1/3 * 1.5 = 0.5 and
            // the rise is 0.5; a sixth of an octave higher t = 0.75 and the rise is about 0.854.
            // The result is compared exactly, so the float types and the order of operations here
            // are part of the law.
            const float t = std::clamp ((lf - (std::log2 (x[static_cast<size_t> (k)]) - 1.0f / 3.0f)) * 1.5f, 0.0f, 1.0f);
            rise[static_cast<size_t> (k)] = 0.5f - 0.5f * std::cos (static_cast<float> (3.14159265358979323846) * t);
        }
        // The weights telescope: 1 - r0, r0 - r1, r1 - r2 and r2 add up to 1 whatever the rises
        // are.
        w[0] = 1.0f - rise[0];
        for (int k = 1; k < plates - 1; ++k)
            w[static_cast<size_t> (k)] = rise[static_cast<size_t> (k - 1)] - rise[static_cast<size_t> (k)];
        w[static_cast<size_t> (plates - 1)] = rise[static_cast<size_t> (plates - 2)];
        return w;
    };
    const std::array<float, 3> crossoverSets[] = { { 250.0f, 1000.0f, 4000.0f }, { 40.0f, 63.5f, 15874.0f }, { 500.0f, 900.0f, 1700.0f } };
    int compared = 0;
    for (const auto& x : crossoverSets)
        for (int plates = 1; plates <= 4; ++plates)
        {
            const PlateCrossoverLogs logs = plateCrossoverLogs (x, plates);
            // Steps of 0.07 % plus one float increment give roughly 15400 frequencies for each
            // pairing of crossover set and plate count, about 185000 in total. The check after the
            // loops guards against a sweep that ends too early to prove much.
            for (float f = 0.5f; f < 24000.0f; f = std::nextafter (f * 1.0007f, 1e9f), ++compared)
                ASSERT_EQ (crossoverWeights (f, logs), fullLaw (f, x, plates)) << f << " Hz, " << plates << " plates";
        }
    EXPECT_GT (compared, 100000);
}

TEST (PlateModelBuilder, ModelPacksTheBandModesWithCrossoverAndTiltWeights)
{
    for (double tilt : { 1.0, 0.0, 0.5 })
    {
        PlateBuildSettings settings;
        settings.plateCount = 2;
        settings.excitationTilt = tilt;
        settings.bands[1] = plate (6.0f, 0.7f, 1.4f);
        settings.bands[1].pickLX = 0.31f;
        // Plate 3 is not in use with two plates, yet its geometry is changed so that the last loop
        // can show that the geometry of unused bands is copied as well.
        settings.bands[3].shape = 2.9f;
        const auto model = build (settings);

        // The band is part of the key because the same index pair can occur on both plates.
        std::map<std::tuple<int, int, int>, PlateMode> byIndex;
        for (int b = 0; b < 2; ++b)
        {
            const PlateBandEdges edges = plateBandEdges (settings.crossovers, 2, b);
            // Repeats by hand what the builder does per band: a budget of 4096 for two plates, a
            // seed stepped by band index and a band number that starts at 1 while the index starts
            // at 0. The listing defaults for keep and detune must match those of
            // PlateBuildSettings, or the lookups below fail.
            for (const PlateMode& m : listModes (settings.bands[static_cast<size_t> (b)], edges.low, edges.high, 4096,
                                                 0.005, defaultSeed + uint32_t (b) * 0x9E3779B9u, b + 1))
                byIndex[{ b, m.modeI, m.modeJ }] = m;
        }
        ASSERT_EQ (model->modeCount, static_cast<int> (byIndex.size()));
        EXPECT_EQ (model->generation, 1);

        for (int k = 0; k < model->modeCount; ++k)
        {
            const auto m = static_cast<size_t> (k);
            const PlateMode& source = byIndex.at ({ model->modeBand[m], model->modeI[m], model->modeJ[m] });
            if (k > 0)
            {
                // The bands overlap in frequency, so appending one band after another would break
                // this order. The packed model has to be sorted across bands.
                ASSERT_GE (model->modes[m].quarterFrequency, model->modes[m - 1].quarterFrequency);
            }
            EXPECT_EQ (model->modes[m].quarterFrequency, static_cast<float> (source.frequency * 0.25));
            const float w = crossoverWeights (static_cast<float> (source.frequency), settings.crossovers, 2)[model->modeBand[m]];
            // The crossover weights share out power, so the amplitude takes their root: at a
            // crossover each side gets sqrt(0.5), about 0.707. The tilt is neutral at 1000 Hz;
            // with tilt 1 a mode at 2000 Hz is driven twice as hard, with tilt 0 the frequency has
            // no effect.
            const double expectedDriver = source.driverGain * std::sqrt (double (w)) * std::pow (source.frequency / 1000.0, tilt);
            EXPECT_NEAR (model->modes[m].driverGain, expectedDriver, 1e-6 * std::max (1.0, std::abs (expectedDriver)));
            EXPECT_EQ (model->modes[m].leftGain, source.leftGain);
            EXPECT_EQ (model->modes[m].rightGain, source.rightGain);
            EXPECT_EQ (model->waterCentre[m], source.waterCentre);
            EXPECT_EQ (model->waterShifted[m], source.waterShifted);
        }
        for (size_t b = 0; b < 4; ++b)
        {
            const BandSettings& band = settings.bands[b];
            EXPECT_EQ (model->bandGeometry[b].shape, band.shape);
            EXPECT_EQ (model->bandGeometry[b].pickLX, band.pickLX);
            EXPECT_EQ (model->bandGeometry[b].pickRY, band.pickRY);
        }
    }
}

TEST (PlateModelBuilder, DefaultModelKeepsEveryModeInsideItsBand)
{
    const PlateBuildSettings settings;
    const auto model = build (settings);
    ASSERT_GT (model->modeCount, 4000);
    double widest = 0.0;
    for (int k = 0; k < model->modeCount; ++k)
    {
        const auto m = static_cast<size_t> (k);
        const int band = model->modeBand[m];
        const double f = 4.0 * model->modes[m].quarterFrequency;
        const PlateBandEdges edges = plateBandEdges (settings.crossovers, 4, band);
        // The model stores a quarter of the frequency as a float, so the edges are widened by a
        // relative 1e-6 to absorb its rounding.
        EXPECT_GE (f, edges.low * (1.0 - 1e-6));
        EXPECT_LE (f, edges.high * (1.0 + 1e-6));
        const double deviation = f / closedFormFrequency (settings.bands[static_cast<size_t> (band)], model->modeI[m], model->modeJ[m]) - 1.0;
        EXPECT_LE (std::abs (deviation), 0.005 + 1e-6);
        widest = std::max (widest, std::abs (deviation));
    }
    EXPECT_GT (widest, 0.0045);
}

//==============================================================================
double simulatedResonatorPower (double f, double sampleRate)
{
    // Same reference decay as the loudness rule; the power comes from the impulse response itself.
    const double q = f >= 1000.0 ? std::pow (1000.0 / f, 0.55) : std::pow (1000.0 / std::max (f, 100.0), 0.1);
    const double ceiling = 5.0e11 / (f * f * f);
    const double t60 = 3.0 * q * ceiling / (ceiling + 3.0 * q);
    const double r = std::pow (10.0, -3.0 / (t60 * sampleRate));   // -60 dB after t60
    const double a1 = 2.0 * r * std::cos (2.0 * pi * f / sampleRate), a2 = r * r;
    double y1 = 0.0, y2 = 0.0, power = 0.0;
    // Twelve decay times take the response down by 720 dB, so the part cut off does not affect the
    // sum.
    const long length = static_cast<long> (12.0 * t60 * sampleRate);
    for (long n = 0; n < length; ++n)
    {
        const double y = (n == 0 ? 1.0 : 0.0) + a1 * y1 - a2 * y2;
        power += y * y;
        y2 = y1;
        y1 = y;
    }
    return power;
}

TEST (PlateModelBuilder, GainIsTheRootOfTheReferencePowerSum)
{
    // At 48 kHz the limit of 0.47 fs is 22560 Hz, above the band's top of 21000 Hz, so no mode is
    // left out. At 32 kHz it is 15040 Hz and the skip is exercised.
    for (double rate : { 48000.0, 32000.0 })
    {
        PlateBuildSettings settings;
        settings.plateCount = 1;
        // A fundamental of 1500 Hz leaves only a handful of modes, which keeps the
        // sample-by-sample simulation below affordable.
        settings.bands[0] = plate (1500.0f, 1.0f, 1.7f);
        settings.sampleRate = rate;
        const auto model = build (settings);
        ASSERT_GT (model->modeCount, 5);
        ASSERT_LT (model->modeCount, 40);

        double sum = 0.0;
        int above = 0;
        for (int k = 0; k < model->modeCount; ++k)
        {
            const auto m = static_cast<size_t> (k);
            const double f = 4.0 * model->modes[m].quarterFrequency;
            if (f >= 0.47 * rate)
            {
                ++above;
                continue;
            }
            const double lowCut = f * f / (f * f + 35.0 * 35.0);
            const PlateModeEntry& e = model->modes[m];
            // Sums power: the low-cut factor is squared, the two pickups are averaged through the
            // 0.5, and the driver gain used is the packed one, which already holds the crossover
            // and tilt weights. The model gain is the root of this sum.
            sum += simulatedResonatorPower (f, rate) * 0.5 * lowCut * lowCut
                   * (double (e.leftGain) * e.leftGain + double (e.rightGain) * e.rightGain) * double (e.driverGain) * e.driverGain;
        }
        if (rate < 40000.0)
        {
            EXPECT_GT (above, 0) << "modes above 0.47 fs do not count";
        }
        EXPECT_NEAR (model->gain, std::sqrt (sum), 1e-5 * std::sqrt (sum)) << rate;
    }

    // No modes at all: the reference stays at 1.
    PlateBuildSettings silent;
    silent.plateCount = 1;
    // The lowest mode lies above the 21000 Hz edge, so the band is empty. The gain must then be 1
    // and not the zero an empty sum would give.
    silent.bands[0].sizeTerm = 30000.0f;
    const auto empty = build (silent);
    EXPECT_EQ (empty->modeCount, 0);
    EXPECT_EQ (empty->gain, 1.0f);
}

//==============================================================================
TEST (PlateModelBuilder, SameSettingsGiveTheSameBytes)
{
    PlateBuildSettings settings;
    settings.bands[2] = plate (2.5f, 0.3f, 2.7f);   // an over-full band, sampled
    settings.bands[3] = plate (2.0f, 0.0f, 3.0f);   // a dense band, drawn at random
    const auto first = build (settings);
    const auto second = build (settings);
    // Compares the complete objects, including entries past modeCount, so initialisation must
    // leave those in a fixed state too.
    EXPECT_EQ (std::memcmp (first.get(), second.get(), sizeof (PlateModel)), 0);

    // Rebuilding over an older model changes only the generation in the meaningful part.
    auto reused = build (PlateBuildSettings());
    buildPlateModel (*reused, settings);
    EXPECT_EQ (reused->generation, 2);
    // Sets the counter back to that of a first build so that it does not upset the byte
    // comparison.
    reused->generation = 1;
    const size_t header = offsetof (PlateModel, modes);
    EXPECT_EQ (std::memcmp (reused.get(), first.get(), header), 0);
    // Entries past modeCount may still hold modes of the earlier, different model, so readers must
    // stop at modeCount and the comparison does the same.
    for (int k = 0; k < first->modeCount; ++k)
    {
        const auto m = static_cast<size_t> (k);
        ASSERT_EQ (std::memcmp (&reused->modes[m], &first->modes[m], sizeof (PlateModeEntry)), 0) << k;
        ASSERT_EQ (reused->modeI[m], first->modeI[m]);
        ASSERT_EQ (reused->modeJ[m], first->modeJ[m]);
        ASSERT_EQ (reused->modeBand[m], first->modeBand[m]);
        ASSERT_EQ (reused->waterShifted[m], first->waterShifted[m]);
    }

    // The generation counter wraps instead of overflowing.
    reused->generation = std::numeric_limits<int32_t>::max();
    buildPlateModel (*reused, settings);
    EXPECT_EQ (reused->generation, std::numeric_limits<int32_t>::min());
}

// Turns a model into text that can be compared exactly. The hash notices a change in any
// meaningful entry, and the sampled lines help to show where it lies. Since raw memory is hashed,
// the text also depends on the byte order and the struct layout.
std::string describeModel (const PlateModel& model)
{
    // FNV-1a over the header and the meaningful entries, and every 128th mode in exact hex floats.
    uint64_t hash = 1469598103934665603ull;
    auto mix = [&hash] (const void* data, size_t size) {
        const auto* bytes = static_cast<const unsigned char*> (data);
        for (size_t b = 0; b < size; ++b)
            hash = (hash ^ bytes[b]) * 1099511628211ull;
    };
    const auto count = static_cast<size_t> (model.modeCount);
    // The order of these calls is part of the hash. Reordering them, or changing a field type or
    // the header, alters the text and calls for a new golden file.
    mix (&model, offsetof (PlateModel, modes));
    mix (model.modes.data(), count * sizeof (PlateModeEntry));
    mix (model.waterCentre.data(), count * sizeof (float));
    mix (model.waterShifted.data(), count * sizeof (float));
    mix (model.modeI.data(), count * sizeof (uint16_t));
    mix (model.modeJ.data(), count * sizeof (uint16_t));
    mix (model.modeBand.data(), count);
    mix (model.bandGeometry.data(), sizeof (model.bandGeometry));

    std::ostringstream text;
    char line[256];
    // %a writes floats in hexadecimal without rounding, so two values that differ in the last bit
    // give different text.
    std::snprintf (line, sizeof line, "modes %d plates %d gain %a hash %016llx\n", model.modeCount, model.plateCount,
                   double (model.gain), static_cast<unsigned long long> (hash));
    text << line;
    for (size_t m = 0; m < count; m += 128)
    {
        const PlateModeEntry& e = model.modes[m];
        std::snprintf (line, sizeof line, "%zu band %d i %d j %d f/4 %a drive %a left %a right %a water %a %a\n", m,
                       model.modeBand[m], model.modeI[m], model.modeJ[m], double (e.quarterFrequency), double (e.driverGain),
                       double (e.leftGain), double (e.rightGain), double (model.waterCentre[m]), double (model.waterShifted[m]));
        text << line;
    }
    return text.str();
}

TEST (PlateModelBuilder, DefaultModelMatchesTheCheckedInGolden)
{
    const std::string path = "tests/reverb/engine/data/default_plate_model.txt";
    const std::string built = describeModel (*build (PlateBuildSettings()));
    // With the variable set, the run replaces the golden file and reports itself as skipped, so a
    // regenerating run cannot pass for a successful comparison.
    if (std::getenv ("KESTRILON_WRITE_GOLDEN") != nullptr)
    {
        std::ofstream (path) << built;
        GTEST_SKIP() << "wrote " << path;
    }
    std::ifstream file (path);
    ASSERT_TRUE (file.good()) << "run from the repository root; missing " << path;
    std::stringstream golden;
    golden << file.rdbuf();
    EXPECT_EQ (built, golden.str());
}

//==============================================================================
TEST (PlateModelBuilder, SilentBandLeavesItsNeighboursAlone)
{
    PlateBuildSettings settings;
    settings.bands[0].sizeTerm = 500.0f;   // its (1, 1) mode lies above the band's top edge
    const auto model = build (settings);
    const auto reference = build (PlateBuildSettings());

    // The tuples hold frequency, indices and driver gain, compared exactly. The overall gain is
    // left out because it sums over the bands and may change when one falls silent.
    auto bandModes = [] (const PlateModel& m, int band) {
        std::vector<std::tuple<float, int, int, float>> list;
        for (int k = 0; k < m.modeCount; ++k)
            if (m.modeBand[static_cast<size_t> (k)] == band)
                list.emplace_back (m.modes[static_cast<size_t> (k)].quarterFrequency, m.modeI[static_cast<size_t> (k)],
                                   m.modeJ[static_cast<size_t> (k)], m.modes[static_cast<size_t> (k)].driverGain);
        return list;
    };
    EXPECT_TRUE (bandModes (*model, 0).empty());
    // The neighbours stay identical because their seeds, budgets and crossover weights depend on
    // the band index and the plate count, not on what another band yielded.
    for (int b = 1; b < 4; ++b)
        EXPECT_EQ (bandModes (*model, b), bandModes (*reference, b)) << "band " << b;
}

TEST (PlateModelBuilder, UnusableGeometryGivesNoModesAndNoHang)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const BandSettings bad[] = { plate (0.0f, 1.0f, 2.0f), plate (-4.0f, 1.0f, 2.0f), plate (nan, 1.0f, 2.0f),
                                 plate (inf, 1.0f, 2.0f),  plate (4.0f, nan, 2.0f),  plate (4.0f, 1.0f, 0.0f),
                                 plate (4.0f, 1.0f, nan),  plate (4.0f, 1.0f, inf),  plate (4.0f, -3.0f, 2.0f) };
    // Asks for a bounded count, a finite gain and finite frequencies rather than an empty model,
    // so the builder may either reject such a value or replace it with a usable one.
    for (const BandSettings& band : bad)
    {
        PlateBuildSettings settings;
        settings.plateCount = 1;
        settings.bands[0] = band;
        const auto model = build (settings);
        EXPECT_LE (model->modeCount, PlateModel::maxModes);
        EXPECT_TRUE (std::isfinite (model->gain));
        for (int k = 0; k < model->modeCount; ++k)
            ASSERT_TRUE (std::isfinite (model->modes[static_cast<size_t> (k)].quarterFrequency));
    }
    // An infinite top edge would describe an endless list, so the result has to be empty even
    // though the budget is 100.
    EXPECT_TRUE (listModes (plate (4.0f, 1.0f, 2.0f), 20.0, std::numeric_limits<double>::infinity(), 100).empty());
    EXPECT_TRUE (listModes (plate (4.0f, 1.0f, 2.0f), 20.0, 1000.0, 0).empty());

    PlateBuildSettings tooMany;
    tooMany.plateCount = 9;
    // The stored plate count is the clamped one, 9 becoming 4 and -2 becoming 1, so code that
    // reads the model can rely on the range 1 to 4.
    EXPECT_EQ (build (tooMany)->plateCount, 4);
    tooMany.plateCount = -2;
    EXPECT_EQ (build (tooMany)->plateCount, 1);
}

} // namespace
} // namespace kestrilon
