#include "sheet/scrape/ScrapeFriction.h"

#include <algorithm>
#include <cmath>

namespace kestrilon::sheet
{

namespace
{
constexpr double kneeSlip = 0.0008; // m/s: the tanh factor has reached tanh(8)
} // namespace

TableValue hermiteLookup (const double* y, const double* d, int intervals, double step, double x)
{
    const double u = x / step;
    if (! (u < intervals))
        return { y[intervals], 0.0 };
    const double uu = std::max (u, 0.0);
    const int i = (int) uu;
    const double t = uu - i;
    const double t2 = t * t, t3 = t2 * t;
    const double y0 = y[i], y1 = y[i + 1];
    const double d0 = d[i] * step, d1 = d[i + 1] * step;
    TableValue r;
    r.value = (2.0 * t3 - 3.0 * t2 + 1.0) * y0 + (t3 - 2.0 * t2 + t) * d0 + (3.0 * t2 - 2.0 * t3) * y1 + (t3 - t2) * d1;
    r.slope = ((3.0 * t2 - 4.0 * t + 1.0) * d0 + (6.0 * t2 - 6.0 * t) * y0 + (6.0 * t - 6.0 * t2) * y1 + (3.0 * t2 - 2.0 * t) * d1) / step;
    return r;
}

ScrapeFriction::ScrapeFriction()
{
    buildTables();
    setGrip (0.85);
}

void ScrapeFriction::buildTables()
{
    for (int i = 0; i <= gaussIntervals; ++i)
    {
        const double g = std::exp (-(double) i * i / 16384.0);
        gaussTable[i] = g;
        gaussSlopeTable[i] = -(i / 64.0) * g;
    }
    for (int j = 0; j <= tanhIntervals; ++j)
    {
        const double t = std::tanh (j / 128.0);
        tanhTable[j] = t;
        tanhSlopeTable[j] = 1.0 - t * t;
    }
}

void ScrapeFriction::setGrip (double grip)
{
    const double g = std::isfinite (grip) ? std::clamp (grip, 0.0, 1.0) : 0.0;
    frictionExcess = 1.2 * g;
    stribeckVelocity = 0.01 * std::pow (15.0, g);
    staticFriction = slidingFriction + frictionExcess;
    kneeFriction = law (kneeSlip).value;
    kneeExcess = frictionExcess;
    kneeStribeck = stribeckVelocity;
}

TableValue ScrapeFriction::law (double v) const
{
    const double s = v >= 0.0 ? 1.0 : -1.0;
    const double a = std::fabs (v);
    const TableValue G = hermiteLookup (gaussTable, gaussSlopeTable, gaussIntervals, tableStep, a / stribeckVelocity);
    const TableValue T = hermiteLookup (tanhTable, tanhSlopeTable, tanhIntervals, tableStep, 10000.0 * a);
    const double level = slidingFriction + frictionExcess * G.value;
    TableValue r;
    r.value = s * T.value * level;
    r.slope = G.slope * frictionExcess / stribeckVelocity * T.value + level * T.slope * 10000.0;
    return r;
}

double ScrapeFriction::smoothSign (double v) const
{
    return hermiteLookup (tanhTable, tanhSlopeTable, tanhIntervals, tableStep, 100.0 * std::fabs (v)).value;
}

ScrapeFriction::Solution ScrapeFriction::solve (double a, double b, double start) const
{
    if (! std::isfinite (a))
        return { 0.0, 0.0 };
    if (! std::isfinite (b) || b < 0.0)
        return { a, 0.0 };

    const double g = b * staticFriction;
    const double lo0 = a - g, hi0 = a + g;

    // Bracket points: the ends of the range (residual signs known) and the two knees of the law.
    double x[4], r[4];
    int count = 0;
    x[count] = lo0;
    r[count++] = -1.0;
    // mu(-v) = -mu(v) exactly; the knee value is reused while the coefficients are the same.
    const double kneeMu = frictionExcess == kneeExcess && stribeckVelocity == kneeStribeck ? kneeFriction : law (kneeSlip).value;
    for (const double side : { -1.0, 1.0 })
    {
        const double knee = side * kneeSlip;
        if (knee > lo0 && knee < hi0)
        {
            x[count] = knee;
            r[count++] = b * (side * kneeMu) + (knee - a);
        }
    }
    x[count] = hi0;
    r[count++] = 1.0;

    const double f = std::isfinite (start) ? start : a;
    double lo = lo0, hi = hi0, rLo = -1.0;
    double best = INFINITY;
    for (int k = 0; k + 1 < count; ++k)
    {
        const bool crosses = (r[k] > 0.0 && r[k + 1] <= 0.0) || (r[k] <= 0.0 && r[k + 1] >= 0.0);
        if (! crosses)
            continue;
        const double dist = f < x[k] ? x[k] - f : (f > x[k + 1] ? f - x[k + 1] : 0.0);
        if (dist < best)
        {
            best = dist;
            lo = x[k];
            hi = x[k + 1];
            rLo = r[k];
        }
    }

    const double tol = 1e-9 * std::fabs (a) + 1e-12;
    double u = f <= lo ? lo : std::min (f, hi);
    const bool lowNegative = rLo < 0.0;
    // The law's value at the last point it was evaluated at: the result when the loop stops there.
    double evaluatedAt = NAN, evaluatedMu = 0.0;
    for (int it = 0; it < 8; ++it)
    {
        const TableValue m = law (u);
        evaluatedAt = u;
        evaluatedMu = m.value;
        const double res = b * m.value + u - a;
        if (std::fabs (res) < tol)
            break;
        if ((res < 0.0) == lowNegative)
            lo = u;
        else
            hi = u;
        const double d = b * m.slope + 1.0;
        double c = std::fabs (d) > 1e-12 ? u - res / d : 0.5 * hi + 0.5 * lo;
        if (! (c > lo && c < hi))
            c = 0.5 * hi + 0.5 * lo;
        if (std::fabs (c - u) < tol)
        {
            u = c;
            break;
        }
        u = c;
    }
    return { u, u == evaluatedAt ? evaluatedMu : law (u).value };
}

} // namespace kestrilon::sheet
