// One model step of the shaken sheet on a one-mode model checked by hand: the membrane energy and
// its gradient against the plate's bracket written out, the linear step against the exact
// oscillator, the nonlinear step against a fine Runge-Kutta integration of the same equation,
// energy that never grows without input, the non-finite restart, and the calibration's limits.
#include "ShakeTestsSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace kestrilon::sheet;
using Access = ShakeModelTestAccess;

namespace
{
constexpr double pi = 3.14159265358979323846;

/** A shake model rendering the given runtime model, which it owns from here on. */
struct OneModeRig
{
    explicit OneModeRig (const OneModeTables& t, bool safety = true)
    {
        shake.prepare (t.sampleRate);
        model = buildShakeRuntimeModel (makeOneModeModel (t)).release();
        Access::current (shake) = model;
        Access::setSafety (shake, safety);
        Access::resetState (shake);
    }
    ShakeModel shake;
    ShakeRuntimeModel* model = nullptr;
};
} // namespace

TEST (ShakeDynamics, MembraneEnergyAndForceMatchTheBracketByHand)
{
    OneModeTables t;
    t.bowFirst = 0.0;
    for (double bow : { 0.0, -0.02 })
    {
        t.bowSecond = bow;
        OneModeRig rig (t);
        for (double q : { 0.0, 1e-4, -3e-4, 2e-3 })
        {
            rig.model->q[0] = q;
            rig.model->work.qf[0] = (float) q;
            const double V = Access::evaluateCoupling (rig.shake);
            const double expected = oneModeEnergy (t, q);
            EXPECT_NEAR (V, expected, 1e-5 * std::abs (expected) + 1e-12) << "q " << q << " bow " << bow;

            const double step = 1e-7;
            const double slope = (oneModeEnergy (t, q + step) - oneModeEnergy (t, q - step)) / (2.0 * step);
            const double force = rig.model->work.ritzForce[0];
            EXPECT_NEAR (force, slope, 1e-4 * std::abs (slope) + 1e-6) << "q " << q << " bow " << bow;
            if (q == 0.0)
            {
                EXPECT_EQ (V, 0.0);
                EXPECT_EQ (force, 0.0);
            }
        }
    }
}

TEST (ShakeDynamics, LinearStepFollowsTheExactOscillator)
{
    // Without coupling the step is q+ = 2 cos(w dt) q - q-, which samples cos(w t) exactly.
    OneModeTables t;
    t.kappa = 0.0;
    OneModeRig rig (t);
    const double dt = rig.model->timeStep, w = t.omega;
    rig.model->q[0] = 1e-3;
    rig.model->qPrev[0] = 1e-3 * std::cos (w * dt);
    for (int n = 1; n <= 3000; ++n)
    {
        Access::stepModel (rig.shake);
        ASSERT_NEAR (rig.model->q[0], 1e-3 * std::cos (w * n * dt), 1e-11) << "step " << n;
    }
    // The pickups read the velocity: (q - q-) times the model rate times the pickup's value.
    EXPECT_NEAR (Access::outL (rig.shake), (rig.model->q[0] - rig.model->qPrev[0]) * rig.model->modelRate * t.pickupL, 1e-15);
}

TEST (ShakeDynamics, ZeroStateWithoutDriveStaysAtRest)
{
    OneModeTables t;
    t.bowSecond = -0.02;
    t.highMode = true;
    OneModeRig rig (t);
    for (int n = 0; n < 100; ++n)
        Access::stepModel (rig.shake);
    EXPECT_EQ (rig.model->q[0], 0.0);
    EXPECT_EQ (rig.model->highQ[0], 0.0);
    EXPECT_EQ (Access::savRatio (rig.shake), 1.0);
    EXPECT_NEAR (Access::totalEnergy (rig.shake), 0.5e-12, 1e-20); // psi = s = 1e-6
}

TEST (ShakeDynamics, NonlinearStepFollowsAFineIntegrationOfTheSameEquation)
{
    // q'' + w^2 q = -dV/dq, with V the quartic membrane energy: the amplitude makes it stiffer.
    OneModeTables t;
    OneModeRig rig (t);
    const double q0 = 4e-3;
    const double dt = rig.model->timeStep, w = t.omega;
    rig.model->q[0] = q0;
    rig.model->qPrev[0] = q0; // released from rest (to first order)

    auto acceleration = [&] (double q) {
        const double h = 1e-8;
        return -w * w * q - (oneModeEnergy (t, q + h) - oneModeEnergy (t, q - h)) / (2.0 * h);
    };
    // Reference: RK4 at 1/64 of the model step, started half a model step earlier at rest.
    double x = q0, v = 0.0;
    const int sub = 64;
    const double h = dt / sub;
    auto rk4 = [&] (int steps) {
        for (int s = 0; s < steps; ++s)
        {
            const double k1x = v, k1v = acceleration (x);
            const double k2x = v + 0.5 * h * k1v, k2v = acceleration (x + 0.5 * h * k1x);
            const double k3x = v + 0.5 * h * k2v, k3v = acceleration (x + 0.5 * h * k2x);
            const double k4x = v + h * k3v, k4v = acceleration (x + h * k3x);
            x += h / 6.0 * (k1x + 2.0 * k2x + 2.0 * k3x + k4x);
            v += h / 6.0 * (k1v + 2.0 * k2v + 2.0 * k3v + k4v);
        }
    };
    rk4 (sub / 2); // the scheme's q and q- straddle the turning point

    // The nonlinear period is clearly shorter than the linear one.
    const double linearPeriod = 2.0 * pi / w;
    double worst = 0.0;
    const int steps = (int) (2.0 * linearPeriod / dt);
    int firstCrossing = -1;
    for (int n = 1; n <= steps; ++n)
    {
        const double before = rig.model->q[0];
        Access::stepModel (rig.shake);
        rk4 (sub);
        worst = std::max (worst, std::abs (rig.model->q[0] - x));
        if (firstCrossing < 0 && before > 0.0 && rig.model->q[0] <= 0.0)
            firstCrossing = n;
    }
    EXPECT_LT (worst, 0.05 * q0); // the clamp of psi at s costs a little phase
    ASSERT_GT (firstCrossing, 0);
    EXPECT_LT (firstCrossing * dt, 0.95 * linearPeriod / 4.0);
    EXPECT_EQ (Access::blowUps (rig.shake), 0);
}

TEST (ShakeDynamics, EnergyNeverGrowsWithoutInput)
{
    OneModeTables t;
    t.bowSecond = -0.02;
    t.sigma = 0.5;
    t.highMode = true;
    for (double q0 : { 1e-4, 3e-3, 2e-2 })
    {
        OneModeRig rig (t, false);
        rig.model->q[0] = q0;
        rig.model->qPrev[0] = q0 * 0.97;
        Access::stepModel (rig.shake);
        double previous = Access::totalEnergy (rig.shake);
        const double first = previous;
        for (int n = 0; n < 24000; ++n)
        {
            Access::stepModel (rig.shake);
            const double e = Access::totalEnergy (rig.shake);
            ASSERT_TRUE (std::isfinite (e));
            // Each step may win back half of what the step before lost, never more than that.
            ASSERT_LE (e, first * (1.0 + 1e-9) + 1e-18) << "q0 " << q0 << " step " << n;
            previous = e;
        }
        EXPECT_LT (previous, first) << "q0 " << q0;
        EXPECT_EQ (Access::blowUps (rig.shake), 0);
    }
}

TEST (ShakeDynamics, NonFiniteStateRestartsFromRest)
{
    OneModeTables t;
    t.highMode = true;
    OneModeRig rig (t);
    rig.model->q[0] = std::numeric_limits<double>::infinity();
    Access::stepModel (rig.shake);
    EXPECT_EQ (Access::blowUps (rig.shake), 1);
    EXPECT_EQ (rig.model->q[0], 0.0);
    EXPECT_EQ (rig.model->qPrev[0], 0.0);
    Access::stepModel (rig.shake);
    EXPECT_EQ (Access::savRatio (rig.shake), 1.0); // psi started again at s
    EXPECT_EQ (rig.model->q[0], 0.0);
}

TEST (ShakeDynamics, CalibrationLimits)
{
    // A linear mode is stable at every drive: no limit, full amplitude.
    OneModeTables linear;
    linear.kappa = 0.0;
    auto calm = buildShakeRuntimeModel (makeOneModeModel (linear));
    ASSERT_TRUE (calm->ready);
    EXPECT_EQ (calm->displacementLimit, 1e300);
    EXPECT_EQ (calm->amplitudeScale, 1.0);

    // A mode whose recursion grows by itself blows up under every trial.
    CompiledShakeModel wild = makeOneModeModel (linear);
    wild.ritzLeadScale = { 1.0 };
    wild.ritzInverseLead = { 1.0 };
    wild.ritzLagScale = { -1.0 };
    auto unstable = buildShakeRuntimeModel (wild);
    ASSERT_TRUE (unstable->ready);
    EXPECT_EQ (unstable->displacementLimit, 1e-4);
    EXPECT_EQ (unstable->amplitudeScale, 0.05);
}

TEST (ShakeDynamics, InconsistentOrInactiveModelsAreEmpty)
{
    CompiledShakeModel broken = makeOneModeModel (OneModeTables {});
    broken.secondBasisRows.pop_back();
    EXPECT_TRUE (buildShakeRuntimeModel (broken)->empty);

    CompiledShakeModel inactive = makeOneModeModel (OneModeTables {});
    inactive.inactive = true;
    auto model = buildShakeRuntimeModel (inactive);
    EXPECT_TRUE (model->empty);
    EXPECT_FALSE (model->ready);
}
