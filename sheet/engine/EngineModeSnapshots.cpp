// What the engine tells the views about 30 times a second: the ringing low modes, the strike and
// pickup points, energies, peaks, and the shake and scrape state.
#include "sheet/engine/SheetEngine.h"

#include "sheet/scrape/ScrapeCoupling.h"
#include "sheet/scrape/ScrapeTool.h"
#include "sheet/shake/ShakeModel.h"

#include <algorithm>

namespace kestrilon::sheet
{

// Counts samples until an interval has passed, then refills the one reused scratch snapshot and
// publishes it. Since the scratch keeps its old contents, slots without a mode must be overwritten
// too.
void SheetEngine::publishModeSnapshot (int n)
{
    // Cleared before the early return, so the count restarts on every call, not just on those that
    // publish.
    strikesThisCall = 0;
    snapshotCounter += std::max (n, 0);
    if (snapshotCounter < snapshotInterval)
        return;
    ++snapshotId;
    // Carries the overshoot into the next interval but caps it, so a long call publishes once and
    // leaves no backlog. With an interval of 1000, a counter of 1300 leaves 300, while 5000 leaves
    // 999 and the next non-empty call publishes again.
    snapshotCounter = std::min (snapshotInterval - 1, snapshotCounter - snapshotInterval);

    SheetModeSnapshot& s = scratchSnapshot;
    const EngineBank& b = *banks[activeBank];
    const SheetModel* m = b.model;
    s.id = snapshotId;
    s.modelVersion = m != nullptr ? m->version : 0;
    s.modeCount = m != nullptr ? b.lowCount : 0;
    const ScrapeCoupling& cp = *b.coupling;
    double energy = 0.0;
    for (int i = 0; i < SheetModeSnapshot::modeCapacity; ++i)
    {
        if (m != nullptr && i < b.lowCount)
        {
            double a = b.x[i];
            // The coupled scrape part is added to the displayed amplitude only; the energy below
            // uses the bank's own x and v.
            if (cp.active && i < cp.coupledCount)
                a += cp.q[i];
            s.amplitude[i] = a;
            s.frequency[i] = m->lowFrequencyHz[i];
            s.eigenIndex[i] = m->lowEigenIndex[i];
            const double w = m->lowOmega[i];
            energy += 0.5 * w * w * b.x[i] * b.x[i] + 0.5 * b.v[i] * b.v[i];
        }
        else
        {
            s.amplitude[i] = 0.0;
            s.frequency[i] = 0.0f;
            s.eigenIndex[i] = -1;
        }
    }
    // Without a model the points keep the values of the last snapshot that had one.
    if (m != nullptr)
    {
        s.strikeX = (float) m->params.strikeX;
        s.strikeY = (float) m->params.strikeY;
        s.pickupLX = (float) m->params.pickupLX;
        s.pickupLY = (float) m->params.pickupLY;
        s.pickupRX = (float) m->params.pickupRX;
        s.pickupRY = (float) m->params.pickupRY;
    }
    s.lastStrikeKind = lastStrikeKind;
    s.strikeCount = strikeCount;
    s.lowModeEnergy = energy;
    s.bankEnergy = m != nullptr ? b.bank.energy() : 0.0;
    s.peakLeft = output.peakLeft;
    s.peakRight = output.peakRight;
    // The meters gather over all calls since the last publication, so they are cleared only here,
    // after being copied.
    output.peakLeft = output.peakRight = 0.0f;

    const ShakeRuntimeModel* sm = shake->getCurrentModel();
    s.shakeValid = ! shake->isIdle() && sm != nullptr && sm->ready;
    // Bounded by both the vector's size and the mode count, so the read below stays inside q; an
    // invalid model gives 0 and clears every slot.
    const int shakeModes = s.shakeValid ? std::min ((int) sm->q.size(), (int) sm->ritzCount) : 0;
    for (int i = 0; i < SheetModeSnapshot::modeCapacity; ++i)
        s.shakeAmplitude[i] = i < shakeModes ? sm->q[(size_t) i] : 0.0;
    s.shakeBasisVersion = sm != nullptr ? sm->basisVersion : 0;
    s.shakeDrivePosition = shake->getDrivePosition();
    s.shakeDriveVelocity = shake->getDriveVelocity();

    const ScrapeStatus scrapeStatus = scrape->status();
    s.scrapeX = (float) scrapeStatus.contactX;
    s.scrapeY = (float) scrapeStatus.contactY;
    s.scrapeActive = scrapeStatus.active;
    s.programmePlaying = scrapeStatus.programmePlaying;
    s.programmeTime = (float) scrapeStatus.programmeTime;
    s.programmeSpeedClamped = scrapeStatus.programmeSpeedClamped;
    s.programmeLength = (float) scrapeStatus.programmeLength;
    s.programmeSpeed = (float) scrapeStatus.programmeSpeed;

    snapshotRing.publish (s);
}

} // namespace kestrilon::sheet
