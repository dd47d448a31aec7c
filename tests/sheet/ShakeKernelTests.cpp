// The SIMD products of the shake model's coupling against their scalar references, on the same
// random tables, at the default sheet's sizes and at awkward ones.
#include "sheet/shake/ShakeCouplingKernel.h"

#include "tests/sheet/EveryTarget.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

using namespace kestrilon::sheet::shake_kernel;

namespace
{
// Fills size values and leaves shakeKernelPadding zeros behind them for kernels that read past the
// end. The generator is passed by reference, so successive tables differ.
std::vector<float> randomTable (size_t size, std::mt19937& rng)
{
    std::uniform_real_distribution<float> value (-1.0f, 1.0f);
    std::vector<float> t (size + (size_t) shakeKernelPadding, 0.0f);
    for (size_t i = 0; i < size; ++i)
        t[i] = value (rng);
    return t;
}

struct Shape
{
    int rows, n, K;
};
// Beyond the larger sizes, these include single rows, single columns, K = 1 and widths just off a
// power of two, such as 33 and 15, where leftover elements need handling.
const Shape shapes[] = { { 21, 261, 40 }, { 47, 87, 21 }, { 87, 21, 47 }, { 82, 41, 261 }, { 1, 840, 400 },
                         { 3, 1, 5 }, { 5, 7, 1 }, { 6, 33, 17 }, { 9, 64, 3 }, { 2, 15, 2 } };
} // namespace

using kestrilon::sheet::test::onEveryTarget;

TEST (ShakeKernel, RowCombinationsMatchTheReference)
{
    onEveryTarget ([&] {
        // Seeded inside the lambda, so every target works on identical tables.
        std::mt19937 rng (7);
        for (const Shape& s : shapes)
        {
            // Strides exceed the widths, for example 264 and 266 for n = 261, so mixing up a
            // stride with a width gives wrong results.
            const size_t lda = (size_t) s.n + 3, xk = (size_t) s.rows + 2, ldy = (size_t) s.n + 5;
            const auto A = randomTable (lda * (size_t) s.K, rng);
            const auto X = randomTable (xk * (size_t) s.K, rng);
            const float sentinel = 12345.0f;
            // Both outputs start filled with the sentinel and are compared whole, so a stray write
            // into a gap or the tail shows.
            std::vector<float> simd (ldy * (size_t) s.rows + 64, sentinel), reference (simd);
            multiplyRows (simd.data(), ldy, s.rows, s.n, A.data(), lda, X.data(), xk, s.K);
            multiplyRowsReference (reference.data(), ldy, s.rows, s.n, A.data(), lda, X.data(), xk, s.K);
            // Each entry sums K products of at most 1 in size, so the rounding allowance grows
            // with K: 8e-5 for K = 40.
            for (size_t i = 0; i < simd.size(); ++i)
                ASSERT_NEAR (simd[i], reference[i], 2e-6f * (float) s.K) << s.rows << "x" << s.n << "x" << s.K << " at " << i;

            std::vector<float> one (ldy, sentinel), oneReference (one);
            combineRows (one.data(), s.n, A.data(), lda, X.data(), xk, s.K);
            combineRowsReference (oneReference.data(), s.n, A.data(), lda, X.data(), xk, s.K);
            for (size_t i = 0; i < one.size(); ++i)
                ASSERT_NEAR (one[i], oneReference[i], 2e-6f * (float) s.K) << s.n << "x" << s.K << " at " << i;
        }
    });
}

TEST (ShakeKernel, DotProductsMatchTheReference)
{
    onEveryTarget ([&] {
        std::mt19937 rng (11);
        for (const Shape& s : shapes)
        {
            // Makes row counts such as 4, 7 and 10, which leave remainders when rows are taken in
            // groups.
            const int rows = s.rows * 3 + 1;
            const auto A = randomTable ((size_t) s.n * (size_t) rows, rng);
            auto x = randomTable ((size_t) s.n, rng);
            // At 1e6, even one padding element leaking into a sum would swamp the tolerance.
            for (size_t i = (size_t) s.n; i < x.size(); ++i)
                x[i] = 1e6f; // whatever follows x counts nothing
            // The extra element reveals a write past the last row.
            std::vector<float> simd ((size_t) rows + 1, 99.0f), reference (simd);
            dotRows (simd.data(), rows, A.data(), (size_t) s.n, x.data(), s.n);
            dotRowsReference (reference.data(), rows, A.data(), (size_t) s.n, x.data(), s.n);
            for (size_t i = 0; i < simd.size(); ++i)
                ASSERT_NEAR (simd[i], reference[i], 2e-6f * (float) s.n) << rows << "x" << s.n << " at " << i;
        }
    });
}
