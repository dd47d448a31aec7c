#pragma once

#include "core/ScrapeProgram.h"
#include "core/SheetSettings.h"

#include <cstdint>

namespace kestrilon::sheet
{

/** One sample of a linear ramp toward a target that lands exactly on it after `left` samples. */
inline void scrapeRampStep (double& now, double target, double step, int32_t& left)
{
    if (left > 0)
    {
        now += step;
        if (--left == 0)
            now = target;
    }
}

/** Where the scrape tool's tip is and how fast it is driven: the five 0..1 drive parameters with
    their pressure and speed ramps, the drag gesture, the designed programme's path and envelope,
    and the free scrape back and forth along the panel's path with its soft reversals. Pure
    kinematics in fractions of the sheet and metres per second: it needs no model, only the
    sheet's size at each control step. It keeps the tool's sample clock, whose 64-sample frames
    are the tool's control steps.

    Audio thread (or the export renderer's thread for its own engine); no allocation. Fields are
    readable for the tool's status and tests; the tool writes them only through the operations. */
struct ScrapeMotion
{
    static constexpr int frameLength = 64;

    /** A rate that is not positive or not finite becomes 48000; the ramp lengths follow. */
    void prepare (double sampleRate);
    /** Back to rest with the controls and the programme kept; the contact at the path's start. */
    void reset();
    /** Clamps and stores the panel's eight controls (non-finite values take their defaults). */
    void setControls (const kestrilon::ScrapeControls& controls);
    /** Parameter index 0..4 (clamped) to value 0..1 (clamped; non-finite gives 0). */
    void setParam (int index, double value);
    /** Pointer pressed or moved (down) or released at (x, y), fractions of width and height. */
    void setGesture (bool down, double x, double y);
    /** Copies and repairs the programme and recomputes its distances; playback is not touched. */
    void setProgram (const kestrilon::ScrapeProgram& program, bool useProgramPath);
    /** Plays the programme once at the given pressure 0..1. */
    void startProgram (double pressure);
    /** Ends a playing programme: its pressure ramps away while the tip holds its motion. */
    void stopProgram();

    /** The control step's motion on a sheet of width x height metres: path lengths, the
        programme's envelope and the contact point for the frame. */
    void controlStep (double width, double height);
    /** One sample's clock and pressure ramp. */
    void stepSample();
    /** The sample's drive velocity, after stepSample. */
    void stepDrive() { updateDriveVelocity(); }

    /** No pressure, none on the way, no programme playing or stopping. */
    bool isIdle() const;
    /** The largest of the five drive parameters. */
    double driveLevel() const;

    /** Recomputes the programme's point distances, length, speed and sample count for a sheet of
        width x height metres (not positive or not finite: 0.6 x 1.2). */
    void computeProgramPath (double width, double height);
    /** The point (fractions) at `distance` metres along the programme path. */
    void pointAlongPath (double distance, double& x, double& y) const;

    // Rate, controls and ramps
    double sampleRate = 48000.0;
    double samplePeriod = 1.0 / 48000.0;
    int32_t rampLength = 960;
    int32_t speedRampLength = 14400;
    kestrilon::ScrapeControls controls;
    double params[5] {};
    double pressureTarget = 0.0, pressureNow = 0.0, pressureStep = 0.0;
    int32_t pressureRampLeft = 0;
    double speedTarget = 0.0, speedNow = 0.0, speedStep = 0.0;
    int32_t speedRampLeft = 0;
    uint64_t sampleCounter = 0;
    double driveVelocity = 0.0;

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

    // Contact point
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

private:
    void updateTargets();
    void advanceProgram();
    void endProgram();
    void updateDriveVelocity();
    void freeScrapeDrive();
    void programPoint (int k, double& x, double& y) const;
};

} // namespace kestrilon::sheet
