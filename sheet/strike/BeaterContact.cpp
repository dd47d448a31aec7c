/*
 * Builds the force law between a beater and a sheet, and computes how a contact of finite size
 * averages out the sheet's bending waves. A preset starts as a table row, may be reshaped in place
 * by applyHardness, and is combined by makeContactLaw with the sheet's side and a
 * tip-against-shaft weight from the strike angle. Hardness comes first, because the law copies its
 * numbers out of the preset. The force, energy and slope methods of the law describe one curve, so
 * a change to one must reach the others. Wave averaging rests on the Bessel functions at the end.
 */
#include "sheet/strike/BeaterContact.h"
#include "core/Numbers.h"

#include <algorithm>
#include <cmath>

namespace kestrilon::sheet
{
namespace
{

// Target of the softening: a soft rubber-like tip under felt.
constexpr float softTipModulus = 5e7f;
constexpr float softFeltStiffness = 8.5e7f;
constexpr float softFeltThickness = 0.005f;
constexpr float softFeltExponent = 2.5f;
constexpr float softFootprintRadius = 0.018f;

// Keeps exponents above 1, since the cap's knee is found with 1 / (p - 1). NaN fails the
// comparison and becomes 1.5 too.
float usableExponent (float p)
{
    return p > 1.0f ? p : 1.5f;
}

BeaterPreset stickFamily (float mass, float shaftRadius, int tipMaterial, int tipSize)
{
    BeaterPreset b;
    b.mass = mass;
    b.shaftRadius = shaftRadius;
    static constexpr float radii[] = { 0.0035f, 0.005f, 0.0045f, 0.0065f, 0.003f };
    b.tipRadius = tipSize >= 0 && tipSize <= 4 ? radii[tipSize] : 0.005f;
    if (tipMaterial == 1)
    {
        b.tipModulus = 3e9f;
        b.tipDamping = 0.05f;
        b.stiffnessCap = 2.6e8f;
    }
    else
    {
        b.tipModulus = 1.49e10f;
        b.tipDamping = 0.25f;
        b.stiffnessCap = 1.9e8f;
    }
    return b;
}

// The soft-headed rows share their shaft columns.
BeaterPreset malletRow (float mass, float tipRadius, float tipModulus, float tipDamping, float tipMassFraction,
                        float footprint, float feltThickness, float feltStiffness, float feltExponent, float feltDamping)
{
    BeaterPreset b;
    b.mass = mass;
    b.tipRadius = tipRadius;
    b.tipModulus = tipModulus;
    b.tipDamping = tipDamping;
    b.tipMassFraction = tipMassFraction;
    b.footprintRadius = footprint;
    b.shaftRadius = 0.005f;
    b.shaftModulus = 1e9f;
    b.shaftDamping = 0.4f;
    b.shaftLength = 0.02f;
    // With one share for tip and shaft the effective mass does not depend on the strike angle:
    // 0.03 kg at 0.6 gives 0.018 kg throughout.
    b.shaftMassFraction = tipMassFraction;
    b.feltThickness = feltThickness;
    b.feltStiffness = feltStiffness;
    b.feltExponent = feltExponent;
    b.feltDamping = feltDamping;
    return b;
}
} // namespace

BeaterPreset makeBeaterPreset (int index, int tipMaterial, int tipSize)
{
    switch (index)
    {
        case 0: return stickFamily (0.048f, 0.007f, tipMaterial, tipSize);
        case 1: return stickFamily (0.052f, 0.0072f, tipMaterial, tipSize);
        case 2: return stickFamily (0.06f, 0.0077f, tipMaterial, tipSize);
        case 3: return stickFamily (0.066f, 0.008f, tipMaterial, tipSize);
        case 4:
        {
            BeaterPreset b = malletRow (0.035f, 0.0035f, 8e8f, 0.4f, 0.6f, 0.008f, 0.0f, 0.0f, 1.5f, 0.0f);
            b.shaftModulus = 4e8f;
            b.pointCount = 11;
            b.pointSpread = 0.012f;
            return b;
        }
        case 5:
        {
            BeaterPreset b = malletRow (0.045f, 0.0012f, 3e8f, 0.5f, 0.5f, 0.02f, 0.002f, 3e5f, 1.5f, 0.8f);
            b.pointCount = 50;
            b.pointSpread = 0.012f;
            return b;
        }
        case 6: return malletRow (0.03f, 0.012f, 5e7f, 0.3f, 0.6f, 0.018f, 0.005f, 8.5e7f, 2.5f, 0.3f);
        case 7: return malletRow (0.032f, 0.012f, 2e8f, 0.3f, 0.6f, 0.016f, 0.0035f, 3.5e8f, 2.5f, 0.3f);
        case 8: return malletRow (0.034f, 0.012f, 5e8f, 0.2f, 0.6f, 0.015f, 0.002f, 2.2e9f, 2.5f, 0.2f);
        case 9: return malletRow (0.035f, 0.012f, 1.5e9f, 0.3f, 0.6f, 0.02f, 0.006f, 1.5e7f, 2.2f, 0.5f);
        case 10:
        {
            BeaterPreset b = malletRow (0.4f, 0.02f, 2e6f, 2.0f, 0.5f, 0.025f, 0.008f, 4.7e6f, 2.0f, 1.5f);
            return b;
        }
        case 11:
        {
            // A metal rod: the stick family's shape with steel throughout, whatever the variant.
            BeaterPreset b = stickFamily (0.041f, 0.0025f, tipMaterial, tipSize);
            // These assignments replace each field that stickFamily derives from material or size;
            // a further variant-dependent field there would need an override here.
            b.tipRadius = 0.0025f;
            b.tipModulus = 2.2e11f;
            b.shaftModulus = 2.2e11f;
            b.tipDamping = 0.01f;
            b.shaftDamping = 0.01f;
            b.stiffnessCap = 0.0f;
            return b;
        }
        case 12: return malletRow (0.035f, 0.0125f, 5.8e9f, 0.12f, 0.6f, 0.0125f, 0.0f, 0.0f, 2.5f, 0.0f);
        case 13: return malletRow (0.035f, 0.0125f, 1.95e9f, 0.05f, 0.6f, 0.0125f, 0.0f, 0.0f, 2.5f, 0.0f);
        case 14: return malletRow (0.032f, 0.012f, 7.5e7f, 0.3f, 0.6f, 0.016f, 0.001f, 1e8f, 2.5f, 0.3f);
        default: return BeaterPreset {};
    }
}

BeaterPreset beaterPresetForIndex (int beater)
{
    switch (std::clamp (beater, 0, 5))
    {
        case 0: return makeBeaterPreset (1, 0, 1);
        case 1: return makeBeaterPreset (9, 0, 1);
        case 2: return makeBeaterPreset (13, 0, 1);
        case 3:
        {
            BeaterPreset b;
            b.mass = 0.021f;
            b.tipRadius = 0.0125f;
            b.tipModulus = 4e6f;
            b.tipDamping = 0.05f;
            b.shaftRadius = 0.0125f;
            b.shaftModulus = 4e6f;
            b.shaftDamping = 0.05f;
            b.shaftLength = 0.0f;
            b.tipMassFraction = 0.85f;
            b.shaftMassFraction = 0.85f;
            b.footprintRadius = 0.0125f;
            return b;
        }
        case 4: return makeBeaterPreset (11, 0, 1);
        default: return makeBeaterPreset (10, 0, 1);
    }
}

void applyHardness (BeaterPreset& b, float hardness)
{
    const float h = std::isfinite (hardness) ? std::clamp (hardness, 0.0f, 1.0f) : 0.5f;
    const float E0 = b.tipModulus;
    // Read before the branches scale the preset, because the ratio at the end needs the old
    // modulus and cap.
    const float c0 = b.softenedStiffnessCap > 0.0f ? b.softenedStiffnessCap : b.stiffnessCap;

    if (h >= 0.5f)
    {
        const float g = 6.0f * h - 2.0f;
        b.tipModulus *= g;
        b.shaftModulus *= g;
        b.feltStiffness *= g;
        b.stiffnessCap *= g;
    }
    else
    {
        const float s = 1.0f - 2.0f * h;
        if (b.tipModulus > 0.0f)
        {
            const float E = b.tipModulus;
            // Moves geometrically from E towards the smaller of E / 4 and the soft target, so a
            // tip already below the target still gets softer. For E = 2e9, h = 0.25 gives about
            // 3.2e8 Pa and h = 0 gives 5e7 Pa.
            b.tipModulus = E * std::pow (std::min (E / 4.0f, softTipModulus) / E, s);
        }
        b.footprintRadius += (std::max (b.footprintRadius, softFootprintRadius) - b.footprintRadius) * s;

        if (b.feltThickness > 0.0f && b.feltStiffness > 0.0f)
        {
            const float Kold = b.feltStiffness;
            const float Knew = Kold * std::pow (std::min (Kold / 4.0f, softFeltStiffness) / Kold, s);
            b.feltStiffness = Knew;
            // Thickening by this factor preserves K * t^q, the force that fully compresses the
            // felt. With q = 2.5, a fall from 3.5e8 to 8.5e7 turns 0.0035 m into about 0.0062 m.
            b.feltThickness *= std::pow (Kold / Knew, 1.0f / usableExponent (b.feltExponent));
        }
        else if (E0 > softTipModulus && b.tipRadius > 0.0f)
        {
            // A felt layer whose full-compression force equals the bare tip's Hertz force there.
            const float t = softFeltThickness * s;
            const float p = usableExponent (b.exponent);
            // Solves Km * t^2.5 = (4/3) * E * sqrt(R) * t^p for Km, with the modulus already
            // softened above. Here s is above 0, so t is too.
            const float Km = (4.0f / 3.0f) * b.tipModulus * std::sqrt (b.tipRadius) * std::pow (t, p - 2.5f);
            b.feltThickness = t;
            b.feltExponent = softFeltExponent;
            b.feltDamping = b.tipDamping;
            b.feltStiffness = std::min (Km, Km * std::pow (softFeltStiffness / Km, s));
        }
    }

    // The tip's cap follows its modulus: a tip softened to a tenth gets a tenth of the cap.
    // Hardening enters just when an earlier softening left a softened cap to scale.
    if (E0 > 0.0f && c0 > 0.0f && (h < 0.5f || b.softenedStiffnessCap > 0.0f))
        b.softenedStiffnessCap = (b.tipModulus / E0) * c0;
}

SheetContactSide makeSheetContactSide (float E, float nu, float rho, float h)
{
    SheetContactSide s;
    const float oneMinusNu2 = 1.0f - nu * nu;
    s.plateModulus = E / oneMinusNu2;
    // Bending stiffness per unit width. E = 2e11, nu = 0.3, rho = 7800 and h = 0.001 give about
    // 18.3 N m and an impedance near 96 N s/m. Doubling h makes the impedance four times as large.
    const float D = E * h * h * h / (12.0f * oneMinusNu2);
    s.impedance = 8.0f * std::sqrt (D * rho * h);
    s.halfThickness = h / 2.0f;
    return s;
}

float faceWeightForAngle (float angle)
{
    float t = (angle - 8.0f) / 27.0f;
    // NaN is caught before the clamp, which would return it. The cubic below is flat at both ends;
    // 21.5 degrees gives 0.5 and 30 degrees about 0.91.
    t = std::isnan (t) ? 0.0f : std::clamp (t, 0.0f, 1.0f);
    return t * t * (3.0f - 2.0f * t);
}

ContactLaw makeContactLaw (const BeaterPreset& b, const SheetContactSide& side, float w)
{
    ContactLaw law;
    const float shaftContactRadius = side.halfThickness > 0.0f ? std::sqrt (b.shaftRadius * side.halfThickness) : b.shaftRadius;
    // Radius and modulus are blended in the logarithm, so w = 0.5 gives the geometric mean. Both
    // inputs must be above 0 even at weight 0, as 0 times an infinite logarithm is NaN.
    law.radius = std::exp (w * std::log (b.tipRadius) + (1.0f - w) * std::log (shaftContactRadius));
    law.modulus = std::exp (w * std::log (b.tipModulus) + (1.0f - w) * std::log (b.shaftModulus));
    law.hertzStiffness = (4.0f / 3.0f) * std::sqrt (law.radius) / (1.0f / law.modulus + 1.0f / side.plateModulus);
    law.exponent = usableExponent (b.exponent);
    law.coreDamping = w * b.tipDamping + (1.0f - w) * b.shaftDamping;

    float cap = b.stiffnessCap;
    if (b.softenedStiffnessCap > 0.0f && b.stiffnessCap > 0.0f && b.softenedStiffnessCap != b.stiffnessCap)
        cap = std::exp ((1.0f - w) * std::log (b.stiffnessCap) + w * std::log (b.softenedStiffnessCap));
    // The circumference 2 pi R turns the parameter's N/m^2 into a stiffness: 1.9e8 at R = 0.005 m
    // becomes about 6e6 N/m.
    law.capStiffness = cap > 0.0f ? cap * 2.0f * piFloat * law.radius : 0.0f;
    // The knee is where k * x^p equals cap * x, so the force does not jump when coreForce changes
    // form.
    law.capCompression = law.capStiffness > 0.0f && law.hertzStiffness > 0.0f && law.exponent > 1.0f
                             ? std::pow (law.capStiffness / law.hertzStiffness, 1.0f / (law.exponent - 1.0f))
                             : 0.0f;

    if (b.feltThickness > 0.0f && b.feltStiffness > 0.0f && w > 0.0f)
    {
        // At w = 0 the thickness stays 0, and hasFelt() then switches the layer off throughout the
        // law.
        law.feltThickness = b.feltThickness * w;
        law.feltStiffness = b.feltStiffness;
        law.feltExponent = usableExponent (b.feltExponent);
        law.feltDamping = b.feltDamping;
    }
    law.effectiveMass = b.mass * (w * b.tipMassFraction + (1.0f - w) * b.shaftMassFraction);
    return law;
}

float ContactLaw::coreForce (float x) const
{
    if (capStiffness == 0.0f || x <= capCompression)
        return hertzStiffness * std::pow (x, exponent);
    return capStiffness * x;
}

float ContactLaw::elasticForce (float delta) const
{
    if (! (delta > 0.0f))
        return 0.0f;
    if (! hasFelt())
        return coreForce (delta);
    if (delta <= feltThickness)
        return feltStiffness * std::pow (delta, feltExponent);
    // Felt and core are stacked: past its thickness the felt holds its full force, and the core
    // takes the remaining travel from zero.
    return feltStiffness * std::pow (feltThickness, feltExponent) + coreForce (delta - feltThickness);
}

float ContactLaw::contactForce (float delta, float u) const
{
    const float Fe = elasticForce (delta);
    const bool feltCarries = hasFelt() && Fe <= feltStiffness * std::pow (feltThickness, feltExponent);
    const float a = feltCarries ? feltDamping : coreDamping;
    // Opening uses the quotient because 1 + a * u turns negative for a fast separation. With a =
    // 0.25 and u = -8 the product would give -Fe, while the quotient gives Fe / 3.
    return u >= 0.0f ? Fe * (1.0f + a * u) : Fe / (1.0f - a * u);
}

float ContactLaw::contactEnergy (float delta) const
{
    if (! (delta > 0.0f))
        return 0.0f;
    const auto core = [this] (float x) {
        if (! (x > 0.0f))
            return 0.0f;
        const float p1 = exponent + 1.0f;
        if (capStiffness == 0.0f || x <= capCompression)
            return hertzStiffness * std::pow (x, p1) / p1;
        const float xc = capCompression;
        return hertzStiffness * std::pow (xc, p1) / p1 + capStiffness * (x * x - xc * xc) / 2.0f;
    };
    if (! hasFelt())
        return core (delta);
    const float q1 = feltExponent + 1.0f;
    if (delta <= feltThickness)
        return feltStiffness * std::pow (delta, q1) / q1;
    // Three shares of work: compressing the felt fully, pushing on against its constant full
    // force, and compressing the core. Together they integrate elasticForce.
    return feltStiffness * std::pow (feltThickness, q1) / q1
           + feltStiffness * std::pow (feltThickness, feltExponent) * (delta - feltThickness) + core (delta - feltThickness);
}

float ContactLaw::tangentStiffness (float delta) const
{
    if (! (delta > 0.0f))
        return 0.0f;
    if (hasFelt() && delta <= feltThickness)
        return feltExponent * feltStiffness * std::pow (delta, feltExponent - 1.0f);
    // Without felt the thickness is 0 and x is delta itself. With felt the slope falls back to 0
    // where the core begins to yield.
    float x = delta - feltThickness;
    if (! (x > 0.0f))
        x = 0.0f;
    if (capStiffness > 0.0f && x > capCompression)
        return capStiffness;
    return exponent * hertzStiffness * std::pow (x, exponent - 1.0f);
}

float ContactLaw::maxCompression (float m, float v) const
{
    const float E = m * v * v / 2.0f;
    // Felt, core and cap are inverted numerically: doubling brackets the root, then halving
    // narrows it, which relies on energy rising with compression. The step limit ends the doubling
    // if the energy never reaches E.
    float hi = 0.001f;
    for (int i = 0; i < 40 && contactEnergy (hi) < E; ++i)
        hi *= 2.0f;
    float lo = 0.0f;
    for (int i = 0; i < 48; ++i)
    {
        const float mid = (lo + hi) / 2.0f;
        if (E > contactEnergy (mid))
            lo = mid;
        else
            hi = mid;
    }
    return (lo + hi) / 2.0f;
}

float bendingWavenumber (float f, float E, float nu, float rho, float h)
{
    const float c = std::pow (12.0f * (1.0f - nu * nu) * rho * h / (E * h * h * h), 0.25f);
    return c * std::sqrt (2.0f * piFloat * f);
}

namespace
{
float discAverage (double x)
{
    // Below 1e-4 the quotient differs from 1 by about x^2 / 8, too little for a float to show, and
    // the branch avoids 0 / 0. NaN yields 1 too.
    return x >= 1e-4 ? (float) (2.0 * besselJ1 (x) / x) : 1.0f;
}
} // namespace

float contactAveraging (float k, float a)
{
    return discAverage ((double) k * (double) a);
}

void contactAveragingForModes (const float* frequencies, int n, float a, float E, float nu, float rho, float h, float* out)
{
    if (n <= 0)
        return;
    // Same factor as in bendingWavenumber, taken once for the loop; the two expressions must stay
    // equal for results to match contactAveraging.
    const float c = std::pow (12.0f * (1.0f - nu * nu) * rho * h / (E * h * h * h), 0.25f);
    for (int i = 0; i < n; ++i)
        out[i] = discAverage ((double) (c * std::sqrt (2.0f * piFloat * frequencies[i])) * (double) a);
}

double besselJ0 (double x)
{
    const double ax = std::fabs (x);
    // A rational fit in x^2 serves small arguments; from 8 on, a decaying cosine with corrections
    // in powers of 8 / x takes over.
    if (ax < 8.0)
    {
        const double y = x * x;
        const double n = 57568490574.0 + y * (-13362590354.0 + y * (651619640.7 + y * (-11214424.18 + y * (77392.33017 + y * (-184.9052456)))));
        const double d = 57568490411.0 + y * (1029532985.0 + y * (9494680.718 + y * (59272.64853 + y * (267.8532712 + y * 1.0))));
        return n / d;
    }
    const double z = 8.0 / ax;
    const double y = z * z;
    const double xx = ax - 0.785398164;
    const double p = 1.0 + y * (-0.1098628627e-2 + y * (0.2734510407e-4 + y * (-0.2073370639e-5 + y * 0.2093887211e-6)));
    const double q = -0.1562499995e-1 + y * (0.1430488765e-3 + y * (-0.6911147651e-5 + y * (0.7621095161e-6 - y * 0.934935152e-7)));
    return std::sqrt (0.636619772 / ax) * (std::cos (xx) * p - z * std::sin (xx) * q);
}

double besselJ1 (double x)
{
    const double ax = std::fabs (x);
    if (ax < 8.0)
    {
        const double y = x * x;
        const double n = x * (72362614232.0 + y * (-7895059235.0 + y * (242396853.1 + y * (-2972611.439 + y * (15704.48260 + y * (-30.16036606))))));
        const double d = 144725228442.0 + y * (2300535178.0 + y * (18583304.74 + y * (99447.43394 + y * (376.9991397 + y * 1.0))));
        return n / d;
    }
    const double z = 8.0 / ax;
    const double y = z * z;
    const double xx = ax - 2.356194491;
    const double p = 1.0 + y * (0.183105e-2 + y * (-0.3516396496e-4 + y * (0.2457520174e-5 + y * (-0.240337019e-6))));
    const double q = 0.04687499995 + y * (-0.2002690873e-3 + y * (0.8449199096e-5 + y * (-0.88228987e-6 + y * 0.105787412e-6)));
    const double r = std::sqrt (0.636619772 / ax) * (std::cos (xx) * p - z * std::sin (xx) * q);
    return x < 0.0 ? -r : r;
}

double besselJn (int n, double x)
{
    if (n == 0)
        return besselJ0 (x);
    if (n == 1)
        return besselJ1 (x);
    // Orders from 2 up vanish at x = 0, and leaving here keeps 2 / x finite.
    if (n < 0 || x == 0.0 || std::isnan (x))
        return 0.0;

    const double tox = 2.0 / x;
    if (x > n)
    {
        // Upward recurrence is stable above the order.
        double jm = besselJ0 (x), j = besselJ1 (x);
        for (int k = 1; k < n; ++k)
        {
            const double jp = k * tox * j - jm;
            jm = j;
            j = jp;
        }
        return j;
    }

    // Miller's downward recurrence, normalised by J0 + 2 (J2 + J4 + ...) = 1.
    const int m = 2 * ((n + (int) std::sqrt (40.0 * n)) / 2);
    bool even = false;
    double jp = 0.0, j = 1.0, result = 0.0, sum = 0.0;
    for (int k = m; k > 0; --k)
    {
        const double jm = k * tox * j - jp;
        jp = j;
        j = jm;
        // Just the ratios matter in the end, so the four running values shrink together before
        // they can overflow.
        if (std::fabs (j) > 1e10)
        {
            j *= 1e-10;
            jp *= 1e-10;
            result *= 1e-10;
            sum *= 1e-10;
        }
        if (even)
            sum += j;
        even = ! even;
        if (k == n)
            result = jp;
    }
    // The loop ends with j at order 0, which the sum counted once; doubling and subtracting it
    // leaves the normalising series.
    sum = 2.0 * sum - j;
    return result / sum;
}

} // namespace kestrilon::sheet
