#pragma once

#include "sheet/dsp/DampedOscillator.h"
#include "sheet/scrape/ScrapeFriction.h"

#include <cstdint>

namespace kestrilon::sheet
{

struct SheetModel;

/** The scrape tool's contact with the sheet: the tip on its compliant holder (a damped oscillator
    tuned by the mallet give), the friction law solved every sample against the sheet's velocity at
    the contact, the normal force's scale for the sheet's impedance and loss, and the output gain
    that follows the pressure. Audio thread; no allocation. Fields are readable for tests. */
struct ScrapeContact
{
    static constexpr double tipMassInverse = 33.333333333333336; // 1 / 0.03 kg
    static constexpr double restingOutputGain = 12.5;

    /** The friction tables; the holder is rebuilt at the next control step. */
    void prepare();
    /** At rest with the grip's friction law. */
    void reset (double grip);
    /** Once per control step: the grip's friction law and, when the give changed, the holder. */
    void controlStep (double grip, double give, double sampleRate);
    /** The normal force's scale for the model's impedance and the loss at the give. */
    void normalise (const SheetModel& model, double give);
    /** The output gain's ramp toward what the pressure so far asks for, once per sample. */
    void stepOutputGain (double pressureNow, int32_t rampLength);
    /** One sample of the holder and the friction at pressure N0 (N before scaling), the drive
        velocity and the sheet's free velocity at the contact vs; returns the contact force F. */
    double solve (double vs, double driveVelocity, double pressureNow)
    {
        if (ScrapeFriction::Solver* s = beginSolve (vs, driveVelocity, pressureNow))
            while (s->step())
            {
            }
        return finishSolve();
    }
    /** solve in two halves around the friction solve, so that its iterations can run between
        other work: beginSolve makes the holder's free step and brackets the friction solve and
        returns the solver to step until it answers false (null when the tip is not pressed);
        finishSolve applies the friction to the holder and returns F. Nothing of the contact
        changes before finishSolve, so a sample can be begun again. */
    ScrapeFriction::Solver* beginSolve (double vs, double driveVelocity, double pressureNow);
    double finishSolve();
    /** The bank's input-1 signal for the force: the time derivative of the scaled force. */
    float forceSignal (double force, double sampleRate);
    /** A holder far below hearing is set to rest before its state turns subnormal. */
    void flushTinyHolder (double driveVelocity);
    /** After the coupled modes fell silent: the holder at rest, the output gain at rest. */
    void fallSilent();

    ScrapeFriction friction;
    double referenceImpedance = 2.997633642494722;

    // Holder
    double lastGive = -1.0;
    double holderDampingRatio = 0.5;
    OscillatorStep holderStep;
    double holderDispGain = 0.0, holderVelGain = 0.0;
    double holderDisplacement = 0.0, holderVelocity = 0.0;

    // Force normalisation and output gain
    double pressureScale = 1.0;
    double lossRatio = 1.0;
    double pressurePeak = 0.5;
    double outputGain = restingOutputGain, outputGainTarget = restingOutputGain, outputGainStep = 0.0;
    int32_t outputGainRampLeft = 0;

    // Step state
    double lastSlip = 0.0;
    double lastScaledForce = 0.0;
    double plateMobility = 0.0;

    // The sample between beginSolve and finishSolve
    struct SampleInProgress
    {
        double driveVelocity = 0.0;
        double holderDisplacement = 0.0, holderVelocity = 0.0; // after the holder's free step
        double normalForce = 0.0, slidingForce = 0.0;           // N and the feed-forward force C
        bool pressed = false;
    } sample;
    ScrapeFriction::Solver solver;
};

} // namespace kestrilon::sheet
