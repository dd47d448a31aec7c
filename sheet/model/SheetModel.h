#pragma once

#include "core/SheetSettings.h"

#include <cstdint>

namespace kestrilon::sheet
{

/** Input of one model build: the sheet's geometry, metal, mounting, damping, the strike and pickup
    points and the sample rate. A plain value record, copied whole between threads. */
struct SheetModelParams
{
    double width = 0.6;          // m, along x
    double height = 1.2;         // m, along y
    int32_t mounting = 0;        // 0 "Hung (bar)", 1 "Hung (corners)", 2 "Simply supported", 3 "Free"
    int32_t material = 0;        // row of SheetMaterialTable, 0..6
    double thickness = 0.5;      // mm
    int32_t damping = 0;         // 0 "None", 1 "Hand", 2 "Felt"
    double sampleRate = 48000.0; // Hz
    double strikeX = 0.72;       // fractions 0..1 of width and height, y from the top edge
    double strikeY = 0.39;
    double pickupLX = 0.25;
    double pickupLY = 0.38;
    double pickupRX = 0.83;
    double pickupRY = 0.92;
    uint8_t useMaterialLoss = 1; // add the metal's loss factor to every mode's decay
    uint8_t longDecay = 1;       // long base-decay law
    int32_t version = 0;         // model version, set by whoever posts the record
};

/** The compiled modal model of the sheet: one fixed-capacity record of plain data without pointers,
    so it can be copied whole between the builder's record, publish slots and the engine's slots.
    It is large (about 950 KB): owners allocate it once, on the heap, and reuse it.

    Modes are numbered in ascending frequency. Modes 0..lowCount-1 sit in the double-precision low
    block; mode lowCount + k is entry k of the high arrays. Gains are shapes times modalScale, i.e.
    displacement per unit-mass modal coordinate. Entries past the counts keep whatever an earlier
    build left there: readers bound every loop by the counts. */
struct SheetModel
{
    static constexpr int lowCapacity = 48;
    static constexpr int modeCapacity = 8192;
    static constexpr int highCapacity = modeCapacity;
    static constexpr int dampingStates = 4; // palm (bit 0) and pinch (bit 1) held or not

    SheetModel();

    int modeCount() const { return lowCount + highCount; }

    // Header
    int32_t version = 0;
    SheetModelParams params;        // after the builder's clamps
    double sampleRate = 48000.0;
    float youngsModulus = 2e11f;    // Pa
    float poissonRatio = 0.3f;
    float density = 7850.0f;        // kg/m^3
    float thicknessMetres = 0.0005f;
    int32_t candidateCount = 0;     // mode candidates below the frequency limit
    int32_t unsampledCount = 0;     // leading modes kept with weight 1
    double sampleWeight = 1.0;      // amplitude weight of the thinned modes
    double maxFrequencyHz = 0.0;
    int32_t basisModeCount = 0;     // how many modes are Ritz modes
    int32_t lowCount = 0;           // min(total, lowCapacity)

    // Low block
    double lowOmega[lowCapacity] {};         // undamped angular frequency, rad/s
    double lowSigma[lowCapacity] {};         // decay rate, 1/s
    double lowStrikeGain[lowCapacity] {};    // shape at the strike point times the amplitude weight
    double lowPickupLGain[lowCapacity] {};
    double lowPickupRGain[lowCapacity] {};
    float lowFrequencyHz[lowCapacity] {};
    int32_t lowEigenIndex[lowCapacity] {};   // Ritz index, -1 for analytic modes and unused entries

    int32_t highCount = 0;                // total - lowCount

    // High arrays: entry k is mode lowCount + k
    double highDampedHz[highCapacity] {};    // damped frequency, Hz
    double highT60[highCapacity] {};         // 60 dB decay time, s
    float highFrequencyHz[highCapacity] {};  // undamped frequency, Hz
    float highStrikeCoef[highCapacity] {};   // one-sample impulse-response coefficient at the strike point
    float highPickupLGain[highCapacity] {};
    float highPickupRGain[highCapacity] {};

    // Trailer
    int32_t basisVersion = 0;             // number of the Ritz basis the model was built on
    uint8_t freeBeams = 1;                // 1 free-free beam functions, 0 simply supported sines
    double lengthX = 0.6;                 // m, width used by the basis
    double lengthY = 1.2;                 // m, height used by the basis
    double modalScale = 0.0;              // 1 / sqrt(density * h)
    int32_t basisNx = 0;
    int32_t basisNy = 0;
    int32_t extendedNx = 0;               // 1-D functions the analytic modes reach
    int32_t extendedNy = 0;

    // Per mode m
    int16_t modeEigenIndex[modeCapacity] {}; // Ritz index, -1 for an analytic mode
    int16_t modeXIndex[modeCapacity] {};     // x function of an analytic mode, -1 for a Ritz mode
    int16_t modeYIndex[modeCapacity] {};
    float highUnitCoef[highCapacity] {};     // like highStrikeCoef without the strike-point shape
    float palmDamping[modeCapacity] {};      // extra decay rate, 1/s, while the palm is held
    float pinchDamping[modeCapacity] {};     // extra decay rate, 1/s, while the pinch is held

    // Transitions made ahead by the builder (precomputeModeTransitions) for every state of the
    // damping flags, so that installing the model or pressing the palm copies them on the audio
    // thread instead of computing them. A model made by hand has none (transitionsReady 0) and
    // the engine computes them as it installs.
    uint8_t transitionsReady = 0;
    double transitionRate = 0.0;
    int32_t transitionLowCount = 0, transitionHighCount = 0;
    double lowTransition[dampingStates][4][lowCapacity] {}; // a11, a12, a21, a22 of each low mode
    float highA1[dampingStates][highCapacity] {};           // each high mode's two-pole coefficients
    float highA2[dampingStates][highCapacity] {};
    double highDecay[dampingStates][highCapacity] {};       // its 60 dB decay; 0: the bank silences it
};

/** The model parameters of a settings snapshot at a sample rate. Only the material is clamped here
    (to the table); the builder validates and clamps the rest. version is 0. Any thread. */
SheetModelParams makeSheetModelParams (const kestrilon::SheetSettings& settings, double sampleRate);

/** True when every field but version is equal; a NaN anywhere makes the records differ. */
bool sameSheetModelParams (const SheetModelParams& a, const SheetModelParams& b);

/** True when two models' params give the same modes in the same order (only decays and gains may
    differ): equal width, height, mounting, material, thickness and sample rate. */
bool sameModalLayout (const SheetModelParams& a, const SheetModelParams& b);

/** The extra decay rate (1/s) that the held damping flags (bit 0 palm, bit 1 pinch) add to mode m,
    counted over the low modes first and then the high ones. Any thread. */
double dampingExtraDecay (const SheetModel& model, int m, int flags);

} // namespace kestrilon::sheet
