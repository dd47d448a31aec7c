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

double slotEnergy (const ScrapeCoupling& c, int i)
{
    return c.q[i] * c.q[i] * c.omegaSquared[i] + c.p[i] * c.p[i];
}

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

    // A sample's force reaches the slots in the same pass as the next sample's free step; the
    // force of the last sample before a control step or the end is applied on its own.
    bool pending = false;
    double pendingForce = 0.0, pendingGain = 0.0;
    int pendingSample = 0;
    // The read-out of the pending sample; false when it was not finite and the slots were cleared.
    auto finishPending = [&] (double L, double R) {
        pending = false;
        if (! std::isfinite (L) || ! std::isfinite (R))
        {
            clearScrapeCoupling (cp);
            return false;
        }
        outL[pendingSample] += L * pendingGain;
        outR[pendingSample] += R * pendingGain;
        return true;
    };
    auto flushPending = [&] {
        if (! pending)
            return;
        double L = 0.0, R = 0.0;
        scrape_kernel::forceStep (slots, pendingForce, L, R);
        finishPending (L, R);
    };

    for (int i = 0; i < n; ++i)
    {
        if (controlNow || motion.sampleCounter % frameLength == 0)
        {
            flushPending();
            controlNow = false;
            controlStep (cp, model, basis, bank);
        }
        motion.stepSample();
        contact.stepOutputGain (motion.pressureNow, motion.rampLength);
        motion.stepDrive();

        // Free step of the coupled modes and the sheet's velocity at the contact.
        slots.count = cp.occupiedSlots();
        double vs = 0.0;
        if (pending)
        {
            double L = 0.0, R = 0.0;
            vs = scrape_kernel::forceThenFreeStep (slots, pendingForce, L, R);
            if (! finishPending (L, R))
            {
                slots.count = cp.occupiedSlots();
                vs = scrape_kernel::freeStep (slots);
            }
        }
        else
        {
            vs = scrape_kernel::freeStep (slots);
        }

        const double F = contact.solve (vs, motion.driveVelocity, motion.pressureNow);
        force[i] = contact.forceSignal (F, motion.sampleRate);

        pending = true;
        pendingForce = F;
        pendingGain = contact.outputGain;
        pendingSample = i;
    }
    flushPending();

    cp.active = true;
    if (isIdle())
    {
        double E = 0.0;
        const int occupied = cp.occupiedSlots();
        for (int j = 0; j < occupied; ++j)
            E += slotEnergy (cp, j);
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

    contact.plateMobility = window.maintain (cp, model, basis, bank, motion.contactX, motion.contactY,
                                             controls.malletGive, cp.active);
    // Modes and a holder far below hearing are set to rest before their states turn subnormal,
    // which would slow every sample while the rest of the sheet rings on.
    window.flushTinySlots (cp);
    contact.flushTinyHolder (motion.driveVelocity);
    contact.normalise (model, controls.malletGive);
    if (! isIdle())
        window.refreshBank (cp, model, basis, bank);
}

} // namespace kestrilon::sheet
