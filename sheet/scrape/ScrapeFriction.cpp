/*
 * Builds the lookup tables behind the friction law and derives its coefficients from the grip.
 * setGrip evaluates the law itself, so the tables must be filled first, as the constructor does.
 */
#include "sheet/scrape/ScrapeFriction.h"

#include <algorithm>
#include <cmath>

namespace kestrilon::sheet
{

void cubicPieces (const double* y, const double* d, int intervals, double step, CubicPiece* pieces)
{
    for (int i = 0; i < intervals; ++i)
    {
        const double y0 = y[i], y1 = y[i + 1], d0 = d[i] * step, d1 = d[i + 1] * step;
        // Slopes are scaled to one interval, so the coefficients sum to y1 at t = 1 and
        // neighbouring pieces join in value and slope.
        pieces[i] = { y0, d0, 3.0 * (y1 - y0) - 2.0 * d0 - d1, 2.0 * (y0 - y1) + d0 + d1 };
    }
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
    cubicPieces (gaussTable, gaussSlopeTable, gaussIntervals, tableStep, gaussPieces);
    cubicPieces (tanhTable, tanhSlopeTable, tanhIntervals, tableStep, tanhPieces);
}

void ScrapeFriction::setGrip (double grip)
{
    const double g = std::isfinite (grip) ? std::clamp (grip, 0.0, 1.0) : 0.0;
    frictionExcess = 1.2 * g;
    stribeckVelocity = 0.01 * std::pow (15.0, g);
    staticFriction = slidingFriction + frictionExcess;
    gaussStepsPerSlip = 128.0 / stribeckVelocity;
    excessGaussSteps = frictionExcess * gaussStepsPerSlip;
    // Must follow the coefficients above, which law reads. The solver reuses this value only while
    // kneeExcess and kneeStribeck still match them.
    kneeFriction = law (kneeSlip).value;
    kneeExcess = frictionExcess;
    kneeStribeck = stribeckVelocity;
}

} // namespace kestrilon::sheet
