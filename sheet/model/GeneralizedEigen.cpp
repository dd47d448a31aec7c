#include "sheet/model/GeneralizedEigen.h"

#include <Eigen/Cholesky>
#include <Eigen/Eigenvalues>

#include <stdexcept>

#ifndef KESTRILON_SHEET_WITH_LAPACK
#define KESTRILON_SHEET_WITH_LAPACK 0
#endif

#if KESTRILON_SHEET_WITH_LAPACK
#include <algorithm>
#include <cstddef>
#include <mutex>
#include <vector>

// LAPACK's Fortran interface, from the serial OpenBLAS linked into this library (no thread pool).
extern "C" void dsygvd_ (const int* itype, const char* jobz, const char* uplo, const int* n, double* a, const int* lda,
                         double* b, const int* ldb, double* w, double* work, const int* lwork, int* iwork,
                         const int* liwork, int* info, std::size_t jobzLength, std::size_t uploLength);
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
    // The OpenBLAS linked here is the serial one: the solve runs on the calling worker thread only,
    // and no pool of threads is ever started in the host's process. Its work buffers are not safe
    // for two calls at once, so the solves of every thread in the process (model workers, shake
    // compilers, the export) take turns; each holds the library for one solve only.
    static std::mutex libraryInUse;
    const std::lock_guard<std::mutex> turn (libraryInUse);
    const int n = (int) K.rows();
    values.resize (n);
    // Lower triangles of K and M; dsygvd reduces with the Cholesky factor of M, solves by divide and
    // conquer, and back-transforms to M-orthonormal vectors in K's storage.
    const int itype = 1;
    const char jobz = wantVectors ? 'V' : 'N', uplo = 'L';
    int info = 0, lwork = -1, liwork = -1, iworkSize = 0;
    double workSize = 0.0;
    dsygvd_ (&itype, &jobz, &uplo, &n, K.data(), &n, M.data(), &n, values.data(), &workSize, &lwork, &iworkSize,
             &liwork, &info, 1, 1);
    if (info != 0)
        eigensolveFailed();
    lwork = std::max (1, (int) workSize);
    liwork = std::max (1, iworkSize);
    std::vector<double> work ((std::size_t) lwork);
    std::vector<int> iwork ((std::size_t) liwork);
    dsygvd_ (&itype, &jobz, &uplo, &n, K.data(), &n, M.data(), &n, values.data(), work.data(), &lwork, iwork.data(),
             &liwork, &info, 1, 1);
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
