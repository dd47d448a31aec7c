/*
 * Turns a sheet's parameters into a modal model of frequencies, decay rates and gains. A build
 * clamps its input, reuses or re-solves the Ritz basis, adds beam products beyond it, sorts and
 * thins the candidates, tabulates the beam functions at the strike, pickup and patch points, and
 * only then writes the model. The builder object carries the basis, Gram records and work lists
 * from one build to the next, and the Gram records are dropped whenever the basis is replaced. A
 * separate step packs a basis into floats, leaving out coefficients that symmetry makes
 * negligible.
 */
#include "sheet/model/SheetModelBuilder.h"

#include "core/Numbers.h"
#include "core/SheetMaterialTable.h"
#include "sheet/model/ModeTransitions.h"

#include <Eigen/Core>

#include <algorithm>
#include <cmath>
#include <exception>
#include <new>

namespace kestrilon::sheet
{

namespace
{

// Points per patch side, both ends included: 13 points span 12 steps of 8 cm / 12, and 5 by 7
// points at 5 mm span 2 by 3 cm.
constexpr int palmXPoints = 13, palmYPoints = 13;
constexpr int pinchXPoints = 5, pinchYPoints = 7;
// Grids of up to this many points per side use a matrix with fixed storage in patchMeanSquare,
// which spares a heap allocation per mode.
constexpr int maxPatchPoints = 16;

bool cancelled (const std::atomic<bool>* cancel)
{
    // Relaxed order is enough because the flag only asks the build to stop; no other data is read
    // on the strength of it.
    return cancel != nullptr && cancel->load (std::memory_order_relaxed);
}

bool positiveFinite (double v)
{
    return std::isfinite (v) && v > 0.0;
}

/** Approximate wavenumber of 1-D function n on length L. */
double wavenumber (bool freeBeams, int n, double L)
{
    // For free beams n = 0 and n = 1 both give 0.5 pi / L, as n - 0.5 alone would be negative at
    // 0. n = 2 gives 1.5 pi / L = 4.71 / L, close to the 4.73 / L of a free-free beam's first
    // bending mode.
    return freeBeams ? std::max (0.5, n - 0.5) * pi / L : (n + 1) * pi / L;
}

int extendedCount (bool freeBeams, int basisCount, double L, double bound)
{
    // Counts upward from the basis size while k squared stays under bound, which is in 1/m^2, the
    // square root of a lambda. Sines on L = 1 with bound 100 give 9.9, 39.5, 88.8 and 157.9, so a
    // basisCount of 1 grows to 3. The wavenumber rises with n, so the first miss ends the search.
    int n = basisCount;
    while (n < maxFreeBeamIndex)
    {
        const double k = wavenumber (freeBeams, n, L);
        if (k * k >= bound)
            break;
        ++n;
    }
    return std::min (n, maxFreeBeamIndex);
}

void fillPointTable (std::vector<double>& table, bool freeBeams, int count, double L, double x)
{
    table.resize ((size_t) count);
    for (int i = 0; i < count; ++i)
        table[(size_t) i] = beamFunction (freeBeams, i, L, x, 0);
}

/** X_i at `points` positions start + k * step (clamped into [0, L]); entry i * points + k. */
void fillPatchTable (std::vector<double>& table, bool freeBeams, int count, double L,
                     double start, double step, int points)
{
    table.resize ((size_t) count * (size_t) points);
    for (int k = 0; k < points; ++k)
    {
        // The pinch patch ends exactly at x = L, where rounding in start + k * step could land
        // just past the edge.
        const double x = std::clamp (start + k * step, 0.0, L);
        for (int i = 0; i < count; ++i)
            table[(size_t) i * points + k] = beamFunction (freeBeams, i, L, x, 0);
    }
}

} // namespace

double sheetBaseDecayTime (double frequencyHz, bool longDecay)
{
    // Frequencies under 50 Hz count as 50 Hz, so the negative power stays finite even for a mode
    // at 0 Hz. The long law gives 41 s at 100 Hz and about 16 s at 1000 Hz; at 50 Hz it would give
    // about 54 s and is capped at 45. The short law gives 4 s at 100 Hz and about 1.8 s at 1000
    // Hz.
    const double r = std::max (frequencyHz, 50.0) / 100.0;
    return longDecay ? std::min (45.0, std::max (0.3, 41.0 * std::pow (r, -0.41)))
                     : std::max (0.3, 4.0 * std::pow (r, -0.35));
}

double sheetModeDecayRate (double omega, int material, int damping, bool useMaterialLoss, bool longDecay)
{
    const double lossFactor = kestrilon::sheetMaterial (material).lossFactor;
    // Only the loss above 0.0002 counts, and a metal below that adds nothing instead of a negative
    // decay.
    const double materialLoss = useMaterialLoss ? std::max (lossFactor - 0.0002, 0.0) : 0.0;
    const double dampingLevel = sheetDampingLevels[std::clamp (damping, 0, 2)];
    // A 60 dB time T equals the rate ln1000 / T, and a loss factor eta gives 0.5 * eta * omega. At
    // 100 Hz, "Hand" adds 0.5 * 0.01 * 628 = 3.1 per second to a long base decay of 6.91 / 41 =
    // 0.17. The base term is never zero, so the result can be divided by.
    return 0.5 * dampingLevel * omega + ln1000 / sheetBaseDecayTime (omega / twoPi, longDecay) + 0.5 * materialLoss * omega;
}

int selectModeCandidates (const std::vector<ModeCandidate>& candidates, std::vector<ModeCandidate>& selection,
                          std::vector<int32_t>& reservoir, double& sampleWeight)
{
    selection.clear();
    const int count = (int) candidates.size();
    sampleWeight = 1.0;
    if (count <= maxSelectedModes)
    {
        selection.assign (candidates.begin(), candidates.end());
        return count;
    }
    // Keep the lowest modes exactly; draw a fixed, repeatable reservoir sample from the rest and
    // raise its amplitudes so the thinned band keeps its total energy.
    const int rest = count - exactModeCount;
    reservoir.resize (sampledModeCount);
    for (int slot = 0; slot < sampledModeCount; ++slot)
        reservoir[(size_t) slot] = exactModeCount + slot;
    // The seed is a constant, so equal candidate lists are thinned to the same modes in each
    // build.
    uint32_t state = 2654435769u;
    for (int t = sampledModeCount; t < rest; ++t)
    {
        state = 1664525u * state + 1013904223u;
        // Scales the 32-bit state to the range 0..t without a division; the 64-bit product keeps
        // the high half. Candidate t replaces a slot only when j falls among the sampledModeCount
        // slots, so later candidates get in less often, as reservoir sampling needs.
        const uint64_t j = ((uint64_t) (t + 1) * state) >> 32;
        if (j < (uint64_t) sampledModeCount)
            reservoir[(size_t) j] = exactModeCount + t;
    }
    // Replacements leave the slots out of order. Candidates are sorted by lambda, so sorting their
    // indices restores the ascending frequency order that the model promises.
    std::sort (reservoir.begin(), reservoir.end());
    selection.assign (candidates.begin(), candidates.begin() + exactModeCount);
    for (int32_t index : reservoir)
        selection.push_back (candidates[(size_t) index]);
    // Energy goes with the square of amplitude, hence the root. With 10000 candidates, rest is
    // 4266 and 2458 are drawn, so the weight is sqrt(4266 / 2458), about 1.32.
    sampleWeight = std::sqrt ((double) rest / sampledModeCount);
    return exactModeCount;
}

SheetModelBuilder::SheetModelBuilder() : makeBasis (makeSheetBasis) {}
SheetModelBuilder::~SheetModelBuilder() = default;

const BeamGram& SheetModelBuilder::gram (bool xFamily, int n)
{
    std::vector<BeamGram>& cache = xFamily ? xGrams : yGrams;
    const double L = xFamily ? currentBasis->lengthX : currentBasis->lengthY;
    const bool freeBeams = currentBasis->freeBeams;
    // The position in the cache is the function index, so missing records are appended one by one
    // up to n.
    while ((int) cache.size() <= n)
    {
        const int c = (int) cache.size();
        // Wants at least 48 and at least 2c + 24 points, rounded up to a multiple of 64: c = 20
        // needs 64 and uses one block, c = 21 needs 66 and uses two, 128 points.
        const int rules = (std::max (48, 2 * c + 24) + 63) / 64;
        while ((int) unitRules.size() < rules)
            unitRules.push_back (gaussLegendreOn (64 * ((int) unitRules.size() + 1), 1.0));
        const GaussRule& unit = unitRules[(size_t) rules - 1];
        std::vector<double> nodes (unit.nodes), weights (unit.weights);
        for (size_t k = 0; k < nodes.size(); ++k)
        {
            // Stretching the rule from [0, 1] to [0, L] scales nodes and weights alike by L.
            nodes[k] *= L;
            weights[k] *= L;
        }
        cache.push_back (beamGramOnNodes (freeBeams, c, L, nodes.data(), weights.data(), (int) nodes.size()));
    }
    // The reference points into a growing vector, so a later call for the same family may
    // invalidate it. An x and a y record can be held together because the families have separate
    // caches.
    return cache[(size_t) n];
}

double patchMeanSquare (const SheetModalBasis& basis, const ModeCandidate& mode,
                        const double* xTable, int xPoints, const double* yTable, int yPoints,
                        double rhoH, double* scratch)
{
    if (xPoints <= 0 || yPoints <= 0)
        return 0.0;
    if (mode.eigenIndex < 0)
    {
        // The shape is a product X(x) Y(y), so its mean square over the grid is the mean of X
        // squared times the mean of Y squared, with no loop over point pairs.
        double sx = 0.0, sy = 0.0;
        for (int a = 0; a < xPoints; ++a)
            sx += xTable[(size_t) mode.xIndex * xPoints + a] * xTable[(size_t) mode.xIndex * xPoints + a];
        for (int b = 0; b < yPoints; ++b)
            sy += yTable[(size_t) mode.yIndex * yPoints + b] * yTable[(size_t) mode.yIndex * yPoints + b];
        return (sx / xPoints) * (sy / yPoints) / rhoH;
    }

    using RowMajor = Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;
    const int nx = basis.basisNx, ny = basis.basisNy;
    const Eigen::Map<const RowMajor> v (basis.mode (mode.eigenIndex), nx, ny);
    const Eigen::Map<const RowMajor> yValues (yTable, ny, yPoints);
    const Eigen::Map<const RowMajor> xValues (xTable, nx, xPoints);
    Eigen::Map<RowMajor> s (scratch, nx, yPoints);
    // The double sum over i and j is split in two: first over j into scratch, then over i. noalias
    // writes straight into scratch, which therefore must not overlap the basis or the y table.
    s.noalias() = v * yValues; // S[i][b] = sum_j V[i, j] Y_j(y_b)
    double sum = 0.0;
    if (xPoints <= maxPatchPoints && yPoints <= maxPatchPoints)
    {
        Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, 0, maxPatchPoints, maxPatchPoints> w (xPoints, yPoints);
        w.noalias() = xValues.transpose() * s; // w(a, b) = sum_i X_i(x_a) S[i][b]
        sum = w.squaredNorm();
    }
    else
        sum = (xValues.transpose() * s).squaredNorm();
    return sum / (xPoints * yPoints) / rhoH;
}

int8_t parityClassOf (const double* v, int nx, int ny)
{
    double largest[2] = { 0.0, 0.0 };
    for (int i = 0; i < nx; ++i)
        for (int j = 0; j < ny; ++j)
            largest[i & 1] = std::max (largest[i & 1], std::fabs (v[(size_t) i * ny + j]));
    constexpr double epsilon = 1.1920928955078125e-07; // float epsilon: below it a float row rounds it away
    // The even test comes first, so an all-zero vector, where both sides are 0, counts as even.
    // Largest values of 0.8 even and 1e-9 odd give even too, since 1e-9 is below 0.8 * 1.2e-7.
    if (largest[1] <= epsilon * largest[0])
        return PackedBasis::classEven;
    if (largest[0] <= epsilon * largest[1])
        return PackedBasis::classOdd;
    return PackedBasis::classMixed;
}

float PackedBasis::coefficientAt (int e, int i, int j) const
{
    if (e < 0 || e >= modeCount || i < 0 || i >= basisNx || j < 0 || j >= basisNy)
        return 0.0f;
    const int column = columnOf (i, j);
    const int8_t c = parityClass[e];
    if (c == classEven)
        return (i & 1) == 0 ? coefficients[(size_t) rowOffset[e] + (size_t) column] : 0.0f;
    // An odd mode's row lacks the even block, so its columns shift down by evenColumns. With 3 x 2
    // functions evenColumns is 4, and (1, 1) is column 5 in class order but entry 1 of an odd row.
    if (c == classOdd)
        return (i & 1) == 1 ? coefficients[(size_t) rowOffset[e] + (size_t) (column - evenColumns)] : 0.0f;
    return coefficients[(size_t) rowOffset[e] + (size_t) column];
}

void packBasisForAudio (const SheetModalBasis& basis, int32_t version, PackedBasis& out)
{
    out.basisVersion = version;
    out.lengthX = basis.lengthX;
    out.lengthY = basis.lengthY;
    out.mounting = basis.mounting;
    out.basisNx = basis.basisNx;
    out.basisNy = basis.basisNy;
    out.modeCount = basis.modeCount();
    const long long functions = (long long) basis.basisNx * basis.basisNy;
    const long long needed = functions * out.modeCount;
    // Cleared before the size check and set again only after the last coefficient, so a basis that
    // does not fit leaves its sizes with valid 0.
    out.valid = 0;
    if (basis.basisNx < 1 || basis.basisNy < 1 || functions > PackedBasis::functionCapacity
        || out.modeCount > PackedBasis::modeCapacity || (long long) basis.eigenvectors.size() < needed)
        return;
    const int nx = basis.basisNx, ny = basis.basisNy;
    // i = 0 is even, so an odd nx has one more even index: nx = 5 and ny = 4 give 12 even and 8
    // odd columns.
    out.evenColumns = (nx + 1) / 2 * ny;
    out.oddColumns = nx / 2 * ny;
    size_t at = 0;
    for (int e = 0; e < out.modeCount; ++e)
    {
        const double* v = basis.eigenvectors.data() + (size_t) e * (size_t) functions;
        const int8_t c = parityClassOf (v, nx, ny);
        out.parityClass[e] = c;
        out.rowOffset[e] = (int32_t) at;
        // Even i are written before odd i, matching columnOf. A class that drops one parity skips
        // that pass, and the next row starts right behind.
        for (int parity = 0; parity < 2; ++parity)
        {
            if ((c == PackedBasis::classEven && parity == 1) || (c == PackedBasis::classOdd && parity == 0))
                continue;
            for (int i = parity; i < nx; i += 2)
                for (int j = 0; j < ny; ++j)
                    out.coefficients[at++] = (float) v[(size_t) i * ny + j];
        }
    }
    out.valid = 1;
}

namespace
{
bool buildModel (SheetModelBuilder& builder, const SheetModelParams& input, SheetModel& model,
                 const std::atomic<bool>* cancel)
{
    // Checked before the clamps, which would turn an infinity into the upper limit and let a NaN
    // through.
    if (! positiveFinite (input.width) || ! positiveFinite (input.height)
        || ! positiveFinite (input.thickness) || ! positiveFinite (input.sampleRate))
        return false;

    SheetModelParams p = input;
    p.material = std::clamp (p.material, 0, kestrilon::sheetMaterialCount - 1);
    p.width = std::clamp (p.width, 0.2, 2.0);
    p.height = std::clamp (p.height, 0.2, 2.0);
    p.thickness = std::clamp (p.thickness, 0.3, 3.0);
    p.mounting = std::clamp (p.mounting, 0, 3);
    p.damping = std::clamp (p.damping, 0, 2);
    p.strikeX = clampUnit (p.strikeX);
    p.strikeY = clampUnit (p.strikeY);
    p.pickupLX = clampUnit (p.pickupLX);
    p.pickupLY = clampUnit (p.pickupLY);
    p.pickupRX = clampUnit (p.pickupRX);
    p.pickupRY = clampUnit (p.pickupRY);

    if (cancelled (cancel))
        return false;

    // The basis is reused while width, height and mounting stay the same. Thickness and metal act
    // only through the factor a below, so changing them needs no new solve.
    const SheetModalBasis* old = builder.currentBasis.get();
    if (old == nullptr || old->lengthX != p.width || old->lengthY != p.height || old->mounting != p.mounting)
    {
        // Solved aside and swapped in only when complete, so a failure keeps the previous basis.
        auto fresh = std::make_unique<SheetModalBasis> (builder.makeBasis (p, sheetBasisTarget));
        builder.currentBasis = std::move (fresh);
        // The Gram records were integrated over the old lengths and beam family, so they must go
        // together with the old basis.
        builder.xGrams.clear();
        builder.yGrams.clear();
        ++builder.basisVersion;
    }
    const SheetModalBasis& basis = *builder.currentBasis;

    if (cancelled (cancel))
        return false;

    const kestrilon::SheetMaterial& metal = kestrilon::sheetMaterial (p.material);
    const double h = p.thickness * 0.001;
    const double rhoH = metal.density * h;
    // Bending stiffness of a thin plate, E h^3 / (12 (1 - nu^2)). With E = 2e11, nu = 0.3, density
    // 7850 and 0.5 mm it is about 2.29 N m, rhoH is 3.925 kg/m^2, and a comes to about 0.76 m^2/s.
    const double rigidity = metal.youngsModulus * h * h * h / (12.0 * (1.0 - metal.poissonRatio * metal.poissonRatio));
    const double a = std::sqrt (rigidity / rhoH); // omega = a sqrt(lambda)

    // Stays below the Nyquist frequency: 44100 Hz gives 19845 Hz, while 48000 Hz would give 21600
    // and is held at 20000.
    const double fMax = std::min (0.45 * p.sampleRate, 20000.0);
    const double lambdaMax = std::pow (twoPi * fMax / a, 2.0);

    std::vector<ModeCandidate>& candidates = builder.candidates;
    candidates.clear();
    for (int k = 0; k < basis.modeCount(); ++k)
        if (basis.eigenvalues[(size_t) k] < lambdaMax)
            candidates.push_back ({ basis.eigenvalues[(size_t) k], k, -1, -1 });

    const bool freeBeams = basis.freeBeams;
    const double W = basis.lengthX, H = basis.lengthY;
    // sqrt(lambda) is roughly kx^2 + ky^2, so wavenumbers can rule out products before the costly
    // quotient. The 5 percent margin allows for their being approximate; the exact test against
    // lambdaMax follows.
    const double bound = 1.05 * std::sqrt (lambdaMax);
    const int extendedNx = extendedCount (freeBeams, basis.basisNx, W, bound);
    const int extendedNy = extendedCount (freeBeams, basis.basisNy, H, bound);

    for (int l = 0; l < extendedNx; ++l)
    {
        if (cancelled (cancel))
            return false;
        const double kx = wavenumber (freeBeams, l, W);
        if (kx * kx >= bound)
            break;
        for (int m = 0; m < extendedNy; ++m)
        {
            // Products inside this block are already spanned by the Ritz modes, and adding them
            // would count those modes twice.
            if (l < basis.basisNx && m < basis.basisNy)
                continue;
            const double ky = wavenumber (freeBeams, m, H);
            if (kx * kx + ky * ky >= bound)
                break;
            const double lambda = plateRayleighQuotient (builder.gram (true, l), builder.gram (false, m), basisPoissonRatio);
            if (lambda < lambdaMax)
                candidates.push_back ({ lambda, -1, l, m });
        }
    }

    // Stable, so candidates with equal lambda keep their order of insertion, Ritz modes first, and
    // a repeated build numbers its modes alike.
    std::stable_sort (candidates.begin(), candidates.end(),
                      [] (const ModeCandidate& x, const ModeCandidate& y) { return x.lambda < y.lambda; });

    std::vector<ModeCandidate>& selection = builder.selection;
    const int candidateCount = (int) candidates.size();
    double sampleWeight = 1.0;
    const int unsampledCount = selectModeCandidates (candidates, selection, builder.reservoir, sampleWeight);

    fillPointTable (builder.strikeX, freeBeams, extendedNx, W, W * p.strikeX);
    fillPointTable (builder.strikeY, freeBeams, extendedNy, H, H * p.strikeY);
    fillPointTable (builder.leftX, freeBeams, extendedNx, W, W * p.pickupLX);
    fillPointTable (builder.leftY, freeBeams, extendedNy, H, H * p.pickupLY);
    fillPointTable (builder.rightX, freeBeams, extendedNx, W, W * p.pickupRX);
    fillPointTable (builder.rightY, freeBeams, extendedNy, H, H * p.pickupRY);

    // Palm: an 8 cm square around (0.45 W, 0.55 H). Pinch: 2 x 3 cm at the middle of the edge x = W.
    fillPatchTable (builder.palmX, freeBeams, extendedNx, W, 0.45 * W - 0.04, 0.08 / 12.0, palmXPoints);
    fillPatchTable (builder.palmY, freeBeams, extendedNy, H, 0.55 * H - 0.04, 0.08 / 12.0, palmYPoints);
    fillPatchTable (builder.pinchX, freeBeams, extendedNx, W, W - 0.02, 0.005, pinchXPoints);
    fillPatchTable (builder.pinchY, freeBeams, extendedNy, H, 0.5 * H - 0.015, 0.005, pinchYPoints);
    // One buffer serves both patches, so it is sized for the one with more y points.
    builder.scratch.resize ((size_t) std::max (1, basis.basisNx) * std::max (palmYPoints, pinchYPoints));

    // Everything that can allocate or fail is done: from here on only the model is written.
    const int selected = (int) selection.size();
    model.version = p.version;
    model.params = p;
    model.sampleRate = p.sampleRate;
    model.youngsModulus = (float) metal.youngsModulus;
    model.poissonRatio = (float) metal.poissonRatio;
    model.density = (float) metal.density;
    model.thicknessMetres = (float) h;
    model.candidateCount = candidateCount;
    model.unsampledCount = unsampledCount;
    model.sampleWeight = sampleWeight;
    model.maxFrequencyHz = fMax;
    model.basisModeCount = 0;
    model.lowCount = std::min (selected, SheetModel::lowCapacity);
    model.highCount = selected - model.lowCount;

    const double s = 1.0 / std::sqrt (rhoH);
    const double dt = 1.0 / p.sampleRate;
    const auto shapeAt = [&basis] (const ModeCandidate& c, const std::vector<double>& xs, const std::vector<double>& ys)
    {
        return c.eigenIndex >= 0 ? projectModeAtPoint (basis, c.eigenIndex, xs.data(), ys.data())
                                 : xs[(size_t) c.xIndex] * ys[(size_t) c.yIndex];
    };

    for (int m = 0; m < selected; ++m)
    {
        if ((m & 255) == 0 && cancelled (cancel))
            return false;
        const ModeCandidate& c = selection[(size_t) m];
        // The weight enters the strike gains alone, so a strike-to-pickup product carries it once
        // and the pickup gains stay plain shapes.
        const double w = m < unsampledCount ? 1.0 : sampleWeight;
        if (c.eigenIndex >= 0)
            ++model.basisModeCount;

        // Roundoff can push an eigenvalue near 0 slightly negative, and its root would be NaN.
        const double omega = a * std::sqrt (std::max (c.lambda, 0.0));
        const double f = omega / twoPi;
        const double sigma = sheetModeDecayRate (omega, p.material, p.damping, p.useMaterialLoss != 0, p.longDecay != 0);

        const double u = s * shapeAt (c, builder.strikeX, builder.strikeY);
        const double pL = s * shapeAt (c, builder.leftX, builder.leftY);
        const double pR = s * shapeAt (c, builder.rightX, builder.rightY);

        // The patch damping grows with frequency: the factor is 1 at 100 Hz, about 3.5 at 1000 Hz
        // and about 0.41 at 20 Hz and below.
        const double q = std::pow (std::max (20.0, f) / 100.0, 0.55);
        model.palmDamping[m] = (float) (50.0 * q * patchMeanSquare (basis, c, builder.palmX.data(), palmXPoints,
                                                                    builder.palmY.data(), palmYPoints, rhoH, builder.scratch.data()));
        model.pinchDamping[m] = (float) (15.0 * q * patchMeanSquare (basis, c, builder.pinchX.data(), pinchXPoints,
                                                                     builder.pinchY.data(), pinchYPoints, rhoH, builder.scratch.data()));
        model.modeEigenIndex[m] = (int16_t) c.eigenIndex;
        model.modeXIndex[m] = (int16_t) c.xIndex;
        model.modeYIndex[m] = (int16_t) c.yIndex;

        if (m < model.lowCount)
        {
            model.lowOmega[m] = omega;
            model.lowSigma[m] = sigma;
            model.lowStrikeGain[m] = w * u;
            model.lowPickupLGain[m] = pL;
            model.lowPickupRGain[m] = pR;
            model.lowFrequencyHz[m] = (float) f;
            model.lowEigenIndex[m] = c.eigenIndex;
        }
        else
        {
            const int k = m - model.lowCount;
            // If sigma reaches omega the difference is no longer positive. The floor keeps omegaD
            // at one millionth of omega or more, so the root stays real and the division below has
            // a nonzero divisor.
            const double omegaD = std::sqrt (std::max (1e-12 * omega * omega, omega * omega - sigma * sigma));
            const double g1 = std::exp (-sigma * dt);
            // A unit impulse makes the mode ring as exp(-sigma t) sin(omegaD t) / omegaD. This is
            // that response one sample later, times dt and the amplitude weight.
            const double unit = std::sin (omegaD * dt) * w * dt * g1 / omegaD;
            model.highDampedHz[k] = omegaD / twoPi;
            model.highT60[k] = ln1000 / sigma;
            model.highFrequencyHz[k] = (float) f;
            model.highStrikeCoef[k] = (float) (unit * u);
            model.highPickupLGain[k] = (float) pL;
            model.highPickupRGain[k] = (float) pR;
            model.highUnitCoef[k] = (float) unit;
        }
    }

    model.basisVersion = builder.basisVersion;
    model.freeBeams = basis.freeBeams ? 1 : 0;
    model.lengthX = basis.lengthX;
    model.lengthY = basis.lengthY;
    model.modalScale = s;
    model.basisNx = basis.basisNx;
    model.basisNy = basis.basisNy;
    model.extendedNx = extendedNx;
    model.extendedNy = extendedNy;
    // With fewer than 48 modes the tail of the low block is reset, so nothing from an earlier
    // build stays there. The high arrays are not cleared and are bounded by highCount.
    for (int m = model.lowCount; m < SheetModel::lowCapacity; ++m)
    {
        model.lowOmega[m] = model.lowSigma[m] = 0.0;
        model.lowStrikeGain[m] = model.lowPickupLGain[m] = model.lowPickupRGain[m] = 0.0;
        model.lowFrequencyHz[m] = 0.0f;
        model.lowEigenIndex[m] = -1;
    }
    // Comes after the counts and rates are final, because the transitions are derived from them.
    precomputeModeTransitions (model);
    return true;
}
} // namespace

bool buildSheetModel (SheetModelBuilder& builder, const SheetModelParams& params, SheetModel& model,
                      const std::atomic<bool>* cancel)
{
    // A failed solve or an exhausted heap must never leave the worker thread or reach the host:
    // the build fails and the caller keeps serving its previous model.
    try
    {
        return buildModel (builder, params, model, cancel);
    }
    catch (const std::exception&)
    {
        // std::bad_alloc derives from std::exception, so this handler also takes a failed
        // allocation.
        return false;
    }
}

} // namespace kestrilon::sheet
