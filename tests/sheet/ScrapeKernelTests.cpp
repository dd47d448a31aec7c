#include "sheet/scrape/ScrapeKernel.h"

#include "tests/sheet/EveryTarget.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

using namespace kestrilon::sheet::scrape_kernel;
using kestrilon::sheet::ScrapeFriction;

namespace
{
struct SlotData
{
    std::vector<double> q, p, a11, a12, a21, a22, disp, vel, raw, band, pl, pr;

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
        for (const int n : { 0, 1, 7, 48, 300, 363, 400 })
        {
            SlotData a (n, 11), b (n, 11);
            Slots sa = a.slots(), sb = b.slots();
            for (int step = 0; step < 20; ++step)
            {
                const double va = freeStep (sa), vb = freeStepReference (sb);
                EXPECT_NEAR (va, vb, 1e-12 * (1.0 + std::fabs (vb))) << n;
                const double F = step % 3 == 0 ? 0.0 : 0.37 * step;
                double la = 0, ra = 0, lb = 0, rb = 0;
                forceStep (sa, F, la, ra);
                forceStepReference (sb, F, lb, rb);
                EXPECT_NEAR (la, lb, 1e-10 * (1.0 + std::fabs (lb))) << n;
                EXPECT_NEAR (ra, rb, 1e-10 * (1.0 + std::fabs (rb))) << n;
            }
            // The two-pole form, SIMD against scalar on the same input with a friction solve
            // running inside, and both against the (q, p) steps it stands for.
            std::vector<double> arrays[2][6];
            TwoPoleForm forms[2];
            for (int k = 0; k < 2; ++k)
            {
                for (auto& v : arrays[k])
                    v.assign (n, 0.0);
                forms[k] = { arrays[k][0].data(), arrays[k][1].data(), arrays[k][2].data(),
                             arrays[k][3].data(), arrays[k][4].data(), arrays[k][5].data() };
            }
            TwoPoleForm& fa = forms[0];
            TwoPoleForm& fb = forms[1];
            double aheadA = beginTwoPole (sa, fa), aheadB = beginTwoPoleReference (sb, fb);
            EXPECT_NEAR (aheadA, aheadB, 1e-10 * (1.0 + std::fabs (aheadB))) << n;
            EXPECT_NEAR (fa.contactVelocity, fb.contactVelocity, 1e-10 * (1.0 + std::fabs (fb.contactVelocity))) << n;
            EXPECT_NEAR (fa.left, fb.left, 1e-10 * (1.0 + std::fabs (fb.left))) << n;
            EXPECT_NEAR (fa.right, fb.right, 1e-10 * (1.0 + std::fabs (fb.right))) << n;
            for (int k = 0; k < 6; ++k)
                for (int j = 0; j < n; ++j)
                    ASSERT_NEAR (arrays[0][k][j], arrays[1][k][j], 1e-12 * (1.0 + std::fabs (arrays[1][k][j]))) << n << " " << k << " " << j;
            SlotData c (n, 11);
            c.q = a.q;
            c.p = a.p;
            Slots sc = c.slots();
            const ScrapeFriction friction;
            double lastForce = 0.0;
            for (int step = 0; step < 10; ++step)
            {
                // (q, p): the free step, then the force after it.
                const double contactC = freeStepReference (sc);
                const double F = step % 4 == 1 ? 0.0 : -0.21 * step;
                double lc = 0, rc = 0;
                forceStepReference (sc, F, lc, rc);

                const double contactA = aheadA + lastForce * fa.contactVelocity;
                EXPECT_NEAR (contactA, contactC, 1e-9 * (1.0 + std::fabs (contactC))) << n;
                ScrapeFriction::Solver solverA, solverB;
                solverA.begin (friction, 0.01 * step - 0.03, 0.004, 0.0);
                solverB.begin (friction, 0.01 * step - 0.03, 0.004, 0.0);
                double la = 0, ra = 0, lb = 0, rb = 0;
                aheadA = stepTwoPole (sa, fa, lastForce, la, ra, &solverA);
                aheadB = stepTwoPoleReference (sb, fb, lastForce, lb, rb, &solverB);
                EXPECT_NEAR (aheadA, aheadB, 1e-10 * (1.0 + std::fabs (aheadB))) << n;
                EXPECT_NEAR (la, lb, 1e-10 * (1.0 + std::fabs (lb))) << n;
                EXPECT_NEAR (ra, rb, 1e-10 * (1.0 + std::fabs (rb))) << n;
                EXPECT_NEAR (la + F * fa.left, lc, 1e-9 * (1.0 + std::fabs (lc))) << n;
                EXPECT_NEAR (ra + F * fa.right, rc, 1e-9 * (1.0 + std::fabs (rc))) << n;
                const auto solvedA = solverA.result(), solvedB = solverB.result(), solved = friction.solve (0.01 * step - 0.03, 0.004, 0.0);
                EXPECT_NEAR (solvedA.slip, solved.slip, 1e-12) << n;
                EXPECT_NEAR (solvedB.slip, solved.slip, 1e-12) << n;
                EXPECT_NEAR (solvedA.mu, solved.mu, 1e-12) << n;
                lastForce = F;
            }
            endTwoPole (sa, fa, lastForce);
            endTwoPoleReference (sb, fb, lastForce);
            for (int j = 0; j < n; ++j)
            {
                ASSERT_NEAR (a.q[j], c.q[j], 1e-8 * (1.0 + std::fabs (c.q[j]))) << n << " " << j;
                ASSERT_NEAR (a.p[j], c.p[j], 1e-9 * (1.0 + std::fabs (c.p[j]))) << n << " " << j;
            }
            // The states agree to rounding (the compiler may fuse either side's multiply-adds).
            for (int j = 0; j < n; ++j)
            {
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
                size += std::fabs ((double) x[k] * y[k]);
            }
            EXPECT_NEAR (dot (x.data(), y.data(), n), exact, 1e-6 * (1.0 + size)) << n;
            EXPECT_NEAR (dotReference (x.data(), y.data(), n), exact, 1e-6 * (1.0 + size)) << n;
        }

        // A batch of rows at up to maxDotPoints x tables gives each product exactly as dot does,
        // so a shape taken ahead for a later frame equals the one that frame would take itself.
        constexpr int P = maxDotPoints;
        std::vector<float> tables (P * 1024), rows (7 * 1024);
        for (float& v : tables)
            v = u (rng);
        for (float& v : rows)
            v = u (rng);
        const int lengths[] = { 440, 400, 840, 1, 17, 0, 1024 };
        DotJob jobs[7];
        for (int i = 0; i < 7; ++i)
            jobs[i] = { tables.data() + (i % 2) * 3, rows.data() + i * 1024, lengths[i] };
        std::ptrdiff_t offsets[P];
        for (int p = 0; p < P; ++p)
            offsets[p] = p * 1024;
        for (int points = 1; points <= P; ++points)
        {
            std::vector<float> out (P * 7, -1.0f);
            float* outs[P];
            for (int p = 0; p < P; ++p)
                outs[p] = out.data() + 7 * p;
            dotsAt (jobs, 7, points, offsets, outs);
            for (int p = 0; p < P; ++p)
                for (int i = 0; i < 7; ++i)
                {
                    if (p < points)
                        ASSERT_EQ (outs[p][i], dot (jobs[i].x + offsets[p], jobs[i].row, jobs[i].n)) << points << " " << p << " " << i;
                    else
                        ASSERT_EQ (outs[p][i], -1.0f);
                }
        }
    });
}
