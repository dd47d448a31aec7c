#pragma once

#include <cstdint>

namespace kestrilon::sheet
{

/** One impactor: a stick, mallet, ball, rod or hand, in SI units (kg, m, Pa, s/m, N/m^q). */
struct BeaterPreset
{
    float mass = 0.052f;               ///< kg
    float tipRadius = 0.005f;          ///< radius of curvature of the striking tip, m
    float tipModulus = 2e9f;           ///< Young's modulus of the tip, Pa
    float tipDamping = 0.25f;          ///< Hunt-Crossley coefficient of a tip contact, s/m
    float shaftRadius = 0.0072f;       ///< m
    float shaftModulus = 1.2e9f;       ///< Pa
    float shaftDamping = 0.35f;        ///< s/m
    float shaftLength = 0.025f;        ///< length of a shaft's line contact, m
    float tipMassFraction = 0.33f;     ///< share of the mass behind a tip strike
    float shaftMassFraction = 0.59f;   ///< share of the mass behind a shaft contact
    float exponent = 1.5f;             ///< Hertz exponent of the core; 1 or less means 1.5
    float stiffnessCap = 0.0f;         ///< cap parameter, N/m^2; 0 = no cap
    float feltThickness = 0.0f;        ///< m; 0 = no felt
    float feltStiffness = 0.0f;        ///< felt coefficient K_f, N/m^q
    float feltExponent = 2.5f;         ///< felt exponent q; 1 or less means 1.5
    float feltDamping = 0.0f;          ///< s/m while the felt carries the load
    float footprintRadius = 0.0f;      ///< radius of the beater's rounded face, m
    int32_t pointCount = 1;            ///< contact points; 1 = single point
    float pointSpread = 0.0f;          ///< distance over which the points touch down, m
    float softenedStiffnessCap = 0.0f; ///< cap written by softening; 0 = not set
};

/** The sheet as a beater meets it: an infinite plate seen as a dashpot. */
struct SheetContactSide
{
    float plateModulus = 0.0f;  ///< E / (1 - nu^2), Pa
    float impedance = 0.0f;     ///< driving-point impedance 8 sqrt(D rho h), N s/m
    float halfThickness = 0.0f; ///< m
};

/** Impactor preset `index` 0..14 with a tip material and tip size variant for the stick family
    (rows 0 to 3); any other index gives the default record. Any thread. */
BeaterPreset makeBeaterPreset (int index, int tipMaterial, int tipSize);

/** The record each of the engine's six beaters strikes with (index clamped to 0..5):
    "Stick", "Felt mallet", "Rubber mallet", "Superball", "Metal rod", "Hand". */
BeaterPreset beaterPresetForIndex (int beater);

/** Hardens (above 0.5) or softens (below 0.5) the preset in place; 0.5 leaves it unchanged.
    Hardness is clamped to 0..1; NaN or infinite counts as 0.5. Any thread. */
void applyHardness (BeaterPreset& preset, float hardness);

/** The sheet's side of a contact from Young's modulus E (Pa), Poisson's ratio nu, density rho
    (kg/m^3) and thickness h (m). */
SheetContactSide makeSheetContactSide (float E, float nu, float rho, float h);

/** Weight of the tip against the shaft for a strike angle in degrees: 1 at 35 and above,
    0 at 8 and below (and for NaN), smooth between. */
float faceWeightForAngle (float angleDegrees);

/** The force law of one strike: a Hertz core with a stiffness cap, an optional felt layer and
    Hunt-Crossley damping. Compressions in m, rates in m/s, forces in N. */
struct ContactLaw
{
    float radius = 0.0f;          ///< effective radius R, m
    float modulus = 0.0f;         ///< effective beater modulus E_b, Pa
    float hertzStiffness = 0.0f;  ///< k, N/m^p
    float exponent = 1.5f;        ///< p
    float coreDamping = 0.0f;     ///< s/m
    float capStiffness = 0.0f;    ///< N/m; 0 = no cap
    float capCompression = 0.0f;  ///< knee of the cap, m
    float feltThickness = 0.0f;   ///< t_f, m; 0 = no felt
    float feltStiffness = 0.0f;   ///< K_f
    float feltExponent = 2.5f;    ///< q
    float feltDamping = 0.0f;     ///< s/m
    float effectiveMass = 0.0f;   ///< kg

    /** Force of the core law alone on a compression x >= 0. */
    float coreForce (float x) const;
    /** Elastic force at compression delta; 0 for delta <= 0 or NaN. */
    float elasticForce (float delta) const;
    /** Elastic force with damping at compression rate u (positive while closing); never negative. */
    float contactForce (float delta, float u) const;
    /** Energy stored at compression delta, J. */
    float contactEnergy (float delta) const;
    /** d elasticForce / d delta. */
    float tangentStiffness (float delta) const;
    /** Compression at which the stored energy equals m v^2 / 2. */
    float maxCompression (float m, float v) const;

    bool hasFelt() const { return feltThickness > 0.0f; }
};

/** The law of a strike of `preset` on `side` at face weight w (1 = tip). */
ContactLaw makeContactLaw (const BeaterPreset& preset, const SheetContactSide& side, float faceWeight);

/** Flexural wavenumber (rho h omega^2 / D)^(1/4) of the sheet at f Hz, rad/m. */
float bendingWavenumber (float f, float E, float nu, float rho, float h);

/** Average 2 J1(ka)/(ka) of a plane bending wave of wavenumber k over a disc of radius a;
    1 for ka below 1e-4. */
float contactAveraging (float k, float a);

/** out[i] = contactAveraging at the bending wavenumber of frequencies[i] for a contact radius a.
    n <= 0 writes nothing. Allocation-free; safe on the audio thread. */
void contactAveragingForModes (const float* frequencies, int n, float a, float E, float nu, float rho, float h, float* out);

/** Bessel functions of the first kind, double precision. */
double besselJ0 (double x);
double besselJ1 (double x);
double besselJn (int n, double x);

} // namespace kestrilon::sheet
