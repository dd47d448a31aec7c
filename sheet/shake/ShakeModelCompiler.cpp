/*
 * Turns a sheet description into the tables and per-mode coefficients of a modal shake simulation.
 * The compile clamps the record, solves or reuses the plate basis held in the caller's cache,
 * picks the nonlinear (Ritz) modes, adds linear high modes up to a ceiling that a cost estimate
 * can lower, and then tabulates beam functions at Gauss nodes. Shapes at the drive and pickup
 * points and the time-stepping coefficients come last, because they need the finished mode lists.
 * The cache is changed in place during a compile, and cancellation is polled between the costly
 * stages. The comparison helpers tell whether two records would lead to the same compile.
 */
#include "sheet/shake/ShakeModelCompiler.h"
#include "core/Numbers.h"

#include "core/SheetMaterialTable.h"
#include "sheet/model/SheetModelBuilder.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <utility>

namespace kestrilon::sheet
{
namespace
{

// A null flag means the work cannot be cancelled. Relaxed order is enough because only the flag
// itself is read, and no other data is taken on the strength of it.
bool cancelled (const std::atomic<bool>* cancel)
{
    return cancel != nullptr && cancel->load (std::memory_order_relaxed);
}

bool finitePositive (double x)
{
    return std::isfinite (x) && x > 0.0;
}

int clampInt (int v, int lo, int hi)
{
    return std::min (std::max (v, lo), hi);
}

// A NaN passes through both comparisons unchanged, so this cannot replace the finiteness test that
// the compile makes on its dimensions first.
double clampDouble (double v, double lo, double hi)
{
    return std::min (std::max (v, lo), hi);
}

/** Approximate frequency, Hz, of a beam product from its two wavenumber terms. */
double pairFrequency (double kx, double ky, double c)
{
    return (kx * kx + ky * ky) * c / (2.0 * pi);
}

// The floor gives indices 0 and 1 the same wavenumber, pi / (2 L); index 2 gives 1.5 pi / L. The
// result never decreases with n, which the index searches and the early break in the pair count
// rely on.
double beamWavenumber (int n, double L)
{
    return std::max (0.5, n - 0.5) * pi / L;
}

// Sizes along the two transform axes, named first and second instead of x and y because either may
// be the height. u, v count basis functions, w1, w2 the extended functions and q1, q2 the Gauss
// nodes.
struct AxisLayout
{
    bool heightFirst = false;
    int u = 0, v = 0, w1 = 0, w2 = 0, q1 = 0, q2 = 0;
};

// Order 0 puts the axis with fewer basis functions first, 2 forces the height first, and other
// values the width. With nx 20, ny 12, nxExt 50, nyExt 30 and order 0, the height comes first: u =
// 12, v = 20, w1 = 30, w2 = 50, q1 = (30 + 24) / 2 + 6 = 33 and q2 = (50 + 40) / 2 + 6 = 51.
AxisLayout axisLayout (int axisOrder, int nx, int ny, int nxExt, int nyExt)
{
    AxisLayout a;
    a.heightFirst = axisOrder == 0 ? (nx > ny) : (axisOrder == 2);
    a.u = a.heightFirst ? ny : nx;
    a.v = a.heightFirst ? nx : ny;
    a.w1 = std::max (a.heightFirst ? nyExt : nxExt, a.u);
    a.w2 = std::max (a.heightFirst ? nxExt : nyExt, a.v);
    // An n-node Gauss rule is exact to degree 2n - 1, so half the summed counts of one extended
    // and two basis functions, plus a margin of 6, follows the order of their triple products.
    a.q1 = (a.w1 + 2 * a.u) / 2 + 6;
    a.q2 = (a.w2 + 2 * a.v) / 2 + 6;
    return a;
}

/** The stress basis on one axis: sine a at node q times the node's weight, function-major
    ([nodes * a + q]) and node-major ([count * q + a]). */
void sineTables (int count, const GaussRule& rule, double L, std::vector<double>& weighted, std::vector<double>& byNode)
{
    const size_t n = rule.nodes.size(), m = (size_t) count;
    weighted.assign (m * n, 0.0);
    byNode.assign (n * m, 0.0);
    for (size_t a = 0; a < m; ++a)
        for (size_t q = 0; q < n; ++q)
        {
            const double s = beamFunction (false, (int) a, L, rule.nodes[q], 0) * rule.weights[q];
            weighted[n * a + q] = s;
            byNode[m * q + a] = s;
        }
}

// False means the record was refused or the work was cancelled, and out must then be ignored: a
// refusal returns before out is touched, a cancel leaves it partly filled. True with valid unset
// means that a size limit was passed or no mode was usable. True with inactive set means that the
// mounting does not shake.
bool compile (ShakeBasisCache& cache, const ShakeModelParams& params, CompiledShakeModel& out,
              const std::atomic<bool>* cancel)
{
    if (! finitePositive (params.width) || ! finitePositive (params.height) || ! finitePositive (params.thickness)
        || ! finitePositive (params.sampleRate) || ! std::isfinite (params.bowAmplitude))
        return false;

    // Out-of-range values are pulled in here, not refused: a thickness of 5 compiles as 3. The
    // clamped copy is what out.params reports, so it can differ from the record passed in.
    ShakeModelParams p = params;
    p.material = clampInt (p.material, 0, kestrilon::sheetMaterialCount - 1);
    p.width = clampDouble (p.width, 0.2, 2.0);
    p.height = clampDouble (p.height, 0.2, 2.0);
    p.thickness = clampDouble (p.thickness, 0.3, 3.0);
    p.mounting = clampInt (p.mounting, 0, 3);
    p.damping = clampInt (p.damping, 0, 2);
    p.pickupLX = clampUnit (p.pickupLX);
    p.pickupLY = clampUnit (p.pickupLY);
    p.pickupRX = clampUnit (p.pickupRX);
    p.pickupRY = clampUnit (p.pickupRY);

    // Starting from a fresh object keeps tables of an earlier compile from surviving an early
    // return.
    out = CompiledShakeModel {};
    out.params = p;
    // At 48000 Hz the divisor is 4 and the model steps at 12000 Hz; at 44100 Hz it is also 4,
    // which gives 11025 Hz.
    out.rateDivisor = modelRateDivisor (p);
    out.modelRate = p.sampleRate / out.rateDivisor;
    out.timeStep = 1.0 / out.modelRate;

    // Only mounting 0 carries a shake model. The others succeed with empty tables and leave the
    // cached basis alone, so going back to mounting 0 can still reuse it.
    if (p.mounting != 0)
    {
        out.valid = true;
        out.inactive = true;
        return true;
    }
    out.inactive = false;

    const kestrilon::SheetMaterial& metal = kestrilon::sheetMaterial (p.material);
    // Thickness arrives in millimetres; from here on units are SI. D is the plate stiffness E h^3
    // / (12 (1 - nu^2)), and c turns a basis eigenvalue into a frequency through omega = c
    // sqrt(lambda).
    const double h = p.thickness * 0.001;
    const double E = metal.youngsModulus;
    const double rhoH = metal.density * h;
    const double D = h * E * h * h / ((1.0 - metal.poissonRatio * metal.poissonRatio) * 12.0);
    const double c = std::sqrt (D / rhoH);
    const double W = p.width, H = p.height;
    out.lengthX = W;
    out.lengthY = H;
    out.surfaceDensity = rhoH;
    out.flexuralRigidity = D;
    if (cancelled (cancel))
        return false;

    const BasisSize size = chooseBasisSize (p, maxShakeRitzModes);
    // Material and thickness belong to the key although the plate basis uses a fixed Poisson
    // ratio: both enter D, which scales the drive spring in the solve, and c, which decides the
    // modes dropped as rigid. Damping and pickup positions are not in it, so changing only those
    // skips the solve.
    const bool reuse = cache.basis != nullptr && cache.width == p.width && cache.height == p.height
                       && cache.mounting == p.mounting && cache.material == p.material
                       && cache.thickness == p.thickness;
    if (! reuse)
    {
        if ((long) size.nx * size.ny > maxShakeBasisFunctions)
        {
            out.valid = false;
            return true;
        }
        SheetBasisSpec spec;
        spec.nx = size.nx;
        spec.ny = size.ny;
        spec.width = W;
        spec.height = H;
        spec.freeBeams = true;
        spec.poissonRatio = basisPoissonRatio;
        spec.quadratureCount = 0;
        spec.supports = mountingSupports (p);
        // The drive point is held by a spring. Its stiffness is divided by D because the
        // eigenvalues are omega^2 rhoH / D, so every stiffness in the problem carries that scale.
        spec.supports.push_back ({ shakeDrivePointX * W, shakeDrivePointY * H, shakeDriveStiffness / D });

        SheetBasisResult solved = SheetBasis (spec, true);
        // Counts the leading modes below pi rad/s, which is 0.5 Hz, and leaves them out of the
        // stored basis. The max turns slightly negative eigenvalues from rounding into 0 before
        // the square root.
        size_t rigid = 0;
        while (rigid < solved.eigenvalues.size() && c * std::sqrt (std::max (0.0, solved.eigenvalues[rigid])) < pi)
            ++rigid;

        auto fresh = std::make_unique<SheetModalBasis>();
        const size_t n = (size_t) spec.nx * (size_t) spec.ny;
        fresh->lengthX = W;
        fresh->lengthY = H;
        fresh->mounting = p.mounting;
        fresh->basisNx = spec.nx;
        fresh->basisNy = spec.ny;
        fresh->freeBeams = true;
        fresh->eigenvalues.assign (solved.eigenvalues.begin() + (std::ptrdiff_t) rigid, solved.eigenvalues.end());
        // Each mode owns n consecutive coefficients, so dropping the rigid modes skips rigid * n
        // values and keeps vectors and eigenvalues aligned.
        fresh->eigenvectors.assign (solved.eigenvectors.begin() + (std::ptrdiff_t) (rigid * n), solved.eigenvectors.end());
        fresh->rigidCount = (int32_t) rigid;

        // The cache is written only after the solve and the copies have succeeded, so an exception
        // up to here leaves the previous basis and its key intact. The Gram tables depend on the
        // side lengths and are cleared with the old basis.
        cache.basis = std::move (fresh);
        cache.width = p.width;
        cache.height = p.height;
        cache.mounting = p.mounting;
        cache.material = p.material;
        cache.thickness = p.thickness;
        cache.xGrams.clear();
        cache.yGrams.clear();
        ++cache.basisVersion;
    }
    // By now a new basis is already cached, so a compile cancelled here still spares the next one
    // with the same key the solve.
    if (cancelled (cancel))
        return false;

    // The sizes come from the cached basis, not from the size chosen above, so they fit the stored
    // eigenvectors whether the basis is new or reused.
    const SheetModalBasis& basis = *cache.basis;
    const int nx = basis.basisNx, ny = basis.basisNy;
    const int kept = basis.modeCount();
    const size_t functions = (size_t) nx * (size_t) ny;
    out.basisVersion = cache.basisVersion;
    out.rigidCount = basis.rigidCount;
    out.solvedCount = kept;
    out.basisNx = nx;
    out.basisNy = ny;
    out.freeBeams = true;

    auto omegaOf = [&] (int m) { return c * std::sqrt (std::max (0.0, basis.eigenvalues[(size_t) m])); };

    // Ritz set: every kept mode below a quarter of the model rate, so omega dt < pi/2.
    const double ritzLimit = 2.0 * pi * out.modelRate * 0.25 * 0.999999999;
    // At a model rate of 12000 Hz this takes modes below 3000 Hz. The limit keeps cos(omega dt)
    // above zero, and the Ritz coefficients further down divide by it. Stopping at the first mode
    // over the limit relies on ascending eigenvalues.
    int R = 0;
    while (R < kept && R < maxShakeRitzModes && omegaOf (R) < ritzLimit)
        ++R;
    if (R == 0)
    {
        out.valid = false;
        return true;
    }
    out.ritzCount = R;
    out.ritzTopHz = omegaOf (R - 1) / (2.0 * pi);

    // Extension factor: back off from 9 until the estimated step cost fits the cap.
    const double kxLow = pi / (2.0 * W), kyLow = pi / (2.0 * H);
    double k = 9.0;
    double ceiling = 0.0;
    int nxExt = nx, nyExt = ny;
    AxisLayout layout;
    for (;;)
    {
        // The cap stays below half the model rate. With a top Ritz mode at 2900 Hz and a model
        // rate of 12000 Hz, k = 9 asks for 26100 Hz and gets 5400 Hz, so lowering k changes
        // nothing until it falls below about 1.86.
        ceiling = std::min (k * out.ritzTopHz, 0.45 * out.modelRate);
        out.highCeilingHz = ceiling;

        // Each axis grows until even a pairing with the lowest wavenumber of the other axis
        // reaches the ceiling; beyond that index no pair could lie below it by this estimate.
        nxExt = nx;
        while (nxExt < maxFreeBeamIndex && pairFrequency (kyLow, beamWavenumber (nxExt, W), c) < ceiling)
            ++nxExt;
        nyExt = ny;
        while (nyExt < maxFreeBeamIndex && pairFrequency (kxLow, beamWavenumber (nyExt, H), c) < ceiling)
            ++nyExt;

        long extraModes = 0;
        for (int m = R; m < kept; ++m)
            if (omegaOf (m) / (2.0 * pi) < ceiling)
                ++extraModes;
        // Counts the products outside the nx by ny basis, since those inside are already
        // represented by the solved modes. This uses the approximate frequency; the list built
        // later uses the Rayleigh quotient, so its length can differ.
        long pairs = 0;
        for (int i = 0; i < nxExt; ++i)
            for (int j = 0; j < nyExt; ++j)
            {
                if (pairFrequency (beamWavenumber (i, W), beamWavenumber (j, H), c) >= ceiling)
                    break; // nondecreasing in j
                if (i >= nx || j >= ny)
                    ++pairs;
            }

        layout = axisLayout (p.axisOrder, nx, ny, nxExt, nyExt);
        const double u = layout.u, v = layout.v, w1 = layout.w1, w2 = layout.w2, q1 = layout.q1, q2 = layout.q2;
        const double cost = 10.57 + 2.201e-5 * u * v * (2.0 * R + (double) extraModes)
                            + 3.12e-6 * q2 * (5.0 * u * (q1 + v) + 3.0 * w1 * (w2 + q1))
                            + 5.1e-4 * (double) (extraModes + pairs);
        out.costEstimate = cost;
        // At k = 1 the layout is accepted even when it is over the cap, so the cap is a target and
        // not a guarantee.
        if (cost <= shakeCostCap || k <= 1.0 || p.noCostBackoff)
            break;
        // The max lands on exactly 1.0, which the exit test needs. From 9 the sequence is 9, 8.55,
        // 8.12 and so on, reaching 1 after 43 reductions.
        k = std::max (0.95 * k, 1.0);
    }
    out.extensionFactor = k;

    // Linear high modes: eigen-solved ones first, in basis order.
    out.highModes.clear();
    for (int m = R; m < kept; ++m)
    {
        const double omega = omegaOf (m);
        if (omega / (2.0 * pi) < ceiling)
            out.highModes.push_back ({ omega, m, -1, -1 });
    }
    // This count splits the list: entries before it are solved modes with a ritzIndex, entries
    // after it are beam products with x and y indices. The shape evaluation and the analytic grid
    // index both depend on that order.
    out.highRitzCount = (int32_t) out.highModes.size();

    if ((long) nxExt * nyExt > maxShakeExtensionPairs)
    {
        out.valid = false;
        return true;
    }

    // Analytic high modes: beam products outside the basis, by their Rayleigh quotient.
    for (int i = 0; i < nxExt; ++i)
    {
        if (cancelled (cancel))
            return false;
        for (int j = 0; j < nyExt; ++j)
        {
            if (i < nx && j < ny)
                continue;
            // A cheap test on the approximate frequency, made before the Gram tables and the
            // quotient are worked out. The ceiling is then applied to the more accurate frequency.
            if (pairFrequency (beamWavenumber (i, W), beamWavenumber (j, H), c) >= shakeAnalyticLimitHz)
                continue;
            // Gram tables are built on demand in index order, so position i always holds function
            // i. They stay in the cache for later compiles on the same basis.
            while ((int) cache.xGrams.size() <= i)
                cache.xGrams.push_back (beamGram (true, (int) cache.xGrams.size(), W));
            while ((int) cache.yGrams.size() <= j)
                cache.yGrams.push_back (beamGram (true, (int) cache.yGrams.size(), H));
            const double lambda = plateRayleighQuotient (cache.xGrams[(size_t) i], cache.yGrams[(size_t) j], basisPoissonRatio);
            const double omega = c * std::sqrt (std::max (0.0, lambda));
            if (omega / (2.0 * pi) < ceiling)
                out.highModes.push_back ({ omega, -1, i, j });
        }
    }
    if (out.highModes.size() > (size_t) maxShakeHighModes)
    {
        out.valid = false;
        return true;
    }

    const int u = layout.u, v = layout.v, w1 = layout.w1, w2 = layout.w2, Q1 = layout.q1, Q2 = layout.q2;
    out.heightFirst = layout.heightFirst;
    out.basisFirst = u;
    out.basisSecond = v;
    out.stressFirst = u;
    out.stressSecond = v;
    out.functionsFirst = w1;
    out.functionsSecond = w2;
    out.nodesFirst = Q1;
    out.nodesSecond = Q2;

    const double L1 = layout.heightFirst ? H : W;
    const double L2 = layout.heightFirst ? W : H;
    const GaussRule first = gaussLegendreOn (Q1, L1);
    const GaussRule second = gaussLegendreOn (Q2, L2);
    const std::vector<double> f0 = tabulateBeamFunctions (true, w1, first.nodes, L1, 0);
    const std::vector<double> f1 = tabulateBeamFunctions (true, w1, first.nodes, L1, 1);
    const std::vector<double> f2 = tabulateBeamFunctions (true, w1, first.nodes, L1, 2);
    const std::vector<double> s0 = tabulateBeamFunctions (true, w2, second.nodes, L2, 0);
    const std::vector<double> s1 = tabulateBeamFunctions (true, w2, second.nodes, L2, 1);
    const std::vector<double> s2 = tabulateBeamFunctions (true, w2, second.nodes, L2, 2);
    if (cancelled (cancel))
        return false;

    const size_t q1 = (size_t) Q1, q2 = (size_t) Q2;
    // For each function b the three slots hold value, second derivative and first derivative. The
    // first axis stores second derivative, value and first derivative, so multiplying slot by slot
    // gives the curvatures w11, w22 and w12. Reordering one side alone would break that pairing.
    out.secondBasisRows.assign (3 * q2 * (size_t) v, 0.0);
    for (size_t b = 0; b < (size_t) v; ++b)
        for (size_t q = 0; q < q2; ++q)
        {
            out.secondBasisRows[3 * q2 * b + q] = s0[b * q2 + q];
            out.secondBasisRows[3 * q2 * b + q2 + q] = s2[b * q2 + q];
            out.secondBasisRows[3 * q2 * b + 2 * q2 + q] = s1[b * q2 + q];
        }
    // Here the slot is the outer index: all u functions of slot 0, then slot 1, then slot 2,
    // unlike the second-axis table, where the function is outermost.
    out.firstBasisBlocks.assign (3 * q1 * (size_t) u, 0.0);
    for (size_t a = 0; a < (size_t) u; ++a)
        for (size_t q = 0; q < q1; ++q)
        {
            out.firstBasisBlocks[q1 * a + q] = f2[a * q1 + q];
            out.firstBasisBlocks[q1 * ((size_t) u + a) + q] = f0[a * q1 + q];
            out.firstBasisBlocks[q1 * (2 * (size_t) u + a) + q] = f1[a * q1 + q];
        }
    sineTables (u, first, L1, out.firstStressWeighted, out.firstStressByNode);
    sineTables (v, second, L2, out.secondStressWeighted, out.secondStressByNode);
    out.secondFunctionsByNode.assign (3 * q2 * (size_t) w2, 0.0);
    for (size_t b = 0; b < (size_t) w2; ++b)
        for (size_t q = 0; q < q2; ++q)
        {
            out.secondFunctionsByNode[(size_t) w2 * q + b] = s0[b * q2 + q];
            out.secondFunctionsByNode[(size_t) w2 * (q2 + q) + b] = s2[b * q2 + q];
            out.secondFunctionsByNode[(size_t) w2 * (2 * q2 + q) + b] = s1[b * q2 + q];
        }
    out.firstFunctionsByNode.assign (3 * q1 * (size_t) w1, 0.0);
    for (size_t a = 0; a < (size_t) w1; ++a)
        for (size_t q = 0; q < q1; ++q)
        {
            // The factors 2, 2 and -4 are twice the 1, 1 and -2 of the von Karman bracket w11 F22
            // + w22 F11 - 2 w12 F12, folded into the table so that no separate scaling is needed
            // per term.
            out.firstFunctionsByNode[(size_t) w1 * q + a] = 2.0 * f2[a * q1 + q];
            out.firstFunctionsByNode[(size_t) w1 * (q1 + q) + a] = 2.0 * f0[a * q1 + q];
            out.firstFunctionsByNode[(size_t) w1 * (2 * q1 + q) + a] = -4.0 * f1[a * q1 + q];
        }
    out.stressInverseBiharmonic.assign ((size_t) u * (size_t) v, 0.0);
    for (int b = 0; b < v; ++b)
        for (int a = 0; a < u; ++a)
        {
            // A product of sines is an eigenfunction of the biharmonic operator with the value
            // (ka^2 + kb^2)^2, so inverting it is one multiplication per coefficient. Counting
            // from a + 1 keeps the wavenumbers above zero. For a = b = 0 and unit sides, s = 2
            // pi^2 and the entry is about 0.00257.
            const double ka = pi * (a + 1) / L1, kb = pi * (b + 1) / L2;
            const double s = ka * ka + kb * kb;
            out.stressInverseBiharmonic[(size_t) u * (size_t) b + (size_t) a] = 1.0 / (s * s);
        }
    // The second derivative of a half-sine bow over the height, with an amplitude of bowAmplitude
    // thicknesses. The sheet is bowed along its height only, so just the axis that holds the
    // height gets values and the other stays zero.
    const double bow = -p.bowAmplitude * h * (pi / H) * (pi / H);
    out.firstBowCurvature.assign (q1, 0.0);
    out.secondBowCurvature.assign (q2, 0.0);
    if (layout.heightFirst)
        for (size_t q = 0; q < q1; ++q)
            out.firstBowCurvature[q] = bow * std::sin (pi * first.nodes[q] / H);
    else
        for (size_t q = 0; q < q2; ++q)
            out.secondBowCurvature[q] = bow * std::sin (pi * second.nodes[q] / H);
    out.membraneCoefficient = E * h * 0.125 / rhoH;

    out.axisToBasisIndex.assign (functions, 0);
    for (int i = 0; i < nx; ++i)
        for (int j = 0; j < ny; ++j)
        {
            // Eigenvectors are stored as i * ny + j, while the layout counts the first axis
            // fastest. With the height first the two agree. With the width first and nx = 2, ny =
            // 3, the function i = 1, j = 0 has layout index 1 and basis index 3.
            const int firstIndex = layout.heightFirst ? j : i;
            const int secondIndex = layout.heightFirst ? i : j;
            out.axisToBasisIndex[(size_t) (firstIndex + u * secondIndex)] = i * ny + j;
        }
    out.analyticGridIndex.clear();
    for (size_t e = (size_t) out.highRitzCount; e < out.highModes.size(); ++e)
    {
        const HighMode& m = out.highModes[e];
        const int firstIndex = layout.heightFirst ? m.yIndex : m.xIndex;
        const int secondIndex = layout.heightFirst ? m.xIndex : m.yIndex;
        // The stride is w1 and not u, because these modes lie outside the basis and are addressed
        // in the extended w1 by w2 grid.
        out.analyticGridIndex.push_back (secondIndex * w1 + firstIndex);
    }
    // The vectors are copied, so the compiled model does not depend on the cache, whose basis a
    // later compile may replace.
    out.ritzVectors.assign (basis.eigenvectors.begin(), basis.eigenvectors.begin() + (std::ptrdiff_t) ((size_t) R * functions));
    out.highRitzVectors.clear();
    out.highRitzVectors.reserve ((size_t) out.highRitzCount * functions);
    for (int e = 0; e < out.highRitzCount; ++e)
    {
        const double* vec = basis.mode (out.highModes[(size_t) e].ritzIndex);
        out.highRitzVectors.insert (out.highRitzVectors.end(), vec, vec + functions);
    }

    if (cancelled (cancel))
        return false;
    // These calls read the side lengths, function counts, mode lists and eigenvectors from out, so
    // they must follow all of the assignments above.
    evaluateShapesAt (out, shakeDrivePointX * W, shakeDrivePointY * H, out.driveRitzShape, out.driveHighShape);
    evaluateShapesAt (out, p.pickupLX * W, p.pickupLY * H, out.pickupLRitzShape, out.pickupLHighShape);
    evaluateShapesAt (out, p.pickupRX * W, p.pickupRY * H, out.pickupRRitzShape, out.pickupRHighShape);

    const double dt = out.timeStep;
    const double loss = metal.lossFactor;
    out.ritzOmega.resize ((size_t) R);
    out.ritzSigma.resize ((size_t) R);
    out.ritzLeadScale.resize ((size_t) R);
    out.ritzLagScale.resize ((size_t) R);
    out.ritzInverseLead.resize ((size_t) R);
    out.ritzStiffnessTerm.resize ((size_t) R);
    for (size_t r = 0; r < (size_t) R; ++r)
    {
        const double omega = omegaOf ((int) r);
        const double sigma = shakeModeDecayRate (omega, p.damping, loss, p.useMaterialLoss);
        const double cosine = std::cos (omega * dt);
        out.ritzOmega[r] = omega;
        out.ritzSigma[r] = sigma;
        // For omega dt = pi / 3 and no decay the cosine is 0.5: lead and lag are both 2, the
        // inverse lead is 0.5 and the stiffness term is 0.5 / dt^2. For small omega dt the
        // stiffness term tends to omega^2 / 4.
        out.ritzLeadScale[r] = (1.0 + sigma * dt) / cosine;
        out.ritzLagScale[r] = (1.0 - sigma * dt) / cosine;
        out.ritzInverseLead[r] = 1.0 / out.ritzLeadScale[r];
        out.ritzStiffnessTerm[r] = (1.0 / cosine - 1.0) / (2.0 * dt * dt);
    }
    const size_t highCount = out.highModes.size();
    out.highSigma.resize (highCount);
    out.highTwoRCos.resize (highCount);
    out.highRSquared.resize (highCount);
    for (size_t e = 0; e < highCount; ++e)
    {
        const double omega = out.highModes[e].omega;
        const double sigma = shakeModeDecayRate (omega, p.damping, loss, p.useMaterialLoss);
        // These are the coefficients of the two-pole recurrence next = 2 r cos(omega dt) now - r^2
        // previous, a decaying sinusoid sampled exactly. Nothing is divided by the cosine, so
        // modes above a quarter of the model rate are allowed here.
        const double r = std::exp (-sigma * dt);
        out.highSigma[e] = sigma;
        out.highTwoRCos[e] = 2.0 * r * std::cos (omega * dt);
        out.highRSquared[e] = r * r;
    }

    out.valid = true;
    return true;
}
} // namespace

// Only the material index is clamped here; the compile clamps the other fields. Fields with no
// counterpart in the settings, such as rateDivisor, axisOrder and bowAmplitude, keep their
// defaults.
ShakeModelParams makeShakeModelParams (const kestrilon::SheetSettings& settings, double sampleRate)
{
    ShakeModelParams p;
    p.width = settings.width;
    p.height = settings.height;
    p.mounting = settings.mounting;
    p.material = clampInt (settings.material, 0, kestrilon::sheetMaterialCount - 1);
    p.thickness = settings.thickness;
    p.damping = settings.damping;
    p.pickupLX = settings.pickupLX;
    p.pickupLY = settings.pickupLY;
    p.pickupRX = settings.pickupRX;
    p.pickupRY = settings.pickupRY;
    p.sampleRate = sampleRate;
    return p;
}

// Divisors are compared by their effective value, so an explicit 4 equals an unset one at 48000
// Hz. The other fields are compared as given, before clamping: thicknesses 4 and 5 count as
// different although both compile as 3.
bool sameShakeModelLayout (const ShakeModelParams& a, const ShakeModelParams& b)
{
    return a.width == b.width && a.height == b.height && a.mounting == b.mounting && a.material == b.material
           && a.thickness == b.thickness && a.sampleRate == b.sampleRate && a.bowAmplitude == b.bowAmplitude
           && modelRateDivisor (a) == modelRateDivisor (b) && a.axisOrder == b.axisOrder
           && a.noCostBackoff == b.noCostBackoff;
}

// Adds the fields that feed the pickup shapes and decay rates. A NaN in a compared floating-point
// field makes a record differ even from itself.
bool sameShakeModelParams (const ShakeModelParams& a, const ShakeModelParams& b)
{
    return sameShakeModelLayout (a, b) && a.damping == b.damping && a.pickupLX == b.pickupLX
           && a.pickupLY == b.pickupLY && a.pickupRX == b.pickupRX && a.pickupRY == b.pickupRY
           && a.useMaterialLoss == b.useMaterialLoss;
}

int32_t modelRateDivisorForRate (double sampleRate)
{
    if (! finitePositive (sampleRate))
        return 1;
    // 44100 gives 3.675 and so 4, 30000 gives 2.5 and so 3, and 5000 rounds to 0 and is raised to
    // 1. The upper bound is tested before the cast because converting an out-of-range double to an
    // integer is undefined.
    const double d = std::round (sampleRate / 12000.0); // halves away from zero
    return d < 1.0 ? 1 : (d > 2147483647.0 ? 2147483647 : (int32_t) d);
}

int32_t modelRateDivisor (const ShakeModelParams& params)
{
    return params.rateDivisor > 0 ? params.rateDivisor : modelRateDivisorForRate (params.sampleRate);
}

// The base decay is a 60 dB time, a fall by a factor of 1000, hence log(1000) / t60. It is 4 s at
// 100 Hz, about 5.1 s at 50 Hz and below, and about 1.79 s at 1000 Hz. Damping level and material
// loss add rates proportional to omega; the max keeps a small loss factor from turning negative
// and reducing the decay.
double shakeModeDecayRate (double omega, int damping, double lossFactor, bool useMaterialLoss)
{
    const double f = omega / (2.0 * pi);
    const double t60 = std::max (0.3, 4.0 * std::pow (std::max (f, 50.0) / 100.0, -0.35));
    const double d = sheetDampingLevels[clampInt (damping, 0, 2)];
    const double m = useMaterialLoss ? std::max (0.0, lossFactor - 0.0002) : 0.0;
    return std::log (1000.0) / t60 + 0.5 * d * omega + 0.5 * m * omega;
}

bool compileEngineModel (ShakeBasisCache& cache, const ShakeModelParams& params, CompiledShakeModel& out,
                         const std::atomic<bool>* cancel)
{
    // A failed eigen-solve or an exhausted heap must not take the compile thread (and the host)
    // with it: no model, and the cache keeps whatever basis it held.
    try
    {
        return compile (cache, params, out, cancel);
    }
    catch (const std::exception&)
    {
    }
    catch (...)
    {
    }
    // After an exception out may be half filled, so the flag is cleared as well as returning
    // false.
    out.valid = false;
    return false;
}

// Modes are sums of products X_i(x) Y_j(y), so the beam functions are evaluated once per axis at
// the point and shared by all modes.
void evaluateShapesAt (const CompiledShakeModel& model, double x, double y,
                       std::vector<double>& ritzValues, std::vector<double>& highValues)
{
    int nX = std::max (model.heightFirst ? model.functionsSecond : model.functionsFirst, model.basisNx);
    int nY = std::max (model.heightFirst ? model.functionsFirst : model.functionsSecond, model.basisNy);
    for (const HighMode& m : model.highModes)
    {
        // Solved modes carry -1 for both indices, which gives 0 here and leaves the sizes
        // unchanged; beam products extend the tables to their highest index.
        nX = std::max (nX, m.xIndex + 1);
        nY = std::max (nY, m.yIndex + 1);
    }
    std::vector<double> X ((size_t) std::max (nX, 0)), Y ((size_t) std::max (nY, 0));
    for (int i = 0; i < nX; ++i)
        X[(size_t) i] = beamFunction (model.freeBeams, i, model.lengthX, x, 0);
    for (int j = 0; j < nY; ++j)
        Y[(size_t) j] = beamFunction (model.freeBeams, j, model.lengthY, y, 0);

    const int nx = model.basisNx, ny = model.basisNy;
    const size_t functions = (size_t) std::max (nx, 0) * (size_t) std::max (ny, 0);
    auto project = [&] (const double* vec)
    {
        double sum = 0.0;
        for (int i = 0; i < nx; ++i)
        {
            // Summing over j first and multiplying by X once per row avoids forming every product
            // X_i Y_j for each mode.
            double row = 0.0;
            for (int j = 0; j < ny; ++j)
                row += vec[(size_t) (i * ny + j)] * Y[(size_t) j];
            sum += row * X[(size_t) i];
        }
        return sum;
    };

    ritzValues.assign ((size_t) std::max (model.ritzCount, 0), 0.0);
    // A mode whose coefficients are not wholly present in ritzVectors keeps the value 0 instead of
    // being read past the end.
    for (size_t r = 0; r < ritzValues.size() && (r + 1) * functions <= model.ritzVectors.size(); ++r)
        ritzValues[r] = project (model.ritzVectors.data() + r * functions);

    highValues.assign (model.highModes.size(), 0.0);
    for (size_t k = 0; k < model.highModes.size(); ++k)
    {
        const HighMode& m = model.highModes[k];
        if ((int) k < model.highRitzCount)
        {
            if ((k + 1) * functions <= model.highRitzVectors.size())
                highValues[k] = project (model.highRitzVectors.data() + k * functions);
        }
        else if (m.xIndex >= 0 && m.yIndex >= 0)
            highValues[k] = X[(size_t) m.xIndex] * Y[(size_t) m.yIndex];
    }
}

// The table is function-major: function i at node j sits at i * nodes.size() + j, the layout that
// the compile's copy loops index. A negative count gives an empty table.
std::vector<double> tabulateBeamFunctions (bool freeBeams, int count, const std::vector<double>& nodes,
                                           double length, int derivative)
{
    const size_t n = nodes.size();
    std::vector<double> table ((size_t) std::max (count, 0) * n);
    for (size_t i = 0; i < (size_t) std::max (count, 0); ++i)
        for (size_t j = 0; j < n; ++j)
            table[i * n + j] = beamFunction (freeBeams, (int) i, length, nodes[j], derivative);
    return table;
}

} // namespace kestrilon::sheet
