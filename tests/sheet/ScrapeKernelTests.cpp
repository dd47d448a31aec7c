/*
 * Runs the vectorised slot kernels and their scalar references side by side on identical random
 * data and requires equal results within rounding. Two copies of the slots advance in lockstep,
 * first by separate free and force steps, then by the fused pass, and the state carries over from
 * one step to the next, so a small divergence has thirty steps to show up. The float dot product
 * is checked separately against a sum in double.
 */
#include "sheet/scrape/ScrapeKernel.h"

#include "tests/sheet/EveryTarget.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

using namespace kestrilon::sheet::scrape_kernel;

namespace
{
struct SlotData
{
    std::vector<double> q, p, a11, a12, a21, a22, disp, vel, raw, band, pl, pr;

    // The fill order is fixed, so equal n and seed give equal data; the test relies on this to
    // start both copies from the same state.
    SlotData (int n, unsigned seed)
    {
        std::mt19937 rng (seed);
        std::uniform_real_distribution<double> u (-1.0, 1.0);
        for (auto* v : { &q, &p, &a11, &a12, &a21, &a22, &disp, &vel, &raw, &band, &pl, &pr })
        {
            v->resize (n);
            for (double& x : *v)
                x = u (rng);
        }
    }

    // The pointers are passed by position and share one type, so a swapped pair would still
    // compile. They view this object's vectors: steps taken through them change q and p here, and
    // resizing a vector would leave them dangling.
    Slots slots()
    {
        return { q.data(), p.data(), a11.data(), a12.data(), a21.data(), a22.data(), disp.data(), vel.data(),
                 raw.data(), band.data(), pl.data(), pr.data(), (int) q.size() };
    }
};
} // namespace

using kestrilon::sheet::test::onEveryTarget;

TEST (ScrapeKernel, SimdMatchesTheScalarReference)
{
    onEveryTarget ([&] {
        std::printf ("scrape kernels run with %s\n", targetName());
        // The odd sizes leave a remainder after any even vector width, and 0 must touch nothing.
        for (const int n : { 0, 1, 7, 48, 300, 363, 400 })
        {
            SlotData a (n, 11), b (n, 11);
            Slots sa = a.slots(), sb = b.slots();
            for (int step = 0; step < 20; ++step)
            {
                const double va = freeStep (sa), vb = freeStepReference (sb);
                EXPECT_NEAR (va, vb, 1e-12 * (1.0 + std::fabs (vb))) << n;
                // Every third step has no force, the others a growing one: 0, 0.37, 0.74, 0, 1.48.
                const double F = step % 3 == 0 ? 0.0 : 0.37 * step;
                double la = 0, ra = 0, lb = 0, rb = 0;
                forceStep (sa, F, la, ra);
                forceStepReference (sb, F, lb, rb);
                EXPECT_NEAR (la, lb, 1e-10 * (1.0 + std::fabs (lb))) << n;
                EXPECT_NEAR (ra, rb, 1e-10 * (1.0 + std::fabs (rb))) << n;
            }
            // The fused pass: one sample's force and the next free step.
            for (int step = 0; step < 10; ++step)
            {
                const double F = step % 4 == 1 ? 0.0 : -0.21 * step;
                double la = 0, ra = 0, lb = 0, rb = 0;
                const double va = forceThenFreeStep (sa, F, la, ra), vb = forceThenFreeStepReference (sb, F, lb, rb);
                EXPECT_NEAR (va, vb, 1e-10 * (1.0 + std::fabs (vb))) << n;
                EXPECT_NEAR (la, lb, 1e-10 * (1.0 + std::fabs (lb))) << n;
                EXPECT_NEAR (ra, rb, 1e-10 * (1.0 + std::fabs (rb))) << n;
            }
            // The states agree to rounding (the compiler may fuse either side's multiply-adds).
            for (int j = 0; j < n; ++j)
            {
                // A failed ASSERT leaves only the lambda, skipping its remaining sizes and the dot
                // products.
                ASSERT_NEAR (a.q[j], b.q[j], 1e-12 * (1.0 + std::fabs (b.q[j]))) << n << " " << j;
                ASSERT_NEAR (a.p[j], b.p[j], 1e-12 * (1.0 + std::fabs (b.p[j]))) << n << " " << j;
            }
        }

        std::mt19937 rng (5);
        std::uniform_real_distribution<float> u (-1.0f, 1.0f);
        for (const int n : { 0, 1, 15, 64, 391, 1024 })
        {
            std::vector<float> x (n), y (n);
            double exact = 0.0, size = 0.0;
            for (int k = 0; k < n; ++k)
            {
                x[k] = u (rng);
                y[k] = u (rng);
                exact += (double) x[k] * y[k];
                // The terms have mixed signs and may cancel, while rounding error grows with their
                // magnitudes, so the tolerance scales with this sum and not with the result.
                size += std::fabs ((double) x[k] * y[k]);
            }
            EXPECT_NEAR (dot (x.data(), y.data(), n), exact, 1e-6 * (1.0 + size)) << n;
            EXPECT_NEAR (dotReference (x.data(), y.data(), n), exact, 1e-6 * (1.0 + size)) << n;
        }
    });
}
