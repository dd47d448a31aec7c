/*
 * Computes the bending modes of a rectangular sheet from products of 1-D beam functions.
 * makeSheetBasis runs the whole path: sheetBasisSpec picks the sizes and springs,
 * assembleSheetMatrices integrates the beam functions by Gauss-Legendre quadrature into K and M,
 * solveGeneralizedEigen solves them, and the rigid modes are cut from the front.
 * projectModeAtPoint then evaluates a solved mode from beam values at a point. The one shared
 * state is the table of free-beam roots, filled on first use and only read afterwards.
 */
#include "sheet/model/SheetBasis.h"
#include "core/Numbers.h"

#include "sheet/model/GeneralizedEigen.h"

#include <Eigen/Core>

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace kestrilon::sheet
{

namespace
{

// Bisects each root within 0.6 of (i + 0.5) pi: for i = 1 the bracket is about 4.11 to 5.31 and
// the root about 4.730.
std::vector<double> buildFreeBeamRoots()
{
    std::vector<double> roots (freeBeamRootCount, 0.0);
    // This is cos (b) cosh (b) = 1 divided by cosh (b): the values stay bounded, and once cosh
    // overflows to infinity the quotient is just 0.
    const auto f = [] (double b) { return std::cos (b) - 1.0 / std::cosh (b); };
    for (int i = 1; i < freeBeamRootCount; ++i)
    {
        const double centre = (i + 0.5) * pi;
        double lo = centre - 0.6, hi = centre + 0.6;
        double fLo = f (lo);
        for (int step = 0; step < 200; ++step)
        {
            const double mid = 0.5 * (lo + hi);
            const double fMid = f (mid);
            if ((fLo < 0.0) != (fMid < 0.0))
                hi = mid;
            else
            {
                lo = mid;
                fLo = fMid;
            }
        }
        roots[(size_t) i] = 0.5 * (lo + hi);
    }
    return roots;
}

[[noreturn]] void eigensolveFailed()
{
    throw std::runtime_error ("SheetBasis: eigensolve failed");
}
} // namespace

const std::vector<double>& freeBeamRoots()
{
    static const std::vector<double> roots = buildFreeBeamRoots();
    return roots;
}

// The coefficients come from the cosh and sinh form multiplied through by 2 exp (-b), so that
// nothing overflows for large roots.
bool freeBeamCoefficients (int n, double& beta, double& sigma, double& A, double& B)
{
    if (n < 2 || n > maxFreeBeamIndex)
        return false;
    // Functions 0 and 1 are rigid, so function 2 takes root 1 and function n takes root n - 1.
    const double b = freeBeamRoots()[(size_t) (n - 1)];
    const double e = std::exp (-b);
    const double r = 1.0 - e * e - 2.0 * e * std::sin (b);
    beta = b;
    sigma = (1.0 + e * e - 2.0 * e * std::cos (b)) / r;
    // Equal to 0.5 (1 - sigma) exp (b), but sigma is so near 1 for large b that the subtraction
    // would lose its digits.
    A = (std::cos (b) - std::sin (b) - e) / r;
    B = 0.5 * (1.0 + sigma);
    return true;
}

double beamFunction (bool freeBeams, int n, double L, double x, int order)
{
    if (n < 0 || order < 0 || order > 2)
        return 0.0;
    const double xi = x / L;
    // Unit normalisation gives L^-0.5 and each derivative another 1 / L. The first sine on L = 2
    // has the value sqrt (2) / sqrt (2) = 1 at x = 1.
    const double scale = std::pow (L, order + 0.5);

    if (! freeBeams)
    {
        const double k = (n + 1) * pi;
        const double s = std::sqrt (2.0);
        switch (order)
        {
            case 0: return s * std::sin (k * xi) / scale;
            case 1: return s * k * std::cos (k * xi) / scale;
            default: return -s * k * k * std::sin (k * xi) / scale;
        }
    }

    if (n == 0)
        return order == 0 ? 1.0 / scale : 0.0;
    if (n == 1)
    {
        const double s3 = std::sqrt (3.0);
        switch (order)
        {
            case 0: return s3 * (2.0 * xi - 1.0) / scale;
            case 1: return 2.0 * s3 / scale;
            default: return 0.0;
        }
    }

    double b, sigma, A, B;
    if (! freeBeamCoefficients (n, b, sigma, A, B))
        return 0.0;
    const double c = std::cos (b * xi), s = std::sin (b * xi);
    // Both exponents are at most 0 on [0, L]: ea has its largest magnitude at the far end, eb at x
    // = 0, so neither can overflow there.
    const double ea = A * std::exp (b * (xi - 1.0));
    const double eb = B * std::exp (-b * xi);
    switch (order)
    {
        case 0: return (c - sigma * s + ea + eb) / scale;
        case 1: return b * (-s - sigma * c + ea - eb) / scale;
        default: return b * b * (-c + sigma * s + ea + eb) / scale;
    }
}

GaussRule gaussLegendre (int n)
{
    GaussRule rule;
    if (n < 1)
        return rule;
    rule.nodes.resize ((size_t) n);
    rule.weights.resize ((size_t) n);
    // P_n'(x) from the recurrence P_k = ((2k - 1) x P_(k-1) - (k - 1) P_(k-2)) / k.
    const auto legendreSlope = [n] (double x, double& pn)
    {
        double previous = 1.0, current = x;
        for (int k = 2; k <= n; ++k)
        {
            const double next = ((2.0 * k - 1.0) * x * current - (k - 1.0) * previous) / k;
            previous = current;
            current = next;
        }
        pn = current;
        // Divides by x^2 - 1, so x must stay off the ends; the nodes lie strictly inside (-1, 1).
        return n * (x * current - previous) / (x * x - 1.0);
    };
    for (int i = 0; i < n; ++i)
    {
        // Starting guess for Newton's method. For n = 2 and i = 0 it is about 0.588, and the root
        // is about 0.577.
        double x = std::cos (pi * (i + 0.75) / (n + 0.5));
        double pn = 0.0;
        for (int iteration = 0; iteration < 100; ++iteration)
        {
            const double slope = legendreSlope (x, pn);
            const double delta = pn / slope;
            x -= delta;
            if (std::abs (delta) < 1e-15)
                break;
        }
        // The slope in the loop belongs to the point before the last step, and the weight needs it
        // at the final node.
        const double slope = legendreSlope (x, pn);
        rule.nodes[(size_t) i] = x;
        rule.weights[(size_t) i] = 2.0 / ((1.0 - x * x) * slope * slope);
    }
    return rule;
}

GaussRule gaussLegendreOn (int n, double L)
{
    GaussRule rule = gaussLegendre (n);
    for (size_t i = 0; i < rule.nodes.size(); ++i)
    {
        rule.nodes[i] = (rule.nodes[i] + 1.0) * L * 0.5;
        // The weights now sum to L instead of 2.
        rule.weights[i] *= L * 0.5;
    }
    return rule;
}

BasisTables beamTables (int count, double L, int nodeCount, bool freeBeams)
{
    BasisTables t;
    t.functionCount = std::max (0, count);
    t.nodeCount = std::max (0, nodeCount);
    // One rule serves value, slope and curvature, so that gramMatrix can multiply the tables node
    // by node.
    GaussRule rule = gaussLegendreOn (t.nodeCount, L);
    t.nodes = std::move (rule.nodes);
    t.weights = std::move (rule.weights);
    const size_t size = (size_t) t.functionCount * (size_t) t.nodeCount;
    t.value.resize (size);
    t.slope.resize (size);
    t.curvature.resize (size);
    for (int a = 0; a < t.functionCount; ++a)
        for (int k = 0; k < t.nodeCount; ++k)
        {
            const size_t at = (size_t) a * (size_t) t.nodeCount + (size_t) k;
            const double x = t.nodes[(size_t) k];
            t.value[at] = beamFunction (freeBeams, a, L, x, 0);
            t.slope[at] = beamFunction (freeBeams, a, L, x, 1);
            t.curvature[at] = beamFunction (freeBeams, a, L, x, 2);
        }
    return t;
}

BeamGram beamGramOnNodes (bool freeBeams, int n, double L, const double* nodes, const double* weights, int nodeCount)
{
    BeamGram g;
    for (int k = 0; k < nodeCount; ++k)
    {
        const double x = nodes[k], w = weights[k];
        const double v = beamFunction (freeBeams, n, L, x, 0);
        const double s = beamFunction (freeBeams, n, L, x, 1);
        const double c = beamFunction (freeBeams, n, L, x, 2);
        g.curvatureSquared += w * c * c;
        g.valueSquared += w * v * v;
        g.curvatureValue += w * c * v;
        g.slopeSquared += w * s * s;
    }
    return g;
}

BeamGram beamGram (bool freeBeams, int n, double L)
{
    // The rule grows with n because higher functions oscillate faster: n = 10 keeps the floor of
    // 48 points, n = 20 gets 64.
    const GaussRule rule = gaussLegendreOn (std::max (48, 2 * n + 24), L);
    return beamGramOnNodes (freeBeams, n, L, rule.nodes.data(), rule.weights.data(), (int) rule.nodes.size());
}

double plateRayleighQuotient (const BeamGram& X, const BeamGram& Y, double nu)
{
    // For simply supported shapes with wave numbers p and q the terms in nu cancel and this is
    // (p^2 + q^2)^2.
    return X.curvatureSquared * Y.valueSquared + X.valueSquared * Y.curvatureSquared
         + 2.0 * nu * X.curvatureValue * Y.curvatureValue
         + 2.0 * (1.0 - nu) * X.slopeSquared * Y.slopeSquared;
}

std::vector<double> gramMatrix (const double* A, const double* B, const double* weights, int count, int nodeCount)
{
    using RowMajor = Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;
    std::vector<double> out ((size_t) count * (size_t) count);
    Eigen::Map<const RowMajor> a (A, count, nodeCount);
    Eigen::Map<const RowMajor> b (B, count, nodeCount);
    Eigen::Map<const Eigen::VectorXd> w (weights, nodeCount);
    Eigen::Map<RowMajor> g (out.data(), count, count);
    g.noalias() = a * w.asDiagonal() * b.transpose();
    return out;
}

BasisSize chooseBasisSize (double width, double height, int mounting, int target)
{
    constexpr int side = 399;
    std::vector<double> values;
    values.reserve ((size_t) side * side);
    for (int i = 1; i <= side; ++i)
        for (int j = 1; j <= side; ++j)
            values.push_back ((i / width) * (i / width) + (j / height) * (j / height));
    const int k = std::clamp (target, 1, (int) values.size());
    std::nth_element (values.begin(), values.begin() + (k - 1), values.end());
    const double q = std::sqrt (values[(size_t) (k - 1)]);

    BasisSize size;
    if (mounting == 2)
    {
        size.nx = (int) std::ceil (q * width) + 1;
        size.ny = (int) std::ceil (q * height) + 1;
    }
    else
    {
        size.nx = (int) std::ceil (1.15 * q * width) + 2;
        size.ny = (int) std::ceil (1.15 * q * height) + 2;
    }
    return size;
}

std::vector<SupportPoint> mountingSupports (double width, double height, int mounting)
{
    const double k = mountingPointStiffness / referenceFlexuralRigidity;
    std::vector<SupportPoint> points;
    if (mounting == 0)
    {
        // k per 5 cm of the top edge, spread over the edge by the quadrature weights.
        const GaussRule rule = gaussLegendre (24);
        // The rule's weights sum to 2, so the stiffnesses sum to k width / 0.05: 12 k for a 0.6 m
        // edge, whatever the number of points.
        for (size_t i = 0; i < rule.nodes.size(); ++i)
            points.push_back ({ (rule.nodes[i] + 1.0) * width * 0.5, 0.0,
                                k * rule.weights[i] * (width * 0.5) / 0.05 });
    }
    else if (mounting == 1)
    {
        points.push_back ({ 0.03 * width, 0.02 * height, k });
        points.push_back ({ 0.97 * width, 0.02 * height, k });
    }
    return points;
}

void assembleSheetMatrices (const SheetBasisSpec& spec, Eigen::MatrixXd& K, Eigen::MatrixXd& M)
{
    const int nx = spec.nx, ny = spec.ny;
    // Written as negated comparisons so that a NaN side is refused as well.
    if (nx < 1 || ny < 1 || ! (spec.width > 0.0) || ! (spec.height > 0.0))
        eigensolveFailed();
    const Eigen::Index n = (Eigen::Index) nx * ny;
    const int q = spec.quadratureCount >= 1 ? spec.quadratureCount : 2 * std::max (nx, ny) + 24;
    const double nu = spec.poissonRatio;

    const BasisTables tx = beamTables (nx, spec.width, q, spec.freeBeams);
    const BasisTables ty = beamTables (ny, spec.height, q, spec.freeBeams);

    const auto gram = [q] (const BasisTables& t, const std::vector<double>& a, const std::vector<double>& b)
    { return gramMatrix (a.data(), b.data(), t.weights.data(), t.functionCount, q); };
    // The digits are the derivative orders of the two factors: x20 holds curvature times value,
    // and is not symmetric in general.
    const std::vector<double> x22 = gram (tx, tx.curvature, tx.curvature);
    const std::vector<double> x20 = gram (tx, tx.curvature, tx.value);
    const std::vector<double> x11 = gram (tx, tx.slope, tx.slope);
    const std::vector<double> x00 = gram (tx, tx.value, tx.value);
    const std::vector<double> y22 = gram (ty, ty.curvature, ty.curvature);
    const std::vector<double> y20 = gram (ty, ty.curvature, ty.value);
    const std::vector<double> y11 = gram (ty, ty.slope, ty.slope);
    const std::vector<double> y00 = gram (ty, ty.value, ty.value);

    K.resize (n, n);
    M.resize (n, n);
    const auto X = [nx] (const std::vector<double>& m, int r, int c) { return m[(size_t) r * nx + c]; };
    const auto Y = [ny] (const std::vector<double>& m, int r, int c) { return m[(size_t) r * ny + c]; };
    for (int g = 0; g < nx; ++g)
        for (int j = 0; j < ny; ++j)
        {
            // Pairs are flattened with y running fastest: with ny = 5, (2, 3) becomes 13.
            const Eigen::Index col = (Eigen::Index) g * ny + j;
            for (int i = 0; i < nx; ++i)
                for (int c = 0; c < ny; ++c)
                {
                    const Eigen::Index row = (Eigen::Index) i * ny + c;
                    // The two nu terms swap the index order of x20 and y20 so that exchanging (i,
                    // c) with (g, j) leaves their sum unchanged, which keeps K symmetric.
                    K (row, col) = X (x22, i, g) * Y (y00, c, j) + X (x00, i, g) * Y (y22, c, j)
                                 + nu * (X (x20, g, i) * Y (y20, c, j) + X (x20, i, g) * Y (y20, j, c))
                                 + 2.0 * (1.0 - nu) * X (x11, i, g) * Y (y11, c, j);
                    M (row, col) = X (x00, i, g) * Y (y00, c, j);
                }
        }

    Eigen::VectorXd b (n);
    for (const SupportPoint& s : spec.supports)
    {
        for (int i = 0; i < nx; ++i)
        {
            const double xv = beamFunction (spec.freeBeams, i, spec.width, s.x, 0);
            for (int c = 0; c < ny; ++c)
                b ((Eigen::Index) i * ny + c) = xv * beamFunction (spec.freeBeams, c, spec.height, s.y, 0);
        }
        // A spring adds its stiffness times the squared deflection at its point, which is a
        // rank-one term in the basis values b.
        K.noalias() += s.stiffness * b * b.transpose();
    }

    // Averaging removes rounding differences between the triangles; eval() is needed because the
    // transpose reads entries that the assignment overwrites.
    K = 0.5 * (K + K.transpose()).eval();
    M = 0.5 * (M + M.transpose()).eval();
}

SheetBasisResult SheetBasis (const SheetBasisSpec& spec, bool wantVectors)
{
    Eigen::MatrixXd K, M;
    assembleSheetMatrices (spec, K, M);
    Eigen::VectorXd values;
    Eigen::MatrixXd vectors;
    solveGeneralizedEigen (K, M, wantVectors, defaultEigenRoute(), values, vectors);

    SheetBasisResult result;
    result.nx = spec.nx;
    result.ny = spec.ny;
    result.freeBeams = spec.freeBeams;
    result.width = spec.width;
    result.height = spec.height;
    result.eigenvalues.assign (values.data(), values.data() + values.size());
    // Column-major: column m (mode m) is contiguous, which is the result's layout.
    if (wantVectors)
        result.eigenvectors.assign (vectors.data(), vectors.data() + vectors.size());
    return result;
}

int rigidModeCount (int mounting)
{
    switch (mounting)
    {
        case 0:
        case 1: return 1;
        case 3: return 3;
        default: return 0;
    }
}

SheetBasisSpec sheetBasisSpec (const SheetModelParams& params, int target)
{
    const BasisSize size = chooseBasisSize (params, target);
    SheetBasisSpec spec;
    spec.nx = size.nx;
    spec.ny = size.ny;
    spec.width = params.width;
    spec.height = params.height;
    // The hung sheets are held by springs alone, so they share the free beams with the free sheet;
    // only mounting 2 uses sines.
    spec.freeBeams = params.mounting != 2;
    spec.poissonRatio = basisPoissonRatio;
    spec.quadratureCount = 0;
    spec.supports = mountingSupports (params);
    return spec;
}

SheetModalBasis makeSheetBasis (const SheetModelParams& params, int target)
{
    const SheetBasisSpec spec = sheetBasisSpec (params, target);
    SheetModalBasis basis;
    basis.lengthX = params.width;
    basis.lengthY = params.height;
    basis.mounting = params.mounting;
    basis.freeBeams = spec.freeBeams;
    basis.basisNx = spec.nx;
    basis.basisNy = spec.ny;
    SheetBasisResult solved = SheetBasis (spec, true);

    const size_t n = (size_t) spec.nx * (size_t) spec.ny;
    // Eigenvalues ascend, so the rigid modes come first. The minimum keeps the ranges below valid
    // when the basis has fewer modes than the rigid count.
    const size_t rigid = std::min ((size_t) rigidModeCount (params.mounting), solved.eigenvalues.size());
    basis.rigidCount = (int32_t) rigid;
    basis.eigenvalues.assign (solved.eigenvalues.begin() + (std::ptrdiff_t) rigid, solved.eigenvalues.end());
    // Each mode takes n coefficients: mounting 3 with 4 x 5 functions skips 3 x 20 = 60 numbers.
    basis.eigenvectors.assign (solved.eigenvectors.begin() + (std::ptrdiff_t) (rigid * n), solved.eigenvectors.end());
    return basis;
}

// Sums over y first, then over x, so a mode costs about basisNx * basisNy products. Both value
// arrays must come from the basis's own beam family and side lengths, or the sum is not the mode's
// shape.
double projectModeAtPoint (const SheetModalBasis& basis, int m, const double* xValues, const double* yValues)
{
    if (basis.basisNx <= 0 || m < 0 || m >= basis.modeCount())
        return 0.0;
    const double* v = basis.mode (m);
    double sum = 0.0;
    for (int i = 0; i < basis.basisNx; ++i)
    {
        double inner = 0.0;
        for (int j = 0; j < basis.basisNy; ++j)
            inner += v[(size_t) i * basis.basisNy + j] * yValues[j];
        sum += xValues[i] * inner;
    }
    return sum;
}

} // namespace kestrilon::sheet
