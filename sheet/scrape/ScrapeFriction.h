#pragma once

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
TableValue hermiteLookup (const double* values, const double* slopes, int intervals, double step, double x);

/** The tool's friction law between tip and sheet and its per-sample solve. The coefficient rises
    steeply through zero slip (a tanh reaching 0.96 at 0.2 mm/s), peaks near the static value below
    the Stribeck velocity and falls to the sliding value 0.8 for fast slip. exp and tanh come from
    tables. Plain data, no allocation. */
struct ScrapeFriction
{
    static constexpr int gaussIntervals = 512;
    static constexpr int tanhIntervals = 1024;
    static constexpr double tableStep = 1.0 / 128.0;
    static constexpr double slidingFriction = 0.8;

    double gaussTable[gaussIntervals + 1];      // exp(-x^2) at x = i / 128
    double gaussSlopeTable[gaussIntervals + 1]; // its derivative
    double tanhTable[tanhIntervals + 1];        // tanh(y) at y = j / 128
    double tanhSlopeTable[tanhIntervals + 1];   // 1 - tanh^2

    double frictionExcess = 1.02;   // static minus sliding coefficient
    double stribeckVelocity = 0.01; // m/s
    double staticFriction = 1.82;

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
    TableValue law (double v) const;

    /** tanh(100 |v|) from the table. */
    double smoothSign (double v) const;

    struct Solution
    {
        double slip = 0.0;
        double mu = 0.0;
    };

    /** Finds the slip u with b mu(u) + u - a = 0 for the free slip a (m/s) and coupling b (total
        mobility times normal force), starting from `start` (the last sample's slip; non-finite
        uses a). Bracketed Newton with bisection, at most 8 iterations; non-finite a gives 0 slip
        and 0 friction, a non-finite or negative b gives slip a and 0 friction. */
    Solution solve (double a, double b, double start) const;
};

} // namespace kestrilon::sheet
