/*
 * Integrates a beater's motion against a yielding sheet and records the contact force once per
 * audio sample, then reduces the record to peak, impulse, rebound and contact radius.
 * simulateContact checks the input, builds the force law, picks a substep count from the stiffness
 * and hands over to the single-point or the multi-point loop. Both loops use fourth-order
 * Runge-Kutta steps, with velocity positive towards the sheet, and stop when the contact opens or
 * a limit on work or samples is met. The summary is taken afterwards, so it sees the pulse with
 * its fade.
 */
#include "sheet/strike/ContactSimulation.h"
#include "core/Numbers.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace kestrilon::sheet
{
namespace
{
constexpr int maxSubsteps = 96;
constexpr int workLimit = 60000;
constexpr int maxPoints = 96;

int substepsFor (double omega, float dt)
{
    const double q = std::ceil (omega * (double) dt / 0.35);
    // A substep advances the fastest rate by at most 0.35 rad unless the limit applies: omega =
    // 1e5 at 48 kHz gives 2.08 / 0.35, rounded up to 6. NaN and huge values leave here because
    // converting them to int is undefined.
    if (q >= (double) maxSubsteps || std::isnan (q))
        return maxSubsteps;
    return q < 1.0 ? 1 : (int) q;
}

// Reverses the 32 bits and reads them as a fraction: 1, 2, 3 give 0.5, 0.25, 0.75. The spread is
// even and the same on each run.
float radicalInverse (uint32_t i)
{
    i = (i << 16) | (i >> 16);
    i = ((i & 0x00ff00ffu) << 8) | ((i & 0xff00ff00u) >> 8);
    i = ((i & 0x0f0f0f0fu) << 4) | ((i & 0xf0f0f0f0u) >> 4);
    i = ((i & 0x33333333u) << 2) | ((i & 0xccccccccu) >> 2);
    i = ((i & 0x55555555u) << 1) | ((i & 0xaaaaaaaau) >> 1);
    return (float) ((double) i * 2.3283064365386963e-10);
}

// A pulse cut at a limit fades to zero over its last samples.
void cutAndFade (ContactPulse& pulse, int j)
{
    pulse.sampleCount = j;
    pulse.cutOff = 1;
    const int L = std::min (j, 8);
    // The last sample gets factor 0, the one before it 1 / L, and so on back; with L = 8 the
    // earliest faded sample keeps 7/8.
    for (int i = 0; i < L; ++i)
        pulse.samples[j - 1 - i] *= (float) i / (float) L;
}

// Single point: the beater mass on the contact spring against the sheet's dashpot.
struct SinglePoint
{
    const ContactLaw& law;
    float Z, m;

    void derivative (float delta, float v, float& dDelta, float& dv) const
    {
        const float Fe = law.elasticForce (delta);
        // The sheet gives way at F / Z, but F itself depends on the closing rate through damping.
        // Using the elastic force for the sheet's speed here avoids solving for F implicitly.
        const float F = law.contactForce (delta, v - Fe / Z);
        dDelta = v - F / Z;
        dv = -F / m;
    }
};

// Many small contacts landing in turn, sharing one sheet surface.
struct MultiPoint
{
    const ContactLaw& law;
    float Z, mPoint;
    int n;
    const float* touchTime;

    float surfaceVelocity (const float* delta, float t) const
    {
        float sum = 0.0f;
        for (int i = 0; i < n; ++i)
            if (touchTime[i] <= t)
                sum += law.elasticForce (delta[i]);
        return sum / Z;
    }

    void derivative (const float* delta, const float* v, float t, float* dDelta, float* dv) const
    {
        // The points push on one surface, so the elastic force of each landed point slows the
        // compression of the others.
        const float ws = surfaceVelocity (delta, t);
        for (int i = 0; i < n; ++i)
        {
            if (touchTime[i] <= t)
            {
                const float F = law.contactForce (delta[i], v[i] - ws);
                dDelta[i] = v[i] - ws;
                dv[i] = -F / mPoint;
            }
            else
            {
                dDelta[i] = dv[i] = 0.0f;
            }
        }
    }

    float force (const float* delta, const float* v, float t) const
    {
        const float ws = surfaceVelocity (delta, t);
        float sum = 0.0f;
        for (int i = 0; i < n; ++i)
            if (touchTime[i] <= t)
                sum += law.contactForce (delta[i], v[i] - ws);
        return sum;
    }
};

float runSinglePoint (const ContactLaw& law, float Z, float v0, int n, float h, ContactPulse& pulse, float& deltaPeak)
{
    const SinglePoint sys { law, Z, law.effectiveMass };
    float delta = 0.0f, v = v0;
    int j = 0, work = 0;
    for (;;)
    {
        pulse.samples[j] = law.contactForce (delta, v - law.elasticForce (delta) / Z);
        // Compression is 0 at the first sample as well, so j > 0 keeps the loop from ending at
        // once. The negated test also stops on NaN.
        if (j > 0 && ! (delta > 0.0f))
        {
            pulse.samples[j] = 0.0f;
            pulse.sampleCount = j + 1;
            break;
        }
        for (int step = 0; step < n; ++step)
        {
            float k1d, k1v, k2d, k2v, k3d, k3v, k4d, k4v;
            sys.derivative (delta, v, k1d, k1v);
            sys.derivative (delta + h / 2 * k1d, v + h / 2 * k1v, k2d, k2v);
            sys.derivative (delta + h / 2 * k2d, v + h / 2 * k2v, k3d, k3v);
            sys.derivative (delta + h * k3d, v + h * k3v, k4d, k4v);
            delta += h / 6 * (k1d + 2 * k2d + 2 * k3d + k4d);
            v += h / 6 * (k1v + 2 * k2v + 2 * k3v + k4v);
            deltaPeak = std::max (deltaPeak, delta);
        }
        work += n;
        ++j;
        if (work >= workLimit || j >= ContactPulse::maxSamples)
        {
            cutAndFade (pulse, j);
            break;
        }
    }
    return v;
}

float runMultiPoint (const ContactLaw& law, float Z, float v0, int points, float spread, int n, float h,
                     ContactPulse& pulse, float& deltaPeak)
{
    // Fixed stack arrays: the caller has to keep points within maxPoints.
    float touchTime[maxPoints];
    float tLast = 0.0f;
    for (int i = 0; i < points; ++i)
    {
        // Landing delay is distance over speed, so v0 must be above 0. With a spread of 0.012 m at
        // 2 m/s, point 1 lands after 3 ms.
        touchTime[i] = radicalInverse ((uint32_t) i) * spread / v0;
        tLast = std::max (tLast, touchTime[i]);
    }
    const MultiPoint sys { law, Z, law.effectiveMass / (float) points, points, touchTime };

    float delta[maxPoints], v[maxPoints];
    float k[4][2][maxPoints];
    float sd[maxPoints], sv[maxPoints];
    for (int i = 0; i < points; ++i)
    {
        delta[i] = 0.0f;
        v[i] = v0;
    }

    float t = 0.0f;
    int j = 0, work = 0;
    for (;;)
    {
        pulse.samples[j] = sys.force (delta, v, t);
        bool allOpen = true;
        for (int i = 0; i < points; ++i)
            allOpen = allOpen && ! (delta[i] > 0.0f);
        // An open contact can be a mere gap between landings, so the pulse ends only after the
        // last touch time has passed.
        if (j > 0 && t >= tLast && allOpen)
        {
            pulse.samples[j] = 0.0f;
            pulse.sampleCount = j + 1;
            break;
        }
        for (int step = 0; step < n; ++step)
        {
            static constexpr float stage[4] = { 0.0f, 0.5f, 0.5f, 1.0f };
            for (int s = 0; s < 4; ++s)
            {
                const float* dd = delta;
                const float* vv = v;
                if (s > 0)
                {
                    for (int i = 0; i < points; ++i)
                    {
                        sd[i] = delta[i] + stage[s] * h * k[s - 1][0][i];
                        sv[i] = v[i] + stage[s] * h * k[s - 1][1][i];
                    }
                    dd = sd;
                    vv = sv;
                }
                // The four stages share the step's starting time, so the set of landed points
                // cannot change within a step; a point joins at the first step that begins at or
                // after its touch time.
                sys.derivative (dd, vv, t, k[s][0], k[s][1]);
            }
            for (int i = 0; i < points; ++i)
            {
                delta[i] += h / 6 * (k[0][0][i] + 2 * k[1][0][i] + 2 * k[2][0][i] + k[3][0][i]);
                v[i] += h / 6 * (k[0][1][i] + 2 * k[1][1][i] + 2 * k[2][1][i] + k[3][1][i]);
                deltaPeak = std::max (deltaPeak, delta[i]);
            }
            t += h;
        }
        int landed = 0;
        for (int i = 0; i < points; ++i)
            landed += touchTime[i] <= t ? 1 : 0;
        // Work is weighted by landed points, and by at least one so that silent gaps count towards
        // the limit too.
        work += n * std::max (1, landed);
        ++j;
        if (work >= workLimit || j >= ContactPulse::maxSamples)
        {
            cutAndFade (pulse, j);
            break;
        }
    }

    double sum = 0.0;
    for (int i = 0; i < points; ++i)
        sum += v[i];
    // The points have equal mass, so the plain mean is the velocity of the whole beater.
    return (float) (sum / points);
}
} // namespace

float speedForVelocity (float velocity)
{
    const float v = std::isnan (velocity) ? 0.0f : std::clamp (velocity, 0.0f, 1.0f);
    return 0.8f * std::pow (10.0f, v);
}

bool simulateContact (const BeaterPreset& preset, const SheetContactSide& sheetSide, const ImpactDescriptor& descriptor,
                      double sampleRate, ContactPulse& pulse)
{
    pulse.sampleCount = 0;
    pulse.cutOff = 0;
    pulse.contactDuration = pulse.peakForce = pulse.impulse = pulse.reboundRatio = pulse.edgeTerm = 0.0f;

    SheetContactSide side = sheetSide;
    float angle = descriptor.angle;
    if (descriptor.edgeFlag)
    {
        // The edge is modelled as stiff and almost immovable. Holding the angle at 8 degrees or
        // less makes the face weight 0, a pure shaft contact.
        side.plateModulus = 2e11f;
        side.impedance = 1e6f;
        side.halfThickness = 0.004f;
        angle = std::min (angle, 8.0f);
    }

    const float v0 = descriptor.impactSpeed > 0.0f ? descriptor.impactSpeed : speedForVelocity (descriptor.velocity);
    // The law takes logarithms of these radii and moduli and the motion divides by impedance and
    // speed, so each must be positive; NaN fails the comparisons.
    const bool valid = sampleRate > 0.0 && v0 > 0.0f && preset.mass > 0.0f && preset.tipRadius > 0.0f
                       && preset.shaftRadius > 0.0f && preset.tipModulus > 0.0f && preset.shaftModulus > 0.0f
                       && side.plateModulus > 0.0f && side.impedance > 0.0f;
    if (! valid)
        return false;

    const float w = faceWeightForAngle (angle);
    const ContactLaw law = makeContactLaw (preset, side, w);
    const float m = law.effectiveMass;
    const float Z = side.impedance;

    const bool multi = preset.pointCount > 1 && preset.pointSpread > 0.0f;
    const int points = std::clamp ((int) preset.pointCount, 1, maxPoints);
    const float mStiff = multi ? m / (float) points : m;

    // Substeps from the fastest rate the contact can reach: the stiffest point of the law against
    // the beater's mass, or against the sheet's dashpot.
    const float deltaEstimate = law.maxCompression (mStiff, v0);
    // The slope drops where the felt gives way to the core, so the felt's steep end is sampled
    // separately. Without felt this second term is 0.
    const float kMax = std::max (law.tangentStiffness (deltaEstimate), law.tangentStiffness (0.999f * law.feltThickness));
    // Two rates compete: the mass on its spring, sqrt(k / m), and the spring relaxing into the
    // dashpot, k / Z. Stiffnesses of points sharing a surface add up in the second.
    const double omega = multi ? std::max (std::sqrt ((double) kMax / mStiff), (double) points * kMax / Z)
                               : std::max (std::sqrt ((double) kMax / m), (double) kMax / Z);
    const float dt = (float) (1.0 / sampleRate);
    const int n = substepsFor (omega, dt);
    const float h = dt / (float) n;

    float deltaPeak = 0.0f;
    const float vFinal = multi ? runMultiPoint (law, Z, v0, points, preset.pointSpread, n, h, pulse, deltaPeak)
                               : runSinglePoint (law, Z, v0, n, h, pulse, deltaPeak);

    float peak = 0.0f;
    int positive = 0;
    double sum = 0.0;
    for (int i = 0; i < pulse.sampleCount; ++i)
    {
        const float s = pulse.samples[i];
        peak = std::max (peak, s);
        positive += s > 0.0f ? 1 : 0;
        sum += s;
    }
    pulse.peakForce = peak;
    pulse.contactDuration = (float) positive * dt;
    pulse.impulse = (float) ((double) dt * sum);
    pulse.reboundRatio = vFinal < 0.0f ? std::min (-vFinal / v0, 1.0f) : 0.0f;
    pulse.effectiveMass = m;
    pulse.impactSpeed = v0;
    pulse.edgeTerm = descriptor.edgeFlag ? 0.5f : 0.0f;

    // Hertz radius at the peak force, widened by a line contact of the shaft and by the chord of
    // a rounded face pressed in by the deepest compression.
    const float aH = std::cbrt (0.75f * peak * law.radius * (1.0f / law.modulus + 1.0f / side.plateModulus));
    // Summed as squared radii. At w = 0 the result is the disc with the area of a strip 2 aH wide
    // and shaftLength long: 0.025 m and aH = 0.0005 m give about 2.8 mm.
    float r2 = w * aH * aH + (2.0f / piFloat) * (1.0f - w) * (1.0f - w) * preset.shaftLength * aH;
    const float rf = preset.footprintRadius;
    if (rf > 0.0f)
    {
        // The chord is that of a shallow spherical cap, limited to the face itself: rf = 0.02 m
        // pressed in by 0.001 m gives about 6.3 mm, and the limit applies from a depth of rf / 2.
        const float chord = std::min (rf, std::sqrt (2.0f * rf * deltaPeak));
        r2 = std::max (r2, chord * chord);
    }
    pulse.contactRadius = std::sqrt (std::max (r2, 0.0f));
    return pulse.sampleCount > 0;
}

} // namespace kestrilon::sheet
