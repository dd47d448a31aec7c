/*
 * Steps the scraping tip one sample at a time: the holder first moves freely, then friction is
 * solved against the sheet's velocity, and the contact force becomes a differentiated signal.
 * controlStep must run before solve because it builds the holder's transition. reset returns both
 * normalisation factors to 1, so normalise has to follow it. The loss ratio raises the normal
 * force and lowers the output gain by the same factor.
 */
#include "sheet/scrape/ScrapeContact.h"

#include "sheet/scrape/ScrapeMotion.h"

#include "core/Numbers.h"
#include "core/SheetMaterialTable.h"
#include "sheet/model/SheetModel.h"

#include <algorithm>
#include <cmath>

namespace kestrilon::sheet
{

void ScrapeContact::prepare()
{
    friction.buildTables();
    referenceImpedance = 2.997633642494722;
    // A give in hertz differs from -1, so the next controlStep rebuilds the holder. That step
    // compares the give alone, so a new sample rate needs this reset.
    lastGive = -1.0;
}

void ScrapeContact::reset (double grip)
{
    pressurePeak = 0.5;
    pressureScale = lossRatio = 1.0;
    outputGain = outputGainTarget = restingOutputGain;
    outputGainStep = 0.0;
    outputGainRampLeft = 0;
    holderDisplacement = holderVelocity = 0.0;
    lastSlip = lastScaledForce = 0.0;
    plateMobility = 0.0;
    friction.setGrip (grip);
}

void ScrapeContact::controlStep (double grip, double give, double sampleRate)
{
    friction.setGrip (grip);
    if (give != lastGive)
    {
        lastGive = give;
        const double omega = twoPi * give;
        holderStep = dampedOscillatorStep (omega, omega * holderDampingRatio, sampleRate);
        holderDispGain = holderStep.dispResponse * tipMassInverse;
        holderVelGain = holderStep.velResponse * tipMassInverse;
    }
}

void ScrapeContact::stepOutputGain (double pressureNow, int32_t rampLength)
{
    pressurePeak = std::max ({ pressurePeak, pressureNow, 0.5 });
    // At the floor peak of 0.5 and lossRatio 1 this gives 12.5, the resting gain; a peak of 2
    // gives 3.125. The peak holds until reset or fallSilent, so easing the pressure does not raise
    // the gain.
    const double g = 6.25 / (pressurePeak * lossRatio);
    if (g != outputGainTarget)
    {
        outputGainTarget = g;
        outputGainRampLeft = rampLength;
        // A new target in mid-ramp starts a full ramp from the gain reached so far; rampLength
        // must be at least 1.
        outputGainStep = (g - outputGain) / rampLength;
    }
    scrapeRampStep (outputGain, outputGainTarget, outputGainStep, outputGainRampLeft);
}

double ScrapeContact::solve (double vs, double driveVelocity, double pressureNow)
{
    // Free step of the holder, relative to the drive.
    const double w = holderVelocity - driveVelocity;
    const double xh = holderStep.phi11 * holderDisplacement + holderStep.phi12 * w;
    const double wh = holderStep.phi21 * holderDisplacement + holderStep.phi22 * w;

    double B = 0.0, F = 0.0;
    if (pressureNow > 0.0)
    {
        const double N = pressureNow * pressureScale;
        const double sign = driveVelocity >= 0.0 ? 1.0 : -1.0;
        // smoothSign ignores direction, so sign restores it. At 0.01 m/s, tanh(1) = 0.76 gives C =
        // 0.61 N; at zero drive velocity C is 0, so a reversal causes no jump.
        const double C = ScrapeFriction::slidingFriction * N * sign * friction.smoothSign (driveVelocity);
        // a is the slip with B = 0. B slows the sheet by plateMobility * B and speeds the tip by
        // holderVelGain * B, so the slip is a - b mu, the equation friction.solve works on.
        const double a = vs - plateMobility * C - (driveVelocity + wh);
        const double b = (plateMobility + holderVelGain) * N;
        const ScrapeFriction::Solution s = friction.solve (a, b, lastSlip);
        lastSlip = s.slip;
        B = s.mu * N;
        F = -C - B;
    }
    // Only B moves the holder; C enters the returned force alone.
    holderDisplacement = xh + holderDispGain * B;
    holderVelocity = driveVelocity + wh + holderVelGain * B;
    return F;
}

float ScrapeContact::forceSignal (double force, double sampleRate)
{
    const double scaled = force * outputGain;
    const float signal = (float) ((scaled - lastScaledForce) * sampleRate);
    lastScaledForce = scaled;
    return signal;
}

void ScrapeContact::flushTinyHolder (double driveVelocity)
{
    const double w = holderVelocity - driveVelocity;
    // Both must be tiny, since a swinging holder passes through zero displacement at full speed.
    if (std::fabs (holderDisplacement) < 1e-30 && std::fabs (w) < 1e-30)
    {
        holderDisplacement = 0.0;
        holderVelocity = driveVelocity;
    }
}

void ScrapeContact::fallSilent()
{
    lastScaledForce = lastSlip = 0.0;
    holderVelocity = holderDisplacement = 0.0;
    pressurePeak = 0.5;
    outputGainRampLeft = 0;
    // Matches the target stepOutputGain computes at the floor peak, so light pressure afterwards
    // starts no ramp.
    outputGain = outputGainTarget = restingOutputGain / lossRatio;
}

void ScrapeContact::normalise (const SheetModel& model, double give)
{
    const double E = model.youngsModulus, nu = model.poissonRatio, rho = model.density, h = model.thicknessMetres;
    const double D = E * h * h * h / (12.0 * (1.0 - nu * nu));
    double c = std::sqrt (D * rho * h) / referenceImpedance;
    if (! (c > 0.0) || ! std::isfinite (c) || std::fabs (c - 1.0) < 1e-12)
        c = 1.0;
    const double A = model.lengthX * model.lengthY * 1.3888888888888888;
    if (A > 0.0 && std::isfinite (A) && std::fabs (A - 1.0) >= 1e-12)
        c *= std::sqrt (A);

    double ratio = 1.0;
    if (model.highCount >= 1)
    {
        const float giveHz = (float) give;
        // Finds the first high mode at or above the give, which needs ascending frequencies; a
        // give above them all uses the last mode.
        int k = (int) (std::lower_bound (model.highFrequencyHz, model.highFrequencyHz + model.highCount, giveHz) - model.highFrequencyHz);
        k = std::min (k, model.highCount - 1);
        const double t60 = model.highT60[k];
        const double sigma = t60 > 0.0 ? ln1000 / t60 : 0.0;
        const double eta = model.params.useMaterialLoss != 0
                               ? std::max (kestrilon::sheetMaterial (model.params.material).lossFactor - 0.0002, 0.0)
                               : 0.0;
        // Removes the material's share of the decay. With t60 = 1 s, 100 Hz and eta = 0.01, sigma
        // 6.91 leaves 3.77, so ratio is 1.83.
        const double sigma0 = sigma - model.highFrequencyHz[k] * eta * pi;
        if (sigma0 > 0.0 && sigma > 0.0 && std::isfinite (sigma))
        {
            ratio = sigma / sigma0;
            if (std::fabs (ratio - 1.0) < 1e-12)
                ratio = 1.0;
        }
    }
    pressureScale = std::clamp (ratio * c, 0.01, 1000.0);
    lossRatio = ratio;
}

} // namespace kestrilon::sheet
