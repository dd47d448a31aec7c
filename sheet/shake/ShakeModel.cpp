#include "sheet/shake/ShakeModel.h"
#include "sheet/shake/ShakeCouplingKernel.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>

namespace kestrilon::sheet
{

namespace
{
    constexpr uint64_t fnvPrime = 0x100000001b3ull;
    constexpr uint64_t fnvStart = 0x14650fb0739d0383ull;

    void hashBytes (uint64_t& h, uint64_t value, int bytes)
    {
        for (int i = 0; i < bytes; ++i)
        {
            h ^= (value >> (8 * i)) & 0xffu;
            h *= fnvPrime;
        }
    }

    void hashDouble (uint64_t& h, double x)
    {
        uint64_t bits = 0;
        std::memcpy (&bits, &x, sizeof bits);
        hashBytes (h, bits, 8);
    }

    void hashInt (uint64_t& h, int32_t x) { hashBytes (h, (uint64_t) (uint32_t) x, 4); }

    /** The table in single precision, followed by the kernel's padding of zeros. */
    std::vector<float> narrowed (const std::vector<double>& source)
    {
        std::vector<float> table (source.size() + (size_t) shake_kernel::shakeKernelPadding, 0.0f);
        std::copy (source.begin(), source.end(), table.begin());
        return table;
    }

    void zeroPadded (std::vector<float>& buffer, size_t size)
    {
        buffer.assign (size + (size_t) shake_kernel::shakeKernelPadding, 0.0f);
    }

    /** True when the compiled record's lists have the sizes its counts promise. */
    bool consistentTables (const CompiledShakeModel& c)
    {
        const size_t R = (size_t) c.ritzCount, E = (size_t) c.highRitzCount, H = c.highModes.size();
        const size_t u = (size_t) c.basisFirst, v = (size_t) c.basisSecond;
        const size_t w1 = (size_t) c.functionsFirst, w2 = (size_t) c.functionsSecond;
        const size_t q1 = (size_t) c.nodesFirst, q2 = (size_t) c.nodesSecond;
        const size_t n = (size_t) c.basisNx * (size_t) c.basisNy;
        if (c.ritzCount <= 0 || c.ritzCount > maxShakeRitzModes || H > (size_t) maxShakeHighModes || E > H)
            return false;
        if (u == 0 || v == 0 || w1 < u || w2 < v || q1 == 0 || q2 == 0 || n == 0 || u * v != n)
            return false;
        if ((size_t) c.stressFirst != u || (size_t) c.stressSecond != v)
            return false;
        if (! (c.surfaceDensity > 0.0) || ! (c.timeStep > 0.0) || c.rateDivisor < 1)
            return false;
        for (int32_t index : c.axisToBasisIndex)
            if (index < 0 || (size_t) index >= n)
                return false;
        for (int32_t index : c.analyticGridIndex)
            if (index < 0 || (size_t) index >= w1 * w2)
                return false;
        return c.axisToBasisIndex.size() == n && c.ritzVectors.size() == R * n && c.highRitzVectors.size() == E * n
            && c.analyticGridIndex.size() == H - E && c.secondBasisRows.size() == 3 * q2 * v
            && c.firstBasisBlocks.size() == 3 * q1 * u && c.firstStressWeighted.size() == u * q1
            && c.secondStressWeighted.size() == v * q2 && c.secondStressByNode.size() == q2 * v
            && c.firstStressByNode.size() == q1 * u && c.secondFunctionsByNode.size() == 3 * q2 * w2
            && c.firstFunctionsByNode.size() == 3 * q1 * w1 && c.stressInverseBiharmonic.size() == u * v
            && c.firstBowCurvature.size() == q1 && c.secondBowCurvature.size() == q2 && c.ritzOmega.size() == R
            && c.ritzLeadScale.size() == R && c.ritzLagScale.size() == R && c.ritzInverseLead.size() == R
            && c.ritzStiffnessTerm.size() == R && c.highTwoRCos.size() == H && c.highRSquared.size() == H
            && c.driveRitzShape.size() == R && c.driveHighShape.size() == H && c.pickupLRitzShape.size() == R
            && c.pickupRRitzShape.size() == R && c.pickupLHighShape.size() == H && c.pickupRHighShape.size() == H;
    }
} // namespace

uint64_t hashShakeModelParams (const ShakeModelParams& p)
{
    uint64_t h = fnvStart;
    hashDouble (h, p.width);
    hashDouble (h, p.height);
    hashInt (h, p.mounting);
    hashInt (h, p.material);
    hashDouble (h, p.thickness);
    hashDouble (h, p.sampleRate);
    hashDouble (h, p.bowAmplitude);
    hashInt (h, modelRateDivisor (p));
    hashInt (h, p.axisOrder);
    hashInt (h, p.noCostBackoff ? 1 : 0);
    hashInt (h, p.damping);
    hashInt (h, p.useMaterialLoss ? 1 : 0);
    hashDouble (h, p.pickupLX);
    hashDouble (h, p.pickupLY);
    hashDouble (h, p.pickupRX);
    hashDouble (h, p.pickupRY);
    return h;
}

std::unique_ptr<ShakeRuntimeModel> buildShakeRuntimeModel (const CompiledShakeModel& c, const std::atomic<bool>* cancel)
{
    auto m = std::make_unique<ShakeRuntimeModel>();
    m->params = c.params;
    m->rateDivisor = c.rateDivisor;
    m->modelRate = c.modelRate;
    m->timeStep = c.timeStep;
    m->empty = ! c.valid || c.inactive || ! consistentTables (c);
    m->ready = false;
    if (m->empty)
        return m;

    const int R = c.ritzCount, E = c.highRitzCount, H = (int) c.highModes.size();
    const int u = c.basisFirst, v = c.basisSecond, uv = u * v;
    const int w1 = c.functionsFirst, w2 = c.functionsSecond, q1 = c.nodesFirst, q2 = c.nodesSecond;
    const size_t n = (size_t) c.basisNx * (size_t) c.basisNy;
    m->basisVersion = c.basisVersion;
    m->surfaceDensity = c.surfaceDensity;
    m->ritzCount = R;
    m->highRitzCount = E;
    m->highModeCount = H;

    const int coupled = R + E;
    zeroPadded (m->modeCoefficients, (size_t) coupled * (size_t) uv);
    for (int i = 0; i < coupled; ++i)
    {
        const double* vector = i < R ? c.ritzVectors.data() + (size_t) i * n : c.highRitzVectors.data() + (size_t) (i - R) * n;
        for (int j = 0; j < uv; ++j)
        {
            m->modeCoefficients[(size_t) i * (size_t) uv + (size_t) j] = (float) vector[(size_t) c.axisToBasisIndex[(size_t) j]];
        }
    }
    m->secondBasisRows = narrowed (c.secondBasisRows);
    m->firstBasisBlocks = narrowed (c.firstBasisBlocks);
    m->firstStressWeighted = narrowed (c.firstStressWeighted);
    m->secondStressWeighted = narrowed (c.secondStressWeighted);
    m->secondStressByNode = narrowed (c.secondStressByNode);
    m->firstStressByNode = narrowed (c.firstStressByNode);
    m->secondFunctionsByNode = narrowed (c.secondFunctionsByNode);
    m->firstFunctionsByNode = narrowed (c.firstFunctionsByNode);
    m->stressInverseBiharmonic = narrowed (c.stressInverseBiharmonic);
    m->firstBowCurvature = narrowed (c.firstBowCurvature);
    m->secondBowCurvature = narrowed (c.secondBowCurvature);
    m->dims = { R, coupled, uv, u, v, c.stressFirst, c.stressSecond, w1, w2, q1, q2, c.membraneCoefficient };

    auto& w = m->work;
    const size_t nodes = (size_t) q1 * (size_t) q2;
    zeroPadded (w.qf, (size_t) R);
    zeroPadded (w.coeffs, (size_t) uv);
    zeroPadded (w.secondPass, (size_t) u * 3 * (size_t) q2);
    for (auto* buffer : { &w.wFirst2, &w.wSecond2, &w.wMixed, &w.bracket, &w.stressField, &w.prodA, &w.prodB, &w.prodC })
        zeroPadded (*buffer, nodes);
    zeroPadded (w.stressHalf, (size_t) q2 * (size_t) c.stressFirst);
    zeroPadded (w.stressProj, (size_t) c.stressSecond * (size_t) c.stressFirst);
    zeroPadded (w.stressAmp, (size_t) c.stressSecond * (size_t) c.stressFirst);
    zeroPadded (w.stressHalf2, (size_t) c.stressFirst * (size_t) q2);
    zeroPadded (w.firstPass, 3 * (size_t) q2 * (size_t) w1);
    zeroPadded (w.gridForce, (size_t) w2 * (size_t) w1);
    zeroPadded (w.basisForce, (size_t) uv);
    zeroPadded (w.ritzForce, (size_t) coupled);
    w.rowEnergy.assign ((size_t) c.stressSecond, 0.0);

    m->analyticGridIndex = c.analyticGridIndex;
    m->ritzLeadScale = c.ritzLeadScale;
    m->ritzLagScale = c.ritzLagScale;
    m->ritzInverseLead = c.ritzInverseLead;
    m->ritzStiffnessTerm = c.ritzStiffnessTerm;
    m->ritzOmega = c.ritzOmega;
    m->highTwoRCos = c.highTwoRCos;
    m->highRSquared = c.highRSquared;
    m->pickupLRitzShape = c.pickupLRitzShape;
    m->pickupRRitzShape = c.pickupRRitzShape;
    m->pickupLHighShape = c.pickupLHighShape;
    m->pickupRHighShape = c.pickupRHighShape;
    m->driveForce.resize ((size_t) R);
    m->extraDamping.resize ((size_t) R);
    for (int k = 0; k < R; ++k)
    {
        m->driveForce[(size_t) k] = c.driveRitzShape[(size_t) k] / c.surfaceDensity;
        const double wdt = c.ritzOmega[(size_t) k] * c.timeStep;
        m->extraDamping[(size_t) k] = 0.15 * wdt / std::cos (wdt);
    }
    m->driveForceHigh.resize ((size_t) H);
    for (int i = 0; i < H; ++i)
        m->driveForceHigh[(size_t) i] = c.driveHighShape[(size_t) i] / c.surfaceDensity;

    for (auto* state : { &m->q, &m->qPrev, &m->sav, &m->savSolution, &m->savResponse, &m->force })
        state->assign ((size_t) R, 0.0);
    m->highQ.assign ((size_t) H, 0.0);
    m->highQPrev.assign ((size_t) H, 0.0);

    m->ready = true;
    ShakeModel::calibrateDrive (*m, cancel);
    return m;
}

//==============================================================================
ShakeModel::ShakeModel() = default;

ShakeModel::~ShakeModel()
{
    stopCompileThread();
    freeAllModels();
}

void ShakeModel::freeAllModels()
{
    delete currentModel;
    currentModel = nullptr;
    delete pendingModel;
    pendingModel = nullptr;
    delete publishedModel.exchange (nullptr);
    freeRetired();
    retiredWrite.store (0);
    retiredRead.store (0);
}

uint32_t ShakeModel::retiredFree() const
{
    return retiredCapacity - (retiredWrite.load (std::memory_order_relaxed) - retiredRead.load (std::memory_order_acquire));
}

void ShakeModel::retire (ShakeRuntimeModel* model)
{
    if (model == nullptr)
        return;
    // A model is adopted only while the ring holds room for every model the audio side can give
    // up before the next adoption, so the ring is never full here.
    const uint32_t write = retiredWrite.load (std::memory_order_relaxed);
    if (write - retiredRead.load (std::memory_order_acquire) >= retiredCapacity)
        return;
    retiredModels[write & (retiredCapacity - 1)] = model;
    retiredWrite.store (write + 1, std::memory_order_release);
}

void ShakeModel::freeRetired()
{
    const uint32_t write = retiredWrite.load (std::memory_order_acquire);
    uint32_t read = retiredRead.load (std::memory_order_relaxed);
    if (read == write)
        return;
    for (; read != write; ++read)
    {
        auto*& slot = retiredModels[read & (retiredCapacity - 1)];
        delete slot;
        slot = nullptr;
    }
    retiredRead.store (read, std::memory_order_release);
}

//==============================================================================
void ShakeModel::prepare (double rate)
{
    stopCompileThread();
    sampleRate = rate > 0.0 && std::isfinite (rate) ? rate : 48000.0;
    rateDivisor = modelRateDivisorForRate (sampleRate);
    freeAllModels();

    upsamplerL.design (rateDivisor);
    upsamplerR.design (rateDivisor);
    designSilenceFilters (sampleRate / rateDivisor);
    oldPickupL.assign ((size_t) maxShakeRitzModes, 0.0);
    oldPickupR.assign ((size_t) maxShakeRitzModes, 0.0);
    oldPickupLHigh.assign ((size_t) maxShakeHighModes, 0.0);
    oldPickupRHigh.assign ((size_t) maxShakeHighModes, 0.0);

    crossfadeLength = std::max ((int32_t) std::lround (0.03 * sampleRate), (int32_t) 1);
    lastPostedValid = false;
    paramsMailbox.discardPending();
    compileFailed.store (false);
    retryBudget = 1;

    shakeRate = 6.0;
    shake = 0.0;
    holdLevel = 0.0;
    setGainMode (false);
    resetDriveAtRest();
    driveRate = targetRate = 6.0;

    crossfadeRemaining = 0;
    resetState();
    idle = true;
    setDriveTarget (held ? shake : 0.0, shakeRate);
}

bool ShakeModel::compileNow (const ShakeModelParams& params)
{
    try
    {
        CompiledShakeModel compiled;
        if (! compileEngineModel (compileCache, params, compiled, nullptr))
        {
            failedCompiles.fetch_add (1);
            return false;
        }
        auto shapes = makeVisualShapes (compiled);
        auto model = buildShakeRuntimeModel (compiled);

        if (model->rateDivisor != rateDivisor)
        {
            PolyphaseUpsampler left, right;
            left.design (model->rateDivisor);
            right.design (model->rateDivisor);
            rateDivisor = model->rateDivisor;
            upsamplerL = std::move (left);
            upsamplerR = std::move (right);
            designSilenceFilters (sampleRate / rateDivisor);
        }
        publishVisualShapes (std::move (shapes));

        delete currentModel;
        delete pendingModel;
        pendingModel = nullptr;
        delete publishedModel.exchange (nullptr);
        lastPostedParams = params;
        lastPostedValid = true;

        currentModel = model.release();
        crossfadeRemaining = 0;
        resetState();
        idle = true;
        return true;
    }
    catch (...)
    {
        // An allocation failure or a failed eigen-solve keeps the model in use.
        failedCompiles.fetch_add (1);
        return false;
    }
}

void ShakeModel::postParams (const ShakeModelParams& params)
{
    if (! lastPostedValid || ! sameShakeModelParams (params, lastPostedParams))
    {
        compileFailed.store (false);
        retryBudget = 1;
    }
    else
    {
        const bool failed = compileFailed.exchange (false);
        if (! failed || retryBudget <= 0)
            return;
        --retryBudget;
    }

    lastPostedParams = params;
    lastPostedValid = true;
    ++postCount;
    lastPostedHash.store (hashShakeModelParams (params), std::memory_order_relaxed);
    lastPostedSerial.store (postCount, std::memory_order_release);

    ShakeModelParams record = params;
    record.serial = (int32_t) postCount;
    paramsMailbox.post (record);
}

//==============================================================================
void ShakeModel::startCompileThread()
{
    if (threadRunning.load())
        return;
    cancelCompile.store (false);
    threadRunning.store (true);
    try
    {
        compileThread = std::thread ([this] { compileLoop(); });
    }
    catch (...)
    {
        threadRunning.store (false);
        throw;
    }
}

void ShakeModel::stopCompileThread()
{
    cancelCompile.store (true);
    threadRunning.store (false);
    if (compileThread.joinable())
        compileThread.join();
    cancelCompile.store (false);
}

void ShakeModel::compileLoop()
{
    while (threadRunning.load())
    {
        if (! compilePass())
            std::this_thread::sleep_until (std::chrono::steady_clock::now() + std::chrono::milliseconds (2));
    }
}

bool ShakeModel::isStale (const ShakeModelParams& record) const
{
    const uint32_t serial = lastPostedSerial.load (std::memory_order_acquire);
    const uint64_t hash = lastPostedHash.load (std::memory_order_relaxed);
    return record.serial != 0 && (uint32_t) record.serial != serial && hashShakeModelParams (record) != hash;
}

bool ShakeModel::compilePass()
{
    const uint32_t retiredBefore = retiredRead.load (std::memory_order_relaxed);
    freeRetired();
    const bool freed = retiredRead.load (std::memory_order_relaxed) != retiredBefore;

    ShakeModelParams record;
    if (! paramsMailbox.take (record))
        return freed;

    try
    {
        auto compiled = std::make_unique<CompiledShakeModel>();
        if (compileEngineModel (compileCache, record, *compiled, &cancelCompile))
        {
            if (isStale (record))
                return true;
            auto model = buildShakeRuntimeModel (*compiled, &cancelCompile);
            auto shapes = makeVisualShapes (*compiled);
            // A stop during the calibration leaves the drive uncalibrated: drop the model.
            if (isStale (record) || cancelCompile.load())
                return true;
            publishVisualShapes (std::move (shapes));
            delete publishedModel.exchange (model.release());
        }
        else if (! cancelCompile.load())
        {
            compileFailed.store (true);
            failedCompiles.fetch_add (1);
        }
    }
    catch (...)
    {
        // Out of memory or a failed eigen-solve: the audio side keeps its model and reposts the
        // record once.
        compileFailed.store (true);
        failedCompiles.fetch_add (1);
    }
    return true;
}

SharedVisualShapes ShakeModel::makeVisualShapes (const CompiledShakeModel& compiled)
{
    if (! compiled.valid || compiled.inactive || compiled.ritzCount <= 0)
        return nullptr;
    if (lastShapes != nullptr && lastShapes->version == compiled.basisVersion
        && lastShapes->modeCount == std::min (compiled.ritzCount, SheetVisualShapes::modeCapacity))
        return nullptr;
    try
    {
        return buildEngineVisualShapes (compiled, lastShapes);
    }
    catch (...)
    {
        return nullptr;
    }
}

void ShakeModel::publishVisualShapes (SharedVisualShapes shapes)
{
    if (shapes == nullptr)
        return;
    lastShapes = shapes;
    shapesStore.publish (std::move (shapes));
}

//==============================================================================
void ShakeModel::beginBlock()
{
    if (retiredFree() >= retiredReserve)
        if (auto* model = publishedModel.exchange (nullptr))
            adoptModel (model);
    tryWake();
}

void ShakeModel::adoptModel (ShakeRuntimeModel* m)
{
    if (m->rateDivisor != rateDivisor || m->params.sampleRate != sampleRate
        || (lastPostedValid && ! sameShakeModelParams (m->params, lastPostedParams)))
    {
        retire (m);
        return;
    }

    ShakeRuntimeModel* current = currentModel;
    const bool currentReady = current != nullptr && current->ready;
    if (currentReady && m->ready && crossfadeRemaining == 0 && sameShakeModelLayout (current->params, m->params)
        && current->ritzCount == m->ritzCount && current->highModeCount == m->highModeCount
        && oldPickupL.size() >= (size_t) m->ritzCount && oldPickupLHigh.size() >= (size_t) m->highModeCount)
    {
        std::copy (current->q.begin(), current->q.end(), m->q.begin());
        std::copy (current->qPrev.begin(), current->qPrev.end(), m->qPrev.begin());
        std::copy (current->highQ.begin(), current->highQ.end(), m->highQ.begin());
        std::copy (current->highQPrev.begin(), current->highQPrev.end(), m->highQPrev.begin());
        startPickupCrossfade (*current, *m);
        retire (current);
        currentModel = m;
        return;
    }

    if (! idle && currentReady)
    {
        retire (pendingModel);
        pendingModel = m;
        if (crossfadeRemaining == 0)
            crossfadeRemaining = crossfadeLength;
        return;
    }

    retire (currentModel);
    currentModel = nullptr;
    retire (pendingModel);
    pendingModel = nullptr;
    crossfadeRemaining = 0;
    switchToModel (m);
    idle = true;
}

void ShakeModel::reset()
{
    if (pendingModel != nullptr)
    {
        if (lastPostedValid && ! sameShakeModelParams (pendingModel->params, lastPostedParams))
            retire (pendingModel);
        else
        {
            retire (currentModel);
            currentModel = pendingModel;
        }
        pendingModel = nullptr;
    }
    crossfadeRemaining = 0;
    resetState();
    resetDriveAtRest();
    driveRate = targetRate;
    holdLevel = 0.0;
    idle = true;
    setDriveTarget (held ? shake : 0.0, shakeRate);
}

void ShakeModel::resetDriveAtRest()
{
    drivePosition = driveVelocity = drivePhase = driveAmplitude = 0.0;
    targetAmplitude = 0.0;
}

//==============================================================================
bool ShakeModel::shakingWanted() const
{
    return held && std::max (shake, holdLevel) > 0.0;
}

void ShakeModel::applyDriveTarget()
{
    setDriveTarget (held ? std::max (shake, holdLevel) : 0.0, shakeRate);
}

void ShakeModel::setShake (double amount, double rate)
{
    shake = std::isfinite (amount) ? std::clamp (amount, 0.0, 1.0) : 0.0;
    shakeRate = std::isfinite (rate) ? std::clamp (rate, 3.0, 10.0) : 6.0;
    applyDriveTarget();
}

void ShakeModel::setHoldLevel (double level)
{
    holdLevel = std::isfinite (level) ? std::clamp (level, 0.0, 1.0) : 0.0;
    applyDriveTarget();
}

void ShakeModel::setHeld (bool shouldHold)
{
    held = shouldHold;
    applyDriveTarget();
}

void ShakeModel::setGainMode (bool mode)
{
    gainMode = mode;
    maxDriveAmplitude = mode ? 0.9 : 0.4;
    outputGain = std::pow (10.0, (mode ? -0.35 : 0.0) - 0.95);
    applyDriveTarget();
}

} // namespace kestrilon::sheet
