// Register-blocked row combinations for the coupling of the shake model: a block of the output row
// stays in registers while the rows of the table stream past, so each multiply-add costs one load.

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "sheet/shake/ShakeCouplingKernel.cpp"
#include <hwy/foreach_target.h> // IWYU pragma: keep
#include <hwy/highway.h>

#include "sheet/shake/ShakeCouplingKernel.h"

#include <algorithm>

HWY_BEFORE_NAMESPACE();
namespace kestrilon::sheet::shake_kernel::HWY_NAMESPACE
{
namespace hn = hwy::HWY_NAMESPACE;
// The scratch buffers, their padding and the scalar tails are sized for at most 16 float lanes
// (512-bit vectors); wider targets run on 512 bits.
using FloatTag = hn::CappedTag<float, 16>;

/** Columns [0, V lanes) of the combination, V vectors held in registers, the sum over k split
    into U interleaved partial sums so that the multiply-adds do not wait for one another. */
template <int V, int U, class D>
HWY_INLINE void CombineBlock (D d, float* HWY_RESTRICT y, const float* HWY_RESTRICT A, size_t lda,
                              const float* HWY_RESTRICT x, size_t incx, int K)
{
    const size_t N = hn::Lanes (d);
    hn::Vec<D> s[U][V];
    for (int u = 0; u < U; ++u)
        for (int v = 0; v < V; ++v)
            s[u][v] = hn::Zero (d);
    int k = 0;
    for (; k + U <= K; k += U)
        for (int u = 0; u < U; ++u)
        {
            const float* row = A + (size_t) (k + u) * lda;
            const auto a = hn::Set (d, x[(size_t) (k + u) * incx]);
            for (int v = 0; v < V; ++v)
                s[u][v] = hn::MulAdd (a, hn::LoadU (d, row + (size_t) v * N), s[u][v]);
        }
    for (; k < K; ++k)
    {
        const float* row = A + (size_t) k * lda;
        const auto a = hn::Set (d, x[(size_t) k * incx]);
        for (int v = 0; v < V; ++v)
            s[0][v] = hn::MulAdd (a, hn::LoadU (d, row + (size_t) v * N), s[0][v]);
    }
    for (int u = 1; u < U; ++u)
        for (int v = 0; v < V; ++v)
            s[0][v] = hn::Add (s[0][v], s[u][v]);
    for (int v = 0; v < V; ++v)
        hn::StoreU (s[0][v], d, y + (size_t) v * N);
}

void CombineRows (float* HWY_RESTRICT y, int n, const float* HWY_RESTRICT A, size_t lda, const float* HWY_RESTRICT x,
                  size_t incx, int K)
{
    const FloatTag d;
    const int N = (int) hn::Lanes (d);
    int j = 0;
    for (; j + 4 * N <= n; j += 4 * N)
        CombineBlock<4, 2> (d, y + j, A + j, lda, x, incx, K);
    for (; j + N <= n; j += N)
        CombineBlock<1, 4> (d, y + j, A + j, lda, x, incx, K);
    if (j < n)
    {
        // A whole vector past the end of the row reads the next row, or the table's padding after
        // the last one; only the columns below n are kept.
        HWY_ALIGN float last[shakeKernelPadding];
        CombineBlock<1, 4> (d, last, A + j, lda, x, incx, K);
        for (int c = 0; c < n - j; ++c)
            y[j + c] = last[c];
    }
}

/** Rows [0, RB) and V vectors of columns of Y = X^T A: the V vectors of a row of A are loaded once
    and serve RB output rows, whose RB x V sums stay in registers. Of the last vector only the
    first lastLanes columns are stored. */
template <int RB, int V, class D>
HWY_INLINE void MultiplyBlock (D d, float* HWY_RESTRICT Y, size_t ldy, const float* HWY_RESTRICT A, size_t lda,
                               const float* HWY_RESTRICT X, size_t xk, int K, size_t lastLanes)
{
    const size_t N = hn::Lanes (d);
    hn::Vec<D> s[RB][V];
    for (int r = 0; r < RB; ++r)
        for (int v = 0; v < V; ++v)
            s[r][v] = hn::Zero (d);
    for (int k = 0; k < K; ++k)
    {
        const float* row = A + (size_t) k * lda;
        const float* x = X + (size_t) k * xk;
        hn::Vec<D> a[V];
        for (int v = 0; v < V; ++v)
            a[v] = hn::LoadU (d, row + (size_t) v * N);
        for (int r = 0; r < RB; ++r)
        {
            const auto b = hn::Set (d, x[r]);
            for (int v = 0; v < V; ++v)
                s[r][v] = hn::MulAdd (b, a[v], s[r][v]);
        }
    }
    for (int r = 0; r < RB; ++r)
    {
        float* y = Y + (size_t) r * ldy;
        for (int v = 0; v + 1 < V; ++v)
            hn::StoreU (s[r][v], d, y + (size_t) v * N);
        if (lastLanes == N)
            hn::StoreU (s[r][V - 1], d, y + (size_t) (V - 1) * N);
        else
        {
            HWY_ALIGN float last[shakeKernelPadding];
            hn::Store (s[r][V - 1], d, last);
            for (size_t c = 0; c < lastLanes; ++c)
                y[(size_t) (V - 1) * N + c] = last[c];
        }
    }
}

template <int V, class D>
HWY_INLINE void MultiplyColumns (D d, float* Y, size_t ldy, int rows, const float* A, size_t lda, const float* X,
                                 size_t xk, int K, size_t lastLanes)
{
    int r = 0;
    for (; r + 4 <= rows; r += 4)
        MultiplyBlock<4, V> (d, Y + (size_t) r * ldy, ldy, A, lda, X + r, xk, K, lastLanes);
    for (; r < rows; ++r)
        MultiplyBlock<1, V> (d, Y + (size_t) r * ldy, ldy, A, lda, X + r, xk, K, lastLanes);
}

void MultiplyRows (float* Y, size_t ldy, int rows, int n, const float* A, size_t lda, const float* X, size_t xk, int K)
{
    const FloatTag d;
    const int N = (int) hn::Lanes (d);
    // Column groups of at most three vectors: with four rows that is twelve sums in registers.
    for (int j = 0; j < n; j += 3 * N)
    {
        const int vectors = std::min (3, (n - j + N - 1) / N);
        const size_t lastLanes = (size_t) std::min (N, n - j - (vectors - 1) * N);
        if (vectors == 3)
            MultiplyColumns<3> (d, Y + j, ldy, rows, A + j, lda, X, xk, K, lastLanes);
        else if (vectors == 2)
            MultiplyColumns<2> (d, Y + j, ldy, rows, A + j, lda, X, xk, K, lastLanes);
        else
            MultiplyColumns<1> (d, Y + j, ldy, rows, A + j, lda, X, xk, K, lastLanes);
    }
}

/** y[r] for RB rows: dot products of the rows with x, two partial sums per row. */
template <int RB, class D>
HWY_INLINE void DotBlock (D d, float* HWY_RESTRICT y, const float* HWY_RESTRICT A, size_t lda,
                          const float* HWY_RESTRICT x, int n)
{
    const size_t N = hn::Lanes (d);
    hn::Vec<D> s0[RB], s1[RB];
    for (int r = 0; r < RB; ++r)
        s0[r] = s1[r] = hn::Zero (d);
    size_t j = 0;
    for (; j + 2 * N <= (size_t) n; j += 2 * N)
    {
        const auto x0 = hn::LoadU (d, x + j);
        const auto x1 = hn::LoadU (d, x + j + N);
        for (int r = 0; r < RB; ++r)
        {
            s0[r] = hn::MulAdd (hn::LoadU (d, A + (size_t) r * lda + j), x0, s0[r]);
            s1[r] = hn::MulAdd (hn::LoadU (d, A + (size_t) r * lda + j + N), x1, s1[r]);
        }
    }
    for (; j + N <= (size_t) n; j += N)
    {
        const auto x0 = hn::LoadU (d, x + j);
        for (int r = 0; r < RB; ++r)
            s0[r] = hn::MulAdd (hn::LoadU (d, A + (size_t) r * lda + j), x0, s0[r]);
    }
    if (j < (size_t) n)
    {
        // The last partial vector: x is copied with zeros after it, so whatever A holds past the
        // row (the next row, or the padding) counts nothing.
        HWY_ALIGN float tail[shakeKernelPadding] = {};
        for (size_t c = 0; c < (size_t) n - j; ++c)
            tail[c] = x[j + c];
        const auto x0 = hn::Load (d, tail);
        for (int r = 0; r < RB; ++r)
            s0[r] = hn::MulAdd (hn::LoadU (d, A + (size_t) r * lda + j), x0, s0[r]);
    }
    for (int r = 0; r < RB; ++r)
        y[r] = hn::GetLane (hn::SumOfLanes (d, hn::Add (s0[r], s1[r])));
}

void DotRows (float* HWY_RESTRICT y, int rows, const float* HWY_RESTRICT A, size_t lda, const float* HWY_RESTRICT x, int n)
{
    const FloatTag d;
    // Last rows first: the first rows, which the next combination of rows reads, are then the
    // ones still in cache.
    int r = rows;
    for (; r >= 4; r -= 4)
        DotBlock<4> (d, y + r - 4, A + (size_t) (r - 4) * lda, lda, x, n);
    for (; r >= 1; --r)
        DotBlock<1> (d, y + r - 1, A + (size_t) (r - 1) * lda, lda, x, n);
}

const char* TargetName()
{
    return hwy::TargetName (HWY_TARGET);
}

} // namespace kestrilon::sheet::shake_kernel::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace kestrilon::sheet::shake_kernel
{

HWY_EXPORT (CombineRows);
HWY_EXPORT (MultiplyRows);
HWY_EXPORT (DotRows);
HWY_EXPORT (TargetName);

void combineRows (float* y, int n, const float* A, size_t lda, const float* x, size_t incx, int K)
{
    HWY_DYNAMIC_DISPATCH (CombineRows) (y, n, A, lda, x, incx, K);
}

void combineRowsReference (float* y, int n, const float* A, size_t lda, const float* x, size_t incx, int K)
{
    for (int j = 0; j < n; ++j)
        y[j] = 0.0f;
    for (int k = 0; k < K; ++k)
    {
        const float a = x[(size_t) k * incx];
        const float* row = A + (size_t) k * lda;
        for (int j = 0; j < n; ++j)
            y[j] += a * row[j];
    }
}

void multiplyRows (float* Y, size_t ldy, int rows, int n, const float* A, size_t lda, const float* X, size_t xk, int K)
{
    HWY_DYNAMIC_DISPATCH (MultiplyRows) (Y, ldy, rows, n, A, lda, X, xk, K);
}

void multiplyRowsReference (float* Y, size_t ldy, int rows, int n, const float* A, size_t lda, const float* X,
                            size_t xk, int K)
{
    for (int r = 0; r < rows; ++r)
        combineRowsReference (Y + (size_t) r * ldy, n, A, lda, X + r, xk, K);
}

void dotRows (float* y, int rows, const float* A, size_t lda, const float* x, int n)
{
    HWY_DYNAMIC_DISPATCH (DotRows) (y, rows, A, lda, x, n);
}

void dotRowsReference (float* y, int rows, const float* A, size_t lda, const float* x, int n)
{
    for (int r = 0; r < rows; ++r)
    {
        float sum = 0.0f;
        for (int j = 0; j < n; ++j)
            sum += A[(size_t) r * lda + (size_t) j] * x[j];
        y[r] = sum;
    }
}

const char* simdTargetName()
{
    return HWY_DYNAMIC_DISPATCH (TargetName)();
}

} // namespace kestrilon::sheet::shake_kernel
#endif
