#pragma once

// Shared by the shake model's tests: a reach into the model's state, and a one-mode compiled model
// small enough to check by hand.

#include "sheet/shake/ShakeModel.h"

#include <memory>
#include <vector>

namespace kestrilon::sheet
{

struct ShakeModelTestAccess
{
    static ShakeRuntimeModel*& current (ShakeModel& s) { return s.currentModel; }
    static ShakeRuntimeModel*& pending (ShakeModel& s) { return s.pendingModel; }
    static std::atomic<ShakeRuntimeModel*>& published (ShakeModel& s) { return s.service->publishedModel; }
    static bool compilePass (ShakeModel& s) { return s.service->compilePass(); }
    static bool isStale (const ShakeModel& s, const ShakeModelParams& p) { return s.service->isStale (p); }
    static uint32_t postCount (const ShakeModel& s) { return s.postCount; }
    static uint32_t retiredQueued (const ShakeModel& s)
    {
        return s.service->retiredWrite.load() - s.service->retiredRead.load();
    }
    static void stepModel (ShakeModel& s) { s.stepModel(); }
    static double evaluateCoupling (ShakeModel& s) { return s.evaluateCoupling(); }
    static void resetState (ShakeModel& s) { s.resetState(); }
    static void setSafety (ShakeModel& s, bool on) { s.safetyEnabled = on; }
    static double totalEnergy (const ShakeModel& s) { return s.totalEnergy; }
    static double savRatio (const ShakeModel& s) { return s.savRatio; }
    static double safetyGain (const ShakeModel& s) { return s.safetyGain; }
    static int32_t blowUps (const ShakeModel& s) { return s.blowUps; }
    static double outL (const ShakeModel& s) { return s.outL; }
    static double targetAmplitude (const ShakeModel& s) { return s.targetAmplitude; }
    static double targetRate (const ShakeModel& s) { return s.targetRate; }
    static double driveAmplitude (const ShakeModel& s) { return s.driveAmplitude; }
    static double driveRate (const ShakeModel& s) { return s.driveRate; }
    static void advanceDrive (ShakeModel& s, double dt) { s.advanceDrive (dt, 1.0, 1e300); }
    static int32_t crossfadeRemaining (const ShakeModel& s) { return s.crossfadeRemaining; }
};

/** Numbers of the one-mode test model: one basis function per axis, one node per axis. */
struct OneModeTables
{
    double omega = 2.0 * 3.14159265358979323846 * 40.0; // rad/s
    double sigma = 0.0;                                  // 1/s
    double a0 = 0.9, a1 = 1.3, a2 = 4.0;                 // first axis: value, slope, curvature at the node
    double b0 = 1.1, b1 = -0.7, b2 = 3.0;                // second axis
    double fs = 0.6, ss = 0.8;                           // weighted sine functions at the nodes
    double inverseBiharmonic = 0.02;
    double kappa = 2.0e8;                                // membrane coefficient
    double bowFirst = 0.0, bowSecond = 0.0;              // bow curvatures at the node
    double drive = 0.5, pickupL = 0.7, pickupR = -0.4;   // mode values at the drive point and the pickups
    double surfaceDensity = 3.9;                         // kg/m^2
    bool highMode = false;                               // add one analytic high mode on the function pair
    double highOmega = 2.0 * 3.14159265358979323846 * 900.0;
    double sampleRate = 48000.0;
    int rateDivisor = 4;
};

/** A valid, consistent compiled model of one Ritz mode with the given tables. */
inline CompiledShakeModel makeOneModeModel (const OneModeTables& t)
{
    CompiledShakeModel c;
    c.valid = true;
    c.inactive = false;
    c.params.sampleRate = t.sampleRate;
    c.params.rateDivisor = t.rateDivisor;
    c.rateDivisor = t.rateDivisor;
    c.modelRate = t.sampleRate / t.rateDivisor;
    c.timeStep = 1.0 / c.modelRate;
    c.surfaceDensity = t.surfaceDensity;
    c.basisNx = c.basisNy = 1;
    c.ritzCount = 1;
    c.axisToBasisIndex = { 0 };
    c.ritzVectors = { 1.0 };
    c.basisFirst = c.basisSecond = c.stressFirst = c.stressSecond = 1;
    c.functionsFirst = c.functionsSecond = 1;
    c.nodesFirst = c.nodesSecond = 1;
    c.membraneCoefficient = t.kappa;
    c.secondBasisRows = { t.b0, t.b2, t.b1 };
    c.firstBasisBlocks = { t.a2, t.a0, t.a1 };
    c.firstStressWeighted = { t.fs };
    c.secondStressWeighted = { t.ss };
    c.secondStressByNode = { t.ss };
    c.firstStressByNode = { t.fs };
    c.secondFunctionsByNode = { t.b0, t.b2, t.b1 };
    c.firstFunctionsByNode = { 2.0 * t.a2, 2.0 * t.a0, -4.0 * t.a1 };
    c.stressInverseBiharmonic = { t.inverseBiharmonic };
    c.firstBowCurvature = { t.bowFirst };
    c.secondBowCurvature = { t.bowSecond };

    const double dt = c.timeStep, wdt = t.omega * dt;
    c.ritzOmega = { t.omega };
    c.ritzSigma = { t.sigma };
    c.ritzLeadScale = { (1.0 + t.sigma * dt) / std::cos (wdt) };
    c.ritzLagScale = { (1.0 - t.sigma * dt) / std::cos (wdt) };
    c.ritzInverseLead = { 1.0 / c.ritzLeadScale[0] };
    c.ritzStiffnessTerm = { (1.0 / std::cos (wdt) - 1.0) / (2.0 * dt * dt) };
    c.driveRitzShape = { t.drive };
    c.pickupLRitzShape = { t.pickupL };
    c.pickupRRitzShape = { t.pickupR };
    if (t.highMode)
    {
        c.highModes = { HighMode { t.highOmega, -1, 0, 0 } };
        c.analyticGridIndex = { 0 };
        c.highSigma = { 5.0 };
        const double r = std::exp (-5.0 * dt);
        c.highTwoRCos = { 2.0 * r * std::cos (t.highOmega * dt) };
        c.highRSquared = { r * r };
        c.driveHighShape = { 0.3 };
        c.pickupLHighShape = { 0.5 };
        c.pickupRHighShape = { 0.2 };
    }
    return c;
}

/** Membrane energy V(q) of the one-mode model, from the plate's bracket by hand. */
inline double oneModeEnergy (const OneModeTables& t, double q)
{
    const double w11 = t.a2 * t.b0 * q, w22 = t.a0 * t.b2 * q, w12 = t.a1 * t.b1 * q;
    const double e = t.bowFirst, h = t.bowSecond;
    const double P = 2.0 * ((w11 + e) * (w22 + h) - w12 * w12) - 2.0 * e * h;
    const double Y = P * t.fs * t.ss;
    return t.kappa * Y * Y * t.inverseBiharmonic;
}

} // namespace kestrilon::sheet
