// The Ritz basis against independent references: closed forms for the 1-D functions and the
// simply supported plate, published beam-function Ritz values for the free square plate.
#include "sheet/model/GeneralizedEigen.h"
#include "sheet/model/SheetBasis.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <stdexcept>
#include <thread>

using namespace kestrilon::sheet;

namespace
{
constexpr double pi = 3.14159265358979323846;

// Fields other than the two side lengths and the mounting keep their SheetModelParams defaults.
// The mounting is an integer code: 0 puts springs along the edge y = 0, 1 uses two springs near
// corners, 2 is simply supported and 3 is free.
SheetModelParams sheetOf (double width, double height, int mounting)
{
    SheetModelParams p;
    p.width = width;
    p.height = height;
    p.mounting = mounting;
    return p;
}

/** Integral over [0, L] of f with a generous Gauss rule. */
template <typename F>
double integrate (double L, F&& f)
{
    // 200 points integrate polynomials up to degree 399 exactly, far beyond what a product of two
    // order-30 beam functions needs, so the quadrature error stays well below the 1e-9 tolerances
    // that rely on this helper.
    const GaussRule rule = gaussLegendreOn (200, L);
    double sum = 0.0;
    for (size_t k = 0; k < rule.nodes.size(); ++k)
        sum += rule.weights[k] * f (rule.nodes[k]);
    return sum;
}
} // namespace

TEST (BasisFunctions, FreeBeamRootsSolveTheFrequencyEquation)
{
    const std::vector<double>& roots = freeBeamRoots();
    ASSERT_EQ (roots.size(), 4096u);
    EXPECT_EQ (roots[0], 0.0);
    EXPECT_NEAR (roots[1], 4.730040745, 1e-9);
    EXPECT_NEAR (roots[2], 7.853204624, 1e-9);
    // This is cos(b) cosh(b) = 1 divided by cosh(b). The product form would overflow, because the
    // last root is near 12866 and cosh leaves the double range beyond about 710; here 1/cosh
    // simply becomes 0. The tolerance grows with the root, as the spacing of doubles does.
    for (int i : { 1, 2, 3, 10, 100, 4095 })
        EXPECT_NEAR (std::cos (roots[(size_t) i]) - 1.0 / std::cosh (roots[(size_t) i]), 0.0, 1e-13 * roots[(size_t) i]) << i;
    // By index 20 the root is near 64.4 and 1/cosh is about 1e-28, so the root cannot be told from
    // (i + 0.5) pi. Index 1 is still visibly off: 4.730 against 4.712.
    for (int i : { 20, 500, 4095 })
        EXPECT_NEAR (roots[(size_t) i], (i + 0.5) * pi, 1e-9) << i;
}

TEST (BasisFunctions, EveryFamilyIsOrthonormalAndItsDerivativesAgree)
{
    struct Case { bool freeBeams; double L; };
    // None of the lengths is 1, so a missing power of L in the normalisation or in a derivative
    // would show up.
    for (const Case c : { Case { true, 0.6 }, Case { true, 1.7 }, Case { false, 1.2 } })
    {
        for (int a : { 0, 1, 2, 3, 7, 30 })
            for (int b : { 0, 1, 2, 3, 7, 30 })
            {
                const double g = integrate (c.L, [&] (double x)
                { return beamFunction (c.freeBeams, a, c.L, x, 0) * beamFunction (c.freeBeams, b, c.L, x, 0); });
                EXPECT_NEAR (g, a == b ? 1.0 : 0.0, 1e-9) << c.freeBeams << " " << a << " " << b;
            }
        // Slope and curvature against central differences of the value and slope.
        for (int n : { 1, 2, 5, 40 })
            for (double xi : { 0.0, 0.13, 0.5, 0.97 })
            {
                const double x = xi * c.L, d = 1e-6 * c.L;
                // At xi = 0 the lower point is clamped to the end of the beam and the difference
                // becomes one-sided. Dividing by hi - lo instead of 2d keeps the quotient right in
                // that case too.
                const double lo = std::max (0.0, x - d), hi = std::min (c.L, x + d);
                const double slope = (beamFunction (c.freeBeams, n, c.L, hi, 0) - beamFunction (c.freeBeams, n, c.L, lo, 0)) / (hi - lo);
                const double curvature = (beamFunction (c.freeBeams, n, c.L, hi, 1) - beamFunction (c.freeBeams, n, c.L, lo, 1)) / (hi - lo);
                // This is the rough size of the slope of function n: for n = 1 and L = 0.6 it is
                // (2 pi / 0.6) / sqrt(0.6), about 13.5. The extra factors of n + 1 in the
                // tolerances below leave room for the difference error, which grows faster with
                // the order than the derivative itself.
                const double scale = std::pow ((n + 1) * pi / c.L, 1.0) / std::sqrt (c.L);
                EXPECT_NEAR (beamFunction (c.freeBeams, n, c.L, x, 1), slope, 1e-4 * scale * (n + 1)) << n << " " << xi;
                EXPECT_NEAR (beamFunction (c.freeBeams, n, c.L, x, 2), curvature, 1e-4 * scale * scale * (n + 1) * (n + 1)) << n << " " << xi;
            }
    }
}

TEST (BasisFunctions, FreeFreeEdgeCases)
{
    const double L = 0.8;
    // Function 0 is the constant of unit norm, here 1 / sqrt(0.8) = 1.118.
    EXPECT_NEAR (beamFunction (true, 0, L, 0.3, 0), 1.0 / std::sqrt (L), 1e-15);
    // Function 1 is the tilt about the middle of the beam, so it vanishes at L / 2.
    EXPECT_NEAR (beamFunction (true, 1, L, 0.5 * L, 0), 0.0, 1e-15);
    // Orders run from 0 to 4095, and an order outside that range yields exactly 0 instead of an
    // error.
    EXPECT_EQ (beamFunction (true, 4096, L, 0.3, 0), 0.0);
    EXPECT_EQ (beamFunction (true, -1, L, 0.3, 0), 0.0);
    // Free ends: no bending moment, no shear.
    for (int n : { 2, 3, 9 })
        for (double x : { 0.0, L })
        {
            EXPECT_NEAR (beamFunction (true, n, L, x, 2), 0.0, 1e-9) << n;
        }
    // These are output arguments, read only after the call that must return true.
    double beta, sigma, A, B;
    // Orders 0 and 1 are rigid motions without a frequency parameter, so coefficients start at
    // order 2. That order takes roots[1] = 4.7300, one index below its own.
    EXPECT_FALSE (freeBeamCoefficients (1, beta, sigma, A, B));
    EXPECT_FALSE (freeBeamCoefficients (4096, beta, sigma, A, B));
    ASSERT_TRUE (freeBeamCoefficients (2, beta, sigma, A, B));
    EXPECT_NEAR (beta, 4.730040745, 1e-9);
    EXPECT_NEAR (sigma, 0.982502215, 1e-8); // the classical free-free sigma_1
}

TEST (BasisQuadrature, GaussLegendreIsExactToDegreeTwoNMinusOne)
{
    for (int n : { 1, 2, 5, 24, 64 })
    {
        const GaussRule rule = gaussLegendre (n);
        ASSERT_EQ ((int) rule.nodes.size(), n);
        EXPECT_NEAR (std::accumulate (rule.weights.begin(), rule.weights.end(), 0.0), 2.0, 1e-13) << n;
        // Sorted when read backwards means the nodes run from +1 down to -1.
        EXPECT_TRUE (std::is_sorted (rule.nodes.rbegin(), rule.nodes.rend())) << "nodes descend";
        // These are the highest even and the highest odd degree an n-point rule integrates
        // exactly. Over [-1, 1] the odd power gives 0 by symmetry and the even one 2 / (degree +
        // 1): for n = 5, degree 8 gives 2/9.
        for (int degree : { 2 * n - 2, 2 * n - 1 })
        {
            double sum = 0.0;
            for (int k = 0; k < n; ++k)
                sum += rule.weights[(size_t) k] * std::pow (rule.nodes[(size_t) k], degree);
            const double exact = degree % 2 == 1 ? 0.0 : 2.0 / (degree + 1);
            EXPECT_NEAR (sum, exact, 1e-13) << n << " " << degree;
        }
    }
    // After mapping to [0, L] the weights must sum to L instead of 2, and the nodes stay strictly
    // inside the interval.
    const GaussRule mapped = gaussLegendreOn (7, 1.3);
    EXPECT_NEAR (std::accumulate (mapped.weights.begin(), mapped.weights.end(), 0.0), 1.3, 1e-13);
    EXPECT_TRUE (std::all_of (mapped.nodes.begin(), mapped.nodes.end(), [] (double x) { return x > 0.0 && x < 1.3; }));
}

TEST (BasisSize, SizesForTheReferenceSheets)
{
    struct Case { double w, h; int mounting, nx, ny; };
    for (const Case c : { Case { 0.6, 1.2, 0, 21, 40 }, Case { 0.6, 1.2, 2, 18, 34 },
                          Case { 1.0, 1.0, 3, 29, 29 }, Case { 0.2, 2.0, 0, 11, 88 } })
    {
        // The longer side gets more functions, so that both directions resolve similar
        // wavelengths: 0.6 / 21 and 1.2 / 40 are both close to 0.03. The solve tests below rely on
        // the 21 x 40 and 18 x 34 results, so a change in the sizing rule shows up there as well.
        const BasisSize size = chooseBasisSize (c.w, c.h, c.mounting, 400);
        EXPECT_EQ (size.nx, c.nx) << c.w << " x " << c.h;
        EXPECT_EQ (size.ny, c.ny) << c.w << " x " << c.h;
    }
}

TEST (BasisMounting, SpringsOfEachMounting)
{
    // Spring stiffness is divided by the flexural rigidity because the eigenproblem is posed
    // without material constants. The reference rigidity that gives 4.368e6 is about 2.289.
    const double k = 1e7 / referenceFlexuralRigidity;
    EXPECT_NEAR (k, 4.368e6, 1e-6 * 4.368e6);

    const std::vector<SupportPoint> bar = mountingSupports (0.6, 1.2, 0);
    ASSERT_EQ (bar.size(), 24u);
    double total = 0.0;
    for (const SupportPoint& s : bar)
    {
        total += s.stiffness;
        EXPECT_EQ (s.y, 0.0);
        EXPECT_GT (s.x, 0.0);
        EXPECT_LT (s.x, 0.6);
    }
    // The bar's stiffness is fixed per length, one k for each 0.05 of width. A width of 0.6
    // therefore carries 12 k in total, shared among the 24 points.
    EXPECT_NEAR (total, k * 0.6 / 0.05, 1e-9 * total);

    // The two points sit 3 % in from the sides and 2 % from the edge y = 0, at (0.018, 0.024) and
    // (0.582, 0.024), left one first. Here each point has the full k.
    const std::vector<SupportPoint> corners = mountingSupports (0.6, 1.2, 1);
    ASSERT_EQ (corners.size(), 2u);
    for (const SupportPoint& s : corners)
    {
        EXPECT_NEAR (s.y, 0.02 * 1.2, 1e-15);
        EXPECT_EQ (s.stiffness, k);
    }
    EXPECT_NEAR (corners[0].x, 0.03 * 0.6, 1e-15);
    EXPECT_NEAR (corners[1].x, 0.97 * 0.6, 1e-15);
    // Mounting 2 needs no springs because its sine functions already vanish on the edges, and
    // mounting 3 is not held at all.
    EXPECT_TRUE (mountingSupports (0.6, 1.2, 2).empty());
    EXPECT_TRUE (mountingSupports (0.6, 1.2, 3).empty());
}

TEST (BasisSolve, RigidModesOfEachMountingAreDropped)
{
    // A small basis is enough to see the zero-energy motions each mounting leaves.
    for (int mounting = 0; mounting < 4; ++mounting)
    {
        SheetBasisSpec spec;
        spec.nx = 8;
        spec.ny = 10;
        spec.width = 0.6;
        spec.height = 1.2;
        spec.freeBeams = mounting != 2;
        spec.supports = mountingSupports (0.6, 1.2, mounting);
        // This result still holds the rigid modes at its front, unlike that of makeSheetBasis, so
        // index `rigid` is the first elastic mode.
        const SheetBasisResult result = SheetBasis (spec, false);
        const int rigid = rigidModeCount (mounting);
        // Below the first elastic mode by many orders of magnitude.
        for (int m = 0; m < rigid; ++m)
            EXPECT_LT (std::abs (result.eigenvalues[(size_t) m]), 1e-6 * result.eigenvalues[(size_t) rigid]) << mounting;
        // This catches a rigid count that is too low: a leftover zero-energy mode would then sit
        // at this index with an eigenvalue near 0.
        EXPECT_GT (result.eigenvalues[(size_t) rigid], 10.0) << mounting;
    }
    // The bar and the two corner points each leave the swing about the line they define. Simple
    // support leaves nothing, and the free sheet keeps one translation and two tilts.
    EXPECT_EQ (rigidModeCount (0), 1);
    EXPECT_EQ (rigidModeCount (1), 1);
    EXPECT_EQ (rigidModeCount (2), 0);
    EXPECT_EQ (rigidModeCount (3), 3);
}

TEST (BasisSolve, SimplySupportedSheetMatchesNavier)
{
    const SheetModalBasis basis = makeSheetBasis (sheetOf (0.6, 1.2, 2), 400);
    ASSERT_FALSE (basis.freeBeams);
    ASSERT_EQ (basis.basisNx, 18);
    ASSERT_EQ (basis.basisNy, 34);
    EXPECT_EQ (basis.rigidCount, 0);
    ASSERT_EQ (basis.modeCount(), 18 * 34);

    // The closed form is ((i pi / a)^2 + (j pi / b)^2)^2. For (1, 1) that is (27.416 + 6.854)^2 =
    // 1174.40. The sines are the exact eigenfunctions, so all 612 values must match, not just the
    // low ones.
    std::vector<double> navier;
    for (int i = 1; i <= 18; ++i)
        for (int j = 1; j <= 34; ++j)
            navier.push_back (std::pow (std::pow (i * pi / 0.6, 2) + std::pow (j * pi / 1.2, 2), 2));
    // Sorting puts the list in the solver's ascending order. Equal values such as those of (1, 4)
    // and (2, 2) do no harm, since only eigenvalues are compared.
    std::sort (navier.begin(), navier.end());
    for (size_t m = 0; m < navier.size(); ++m)
        ASSERT_NEAR (basis.eigenvalues[m], navier[m], 1e-9 * navier[m]) << m;
    EXPECT_NEAR (basis.eigenvalues[0], 1174.40, 0.01);
    EXPECT_NEAR (basis.eigenvalues[1], 3006.45, 0.01);
    EXPECT_NEAR (basis.eigenvalues[2], 7938.92, 0.01);
    EXPECT_NEAR (basis.eigenvalues[3], 13576.02, 0.01);
}

TEST (BasisSolve, FreeSquareSheetMatchesPublishedRitzValues)
{
    // Free square plate, Poisson 0.3: omega a^2 sqrt(rho h / D) of the first elastic modes from the
    // published Ritz tables (a 1 m side makes it sqrt(lambda)). Beam functions do not meet the free
    // edge's moment condition, so the basis converges from above and slowly: within 0.3 %, never
    // below. The pairs are degenerate; frequencies compare without regard to the shapes.
    const SheetModalBasis basis = makeSheetBasis (sheetOf (1.0, 1.0, 3), 400);
    EXPECT_EQ (basis.rigidCount, 3);
    const double published[] = { 13.468, 19.596, 24.270, 34.801, 34.801, 61.093, 61.093, 63.686 };
    for (size_t m = 0; m < std::size (published); ++m)
    {
        EXPECT_NEAR (std::sqrt (basis.eigenvalues[m]), published[m], 0.003 * published[m]) << m;
        // The allowance of 0.001 covers the rounding of the tables to three decimals.
        EXPECT_GT (std::sqrt (basis.eigenvalues[m]), published[m] - 0.001) << m;
    }
}

TEST (BasisSolve, ModesAreMassOrthonormalAndBothSolversAgree)
{
    SheetBasisSpec spec;
    spec.nx = 12;
    spec.ny = 20;
    spec.width = 0.5;
    spec.height = 0.9;
    spec.supports = mountingSupports (0.5, 0.9, 0);
    Eigen::MatrixXd K, M;
    assembleSheetMatrices (spec, K, M);

    // Both solves work on their own copies, because K and M must be intact for the checks
    // afterwards.
    Eigen::MatrixXd k1 = K, m1 = M, k2 = K, m2 = M;
    Eigen::VectorXd lambdaEigen, lambdaRoute;
    Eigen::MatrixXd vEigen, vRoute;
    solveGeneralizedEigen (k1, m1, true, EigenRoute::eigen, lambdaEigen, vEigen);
    solveGeneralizedEigen (k2, m2, true, defaultEigenRoute(), lambdaRoute, vRoute);

    const Eigen::Index n = K.rows();
    for (const Eigen::MatrixXd* v : { &vEigen, &vRoute })
    {
        const Eigen::MatrixXd gram = v->transpose() * M * *v;
        EXPECT_LT ((gram - Eigen::MatrixXd::Identity (n, n)).cwiseAbs().maxCoeff(), 1e-9);
        // Column m is K v - lambda M v for mode m. The bound is relative to the largest
        // eigenvalue, because round-off is set by the largest entries of the problem.
        const Eigen::MatrixXd residual = K * *v - M * *v * (v == &vEigen ? lambdaEigen : lambdaRoute).asDiagonal();
        EXPECT_LT (residual.cwiseAbs().maxCoeff(), 1e-7 * lambdaEigen.maxCoeff());
    }
    // Mode 0 is the swing about the bar, whose eigenvalue is only round-off around 0, so the
    // comparison starts at 1.
    for (Eigen::Index m = 1; m < n; ++m)
        EXPECT_NEAR (lambdaRoute (m), lambdaEigen (m), 1e-9 * lambdaEigen (n - 1)) << m;
    // Shapes of well-separated modes agree up to sign.
    for (Eigen::Index m = 1; m + 1 < n; ++m)
    {
        // Both neighbours must be more than 0.1 % away. Within a cluster any rotation of the
        // vectors is an equally valid answer, and two solvers may differ.
        const bool separated = lambdaEigen (m) - lambdaEigen (m - 1) > 1e-3 * lambdaEigen (m)
                            && lambdaEigen (m + 1) - lambdaEigen (m) > 1e-3 * lambdaEigen (m);
        if (separated)
        {
            EXPECT_NEAR (std::abs (vEigen.col (m).dot (M * vRoute.col (m))), 1.0, 1e-7) << m;
        }
    }
}

TEST (BasisSolve, DefaultSheetBasisIsMassOrthonormal)
{
    const SheetModelParams params = sheetOf (0.6, 1.2, 0);
    const SheetModalBasis basis = makeSheetBasis (params, 400);
    ASSERT_EQ (basis.basisNx, 21);
    ASSERT_EQ (basis.basisNy, 40);
    EXPECT_EQ (basis.rigidCount, 1);
    // 21 * 40 = 840 products less the one rigid mode.
    ASSERT_EQ (basis.modeCount(), 839);
    EXPECT_TRUE (std::is_sorted (basis.eigenvalues.begin(), basis.eigenvalues.end()));
    EXPECT_GT (basis.eigenvalues[0], 10.0);

    Eigen::MatrixXd K, M;
    assembleSheetMatrices (sheetBasisSpec (params, 400), K, M);
    // The coefficients are stored mode after mode, 840 to a mode, which is the column-major layout
    // Eigen expects by default.
    const Eigen::Map<const Eigen::MatrixXd> V (basis.eigenvectors.data(), 840, basis.modeCount());
    const Eigen::MatrixXd gram = V.transpose() * M * V;
    EXPECT_LT ((gram - Eigen::MatrixXd::Identity (basis.modeCount(), basis.modeCount())).cwiseAbs().maxCoeff(), 1e-9);
}

TEST (BasisSolve, FailedSolveThrows)
{
    // Two quadrature points cannot tell 36 functions apart: the mass matrix is singular.
    SheetBasisSpec spec;
    spec.nx = 6;
    spec.ny = 6;
    spec.quadratureCount = 2;
    try
    {
        SheetBasis (spec, true);
        // Reached only if the constructor returns normally; FAIL does not throw, so the handler
        // below cannot swallow it.
        FAIL() << "a singular mass matrix must not solve";
    }
    catch (const std::runtime_error& e)
    {
        EXPECT_STREQ (e.what(), "SheetBasis: eigensolve failed");
    }
    // An empty basis has to report failure through the same exception type.
    spec.nx = 0;
    EXPECT_THROW (SheetBasis (spec, true), std::runtime_error);
}

TEST (BasisProjection, ModeShapeAtAPoint)
{
    // Simply supported: every mode is one sine product, so the projection is that product.
    const SheetModalBasis basis = makeSheetBasis (sheetOf (0.6, 1.2, 2), 40);
    const double x = 0.21, y = 0.77;
    // The caller samples the 1-D functions at the point once and can reuse the arrays for each
    // mode. They need basisNx and basisNy entries.
    std::vector<double> xs ((size_t) basis.basisNx), ys ((size_t) basis.basisNy);
    for (int i = 0; i < basis.basisNx; ++i)
        xs[(size_t) i] = beamFunction (false, i, 0.6, x, 0);
    for (int j = 0; j < basis.basisNy; ++j)
        ys[(size_t) j] = beamFunction (false, j, 1.2, y, 0);
    // Mode 0 is (1, 1), mode 1 is (1, 2).
    const double norm = 2.0 / std::sqrt (0.6 * 1.2);
    EXPECT_NEAR (std::abs (projectModeAtPoint (basis, 0, xs.data(), ys.data())),
                 std::abs (norm * std::sin (pi * x / 0.6) * std::sin (pi * y / 1.2)), 1e-9);
    EXPECT_NEAR (std::abs (projectModeAtPoint (basis, 1, xs.data(), ys.data())),
                 std::abs (norm * std::sin (pi * x / 0.6) * std::sin (2 * pi * y / 1.2)), 1e-9);
    SheetModalBasis empty;
    EXPECT_EQ (projectModeAtPoint (empty, 0, xs.data(), ys.data()), 0.0);
}

TEST (BasisSolve, ThreadsSolveAtTheSameTimeOnTheirOwnData)
{
    // The model worker, the shake compiler and the export thread may all solve at once.
    const SheetModelParams a = sheetOf (0.5, 0.7, 0), b = sheetOf (0.9, 0.4, 3);
    const SheetModalBasis aAlone = makeSheetBasis (a, 120), bAlone = makeSheetBasis (b, 120);
    SheetModalBasis aTogether, bTogether;
    // Each thread writes only its own result, and three rounds make it likelier that the solves
    // overlap.
    std::thread first ([&] { for (int r = 0; r < 3; ++r) aTogether = makeSheetBasis (a, 120); });
    std::thread second ([&] { for (int r = 0; r < 3; ++r) bTogether = makeSheetBasis (b, 120); });
    // Both joins must come before the results are read.
    first.join();
    second.join();
    // The eigenvalues must be identical to the last bit, so any interference through shared state
    // shows up even if it only disturbs rounding.
    EXPECT_EQ (aTogether.eigenvalues, aAlone.eigenvalues);
    EXPECT_EQ (bTogether.eigenvalues, bAlone.eigenvalues);
}
