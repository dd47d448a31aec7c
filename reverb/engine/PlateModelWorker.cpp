#include "reverb/engine/PlateModelWorker.h"

#include <chrono>
#include <utility>

namespace kestrilon
{

PlateModelWorker::PlateModelWorker() : loop (std::chrono::milliseconds (10)), builder (buildPlateModel) {}

void PlateModelWorker::setBuilder (Builder replacement)
{
    builder = replacement != nullptr ? std::move (replacement) : Builder (buildPlateModel);
}

PlateModelWorker::~PlateModelWorker()
{
    // The loop first: nothing below may go while a build runs. From the worker thread itself the
    // loop lets the thread go instead (its own destructor).
    try
    {
        loop.stop();
    }
    catch (...)
    {
    }
}

void PlateModelWorker::stop()
{
    loop.stop(); // from the worker thread itself: std::system_error, resource_deadlock_would_occur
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
    localGeometry = PlateGeometrySet();
    loop.start ([this] { return runPass(); }); // std::system_error when no thread can be made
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

bool PlateModelWorker::runPass()
{
    if (! geometryMailbox.take (localGeometry))
        return false;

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
        return true;
    }
    scratchModel->generation = localGeometry.sequence;
    modelMailbox.post (*scratchModel);
    builtSequence.store (localGeometry.sequence);
    finished.fetch_add (1);
    return true; // straight on: a geometry that arrived during the build is taken next
}

} // namespace kestrilon
