#include "sheet/engine/SheetEngine.h"
#include "core/Numbers.h"

#include "core/FlushDenormals.h"
#include "sheet/strike/KeySlotHardness.h"
#include "sheet/scrape/ScrapeCoupling.h"
#include "sheet/scrape/ScrapeTool.h"
#include "sheet/shake/ShakeModel.h"
#include "sheet/strike/BeaterContact.h"
#include "sheet/strike/ContactSimulation.h"

#include <algorithm>
#include <cmath>
#include <thread>

namespace kestrilon::sheet
{

namespace
{

constexpr double pickupGlideRate = 0.000801136655591006;
constexpr int ringMask = EngineBank::ringLength - 1;
constexpr int lowN = EngineBank::lowCapacity;

bool finite (double a) { return std::isfinite (a); }

/** The largest float at or below the limiter's ceiling. */
float floatCeiling()
{
    const float f = (float) SheetEngine::limiterCeiling;
    return (double) f > SheetEngine::limiterCeiling ? std::nextafter (f, 0.0f) : f;
}

const float outputCeiling = floatCeiling();

/** A limited sample as float, never above the ceiling after rounding. */
float toOutputSample (double x)
{
    const float f = (float) x;
    return std::fabs ((double) f) > SheetEngine::limiterCeiling ? std::copysign (outputCeiling, f) : f;
}

} // namespace

EngineBank::EngineBank()
    : coupling (std::make_unique<ScrapeCoupling>()),
      excitationRing ((size_t) ringLength, 0.0f),
      lowForceRing ((size_t) ringLength * lowCapacity, 0.0f),
      pluckRing ((size_t) ringLength, 0.0)
{
}

EngineBank::~EngineBank() = default;

double decayTimeWithDamping (const SheetModel& model, int k, int flags)
{
    const double T0 = model.highT60[k];
    if (flags == 0 || ! (T0 > 0.0))
        return T0;
    const double d = dampingExtraDecay (model, model.lowCount + k, flags);
    return d > 0.0 ? ln1000 / (ln1000 / T0 + d) : T0;
}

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
    for (auto& m : models)
        m = std::make_unique<SheetModel>();
    incoming = models[2].get();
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
    for (auto& b : basisBuffers)
    {
        b = std::make_unique<PackedBasis>();
        b->basisVersion = 0;
        b->valid = 0;
        b->lengthX = 0.6;
        b->lengthY = 1.2;
        b->mounting = 0;
        b->basisNx = b->basisNy = b->modeCount = 0;
    }
    modeWeights.assign ((size_t) lowN, 0.0f);
    initModeDisplay (scratchSnapshot);
}

SheetEngine::~SheetEngine() = default;

void SheetEngine::prepare (double rate, int block)
{
    if (! (rate > 0.0) || ! std::isfinite (rate))
        rate = 48000.0;
    sampleRate = rate;
    T = 1.0 / rate;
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
        cfg.maxFrequencyRatio = 0.47;
        cfg.sleepWhenSilent = true;
        b->bank.prepare (cfg);
        b->ringActivity = true;
        b->model = nullptr;
        b->lowCount = 0;
        clearBank (*b);
    }

    activeBank = 0;
    fadingBank = -1;
    fadePosition = 0;
    fadeLength = std::max (1L, std::lround (0.03 * rate));
    incoming = findFreeModelSlot();

    for (auto* buf : { &strikeInput, &bankLeft, &bankRight, &scrapeForce, &zeroInput })
        buf->assign ((size_t) stretchLength, 0.0f);
    coupledLeft.assign ((size_t) stretchLength, 0.0);
    coupledRight.assign ((size_t) stretchLength, 0.0);

    scrape->prepare (rate);

    slotExcitation.assign ((size_t) strikeExcitationCapacity, 0.0f);
    slotPulse.assign ((size_t) strikePulseCapacity, 0.0f);

    dampingFlags = 0;
    scrape->dampingFlags = 0;

    for (int i = 0; i < keySlotCount; ++i)
    {
        keySlotState[i].store (0, std::memory_order_release);
        keySlotIndex[i].store (0, std::memory_order_release);
        keySlots[i][0]->ready = false;
        keySlots[i][1]->ready = false;
    }

    activeProgrammeSlot = 0;
    scrape->setProgram (programmes[0], false);

    gainCoefficient = 1.0 - std::exp (-50.0 / rate);
    limiterGain = 1.0;
    limiterRelease = 1.0 - std::exp (-12.5 / rate);

    highPass[0] = designHighPassSection (rate, 0);
    highPass[1] = designHighPassSection (rate, 1);
    std::fill (&filterState[0][0][0], &filterState[0][0][0] + 8, 0.0);
    tailTime.store (0.0, std::memory_order_relaxed);

    currentGain = targetGain;
    snapshotInterval = (int) std::max (1L, std::lround (rate / 30.0));
    snapshotCounter = 0;
    peakLeft = peakRight = 0.0f;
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

SheetModel* SheetEngine::findFreeModelSlot()
{
    for (auto& m : models)
        if (m.get() != banks[0]->model && m.get() != banks[1]->model)
            return m.get();
    return models[2].get();
}

int SheetEngine::installModel()
{
    const SheetModel& m = *incoming;
    EngineBank& active = *banks[activeBank];
    const SheetModel* a = active.model;

    if (m.sampleRate != sampleRate)
        return installRefused;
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
        loadModelIntoBank (active, m, false);
        result = installInPlace;
    }
    else if (fadingBank >= 0)
    {
        return installBusy;
    }
    else
    {
        const int b = 1 - activeBank;
        clearBank (*banks[b]);
        loadModelIntoBank (*banks[b], m, true);
        fadingBank = activeBank;
        activeBank = b;
        fadePosition = 0;
        result = installCrossFade;
    }

    swapBasisBuffers();
    scrape->controlNow = true;
    scrape->fullRefresh = true;
    const double tail = estimateTail (*banks[activeBank]->model);
    tailTime.store (std::isnan (tail) ? 60.0 : std::min (tail, 60.0), std::memory_order_relaxed);
    incoming = findFreeModelSlot();
    return result;
}

void SheetEngine::oscillatoryCoefficients (EngineBank& b, int i, double w, double sigma) const
{
    const double wd = std::sqrt (std::max (w * w - sigma * sigma, 1e-12 * w * w));
    if (! (wd > 0.0))
    {
        // A mode without a frequency does not ring.
        b.a11[i] = b.a12[i] = b.a21[i] = b.a22[i] = 0.0;
        return;
    }
    const double e = std::exp (-sigma * T), s = std::sin (wd * T), c = std::cos (wd * T);
    b.a11[i] = (c + sigma * s / wd) * e;
    b.a12[i] = s * e / wd;
    b.a21[i] = -e * w * w * s / wd;
    b.a22[i] = (c - sigma * s / wd) * e;
}

void SheetEngine::lowModeCoefficients (EngineBank& b, const SheetModel& m, int i)
{
    const double w = m.lowOmega[i];
    const double sigma = m.lowSigma[i] + dampingExtraDecay (m, i, dampingFlags);

    if (sigma < w || w <= 0.0)
    {
        oscillatoryCoefficients (b, i, w, sigma);
        return;
    }
    const double beta = std::sqrt (std::max (sigma * sigma - w * w, 0.0));
    const double S = beta * T < 1e-6 ? (1.0 + beta * beta * T * T / 6.0) * T : std::sinh (beta * T) / beta;
    const double C = std::cosh (beta * T);
    const double e = std::exp (-sigma * T);
    b.a11[i] = (C + sigma * S) * e;
    b.a12[i] = S * e;
    b.a21[i] = -e * w * w * S;
    b.a22[i] = (C - sigma * S) * e;
}

void SheetEngine::setHighMode (EngineBank& b, const SheetModel& m, int k, float scrapeWeight)
{
    const float in[2] = { m.highStrikeCoef[k], scrapeWeight };
    const float out[2] = { m.highPickupLGain[k], m.highPickupRGain[k] };
    b.bank.setMode (k, m.highDampedHz[k], decayTimeWithDamping (m, k, dampingFlags), in, out);
}

void SheetEngine::loadModelIntoBank (EngineBank& b, const SheetModel& m, bool fresh)
{
    b.model = &m;
    b.lowCount = std::min (std::max (m.lowCount, 0), lowN);
    for (int i = 0; i < lowN; ++i)
    {
        if (i < b.lowCount)
        {
            if (dampingFlags != 0)
                lowModeCoefficients (b, m, i);
            else
                oscillatoryCoefficients (b, i, m.lowOmega[i], m.lowSigma[i]);
            b.targetL[i] = m.lowPickupLGain[i];
            b.targetR[i] = m.lowPickupRGain[i];
            b.forceGain[i] = m.lowStrikeGain[i] * T;
        }
        else
        {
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

    scrape->loadModel (*b.coupling, m, fresh);

    const int n = std::min (std::max (m.highCount, 0), SheetModel::highCapacity);
    if (b.bank.modeCount() != n)
        b.bank.resize (n);
    for (int k = 0; k < n; ++k)
        setHighMode (b, m, k, b.coupling->scrapeWeight[k]);
}

void SheetEngine::clearBank (EngineBank& b)
{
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
    if (b.ringActivity)
    {
        std::fill (b.excitationRing.begin(), b.excitationRing.end(), 0.0f);
        std::fill (b.lowForceRing.begin(), b.lowForceRing.end(), 0.0f);
        std::fill (b.pluckRing.begin(), b.pluckRing.end(), 0.0);
        b.ringActivity = false;
    }
    b.ringPosition = 0;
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

void SheetEngine::reapplyDecays (EngineBank& b)
{
    const SheetModel& m = *b.model;
    for (int i = 0; i < b.lowCount; ++i)
        lowModeCoefficients (b, m, i);
    const int n = std::min (b.bank.modeCount(), std::clamp (m.highCount, 0, SheetModel::highCapacity));
    for (int k = 0; k < n; ++k)
        setHighMode (b, m, k, b.coupling->scrapeWeight[k]);
    scrape->reloadCoupledModes (*b.coupling, m);
}

void SheetEngine::setDampingFlags (uint32_t mask)
{
    const int flags = (int) (mask & 3u);
    if (flags == dampingFlags)
        return;
    if ((flags & ~dampingFlags) != 0)
        stopScrapeForDamping();
    dampingFlags = flags;
    scrape->dampingFlags = flags;
    for (auto& b : banks)
        if (b->model != nullptr)
            reapplyDecays (*b);
}

void SheetEngine::setOutputLevel (double dB, bool immediate)
{
    if (! std::isfinite (dB))
        dB = 0.0;
    dB = std::clamp (dB, -24.0, 12.0);
    const double gain = 0.15 * std::pow (10.0, dB * 0.05);
    targetGain = gain;
    if (immediate)
        currentGain = gain;
    shake->setEngineOutputGain (std::isfinite (gain) && gain > 0.0 ? gain : 0.15);
}

void SheetEngine::reset()
{
    setDampingFlags (0);
    clearBank (*banks[0]);
    clearBank (*banks[1]);
    currentGain = targetGain;
    fadingBank = -1;
    limiterGain = 1.0;
    fadePosition = 0;
    std::fill (&filterState[0][0][0], &filterState[0][0][0] + 8, 0.0);
    peakLeft = peakRight = 0.0f;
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
    if (slot == activeProgrammeSlot)
        return;
    activeProgrammeSlot = slot;
    scrape->setProgram (programmes[slot], slot != 0);
}

void SheetEngine::setScrapeProgram (int slot, const kestrilon::ScrapeProgram& programme)
{
    slot = std::clamp (slot, 0, 2);
    programmes[slot] = programme;
    if (slot == activeProgrammeSlot)
        scrape->setProgram (programmes[slot], slot != 0);
}

//==================================================================================================
// Render loop

bool SheetEngine::scrapeIdle() const
{
    return scrape->pressureNow <= 0.0 && scrape->pressureTarget <= 0.0 && ! scrape->programPlaying
        && ! scrape->stopping;
}

void SheetEngine::render (float* left, float* right, int n, const kestrilon::SheetEvent* events, int count)
{
    const kestrilon::ScopedFlushDenormals flushDenormals;
    n = std::max (n, 0);
    swapBasisBuffers();
    shake->beginBlock();

    if (activeProgrammeSlot != 0 && ! scrape->programPlaying && ! scrape->stopping)
    {
        activeProgrammeSlot = 0;
        scrape->setProgram (programmes[0], false);
    }

    int p = 0;
    for (int i = 0; i < count && events != nullptr; ++i)
    {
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

void SheetEngine::applyEvent (const kestrilon::SheetEvent& e)
{
    if (e.reset)
    {
        reset();
        return;
    }
    if (e.setFlags != 0)
    {
        stopScrapeForDamping();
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
        const int m = std::min (n, stretchLength);
        std::fill (left, left + m, 0.0f);
        std::fill (right, right + m, 0.0f);

        EngineBank& active = *banks[activeBank];
        if (active.model != nullptr)
            renderBank (active, left, right, m, false);
        if (fadingBank >= 0)
        {
            renderBank (*banks[fadingBank], left, right, m, true);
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
        shake->render (left, right, m);
        outputStage (left, right, m);

        left += m;
        right += m;
        n -= m;
    }
}

void SheetEngine::renderBank (EngineBank& b, float* left, float* right, int m, bool fading)
{
    for (int i = 0; i < m; ++i)
    {
        float& e = b.excitationRing[(size_t) ((b.ringPosition + i) & ringMask)];
        strikeInput[(size_t) i] = e;
        e = 0.0f;
        bankLeft[(size_t) i] = bankRight[(size_t) i] = 0.0f;
    }

    enum { plainPath, drivePath, freeRingPath } path;
    const bool couplingActive = b.coupling->active;
    if (! fading)
        path = (b.model != nullptr && (! scrapeIdle() || couplingActive)) ? drivePath : plainPath;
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
        const PackedBasis* front = basisBuffers[basisFront].get();
        const PackedBasis* basis = basisMatchesModel (*b.model, front) ? front : nullptr;
        int done = 0;
        while (done < m)
        {
            const int c = std::min ((int) (ScrapeTool::frameLength - (int) (scrape->sampleCounter % ScrapeTool::frameLength)),
                                    m - done);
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
        if (! fading && b.model != nullptr)
            scrape->sampleCounter += (uint64_t) m;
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
            const double x = b.x[j], v = b.v[j];
            b.x[j] = b.a11[j] * x + b.a12[j] * v;
            const double vn = b.a21[j] * x + b.a22[j] * v + b.forceGain[j] * f;
            b.v[j] = vn;
            sumL += vn * b.pickupL[j];
            sumR += vn * b.pickupR[j];
        }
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
    for (int j = 0; j < lowN; ++j)
        if (! finite (b.x[j]) || ! finite (b.v[j]))
            b.x[j] = b.v[j] = 0.0;
}

void SheetEngine::outputStage (float* left, float* right, int m)
{
    float* channels[2] = { left, right };
    for (int i = 0; i < m; ++i)
    {
        double y[2];
        for (int ch = 0; ch < 2; ++ch)
        {
            double x = channels[ch][i];
            for (int s = 0; s < 2; ++s)
            {
                const HighPassSection& h = highPass[s];
                double* st = filterState[ch][s];
                const double out = h.b0 * x + st[0];
                st[0] = h.b1 * x - h.a1 * out + st[1];
                st[1] = h.b2 * x - h.a2 * out;
                x = out;
            }
            if (! finite (x))
            {
                std::fill (&filterState[ch][0][0], &filterState[ch][0][0] + 4, 0.0);
                x = 0.0;
            }
            y[ch] = x;
        }
        currentGain += (targetGain - currentGain) * gainCoefficient;
        double L = currentGain * y[0], R = currentGain * y[1];
        const double peak = std::max (std::fabs (L), std::fabs (R));
        if (limiterGain < 1.0)
        {
            limiterGain += (1.0 - limiterGain) * limiterRelease;
            if (limiterGain > 0.999999999)
                limiterGain = 1.0;
        }
        if (peak * limiterGain > limiterCeiling)
            limiterGain = limiterCeiling / peak;
        if (limiterGain < 1.0)
        {
            L *= limiterGain;
            R *= limiterGain;
        }
        left[i] = toOutputSample (L);
        right[i] = toOutputSample (R);
        peakLeft = std::max (peakLeft, std::fabs (left[i]));
        peakRight = std::max (peakRight, std::fabs (right[i]));
    }
    double* st = &filterState[0][0][0];
    for (int i = 0; i < 8; ++i)
        if (std::fabs (st[i]) < 1e-30)
            st[i] = 0.0;
}

//==================================================================================================
// Mode snapshots

void SheetEngine::publishModeSnapshot (int n)
{
    strikesThisCall = 0;
    snapshotCounter += std::max (n, 0);
    if (snapshotCounter < snapshotInterval)
        return;
    ++snapshotId;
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
    s.peakLeft = peakLeft;
    s.peakRight = peakRight;
    peakLeft = peakRight = 0.0f;

    const ShakeRuntimeModel* sm = shake->getCurrentModel();
    s.shakeValid = ! shake->isIdle() && sm != nullptr && sm->ready;
    const int shakeModes = s.shakeValid ? std::min ((int) sm->q.size(), (int) sm->ritzCount) : 0;
    for (int i = 0; i < SheetModeSnapshot::modeCapacity; ++i)
        s.shakeAmplitude[i] = i < shakeModes ? sm->q[(size_t) i] : 0.0;
    s.shakeBasisVersion = sm != nullptr ? sm->basisVersion : 0;
    s.shakeDrivePosition = shake->getDrivePosition();
    s.shakeDriveVelocity = shake->getDriveVelocity();

    s.scrapeX = (float) scrape->contactX;
    s.scrapeY = (float) scrape->contactY;
    s.scrapeActive = ! scrapeIdle();
    s.programmePlaying = scrape->programPlaying;
    s.programmeTime = (float) ((double) scrape->programSampleCount * scrape->samplePeriod);
    s.programmeSpeedClamped = scrape->programSpeedClamped;
    s.programmeLength = (float) scrape->programLength;
    s.programmeSpeed = (float) scrape->programSpeed;

    snapshotRing.publish (s);
}

//==================================================================================================
// Strikes

void SheetEngine::strike (const kestrilon::StrikeDescriptor& d)
{
    EngineBank& b = *banks[activeBank];
    if (b.model == nullptr)
        return;
    if (strikesThisCall >= maxStrikesPerCall)
        return;
    ++strikesThisCall;

    if (d.kind == (int32_t) kestrilon::StrikeKind::activeScrape)
    {
        scrape->startProgram (d.velocity);
        return;
    }
    if (d.kind == (int32_t) kestrilon::StrikeKind::pluck)
    {
        const int L = velocityLayer (d.velocity);
        const double a = speedForVelocity ((float) L / 127.0f);
        const int r = (b.ringPosition + 63) & ringMask;
        b.pluckRing[(size_t) r] += 2.5 * a;
        b.excitationRing[(size_t) r] += (float) (-2.5 * a * sampleRate);
        b.ringActivity = true;
    }
    else
    {
        bool played = false;
        if (d.keySlot >= 0 && d.keySlot < keySlotCount)
        {
            const KeySlotRecord& rec = frontKeySlot (d.keySlot);
            if (rec.ready)
            {
                played = true;
                const StrikeLayerSize s = lookupKeySlotLayer (rec, velocityLayer (d.velocity), slotExcitation.data(),
                                                              slotPulse.data());
                if (s.excitationLength > 0 && s.pulseLength > 0)
                    injectStrike (b, slotExcitation.data(), s.excitationLength, slotPulse.data(), s.pulseLength,
                                  s.contactRadius);
            }
        }
        if (! played)
        {
            const int L = velocityLayer (d.velocity);
            const StrikeTable& t = frontStrikeTable();
            if (t.ready && t.pulseCount[L] > 0)
                injectStrike (b, t.excitation[L], t.excitationCount[L], t.pulse[L], t.pulseCount[L], t.contactRadius[L]);
        }
    }
    ++strikeCount;
    lastStrikeKind = d.kind;
}

void SheetEngine::injectStrike (EngineBank& b, const float* excitation, int E, const float* pulse, int P, float radius)
{
    b.ringActivity = true;
    for (int i = 0; i < E; ++i)
        b.excitationRing[(size_t) ((b.ringPosition + i) & ringMask)] += excitation[i];

    const SheetModel& m = *b.model;
    const int k = b.lowCount;
    contactAveragingForModes (m.lowFrequencyHz, k, radius, m.youngsModulus, m.poissonRatio, m.density,
                              m.thicknessMetres, modeWeights.data());
    for (int i = 0; i < P; ++i)
    {
        float* row = b.lowForceRing.data() + (size_t) ((b.ringPosition + 63 + i) & ringMask) * lowN;
        const float f = pulse[i];
        for (int j = 0; j < k; ++j)
            row[j] += f * modeWeights[(size_t) j];
    }
}

//==================================================================================================
// Strike tables and key slots

StrikeKey SheetEngine::makeStrikeKey (int beater, float hardness) const
{
    StrikeKey key;
    key.beater = beater;
    key.hardness = quantiseHardness (hardness);
    if (const SheetModel* m = banks[activeBank]->model)
    {
        key.youngsModulus = m->youngsModulus;
        key.poissonRatio = m->poissonRatio;
        key.density = m->density;
        key.thicknessMetres = m->thicknessMetres;
    }
    else
        key.youngsModulus = key.poissonRatio = key.density = key.thicknessMetres = 0.0f;
    key.sampleRate = sampleRate;
    return key;
}

namespace
{

/** The audio thread's side of one front/back hand-off: take a finished back record, then ask for
    the key when the front one does not hold it. */
template <typename Record>
void requestRecord (std::atomic<int32_t>& state, std::atomic<int32_t>& index, StrikeKey& requested,
                    std::unique_ptr<Record>* records, const StrikeKey& key)
{
    int s = state.load (std::memory_order_acquire);
    if (s == 2)
    {
        index.store (1 - index.load (std::memory_order_relaxed), std::memory_order_release);
        state.store (0, std::memory_order_release);
        s = 0;
    }
    if (s == 1)
        return;
    const Record& front = *records[index.load (std::memory_order_relaxed)];
    if (! front.ready || front.key != key)
    {
        requested = key;
        state.store (1, std::memory_order_release);
    }
}

} // namespace

void SheetEngine::requestStrikeTable (int beater, float hardness)
{
    if (! hasModel())
        return;
    requestRecord (tableState, tableIndex, requestedTableKey, tables, makeStrikeKey (beater, hardness));
}

void SheetEngine::updateKeySlots (float hardness)
{
    if (! hasModel())
        return;
    for (int i = 0; i < keySlotCount; ++i)
        requestRecord (keySlotState[i], keySlotIndex[i], requestedSlotKey[i], keySlots[i],
                       makeStrikeKey (i / 2, keySlotHardness (i, hardness)));
}

bool SheetEngine::keySlotsReady (float hardness) const
{
    if (! hasModel())
        return true;
    for (int i = 0; i < keySlotCount; ++i)
    {
        const KeySlotRecord& r = frontKeySlot (i);
        if (! r.ready || r.key != makeStrikeKey (i / 2, keySlotHardness (i, hardness)))
            return false;
    }
    return true;
}

void SheetEngine::buildStrikeTableNow (int beater, float hardness)
{
    tableState.store (0, std::memory_order_release);
    buildStrikeTable (makeStrikeKey (beater, hardness), *tables[tableIndex.load()], nullptr);
}

void SheetEngine::buildKeySlotsNow (float hardness)
{
    for (int i = 0; i < keySlotCount; ++i)
    {
        keySlotState[i].store (0, std::memory_order_release);
        buildKeySlotRecord (makeStrikeKey (i / 2, keySlotHardness (i, hardness)), *keySlots[i][keySlotIndex[i].load()],
                            nullptr);
    }
}

bool SheetEngine::doPendingWork (const std::atomic<bool>* cancel)
{
    if (tableState.load (std::memory_order_acquire) == 1)
    {
        const int back = 1 - tableIndex.load (std::memory_order_acquire);
        if (buildStrikeTable (requestedTableKey, *tables[back], cancel))
        {
            tableState.store (2, std::memory_order_release);
            return true;
        }
        if (cancel != nullptr && cancel->load())
            return false;
    }
    return buildPendingKeySlot (cancel);
}

bool SheetEngine::buildPendingKeySlot (const std::atomic<bool>* cancel)
{
    for (int i = 0; i < keySlotCount; ++i)
    {
        if (keySlotState[i].load (std::memory_order_acquire) != 1)
            continue;
        const int back = 1 - keySlotIndex[i].load (std::memory_order_acquire);
        if (! buildKeySlotRecord (requestedSlotKey[i], *keySlots[i][back], cancel))
            return false;
        keySlotState[i].store (2, std::memory_order_release);
        return true;
    }
    return false;
}

//==================================================================================================
// Audio basis buffers

void SheetEngine::basisReady (const SheetModalBasis& basis, int version, bool synchronous)
{
    if (synchronous)
    {
        packBasisForAudio (basis, version, *basisBuffers[basisFront]);
        basisState.store (0);
        return;
    }
    for (;;)
    {
        int s = basisState.load (std::memory_order_acquire);
        if (s == 3)
        {
            std::this_thread::yield();
            continue;
        }
        if (s == 1)
            return;
        if (basisState.compare_exchange_weak (s, 1, std::memory_order_acq_rel))
            break;
    }
    // The audio thread reads only the front buffer and flips only in state 2 or 3, so the back
    // buffer is the worker's while the state is 1.
    packBasisForAudio (basis, version, *basisBuffers[1 - basisFront]);
    basisState.store (2, std::memory_order_release);
}

void SheetEngine::swapBasisBuffers()
{
    int expected = 2;
    if (! basisState.compare_exchange_strong (expected, 3, std::memory_order_acq_rel))
        return;
    const EngineBank& b = *banks[activeBank];
    if (b.model != nullptr && basisMatchesModel (*b.model, basisBuffers[1 - basisFront].get()))
    {
        basisFront = 1 - basisFront;
        basisState.store (0, std::memory_order_release);
    }
    else
        basisState.store (2, std::memory_order_release);
}

} // namespace kestrilon::sheet
