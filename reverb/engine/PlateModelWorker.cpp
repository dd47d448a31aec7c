#include "reverb/engine/PlateModelWorker.h"

#include <chrono>
#include <system_error>
#include <utility>

namespace kestrilon
{

PlateModelWorker::PlateModelWorker() : builder (buildPlateModel) {}

void PlateModelWorker::setBuilder (Builder replacement)
{
    builder = replacement != nullptr ? std::move (replacement) : Builder (buildPlateModel);
}

PlateModelWorker::~PlateModelWorker()
{
    // A destructor may not throw; the engine that owns the worker is never destroyed from the
    // worker thread, so the join cannot deadlock here.
    running.store (false);
    if (thread.joinable() && thread.get_id() != std::this_thread::get_id())
        thread.join();
    else if (thread.joinable())
        thread.detach();
}

void PlateModelWorker::stop()
{
    running.store (false);
    if (! thread.joinable())
        return;
    if (thread.get_id() == std::this_thread::get_id())
        throw std::system_error (std::make_error_code (std::errc::resource_deadlock_would_occur),
                                 "the plate-model worker cannot join itself");
    thread.join();   // a failed join throws std::system_error
}

void PlateModelWorker::start (const PlateBuildSettings& settings)
{
    stop();
    baseSettings = settings;
    if (scratchModel == nullptr)
    {
        scratchModel = std::make_unique<PlateModel>();
        initPlateModel (*scratchModel);
    }
    running.store (true);
    try
    {
        thread = std::thread ([this] { run(); });
    }
    catch (...)
    {
        running.store (false);
        throw;   // std::system_error: resource unavailable
    }
}

int32_t PlateModelWorker::publishGeometry (const std::array<BandSettings, PlateSettings::bandCount>& bands,
                                           const std::array<float, 3>& crossovers, int32_t plateCount) noexcept
{
    PlateGeometrySet set;
    set.bands = bands;
    set.crossovers = crossovers;
    set.plateCount = plateCount;
    set.sequence = geometrySequence.fetch_add (1) + 1;
    geometryMailbox.post (set);
    return set.sequence;
}

bool PlateModelWorker::takeModel (PlateModel& destination) noexcept
{
    return modelMailbox.take (destination);
}

void PlateModelWorker::run()
{
    localGeometry = PlateGeometrySet();
    while (running.load())
    {
        if (! geometryMailbox.take (localGeometry))
        {
            std::this_thread::sleep_until (std::chrono::steady_clock::now() + std::chrono::milliseconds (10));
            continue;
        }

        started.fetch_add (1);
        PlateBuildSettings build = baseSettings;
        build.bands = localGeometry.bands;
        build.crossovers = localGeometry.crossovers;
        build.plateCount = localGeometry.plateCount;
        try
        {
            builder (*scratchModel, build);
        }
        catch (...)
        {
            // The scratch model may be half written; it is never posted. The models already
            // published stay, and the next geometry gets a fresh try.
            failed.fetch_add (1);
            continue;
        }
        scratchModel->generation = localGeometry.sequence;
        modelMailbox.post (*scratchModel);
        builtSequence.store (localGeometry.sequence);
        finished.fetch_add (1);
        // Straight on: a geometry that arrived during the build is taken next.
    }
}

} // namespace kestrilon
