// The model builder: validation, clamps, frequencies and gains against the Navier closed form, the
// analytic extension and thinning, the hand damping, basis reuse, failures and cancel.
#include "core/SheetMaterialTable.h"
#include "sheet/model/SheetModelBuilder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <new>
#include <stdexcept>
#include <thread>
#include <vector>

using namespace kestrilon::sheet;

namespace
{
// Builds sheet models with buildSheetModel and compares them with numbers worked out here by other
// means: closed-form plate frequencies, direct sampling of mode shapes, and fixed decay times. The
// Builds fixture gives a test its own builder and model. The builder keeps the solved basis and
// its version between calls, so several tests call it repeatedly and watch whether that state
// moves. Small helpers hide the split between the low mode block, in doubles, and the high one, in
// floats. The other tests call candidate selection, decay laws, clamping and basis packing
// directly, without a builder.
constexpr double pi = 3.14159265358979323846;
const double notANumber = std::numeric_limits<double>::quiet_NaN();

// Takes the raw bytes so that "untouched" covers the whole struct, NaN fields included, which ==
// on the fields would report as changed. It needs SheetModel to stay trivially copyable: a vector
// member would be compared by its handle, not its contents.
std::vector<unsigned char> bytesOf (const SheetModel& model)
{
    std::vector<unsigned char> bytes (sizeof (SheetModel));
    std::memcpy (bytes.data(), &model, sizeof (SheetModel));
    return bytes;
}

/** Frequency of mode m of a built model, Hz (double precision in the low block). */
double frequencyOf (const SheetModel& model, int m)
{
    return m < model.lowCount ? model.lowOmega[m] / (2.0 * pi) : model.highFrequencyHz[m - model.lowCount];
}

/** Strike gain times left pickup gain of mode m: sign-free. */
double strikeTimesPickup (const SheetModel& model, int m)
{
    // An eigenvector may come out with either sign, which flips both gains of the mode together,
    // so their product can be compared with a closed form while a single gain cannot.
    if (m < model.lowCount)
        return model.lowStrikeGain[m] * model.lowPickupLGain[m];
    const int k = m - model.lowCount;
    // The high block holds no plain strike gain; it is recovered as strike coefficient over unit
    // coefficient. The cast makes the division run in double.
    return (double) model.highStrikeCoef[k] / model.highUnitCoef[k] * model.highPickupLGain[k];
}

/** sqrt(D / (rho h)) of a metal and thickness, from the published constants. */
double bendingSpeed (int material, double thicknessMm)
{
    // Under the root h^3 / h leaves h^2, so the result grows in proportion to thickness: 0.76373
    // for 0.5 mm steel becomes 4.58238 at 3 mm. Times a squared wavenumber it gives radians per
    // second.
    const kestrilon::SheetMaterial& metal = kestrilon::SheetMaterialTable[material];
    const double h = thicknessMm * 1e-3;
    return std::sqrt (metal.youngsModulus * h * h * h / (12.0 * (1.0 - metal.poissonRatio * metal.poissonRatio)) / (metal.density * h));
}

struct Builds : ::testing::Test
{
    SheetModelBuilder builder;
    std::unique_ptr<SheetModel> model = std::make_unique<SheetModel>();
};
} // namespace

// Each case spoils one field and leaves the other three usable, so a rejection can be pinned to
// that field. The cases share one builder, so a basis solved by mistake in one would also show in
// those after it.
TEST_F (Builds, InvalidSizeThicknessOrRateLeavesModelAndBuilderUntouched)
{
    struct Case { const char* name; double width, height, thickness, rate; };
    for (const Case c : { Case { "width NaN", notANumber, 1.2, 0.5, 48000 }, Case { "height 0", 0.6, 0.0, 0.5, 48000 },
                          Case { "thickness -1", 0.6, 1.2, -1.0, 48000 }, Case { "rate 0", 0.6, 1.2, 0.5, 0.0 },
                          Case { "rate inf", 0.6, 1.2, 0.5, std::numeric_limits<double>::infinity() } })
    {
        SheetModelParams p;
        p.width = c.width;
        p.height = c.height;
        p.thickness = c.thickness;
        p.sampleRate = c.rate;
        model->lowOmega[5] = 123.0; // something an earlier build left
        const std::vector<unsigned char> before = bytesOf (*model);
        EXPECT_FALSE (buildSheetModel (builder, p, *model, nullptr)) << c.name;
        EXPECT_EQ (bytesOf (*model), before) << c.name;
        EXPECT_EQ (builder.basis(), nullptr) << c.name;
        EXPECT_EQ (builder.basisVersion, 0) << c.name;
    }
}

// Finite values past a limit move to that limit, whereas a NaN position has no nearest limit and
// becomes the centre, 0.5. A NaN width, by contrast, rejects the build.
TEST_F (Builds, OutOfRangeParametersAreClamped)
{
    SheetModelParams p;
    p.width = 5.0;
    p.thickness = 0.1;
    p.mounting = 7;
    p.damping = -1;
    p.material = 9;
    p.pickupLX = notANumber;
    p.strikeY = 1.7;
    // The version is a tag, not a setting: 42 goes through unclamped.
    p.version = 42;
    ASSERT_TRUE (buildSheetModel (builder, p, *model, nullptr));
    EXPECT_EQ (model->params.width, 2.0);
    EXPECT_EQ (model->lengthX, 2.0);
    EXPECT_EQ (model->params.thickness, 0.3);
    EXPECT_FLOAT_EQ (model->thicknessMetres, 0.0003f);
    EXPECT_EQ (model->params.mounting, 3);
    EXPECT_EQ (builder.basis()->mounting, 3);
    EXPECT_EQ (model->freeBeams, 1);
    EXPECT_EQ (model->params.damping, 0);
    EXPECT_EQ (model->params.material, 6);
    EXPECT_FLOAT_EQ (model->density, 4506.0f);
    EXPECT_EQ (model->params.pickupLX, 0.5);
    EXPECT_EQ (model->params.strikeY, 1.0);
    EXPECT_EQ (model->version, 42);
    EXPECT_EQ (model->params.version, 42);
}

TEST_F (Builds, SimplySupportedSheetRingsAtTheNavierFrequenciesWithNavierGains)
{
    // 3 mm steel keeps the list under the model's capacity, so every mode is there, unthinned.
    SheetModelParams p;
    p.mounting = 2;
    p.thickness = 3.0;
    ASSERT_TRUE (buildSheetModel (builder, p, *model, nullptr));
    // W and H repeat the default width and height, which p leaves alone.
    const double W = 0.6, H = 1.2, a = bendingSpeed (0, 3.0);

    struct Mode { double f; int i, j; };
    std::vector<Mode> navier;
    // The bounds lie far past the 20 kHz limit: at a = 4.58 a mode below it has i of at most 31
    // and j of at most 63, so the loops cut nothing off.
    for (int i = 1; i < 400; ++i)
        for (int j = 1; j < 800; ++j)
        {
            const double f = a * (std::pow (i * pi / W, 2) + std::pow (j * pi / H, 2)) / (2.0 * pi);
            if (f < 20000.0)
                navier.push_back ({ f, i, j });
        }
    std::sort (navier.begin(), navier.end(), [] (const Mode& x, const Mode& y) { return x.f < y.f; });

    // Checked first, because with a longer list the model would thin its upper modes and the
    // counts below could not match.
    ASSERT_LT ((int) navier.size(), maxSelectedModes);
    ASSERT_EQ (model->modeCount(), (int) navier.size());
    EXPECT_EQ (model->candidateCount, (int) navier.size());
    EXPECT_EQ (model->unsampledCount, (int) navier.size());
    EXPECT_EQ (model->sampleWeight, 1.0);
    EXPECT_EQ (model->freeBeams, 0);
    EXPECT_GT (model->highCount, 0);

    const double s = model->modalScale;
    EXPECT_NEAR (s, 1.0 / std::sqrt (7850.0 * 0.003), 1e-12);
    // Positions are fractions of width and height. The factor 2 / sqrt(W H) makes the squared
    // shape integrate to 1 over the sheet, since a squared sine averages one half.
    const auto shape = [&] (const Mode& m, double x, double y)
    { return 2.0 / std::sqrt (W * H) * std::sin (m.i * pi * x) * std::sin (m.j * pi * y); };

    int compared = 0;
    for (int m = 0; m < model->modeCount(); ++m)
    {
        const double tolerance = m < model->lowCount ? 1e-9 : 1e-6; // the high block is in floats
        ASSERT_NEAR (frequencyOf (*model, m), navier[(size_t) m].f, tolerance * navier[(size_t) m].f) << m;
        // Modes of equal frequency share an eigenspace, and the solver may return any rotation of
        // the pair, so their gains cannot be compared one by one. On this sheet f goes with 4 i^2
        // + j^2, so (1, 4) and (2, 2) both give 20.
        const bool degenerate = (m > 0 && navier[(size_t) m].f - navier[(size_t) m - 1].f < 1e-6 * navier[(size_t) m].f)
                             || (m + 1 < (int) navier.size() && navier[(size_t) m + 1].f - navier[(size_t) m].f < 1e-6 * navier[(size_t) m].f);
        if (degenerate)
            continue;
        const double expected = s * s * shape (navier[(size_t) m], 0.72, 0.39) * shape (navier[(size_t) m], 0.25, 0.38);
        // The tolerance is relative to the largest possible product, s^2 x 4 / (W H), not to the
        // expected one, which drops to zero when a point lies on a nodal line.
        EXPECT_NEAR (strikeTimesPickup (*model, m), expected, 1e-5 * s * s * 4.0 / (W * H)) << m;
        ++compared;
    }
    EXPECT_GT (compared, 300); // a 1:2 sheet has many degenerate pairs

    // 0.5 mm: the first four modes at about 4.17, 6.66, 10.83 and 14.16 Hz.
    p.thickness = 0.5;
    ASSERT_TRUE (buildSheetModel (builder, p, *model, nullptr));
    // From 0.8331 x (4 i^2 + j^2): the modes (1,1), (1,2), (1,3) and (2,1) have the factors 5, 8,
    // 13 and 17.
    const float first[] = { 4.17f, 6.66f, 10.83f, 14.16f };
    for (int m = 0; m < 4; ++m)
        EXPECT_NEAR (model->lowFrequencyHz[m], first[m], 0.005f) << m;
}

TEST_F (Builds, DefaultSheetKeepsItsInvariants)
{
    const SheetModelParams p;
    ASSERT_TRUE (buildSheetModel (builder, p, *model, nullptr));
    const SheetModalBasis& basis = *builder.basis();
    const SheetModel& mm = *model;

    EXPECT_EQ (mm.basisVersion, 1);
    EXPECT_EQ (mm.basisNx, 21);
    EXPECT_EQ (mm.basisNy, 40);
    EXPECT_GE (mm.extendedNx, mm.basisNx);
    EXPECT_GE (mm.extendedNy, mm.basisNy);
    EXPECT_EQ (mm.maxFrequencyHz, 20000.0);

    // The default sheet has more candidates than the model holds: the upper ones are thinned.
    ASSERT_GT (mm.candidateCount, maxSelectedModes);
    EXPECT_EQ (mm.modeCount(), maxSelectedModes);
    EXPECT_EQ (mm.lowCount, 48);
    EXPECT_EQ (mm.unsampledCount, exactModeCount);
    // Squared, the weight is the number of candidates above the exact ones per sampled mode, so a
    // kept mode stands in for that many.
    EXPECT_DOUBLE_EQ (mm.sampleWeight, std::sqrt ((mm.candidateCount - exactModeCount) / (double) sampledModeCount));

    const double a = bendingSpeed (0, 0.5);
    EXPECT_NEAR (a, 0.76373, 1e-5);
    int ritz = 0;
    for (int m = 0; m < mm.modeCount(); ++m)
    {
        const bool isRitz = mm.modeEigenIndex[m] >= 0;
        EXPECT_EQ (isRitz, mm.modeXIndex[m] < 0 && mm.modeYIndex[m] < 0) << m;
        if (! isRitz)
        {
            EXPECT_TRUE (mm.modeXIndex[m] < mm.extendedNx && mm.modeYIndex[m] < mm.extendedNy) << m;
            // A pair inside the basis rectangle is already covered by the solved modes and would
            // be counted twice, so the extension must lie outside it: with 21 x 40 functions, (20,
            // 39) is barred and (21, 0) allowed.
            EXPECT_FALSE (mm.modeXIndex[m] < mm.basisNx && mm.modeYIndex[m] < mm.basisNy) << m;
        }
        ritz += isRitz;
        if (m > 0)
        {
            // Rounding to float can lower a frequency by about 6e-8 of its value, enough to slip
            // below the double that ends the low block; the slack covers that.
            ASSERT_GE (frequencyOf (mm, m), frequencyOf (mm, m - 1) * (1.0 - 1e-7)) << m;
        }
        EXPECT_GT (mm.palmDamping[m], 0.0f);
        EXPECT_TRUE (std::isfinite (mm.pinchDamping[m]));
    }
    EXPECT_EQ (ritz, mm.basisModeCount);
    EXPECT_LT (frequencyOf (mm, mm.modeCount() - 1), 20000.0);

    // Low modes: omega = a sqrt(lambda) of their basis mode, the Ritz index kept alongside.
    for (int m = 0; m < mm.lowCount; ++m)
    {
        ASSERT_GE (mm.lowEigenIndex[m], 0) << m;
        EXPECT_EQ (mm.lowEigenIndex[m], mm.modeEigenIndex[m]);
        // Eigenvalues go with the fourth power of the wavenumber and omega with the square, hence
        // the root.
        EXPECT_NEAR (mm.lowOmega[m], a * std::sqrt (basis.eigenvalues[(size_t) mm.lowEigenIndex[m]]), 1e-9 * mm.lowOmega[m]);
        EXPECT_NEAR (mm.lowFrequencyHz[m], mm.lowOmega[m] / (2 * pi), 1e-4 * mm.lowFrequencyHz[m]);
    }
    // High modes: 60 dB decay time and damped frequency agree with each other.
    for (int k = 0; k < mm.highCount; k += 97)
    {
        // A 60 dB drop is a factor of 1000 in amplitude, so exp(-sigma T60) = 1 / 1000 and sigma =
        // 6.908 / T60.
        const double sigma = std::log (1000.0) / mm.highT60[k];
        const double omega = 2 * pi * mm.highFrequencyHz[k];
        EXPECT_NEAR (mm.highDampedHz[k], std::sqrt (omega * omega - sigma * sigma) / (2 * pi), 1e-5 * mm.highDampedHz[k]);
        EXPECT_NEAR (sigma, sheetModeDecayRate (omega, 0, 0, true, true), 1e-5 * sigma);
    }
}

TEST_F (Builds, HandDampingIsTheMeanSquareShapeOverThePatch)
{
    const SheetModelParams p;
    ASSERT_TRUE (buildSheetModel (builder, p, *model, nullptr));
    const SheetModalBasis& basis = *builder.basis();
    const double W = basis.lengthX, H = basis.lengthY, s = model->modalScale;

    const auto shapeAt = [&] (int m, double x, double y)
    {
        if (model->modeEigenIndex[m] >= 0)
        {
            std::vector<double> xs ((size_t) basis.basisNx), ys ((size_t) basis.basisNy);
            for (int i = 0; i < basis.basisNx; ++i)
                xs[(size_t) i] = beamFunction (true, i, W, x, 0);
            for (int j = 0; j < basis.basisNy; ++j)
                ys[(size_t) j] = beamFunction (true, j, H, y, 0);
            return projectModeAtPoint (basis, model->modeEigenIndex[m], xs.data(), ys.data());
        }
        return beamFunction (true, model->modeXIndex[m], W, x, 0) * beamFunction (true, model->modeYIndex[m], H, y, 0);
    };
    const auto patchMean = [&] (int m, double x0, double dx, int nx, double y0, double dy, int ny)
    {
        double sum = 0.0;
        for (int a = 0; a < nx; ++a)
            for (int b = 0; b < ny; ++b)
            {
                // The clamp holds the points to the sheet: the pinch grid ends on the edge x = W,
                // where W - 0.02 + 4 x 0.005 may round to just above W.
                const double w = s * shapeAt (m, std::clamp (x0 + a * dx, 0.0, W), std::clamp (y0 + b * dy, 0.0, H));
                sum += w * w;
            }
        return sum / (nx * ny);
    };
    // Mode 47 is the last of the low block, 300 and 1500 are high modes, and 6000 lies past the
    // 5734 kept exactly. No sample weight enters the expected value, so thinning must not scale
    // the damping.
    for (int m : { 0, 7, 47, 300, 1500, 6000 })
    {
        const double f = frequencyOf (*model, m);
        const double q = std::pow (std::max (20.0, f) / 100.0, 0.55);
        // The palm is an 8 cm square centred at (0.45 W, 0.55 H): 13 points spaced 0.08 / 12 reach
        // both of its sides.
        const double palm = 50.0 * q * patchMean (m, 0.45 * W - 0.04, 0.08 / 12, 13, 0.55 * H - 0.04, 0.08 / 12, 13);
        // The pinch covers the outer 2 cm at x = W and 3 cm of height around the middle, with
        // points 5 mm apart.
        const double pinch = 15.0 * q * patchMean (m, W - 0.02, 0.005, 5, 0.5 * H - 0.015, 0.005, 7);
        EXPECT_NEAR (model->palmDamping[m], palm, 1e-5 * palm + 1e-9) << m;
        EXPECT_NEAR (model->pinchDamping[m], pinch, 1e-5 * pinch + 1e-9) << m;
    }
}

TEST (BuilderDecay, DecayLawsAtReferenceFrequencies)
{
    struct Case { double f; bool longDecay; double seconds; };
    // The long values follow 41 (f / 100)^-0.41, held to at most 45 s: 41 x 0.389 = 15.95 at 1000
    // Hz, while 50 Hz would give 54.5 and is cut to 45. The short ones follow 4 (f / 100)^-0.35,
    // so 50 Hz gives 5.10.
    for (const Case c : { Case { 20, true, 45.0 }, Case { 50, true, 45.0 }, Case { 100, true, 41.0 },
                          Case { 1000, true, 15.95 }, Case { 20000, true, 4.67 },
                          Case { 50, false, 5.10 }, Case { 100, false, 4.0 }, Case { 1000, false, 1.79 },
                          Case { 20000, false, 0.63 } })
        EXPECT_NEAR (sheetBaseDecayTime (c.f, c.longDecay), c.seconds, 0.006) << c.f << " " << c.longDecay;

    // ln(1000) / 15.95 = 0.43 from the base decay, plus 0.5 x 0.01 x 6283 = 31.42 from the damping
    // level.
    EXPECT_NEAR (sheetModeDecayRate (2 * pi * 1000, 0, 1, true, true), 31.85, 0.01); // steel, "Hand"
    // The same base of 0.43; the other 5.65 is the loss of the metal, as damping level 0 adds
    // nothing.
    EXPECT_NEAR (sheetModeDecayRate (2 * pi * 1000, 4, 0, true, true), 6.09, 0.01);  // copper, "None"
    EXPECT_NEAR (sheetModeDecayRate (2 * pi * 1000, 4, 0, false, true), std::log (1000.0) / sheetBaseDecayTime (1000, true), 1e-12);
    EXPECT_EQ (sheetDampingLevels[0], 0.0);
    // The order is by setting, not by strength: setting 1 damps more than setting 2.
    EXPECT_EQ (sheetDampingLevels[1], 0.01);
    EXPECT_EQ (sheetDampingLevels[2], 0.004);
}

TEST (BuilderSelection, FullListsAreKeptLongerOnesThinnedTheSameWayEveryTime)
{
    const auto candidatesOf = [] (int count)
    {
        std::vector<ModeCandidate> list ((size_t) count);
        for (int k = 0; k < count; ++k)
            list[(size_t) k] = { (double) k, k, -1, -1 };
        return list;
    };
    std::vector<ModeCandidate> selection;
    std::vector<int32_t> reservoir;
    double weight = 0.0;

    EXPECT_EQ (selectModeCandidates (candidatesOf (8192), selection, reservoir, weight), 8192);
    EXPECT_EQ (selection.size(), 8192u);
    EXPECT_EQ (weight, 1.0);

    for (int count : { 8193, 30000 })
    {
        const std::vector<ModeCandidate> list = candidatesOf (count);
        EXPECT_EQ (selectModeCandidates (list, selection, reservoir, weight), exactModeCount);
        ASSERT_EQ (selection.size(), 8192u);
        // 5734 exact plus 2458 sampled make 8192. The weight is sqrt(2459 / 2458) = 1.0002 for
        // 8193 candidates and sqrt(24266 / 2458) = 3.142 for 30000.
        EXPECT_DOUBLE_EQ (weight, std::sqrt ((count - 5734) / 2458.0));
        for (int k = 0; k < exactModeCount; ++k)
            ASSERT_EQ (selection[(size_t) k].eigenIndex, k);
        for (size_t k = 1; k < selection.size(); ++k)
            ASSERT_LT (selection[k - 1].lambda, selection[k].lambda) << "ascending, no repeats";
        // The second run gets a fresh output but the used reservoir, so equal picks show that
        // neither leftover contents nor an earlier call changes the choice.
        std::vector<ModeCandidate> again;
        double weightAgain = 0.0;
        selectModeCandidates (list, again, reservoir, weightAgain);
        for (size_t k = 0; k < selection.size(); ++k)
            ASSERT_EQ (again[k].eigenIndex, selection[k].eigenIndex);
    }
    EXPECT_EQ (selection.back().eigenIndex > 8192, true) << "a long list samples past the first 8192";
}

TEST_F (Builds, BasisIsReusedUnlessSizeOrMountingChange)
{
    SheetModelParams p;
    ASSERT_TRUE (buildSheetModel (builder, p, *model, nullptr));
    const SheetModalBasis* first = builder.basis();
    ASSERT_EQ (builder.basisVersion, 1);
    const float f0 = model->lowFrequencyHz[0];
    const double sigma0 = model->lowSigma[0];

    // Metal, thickness, damping, positions and rate keep the basis.
    p.damping = 1;
    ASSERT_TRUE (buildSheetModel (builder, p, *model, nullptr));
    EXPECT_EQ (model->lowFrequencyHz[0], f0) << "same layout, same modes";
    EXPECT_GT (model->lowSigma[0], sigma0);
    p.material = 3;
    p.thickness = 1.2;
    p.strikeX = 0.1;
    p.pickupRY = 0.3;
    p.sampleRate = 44100.0;
    ASSERT_TRUE (buildSheetModel (builder, p, *model, nullptr));
    EXPECT_EQ (builder.basis(), first);
    EXPECT_EQ (builder.basisVersion, 1);
    EXPECT_EQ (model->basisVersion, 1);
    // 0.45 x 44100 = 19845; at 48 and 96 kHz that product passes 20000 and the limit stays there.
    EXPECT_NEAR (model->maxFrequencyHz, 19845.0, 1e-9);
    EXPECT_NEAR (model->lowFrequencyHz[0] / f0, bendingSpeed (3, 1.2) / bendingSpeed (0, 0.5), 1e-5);

    p.sampleRate = 96000.0;
    ASSERT_TRUE (buildSheetModel (builder, p, *model, nullptr));
    EXPECT_EQ (model->maxFrequencyHz, 20000.0);

    // The same size hung by its corners is another basis.
    p.mounting = 1;
    ASSERT_TRUE (buildSheetModel (builder, p, *model, nullptr));
    EXPECT_EQ (builder.basisVersion, 2);
    EXPECT_EQ (model->basisVersion, 2);
    EXPECT_EQ (builder.basis()->mounting, 1);
}

TEST_F (Builds, FailedSolveKeepsThePreviousBasisAndModel)
{
    const SheetModelParams p;
    ASSERT_TRUE (buildSheetModel (builder, p, *model, nullptr));
    const SheetModalBasis* kept = builder.basis();
    const std::vector<unsigned char> before = bytesOf (*model);

    SheetModelParams other = p;
    // Another mounting forces a solve; with p itself the kept basis would do and the throwing
    // makeBasis would not run.
    other.mounting = 3;
    for (int failure = 0; failure < 2; ++failure)
    {
        builder.makeBasis = [failure] (const SheetModelParams&, int) -> SheetModalBasis
        {
            if (failure == 0)
                throw std::runtime_error ("SheetBasis: eigensolve failed");
            throw std::bad_alloc();
        };
        EXPECT_FALSE (buildSheetModel (builder, other, *model, nullptr)) << failure;
        EXPECT_EQ (builder.basis(), kept);
        EXPECT_EQ (builder.basisVersion, 1);
        EXPECT_EQ (bytesOf (*model), before);
    }
    // The kept basis still serves builds that need no new one.
    SheetModelParams thicker = p;
    // The throwing makeBasis is still installed, so success also proves that no solve was tried.
    thicker.thickness = 0.8;
    EXPECT_TRUE (buildSheetModel (builder, thicker, *model, nullptr));
    EXPECT_EQ (model->basisVersion, 1);

    builder.makeBasis = makeSheetBasis;
    EXPECT_TRUE (buildSheetModel (builder, other, *model, nullptr));
    EXPECT_EQ (builder.basisVersion, 2);
}

TEST_F (Builds, CancelStopsTheBuild)
{
    std::atomic<bool> cancel { true };
    const std::vector<unsigned char> before = bytesOf (*model);
    EXPECT_FALSE (buildSheetModel (builder, SheetModelParams {}, *model, &cancel));
    EXPECT_EQ (builder.basis(), nullptr);
    EXPECT_EQ (bytesOf (*model), before);

    // A cancel raised while the basis is being solved ends the build right after the solve. The
    // solve here waits until it has seen the cancel, so the cancel always lands inside it.
    cancel = false;
    // Starts as true, so the later check passes only if the worker wrote false. A plain bool is
    // enough because join orders that write before the read.
    bool result = true;
    std::atomic<bool> solving { false };
    builder.makeBasis = [&] (const SheetModelParams& params, int target) {
        solving = true;
        while (! cancel.load())
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
        return makeSheetBasis (params, target);
    };
    std::thread worker ([&] { result = buildSheetModel (builder, SheetModelParams {}, *model, &cancel); });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (60);
    while (! solving.load() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    // Not an ASSERT: returning here would destroy a joinable thread, which terminates the program.
    // The cancel below must be raised in either case, or a solve begun late would wait forever and
    // join with it.
    EXPECT_TRUE (solving.load());
    cancel = true;
    worker.join();
    EXPECT_FALSE (result);

    // The real solve must be back before the last build, as the waiting one would never return
    // with cancel lowered.
    builder.makeBasis = makeSheetBasis;
    cancel = false;
    EXPECT_TRUE (buildSheetModel (builder, SheetModelParams {}, *model, &cancel));
}

TEST (BuilderHelpers, ClampUnit)
{
    struct Case { double in, out; };
    // Infinities go to the middle like NaN, not to the nearer end.
    for (const Case c : { Case { -0.5, 0.0 }, Case { 0.3, 0.3 }, Case { 1.5, 1.0 }, Case { notANumber, 0.5 },
                          Case { std::numeric_limits<double>::infinity(), 0.5 },
                          Case { -std::numeric_limits<double>::infinity(), 0.5 } })
        EXPECT_EQ (clampUnit (c.in), c.out) << c.in;
}

TEST (BuilderHelpers, PackedBasisForTheEngine)
{
    auto packed = std::make_unique<PackedBasis>();
    SheetModalBasis basis;
    basis.lengthX = 0.5;
    basis.lengthY = 0.9;
    basis.mounting = 1;
    basis.basisNx = 3;
    basis.basisNy = 4;
    basis.eigenvalues = { 1.0, 2.0 };
    for (int k = 0; k < 24; ++k)
        basis.eigenvectors.push_back (0.1 * k);
    packBasisForAudio (basis, 7, *packed);
    EXPECT_EQ (packed->valid, 1);
    EXPECT_EQ (packed->basisVersion, 7);
    EXPECT_EQ (packed->modeCount, 2);
    EXPECT_EQ (packed->mounting, 1);
    EXPECT_EQ (packed->lengthY, 0.9);
    // Order is mode, then x, then y: e = 1, i = 2, j = 3 is 12 + 8 + 3 = 23, the last value. Even
    // and odd x rows are both filled, so packing has no half to leave out.
    for (int e = 0; e < 2; ++e)
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 4; ++j)
                EXPECT_EQ (packed->coefficientAt (e, i, j), (float) (0.1 * (e * 12 + i * 4 + j)));

    // 33 x 32 functions do not fit: marked invalid, sizes and version still written.
    basis.basisNx = 33;
    basis.basisNy = 32;
    // The coefficients are supplied in full, so the refusal comes from the size limit and not from
    // missing data.
    basis.eigenvectors.assign (2 * 33 * 32, 1.0);
    packBasisForAudio (basis, 8, *packed);
    EXPECT_EQ (packed->valid, 0);
    EXPECT_EQ (packed->basisVersion, 8);
    EXPECT_EQ (packed->basisNx, 33);
    EXPECT_EQ (packed->basisNy, 32);
    // Too few coefficients for the sizes claimed.
    basis.basisNx = 3;
    basis.basisNy = 4;
    // One short of the 2 x 3 x 4 = 24 needed.
    basis.eigenvectors.resize (23);
    packBasisForAudio (basis, 9, *packed);
    EXPECT_EQ (packed->valid, 0);
}

TEST (PackedBasisParity, ModesOfASheetSymmetricAcrossItsWidthKeepOnlyTheirHalf)
{
    // Every mounting holds the sheet symmetrically across its width: each mode is even or odd in
    // x, and the packed rows keep only that half, exactly as the float copy of the full vector.
    for (const int mounting : { 0, 1, 2, 3 })
    {
        SheetModelParams p;
        p.width = 0.5;
        p.height = 0.8;
        p.mounting = mounting;
        const SheetModalBasis basis = makeSheetBasis (p, 200);
        auto packed = std::make_unique<PackedBasis>();
        packBasisForAudio (basis, 1, *packed);
        ASSERT_EQ (packed->valid, 1) << mounting;
        const int nx = basis.basisNx, ny = basis.basisNy, n = nx * ny;
        int mixed = 0;
        for (int e = 0; e < packed->modeCount; ++e)
        {
            mixed += packed->parityClass[e] == PackedBasis::classMixed ? 1 : 0;
            double largest = 0.0;
            for (int k = 0; k < n; ++k)
                largest = std::max (largest, std::fabs (basis.eigenvectors[(size_t) e * n + k]));
            for (int i = 0; i < nx; ++i)
                for (int j = 0; j < ny; ++j)
                {
                    const double full = basis.eigenvectors[(size_t) e * n + (size_t) i * ny + j];
                    const float kept = packed->coefficientAt (e, i, j);
                    // A kept value must equal the float copy exactly. A zero in place of a
                    // non-zero value is a dropped one, and may hide at most 1.2e-7 of the mode's
                    // largest coefficient, about one step of float precision.
                    if (kept != 0.0f || full == 0.0)
                        ASSERT_EQ (kept, (float) full) << mounting << " " << e;
                    else
                        ASSERT_LE (std::fabs (full), 1.2e-7 * largest) << "only numerical zeros are dropped";
                }
        }
        // Simply supported sines give exactly degenerate pairs, which the solver may mix across the
        // two parities: those stay whole.
        if (mounting != 2)
        {
            EXPECT_LE (mixed, packed->modeCount / 20) << "mounting " << mounting << ": almost every mode has a parity";
        }
    }
}
