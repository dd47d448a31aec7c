#pragma once

#include "core/ScrapeProgram.h"
#include "core/SheetSettings.h"
#include "sheet/dsp/DampedOscillator.h"
#include "sheet/scrape/ScrapeCoupling.h"
#include "sheet/scrape/ScrapeFriction.h"

#include <cstdint>

namespace kestrilon::sheet
{

class ModeBank;
struct PackedBasis;
struct SheetModel;

/** A hard tool tip on a compliant holder, pressed onto the sheet and dragged across it. A friction
    law solved every sample couples the tip's slip with the sheet's velocity at the contact, which
    comes from the coupled modes integrated here (ScrapeCoupling); every other mode of the bank
    gets the same force through its input 1. The motion comes from a drag gesture, a playing
    designed scrape or the free scrape back and forth along the panel's path; the normal force is
    the panel pressure times the largest of five 0..1 parameters.

    Work is done in control frames of 64 samples of sampleCounter: friction coefficients, holder,
    contact shapes, window, normalisation and the bank's scrape weights are refreshed once per
    frame. All tables are fixed arrays inside the object (about 90 KB: keep it on the heap).
    Audio thread only (or the export renderer's thread for its own engine); no locks, no
    allocation after construction. The fields are readable for the engine's snapshot and tests;
    the engine writes dampingFlags, controlNow, fullRefresh and sampleCounter as documented. */
class ScrapeTool
{
public:
    static constexpr int frameLength = 64;
    static constexpr int minCoupledModes = 48;
    static constexpr int maxCoupledModes = ScrapeCoupling::slotCapacity;
    static constexpr int beamCapacity = 1024;
    static constexpr double tipMassInverse = 33.333333333333336; // 1 / 0.03 kg
    static constexpr double restingOutputGain = 12.5;

    ScrapeTool();

    /** A rate that is not positive or not finite becomes 48000. Rebuilds the tables, then reset.
        Allocation-free; from the engine's prepare. */
    void prepare (double sampleRate);

    /** Back to idle with the controls, tables, coupled-mode count, holder transition and active
        programme kept. */
    void reset();

    /** Clamps and stores the panel's eight scrape controls (non-finite values take their
        defaults). Every block, on the audio thread. */
    void setControls (const kestrilon::ScrapeControls& controls);

    /** Modes simulated inside the tool, clamped to 48..400; used when a model is next loaded
        fresh. */
    void setCoupledModeCount (int n);

    /** Parameter index 0..4 (clamped) to value 0..1 (clamped; non-finite gives 0). 0..3 come from
        the engine's events, 4 from a playing programme. */
    void setParam (int index, double value);

    /** Pointer pressed or moved (down) or released at (x, y), fractions of width and height. */
    void setGesture (bool down, double x, double y);

    /** Copies and repairs the programme and recomputes its distances; playback is not touched.
        With useProgramPath false the programme's first and last points are the panel's ends. */
    void setProgram (const kestrilon::ScrapeProgram& program, bool useProgramPath);
    /** Plays the active programme once at the given pressure 0..1. */
    void startProgram (double pressure);
    /** Ends a playing programme: its pressure ramps away while the tip holds its motion, then the
        free scrape takes over. Nothing while no programme plays. */
    void stopProgram();

    /** n samples of the tool (n within one 64-sample frame of sampleCounter): adds the coupled
        modes' output into outL/outR and writes the bank's input-1 signal (the time derivative of
        the scaled force) into force[0..n-1]. basis is used only when it matches the model.
        Audio thread; allocation-free. */
    void process (ScrapeCoupling& coupling, const SheetModel& model, const PackedBasis* basis, ModeBank& bank,
                  double* outL, double* outR, float* force, int n);

    /** Chooses the coupled set for a model being loaded into a bank: fresh for a different model,
        not fresh for the same layout updated in place (coefficients only). Audio thread. */
    void loadModel (ScrapeCoupling& coupling, const SheetModel& model, bool fresh);
    /** Reloads every occupied slot's coefficients after the damping flags changed. */
    void reloadCoupledModes (ScrapeCoupling& coupling, const SheetModel& model) const;
    /** After the engine silences a bank: when the coupling has set scrape weights, every high
        mode of the bank is set again with weight 0 (also written into scrapeWeight) and
        weightsModified is cleared. Audio thread. */
    void restoreScrapeWeights (ScrapeCoupling& coupling, const SheetModel& model, ModeBank& bank) const;
    /** Free ringing of the slots for n samples, added to the outputs at the current output gain:
        for a bank that fades out. */
    void ringCoupledModes (ScrapeCoupling& coupling, double* outL, double* outR, int n) const;

    /** No pressure, none on the way, no programme playing or stopping. */
    bool isIdle() const;

    // Configuration and tables
    int32_t dampingFlags = 0;
    double sampleRate = 48000.0;
    double samplePeriod = 1.0 / 48000.0;
    int32_t rampLength = 960;
    int32_t coupledModeCount = 300;
    int32_t speedRampLength = 14400;
    kestrilon::ScrapeControls controls;
    ScrapeFriction friction;
    double beamTable[beamCapacity][4] {};
    double referenceImpedance = 2.997633642494722;

    // Parameters and ramps
    double params[5] {};
    double pressureTarget = 0.0, pressureNow = 0.0, pressureStep = 0.0;
    int32_t pressureRampLeft = 0;
    double pressurePeak = 0.5;
    double speedTarget = 0.0, speedNow = 0.0, speedStep = 0.0;
    int32_t speedRampLeft = 0;
    double outputGain = restingOutputGain, outputGainTarget = restingOutputGain, outputGainStep = 0.0;
    int32_t outputGainRampLeft = 0;

    // Holder
    double lastGive = -1.0;
    double holderDampingRatio = 0.5;
    OscillatorStep holderStep;
    double holderDispGain = 0.0, holderVelGain = 0.0;
    double holderDisplacement = 0.0, holderVelocity = 0.0;

    // Force normalisation
    double pressureScale = 1.0;
    double lossRatio = 1.0;

    // Step state
    double driveVelocity = 0.0;
    double lastSlip = 0.0;
    double lastScaledForce = 0.0;
    uint64_t sampleCounter = 0;
    bool controlNow = true;
    double plateMobility = 0.0;

    // Free path
    double pathLength = 0.0;
    double pathX0 = 0.2, pathY0 = 0.55, pathX1 = 0.8, pathY1 = 0.7;
    double sheetWidth = 0.6, sheetHeight = 1.2;
    double pathPosition = 0.0;
    double direction = 1.0;
    double reversalFrom = 1.0;
    int32_t reversalLeft = 0;

    // Gesture
    bool gestureDown = false, gestureReleasing = false;
    int32_t gestureReleaseLeft = 0;
    double gestureHeldDrive = 0.0;
    double gestureX = 0.5, gestureY = 0.5, gestureStepX = 0.0, gestureStepY = 0.0;
    int32_t gestureStepsLeft = 0;
    uint64_t gestureLastTime = 0;
    double gestureVelX = 0.0, gestureVelY = 0.0;
    double gestureSmoothing = 0.0;
    double gestureDirX = 1.0, gestureDirY = 0.0;
    bool gestureDirValid = false;
    double gestureSign = 1.0;
    int32_t gestureFadeCount = 1073741824;

    // Contact
    double contactX = 0.2, contactY = 0.55;

    // Programme
    kestrilon::ScrapeProgram program;
    bool useProgramPath = false;
    double programDistance[kestrilon::ScrapeProgram::maxPoints] {};
    double programLength = 0.0, programSpeed = 0.01;
    bool programSpeedClamped = false;
    double programSamples = 0.0;
    double programStartPressure = 0.0;
    double programPosition = 0.0;
    uint64_t programSampleCount = 0;
    bool programPlaying = false, stopping = false;
    int32_t stoppingLeft = 0;
    double stoppingHeldDrive = 0.0;
    double pathWidth = 0.6, pathHeight = 1.2;

    // Coupling bookkeeping
    double beamX[beamCapacity] {}, beamY[beamCapacity] {};
    int32_t beamCountX = 0, beamCountY = 0;
    alignas (64) float contactProduct[beamCapacity] {};
    bool productValid = false;
    int32_t refreshCursor = 0;
    bool fullRefresh = true;

    /** Recomputes the programme's point distances, length, speed and sample count for a sheet of
        width x height metres (not positive or not finite: 0.6 x 1.2). */
    void computeProgramPath (double width, double height);
    /** The point (fractions) at `distance` metres along the programme path. */
    void pointAlongPath (double distance, double& x, double& y) const;

    /** First high mode of the window for give g, band b..c and current start d (negative: none). */
    int selectWindow (const ScrapeCoupling& coupling, const SheetModel& model, double g, double b, double c, int d) const;
    /** Moves the window to newStart (by at most 32 modes while the slots ring), keeping ringing
        modes that leave it and handing the bank's scrape weights over. */
    void slideWindow (ScrapeCoupling& coupling, const SheetModel& model, const PackedBasis* basis, ModeBank& bank, int newStart);
    /** Gives the bank's high mode h the scrape weight w (reloading the mode) when it differs. */
    void setBankScrapeWeight (ScrapeCoupling& coupling, const SheetModel& model, ModeBank& bank, int h, float w) const;
    /** Mode m's shape at the current contact point, times the model's modal scale. */
    double modeShapeAtContact (const SheetModel& model, const PackedBasis* basis, int m) const;

private:
    void updateTargets();
    void controlStep (ScrapeCoupling& coupling, const SheetModel& model, const PackedBasis* basis, ModeBank& bank);
    void maintainCoupling (ScrapeCoupling& coupling, const SheetModel& model, const PackedBasis* basis, ModeBank& bank);
    void flushTinyStates (ScrapeCoupling& coupling);
    void normaliseForce (const SheetModel& model);
    void refreshBank (ScrapeCoupling& coupling, const SheetModel& model, const PackedBasis* basis, ModeBank& bank);
    void advanceProgram();
    void endProgram();
    void updateDriveVelocity();
    void freeScrapeDrive();
    void programPoint (int k, double& x, double& y) const;
    void fallSilent (ScrapeCoupling& coupling);
};

} // namespace kestrilon::sheet
