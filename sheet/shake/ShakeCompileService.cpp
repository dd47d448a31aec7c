/*
 * Compiles shake models away from the audio side and hands them over through atomics. A posted
 * record goes through the mailbox to compilePass, which compiles it, drops it if a newer differing
 * record has been posted, and otherwise swaps the model into publishedModel. Models no longer in
 * use come back through a ring of retired pointers and are deleted at the start of the next pass.
 * compileNow runs the same compile directly for its caller and returns the model instead of
 * publishing it.
 */
#include "sheet/shake/ShakeCompileService.h"

#include "sheet/shake/ShakeModel.h"

#include <chrono>

namespace kestrilon::sheet
{

ShakeCompileService::ShakeCompileService() : loop (std::chrono::milliseconds (2)) {}

ShakeCompileService::~ShakeCompileService()
{
    // The loop must have stopped before freeAll, because a running pass uses the same slots. An
    // exception is swallowed here so that it can't leave the destructor and the models are still
    // freed.
    try
    {
        loop.stop();
    }
    catch (...)
    {
    }
    freeAll();
}

void ShakeCompileService::start()
{
    loop.start ([this] { return compilePass(); });
}

void ShakeCompileService::stop()
{
    loop.stop();
}

// Resets both ring counters without coordination, so neither a pass nor a retire call may run at
// the same time.
void ShakeCompileService::freeAll()
{
    delete publishedModel.exchange (nullptr);
    freeRetired();
    retiredWrite.store (0);
    retiredRead.store (0);
}

uint32_t ShakeCompileService::retiredRoom() const
{
    // The counters run freely and may wrap, and the unsigned difference stays right: write 2 and
    // read 4294967295 mean 3 entries in use.
    return retiredCapacity - (retiredWrite.load (std::memory_order_relaxed) - retiredRead.load (std::memory_order_acquire));
}

// Takes ownership only when it returns true. With a full ring it returns false and the caller
// still owns the model; null counts as done.
bool ShakeCompileService::retire (ShakeRuntimeModel* model)
{
    if (model == nullptr)
        return true;
    const uint32_t write = retiredWrite.load (std::memory_order_relaxed);
    if (write - retiredRead.load (std::memory_order_acquire) >= retiredCapacity)
        return false;
    retiredModels[write & (retiredCapacity - 1)] = model;
    // The release store comes after the slot is written, so freeRetired never sees the new count
    // before the pointer.
    retiredWrite.store (write + 1, std::memory_order_release);
    return true;
}

void ShakeCompileService::freeRetired()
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
    // Published only after the deletes, so retire can't reuse a slot that is still being emptied.
    retiredRead.store (read, std::memory_order_release);
}

void ShakeCompileService::post (const ShakeModelParams& record, uint32_t serial, uint64_t hash)
{
    lastPostedHash.store (hash, std::memory_order_relaxed);
    // Stored after the hash with release order: a reader that sees this serial also sees its hash
    // or a later one.
    lastPostedSerial.store (serial, std::memory_order_release);
    paramsMailbox.post (record);
}

// Returns null on cancel or failure, and only a failure is counted. It shares compileCache and
// lastShapes with compilePass, so the two must not overlap.
std::unique_ptr<ShakeRuntimeModel> ShakeCompileService::compileNow (const ShakeModelParams& params,
                                                                   const std::atomic<bool>* cancel)
{
    const auto cancelled = [cancel] { return cancel != nullptr && cancel->load(); };
    try
    {
        CompiledShakeModel compiled;
        if (! compileEngineModel (compileCache, params, compiled, cancel))
        {
            if (! cancelled())
                failedCompiles.fetch_add (1);
            return nullptr;
        }
        auto shapes = makeVisualShapes (compiled);
        auto model = buildShakeRuntimeModel (compiled, cancel);
        // A cancel during the calibration leaves the drive uncalibrated: drop the model.
        if (cancelled())
            return nullptr;
        model->params = params;
        publishVisualShapes (std::move (shapes));
        return model;
    }
    catch (...)
    {
        // An allocation failure or a failed eigen-solve keeps the model in use.
        failedCompiles.fetch_add (1);
        return nullptr;
    }
}

bool ShakeCompileService::isStale (const ShakeModelParams& record) const
{
    const uint32_t serial = lastPostedSerial.load (std::memory_order_acquire);
    const uint64_t hash = lastPostedHash.load (std::memory_order_relaxed);
    // A record is stale only if both serial and hash differ from the last post. If serial 7
    // repeats the settings of serial 6, the compile for 6 is still used. Serial 0 is never stale.
    return record.serial != 0 && (uint32_t) record.serial != serial && hashShakeModelParams (record) != hash;
}

// Returns true when it freed a model or took a record, whatever became of that record, and false
// when there was nothing to do.
bool ShakeCompileService::compilePass()
{
    const uint32_t retiredBefore = retiredRead.load (std::memory_order_relaxed);
    freeRetired();
    const bool freed = retiredRead.load (std::memory_order_relaxed) != retiredBefore;

    ShakeModelParams record;
    if (! paramsMailbox.take (record))
        return freed;

    const std::atomic<bool>* cancel = loop.cancelFlag();
    try
    {
        auto compiled = std::make_unique<CompiledShakeModel>();
        if (compileEngineModel (compileCache, record, *compiled, cancel))
        {
            // Checked before the runtime build to save that work, and again after it because a new
            // record may arrive meanwhile.
            if (isStale (record))
                return true;
            auto model = buildShakeRuntimeModel (*compiled, cancel);
            // The audio side compares a model with the record it posted: keep that record, not the
            // compiler's clamped copy, or a setting outside the compiler's ranges never sounds.
            model->params = record;
            auto shapes = makeVisualShapes (*compiled);
            // A stop during the calibration leaves the drive uncalibrated: drop the model.
            if (isStale (record) || cancel->load())
                return true;
            publishVisualShapes (std::move (shapes));
            // The exchange returns whatever model was still waiting in the slot; nobody has taken
            // it, so it is deleted here and not through the ring.
            delete publishedModel.exchange (model.release());
        }
        else if (! cancel->load())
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

SharedVisualShapes ShakeCompileService::makeVisualShapes (const CompiledShakeModel& compiled)
{
    // Null means there is nothing new to publish, so the views keep their present shapes.
    if (! compiled.valid || compiled.inactive || compiled.ritzCount <= 0)
        return nullptr;
    // The count is capped before comparing because stored shapes hold at most modeCapacity modes;
    // an uncapped count above that would never match.
    if (lastShapes != nullptr && lastShapes->version == compiled.basisVersion
        && lastShapes->modeCount == std::min (compiled.ritzCount, SheetVisualShapes::modeCapacity))
        return nullptr;
    try
    {
        return buildEngineVisualShapes (compiled, lastShapes);
    }
    catch (...)
    {
        // Failing to build shapes does not fail the compile: the model still goes out without new
        // ones.
        return nullptr;
    }
}

void ShakeCompileService::publishVisualShapes (SharedVisualShapes shapes)
{
    if (shapes == nullptr)
        return;
    // Remembered only on publishing, so shapes from a dropped model never pass for the current
    // ones.
    lastShapes = shapes;
    shapesStore.publish (std::move (shapes));
}

} // namespace kestrilon::sheet
