#pragma once

#include "core/PollingWorker.h"
#include "core/ThreeSlotMailbox.h"
#include "sheet/shake/ShakeModelCompiler.h"
#include "sheet/snapshots/SheetVisualShapes.h"

#include <atomic>
#include <cstdint>
#include <memory>

namespace kestrilon::sheet
{

struct ShakeRuntimeModel;

/** The shake model's background side: a compile thread that takes the newest posted
    ShakeModelParams, compiles and calibrates its runtime model and publishes it through one atomic
    pointer; the ring of runtime models the audio side gave up, which only this thread frees; the
    compiler's basis cache and the mode shapes for the views. The audio-side ShakeModel posts,
    adopts and retires through it and never waits, locks or frees.

    Threads: start, stop, compileNow, discardPending and freeAll on the preparing thread while no
    audio runs; post, takePublished, retire and retiredRoom on the audio thread; the rest on the
    compile thread. */
class ShakeCompileService
{
public:
    static constexpr uint32_t retiredCapacity = 64;

    ShakeCompileService();
    /** Stops the thread and frees every model it still holds. */
    ~ShakeCompileService();

    ShakeCompileService (const ShakeCompileService&) = delete;
    ShakeCompileService& operator= (const ShakeCompileService&) = delete;

    /** Starts the compile thread (no-op while it runs); a thread-creation failure throws the
        platform's std::system_error and leaves it stopped. Preparing thread. */
    void start();
    /** Cancels a compile in progress and joins the thread; harmless when stopped. Preparing thread,
        never the compile thread itself. */
    void stop();
    bool isRunning() const { return loop.isRunning(); }

    /** Compiles and calibrates at once on the calling thread (thread stopped) and publishes the mode
        shapes; null when the compiler refuses the record or fails (counted), or when cancel (may be
        null) is raised before the calibration ends (not counted). Allocates. */
    std::unique_ptr<ShakeRuntimeModel> compileNow (const ShakeModelParams& params,
                                                   const std::atomic<bool>* cancel = nullptr);

    /** Hands a record to the compile thread; serial and hash identify it as the newest one, so a
        compile of an older record is dropped. Audio thread. */
    void post (const ShakeModelParams& record, uint32_t serial, uint64_t hash);
    /** Drops a record posted but not yet taken. Preparing thread. */
    void discardPending() { paramsMailbox.discardPending(); }

    /** The newest published model, or null; the caller owns it from then on. Audio thread. */
    ShakeRuntimeModel* takePublished() { return publishedModel.exchange (nullptr); }
    /** Queues a model the audio side gave up for freeing on the compile thread. False when the ring
        is full: the model is not queued and the caller keeps it. Audio thread. */
    bool retire (ShakeRuntimeModel* model);
    /** Free places in the retired ring. Audio thread. */
    uint32_t retiredRoom() const;

    /** A compile failed or threw since the flag was last taken (the audio side reposts once). */
    bool takeCompileFailed() { return compileFailed.exchange (false); }
    void clearCompileFailed() { compileFailed.store (false); }
    /** Compiles that failed or threw since construction. Any thread. */
    uint32_t failedCompileCount() const { return failedCompiles.load(); }

    /** Frees the published and retired models (thread stopped). Preparing thread. */
    void freeAll();

    /** The shake model's mode shapes for the views (their own lock). Any thread but the audio thread. */
    VisualShapesStore& shapes() { return shapesStore; }

    /** The thread's loop; tests put a failing launcher on it. */
    PollingWorker loop;

private:
    friend struct ShakeModelTestAccess;

    bool compilePass();
    bool isStale (const ShakeModelParams& record) const;
    void freeRetired();
    SharedVisualShapes makeVisualShapes (const CompiledShakeModel& compiled);
    void publishVisualShapes (SharedVisualShapes shapes);

    ShakeBasisCache compileCache;
    VisualShapesStore shapesStore;
    SharedVisualShapes lastShapes;
    ThreeSlotMailbox<ShakeModelParams> paramsMailbox;
    std::atomic<uint32_t> lastPostedSerial { 0 }; // written by the audio thread, read by the compile thread
    std::atomic<uint64_t> lastPostedHash { 0 };
    std::atomic<ShakeRuntimeModel*> publishedModel { nullptr };
    ShakeRuntimeModel* retiredModels[retiredCapacity] = {};
    std::atomic<uint32_t> retiredWrite { 0 };
    std::atomic<uint32_t> retiredRead { 0 };
    std::atomic<bool> compileFailed { false };
    std::atomic<uint32_t> failedCompiles { 0 };
};

} // namespace kestrilon::sheet
