#pragma once

#include "core/SheetSettings.h"
#include "sheet/model/SheetBasis.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

namespace kestrilon::sheet
{

/** What the shake model compiles: the hung sheet's geometry, metal, damping, pickups and the
    sample rate, plus the shake model's own knobs. A plain value record copied through a mailbox. */
struct ShakeModelParams
{
    double width = 0.6;          // m
    double height = 1.2;         // m
    int32_t mounting = 0;        // 0 "Hung (bar)"; every other mounting leaves nothing to shake
    int32_t material = 0;        // row of SheetMaterialTable, 0..6
    double thickness = 0.5;      // mm
    int32_t damping = 0;         // 0 "None", 1 "Hand", 2 "Felt"
    double sampleRate = 48000.0; // Hz
    double pickupLX = 0.25;      // fractions 0..1 of width and height, y from the top edge
    double pickupLY = 0.38;
    double pickupRX = 0.83;
    double pickupRY = 0.92;
    double bowAmplitude = 1.0;   // static half-sine bow along the height, in sheet thicknesses
    int32_t rateDivisor = 0;     // model-rate divisor; 0 or less derives it from the sample rate
    bool useMaterialLoss = true; // add the metal's loss factor to the decays
    int32_t axisOrder = 0;       // first axis of the coupling tables: 0 automatic, 2 height, else width
    bool noCostBackoff = false;  // keep the extension factor at 9 whatever the cost
    int32_t serial = 0;          // mailbox post that carried the record
};

/** Point the shake drive pushes on: centred, near the bottom edge, fractions of width and height. */
constexpr double shakeDrivePointX = 0.5;
constexpr double shakeDrivePointY = 0.96;

/** Stiffness of the drive's coupling spring at the drive point, N/m. */
constexpr double shakeDriveStiffness = 20000.0;

/** Most Ritz modes integrated with the membrane coupling. */
constexpr int maxShakeRitzModes = 400;
/** Largest basis (functions) the compiler solves. */
constexpr int maxShakeBasisFunctions = 1024;
/** Most extension pairs (nxExt * nyExt) and most high modes. */
constexpr int maxShakeExtensionPairs = 8192;
constexpr int maxShakeHighModes = 8192;
/** Cap of the estimated cost of one model-rate step. */
constexpr double shakeCostCap = 47.0;
/** Candidates at or above this approximate frequency never get a Rayleigh quotient, Hz. */
constexpr double shakeAnalyticLimitHz = 12600.0;

/** The compiler's solved basis of the hung sheet and what it was solved for. One compile at a
    time per cache. */
struct ShakeBasisCache
{
    std::unique_ptr<SheetModalBasis> basis;
    double width = 0.0;
    double height = 0.0;
    int32_t mounting = -1;
    int32_t material = -1;
    double thickness = 0.0;
    std::vector<BeamGram> xGrams; // free-free functions along the width, entry i is function i
    std::vector<BeamGram> yGrams; // along the height
    int32_t basisVersion = 0;     // bases solved so far
};

/** One linear high mode: eigen-solved (ritzIndex >= 0) or an analytic beam product (x, y). */
struct HighMode
{
    double omega = 0.0;      // rad/s
    int32_t ritzIndex = -1;  // index in the cached basis, -1 for an analytic mode
    int32_t xIndex = -1;     // beam functions of an analytic mode, -1 for an eigen-solved one
    int32_t yIndex = -1;
};

/** Everything one step of the shake model needs. Self-contained: it holds copies of the vectors
    and tables, nothing refers into the cache. Notation of the coupling tables: the first axis has
    length L1 (lengthY when heightFirst, else lengthX), Q1 Gauss nodes x_q with weights g_q; the
    second axis L2, Q2 nodes y_q, weights h_q; phi_a the free-free beam function a of the axis, s_a
    the sine function a. */
struct CompiledShakeModel
{
    bool valid = false;
    bool inactive = true;        // not hung from the bar: nothing is shaken
    ShakeModelParams params;     // clamped, serial included
    int32_t basisVersion = 0;
    int32_t rateDivisor = 1;
    double modelRate = 12000.0;  // Hz
    double timeStep = 1.0 / 12000.0;
    double lengthX = 0.6;        // m
    double lengthY = 1.2;
    double surfaceDensity = 0.0;   // rho h, kg/m^2
    double flexuralRigidity = 0.0; // D, N m
    double ritzTopHz = 0.0;
    double highCeilingHz = 0.0;
    double extensionFactor = 9.0;
    double costEstimate = 0.0;
    int32_t rigidCount = 0;
    int32_t solvedCount = 0;
    int32_t basisNx = 0;
    int32_t basisNy = 0;
    bool freeBeams = true;
    int32_t ritzCount = 0;       // R
    int32_t highRitzCount = 0;   // eigen-solved entries at the head of highModes
    std::vector<HighMode> highModes;           // H entries
    std::vector<int32_t> analyticGridIndex;    // per analytic entry: second index * functionsFirst + first index
    std::vector<int32_t> axisToBasisIndex;     // [first + basisFirst * second] = i * basisNy + j
    std::vector<double> ritzVectors;           // R * basisNx * basisNy, (i, j) at i * basisNy + j
    std::vector<double> highRitzVectors;       // highRitzCount * basisNx * basisNy
    int32_t basisFirst = 0;      // u
    int32_t basisSecond = 0;     // v
    int32_t stressFirst = 0;
    int32_t stressSecond = 0;
    int32_t functionsFirst = 0;  // w1
    int32_t functionsSecond = 0; // w2
    int32_t nodesFirst = 0;      // Q1
    int32_t nodesSecond = 0;     // Q2
    bool heightFirst = false;
    double membraneCoefficient = 0.0; // E h / (8 rho h)

    std::vector<double> secondBasisRows;         // 3 Q2 v: phi_b, phi''_b, phi'_b at y_q, row b
    std::vector<double> firstBasisBlocks;        // 3 Q1 u: block of phi''_a, then phi_a, then phi'_a
    std::vector<double> firstStressWeighted;     // u Q1: s_a(x_q) g_q
    std::vector<double> secondStressWeighted;    // v Q2: s_b(y_q) h_q
    std::vector<double> secondStressByNode;      // Q2 v: transposed
    std::vector<double> firstStressByNode;       // Q1 u: transposed
    std::vector<double> secondFunctionsByNode;   // 3 Q2 w2: phi_b, phi''_b, phi'_b, node-major
    std::vector<double> firstFunctionsByNode;    // 3 Q1 w1: 2 phi''_a, 2 phi_a, -4 phi'_a, node-major
    std::vector<double> stressInverseBiharmonic; // u v: [u b + a]
    std::vector<double> firstBowCurvature;       // Q1
    std::vector<double> secondBowCurvature;      // Q2
    std::vector<double> ritzOmega;               // R, rad/s
    std::vector<double> ritzSigma;               // R, 1/s
    std::vector<double> ritzLeadScale;           // (1 + sigma dt) / cos(omega dt)
    std::vector<double> ritzLagScale;            // (1 - sigma dt) / cos(omega dt)
    std::vector<double> ritzInverseLead;
    std::vector<double> ritzStiffnessTerm;       // (1 / cos(omega dt) - 1) / (2 dt^2)
    std::vector<double> highSigma;               // H
    std::vector<double> highTwoRCos;             // 2 r cos(omega dt), r = exp(-sigma dt)
    std::vector<double> highRSquared;
    std::vector<double> driveRitzShape, driveHighShape;
    std::vector<double> pickupLRitzShape, pickupLHighShape;
    std::vector<double> pickupRRitzShape, pickupRHighShape;
};

/** Defaults, then geometry, metal (clamped to the table), thickness, damping and pickups from the
    settings, and the sample rate. Pure; any thread, the audio thread included. */
ShakeModelParams makeShakeModelParams (const kestrilon::SheetSettings& settings, double sampleRate);

/** True when two records compile to the same model (serial is not compared; NaN never equal).
    Pure; any thread. */
bool sameShakeModelParams (const ShakeModelParams& a, const ShakeModelParams& b);

/** True when two records give a compiled model of the same structure (geometry, metal, thickness,
    rate, bow, divisor, axis order, back-off flag). Pure; any thread. */
bool sameShakeModelLayout (const ShakeModelParams& a, const ShakeModelParams& b);

/** Effective model-rate divisor: rateDivisor when positive, else lround(sampleRate / 12000) at
    least 1, and 1 for a rate that is not finite and positive. Pure; any thread. */
int32_t modelRateDivisor (const ShakeModelParams& params);
int32_t modelRateDivisorForRate (double sampleRate);

/** Compiles the shake model of params into out. False: params invalid (out untouched), the cancel
    flag was seen (out partly written, valid false), or the eigen-solve or an allocation failed (out
    reset, valid false; the cache keeps its previous basis). True: the compile ran to its end and
    out's valid and inactive say what came out. Never throws. Compile thread or a synchronous
    compile; never the audio thread. */
bool compileEngineModel (ShakeBasisCache& cache, const ShakeModelParams& params, CompiledShakeModel& out,
                         const std::atomic<bool>* cancel);

/** Values of every Ritz mode (R) and every high mode (H) at (x, y) in metres. Allocates. */
void evaluateShapesAt (const CompiledShakeModel& model, double x, double y,
                       std::vector<double>& ritzValues, std::vector<double>& highValues);

/** Entry [i * nodes.size() + j] = beamFunction(freeBeams, i, length, nodes[j], derivative). */
std::vector<double> tabulateBeamFunctions (bool freeBeams, int count, const std::vector<double>& nodes,
                                           double length, int derivative);

/** 60 dB decay rate sigma, 1/s, of a shake-model mode at omega (rad/s): a frequency-dependent base
    decay, the damping choice's viscous part and the metal's loss above steel's. */
double shakeModeDecayRate (double omega, int damping, double lossFactor, bool useMaterialLoss);

} // namespace kestrilon::sheet
