#include "sheet/scrape/ScrapeFriction.h"

#include <algorithm>
#include <cmath>

namespace kestrilon::sheet
{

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
    stribeckInverse = 1.0 / stribeckVelocity;
    excessPerStribeck = frictionExcess / stribeckVelocity;
    kneeFriction = law (kneeSlip).value;
    kneeExcess = frictionExcess;
    kneeStribeck = stribeckVelocity;
}

} // namespace kestrilon::sheet
