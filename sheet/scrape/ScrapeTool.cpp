#include "sheet/scrape/ScrapeTool.h"

#include "sheet/bank/ModeBank.h"
#include "sheet/scrape/ScrapeKernel.h"

#include <algorithm>
#include <cmath>

namespace kestrilon::sheet
{

namespace
{
constexpr double silentEnergy = 1e-24; // the tool falls silent below this

scrape_kernel::Slots slotsOf (ScrapeCoupling& c)
{
    return { c.q, c.p, c.phi11, c.phi12, c.phi21, c.phi22, c.dispResponse, c.velResponse,
             c.rawShape, c.bandShape, c.pickupL, c.pickupR, c.occupiedSlots() };
}

} // namespace

ScrapeTool::ScrapeTool()
{
    prepare (48000.0);
}

void ScrapeTool::prepare (double rate)
{
    motion.prepare (rate);
    contact.prepare();
    window.prepare (motion.sampleRate);
    reset();
}

void ScrapeTool::reset()
{
    motion.reset();
    contact.reset (motion.controls.grip);
    window.reset();
    controlNow = true;
}

void ScrapeTool::setControls (const kestrilon::ScrapeControls& controls)
{
    motion.setControls (controls);
}

void ScrapeTool::setProgram (const kestrilon::ScrapeProgram& program, bool useProgramPath)
{
    motion.setProgram (program, useProgramPath);
}

void ScrapeTool::startProgram (double pressure)
{
    motion.startProgram (pressure);
    controlNow = true;
}

void ScrapeTool::requestFullRefresh()
{
    controlNow = true;
    window.fullRefresh = true;
    window.forgetForesight();
}

void ScrapeTool::loadModel (ScrapeCoupling& coupling, const SheetModel& model, bool fresh)
{
    window.loadModel (coupling, model, fresh, motion.controls.malletGive);
}

ScrapeStatus ScrapeTool::status() const
{
    ScrapeStatus s;
    s.contactX = motion.contactX;
    s.contactY = motion.contactY;
    s.active = ! motion.isIdle();
    s.programmePlaying = motion.programPlaying;
    s.programmeTime = (double) motion.programSampleCount * motion.samplePeriod;
    s.programmeSpeedClamped = motion.programSpeedClamped;
    s.programmeLength = motion.programLength;
    s.programmeSpeed = motion.programSpeed;
    return s;
}

// ---------------------------------------------------------------------------------------------
// Per-sample step

void ScrapeTool::process (ScrapeCoupling& cp, const SheetModel& model, const PackedBasis* basis, ModeBank& bank,
                          double* outL, double* outR, float* force, int n)
{
    if (basis != nullptr && ! basisMatchesModel (model, basis))
        basis = nullptr;
    scrape_kernel::Slots slots = slotsOf (cp);
    scrape_kernel::TwoPoleForm form { twoPole.a1, twoPole.a2, twoPole.b1, twoPole.b0, twoPole.last, twoPole.ahead };

    // Between control steps the slots run in two-pole form, which knows each sample's contact
    // velocity before the sample's pass; q and p are written back before a control step and at
    // the end (between calls the engine may reload the slots).
    bool running = false;
    double lastForce = 0.0;     // the last sample's contact force, not yet in q and p
    double aheadVelocity = 0.0; // the next sample's contact velocity without lastForce
    auto stopRunning = [&] {
        if (running)
            scrape_kernel::endTwoPole (slots, form, lastForce);
        running = false;
    };

    for (int i = 0; i < n; ++i)
    {
        if (controlNow || motion.sampleCounter % frameLength == 0)
        {
            stopRunning();
            controlNow = false;
            controlStep (cp, model, basis, bank);
        }
        if (! running)
        {
            slots.count = cp.occupiedSlots();
            aheadVelocity = scrape_kernel::beginTwoPole (slots, form);
            lastForce = 0.0;
            running = true;
        }
        motion.stepSample();
        contact.stepOutputGain (motion.pressureNow, motion.rampLength);
        motion.stepDrive();

        // The friction solve runs inside the pass that makes this sample's step of the slots.
        const double vs = aheadVelocity + lastForce * form.contactVelocity;
        ScrapeFriction::Solver* solver = contact.beginSolve (vs, motion.driveVelocity, motion.pressureNow);
        double L = 0.0, R = 0.0;
        aheadVelocity = scrape_kernel::stepTwoPole (slots, form, lastForce, L, R, solver);
        const double F = contact.finishSolve();
        force[i] = contact.forceSignal (F, motion.sampleRate);
        L += F * form.left;
        R += F * form.right;
        if (! std::isfinite (L) || ! std::isfinite (R))
        {
            // Every slot to rest; the next sample's contact meets a sheet at rest.
            clearScrapeCoupling (cp);
            running = false;
            continue;
        }
        outL[i] += L * contact.outputGain;
        outR[i] += R * contact.outputGain;
        lastForce = F;
    }
    stopRunning();

    cp.active = true;
    if (isIdle())
    {
        double E = 0.0;
        const int occupied = cp.occupiedSlots();
        for (int j = 0; j < occupied; ++j)
            E += cp.slotEnergy (j);
        if (E < silentEnergy && std::fabs (contact.lastScaledForce) < 1e-30)
            fallSilent (cp);
    }
}

void ScrapeTool::fallSilent (ScrapeCoupling& cp)
{
    clearScrapeCoupling (cp);
    contact.fallSilent();
}

// ---------------------------------------------------------------------------------------------
// Control step

void ScrapeTool::controlStep (ScrapeCoupling& cp, const SheetModel& model, const PackedBasis* basis, ModeBank& bank)
{
    const kestrilon::ScrapeControls& controls = motion.controls;
    contact.controlStep (controls.grip, controls.malletGive, motion.sampleRate);
    motion.controlStep (model.lengthX, model.lengthY);

    // Where the contact will be at the next control steps if nothing but the motion moves it: the
    // shapes there are taken in the same pass over the basis rows, and used only if the frame's
    // contact turns out to be exactly that point.
    double nextX[ScrapeModeWindow::framesForeseen], nextY[ScrapeModeWindow::framesForeseen];
    int next = 0;
    if (window.wantsForesight (model, basis, motion.contactX, motion.contactY))
    {
        foresight = motion;
        for (; next < ScrapeModeWindow::framesForeseen; ++next)
        {
            for (int s = frameLength - (int) (foresight.sampleCounter % frameLength); s > 0; --s)
            {
                foresight.stepSample();
                foresight.stepDrive();
            }
            foresight.controlStep (model.lengthX, model.lengthY);
            nextX[next] = foresight.contactX;
            nextY[next] = foresight.contactY;
        }
    }
    contact.plateMobility = window.maintain (cp, model, basis, bank, motion.contactX, motion.contactY,
                                             controls.malletGive, cp.active, nextX, nextY, next);
    // Modes and a holder far below hearing are set to rest before their states turn subnormal,
    // which would slow every sample while the rest of the sheet rings on.
    window.flushTinySlots (cp);
    contact.flushTinyHolder (motion.driveVelocity);
    contact.normalise (model, controls.malletGive);
    if (! isIdle())
        window.refreshBank (cp, model, basis, bank);
}

} // namespace kestrilon::sheet
