// One model-rate step of the shaken sheet: the von Karman membrane coupling of the Ritz modes of
// the bowed sheet, integrated with a scalar auxiliary variable so that the nonlinear energy stays
// bounded, the linear high modes driven one way by the same coupling, the safety gain and damping
// boost, and the two pickups.

#include "sheet/shake/ShakeModel.h"
#include "sheet/shake/ShakeCouplingKernel.h"

#include <algorithm>
#include <cmath>

namespace kestrilon::sheet
{

using shake_kernel::combineRows;
using shake_kernel::multiplyRows;
using shake_kernel::dotRows;

// The order matters: evaluateCoupling works on the displacements before the step and leaves its
// energy and forces for advanceCoupledModes and advanceHighModes, and readPickups needs the
// changes both of them made.
void ShakeModel::stepModel()
{
    ShakeRuntimeModel& m = *currentModel;
    const double dt = m.timeStep;

    advanceDrive (dt, m.amplitudeScale * safetyGain, m.displacementLimit);
    if (fadeInGain < 1.0)
        fadeInGain = std::min (fadeInGain + fadeInStep, 1.0);
    const double a = drivePosition * fadeInGain * shakeDriveStiffness;

    const int R = m.ritzCount;
    for (int k = 0; k < R; ++k)
    {
        // The force is stored already multiplied by dt; advanceCoupledModes multiplies by dt once
        // more and divides it out again for the work. The state stays in double, and the coupling
        // gets a float copy.
        m.force[(size_t) k] = a * m.driveForce[(size_t) k] * dt;
        m.work.qf[(size_t) k] = (float) m.q[(size_t) k];
    }

    couplingEnergy = evaluateCoupling();
    advanceCoupledModes();

    if (safetyEnabled)
    {
        // Backing off is fast: the gain falls from 1 to 0.2 in 0.04 s and the boost is full after
        // one step of a microsecond or more. Recovery waits for a ratio of 0.95 and takes up to
        // 1.6 s; between the two thresholds both values hold, which prevents chattering.
        const bool driveActive = shakingWanted() || driveAmplitude > 0.0;
        if ((savRatio < 0.7 || std::isnan (savRatio)) && driveActive)
        {
            safetyGain = std::max (safetyGain - 20.0 * dt, 0.2);
            dampingBoost = std::min (dampingBoost + 1e6 * dt, 1.0);
        }
        else if ((safetyGain < 1.0 || dampingBoost > 0.0) && savRatio >= 0.95)
        {
            safetyGain = std::min (safetyGain + 0.5 * dt, 1.0);
            dampingBoost = std::max (dampingBoost - 2.0 * dt, 0.0);
        }
    }

    advanceHighModes (a);
    readPickups();
}

// Returns the membrane energy V and leaves its gradient in ritzForce and gridForce. It needs
// work.qf filled for the current displacements. The tables are separable, so each product handles
// one axis; multiplyRows forms X^T A, and its result is laid out for the next pass without a
// separate transpose.
double ShakeModel::evaluateCoupling()
{
    ShakeRuntimeModel& m = *currentModel;
    auto& w = m.work;
    const auto& d = m.dims;
    const int R = d.ritz, RE = d.coupled, uv = d.basis, u = d.u, v = d.v, su = d.su, sv = d.sv;
    const int w1 = d.w1, w2 = d.w2, Q1 = d.q1, Q2 = d.q2, Q2x3 = 3 * Q2;

    // 1. Basis coefficients of the displacement: C(b, a), v rows of u.
    float* C = w.coeffs.data();
    combineRows (C, uv, m.modeCoefficients.data(), (size_t) uv, w.qf.data(), 1, R);

    // 2. T(a, m): along the second axis, values, second and first derivatives at its nodes.
    float* T = w.secondPass.data();
    multiplyRows (T, (size_t) Q2x3, u, Q2x3, m.secondBasisRows.data(), (size_t) Q2x3, C, (size_t) u, v);

    // 3. Curvatures at the nodes.
    float* w11 = w.wFirst2.data();
    float* w22 = w.wSecond2.data();
    float* w12 = w.wMixed.data();
    // The table stacks second derivatives, values and first derivatives, in that order, while T
    // holds values first. Each curvature therefore pairs unlike blocks: D2 with the values, D0
    // with the second derivatives, D1 with the first.
    const float* D2 = m.firstBasisBlocks.data();
    const float* D0 = D2 + (size_t) Q1 * (size_t) u;
    const float* D1 = D0 + (size_t) Q1 * (size_t) u;
    multiplyRows (w11, (size_t) Q2, Q1, Q2, T, (size_t) Q2x3, D2, (size_t) Q1, u);
    multiplyRows (w22, (size_t) Q2, Q1, Q2, T + Q2, (size_t) Q2x3, D0, (size_t) Q1, u);
    multiplyRows (w12, (size_t) Q2, Q1, Q2, T + 2 * Q2, (size_t) Q2x3, D1, (size_t) Q1, u);

    // 4. Von Karman bracket of the displaced bowed sheet minus that of the bow alone.
    float* P = w.bracket.data();
    const float* e = m.firstBowCurvature.data();
    const float* h = m.secondBowCurvature.data();
    for (int i = 0; i < Q1; ++i)
    {
        const size_t row = (size_t) i * (size_t) Q2;
        for (int j = 0; j < Q2; ++j)
        {
            const float a11 = w11[row + j] + e[i];
            const float a22 = w22[row + j] + h[j];
            const float a12 = w12[row + j];
            // Subtracting the bow's own term makes the bracket zero for an undisplaced sheet, so
            // the bow alone exerts no force. With w11 = 1, w22 = 2, w12 = 0, e = 3 and h = 4 it is
            // 2 * 4 * 6 - 24 = 24.
            P[row + j] = 2.0f * (a11 * a22 - a12 * a12) - 2.0f * e[i] * h[j];
        }
    }

    // 5. Projection on the sine stress basis: Y1(j, a'), then Y(b', a').
    float* Y1 = w.stressHalf.data();
    // The stress tables have strides u and v, of which the first su and sv columns are read.
    multiplyRows (Y1, (size_t) su, Q2, su, m.firstStressByNode.data(), (size_t) u, P, (size_t) Q2, Q1);
    float* Y = w.stressProj.data();
    multiplyRows (Y, (size_t) su, sv, su, Y1, (size_t) su, m.secondStressByNode.data(), (size_t) v, Q2);

    // 6. Stress amplitudes and the membrane energy.
    const double kappa = d.membraneCoefficient;
    // S is the derivative of V with respect to Y: V sums kappa * Y^2 * Dinv, so S is 2 * kappa * Y
    // * Dinv. Changing one without the other would break the energy balance in
    // advanceCoupledModes. The energy is summed in double.
    const float twoKappa = (float) (2.0 * kappa);
    float* S = w.stressAmp.data();
    const float* Dinv = m.stressInverseBiharmonic.data();
    double V = 0.0;
    for (int b = 0; b < sv; ++b)
    {
        double row = 0.0;
        for (int a = 0; a < su; ++a)
        {
            const size_t n = (size_t) b * (size_t) su + (size_t) a;
            S[n] = Y[n] * twoKappa * Dinv[n];
            row += (double) Y[n] * (double) Y[n] * (double) Dinv[n];
        }
        w.rowEnergy[(size_t) b] = row;
        V += row;
    }
    V *= kappa;

    // 7. Weighted stress field at the nodes: L1(a', j), then Lambda(i, j).
    float* L1 = w.stressHalf2.data();
    multiplyRows (L1, (size_t) Q2, su, Q2, m.secondStressWeighted.data(), (size_t) Q2, S, (size_t) su, sv);
    float* Lambda = w.stressField.data();
    multiplyRows (Lambda, (size_t) Q2, Q1, Q2, L1, (size_t) Q2, m.firstStressWeighted.data(), (size_t) Q1, su);

    // 8. Stress times the curvatures.
    float* P1 = w.prodA.data();
    float* P2 = w.prodB.data();
    float* P3 = w.prodC.data();
    for (int i = 0; i < Q1; ++i)
    {
        const size_t row = (size_t) i * (size_t) Q2;
        for (int j = 0; j < Q2; ++j)
        {
            const float l = Lambda[row + j];
            // Each product carries the curvature of the other axis, as the derivative of a11 * a22
            // does: P1 goes with the second derivatives along the first axis, P2 with those along
            // the second, P3 with the mixed term.
            P1[row + j] = (w22[row + j] + h[j]) * l;
            P2[row + j] = (w11[row + j] + e[i]) * l;
            P3[row + j] = w12[row + j] * l;
        }
    }

    // 9. Back along the first axis: Z(m, c), 3 Q2 rows of w1.
    float* Z = w.firstPass.data();
    const float* F2 = m.firstFunctionsByNode.data();
    const float* F0 = F2 + (size_t) Q1 * (size_t) w1;
    const float* F1 = F0 + (size_t) Q1 * (size_t) w1;
    // The three blocks of Z must stand in the order of the rows of secondFunctionsByNode, because
    // the next product sums over all 3 Q2 rows at once and so adds the three contributions.
    multiplyRows (Z, (size_t) w1, Q2, w1, F2, (size_t) w1, P1, (size_t) Q2, Q1);
    multiplyRows (Z + (size_t) Q2 * (size_t) w1, (size_t) w1, Q2, w1, F0, (size_t) w1, P2, (size_t) Q2, Q1);
    multiplyRows (Z + (size_t) (2 * Q2) * (size_t) w1, (size_t) w1, Q2, w1, F1, (size_t) w1, P3, (size_t) Q2, Q1);

    // 10. Back along the second axis: G(d, c) = dV / d(coefficient of the pair).
    float* G = w.gridForce.data();
    multiplyRows (G, (size_t) w1, w2, w1, Z, (size_t) w1, m.secondFunctionsByNode.data(), (size_t) w2, Q2x3);

    // 11, 12. The basis part, and the forces on the coupled modes.
    float* basisForce = w.basisForce.data();
    // G has rows of w1, of which the first u belong to the basis. They are packed without gaps to
    // match the rows of modeCoefficients; advanceHighModes reads other entries straight from G.
    for (int b = 0; b < v; ++b)
        std::copy (G + (size_t) b * (size_t) w1, G + (size_t) b * (size_t) w1 + u, basisForce + (size_t) b * (size_t) u);
    float* gR = w.ritzForce.data();
    // The table that turned mode amplitudes into coefficients in step 1 is applied transposed
    // here. It yields RE forces: the first R for the coupled modes, the following ones for the
    // first high modes.
    dotRows (gR, RE, m.modeCoefficients.data(), (size_t) uv, basisForce, uv);

    return V;
}

// The nonlinear energy V is carried as psi^2 / 2, where psi follows s = sqrt(2 V). The force is
// psi times the gradient over s, with psi taken at mid-step, so the step needs one linear solve
// and no iteration.
void ShakeModel::advanceCoupledModes()
{
    ShakeRuntimeModel& m = *currentModel;
    const int R = m.ritzCount;
    const double dt = m.timeStep;
    const double dt2 = dt * dt;
    double* q = m.q.data();
    double* qPrev = m.qPrev.data();
    double* b = m.sav.data();
    double* z = m.savSolution.data();
    double* r = m.savResponse.data();
    const double* F = m.force.data();
    const double* c = m.ritzStiffnessTerm.data();
    const float* gR = m.work.ritzForce.data();

    // 1, 2. The auxiliary variable never exceeds s and grows back only by what the last step lost.
    const double s = std::sqrt (2.0 * couplingEnergy + 1e-12);
    double psi = savPsi;
    // With psi = 0.8, s = 1 and a surplus of 0.1, psi becomes sqrt(0.64 + 0.2), about 0.917. If
    // the previous V was practically zero, psi simply restarts at s.
    if (savStarted && savPrevRoot * savPrevRoot > 2e-12)
        psi = s > psi ? std::min (std::sqrt (psi * psi + 2.0 * std::max (savSurplus, 0.0)), s) : s;
    else
    {
        savStarted = true;
        psi = s;
    }
    savPsi = psi;

    // 3, 4. Resynchronise a drifting psi.
    savRatio = psi / s;
    // projectEnergy rewrites qPrev, so it must run before the sums below. savRatio keeps its value
    // from before the repair, and stepModel and trialRun still see the drift.
    if (savRatio < 0.5 || std::isnan (savRatio))
    {
        projectEnergy (s);
        psi = savPsi;
    }
    savPrevRoot = s;

    // 5. Gradient direction and the energy before the step.
    double energyOld = 0.0, sigma = 0.0;
    for (int k = 0; k < R; ++k)
    {
        b[k] = (double) gR[k] / s;
        const double velocity = (q[k] - qPrev[k]) / dt;
        energyOld += c[k] * (qPrev[k] * qPrev[k] + q[k] * q[k]) + 0.5 * velocity * velocity;
        sigma += qPrev[k] * b[k];
    }

    // 6, 7. Explicit part, then the rank-one implicit part by Sherman-Morrison.
    const double boost = dampingBoost;
    double bz = 0.0, bu = 0.0;
    for (int k = 0; k < R; ++k)
    {
        double lead, lag, inverseLead;
        // The boost raises lead and lowers lag by the same amount, which adds damping. Without it
        // the precomputed inverse saves a division per mode.
        if (boost > 0.0)
        {
            lead = m.ritzLeadScale[(size_t) k] + boost * m.extraDamping[(size_t) k];
            lag = m.ritzLagScale[(size_t) k] - boost * m.extraDamping[(size_t) k];
            inverseLead = 1.0 / lead;
        }
        else
        {
            lag = m.ritzLagScale[(size_t) k];
            inverseLead = m.ritzInverseLead[(size_t) k];
        }
        z[k] = (2.0 * q[k] - lag * qPrev[k] - dt2 * psi * b[k] + 0.25 * dt2 * sigma * b[k] + dt * F[k]) * inverseLead;
        r[k] = b[k] * inverseLead;
        bz += b[k] * z[k];
        bu += b[k] * r[k];
    }
    const double mu = 0.25 * dt2 * bz / (0.25 * dt2 * bu + 1.0);

    // 8. New displacements, the change of psi, the new energy and the drive's work.
    double delta = 0.0, energyNew = 0.0, work = 0.0;
    for (int k = 0; k < R; ++k)
    {
        // delta and work span two steps, from qPrev to next, so they are taken before the history
        // shifts.
        const double next = z[k] - mu * r[k];
        delta += b[k] * (next - qPrev[k]);
        const double velocity = (next - q[k]) / dt;
        energyNew += c[k] * (q[k] * q[k] + next * next) + 0.5 * velocity * velocity;
        work += (F[k] / dt) * (next - qPrev[k]) * 0.5;
        qPrev[k] = q[k];
        q[k] = next;
    }

    // 9. Energy book-keeping.
    const double before = 0.5 * psi * psi + energyOld;
    psi += 0.5 * delta;
    totalEnergy = 0.5 * psi * psi + energyNew;
    savSurplus = 0.5 * std::max (before - totalEnergy + work, 0.0);
    savPsi = psi;

    // 10. A blow-up restarts the sheet from rest.
    if (! std::isfinite (totalEnergy) || ! std::isfinite (psi))
    {
        std::fill (m.q.begin(), m.q.end(), 0.0);
        std::fill (m.qPrev.begin(), m.qPrev.end(), 0.0);
        std::fill (m.highQ.begin(), m.highQ.end(), 0.0);
        std::fill (m.highQPrev.begin(), m.highQPrev.end(), 0.0);
        ++blowUps;
        savPsi = 0.0;
        savStarted = false;
        savSurplus = 0.0;
        totalEnergy = 0.0;
    }
}

// Moves linear energy into psi by shrinking the last step's change by alpha. q stays put, so the
// coupling forces already evaluated for it remain valid.
void ShakeModel::projectEnergy (double s)
{
    ShakeRuntimeModel& m = *currentModel;
    const int R = m.ritzCount;
    const double dt = m.timeStep;
    const double* c = m.ritzStiffnessTerm.data();
    double* q = m.q.data();
    double* qPrev = m.qPrev.data();
    const double psi = savPsi;

    // E(alpha) = C0 + alpha B + alpha^2 A: the linear energy with qPrev replaced by q - alpha d.
    double A = 0.0, B = 0.0, C0 = 0.0;
    for (int k = 0; k < R; ++k)
    {
        const double d = q[k] - qPrev[k];
        A += (c[k] + 0.5 / (dt * dt)) * d * d;
        B -= 2.0 * c[k] * q[k] * d;
        C0 += 2.0 * c[k] * q[k] * q[k];
    }
    auto energyAt = [&] (double alpha) { return C0 + alpha * B + alpha * alpha * A; };

    double alpha = 1.0;
    if (A > 0.0)
    {
        // alpha0 gives the least linear energy; target is what must remain for psi to reach s. If
        // even alpha0 stays above target, it is used and psi rises part of the way; otherwise the
        // larger root hits target. With A = 1, B = C0 = 0, psi = 0.4 and s = 1, target is 0.58,
        // alpha about 0.76 and psi becomes 1.
        const double alpha0 = std::clamp (-B / (2.0 * A), 0.0, 1.0);
        const double target = energyAt (1.0) - 0.5 * (s * s - psi * psi);
        if (energyAt (alpha0) > target)
            alpha = alpha0;
        else
        {
            const double alpha1 = (std::sqrt (std::max (B * B - 4.0 * A * (C0 - target), 0.0)) - B) / (2.0 * A);
            alpha = alpha1 > 1.0 ? 1.0 : (alpha0 <= alpha1 ? alpha1 : alpha0);
        }
    }
    const double psiCandidate = std::min (std::sqrt (std::max (psi * psi + 2.0 * (energyAt (1.0) - energyAt (alpha)), 0.0)), s);
    for (int k = 0; k < R; ++k)
        qPrev[k] = q[k] - alpha * (q[k] - qPrev[k]);
    savPsi = std::max (psi, psiCandidate);
}

// Each mode is a two-term damped recurrence that receives the coupling force but returns none to
// the coupled modes.
void ShakeModel::advanceHighModes (double a)
{
    ShakeRuntimeModel& m = *currentModel;
    const int H = m.highModeCount, E = m.highRitzCount, R = m.ritzCount;
    const double dt2 = m.timeStep * m.timeStep;
    const float* gR = m.work.ritzForce.data();
    const float* G = m.work.gridForce.data();
    double* x0 = m.highQ.data();
    double* x1 = m.highQPrev.data();
    double left = 0.0, right = 0.0;
    for (int i = 0; i < H; ++i)
    {
        // The first E modes take the forces after the R coupled ones, the rest an entry of G. With
        // R = 40 and E = 10, mode 3 reads gR[43] and mode 12 reads G at analyticGridIndex[2].
        const double f = i < E ? (double) gR[R + i] : (double) G[m.analyticGridIndex[(size_t) (i - E)]];
        double x = m.highTwoRCos[(size_t) i] * x0[i] - m.highRSquared[(size_t) i] * x1[i] - dt2 * f
                 + dt2 * a * m.driveForceHigh[(size_t) i];
        // A non-finite force, such as a blow-up leaves in the work buffers, must not lodge in the
        // recurrence.
        if (! std::isfinite (x))
            x = 0.0;
        const double change = x - x0[i];
        left += change * m.pickupLHighShape[(size_t) i];
        right += change * m.pickupRHighShape[(size_t) i];
        x1[i] = x0[i];
        x0[i] = x;
    }
    highOutL = left;
    highOutR = right;
}

void ShakeModel::readPickups()
{
    const ShakeRuntimeModel& m = *currentModel;
    const int R = m.ritzCount, H = m.highModeCount;
    double left = highOutL, right = highOutR;
    for (int k = 0; k < R; ++k)
    {
        const double change = m.q[(size_t) k] - m.qPrev[(size_t) k];
        left += change * m.pickupLRitzShape[(size_t) k];
        right += change * m.pickupRRitzShape[(size_t) k];
    }

    // Both pickup settings listen to the same motion, so only the weights fade. w is 0 on the
    // first step of the fade and 0.5 halfway.
    if (pickupFadeRemaining > 0)
    {
        double oldLeft = 0.0, oldRight = 0.0;
        for (int k = 0; k < R; ++k)
        {
            const double change = m.q[(size_t) k] - m.qPrev[(size_t) k];
            oldLeft += change * oldPickupL[(size_t) k];
            oldRight += change * oldPickupR[(size_t) k];
        }
        for (int i = 0; i < H; ++i)
        {
            const double change = m.highQ[(size_t) i] - m.highQPrev[(size_t) i];
            oldLeft += change * oldPickupLHigh[(size_t) i];
            oldRight += change * oldPickupRHigh[(size_t) i];
        }
        const double w = 1.0 - (double) pickupFadeRemaining / pickupFadeLength;
        --pickupFadeRemaining;
        left = oldLeft + (left - oldLeft) * w;
        right = oldRight + (right - oldRight) * w;
    }
    // Changes per step times the model rate give velocities.
    outL = left * m.modelRate;
    outR = right * m.modelRate;
}

// A fade interrupted halfway freezes its present mix as the new starting point, so the output does
// not jump; with no fade running, w = 1 copies the outgoing weights. readPickups uses them with
// the current model's counts, so both models must have the same modes.
void ShakeModel::startPickupCrossfade (const ShakeRuntimeModel& outgoing, const ShakeRuntimeModel& incoming)
{
    const double w = pickupFadeRemaining > 0 ? 1.0 - (double) pickupFadeRemaining / pickupFadeLength : 1.0;
    for (int k = 0; k < outgoing.ritzCount; ++k)
    {
        oldPickupL[(size_t) k] += (outgoing.pickupLRitzShape[(size_t) k] - oldPickupL[(size_t) k]) * w;
        oldPickupR[(size_t) k] += (outgoing.pickupRRitzShape[(size_t) k] - oldPickupR[(size_t) k]) * w;
    }
    for (int i = 0; i < outgoing.highModeCount; ++i)
    {
        oldPickupLHigh[(size_t) i] += (outgoing.pickupLHighShape[(size_t) i] - oldPickupLHigh[(size_t) i]) * w;
        oldPickupRHigh[(size_t) i] += (outgoing.pickupRHighShape[(size_t) i] - oldPickupRHigh[(size_t) i]) * w;
    }
    pickupFadeLength = std::max ((int32_t) std::lround (0.03 * incoming.modelRate), (int32_t) 1);
    // An idle model makes no sound, so the new weights apply at once.
    pickupFadeRemaining = idle ? 0 : pickupFadeLength;
}

// Puts the sheet, filters and fades at rest but leaves the drive and the blow-up count alone;
// callers that need the drive at rest reset it themselves. currentModel may be null.
void ShakeModel::resetState()
{
    if (currentModel != nullptr && currentModel->ready)
    {
        std::fill (currentModel->q.begin(), currentModel->q.end(), 0.0);
        std::fill (currentModel->qPrev.begin(), currentModel->qPrev.end(), 0.0);
        std::fill (currentModel->highQ.begin(), currentModel->highQ.end(), 0.0);
        std::fill (currentModel->highQPrev.begin(), currentModel->highQPrev.end(), 0.0);
    }
    couplingEnergy = totalEnergy = savPsi = savSurplus = savPrevRoot = 0.0;
    savRatio = 1.0;
    savStarted = false;
    upsamplerL.clearHistory();
    upsamplerR.clearHistory();
    phaseCounter = silenceCounter = fadeOutRemaining = 0;
    detectedLevel = 0.0;
    fadeInStep = 0.0;
    fadeInGain = 1.0;
    pickupFadeRemaining = 0;
    outL = outR = highOutL = highOutR = 0.0;
    safetyGain = 1.0;
    dampingBoost = 0.0;
    for (auto& section : silenceState)
        for (auto& channel : section)
            channel[0] = channel[1] = 0.0;
}

} // namespace kestrilon::sheet
