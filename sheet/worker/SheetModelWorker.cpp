#include "sheet/worker/SheetModelWorker.h"

#include <chrono>
#include <exception>
#include <system_error>

namespace kestrilon::sheet
{

SheetModelWorker::SheetModelWorker()
    : launchThread ([] (SheetModelWorker& w) { return std::thread ([&w] { w.run(); }); }),
      workingModel (std::make_unique<SheetModel>())
{
}

SheetModelWorker::~SheetModelWorker()
{
    try
    {
        stop();
    }
    catch (...)
    {
        // Destroyed from its own thread: nothing sane is left but to let the thread go.
        if (thread.joinable())
            thread.detach();
    }
}

void SheetModelWorker::start()
{
    if (running.load())
        return;
    if (thread.joinable() && loopThread.load() != std::this_thread::get_id())
        thread.join(); // a loop that a stop from its own thread ended
    running.store (true);
    try
    {
        thread = launchThread (*this);
    }
    catch (...)
    {
        running.store (false);
        throw;
    }
}

void SheetModelWorker::stop()
{
    cancel.store (true);
    running.store (false);
    if (loopThread.load() == std::this_thread::get_id())
    {
        // The loop ends on its own now; joining itself would deadlock.
        cancel.store (false);
        throw std::system_error (std::make_error_code (std::errc::resource_deadlock_would_occur));
    }
    if (thread.joinable())
    {
        thread.join();
        thread = std::thread();
    }
    cancel.store (false);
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

bool SheetModelWorker::buildNow (const SheetModelParams& params, SheetModel& model, SheetWorkerService* service)
{
    try
    {
        return buildLocked (params, model, nullptr, service, true);
    }
    catch (...)
    {
        return false;
    }
}

void SheetModelWorker::run()
{
    loopThread.store (std::this_thread::get_id());
    SheetModelParams record;
    while (running.load())
    {
        bool took = false;
        if (paramsMailbox.take (record))
        {
            // Whatever goes wrong in one build (a solver error, no memory, a throwing engine) costs
            // only that model: the thread lives on and the audio thread keeps the model it has.
            try
            {
                if (buildLocked (record, *workingModel, &cancel, listener, false))
                    modelMailbox.post (*workingModel);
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
                more = listener->doPendingWork (&cancel);
            }
            catch (...)
            {
                more = false;
            }
        }

        if (! more && ! took)
            std::this_thread::sleep_until (std::chrono::steady_clock::now() + std::chrono::milliseconds (2));
    }
    loopThread.store (std::thread::id());
}

} // namespace kestrilon::sheet
