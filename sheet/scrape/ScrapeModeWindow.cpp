/*
 * Keeps a limited set of a sheet's modes coupled to a moving scrape contact and leaves driving the
 * others to the mode bank. Low modes have fixed slots; the rest share a window that slides along
 * the high modes with the give frequency, and a mode that leaves while ringing moves to a
 * lingering slot. maintain makes or reuses the contact's tables, slides the window, drops quiet
 * lingering slots and fills the shapes. refreshBank uses the same tables and scratch arrays to
 * update the bank's second-input gains, so it has to follow maintain.
 */
#include "sheet/scrape/ScrapeModeWindow.h"

#include "core/Numbers.h"
#include "sheet/bank/ModeBank.h"
#include "sheet/model/SheetBasis.h"
#include "sheet/model/SheetModelBuilder.h"
#include "sheet/scrape/ScrapeKernel.h"

#include <algorithm>
#include <cmath>
#include <iterator>

namespace kestrilon::sheet
{

namespace
{
constexpr double sqrtHalf = 0.7071067811865476;
constexpr double sqrtTwo = 1.414213562373095;
constexpr double ringingEnergy = 1e-14;   // a slot above this still rings
constexpr double tinyEnergy = 1e-60;      // a slot this quiet is set to rest
// Most modes that change places in one call while the coupling is active; a longer move is spread
// over several calls.
constexpr int maxSlidePerStep = 32;
constexpr int refreshPerStep = 1024;    // weights refreshed a frame
constexpr int refreshDotsPerStep = 48;   // of which Ritz modes (a dot product over the basis each)

void clearSlotShape (ScrapeCoupling& c, int s)
{
    // Without rawShape no force reaches the slot, and without bandShape it adds nothing to the
    // contact velocity. Transition and pickups stay, so it can ring out.
    c.rawShape[s] = 0.0;
    c.bandShape[s] = 0.0;
}

void copySlot (ScrapeCoupling& c, int from, int to)
{
    // rawShape, bandShape and audible are not copied. slideWindow clears them after a move out of
    // the window, and between lingering slots they are off at both ends.
    c.modeIndex[to] = c.modeIndex[from];
    c.q[to] = c.q[from];
    c.p[to] = c.p[from];
    c.phi11[to] = c.phi11[from];
    c.phi12[to] = c.phi12[from];
    c.phi21[to] = c.phi21[from];
    c.phi22[to] = c.phi22[from];
    c.dispResponse[to] = c.dispResponse[from];
    c.velResponse[to] = c.velResponse[from];
    c.omegaSquared[to] = c.omegaSquared[from];
    c.pickupL[to] = c.pickupL[from];
    c.pickupR[to] = c.pickupR[from];
}

scrape_kernel::Slots slotsOf (ScrapeCoupling& c)
{
    // Filled by position, so the order must follow the fields of Slots; two swapped pointers would
    // still compile.
    return { c.q, c.p, c.phi11, c.phi12, c.phi21, c.phi22, c.dispResponse, c.velResponse,
             c.rawShape, c.bandShape, c.pickupL, c.pickupR, c.occupiedSlots() };
}

} // namespace

void ScrapeModeWindow::prepare (double rate)
{
    // A zero, negative, infinite or NaN rate falls back to 48000, since the modes are loaded with
    // this value.
    sampleRate = rate > 0.0 && std::isfinite (rate) ? rate : 48000.0;
    for (int k = 0; k < beamCapacity; ++k)
    {
        double b = 0.0, s = 0.0, A = 0.0, B = 0.0;
        if (freeBeamCoefficients (k, b, s, A, B))
        {
            beamTable[k][0] = b;
            beamTable[k][1] = s;
            beamTable[k][2] = A;
            beamTable[k][3] = B;
        }
        else
        {
            beamTable[k][0] = beamTable[k][1] = beamTable[k][2] = beamTable[k][3] = 0.0;
        }
    }
}

void ScrapeModeWindow::reset()
{
    // After this the bank's weights, the contact product and the tables taken ahead count as out
    // of date. With foreseenLeft at 0, the next maintain makes its tables anew.
    fullRefresh = true;
    refreshCursor = 0;
    refreshLeft = 0;
    productValid = false;
    nowTables = 0;
    foreseenLeft = 0;
}

void ScrapeModeWindow::setCoupledModeCount (int n)
{
    // Takes effect at the next loadModel, which lays the slots out again if the resulting count
    // differs from the one in use.
    coupledModeCount = std::clamp (n, minCoupledModes, maxCoupledModes);
}

void ScrapeModeWindow::loadModel (ScrapeCoupling& cp, const SheetModel& model, bool fresh, double give)
{
    // The low modes have first claim on the slots and the window gets the rest. With 500 modes, 40
    // of them low, and a limit of 128, nLow is 40 and the window holds 88.
    const int n = std::min (model.modeCount(), (int) coupledModeCount);
    const int nLow = std::min (model.lowCount, n);

    // With an unchanged layout each slot keeps its mode number and only the coefficients are
    // loaded again; the window position and the lingering slots stay.
    if (! fresh && n == cp.coupledCount && nLow == cp.coupledLowCount)
    {
        reloadCoupledModes (cp, model);
        return;
    }

    forgetForesight();
    cp.coupledCount = n;
    cp.coupledLowCount = nLow;
    cp.windowSize = n - nLow;
    cp.lingerCount = 0;
    cp.windowStart = 0;
    const double g = give;
    // selectWindow reads windowSize, so that is set first. The -1 asks for a fresh position, as
    // the old start belongs to another layout.
    cp.windowStart = selectWindow (cp, model, g, g * sqrtHalf, g * sqrtTwo, -1);

    const int W = cp.windowSize;
    for (int i = 0; i < ScrapeCoupling::slotCapacity; ++i)
    {
        cp.rawShape[i] = cp.bandShape[i] = cp.q[i] = cp.p[i] = 0.0;
        if (i < nLow)
        {
            loadCoupledMode (cp, model, i, i, dampingFlags, sampleRate);
        }
        else if (i < n)
        {
            // High mode h sits in window slot h % W, whatever the window's start. For W = 10,
            // start 23 and window slot 1: (1 - 23) % 10 is -2, plus 10 gives r = 8, so the mode is
            // 31, and 31 % 10 is 1 again. Adding W is needed because % keeps the negative sign.
            const int r = ((i - nLow - cp.windowStart) % W + W) % W;
            loadCoupledMode (cp, model, i, model.lowCount + cp.windowStart + r, dampingFlags, sampleRate);
        }
        else
        {
            // Unused slots get the identity transition without responses, shapes or pickups, so a
            // pass over them would change nothing and add nothing.
            cp.modeIndex[i] = 0;
            cp.phi11[i] = cp.phi22[i] = 1.0;
            cp.phi12[i] = cp.phi21[i] = cp.dispResponse[i] = cp.velResponse[i] = 0.0;
            cp.omegaSquared[i] = cp.pickupL[i] = cp.pickupR[i] = 0.0;
            cp.audible[i] = false;
        }
    }
    // This clears only the record of the weights. Later calls skip a weight equal to its record,
    // so the bank's second-input gains have to be 0 as well.
    std::fill (std::begin (cp.scrapeWeight), std::end (cp.scrapeWeight), 0.0f);
    cp.weightsModified = false;
    cp.active = false;
}

void ScrapeModeWindow::reloadCoupledModes (ScrapeCoupling& cp, const SheetModel& model) const
{
    const int occupied = cp.occupiedSlots();
    // A slot whose mode number does not exist in the new model is passed over and keeps its
    // coefficients.
    for (int i = 0; i < occupied; ++i)
        if (cp.modeIndex[i] >= 0 && cp.modeIndex[i] < model.modeCount())
        {
            loadCoupledMode (cp, model, i, cp.modeIndex[i], dampingFlags, sampleRate);
            // Whatever the load leaves in audible, a lingering slot ends up false, as slideWindow
            // set it.
            if (i >= cp.coupledCount)
                cp.audible[i] = false;
        }
}

void ScrapeModeWindow::restoreScrapeWeights (ScrapeCoupling& cp, const SheetModel& model, ModeBank& bank) const
{
    // Nothing to undo while the flag is down: the recorded weights start at 0, and the first
    // change away from that raises it.
    if (! cp.weightsModified)
        return;
    const int m = std::min (bank.modeCount(), model.highCount);
    for (int k = 0; k < m; ++k)
    {
        cp.scrapeWeight[k] = 0.0f;
        bank.setInputGain (k, 1, 0.0f);
    }
    cp.weightsModified = false;
}

int ScrapeModeWindow::selectWindow (const ScrapeCoupling& cp, const SheetModel& model, double g, double b, double c, int d) const
{
    const int W = cp.windowSize;
    const int H = model.highCount;
    // An empty window, or one that holds every high mode, has just one position. Past this test H
    // - W is positive.
    if (W == 0 || W >= H)
        return 0;
    const float* f = model.highFrequencyHz;
    // These are binary searches, so highFrequencyHz must ascend. lo is the first mode in the band,
    // hi one past the last; widening by a millionth keeps a mode on the edge from being lost to
    // rounding.
    const int lo = (int) (std::lower_bound (f, f + H, (float) (b * 0.999999)) - f);
    const int hi = (int) (std::upper_bound (f, f + H, (float) (c * 1.000001)) - f);
    const bool wide = hi - lo > W;
    // If the band has more modes than the window, the window must lie inside the band, otherwise
    // it must cover it. With W = 20, lo = 40 and hi = 52 the start may be 32 to 40; with hi = 70
    // it may be 40 to 50.
    int lower = wide ? lo : hi - W;
    int upper = wide ? hi - W : lo;
    lower = std::clamp (lower, 0, H - W);
    upper = std::clamp (upper, lower, H - W);
    // Without a current start, a wide band gets the window centred on g; otherwise 0 is clamped up
    // to the lowest start that covers the band.
    if (d < 0)
        d = wide ? (int) (std::lower_bound (f, f + H, (float) g) - f) - W / 2 : 0;
    // A start already in the allowed range stays and any other moves only as far as needed, so
    // small changes of the give frequency need not shift modes.
    return std::clamp (d, lower, upper);
}

void ScrapeModeWindow::setBankScrapeWeight (ScrapeCoupling& cp, const SheetModel& model, ModeBank& bank, int h, float w) const
{
    // Modes out of range, a bank without a second input and unchanged weights end here, so the
    // bank is called only for a real change.
    if (h < 0 || h >= std::min (bank.modeCount(), model.highCount) || bank.config().inputs < 2 || w == cp.scrapeWeight[h])
        return;
    cp.scrapeWeight[h] = w;
    if (w != 0.0f)
        cp.weightsModified = true;
    bank.setInputGain (h, 1, w);
}

void ScrapeModeWindow::slideWindow (ScrapeCoupling& cp, const SheetModel& model, const PackedBasis* basis, ModeBank& bank, int newStart)
{
    const int W = cp.windowSize;
    int c = newStart - cp.windowStart;
    if (c == 0 || W < 1)
        return;
    // The start may then stop short of newStart; a later maintain finds the difference and slides
    // on.
    if (cp.active)
        c = std::clamp (c, -maxSlidePerStep, maxSlidePerStep);
    // As many modes enter as leave, in the same slots. From start 10 with W = 8 and c = 3, modes
    // 10 to 12 leave and 18 to 20 enter, and 10 and 18 both have remainder 2. A jump longer than
    // the window exchanges all W modes.
    const int k = std::min (std::abs (c), W);
    const int leaveFrom = c > 0 ? cp.windowStart : cp.windowStart + W - k;
    const int enterFrom = c > 0 ? cp.windowStart + c + W - k : cp.windowStart + c;
    const int lingerRoom = std::min (ScrapeCoupling::slotCapacity - cp.coupledCount, ScrapeCoupling::maxLingering);

    for (int h = leaveFrom; h < leaveFrom + k; ++h)
    {
        const int s = cp.coupledLowCount + h % W;
        if (cp.slotEnergy (s) > ringingEnergy && lingerRoom > 0)
        {
            int to = cp.coupledCount + cp.lingerCount;
            if (cp.lingerCount < lingerRoom)
            {
                ++cp.lingerCount;
            }
            else
            {
                // All lingering slots are taken, so the quietest gives way: cutting it off loses
                // the least energy.
                to = cp.coupledCount;
                for (int i = cp.coupledCount + 1; i < cp.coupledCount + cp.lingerCount; ++i)
                    if (cp.slotEnergy (i) < cp.slotEnergy (to))
                        to = i;
            }
            copySlot (cp, s, to);
            clearSlotShape (cp, to);
            cp.audible[to] = false;
        }
        // The bank drives the mode from here on, with its shape at the present contact, so the
        // tables must be current before a slide.
        const float w = model.highDampedHz[h] >= 20.0
                            ? (float) (modeShapeAtContact (model, basis, model.lowCount + h) * model.highUnitCoef[h])
                            : 0.0f;
        setBankScrapeWeight (cp, model, bank, h, w);
    }

    // This loop must follow the one above: the entering modes overwrite the slots that the leaving
    // ones were copied from.
    for (int h = enterFrom; h < enterFrom + k; ++h)
    {
        const int s = cp.coupledLowCount + h % W;
        loadCoupledMode (cp, model, s, model.lowCount + h, dampingFlags, sampleRate);
        // The entering mode starts from rest and without a shape; maintain fills in the shape
        // later in the same call.
        clearSlotShape (cp, s);
        cp.q[s] = cp.p[s] = 0.0;
        // The slot now answers the contact force for this mode; with a bank weight left on, the
        // mode would be driven twice.
        setBankScrapeWeight (cp, model, bank, h, 0.0f);
    }
    cp.windowStart += c;
}

// Tells how a mode's shape is obtained: as zero, as a product of two beam values put in
// `analytic`, or as a dot product described in `job`. Only the output that belongs to the returned
// kind is set.
inline ScrapeModeWindow::ShapeSource ScrapeModeWindow::shapeSource (const SheetModel& model, const PackedBasis* basis, int m,
                                                           double& analytic, scrape_kernel::DotJob& job) const
{
    if (m < 0 || m >= model.modeCount())
        return ShapeSource::zero;
    const int e = model.modeEigenIndex[m];
    if (e < 0)
    {
        const int ix = model.modeXIndex[m], iy = model.modeYIndex[m];
        if (ix < 0 || iy < 0 || ix >= beamCountX || iy >= beamCountY)
            return ShapeSource::zero;
        analytic = now().beamY[iy] * now().beamX[ix];
        return ShapeSource::analytic;
    }
    if (! productValid || basis == nullptr || e >= basis->modeCount)
        return ShapeSource::zero;
    // Only the stored half of an even or odd mode: the other half is numerically zero.
    const float* contactProduct = now().product;
    // The row and the product must pair column by column. With 6 even and 4 odd columns, an even
    // mode reads product entries 0 to 5 and an odd one 6 to 9, each against the start of its own
    // row.
    job.row = basis->coefficients + basis->rowOffset[e];
    const int8_t c = basis->parityClass[e];
    if (c == PackedBasis::classEven)
    {
        job.x = contactProduct;
        job.n = basis->evenColumns;
    }
    else if (c == PackedBasis::classOdd)
    {
        job.x = contactProduct + basis->evenColumns;
        job.n = basis->oddColumns;
    }
    else
    {
        job.x = contactProduct;
        job.n = basis->evenColumns + basis->oddColumns;
    }
    return ShapeSource::ritz;
}

double ScrapeModeWindow::modeShapeAtContact (const SheetModel& model, const PackedBasis* basis, int m) const
{
    double b = 0.0;
    scrape_kernel::DotJob job {};
    switch (shapeSource (model, basis, m, b, job))
    {
        case ShapeSource::zero:
            return 0.0;
        case ShapeSource::analytic:
            break;
        case ShapeSource::ritz:
            b = scrape_kernel::dot (job.x, job.row, job.n);
            break;
    }
    return model.modalScale * b;
}

void ScrapeModeWindow::ringCoupledModes (ScrapeCoupling& cp, double* outL, double* outR, int n, double outputGain) const
{
    const scrape_kernel::Slots slots = slotsOf (cp);
    for (int i = 0; i < n; ++i)
    {
        double L = 0.0, R = 0.0;
        // The returned contact velocity is not needed without a contact; forceStep with a force of
        // 0 leaves the state alone and reads the pickups.
        scrape_kernel::freeStep (slots);
        scrape_kernel::forceStep (slots, 0.0, L, R);
        // Tested before the sample is added, so a NaN or infinite read-out does not get into the
        // outputs. Earlier samples stay, and the rest of the block gets nothing added.
        if (! std::isfinite (L) || ! std::isfinite (R))
        {
            clearScrapeCoupling (cp);
            return;
        }
        outL[i] += L * outputGain;
        outR[i] += R * outputGain;
    }
}

bool ScrapeModeWindow::ForesightKey::operator== (const ForesightKey& o) const
{
    return basis == o.basis && basisVersion == o.basisVersion && modelBasisVersion == o.modelBasisVersion
        && lengthX == o.lengthX && lengthY == o.lengthY && freeBeams == o.freeBeams && beamCountX == o.beamCountX
        && beamCountY == o.beamCountY && basisNx == o.basisNx && basisNy == o.basisNy;
}

ScrapeModeWindow::ForesightKey ScrapeModeWindow::keyOf (const SheetModel& model, const PackedBasis* basis) const
{
    ForesightKey k;
    k.basis = basis;
    k.basisVersion = basis != nullptr ? basis->basisVersion : -1;
    k.modelBasisVersion = model.basisVersion;
    k.lengthX = model.lengthX;
    k.lengthY = model.lengthY;
    k.freeBeams = model.freeBeams;
    k.beamCountX = std::clamp (model.extendedNx, 0, beamCapacity);
    k.beamCountY = std::clamp (model.extendedNy, 0, beamCapacity);
    k.basisNx = model.basisNx;
    k.basisNy = model.basisNy;
    return k;
}

bool ScrapeModeWindow::productUsable (const SheetModel& model, const PackedBasis* basis) const
{
    const int nx = model.basisNx, ny = model.basisNy;
    // fillTables reads beamX up to basisNx and beamY up to basisNy, so the beam counts must reach
    // that far, and columnOf must belong to a basis of the model's dimensions. Otherwise Ritz
    // modes get shape zero.
    return basis != nullptr && std::clamp (model.extendedNx, 0, beamCapacity) >= nx
        && std::clamp (model.extendedNy, 0, beamCapacity) >= ny && nx * ny <= beamCapacity && basis->basisNx == nx
        && basis->basisNy == ny;
}

void ScrapeModeWindow::fillTables (ContactTables& t, const SheetModel& model, const PackedBasis* basis, double x, double y) const
{
    const bool freeBeams = model.freeBeams != 0;
    t.contactX = x;
    t.contactY = y;
    // beamCountX, beamCountY and productValid are read here, so maintain sets them before any
    // table is filled.
    beamValuesAt (freeBeams, beamTable, beamCountX, model.lengthX, x, t.beamX);
    beamValuesAt (freeBeams, beamTable, beamCountY, model.lengthY, y, t.beamY);
    if (productValid)
        for (int i = 0; i < model.basisNx; ++i)
            for (int j = 0; j < model.basisNy; ++j)
                t.product[basis->columnOf (i, j)] = (float) (t.beamY[j] * t.beamX[i]); // in class order
}

bool ScrapeModeWindow::wantsForesight (const SheetModel& model, const PackedBasis* basis, double contactX, double contactY) const
{
    if (! productUsable (model, basis))
        return false;
    // The same test as in maintain, with the contact compared exactly: a prediction off by the
    // last bit counts as missed. A true result means the next maintain can make use of predicted
    // contacts.
    const bool foreseen = foreseenLeft > 0 && keyOf (model, basis) == foresightKey
                       && tables[nowTables + 1].contactX == contactX && tables[nowTables + 1].contactY == contactY;
    return ! foreseen;
}

double ScrapeModeWindow::maintain (ScrapeCoupling& cp, const SheetModel& model, const PackedBasis* basis, ModeBank& bank,
                                  double contactX, double contactY, double give, bool coupledActive,
                                  const double* nextX, const double* nextY, int next)
{
    beamCountX = std::clamp (model.extendedNx, 0, beamCapacity);
    beamCountY = std::clamp (model.extendedNy, 0, beamCapacity);
    productValid = productUsable (model, basis);

    // This frame's tables: taken ahead in an earlier frame when the motion went as foreseen, else
    // made now, with those of the next frames the motion foresees.
    const ForesightKey key = keyOf (model, basis);
    const bool foreseen = foreseenLeft > 0 && key == foresightKey && tables[nowTables + 1].contactX == contactX
                       && tables[nowTables + 1].contactY == contactY;
    int ahead = 0;
    if (foreseen)
    {
        // With 2 frames foreseen, tables 1 and 2 serve the next two calls and foreseenLeft falls
        // to 0; the call after that starts again at table 0.
        ++nowTables;
        --foreseenLeft;
    }
    else
    {
        nowTables = 0;
        foreseenLeft = 0;
        fillTables (tables[0], model, basis, contactX, contactY);
        // Nothing is taken ahead without a usable product, as there would be no dot products to
        // save.
        if (productValid && nextX != nullptr && nextY != nullptr)
        {
            ahead = std::clamp (next, 0, framesForeseen);
            for (int f = 0; f < ahead; ++f)
                fillTables (tables[f + 1], model, basis, nextX[f], nextY[f]);
            foreseenLeft = ahead;
            foresightKey = key;
        }
    }

    if (cp.windowSize > 0 && cp.windowSize < model.highCount)
    {
        const double g = give;
        // The slide needs the tables made above, and comes before the shapes below because it
        // changes which mode a slot holds.
        const int start = selectWindow (cp, model, g, g * sqrtHalf, g * sqrtTwo, coupledActive ? cp.windowStart : -1);
        if (start != cp.windowStart)
            slideWindow (cp, model, basis, bank, start);
    }

    for (int i = cp.coupledCount; i < cp.coupledCount + cp.lingerCount;)
    {
        if (cp.slotEnergy (i) > ringingEnergy)
        {
            ++i;
            continue;
        }
        // The last lingering slot fills the gap and i stays, so the moved slot is tested next.
        // This keeps the lingering slots contiguous behind the coupled ones.
        const int last = cp.coupledCount + cp.lingerCount - 1;
        copySlot (cp, last, i);
        cp.q[last] = cp.p[last] = 0.0;
        --cp.lingerCount;
    }

    // The shapes: analytic ones at once, Ritz ones taken ahead when their row is the one taken,
    // the others as one batch of dot products (at this frame's tables and the foreseen ones).
    const double scale = model.modalScale;
    int jobs = 0;
    for (int j = 0; j < cp.coupledCount; ++j)
    {
        double H = 0.0, b = 0.0;
        if (cp.audible[j])
            switch (shapeSource (model, basis, cp.modeIndex[j], b, dotJobs[jobs]))
            {
                case ShapeSource::zero:
                    break;
                case ShapeSource::analytic:
                    H = scale * b;
                    break;
                case ShapeSource::ritz:
                {
                    const int e = model.modeEigenIndex[cp.modeIndex[j]];
                    // A slide may have put another mode in the slot since the shapes were taken,
                    // so the row is compared too; a mismatch goes into the batch.
                    if (foreseen && foreseenEigen[j] == e)
                    {
                        H = scale * (double) foreseenShape[nowTables - 1][j];
                        break;
                    }
                    dotEigen[jobs] = e;
                    dotTargets[jobs++] = j;
                    break;
                }
            }
        cp.rawShape[j] = H;
    }
    std::ptrdiff_t offsets[1 + framesForeseen] {};
    float* outs[1 + framesForeseen] {};
    for (int p = 0; p <= ahead; ++p)
    {
        // One offset per table serves all jobs, since their x point into the current product and
        // the tables share a layout. In a foreseen frame ahead is 0 and only offset 0 is used.
        offsets[p] = tables[p].product - tables[0].product;
        outs[p] = dotResults[p];
    }
    scrape_kernel::dotsAt (dotJobs, jobs, 1 + ahead, offsets, outs);
    // -1 matches no Ritz row, so a slot without a job in this batch cannot pick up an older
    // foreseen shape.
    if (ahead > 0)
        std::fill (std::begin (foreseenEigen), std::end (foreseenEigen), -1);
    for (int i = 0; i < jobs; ++i)
    {
        const int j = dotTargets[i];
        cp.rawShape[j] = scale * (double) dotResults[0][i];
        if (ahead > 0)
        {
            // foreseenShape[f] belongs to tables[f + 1], hence the nowTables - 1 where it is read.
            foreseenEigen[j] = dotEigen[i];
            for (int f = 0; f < ahead; ++f)
                foreseenShape[f][j] = dotResults[f + 1][i];
        }
    }

    // Squared, to compare with omegaSquared without a root: 100 Hz gives about 197392 to 789568.
    const double bandLow = (twoPi * give * sqrtHalf) * (twoPi * give * sqrtHalf);
    const double bandHigh = (twoPi * give * sqrtTwo) * (twoPi * give * sqrtTwo);
    double mobility = 0.0;
    for (int j = 0; j < cp.coupledCount; ++j)
    {
        const double H = cp.rawShape[j];
        cp.bandShape[j] = bandLow <= cp.omegaSquared[j] && cp.omegaSquared[j] <= bandHigh ? H : 0.0;
        // Sums to the contact velocity that a unit force adds in its own sample, counting the
        // modes in the band only.
        mobility += cp.bandShape[j] * cp.bandShape[j] * cp.velResponse[j];
    }
    return mobility;
}

void ScrapeModeWindow::flushTinySlots (ScrapeCoupling& cp) const
{
    // Sets nearly silent slots to exact zero, so that they do not decay on towards denormal
    // numbers.
    const int slots = cp.occupiedSlots();
    for (int j = 0; j < slots; ++j)
        if (cp.slotEnergy (j) < tinyEnergy)
            cp.q[j] = cp.p[j] = 0.0;
}

void ScrapeModeWindow::refreshBank (ScrapeCoupling& cp, const SheetModel& model, const PackedBasis* basis, ModeBank& bank)
{
    if (model.highCount < 1 || bank.config().inputs < 2)
        return;
    const int m = std::min (bank.modeCount(), model.highCount);
    if (m < 1)
        return;
    if (fullRefresh)
    {
        // A new model: every weight once round, spread over frames like the rest.
        refreshCursor = 0;
        refreshLeft = m;
        fullRefresh = false;
    }
    // A full round offers all that is left of it and is held back by the dot product budget;
    // otherwise at most refreshPerStep weights are visited.
    const int todo = refreshLeft > 0 ? std::min (m, refreshLeft) : std::min (m, refreshPerStep);
    const int windowEnd = cp.windowStart + cp.windowSize;
    const int lowCount = model.lowCount;
    const double scale = model.modalScale;
    // The dot products over the basis are the refresh's cost: each frame does at most a budget of
    // them, so a model's Ritz modes are refreshed over a few frames instead of in one burst.
    int dots = 0;
    int jobs = 0;
    auto setWeight = [&] (int k, float w) {
        if (w != cp.scrapeWeight[k])
        {
            cp.scrapeWeight[k] = w;
            cp.weightsModified = true;
            bank.setInputGain (k, 1, w);
        }
    };
    for (int t = 0; t < todo; ++t)
    {
        const int k = refreshCursor >= m ? 0 : refreshCursor;
        // Leaves before the cursor moves, so the mode over budget comes first next time. Ritz
        // modes inside the window count too. A round of 1000 Ritz modes at 48 a call takes 21
        // calls.
        if (model.modeEigenIndex[lowCount + k] >= 0 && ++dots > refreshDotsPerStep)
            break;
        refreshCursor = k + 1;
        if (refreshLeft > 0)
            --refreshLeft;
        float w = 0.0f;
        if ((k < cp.windowStart || k >= windowEnd) && ! (model.highDampedHz[k] < 20.0))
        {
            // An analytic mode's shape is a product of two beam values; a Ritz mode's is a dot
            // product over the basis, run with the others of this frame below.
            double b = 0.0;
            switch (shapeSource (model, basis, lowCount + k, b, dotJobs[jobs]))
            {
                case ShapeSource::zero:
                    break;
                case ShapeSource::analytic:
                    w = (float) (scale * b * model.highUnitCoef[k]);
                    break;
                case ShapeSource::ritz:
                    dotTargets[jobs++] = k;
                    // Goes on to the next mode, since setWeight below would write 0 before the dot
                    // product is known.
                    continue;
            }
        }
        setWeight (k, w);
    }
    // The scratch arrays are shared with maintain, but dotTargets holds bank modes here, not
    // slots.
    scrape_kernel::dots (dotJobs, jobs, dotResults[0]);
    for (int i = 0; i < jobs; ++i)
    {
        const int k = dotTargets[i];
        setWeight (k, (float) (scale * (double) dotResults[0][i] * model.highUnitCoef[k]));
    }
}

} // namespace kestrilon::sheet
