/*
 * Renders the ringing sheet by summing low modes, stepped sample by sample, with high modes run in
 * a mode bank. prepare has to come first; a model placed in the incoming slot is then taken over
 * by installModel, either in place or by a cross-fade to the second bank. render cuts the block at
 * the event offsets, renderSegment cuts it again into stretches the work buffers can hold, and
 * renderBank adds each sounding bank to the output. Strikes reach a bank through rings that
 * renderBank reads and zeroes as it goes, while shake and output level work on the finished sum.
 */
#include "sheet/engine/SheetEngine.h"
#include "core/Numbers.h"

#include "core/FlushDenormals.h"
#include "sheet/model/ModeTransitions.h"
#include "sheet/strike/KeySlotHardness.h"
#include "sheet/scrape/ScrapeCoupling.h"
#include "sheet/scrape/ScrapeTool.h"
#include "sheet/shake/ShakeModel.h"
#include "sheet/strike/BeaterContact.h"
#include "sheet/strike/ContactSimulation.h"

#include <algorithm>
#include <cmath>

namespace kestrilon::sheet
{

namespace
{

// Share of the remaining gap closed per sample: a time constant of about 1248 samples, or 26 ms at
// 48 kHz.
constexpr double pickupGlideRate = 0.000801136655591006;
constexpr int ringMask = EngineBank::ringLength - 1;
constexpr int lowN = EngineBank::lowCapacity;

bool finite (double a) { return std::isfinite (a); }

} // namespace

EngineBank::EngineBank()
    : coupling (std::make_unique<ScrapeCoupling>()),
      excitationRing ((size_t) ringLength, 0.0f),
      lowForceRing ((size_t) ringLength * lowCapacity, 0.0f),
      pluckRing ((size_t) ringLength, 0.0),
      runningPulses ((size_t) strikePoolSize * strikePulseCapacity, 0.0f)
{
}

EngineBank::~EngineBank() = default;

// Longest time a mode takes to fall by 60 dB, a factor of 1000. A low mode's amplitude falls as
// exp(-sigma t), so a sigma of 6.9 gives about one second. Modes without decay are left out
// because the division would give no usable time; a model with no usable mode gives 0.
double estimateTail (const SheetModel& model)
{
    double tail = 0.0;
    const int low = std::clamp (model.lowCount, 0, SheetModel::lowCapacity);
    for (int i = 0; i < low; ++i)
        if (model.lowSigma[i] > 0.0 && model.lowOmega[i] > 0.0)
            tail = std::max (tail, ln1000 / model.lowSigma[i]);
    const int high = std::clamp (model.highCount, 0, SheetModel::highCapacity);
    for (int k = 0; k < high; ++k)
        if (std::isfinite (model.highT60[k]))
            tail = std::max (tail, model.highT60[k]);
    return tail;
}

//==================================================================================================
// Construction and preparation

SheetEngine::SheetEngine() : SheetEngine (std::make_unique<ShakeModel>()) {}

SheetEngine::SheetEngine (ShakeCompileService& shakeCompiler) : SheetEngine (std::make_unique<ShakeModel> (shakeCompiler)) {}

SheetEngine::SheetEngine (std::unique_ptr<ShakeModel> shakeModel)
    : scrape (std::make_unique<ScrapeTool>()),
      shake (std::move (shakeModel))
{
    for (auto& b : banks)
        b = std::make_unique<EngineBank>();
    // Three models serve two banks, so one is free to be filled while the other two may be
    // sounding.
    for (auto& m : models)
        m = std::make_unique<SheetModel>();
    incomingIndex = 2;
    for (auto& t : tables)
        t = std::make_unique<StrikeTable>();
    for (int i = 0; i < keySlotCount; ++i)
    {
        keySlots[i][0] = std::make_unique<KeySlotRecord>();
        keySlots[i][1] = std::make_unique<KeySlotRecord>();
        keySlotIndex[i].store (0);
        keySlotState[i].store (0);
    }
    for (auto& p : programmes)
        p = kestrilon::defaultScrapeProgram();
    modeWeights.assign ((size_t) lowN, 0.0f);
    initModeDisplay (scratchSnapshot);
}

SheetEngine::~SheetEngine() = default;

void SheetEngine::prepare (double rate, int block)
{
    // Written as a negated comparison so that NaN is caught along with zero and negative rates.
    if (! (rate > 0.0) || ! std::isfinite (rate))
        rate = 48000.0;
    sampleRate = rate;
    samplePeriod = 1.0 / rate;
    maxBlock = std::max (1, block);

    for (auto& b : banks)
    {
        ModeBankConfig cfg;
        cfg.sampleRate = rate;
        cfg.maxModes = SheetModel::modeCapacity;
        cfg.inputs = 2;
        cfg.outputs = 2;
        cfg.modesPerStep = 256;
        cfg.gainSmoothing = 0.05f;
        cfg.maxFrequencyRatio = highModeFrequencyRatio;
        cfg.sleepWhenSilent = true;
        b->bank.prepare (cfg);
        // Claims that the rings are full and the bank is touched; otherwise clearBank would return
        // early or wipe only part of them.
        b->excitationAhead = b->forceAhead = b->pluckAhead = EngineBank::ringLength; // clear it all
        b->untouched = false;
        b->model = nullptr;
        b->lowCount = 0;
        clearBank (*b);
    }

    activeBank = 0;
    fadingBank = -1;
    fadePosition = 0;
    // A fade of 30 ms, 1440 samples at 48 kHz. It is at least 1 because renderBank divides by it.
    fadeLength = std::max (1L, std::lround (0.03 * rate));
    // Both banks have lost their model by now, so this gives slot 0.
    incomingIndex = findFreeModelSlot();

    for (auto* buf : { &strikeInput, &bankLeft, &bankRight, &scrapeForce, &zeroInput })
        buf->assign ((size_t) stretchLength, 0.0f);
    coupledLeft.assign ((size_t) stretchLength, 0.0);
    coupledRight.assign ((size_t) stretchLength, 0.0);

    scrape->prepare (rate);

    slotExcitation.assign ((size_t) strikeExcitationCapacity, 0.0f);
    slotPulse.assign ((size_t) strikePulseCapacity, 0.0f);

    dampingFlags = 0;
    scrape->setDampingFlags (0);

    for (int i = 0; i < keySlotCount; ++i)
    {
        keySlotState[i].store (0, std::memory_order_release);
        keySlotIndex[i].store (0, std::memory_order_release);
        // A record that is not ready fails the test in requestRecord, so each slot is asked for
        // again after prepare.
        keySlots[i][0]->ready = false;
        keySlots[i][1]->ready = false;
    }

    activeProgrammeSlot = 0;
    scrape->setProgram (programmes[0], false);

    output.prepare (rate);
    tailTime.store (0.0, std::memory_order_relaxed);

    // 1600 samples at 48 kHz.
    snapshotInterval = (int) std::max (1L, std::lround (rate / 30.0));
    snapshotCounter = 0;
    strikeCount = 0;
    lastStrikeKind = -1;
    snapshotRing.seenCount = 0;

    tables[0]->ready = false;
    tables[1]->ready = false;
    tableIndex.store (0, std::memory_order_release);
    tableState.store (0, std::memory_order_release);

    shake->prepare (rate);
}

//==================================================================================================
// Models

int SheetEngine::findFreeModelSlot() const
{
    // The slot must belong to neither bank, since banks point at their models and do not copy
    // them. A bank that has faded out still holds its model's slot.
    for (int i = 0; i < 3; ++i)
        if (models[i].get() != banks[0]->model && models[i].get() != banks[1]->model)
            return i;
    return 2;
}


// Takes over the model in the incoming slot. When refused or busy it changes nothing, so the same
// model can be offered again. Otherwise the banks' pointers move on and a new incoming slot is
// picked, after which the installed model must not be written.
int SheetEngine::installModel()
{
    const SheetModel& m = *models[incomingIndex];
    EngineBank& active = *banks[activeBank];
    const SheetModel* a = active.model;

    // The model's ready-made coefficients hold for one sample rate only.
    if (m.sampleRate != sampleRate)
        return installRefused;
    // Only a lower version is turned away; an equal one is installed again.
    if (a != nullptr && (uint32_t) m.version < (uint32_t) a->version)
        return installRefused;
    if (m.lowCount < 0 || m.highCount < 0 || (long) m.lowCount + (long) m.highCount > SheetModel::modeCapacity)
        return installRefused;

    int result;
    if (a == nullptr)
    {
        clearBank (active);
        loadModelIntoBank (active, m, true);
        result = installFirst;
    }
    else if (sameModalLayout (m.params, a->params) && m.lowCount == a->lowCount && m.highCount == a->highCount)
    {
        // With the same layout each mode keeps its place, so the ringing state is kept and only
        // the coefficients change.
        loadModelIntoBank (active, m, false);
        result = installInPlace;
    }
    else if (fadingBank >= 0)
    {
        // Both banks are sounding, so there is none to load until the running fade has ended.
        return installBusy;
    }
    else
    {
        // The other bank starts silent and takes the strikes from here on, while the old one rings
        // out under the fade.
        const int b = 1 - activeBank;
        clearBank (*banks[b]);
        loadModelIntoBank (*banks[b], m, true);
        fadingBank = activeBank;
        activeBank = b;
        fadePosition = 0;
        result = installCrossFade;
    }

    basisBuffers.swapFor (banks[activeBank]->model);
    scrape->requestFullRefresh();
    const double tail = estimateTail (*banks[activeBank]->model);
    // The reported tail is held to 60 seconds, and a NaN also becomes 60, since std::min could let
    // it through.
    tailTime.store (std::isnan (tail) ? 60.0 : std::min (tail, 60.0), std::memory_order_relaxed);
    // Has to follow the change of the banks' model pointers, which decide what is free.
    incomingIndex = findFreeModelSlot();
    return result;
}

// Sets the 2 by 2 matrix that carries a low mode's x and v over one sample. It comes from the
// model's table for the current damping flags when that fits the sample rate, and is worked out
// here otherwise.
void SheetEngine::setLowTransition (EngineBank& b, const SheetModel& m, int i)
{
    double a[4];
    if (hasModeTransitions (m, sampleRate))
        for (int c = 0; c < 4; ++c)
            a[c] = m.lowTransition[dampingFlags][c][i];
    else
        lowModeTransition (m.lowOmega[i], m.lowSigma[i] + dampingExtraDecay (m, i, dampingFlags), samplePeriod, a);
    b.a11[i] = a[0];
    b.a12[i] = a[1];
    b.a21[i] = a[2];
    b.a22[i] = a[3];
}

void SheetEngine::loadHighModes (EngineBank& b, const SheetModel& m, int n)
{
    if (hasModeTransitions (m, sampleRate))
    {
        // Made ahead by the builder: a copy.
        const float* ins[2] = { m.highStrikeCoef, b.coupling->scrapeWeight };
        // The order of inputs, strike then scrape, and of outputs, left then right, must match
        // setHighMode and the buffers renderBank passes.
        const float* outs[2] = { m.highPickupLGain, m.highPickupRGain };
        b.bank.setModes (n, m.highDampedHz, m.highDecay[dampingFlags], m.highA1[dampingFlags], m.highA2[dampingFlags],
                         ins, outs);
        return;
    }
    for (int k = 0; k < n; ++k)
        setHighMode (b, m, k, b.coupling->scrapeWeight[k]);
}

void SheetEngine::setHighMode (EngineBank& b, const SheetModel& m, int k, float scrapeWeight)
{
    const float in[2] = { m.highStrikeCoef[k], scrapeWeight };
    const float out[2] = { m.highPickupLGain[k], m.highPickupRGain[k] };
    b.bank.setMode (k, m.highDampedHz[k], decayTimeWithDamping (m, k, dampingFlags), in, out);
}

// Points the bank at the model and fills its coefficients. Fresh is for a cleared bank and sets
// the pickups at once; otherwise x and v of the modes in use live on and the pickups glide, which
// avoids a jump in the sound.
void SheetEngine::loadModelIntoBank (EngineBank& b, const SheetModel& m, bool fresh)
{
    b.untouched = false;
    b.model = &m;
    b.lowCount = std::min (std::max (m.lowCount, 0), lowN);
    for (int i = 0; i < lowN; ++i)
    {
        if (i < b.lowCount)
        {
            setLowTransition (b, m, i);
            b.targetL[i] = m.lowPickupLGain[i];
            b.targetR[i] = m.lowPickupRGain[i];
            // The sample period turns a force into the velocity it adds during one sample.
            b.forceGain[i] = m.lowStrikeGain[i] * samplePeriod;
        }
        else
        {
            // Modes past the count lose their state too, so nothing old can sound if a later model
            // uses them.
            b.a11[i] = b.a12[i] = b.a21[i] = b.a22[i] = 0.0;
            b.targetL[i] = b.targetR[i] = 0.0;
            b.forceGain[i] = 0.0;
            b.x[i] = b.v[i] = 0.0;
        }
    }
    if (fresh)
    {
        std::copy (b.targetL, b.targetL + lowN, b.pickupL);
        std::copy (b.targetR, b.targetR + lowN, b.pickupR);
        b.pickupGlide = false;
    }
    else
        b.pickupGlide = true;

    // Comes before loadHighModes, which reads the coupling's scrape weights.
    scrape->loadModel (*b.coupling, m, fresh);

    const int n = std::min (std::max (m.highCount, 0), SheetModel::highCapacity);
    if (b.bank.modeCount() != n)
        b.bank.resize (n);
    loadHighModes (b, m, n);
}

// Silences the bank but keeps its model and coefficients. The untouched flag makes a repeated
// clear cost nothing, so code that writes state into a bank has to reset that flag.
void SheetEngine::clearBank (EngineBank& b)
{
    if (b.untouched)
        return;
    b.bank.clear();
    clearScrapeCoupling (*b.coupling);
    if (b.model != nullptr)
        scrape->restoreScrapeWeights (*b.coupling, *b.model, b.bank); // scrape weights back to 0
    for (int i = 0; i < lowN; ++i)
    {
        b.x[i] = b.v[i] = 0.0;
        b.pickupL[i] = b.targetL[i];
        b.pickupR[i] = b.targetR[i];
    }
    b.pickupGlide = false;
    // Only what lies ahead of the read position can be non-zero.
    auto clearAhead = [&b] (auto& ring, int32_t& ahead, int width) {
        const int n = std::min (ahead, (int32_t) EngineBank::ringLength);
        // The stretch may wrap round the ring, hence two fills. With 10 entries left before the
        // end and 64 ahead, 10 are cleared at the end and 54 at the start.
        const int first = b.ringPosition, untilEnd = std::min (n, EngineBank::ringLength - first);
        std::fill (ring.begin() + (ptrdiff_t) first * width, ring.begin() + (ptrdiff_t) (first + untilEnd) * width, 0);
        std::fill (ring.begin(), ring.begin() + (ptrdiff_t) (n - untilEnd) * width, 0);
        ahead = 0;
    };
    clearAhead (b.excitationRing, b.excitationAhead, 1);
    clearAhead (b.lowForceRing, b.forceAhead, lowN);
    clearAhead (b.pluckRing, b.pluckAhead, 1);
    // Running strikes hold start times on the ring clock, so they must go when the clock returns
    // to 0. The position is reset only after clearAhead has used it.
    b.runningCount = 0;
    b.pulseSlotsInUse = 0;
    b.ringPosition = 0;
    b.ringClock = 0;
    b.untouched = true;
}

//==================================================================================================
// Damping, level, reset

void SheetEngine::stopScrapeForDamping()
{
    scrape->stopProgram();
    scrape->setParam (0, 0.0);
    scrape->setParam (1, 0.0);
    scrape->setParam (3, 0.0);
    scrape->setParam (2, 0.0);
}

// Reloads the decays for the new damping flags but leaves x and v alone, so low modes go on
// ringing from where they are. The bank must have a model.
void SheetEngine::reapplyDecays (EngineBank& b)
{
    const SheetModel& m = *b.model;
    for (int i = 0; i < b.lowCount; ++i)
        setLowTransition (b, m, i);
    loadHighModes (b, m, std::min (b.bank.modeCount(), std::clamp (m.highCount, 0, SheetModel::highCapacity)));
    scrape->reloadCoupledModes (*b.coupling, m);
}

void SheetEngine::setDampingFlags (uint32_t mask)
{
    const int flags = (int) (mask & 3u);
    if (flags == dampingFlags)
        return;
    // True only for bits being newly set: going from 1 to 3 stops the scrape, going from 3 to 1
    // does not.
    if ((flags & ~dampingFlags) != 0)
        stopScrapeForDamping();
    dampingFlags = flags;
    scrape->setDampingFlags (flags);
    // A bank that is fading out is damped as well.
    for (auto& b : banks)
        if (b->model != nullptr)
            reapplyDecays (*b);
}


void SheetEngine::setOutputLevel (double dB, bool immediate)
{
    const double gain = output.setLevel (dB, immediate);
    // The shake model is given a fixed gain in place of one that is zero, negative or not finite.
    shake->setEngineOutputGain (std::isfinite (gain) && gain > 0.0 ? gain : 0.15);
}

void SheetEngine::basisReady (const SheetModalBasis& basis, int version, bool synchronous)
{
    basisBuffers.receive (basis, version, synchronous);
}

// Silences both banks and keeps their models, so the next strike can sound without a new install.
// A cross-fade under way is cut short, leaving the active bank as it is.
void SheetEngine::reset()
{
    setDampingFlags (0);
    clearBank (*banks[0]);
    clearBank (*banks[1]);
    output.reset();
    fadingBank = -1;
    fadePosition = 0;
    snapshotCounter = 0;
    strikesThisCall = 0;
    scrape->reset();
    shake->reset();
    if (activeProgrammeSlot != 0)
    {
        activeProgrammeSlot = 0;
        scrape->setProgram (programmes[0], false);
    }
}

//==================================================================================================
// Programme slots

void SheetEngine::selectScrapeProgram (int slot)
{
    slot = std::clamp (slot, 0, 2);
    // Choosing the current slot again does not load its programme a second time.
    if (slot == activeProgrammeSlot)
        return;
    activeProgrammeSlot = slot;
    scrape->setProgram (programmes[slot], slot != 0);
}

void SheetEngine::setScrapeProgram (int slot, const kestrilon::ScrapeProgram& programme)
{
    slot = std::clamp (slot, 0, 2);
    programmes[slot] = programme;
    // Editing another slot only stores the programme; it is loaded when that slot is selected.
    if (slot == activeProgrammeSlot)
        scrape->setProgram (programmes[slot], slot != 0);
}

//==================================================================================================
// Render loop

void SheetEngine::render (float* left, float* right, int n, const kestrilon::SheetEvent* events, int count)
{
    const kestrilon::ScopedFlushDenormals flushDenormals;
    n = std::max (n, 0);
    basisBuffers.swapFor (banks[activeBank]->model);
    shake->beginBlock();

    // A programme from slot 1 or 2 that has ended gives way to slot 0 at the next block.
    if (activeProgrammeSlot != 0 && ! scrape->isProgramActive())
    {
        activeProgrammeSlot = 0;
        scrape->setProgram (programmes[0], false);
    }

    int p = 0;
    for (int i = 0; i < count && events != nullptr; ++i)
    {
        // Offsets can only move forward and stay within the block. With n = 512, offsets of 100,
        // 50 and 600 are applied at 100, 100 and 512, the last after the whole block has been
        // rendered.
        const int c = std::clamp (events[i].offset, p, n);
        if (c > p)
            renderSegment (left + p, right + p, c - p);
        applyEvent (events[i]);
        p = c;
    }
    if (n > p)
        renderSegment (left + p, right + p, n - p);

    publishModeSnapshot (n);
}

// One event does one thing: reset goes before setting flags, then clearing flags, then shake, and
// only after these does the type count.
void SheetEngine::applyEvent (const kestrilon::SheetEvent& e)
{
    if (e.reset)
    {
        reset();
        return;
    }
    if (e.setFlags != 0)
    {
        // Called here as well because setDampingFlags stops the scrape only for bits that were not
        // yet set.
        stopScrapeForDamping();
        // Clearing wins over setting: with flag 1 on, an event that sets 2 and clears 1 leaves 2.
        setDampingFlags ((e.setFlags | (uint32_t) dampingFlags) & ~e.clearFlags);
        return;
    }
    if (e.clearFlags != 0)
    {
        setDampingFlags ((uint32_t) dampingFlags & ~e.clearFlags);
        return;
    }
    if (e.shake != 0)
    {
        switch (e.shake)
        {
            case 1: shake->setHoldLevel (e.value); break;
            case 2: shake->setShake (e.value, shake->getShakeRate()); break;
            case 3: shake->setShake (shake->getShake(), e.value); break;
            default: break;
        }
        return;
    }
    switch (e.type)
    {
        case 0: strike (e.strike); break;
        case 1: scrape->setParam (0, e.value); break;
        case 2: scrape->setParam (1, e.value); break;
        case 3:
            scrape->setGesture (true, e.x, e.y);
            scrape->setParam (2, e.value);
            break;
        case 4:
            scrape->setGesture (false, e.x, e.y);
            scrape->setParam (2, 0.0);
            break;
        case 5: scrape->setParam (3, e.value); break;
        case 6:
            // The slot is selected first, so that the start applies to its programme.
            selectScrapeProgram (std::clamp (e.slot, 0, 2));
            scrape->startProgram (e.value);
            break;
        case 7: scrape->stopProgram(); break;
        default: break;
    }
}

void SheetEngine::renderSegment (float* left, float* right, int n)
{
    while (n > 0)
    {
        // The work buffers hold stretchLength samples, so longer segments go round the loop again.
        const int m = std::min (n, stretchLength);
        std::fill (left, left + m, 0.0f);
        std::fill (right, right + m, 0.0f);

        EngineBank& active = *banks[activeBank];
        if (active.model != nullptr)
            renderBank (active, left, right, m, false);
        if (fadingBank >= 0)
        {
            renderBank (*banks[fadingBank], left, right, m, true);
            // Moved on after rendering, because renderBank counts the fade from the start of the
            // stretch.
            fadePosition += m;
            if (fadePosition >= fadeLength)
            {
                clearBank (*banks[fadingBank]);
                fadingBank = -1;
                fadePosition = 0;
            }
        }
        for (int i = 0; i < m; ++i)
        {
            left[i] *= 2.0f;
            right[i] *= 2.0f;
        }
        // Runs on the sum of both banks, so a cross-fade does not advance the shake or the output
        // stage twice.
        shake->render (left, right, m);
        output.process (left, right, m);

        left += m;
        right += m;
        n -= m;
    }
}

// Adds m samples of one bank to left and right and moves its rings on by m. The high modes and the
// scrape run first into buffers; the low modes are then stepped in the sample loop and mixed with
// them.
void SheetEngine::renderBank (EngineBank& b, float* left, float* right, int m, bool fading)
{
    b.untouched = false;
    addRunningStrikeRows (b, m);
    for (int i = 0; i < m; ++i)
    {
        // Each entry is zeroed once read, since strikes add to the ring and would otherwise meet
        // old values after it wraps.
        float& e = b.excitationRing[(size_t) ((b.ringPosition + i) & ringMask)];
        strikeInput[(size_t) i] = e;
        e = 0.0f;
        bankLeft[(size_t) i] = bankRight[(size_t) i] = 0.0f;
    }

    enum { plainPath, drivePath, freeRingPath } path;
    const bool couplingActive = b.coupling->active;
    // Only the active bank is driven by the scrape tool. A fading bank whose coupling is still
    // active lets its coupled modes ring without the tool.
    if (! fading)
        path = (b.model != nullptr && (! scrape->isIdle() || couplingActive)) ? drivePath : plainPath;
    else
        path = couplingActive ? freeRingPath : plainPath;

    float* outs[2] = { bankLeft.data(), bankRight.data() };
    if (path != plainPath)
    {
        std::fill (coupledLeft.begin(), coupledLeft.begin() + m, 0.0);
        std::fill (coupledRight.begin(), coupledRight.begin() + m, 0.0);
    }
    if (path == drivePath)
    {
        const PackedBasis* front = basisBuffers.frontPointer();
        const PackedBasis* basis = basisMatchesModel (*b.model, front) ? front : nullptr;
        int done = 0;
        while (done < m)
        {
            // The work stops at each scrape frame end, so the scrape force for a piece is made
            // before the mode bank takes that piece in.
            const int c = std::min (scrape->samplesToFrameEnd(), m - done);
            scrape->process (*b.coupling, *b.model, basis, b.bank, coupledLeft.data() + done,
                             coupledRight.data() + done, scrapeForce.data() + done, c);
            if (b.bank.modeCount() > 0)
            {
                const float* ins[2] = { strikeInput.data() + done, scrapeForce.data() + done };
                float* o[2] = { bankLeft.data() + done, bankRight.data() + done };
                b.bank.process (ins, o, c);
            }
            done += c;
        }
    }
    else
    {
        if (b.bank.modeCount() > 0)
        {
            const float* ins[2] = { strikeInput.data(), zeroInput.data() };
            b.bank.process (ins, outs, m);
        }
        // The scrape clock belongs to the active bank's turn; moving it for the fading bank too
        // would count the time twice.
        if (! fading && b.model != nullptr)
            scrape->advanceClock (m);
        if (path == freeRingPath)
            scrape->ringCoupledModes (*b.coupling, coupledLeft.data(), coupledRight.data(), m);
    }

    const int k = b.lowCount;
    const SheetModel* model = b.model;
    const bool withCoupled = path != plainPath;
    for (int i = 0; i < m; ++i)
    {
        const int r = (b.ringPosition + i) & ringMask;
        const double d = b.pluckRing[(size_t) r];
        if (d != 0.0)
        {
            for (int j = 0; j < k; ++j)
            {
                const double w = model->lowOmega[j];
                // A pluck shifts x at once by d times the strike gain over w squared. With d =
                // 2.5, a gain of 1 and w = 1000 that is 0.0000025. Modes at zero frequency are
                // passed over to avoid dividing by zero.
                if (w > 0.0)
                    b.x[j] += d * model->lowStrikeGain[j] / (w * w);
            }
            b.pluckRing[(size_t) r] = 0.0;
        }
        if (b.pickupGlide)
        {
            bool moved = false;
            for (int j = 0; j < k; ++j)
            {
                // The approach never quite arrives, so gaps below 1e-12 count as closed. Once no
                // mode has moved, the glide is switched off and the check is saved.
                if (std::fabs (b.pickupL[j] - b.targetL[j]) >= 1e-12 || std::fabs (b.pickupR[j] - b.targetR[j]) >= 1e-12)
                {
                    b.pickupL[j] += (b.targetL[j] - b.pickupL[j]) * pickupGlideRate;
                    b.pickupR[j] += (b.targetR[j] - b.pickupR[j]) * pickupGlideRate;
                    moved = true;
                }
            }
            b.pickupGlide = moved;
        }
        float* force = b.lowForceRing.data() + (size_t) r * lowN;
        double sumL = 0.0, sumR = 0.0;
        for (int j = 0; j < k; ++j)
        {
            const double f = force[j];
            force[j] = 0.0f;
            // Both old values are held, because the new v also needs the x from before the step.
            const double x = b.x[j], v = b.v[j];
            b.x[j] = b.a11[j] * x + b.a12[j] * v;
            const double vn = b.a21[j] * x + b.a22[j] * v + b.forceGain[j] * f;
            b.v[j] = vn;
            // The pickups hear velocity, not displacement.
            sumL += vn * b.pickupL[j];
            sumR += vn * b.pickupR[j];
        }
        // One bad mode spoils the sums, so this sample's low-mode part is dropped and only the bad
        // modes are put to rest; the others ring on.
        if (! finite (sumL) || ! finite (sumR))
        {
            for (int j = 0; j < k; ++j)
                if (! finite (b.x[j]) || ! finite (b.v[j]))
                    b.x[j] = b.v[j] = 0.0;
            sumL = sumR = 0.0;
        }
        double g = 1.0;
        if (fading)
            g = 0.5 + 0.5 * std::cos (pi * std::min (1.0, (double) (fadePosition + i) / fadeLength));
        double l = bankLeft[(size_t) i] + sumL;
        double rr = bankRight[(size_t) i] + sumR;
        if (withCoupled)
        {
            l += coupledLeft[(size_t) i];
            rr += coupledRight[(size_t) i];
        }
        left[i] += (float) (l * g);
        right[i] += (float) (rr * g);
    }
    b.ringPosition = (b.ringPosition + m) & ringMask;
    b.ringClock += (uint64_t) m;
    // What has been read no longer lies ahead: 64 entries less a stretch of 48 leaves 16.
    b.excitationAhead = std::max (0, b.excitationAhead - m);
    b.forceAhead = std::max (0, b.forceAhead - m);
    b.pluckAhead = std::max (0, b.pluckAhead - m);
    // The sums see only v, so an x that went bad on the last sample is caught here before the next
    // stretch.
    for (int j = 0; j < lowN; ++j)
        if (! finite (b.x[j]) || ! finite (b.v[j]))
            b.x[j] = b.v[j] = 0.0;
}


} // namespace kestrilon::sheet
