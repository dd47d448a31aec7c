#pragma once

#include "core/PollingWorker.h"
#include "core/ThreeSlotMailbox.h"
#include "sheet/model/SheetModel.h"
#include "sheet/model/SheetModelBuilder.h"
#include "sheet/snapshots/SheetVisualShapes.h"
#include "sheet/worker/SheetWorkerService.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace kestrilon::sheet
{

/** Builds the instrument's sheet models on a thread of its own. The audio thread posts changed
    params and takes finished models through two three-slot mailboxes and never waits; the worker
    builds the newest params, publishes mode shapes for the views, announces each new basis to the
    engine once, and lends its idle time to the engine's background work.

    Control (construction, start, stop, buildNow, setting listener) belongs to one preparing
    thread; listener is written only while the thread is stopped. */
class SheetModelWorker
{
public:
    SheetModelWorker();
    ~SheetModelWorker();

    SheetModelWorker (const SheetModelWorker&) = delete;
    SheetModelWorker& operator= (const SheetModelWorker&) = delete;

    /** Launches the thread unless it runs. A thread that cannot be created leaves running clear and
        throws the platform's std::system_error. Preparing thread. */
    void start();

    /** Cancels a build or background work in progress, ends the loop and joins the thread; harmless
        when stopped. From the worker thread itself it throws (resource_deadlock_would_occur).
        Preparing thread. */
    void stop();

    bool isRunning() const { return loop.isRunning(); }

    /** Posts params for the worker. Audio thread: no wait, lock or allocation. */
    void postParams (const SheetModelParams& params) { paramsMailbox.post (params); }

    /** Copies the newest published model into destination; false when none arrived since the last
        take. Audio thread: no wait, lock or allocation. */
    bool takeModel (SheetModel& destination)
    {
        return modelMailbox.takeWith ([&destination] (std::unique_ptr<SheetModel>& slot) { destination = *slot; });
    }

    /** Exchanges the newest published model with holder's record, without copying either: holder
        then owns the model and the worker the record holder had, which must be referenced by
        nothing. False (holder untouched) when none arrived since the last take. Audio thread: no
        wait, lock, allocation or copy. */
    bool takeModelBySwap (std::unique_ptr<SheetModel>& holder)
    {
        return modelMailbox.takeWith ([&holder] (std::unique_ptr<SheetModel>& slot) { std::swap (slot, holder); });
    }

    /** Models published by the loop so far. Any thread. */
    uint64_t modelsPublished() const { return modelMailbox.posts(); }

    /** Builds params into model at once, publishes its shapes and, with a listener, announces the
        basis to service synchronously. Only while the thread is stopped. Never throws; false when
        the build failed or saw cancel raised (model untouched) or the announcement threw.
        Preparing thread. */
    bool buildNow (const SheetModelParams& params, SheetModel& model, SheetWorkerService* service,
                   const std::atomic<bool>* cancel = nullptr);

    /** Shapes of the sheet model for the views (their own lock). Any thread but the audio thread. */
    VisualShapesStore& visualShapes() { return shapesStore; }

    /** The thread and its stop convention; tests put a failing launcher on it. */
    PollingWorker loop;

private:
    /** One pass of the loop: the newest params built and published, then the engine's background
        work. True when either did something. Worker thread. */
    bool runPass();
    void publishVisualShapes (const SheetModel& model);
    /** One build under buildMutex: shapes published and, when announceTo is given and the basis is
        new to it (or synchronous), basisReady. True when a model was built. */
    bool buildLocked (const SheetModelParams& params, SheetModel& model, const std::atomic<bool>* cancelFlag,
                      SheetWorkerService* announceTo, bool synchronous);

    // The destructor stops the thread first (see ~SheetModelWorker); then the snapshots, the
    // working model, the builder and the mailboxes' slots are released.
    ThreeSlotMailbox<SheetModelParams> paramsMailbox;
    ThreeSlotMailbox<std::unique_ptr<SheetModel>> modelMailbox; // three records, handed over by exchange

public:
    /** Guards builder: the loop's build and buildNow. Never taken by the audio thread. */
    std::mutex buildMutex;
    /** Builder state: the cached basis and its number. A test may replace builder.makeBasis while
        the thread is stopped. */
    SheetModelBuilder builder;

private:
    std::unique_ptr<SheetModel> workingModel;

public:
    /** The engine; set before start, cleared after stop. */
    SheetWorkerService* listener = nullptr;
    int32_t announcedBasisVersion = 0;
    bool basisAnnounced = false;

private:
    VisualShapesStore shapesStore;
    SharedVisualShapes lastShapes;
    SheetModelParams passRecord; // worker thread only
};

} // namespace kestrilon::sheet
