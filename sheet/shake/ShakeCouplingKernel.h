#pragma once

#include <cstddef>

// The dense products of the shake model's membrane coupling.

namespace kestrilon::sheet::shake_kernel
{

/** Floats of zeros every table and work buffer read by `combineRows` holds after its last
    element: the last partial vector of a row is loaded whole. */
constexpr int shakeKernelPadding = 16;

/** y[j] = sum over k < K of x[k * incx] * A[k * lda + j], for j < n: a combination of K rows of A.
    The SIMD form keeps blocks of y in registers over the whole sum and reads up to
    shakeKernelPadding - 1 floats past the last row's column n. Audio thread; no allocation. */
void combineRows (float* y, int n, const float* A, size_t lda, const float* x, size_t incx, int K);

/** The same, one multiply-add at a time in k order: the reference of the SIMD form. */
void combineRowsReference (float* y, int n, const float* A, size_t lda, const float* x, size_t incx, int K);

/** Y[r * ldy + j] = sum over k < K of X[k * xk + r] * A[k * lda + j], for r < rows and j < n:
    Y = X^T A. The SIMD form reads A like `combineRows`. Audio thread; no allocation. */
void multiplyRows (float* Y, size_t ldy, int rows, int n, const float* A, size_t lda, const float* X, size_t xk, int K);

/** The same through `combineRowsReference`, row by row. */
void multiplyRowsReference (float* Y, size_t ldy, int rows, int n, const float* A, size_t lda, const float* X,
                            size_t xk, int K);

/** y[r] = sum over j < n of A[r * lda + j] * x[j], for r < rows. The SIMD form reads whole
    vectors: x must hold zeros up to the next multiple of shakeKernelPadding past n, and A the
    next row or its padding past each row. Audio thread; no allocation. */
void dotRows (float* y, int rows, const float* A, size_t lda, const float* x, int n);
void dotRowsReference (float* y, int rows, const float* A, size_t lda, const float* x, int n);

/** Name of the instruction set the SIMD form runs on this machine. */
const char* simdTargetName();

} // namespace kestrilon::sheet::shake_kernel
