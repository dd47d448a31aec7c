#pragma once

#include "sheet/model/SheetModel.h"

#include <Eigen/Core>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kestrilon::sheet
{

/** The Ritz basis of the sheet: 1-D beam functions along x (on [0, W]) and y (on [0, H]), their
    tensor products, the mounting springs, and the generalised eigen-solve K v = lambda M v of the
    Kirchhoff plate. Geometry and mounting only: material and thickness turn lambda into a frequency
    later, omega = sqrt(lambda * D / (rho h)). Everything here is a pure function of its arguments,
    safe to call from several threads at once; nothing here runs on the audio thread. */

constexpr int freeBeamRootCount = 4096;
constexpr int maxFreeBeamIndex = freeBeamRootCount - 1;

/** Flexural rigidity of the reference sheet (steel, 0.5 mm, Poisson 0.3), N m: the mounting springs
    are given relative to it, so they are the same for every metal and thickness. */
constexpr double referenceFlexuralRigidity = 2e11 * 0.0005 * 0.0005 * 0.0005 / 10.92;

/** Stiffness of one mounting point, N/m, before division by referenceFlexuralRigidity. */
constexpr double mountingPointStiffness = 1e7;

/** Poisson ratio used inside the plate energy for every metal. */
constexpr double basisPoissonRatio = 0.3;

/** Entry 0 is 0 (rigid); entry i is the i-th positive root of cos(b) cosh(b) = 1. Built once. */
const std::vector<double>& freeBeamRoots();

/** For a free-free elastic function n in 2..4095: its root beta and the coefficients of
    g(xi) = cos(beta xi) - sigma sin(beta xi) + A exp(beta (xi - 1)) + B exp(-beta xi).
    Other n: false, nothing written. */
bool freeBeamCoefficients (int n, double& beta, double& sigma, double& A, double& B);

/** Value (order 0), slope (1) or curvature (2) at x of 1-D function n on [0, L], unit-normalised
    (integral of its square is 1). Free-free: 0 and 1 are the rigid translation and rotation;
    simply supported: sqrt(2/L) sin((n + 1) pi x / L). Indices outside the family give 0. */
double beamFunction (bool freeBeams, int n, double L, double x, int order);

struct GaussRule
{
    std::vector<double> nodes;
    std::vector<double> weights;
};

/** n-point Gauss-Legendre rule on [-1, 1], nodes descending. */
GaussRule gaussLegendre (int n);

/** The n-point rule mapped to [0, L]. */
GaussRule gaussLegendreOn (int n, double L);

/** The 1-D functions of one direction sampled at Gauss nodes; entry a * nodeCount + k is
    function a at node k. */
struct BasisTables
{
    int functionCount = 0;
    int nodeCount = 0;
    std::vector<double> nodes;
    std::vector<double> weights;
    std::vector<double> value;
    std::vector<double> slope;
    std::vector<double> curvature;
};

BasisTables beamTables (int count, double L, int nodeCount, bool freeBeams);

/** Integrals of one 1-D function over [0, L]. */
struct BeamGram
{
    double curvatureSquared = 0.0; // integral of phi''^2
    double valueSquared = 0.0;     // integral of phi^2
    double curvatureValue = 0.0;   // integral of phi'' phi
    double slopeSquared = 0.0;     // integral of phi'^2
};

/** Gram record with its own rule of max(48, 2n + 24) points. */
BeamGram beamGram (bool freeBeams, int n, double L);

/** Gram record on the given nodes and weights (already on [0, L]). */
BeamGram beamGramOnNodes (bool freeBeams, int n, double L, const double* nodes, const double* weights, int nodeCount);

/** Bending energy of the unit-mass separable shape X(x) Y(y) per unit flexural rigidity, 1/m^4:
    the eigenvalue of that shape if it were a mode. */
double plateRayleighQuotient (const BeamGram& X, const BeamGram& Y, double poissonRatio);

/** count x count matrix G[a][b] = sum_k A[a][k] w_k B[b][k], tables laid out as in BasisTables.
    Returned row-major in a flat vector. */
std::vector<double> gramMatrix (const double* A, const double* B, const double* weights, int count, int nodeCount);

struct BasisSize
{
    int nx = 0;
    int ny = 0;
};

/** Functions along x and y so that about `target` plate modes are resolved. */
BasisSize chooseBasisSize (double width, double height, int mounting, int target);

template <typename Params>
BasisSize chooseBasisSize (const Params& params, int target)
{
    return chooseBasisSize (params.width, params.height, params.mounting, target);
}

/** One point spring. stiffness is N/m divided by a flexural rigidity, in the units of K. */
struct SupportPoint
{
    double x = 0.0; // m
    double y = 0.0; // m, from the top edge
    double stiffness = 0.0;
};

/** The springs of a mounting: 24 points along the top edge for "Hung (bar)", two near the top
    corners for "Hung (corners)", none otherwise. */
std::vector<SupportPoint> mountingSupports (double width, double height, int mounting);

template <typename Params>
std::vector<SupportPoint> mountingSupports (const Params& params)
{
    return mountingSupports (params.width, params.height, params.mounting);
}

struct SheetBasisSpec
{
    int32_t nx = 0;
    int32_t ny = 0;
    double width = 0.6;
    double height = 1.2;
    bool freeBeams = true;
    double poissonRatio = basisPoissonRatio;
    int32_t quadratureCount = 0; // 0 or less: 2 max(nx, ny) + 24
    std::vector<SupportPoint> supports;
};

struct SheetBasisResult
{
    int32_t nx = 0;
    int32_t ny = 0;
    bool freeBeams = true;
    double width = 0.0;
    double height = 0.0;
    std::vector<double> eigenvalues;  // N = nx * ny, ascending
    std::vector<double> eigenvectors; // N * N when asked for: mode after mode, coefficient (i, j) at i * ny + j
};

/** Bending stiffness K (per unit flexural rigidity, springs added) and mass M (per unit areal
    density) of the tensor basis, symmetrised; entry (i * ny + c, g * ny + j) couples functions
    (i, c) and (g, j). Throws like SheetBasis on an empty or invalid spec. */
void assembleSheetMatrices (const SheetBasisSpec& spec, Eigen::MatrixXd& K, Eigen::MatrixXd& M);

/** Assembles bending stiffness and mass in the tensor basis, adds the springs and solves the
    generalised eigen-problem. Vectors are mass-orthonormal.
    Throws std::runtime_error("SheetBasis: eigensolve failed") when the solve does not succeed, and
    std::bad_alloc when the matrices cannot be allocated. */
SheetBasisResult SheetBasis (const SheetBasisSpec& spec, bool wantVectors);

/** The solved basis of one geometry and mounting, rigid modes removed. */
struct SheetModalBasis
{
    double lengthX = 0.6;
    double lengthY = 1.2;
    int32_t mounting = 0;
    int32_t basisNx = 0;
    int32_t basisNy = 0;
    bool freeBeams = true;
    std::vector<double> eigenvalues;  // elastic modes, ascending, 1/m^4
    std::vector<double> eigenvectors; // basisNx * basisNy per mode, coefficient (i, j) at i * basisNy + j
    int32_t rigidCount = 0;           // lowest modes dropped

    int modeCount() const { return static_cast<int> (eigenvalues.size()); }
    int functionCount() const { return basisNx * basisNy; }
    const double* mode (int m) const { return eigenvectors.data() + static_cast<size_t> (m) * functionCount(); }
};

/** Rigid body modes a mounting leaves: 1 for the hung sheets (the swing), 3 for the free one, 0 for
    the simply supported one. */
int rigidModeCount (int mounting);

/** The basis description the model is solved from: sizes for `target` modes, the mounting's family
    (sines when simply supported) and springs, Poisson ratio 0.3, the default quadrature. */
SheetBasisSpec sheetBasisSpec (const SheetModelParams& params, int target);

/** Solves the basis for width, height and mounting of params (throws like SheetBasis). */
SheetModalBasis makeSheetBasis (const SheetModelParams& params, int target);

/** Shape of basis mode m at a point, from the x functions' values there (basisNx of them) and the
    y functions' values (basisNy). Without the modal scale. */
double projectModeAtPoint (const SheetModalBasis& basis, int m, const double* xValues, const double* yValues);

} // namespace kestrilon::sheet
