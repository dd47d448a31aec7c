#include "sheet/worker/SheetModelWorker.h"

#include <chrono>
#include <exception>
#include <system_error>

namespace kestrilon::sheet
{

SheetModelWorker::SheetModelWorker()
    : loop (std::chrono::milliseconds (2)),
      workingModel (std::make_unique<SheetModel>())
{
    modelMailbox.initialiseSlots ([] (std::unique_ptr<SheetModel>& slot) { slot = std::make_unique<SheetModel>(); });
}

SheetModelWorker::~SheetModelWorker()
{
    // The loop first: nothing below may go while a pass still runs.
    try
    {
        loop.stop();
    }
    catch (...)
    {
    }
}

void SheetModelWorker::start()
{
    loop.start ([this] { return runPass(); });
}

void SheetModelWorker::stop()
{
    loop.stop();
}

void SheetModelWorker::publishVisualShapes (const SheetModel& model)
{
    const SheetModalBasis* basis = builder.basis();
    if (basis == nullptr || model.basisVersion != builder.basisVersion)
        return;
    try
    {
        SharedVisualShapes shapes = buildVisualShapes (*basis, model, lastShapes);
        lastShapes = shapes;
        shapesStore.publish (std::move (shapes));
    }
    catch (const std::exception&)
    {
        // Out of memory for the view grids: the views keep their last shapes, the sound goes on.
    }
}

bool SheetModelWorker::buildLocked (const SheetModelParams& params, SheetModel& model,
                                    const std::atomic<bool>* cancelFlag, SheetWorkerService* announceTo,
                                    bool synchronous)
{
    std::lock_guard<std::mutex> lock (buildMutex);
    if (! buildSheetModel (builder, params, model, cancelFlag))
        return false;
    publishVisualShapes (model);
    const SheetModalBasis* basis = builder.basis();
    if (announceTo != nullptr && basis != nullptr
        && (synchronous || ! basisAnnounced || announcedBasisVersion != builder.basisVersion))
    {
        announceTo->basisReady (*basis, builder.basisVersion, synchronous);
        announcedBasisVersion = builder.basisVersion;
        basisAnnounced = true;
    }
    return true;
}

bool SheetModelWorker::buildNow (const SheetModelParams& params, SheetModel& model, SheetWorkerService* service,
                                 const std::atomic<bool>* cancel)
{
    try
    {
        return buildLocked (params, model, cancel, service, true);
    }
    catch (...)
    {
        return false;
    }
}

bool SheetModelWorker::runPass()
{
    bool took = false;
    if (paramsMailbox.take (passRecord))
    {
        // Whatever goes wrong in one build (a solver error, no memory, a throwing engine) costs
        // only that model: the thread lives on and the audio thread keeps the model it has.
        try
        {
            // The finished model goes into a free slot by exchange; the slot's old record (free,
            // for nothing outside the mailbox refers to it) is the next build's.
            if (buildLocked (passRecord, *workingModel, loop.cancelFlag(), listener, false))
                modelMailbox.postWith ([this] (std::unique_ptr<SheetModel>& slot) { std::swap (slot, workingModel); });
        }
        catch (...)
        {
        }
        took = true;
    }

    bool more = false;
    if (listener != nullptr)
    {
        try
        {
            more = listener->doPendingWork (loop.cancelFlag());
        }
        catch (...)
        {
            more = false;
        }
    }
    return more || took;
}

} // namespace kestrilon::sheet
