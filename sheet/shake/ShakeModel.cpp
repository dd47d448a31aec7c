/*
 * Converts a compiled double-precision record into a runtime model with padded single-precision
 * tables, and decides when that model takes over from the one in use. postParams sends settings to
 * the compile service, and beginBlock later collects the published result for adoptModel, which
 * drops outdated results, carries the motion over, starts a crossfade or switches at once. Models
 * given up on that path return to the service through retire, whereas prepare, compileNow and the
 * destructor delete directly and so must not overlap with block processing. prepare comes first,
 * since adoption checks the rate and buffers it sets.
 */
#include "sheet/shake/ShakeModel.h"
#include "sheet/shake/ShakeCouplingKernel.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace kestrilon::sheet
{

namespace
{
    constexpr uint64_t fnvPrime = 0x100000001b3ull;
    constexpr uint64_t fnvStart = 0x14650fb0739d0383ull;

    // Mixes in the lowest bytes of value, least significant first, so the result does not depend
    // on the machine's byte order. With value 0x0102 and two bytes, 0x02 goes in before 0x01.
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
        // The exact bit pattern is hashed, so 0.0 and -0.0 give different hashes although they
        // compare equal.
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

    // Callers pass the logical element count; the padding is added here. Earlier contents are
    // overwritten with zeros.
    void zeroPadded (std::vector<float>& buffer, size_t size)
    {
        buffer.assign (size + (size_t) shake_kernel::shakeKernelPadding, 0.0f);
    }

    /** True when the compiled record's lists have the sizes its counts promise. */
    bool consistentTables (const CompiledShakeModel& c)
    {
        // A negative count wraps to a huge value in these casts. For highRitzCount the E > H test
        // below catches that, while ritzCount is tested in its signed form.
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
        // The negated comparisons also reject NaN, for which x > 0.0 is false.
        // buildShakeRuntimeModel divides by surfaceDensity and relies on this.
        if (! (c.surfaceDensity > 0.0) || ! (c.timeStep > 0.0) || c.rateDivisor < 1)
            return false;
        // buildShakeRuntimeModel subscripts the mode vectors with these entries without a test of
        // its own, so the range has to be established here.
        for (int32_t index : c.axisToBasisIndex)
            if (index < 0 || (size_t) index >= n)
                return false;
        for (int32_t index : c.analyticGridIndex)
            if (index < 0 || (size_t) index >= w1 * w2)
                return false;
        // E of the H high modes have a vector over the basis and the other H - E have a grid
        // index: with H = 10 and E = 4 that is 4 vectors and 6 indices. The subtraction cannot
        // wrap because E > H was refused above.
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

// Fields are mixed in a fixed order, so changing the order changes every hash. The serial is left
// out, which lets a repeated post of the same settings keep its hash while its serial moves on.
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

// Returns an object even for an unusable record: it is then marked empty and not ready, and has no
// tables. The caller owns the result. The cancel flag is only passed on to calibrateDrive, so the
// table building itself does not look at it.
std::unique_ptr<ShakeRuntimeModel> buildShakeRuntimeModel (const CompiledShakeModel& c, const std::atomic<bool>* cancel)
{
    auto m = std::make_unique<ShakeRuntimeModel>();
    m->params = c.params;
    m->rateDivisor = c.rateDivisor;
    m->modelRate = c.modelRate;
    m->timeStep = c.timeStep;
    // The flags are tested first, so the table sizes are examined only for a record that claims to
    // be valid and active. The parameters and rate divisor are already copied, because adoptModel
    // compares them for empty models too.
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

    // Coupled modes are numbered with the R Ritz modes first and the E high Ritz modes after them.
    const int coupled = R + E;
    {
        // Symmetry class of every coupled mode: which x functions carry it.
        const int ny = c.basisNy;
        // A basis index is laid out as x * ny + y, so the division recovers x: with ny = 4, index
        // 13 belongs to x = 3, an odd function. consistentTables has ruled out ny = 0.
        auto xIndexOf = [&] (int column) { return c.axisToBasisIndex[(size_t) column] / ny; };
        // With R = 8, coupled mode 10 reads row 2 of highRitzVectors.
        auto modeVector = [&] (int i) {
            return i < R ? c.ritzVectors.data() + (size_t) i * n : c.highRitzVectors.data() + (size_t) (i - R) * n;
        };
        // Class 0 uses even x functions, class 1 odd ones, and class 2, the default, needs both.
        std::vector<int> modeClass ((size_t) coupled, 2);
        for (int i = 0; i < coupled; ++i)
        {
            const double* vector = modeVector (i);
            // Largest magnitude found among even and among odd x functions. A vector of zeros
            // leaves both at 0.0 and falls into class 0, since the first test uses <=.
            double largest[2] = { 0.0, 0.0 };
            for (int j = 0; j < uv; ++j)
            {
                double& l = largest[xIndexOf (j) & 1];
                l = std::max (l, std::abs (vector[(size_t) c.axisToBasisIndex[(size_t) j]]));
            }
            // What is left in the other half is below single precision: numerically zero.
            if (largest[1] <= 1e-6 * largest[0])
                modeClass[(size_t) i] = 0;
            else if (largest[0] <= 1e-6 * largest[1])
                modeClass[(size_t) i] = 1;
        }
        // Even columns come first, then odd ones, each in their original order. If six columns
        // have x = 0, 0, 1, 1, 2, 2, the order becomes 0, 1, 4, 5, 2, 3.
        for (int parity = 0; parity < 2; ++parity)
            for (int j = 0; j < uv; ++j)
                if ((xIndexOf (j) & 1) == parity)
                    m->columnOrder.push_back (j);
        const int evenColumns = (int) std::count_if (m->columnOrder.begin(), m->columnOrder.end(),
                                                     [&] (int32_t j) { return (xIndexOf (j) & 1) == 0; });
        // Each group covers one contiguous run of the reordered columns. In the six-column example
        // the even group is columns 0 to 3, the odd group 4 to 5 and the mixed group all six, so
        // single-parity modes skip the columns that are numerically zero for them.
        const int starts[3] = { 0, evenColumns, 0 };
        const int widths[3] = { evenColumns, uv - evenColumns, uv };
        for (int g = 0; g < 3; ++g)
        {
            auto& group = m->modeGroups[g];
            group.columnStart = starts[g];
            group.width = widths[g];
            for (int i = 0; i < coupled; ++i)
                if (modeClass[(size_t) i] == g)
                {
                    // Modes are visited in ascending order, so a group's Ritz rows always precede
                    // its high Ritz rows and ritzRows marks the boundary between them.
                    group.modes.push_back (i);
                    group.ritzRows += i < R ? 1 : 0;
                }
            zeroPadded (group.table, group.modes.size() * (size_t) group.width);
            for (size_t row = 0; row < group.modes.size(); ++row)
            {
                const double* vector = modeVector (group.modes[row]);
                for (int k = 0; k < group.width; ++k)
                {
                    const int column = m->columnOrder[(size_t) (group.columnStart + k)];
                    // Two lookups are needed: position k gives the original column, and that
                    // column gives the index into the mode vector. Rows are packed at the group's
                    // own width, not at uv.
                    group.table[row * (size_t) group.width + (size_t) k] = (float) vector[(size_t) c.axisToBasisIndex[(size_t) column]];
                }
            }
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
    // Values are matched to the fields by position, so their order here must agree with the
    // declaration of dims.
    m->dims = { R, coupled, uv, u, v, c.stressFirst, c.stressSecond, w1, w2, q1, q2, c.membraneCoefficient };

    auto& w = m->work;
    const size_t nodes = (size_t) q1 * (size_t) q2;
    // The work buffers get their full size here, from the same counts as the tables, so a changed
    // table layout needs a matching change below.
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
    // Sized for all coupled modes, unlike qf, which holds the R Ritz modes alone.
    zeroPadded (w.ritzForce, (size_t) coupled);
    zeroPadded (w.orderedCoeffs, (size_t) uv);
    zeroPadded (w.orderedForce, (size_t) uv);
    zeroPadded (w.groupWeights, (size_t) coupled);
    zeroPadded (w.groupForce, (size_t) std::max (coupled, uv)); // a group's coefficients or forces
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
        // The term grows faster than wdt as the cosine falls: wdt = 0.5 gives 0.075 / 0.878, about
        // 0.085, and wdt = 1 gives 0.15 / 0.540, about 0.278.
        m->extraDamping[(size_t) k] = 0.15 * wdt / std::cos (wdt);
    }
    m->driveForceHigh.resize ((size_t) H);
    for (int i = 0; i < H; ++i)
        m->driveForceHigh[(size_t) i] = c.driveHighShape[(size_t) i] / c.surfaceDensity;

    // The solver state starts at zero, and its length R is what adoptModel relies on when it
    // copies q and qPrev between models.
    for (auto* state : { &m->q, &m->qPrev, &m->sav, &m->savSolution, &m->savResponse, &m->force })
        state->assign ((size_t) R, 0.0);
    m->highQ.assign ((size_t) H, 0.0);
    m->highQPrev.assign ((size_t) H, 0.0);

    // Set only once the tables, buffers and state are complete, and before calibrateDrive receives
    // the model.
    m->ready = true;
    ShakeModel::calibrateDrive (*m, cancel);
    return m;
}

//==============================================================================
ShakeModel::ShakeModel() : ownService (std::make_unique<ShakeCompileService>()), service (ownService.get()) {}

// The caller keeps ownership of the service, which must outlive this object because the destructor
// still calls stop and freeAll on it.
ShakeModel::ShakeModel (ShakeCompileService& compiler) : service (&compiler) {}

ShakeModel::~ShakeModel()
{
    service->stop();
    freeAllModels();
}

// Deletes on the calling thread. Each pointer is cleared afterwards, so a second call, such as the
// destructor's after prepare, deletes nothing twice.
void ShakeModel::freeAllModels()
{
    delete currentModel;
    currentModel = nullptr;
    delete pendingModel;
    pendingModel = nullptr;
    for (auto*& model : backlog)
    {
        delete model;
        model = nullptr;
    }
    service->freeAll();
}

// Passes ownership to the service if it accepts the model; otherwise the model stays with this
// object in the first free backlog slot. Null is ignored, so callers can pass an unset
// currentModel or pendingModel.
void ShakeModel::retire (ShakeRuntimeModel* model)
{
    if (model == nullptr || service->retire (model))
        return;
    // A model is adopted only while the ring holds room for every model the audio side can give
    // up before the next adoption, so this is not reached; were it, the model waits here.
    for (auto*& slot : backlog)
        if (slot == nullptr)
        {
            slot = model;
            return;
        }
}

// A slot is cleared only when the service accepts its model; a refused one stays for the next
// block.
void ShakeModel::retireBacklog()
{
    for (auto*& slot : backlog)
        if (slot != nullptr && service->retire (slot))
            slot = nullptr;
}

//==============================================================================
void ShakeModel::prepare (double rate)
{
    service->stop();
    // Zero, negative, NaN and infinite rates all fall back to 48000.
    sampleRate = rate > 0.0 && std::isfinite (rate) ? rate : 48000.0;
    rateDivisor = modelRateDivisorForRate (sampleRate);
    freeAllModels();

    upsamplerL.design (rateDivisor);
    upsamplerR.design (rateDivisor);
    designSilenceFilters (sampleRate / rateDivisor);
    // Sized to the largest permitted mode counts, so adopting a model later needs no allocation
    // for these copies.
    oldPickupL.assign ((size_t) maxShakeRitzModes, 0.0);
    oldPickupR.assign ((size_t) maxShakeRitzModes, 0.0);
    oldPickupLHigh.assign ((size_t) maxShakeHighModes, 0.0);
    oldPickupRHigh.assign ((size_t) maxShakeHighModes, 0.0);

    // The fade lasts 30 ms, which is 1440 samples at 48000, and at least one sample at very low
    // rates.
    crossfadeLength = std::max ((int32_t) std::lround (0.03 * sampleRate), (int32_t) 1);
    // Forgetting the last post lets the next postParams through even if its settings are
    // unchanged, which is needed because the models were just freed.
    lastPostedValid = false;
    service->discardPending();
    service->clearCompileFailed();
    retryBudget = 1;

    shakeRate = 6.0;
    shake = 0.0;
    holdLevel = 0.0;
    // This reissues the drive target, so shake and holdLevel are cleared before it.
    setGainMode (false);
    resetDriveAtRest();
    driveRate = targetRate = 6.0;

    crossfadeRemaining = 0;
    resetState();
    idle = true;
    setDriveTarget (held ? shake : 0.0, shakeRate);
}

// Compiles on the calling thread and installs the result without a crossfade, starting from rest.
// On failure it returns false and the model in use stays.
bool ShakeModel::compileNow (const ShakeModelParams& params, const std::atomic<bool>* cancel)
{
    auto model = service->compileNow (params, cancel);
    if (model == nullptr)
        return false;
    try
    {
        if (model->rateDivisor != rateDivisor)
        {
            // Design goes into local objects first, so an exception there leaves the current
            // upsamplers and divisor unchanged.
            PolyphaseUpsampler left, right;
            left.design (model->rateDivisor);
            right.design (model->rateDivisor);
            rateDivisor = model->rateDivisor;
            upsamplerL = std::move (left);
            upsamplerR = std::move (right);
            designSilenceFilters (sampleRate / rateDivisor);
        }
    }
    catch (...)
    {
        return false; // no memory for the upsamplers: the model in use stays
    }

    delete currentModel;
    delete pendingModel;
    pendingModel = nullptr;
    // A background result already waiting is discarded, or the next beginBlock could put it in
    // place of the model installed here.
    delete service->takePublished();
    // Recorded as if posted, so postParams does not compile the same settings again and adoptModel
    // refuses results for other ones.
    lastPostedParams = params;
    lastPostedValid = true;

    currentModel = model.release();
    crossfadeRemaining = 0;
    resetState();
    idle = true;
    return true;
}

// Unchanged settings are posted again only after a failed compile, and only once. New settings set
// the budget to 1; the first failure spends it on a second post, and a further failure returns
// early until the settings change.
void ShakeModel::postParams (const ShakeModelParams& params)
{
    if (! lastPostedValid || ! sameShakeModelParams (params, lastPostedParams))
    {
        service->clearCompileFailed();
        retryBudget = 1;
    }
    else
    {
        const bool failed = service->takeCompileFailed();
        if (! failed || retryBudget <= 0)
            return;
        --retryBudget;
    }

    lastPostedParams = params;
    lastPostedValid = true;
    ++postCount;
    ShakeModelParams record = params;
    // The serial goes into the copy only, and a retry gets a new one although its settings and
    // hash are the same.
    record.serial = (int32_t) postCount;
    service->post (record, postCount, hashShakeModelParams (params));
}

//==============================================================================
void ShakeModel::beginBlock()
{
    // Older leftovers go first, and adoption waits until none remain and the ring has the reserve,
    // because one adoption can retire both the current and the pending model. Until then the
    // published model is not taken.
    retireBacklog();
    const bool backlogEmpty = std::all_of (std::begin (backlog), std::end (backlog), [] (auto* m) { return m == nullptr; });
    if (backlogEmpty && service->retiredRoom() >= retiredReserve)
        if (auto* model = service->takePublished())
            adoptModel (model);
    tryWake();
}

// Takes ownership of m on every path: it becomes current, becomes pending or is retired.
void ShakeModel::adoptModel (ShakeRuntimeModel* m)
{
    // A model for another rate, or for settings that have since been replaced, is dropped and the
    // current one goes on playing.
    if (m->rateDivisor != rateDivisor || m->params.sampleRate != sampleRate
        || (lastPostedValid && ! sameShakeModelParams (m->params, lastPostedParams)))
    {
        retire (m);
        return;
    }

    ShakeRuntimeModel* current = currentModel;
    const bool currentReady = current != nullptr && current->ready;
    // With the same layout and mode counts the state carries over directly and only the pickup
    // shapes are faded. The counts must match because the copies below do not check the
    // destination's size.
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

    // The layout differs while sound is running, so m waits as pending during a fade. A newer
    // arrival replaces the waiting model without restarting the fade.
    if (! idle && currentReady)
    {
        retire (pendingModel);
        pendingModel = m;
        if (crossfadeRemaining == 0)
            crossfadeRemaining = crossfadeLength;
        return;
    }

    // At rest, or without a ready model, there is no motion to preserve and the switch is
    // immediate.
    retire (currentModel);
    currentModel = nullptr;
    retire (pendingModel);
    pendingModel = nullptr;
    crossfadeRemaining = 0;
    switchToModel (m);
    idle = true;
}

// Finishes a pending switch at once, or drops the pending model if its settings are outdated.
// shake, shakeRate and held survive, while holdLevel is cleared.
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
    // Must follow resetDriveAtRest, which zeroes the target amplitude; a shake still held then
    // starts again from rest.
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

// The larger of the two levels counts, not their sum: shake 0.3 with hold level 0.5 gives 0.5, and
// letting go gives 0.
void ShakeModel::applyDriveTarget()
{
    setDriveTarget (held ? std::max (shake, holdLevel) : 0.0, shakeRate);
}

void ShakeModel::setShake (double amount, double rate)
{
    // Finiteness is tested first because std::clamp would pass NaN through. An infinite rate
    // therefore becomes 6.0, not the upper limit of 10.0.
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
    // The gain is about 0.112 in normal mode and 0.050 in gain mode, where the drive limit is
    // higher.
    outputGain = std::pow (10.0, (mode ? -0.35 : 0.0) - 0.95);
    applyDriveTarget();
}

} // namespace kestrilon::sheet
