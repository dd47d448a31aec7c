#include "sheet/scrape/ScrapeFriction.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace kestrilon::sheet;

namespace
{
const double tanh8 = std::tanh (8.0);
const double gaussEnd = std::exp (-16.0);

ScrapeFriction withGrip (double grip)
{
    ScrapeFriction f;
    f.setGrip (grip);
    return f;
}

double residual (const ScrapeFriction& f, double a, double b, double u)
{
    return b * f.law (u).value + u - a;
}
} // namespace

TEST (ScrapeFriction, TablesInterpolateExpAndTanhBetweenTheirPoints)
{
    const ScrapeFriction f;
    for (const double x : { 0.0, 0.0031, 0.5, 1.23456, 2.71, 3.999 })
    {
        const TableValue g = hermiteLookup (f.gaussTable, f.gaussSlopeTable, 512, 1.0 / 128, x);
        EXPECT_NEAR (g.value, std::exp (-x * x), 1e-9) << x;
        EXPECT_NEAR (g.slope, -2.0 * x * std::exp (-x * x), 1e-6) << x;
    }
    for (const double y : { 0.0, 0.004, 0.77, 1.5, 4.2, 7.99 })
    {
        const TableValue t = hermiteLookup (f.tanhTable, f.tanhSlopeTable, 1024, 1.0 / 128, y);
        EXPECT_NEAR (t.value, std::tanh (y), 1e-9) << y;
        EXPECT_NEAR (t.slope, 1.0 - std::tanh (y) * std::tanh (y), 1e-6) << y;
    }
    // Past the end: the last value, flat; NaN too.
    const TableValue past = hermiteLookup (f.tanhTable, f.tanhSlopeTable, 1024, 1.0 / 128, 50.0);
    EXPECT_EQ (past.value, f.tanhTable[1024]);
    EXPECT_EQ (past.slope, 0.0);
    EXPECT_EQ (hermiteLookup (f.tanhTable, f.tanhSlopeTable, 1024, 1.0 / 128, std::nan ("")).value, f.tanhTable[1024]);

    // The law's pieces in powers of t are the same cubics, past the end and for NaN too.
    for (int k = 0; k <= 20000; ++k)
    {
        const double x = k * (9.0 / 20000.0);
        const TableValue h = hermiteLookup (f.tanhTable, f.tanhSlopeTable, 1024, 1.0 / 128, x);
        const TableValue c = cubicLookup (f.tanhPieces, f.tanhTable[1024], 1024, x * 128.0);
        ASSERT_NEAR (c.value, h.value, 1e-15) << x;
        ASSERT_NEAR (c.slope * 128.0, h.slope, 1e-12) << x;
        const TableValue hg = hermiteLookup (f.gaussTable, f.gaussSlopeTable, 512, 1.0 / 128, x * 0.5);
        const TableValue cg = cubicLookup (f.gaussPieces, f.gaussTable[512], 512, x * 64.0);
        ASSERT_NEAR (cg.value, hg.value, 1e-15) << x;
        ASSERT_NEAR (cg.slope * 128.0, hg.slope, 1e-12) << x;
    }
    EXPECT_EQ (cubicLookup (f.tanhPieces, f.tanhTable[1024], 1024, std::nan ("")).value, f.tanhTable[1024]);
    EXPECT_EQ (cubicLookup (f.tanhPieces, f.tanhTable[1024], 1024, 1024.0).slope, 0.0);
}

TEST (ScrapeFriction, LawAtHandComputedPointsShowsTheStribeckDip)
{
    struct Case
    {
        double grip, v, expected;
    };
    // grip 1: excess 1.2, Stribeck velocity 0.15 m/s; grip 0: a flat 0.8.
    const Case cases[] = {
        { 1.0, 0.0, 0.0 },                                                            // the + sign, tanh(0) = 0
        { 1.0, 0.0001, std::tanh (1.0) * (0.8 + 1.2 * std::exp (-std::pow (0.0001 / 0.15, 2))) },
        { 1.0, 0.0008, tanh8 * (0.8 + 1.2 * std::exp (-std::pow (0.0008 / 0.15, 2))) }, // near static 2.0
        { 1.0, 0.15, tanh8 * (0.8 + 1.2 * std::exp (-1.0)) },                          // 1.2415 in the dip
        { 1.0, 1.0, tanh8 * (0.8 + 1.2 * gaussEnd) },                                  // sliding 0.8
        { 1.0, -0.15, -tanh8 * (0.8 + 1.2 * std::exp (-1.0)) },                        // odd in v
        { 0.0, 0.05, 0.8 * tanh8 },
        { 0.0, 0.0002, 0.8 * std::tanh (2.0) },                                       // 0.77 at 0.2 mm/s
        { 0.85, 0.0, 0.0 },
    };
    for (const Case& c : cases)
    {
        const ScrapeFriction f = withGrip (c.grip);
        EXPECT_NEAR (f.law (c.v).value, c.expected, 1e-8) << c.grip << " " << c.v;
    }

    const ScrapeFriction g1 = withGrip (1.0);
    EXPECT_DOUBLE_EQ (g1.staticFriction, 2.0);
    EXPECT_DOUBLE_EQ (g1.stribeckVelocity, 0.15);
    EXPECT_GT (g1.law (0.001).value, g1.law (0.15).value);
    EXPECT_GT (g1.law (0.15).value, g1.law (0.6).value);

    // The slope against a central difference, in the knee and in the dip.
    for (const double v : { 0.00005, 0.0003, 0.02, 0.1, -0.07 })
    {
        const double h = 1e-7;
        const double fd = (g1.law (v + h).value - g1.law (v - h).value) / (2 * h);
        EXPECT_NEAR (g1.law (v).slope, fd, 1e-4 * std::fabs (fd) + 1e-5) << v;
    }

    // Non-finite grip counts as 0.
    const ScrapeFriction n = withGrip (std::nan (""));
    EXPECT_EQ (n.frictionExcess, 0.0);
    EXPECT_DOUBLE_EQ (n.stribeckVelocity, 0.01);
}

TEST (ScrapeFriction, SolveFindsStickAndSlipAndRefusesBadInput)
{
    // Slip at speed: b mu + u = a with mu = 0.8 tanh(8) far past the knee.
    {
        const ScrapeFriction f = withGrip (0.0);
        const auto s = f.solve (1.0, 0.1, 1.0);
        EXPECT_NEAR (s.slip, 1.0 - 0.1 * 0.8 * tanh8, 1e-9);
        EXPECT_NEAR (s.mu, 0.8 * tanh8, 1e-9);
    }
    // Slip on the sliding branch of the Stribeck curve, from a start on the stick side.
    {
        const ScrapeFriction f = withGrip (1.0);
        const auto s = f.solve (1.5, 0.5, 0.0);
        const double mu = tanh8 * (0.8 + 1.2 * gaussEnd);
        EXPECT_NEAR (s.slip, 1.5 - 0.5 * mu, 1e-9);
    }
    // Stick: a small free slip against a stiff coupling leaves almost no slip, and the friction
    // takes up the rest.
    {
        const ScrapeFriction f = withGrip (0.85);
        const auto s = f.solve (0.002, 1.0, 0.0);
        EXPECT_LT (std::fabs (s.slip), 1e-5);
        EXPECT_LT (std::fabs (residual (f, 0.002, 1.0, s.slip)), 1e-9);
        EXPECT_NEAR (s.mu, 0.002 - s.slip, 1e-9);
    }
    // Inside the dip with three roots: the only bracketed one is the stick root near 0.
    {
        const ScrapeFriction f = withGrip (1.0);
        const auto s = f.solve (0.8, 0.5, 0.4);
        EXPECT_GT (s.slip, 0.0);
        EXPECT_LT (s.slip, 0.0008);
        EXPECT_LT (std::fabs (residual (f, 0.8, 0.5, s.slip)), 1e-9);
    }
    // Every solve converges over a sweep, forwards and backwards, from any start.
    for (const double grip : { 0.0, 0.5, 1.0 })
    {
        const ScrapeFriction f = withGrip (grip);
        for (const double a : { -0.3, -0.01, -0.0005, 0.0, 0.0003, 0.004, 0.2, 0.5 })
            for (const double b : { 0.001, 0.05, 0.3, 2.0 })
                for (const double start : { 0.0, a, -a, std::nan ("") })
                {
                    const auto s = f.solve (a, b, start);
                    EXPECT_TRUE (std::isfinite (s.slip) && std::isfinite (s.mu));
                    EXPECT_LE (std::fabs (s.slip - a), b * f.staticFriction + 1e-12);
                    EXPECT_LT (std::fabs (residual (f, a, b, s.slip)), 1e-6) << grip << " " << a << " " << b;
                }
    }

    const ScrapeFriction f;
    const auto none = f.solve (0.3, 0.0, 0.0);
    EXPECT_EQ (none.slip, 0.3);
    EXPECT_NEAR (none.mu, f.law (0.3).value, 1e-15);
    const double inf = std::numeric_limits<double>::infinity();
    for (const double a : { inf, -inf, std::nan ("") })
    {
        const auto s = f.solve (a, 1.0, 0.0);
        EXPECT_EQ (s.slip, 0.0);
        EXPECT_EQ (s.mu, 0.0);
    }
    for (const double b : { -1.0, inf, std::nan ("") })
    {
        const auto s = f.solve (0.25, b, 0.0);
        EXPECT_EQ (s.slip, 0.25);
        EXPECT_EQ (s.mu, 0.0);
    }
}
