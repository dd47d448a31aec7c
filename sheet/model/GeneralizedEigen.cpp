#include "sheet/model/GeneralizedEigen.h"

#include <Eigen/Cholesky>
#include <Eigen/Eigenvalues>

#include <stdexcept>

#ifndef KESTRILON_SHEET_WITH_LAPACK
#define KESTRILON_SHEET_WITH_LAPACK 0
#endif

#if KESTRILON_SHEET_WITH_LAPACK
#include <lapacke.h>
#include <mutex>

extern "C" void openblas_set_num_threads (int);
extern "C" char* openblas_get_corename();
#endif

namespace kestrilon::sheet
{

namespace
{
[[noreturn]] void eigensolveFailed()
{
    throw std::runtime_error ("SheetBasis: eigensolve failed");
}

void solveWithEigen (Eigen::MatrixXd& K, Eigen::MatrixXd& M, bool wantVectors,
                     Eigen::VectorXd& values, Eigen::MatrixXd& vectors)
{
    // The reduction of Eigen's GeneralizedSelfAdjointEigenSolver, written out so that a mass matrix
    // that is not positive definite is caught at the Cholesky step:
    // (L^-1 K L^-T) y = lambda y with M = L L^T, then v = L^-T y.
    Eigen::LLT<Eigen::MatrixXd> cholesky (M);
    if (cholesky.info() != Eigen::Success)
        eigensolveFailed();
    cholesky.matrixL().solveInPlace (K);
    K.transposeInPlace();
    cholesky.matrixL().solveInPlace (K);

    Eigen::SelfAdjointEigenSolver<Eigen::MatrixXd> solver (K, wantVectors ? Eigen::ComputeEigenvectors : Eigen::EigenvaluesOnly);
    if (solver.info() != Eigen::Success)
        eigensolveFailed();
    values = solver.eigenvalues();
    if (wantVectors)
    {
        vectors = solver.eigenvectors();
        cholesky.matrixU().solveInPlace (vectors);
    }
    else
        vectors.resize (0, 0);
}

#if KESTRILON_SHEET_WITH_LAPACK
void solveWithLapack (Eigen::MatrixXd& K, Eigen::MatrixXd& M, bool wantVectors,
                      Eigen::VectorXd& values, Eigen::MatrixXd& vectors)
{
    // The model worker has one core: OpenBLAS must not spread the solve over threads that would
    // compete with the audio thread.
    static std::once_flag singleThreaded;
    std::call_once (singleThreaded, [] { openblas_set_num_threads (1); });

    const lapack_int n = (lapack_int) K.rows();
    values.resize (n);
    // Lower triangles of K and M; dsygvd reduces with the Cholesky factor of M, solves by divide and
    // conquer, and back-transforms to M-orthonormal vectors in K's storage.
    const lapack_int info = LAPACKE_dsygvd (LAPACK_COL_MAJOR, 1, wantVectors ? 'V' : 'N', 'L', n,
                                            K.data(), n, M.data(), n, values.data());
    if (info != 0)
        eigensolveFailed();
    if (wantVectors)
        vectors = std::move (K);
    else
        vectors.resize (0, 0);
}
#endif
} // namespace

bool lapackRouteAvailable()
{
    return KESTRILON_SHEET_WITH_LAPACK != 0;
}

const char* blasCoreName()
{
#if KESTRILON_SHEET_WITH_LAPACK
    return openblas_get_corename();
#else
    return "";
#endif
}

EigenRoute defaultEigenRoute()
{
    return lapackRouteAvailable() ? EigenRoute::lapack : EigenRoute::eigen;
}

void solveGeneralizedEigen (Eigen::MatrixXd& K, Eigen::MatrixXd& M, bool wantVectors, EigenRoute route,
                            Eigen::VectorXd& values, Eigen::MatrixXd& vectors)
{
    if (K.rows() != K.cols() || M.rows() != K.rows() || M.cols() != K.cols() || K.rows() == 0)
        eigensolveFailed();
#if KESTRILON_SHEET_WITH_LAPACK
    if (route == EigenRoute::lapack)
        solveWithLapack (K, M, wantVectors, values, vectors);
    else
#endif
        solveWithEigen (K, M, wantVectors, values, vectors);

    if (! values.allFinite() || (wantVectors && ! vectors.allFinite()))
        eigensolveFailed();
}

} // namespace kestrilon::sheet
