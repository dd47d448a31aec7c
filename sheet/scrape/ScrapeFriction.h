#pragma once

#include <algorithm>
#include <cmath>

// The law and the solver's step run inside the scrape kernel's pass, between its vectors: a call
// there would spill the pass's vector sums, so they are always inlined.
#if defined(_MSC_VER)
#define KESTRILON_SCRAPE_INLINE __forceinline
#else
#define KESTRILON_SCRAPE_INLINE inline __attribute__ ((always_inline))
#endif

namespace kestrilon::sheet
{

/** Value and slope of a tabulated function. */
struct TableValue
{
    double value = 0.0;
    double slope = 0.0;
};

/** Cubic Hermite interpolation of a function tabulated at x = i step, i = 0..intervals, from its
    values and slopes (slopes per unit x). Past the last point (or NaN): the last value, slope 0. */
KESTRILON_SCRAPE_INLINE TableValue hermiteLookup (const double* y, const double* d, int intervals, double step, double x)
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

/** One interval of a tabulated function as the cubic c0 + c1 t + c2 t^2 + c3 t^3 in the interval's
    own t = 0..1: the cubic Hermite piece of hermiteLookup written in powers of t, so that a lookup
    is three multiply-adds after the index. */
struct CubicPiece
{
    double c0 = 0.0, c1 = 0.0, c2 = 0.0, c3 = 0.0;
};

/** The pieces of the Hermite interpolation of values and slopes (per unit x) at x = i step. */
void cubicPieces (const double* y, const double* d, int intervals, double step, CubicPiece* pieces);

/** Value and slope per table step at u table steps (hermiteLookup at x = u step, with its slope
    times step): past the last point (or NaN) the last value and slope 0. */
KESTRILON_SCRAPE_INLINE TableValue cubicLookup (const CubicPiece* pieces, double last, int intervals, double u)
{
    if (! (u < intervals))
        return { last, 0.0 };
    const double uu = std::max (u, 0.0);
    const int i = (int) uu;
    const double t = uu - i;
    const CubicPiece& p = pieces[i];
    return { p.c0 + t * (p.c1 + t * (p.c2 + t * p.c3)), p.c1 + t * (2.0 * p.c2 + 3.0 * t * p.c3) };
}

/** The tool's friction law between tip and sheet and its per-sample solve. The coefficient rises
    steeply through zero slip (a tanh reaching 0.96 at 0.2 mm/s), peaks near the static value below
    the Stribeck velocity and falls to the sliding value 0.8 for fast slip. exp and tanh come from
    tables. Plain data, no allocation; the law and the solve are inline so that the scrape kernel can
    run the solve's iterations between its own (Solver). */
struct ScrapeFriction
{
    static constexpr int gaussIntervals = 512;
    static constexpr int tanhIntervals = 1024;
    static constexpr double tableStep = 1.0 / 128.0;
    static constexpr double slidingFriction = 0.8;
    static constexpr double kneeSlip = 0.0008; // m/s: the tanh factor has reached tanh(8)

    double gaussTable[gaussIntervals + 1];      // exp(-x^2) at x = i / 128
    double gaussSlopeTable[gaussIntervals + 1]; // its derivative
    double tanhTable[tanhIntervals + 1];        // tanh(y) at y = j / 128
    double tanhSlopeTable[tanhIntervals + 1];   // 1 - tanh^2
    CubicPiece gaussPieces[gaussIntervals];     // the two interpolations in powers of t
    CubicPiece tanhPieces[tanhIntervals];

    double frictionExcess = 1.02;   // static minus sliding coefficient
    double stribeckVelocity = 0.01; // m/s
    double staticFriction = 1.82;
    // Gauss table steps per m/s of slip (128 / stribeckVelocity) and frictionExcess times it: the
    // law multiplies by them, so that no division lies on the solve's chain of dependent
    // operations. The tanh table runs at 10000 x 128 steps per m/s.
    static constexpr double tanhStepsPerSlip = 1280000.0;
    double gaussStepsPerSlip = 12800.0;
    double excessGaussSteps = 13056.0;

    // The law at the knee slip of 0.8 mm/s for the coefficients it was taken with (setGrip): the
    // solve's fixed bracket points, taken once per grip instead of every sample.
    double kneeFriction = 0.0;
    double kneeExcess = -1.0, kneeStribeck = -1.0;

    ScrapeFriction();

    /** Fills the four tables. */
    void buildTables();

    /** Coefficients from the grip 0..1 (clamped; non-finite gives 0). */
    void setGrip (double grip);

    /** Friction coefficient at slip v (m/s) and its derivative d mu / d v. Slip 0 counts as
        positive, where the coefficient is 0. */
    KESTRILON_SCRAPE_INLINE TableValue law (double v) const
    {
        const double s = v >= 0.0 ? 1.0 : -1.0;
        const double a = std::fabs (v);
        const TableValue G = cubicLookup (gaussPieces, gaussTable[gaussIntervals], gaussIntervals, a * gaussStepsPerSlip);
        const TableValue T = cubicLookup (tanhPieces, tanhTable[tanhIntervals], tanhIntervals, a * tanhStepsPerSlip);
        const double level = slidingFriction + frictionExcess * G.value;
        TableValue r;
        r.value = s * T.value * level;
        r.slope = G.slope * excessGaussSteps * T.value + level * T.slope * tanhStepsPerSlip;
        return r;
    }

    /** tanh(100 |v|) from the table. */
    double smoothSign (double v) const
    {
        return cubicLookup (tanhPieces, tanhTable[tanhIntervals], tanhIntervals, 12800.0 * std::fabs (v)).value;
    }

    struct Solution
    {
        double slip = 0.0;
        double mu = 0.0;
    };

    /** The solve of `solve`, one Newton iteration at a time: begin, then step until it answers
        false, then result. Each step depends only on the solver's own state, so other work can
        run between the steps. */
    struct Solver
    {
        /** Brackets the root of b mu(u) + u - a = 0 and picks the start (see solve). */
        void begin (const ScrapeFriction& friction, double a, double b, double start);
        /** One iteration; false once the slip is found (also when begin already knew it). */
        bool step();
        /** The slip and the coefficient there, after the last step. */
        Solution result() const;

        const ScrapeFriction* law = nullptr;
        double a = 0.0, b = 0.0;
        double lo = 0.0, hi = 0.0, u = 0.0, tol = 0.0;
        double evaluatedAt = NAN, evaluatedMu = 0.0; // the law's last point and value there
        // The law at the start value, taken before the bracket is known (the start is usually
        // inside it), so that the first iteration does not wait for it.
        double earlyAt = NAN;
        TableValue early;
        bool lowNegative = true;
        int iterations = 0;
        bool done = true;
        Solution fixed; // the answer when begin found no root to search (non-finite input)
        bool hasFixed = false;
    };

    /** Finds the slip u with b mu(u) + u - a = 0 for the free slip a (m/s) and coupling b (total
        mobility times normal force), starting from `start` (the last sample's slip; non-finite
        uses a). Bracketed Newton with bisection, at most 8 iterations; non-finite a gives 0 slip
        and 0 friction, a non-finite or negative b gives slip a and 0 friction. */
    Solution solve (double a, double b, double start) const
    {
        Solver s;
        s.begin (*this, a, b, start);
        while (s.step())
        {
        }
        return s.result();
    }
};

inline void ScrapeFriction::Solver::begin (const ScrapeFriction& f, double a0, double b0, double start)
{
    law = &f;
    earlyAt = start;
    if (std::isfinite (start))
        early = f.law (start);
    a = a0;
    b = b0;
    iterations = 0;
    evaluatedAt = NAN;
    evaluatedMu = 0.0;
    hasFixed = false;
    if (! std::isfinite (a))
    {
        fixed = { 0.0, 0.0 };
        hasFixed = true;
        done = true;
        return;
    }
    if (! std::isfinite (b) || b < 0.0)
    {
        fixed = { a, 0.0 };
        hasFixed = true;
        done = true;
        return;
    }
    done = false;

    const double g = b * f.staticFriction;
    const double lo0 = a - g, hi0 = a + g;

    // Bracket points: the ends of the range (residual signs known) and the two knees of the law.
    double x[4], r[4];
    int count = 0;
    x[count] = lo0;
    r[count++] = -1.0;
    // mu(-v) = -mu(v) exactly; the knee value is reused while the coefficients are the same.
    const double kneeMu = f.frictionExcess == f.kneeExcess && f.stribeckVelocity == f.kneeStribeck ? f.kneeFriction
                                                                                                : f.law (kneeSlip).value;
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

    const double from = std::isfinite (start) ? start : a;
    lo = lo0;
    hi = hi0;
    double rLo = -1.0;
    double best = INFINITY;
    for (int k = 0; k + 1 < count; ++k)
    {
        const bool crosses = (r[k] > 0.0 && r[k + 1] <= 0.0) || (r[k] <= 0.0 && r[k + 1] >= 0.0);
        if (! crosses)
            continue;
        const double dist = from < x[k] ? x[k] - from : (from > x[k + 1] ? from - x[k + 1] : 0.0);
        if (dist < best)
        {
            best = dist;
            lo = x[k];
            hi = x[k + 1];
            rLo = r[k];
        }
    }

    tol = 1e-9 * std::fabs (a) + 1e-12;
    u = from <= lo ? lo : std::min (from, hi);
    lowNegative = rLo < 0.0;
}

KESTRILON_SCRAPE_INLINE bool ScrapeFriction::Solver::step()
{
    if (done)
        return false;
    const TableValue m = u == earlyAt ? early : law->law (u);
    evaluatedAt = u;
    evaluatedMu = m.value;
    const double res = b * m.value + u - a;
    if (std::fabs (res) < tol)
    {
        done = true;
        return false;
    }
    if ((res < 0.0) == lowNegative)
        lo = u;
    else
        hi = u;
    const double d = b * m.slope + 1.0;
    double c = std::fabs (d) > 1e-12 ? u - res / d : 0.5 * hi + 0.5 * lo;
    if (! (c > lo && c < hi))
        c = 0.5 * hi + 0.5 * lo;
    const bool converged = std::fabs (c - u) < tol;
    u = c;
    done = converged || ++iterations == 8;
    return ! done;
}

inline ScrapeFriction::Solution ScrapeFriction::Solver::result() const
{
    if (hasFixed)
        return fixed;
    return { u, u == evaluatedAt ? evaluatedMu : law->law (u).value };
}

} // namespace kestrilon::sheet
