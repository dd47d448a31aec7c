#pragma once

#include "sheet/dsp/HighPassSection.h"
#include "sheet/shake/PolyphaseUpsampler.h"
#include "sheet/shake/ShakeCompileService.h"
#include "sheet/shake/ShakeModelCompiler.h"
#include "sheet/snapshots/SheetVisualShapes.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

namespace kestrilon::sheet
{

/** One compiled shake model in the shape the integration reads it, with its own modal state.
    Tables are narrowed to float for the coupling kernel; the per-mode coefficients stay double.
    R Ritz modes, E eigen-solved high modes, H high modes in all; u, v basis functions per axis. */
struct ShakeRuntimeModel
{
    ShakeModelParams params;
    bool empty = true;   // nothing to shake (not valid, or not hung from the bar)
    bool ready = false;  // tables built and drive calibrated
    int32_t basisVersion = 0;
    int32_t rateDivisor = 1;
    double modelRate = 12000.0;
    double timeStep = 1.0 / 12000.0;
    double surfaceDensity = 0.0;
    int32_t ritzCount = 0;      // R
    int32_t highRitzCount = 0;  // E
    int32_t highModeCount = 0;  // H

    // The coefficients of the R + E coupled modes in the u v basis coefficients (column b u + a),
    // split by the modes' symmetry across the sheet's width: a mode of the hung sheet is even or
    // odd about its centre line, so half of its coefficients vanish. Columns are stored in
    // `columnOrder` (even x functions first, then odd), and each group keeps only its half. The
    // forces on the modes are the rows' dot products with the basis forces, so no transposed copy
    // is kept.
    struct ModeGroup
    {
        std::vector<float> table;     // rows x width, padded
        std::vector<int32_t> modes;   // mode of each row; the Ritz modes come first
        int32_t ritzRows = 0;
        int32_t columnStart = 0;      // first stored column in columnOrder
        int32_t width = 0;
    };
    ModeGroup modeGroups[3];          // even, odd, neither (all columns)
    std::vector<int32_t> columnOrder; // stored column -> column b u + a
    std::vector<float> secondBasisRows, firstBasisBlocks, firstStressWeighted, secondStressWeighted,
        secondStressByNode, firstStressByNode, secondFunctionsByNode, firstFunctionsByNode,
        stressInverseBiharmonic, firstBowCurvature, secondBowCurvature;

    struct CouplingDims
    {
        int32_t ritz = 0, coupled = 0, basis = 0, u = 0, v = 0, su = 0, sv = 0, w1 = 0, w2 = 0, q1 = 0, q2 = 0;
        double membraneCoefficient = 0.0;
    } dims;

    /** Scratch of the coupling kernel, sized once when the model is built. */
    struct WorkBuffers
    {
        std::vector<float> qf, coeffs, secondPass, wFirst2, wSecond2, wMixed, bracket, stressHalf, stressProj,
            stressAmp, stressHalf2, stressField, prodA, prodB, prodC, firstPass, gridForce, basisForce, ritzForce;
        std::vector<double> rowEnergy;
        std::vector<float> orderedCoeffs, orderedForce, groupWeights, groupForce; // in columnOrder / group order
    } work;

    std::vector<double> extraDamping; // R: 0.15 omega dt / cos(omega dt)
    std::vector<double> ritzLeadScale, ritzLagScale, ritzInverseLead, ritzStiffnessTerm, ritzOmega;
    std::vector<double> highTwoRCos, highRSquared;
    std::vector<double> driveForce, driveForceHigh; // drive shapes / surface density
    std::vector<double> pickupLRitzShape, pickupRRitzShape, pickupLHighShape, pickupRHighShape;
    std::vector<int32_t> analyticGridIndex;

    std::vector<double> q, qPrev, highQ, highQPrev;
    std::vector<double> sav, savSolution, savResponse, force;

    double displacementLimit = 1e300; // drive displacement limit (m), from the calibration
    double amplitudeScale = 1.0;      // drive amplitude scale, from the calibration
};

/** Builds the runtime model of a compiled one and calibrates its drive (cancel, when given and
    set, cuts the calibration short; the caller then drops the model). An empty model when the
    compiled one is not valid or inactive. Allocates; compile thread or a synchronous compile. */
std::unique_ptr<ShakeRuntimeModel> buildShakeRuntimeModel (const CompiledShakeModel& compiled,
                                                          const std::atomic<bool>* cancel = nullptr);

/** FNV-1a over the fields that make a compile differ (serial and the stored divisor excluded,
    the effective divisor included). Pure; any thread. */
uint64_t hashShakeModelParams (const ShakeModelParams& p);

/** The sheet shaken from its bar: a von Karman modal model of the hung sheet stepped at a reduced
    model rate (about 12 kHz) with an energy-stable integration, driven by a slow slew-limited
    shaker, and raised to the audio rate for the two pickups. Its models are compiled by a
    ShakeCompileService on its own thread and handed to the audio thread without locks; models the
    audio thread gives up are freed on the compile thread.

    Threads: `prepare`, `compileNow` and destruction on the preparing (message or export) thread
    while no audio runs and the compile thread is stopped; everything else on the audio thread,
    allocation- and lock-free. */
class ShakeModel
{
public:
    /** With a compile service of its own (no thread runs until someone starts it). */
    ShakeModel();
    /** With the owner's compile service, which must outlive the model. */
    explicit ShakeModel (ShakeCompileService& compiler);
    ~ShakeModel();

    ShakeModel (const ShakeModel&) = delete;
    ShakeModel& operator= (const ShakeModel&) = delete;

    /** Stops the compile thread, frees every model and starts clean at the rate (48000 when it is
        not finite and positive). Allocates. */
    void prepare (double sampleRate);

    /** Compiles and installs at once on the calling thread (compile thread stopped). False, with the
        old model kept, when the compiler refuses the record or fails, or cancel (may be null) is
        raised before the compile ends. Allocates. */
    bool compileNow (const ShakeModelParams& params, const std::atomic<bool>* cancel = nullptr);

    /** Posts the record to the compile thread when it is new, or once more after a failed compile.
        Audio thread (or the preparing thread while no audio runs). */
    void postParams (const ShakeModelParams& params);

    /** The compile service this model posts to and adopts from. */
    ShakeCompileService& compileService() { return *service; }

    /** Start of every engine render call: takes a newly published model and wakes the model when
        shaking is wanted. Audio thread. */
    void beginBlock();

    /** Back to rest: drive stopped, hold level 0, a pending model made current. Audio thread. */
    void reset();

    /** Shake amount 0..1 (non-finite 0) and rate 3..10 Hz (non-finite 6). Audio thread. */
    void setShake (double amount, double rate);
    /** Second shake amount 0..1 (non-finite 0). Audio thread. */
    void setHoldLevel (double level);
    /** Shaking is allowed only while held. Audio thread. */
    void setHeld (bool held);
    /** Gain mode 1: drive amplitude 0.9 at full shake and output gain 10^-1.3; else 0.4 and
        10^-0.95. Audio thread. */
    void setGainMode (bool mode);
    /** The engine's present output gain, used by the silence detector. Audio thread. */
    void setEngineOutputGain (double gain) { engineOutputGain = gain; }

    /** Adds the shake output to both buffers (count samples). Audio thread. */
    void render (float* left, float* right, int count);

    // What the engine's mode snapshot and the views read. Audio thread (the store: any thread).
    bool isIdle() const { return idle; }
    const ShakeRuntimeModel* getCurrentModel() const { return currentModel; }
    double getDrivePosition() const { return drivePosition; }
    double getDriveVelocity() const { return driveVelocity; }
    VisualShapesStore& getShapesStore() { return service->shapes(); }
    double getSampleRate() const { return sampleRate; }
    int getRateDivisor() const { return rateDivisor; }
    double getShake() const { return shake; }
    double getShakeRate() const { return shakeRate; }
    double getHoldLevel() const { return holdLevel; }
    bool isHeld() const { return held; }
    double getMaxDriveAmplitude() const { return maxDriveAmplitude; }
    double getOutputGain() const { return outputGain; }
    /** Compiles that failed or threw since construction (any thread). */
    uint32_t getFailedCompileCount() const { return service->failedCompileCount(); }

private:
    friend struct ShakeModelTestAccess;
    friend std::unique_ptr<ShakeRuntimeModel> buildShakeRuntimeModel (const CompiledShakeModel&,
                                                                      const std::atomic<bool>*);

    /** Most models the audio side can give up between two adoptions: the current, the pending
        and the adopted one. A model is adopted only while the ring has this much room. */
    static constexpr uint32_t retiredReserve = 3;

    // Hand-off.
    void retire (ShakeRuntimeModel* model);
    void retireBacklog();
    void freeAllModels();
    void adoptModel (ShakeRuntimeModel* model);
    void resetDriveAtRest();
    void applyDriveTarget();
    bool shakingWanted() const;

    // Dynamics (one model step).
    void stepModel();
    double evaluateCoupling();
    void advanceCoupledModes();
    void projectEnergy (double s);
    void advanceHighModes (double a);
    void readPickups();
    void resetState();
    void startPickupCrossfade (const ShakeRuntimeModel& outgoing, const ShakeRuntimeModel& incoming);

    // Drive, rendering, silence and calibration.
    void setDriveTarget (double level, double rate);
    void advanceDrive (double dt, double amplitudeFactor, double limit);
    void tryWake();
    void switchToModel (ShakeRuntimeModel* model);
    void designSilenceFilters (double modelRate);
    void detectSilence (double left, double right);
    static void calibrateDrive (ShakeRuntimeModel& model, const std::atomic<bool>* cancel);
    bool trialRun (double level, double rate, const std::atomic<bool>* cancel);

    // Rate and hand-off state.
    double sampleRate = 48000.0;
    int32_t rateDivisor = 4;
    std::unique_ptr<ShakeCompileService> ownService;
    ShakeCompileService* service = nullptr;
    uint32_t postCount = 0;
    ShakeRuntimeModel* currentModel = nullptr;  // owned (borrowed in a calibration trial)
    ShakeRuntimeModel* pendingModel = nullptr;  // owned
    // Models given up while the retired ring was full, handed over as soon as it has room; never
    // dropped. Adoption waits for room, so this stays empty in practice.
    ShakeRuntimeModel* backlog[retiredReserve] = {};
    ShakeModelParams lastPostedParams;
    bool lastPostedValid = false;
    int32_t retryBudget = 1;

    // Controls.
    double shake = 0.0;
    double shakeRate = 6.0;
    double holdLevel = 0.0;
    bool held = true;
    bool idle = true;
    bool gainMode = false;
    double maxDriveAmplitude = 0.4;
    double outputGain = 0.11220184543019636; // 10^-0.95
    bool safetyEnabled = true;
    PolyphaseUpsampler upsamplerL, upsamplerR;
    int32_t crossfadeRemaining = 0;
    int32_t crossfadeLength = 1;

    // Dynamic state.
    double safetyGain = 1.0;
    double dampingBoost = 0.0;
    double savPsi = 0.0;
    double savSurplus = 0.0;
    double savPrevRoot = 0.0;
    double savRatio = 1.0;
    bool savStarted = false;
    double couplingEnergy = 0.0;
    double totalEnergy = 0.0;
    double highOutL = 0.0, highOutR = 0.0;
    double outL = 0.0, outR = 0.0;
    int32_t pickupFadeRemaining = 0;
    int32_t pickupFadeLength = 1;
    std::vector<double> oldPickupL, oldPickupR, oldPickupLHigh, oldPickupRHigh;
    int32_t blowUps = 0;

    // Drive and render state.
    double drivePosition = 0.0;
    double driveVelocity = 0.0;
    double drivePhase = 0.0;
    double driveAmplitude = 0.0;
    double driveRate = 6.0;
    double targetAmplitude = 0.0;
    double targetRate = 6.0;
    double fadeInGain = 1.0;
    double fadeInStep = 0.0;
    int32_t phaseCounter = 0;
    int32_t fadeOutRemaining = 0;
    int32_t silenceCounter = 0;
    HighPassSection silenceSections[2];
    double silenceState[2][2][2] = {}; // [section][channel][z1, z2]
    double engineOutputGain = 0.15;
    double detectedLevel = 0.0;
};

} // namespace kestrilon::sheet
