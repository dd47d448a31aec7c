#pragma once

#include "core/ScrapeProgram.h"
#include "core/SheetSettings.h"
#include "sheet/scrape/ScrapeContact.h"
#include "sheet/scrape/ScrapeCoupling.h"
#include "sheet/scrape/ScrapeModeWindow.h"
#include "sheet/scrape/ScrapeMotion.h"

#include <cstdint>

namespace kestrilon::sheet
{

class ModeBank;
struct PackedBasis;
struct SheetModel;

/** What the scrape tool shows the views: where the tip is and how a designed scrape plays. */
struct ScrapeStatus
{
    double contactX = 0.2, contactY = 0.55; // fractions of width and height
    bool active = false;                    // pressed, or a programme playing or stopping
    bool programmePlaying = false;
    double programmeTime = 0.0;             // s since the programme started
    bool programmeSpeedClamped = false;
    double programmeLength = 0.0;           // m
    double programmeSpeed = 0.01;           // m/s
};

/** A hard tool tip on a compliant holder, pressed onto the sheet and dragged across it. A friction
    law solved every sample couples the tip's slip with the sheet's velocity at the contact, which
    comes from the coupled modes integrated here (ScrapeCoupling); every other mode of the bank
    gets the same force through its input 1. Three parts do the work: the motion (ScrapeMotion:
    gesture, designed programme, free path; pure kinematics), the contact (ScrapeContact: holder,
    friction, force scale) and the mode window (ScrapeModeWindow: the coupled set, the contact
    shapes and the bank's scrape weights).

    Work is done in control frames of 64 samples of the motion's clock: friction coefficients,
    holder, contact shapes, window, normalisation and the bank's scrape weights are refreshed once
    per frame. All tables are fixed arrays inside the object (about 90 KB: keep it on the heap).
    Audio thread only (or the export renderer's thread for its own engine); no locks, no
    allocation after construction. */
class ScrapeTool
{
public:
    static constexpr int frameLength = ScrapeMotion::frameLength;
    static constexpr int minCoupledModes = ScrapeModeWindow::minCoupledModes;
    static constexpr int maxCoupledModes = ScrapeModeWindow::maxCoupledModes;
    static constexpr double restingOutputGain = ScrapeContact::restingOutputGain;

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
    void setCoupledModeCount (int n) { window.setCoupledModeCount (n); }

    /** The palm (bit 0) and pinch (bit 1) flags the coupled modes decay with. */
    void setDampingFlags (int flags) { window.dampingFlags = flags; }

    /** Parameter index 0..4 (clamped) to value 0..1 (clamped; non-finite gives 0). 0..3 come from
        the engine's events, 4 from a playing programme. */
    void setParam (int index, double value) { motion.setParam (index, value); }

    /** Pointer pressed or moved (down) or released at (x, y), fractions of width and height. */
    void setGesture (bool down, double x, double y) { motion.setGesture (down, x, y); }

    /** Copies and repairs the programme and recomputes its distances; playback is not touched.
        With useProgramPath false the programme's first and last points are the panel's ends. */
    void setProgram (const kestrilon::ScrapeProgram& program, bool useProgramPath);
    /** Plays the active programme once at the given pressure 0..1. */
    void startProgram (double pressure);
    /** Ends a playing programme: its pressure ramps away while the tip holds its motion, then the
        free scrape takes over. Nothing while no programme plays. */
    void stopProgram() { motion.stopProgram(); }

    /** A new model was installed: the next sample runs a control step that refreshes the whole
        coupling. */
    void requestFullRefresh();

    /** n samples of the tool (n within one 64-sample frame of the clock, see samplesToFrameEnd):
        adds the coupled modes' output into outL/outR and writes the bank's input-1 signal (the
        time derivative of the scaled force) into force[0..n-1]. basis is used only when it matches
        the model. Audio thread; allocation-free. */
    void process (ScrapeCoupling& coupling, const SheetModel& model, const PackedBasis* basis, ModeBank& bank,
                  double* outL, double* outR, float* force, int n);
    /** Samples left in the clock's current frame, 1..64. */
    int samplesToFrameEnd() const { return frameLength - (int) (motion.sampleCounter % frameLength); }
    /** Moves the clock on by n samples in which the tool did not run (no scrape on the bank). */
    void advanceClock (int n) { motion.sampleCounter += (uint64_t) n; }

    /** Chooses the coupled set for a model being loaded into a bank: fresh for a different model,
        not fresh for the same layout updated in place (coefficients only). Audio thread. */
    void loadModel (ScrapeCoupling& coupling, const SheetModel& model, bool fresh);
    /** Reloads every occupied slot's coefficients after the damping flags changed. */
    void reloadCoupledModes (ScrapeCoupling& coupling, const SheetModel& model) const
    {
        window.reloadCoupledModes (coupling, model);
    }
    /** After the engine silences a bank: when the coupling has set scrape weights, every high
        mode of the bank is set again with weight 0 (also written into scrapeWeight) and
        weightsModified is cleared. Audio thread. */
    void restoreScrapeWeights (ScrapeCoupling& coupling, const SheetModel& model, ModeBank& bank) const
    {
        window.restoreScrapeWeights (coupling, model, bank);
    }
    /** Free ringing of the slots for n samples, added to the outputs at the current output gain:
        for a bank that fades out. */
    void ringCoupledModes (ScrapeCoupling& coupling, double* outL, double* outR, int n) const
    {
        window.ringCoupledModes (coupling, outL, outR, n, contact.outputGain);
    }

    /** No pressure, none on the way, no programme playing or stopping. */
    bool isIdle() const { return motion.isIdle(); }
    /** A designed programme plays or hands over to the free scrape. */
    bool isProgramActive() const { return motion.programPlaying || motion.stopping; }
    bool isProgramPlaying() const { return motion.programPlaying; }
    /** Where the tip is and how the programme plays, for the views. */
    ScrapeStatus status() const;

    /** The parts, read-only: for the tool's tests. */
    const ScrapeMotion& motionState() const { return motion; }
    const ScrapeContact& contactState() const { return contact; }
    const ScrapeModeWindow& windowState() const { return window; }
    /** Mode m's shape at the current contact point, times the model's modal scale. */
    double modeShapeAtContact (const SheetModel& model, const PackedBasis* basis, int m) const
    {
        return window.modeShapeAtContact (model, basis, m);
    }

private:
    void controlStep (ScrapeCoupling& coupling, const SheetModel& model, const PackedBasis* basis, ModeBank& bank);
    void fallSilent (ScrapeCoupling& coupling);

    ScrapeMotion motion;
    ScrapeMotion foresight; // a copy of the motion run ahead to the next control steps
    ScrapeContact contact;
    ScrapeModeWindow window;
    bool controlNow = true;
    // The slots in two-pole form between control steps (see scrape_kernel::TwoPoleForm).
    struct TwoPoleArrays
    {
        static constexpr int n = ScrapeCoupling::slotCapacity;
        alignas (64) double a1[n] {}, a2[n] {}, b1[n] {}, b0[n] {}, last[n] {}, ahead[n] {};
    } twoPole;
};

} // namespace kestrilon::sheet
