#pragma once

#include <Eigen/Core>

namespace kestrilon::sheet
{

/** Which dense solver runs the generalised symmetric eigen-problem. Both reduce K v = lambda M v
    through the Cholesky factor of M and give the same modes; LAPACK's divide-and-conquer solver
    (OpenBLAS underneath, one thread) is several times faster than Eigen's own. */
enum class EigenRoute
{
    eigen,
    lapack
};

/** True when this build links LAPACK. */
bool lapackRouteAvailable();

/** The kernel OpenBLAS chose for this processor (for benchmark reports); empty without LAPACK. */
const char* blasCoreName();

/** The faster route this build has. */
EigenRoute defaultEigenRoute();

/** Solves K v = lambda M v for symmetric K and symmetric positive definite M (both overwritten).
    values: ascending; vectors (when asked for): one M-orthonormal mode per column.
    Throws std::runtime_error("SheetBasis: eigensolve failed") when the solver does not succeed or
    its result is not finite; the lapack route falls back to Eigen's when LAPACK is not built in. */
void solveGeneralizedEigen (Eigen::MatrixXd& K, Eigen::MatrixXd& M, bool wantVectors, EigenRoute route,
                            Eigen::VectorXd& values, Eigen::MatrixXd& vectors);

} // namespace kestrilon::sheet
