#pragma once

#include "core/PollingWorker.h"
#include "core/ThreeSlotMailbox.h"
#include "reverb/engine/PlateModel.h"
#include "reverb/engine/PlateModelBuilder.h"
#include "reverb/engine/PlateSettings.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

namespace kestrilon
{

/** One plate geometry as the engine sends it to the worker: the four bands' plates, the
    crossovers, the plate count, and the sequence number the finished model will carry. */
struct PlateGeometrySet
{
    std::array<BandSettings, PlateSettings::bandCount> bands {};
    std::array<float, 3> crossovers { 250.0f, 1000.0f, 4000.0f };
    int32_t plateCount = 4;
    int32_t sequence = 0;
};

/** Builds plate models off the audio thread. The audio thread posts geometry into one three-slot
    mailbox and returns at once; the worker thread polls it every 10 ms, builds a model from the
    newest geometry only and posts the model into a second mailbox, from which the audio thread
    takes it. Neither side ever waits for the other. A build that throws (out of memory, say) is
    counted and dropped: the models already published stay, the thread goes on with the next
    geometry. */
class PlateModelWorker
{
public:
    /** What the thread builds a model with; `buildPlateModel` unless a test puts another in. */
    using Builder = std::function<void (PlateModel&, const PlateBuildSettings&)>;

    /** Allocates both mailboxes' slots (three models of about 240 KB); starts no thread. */
    PlateModelWorker();

    /** Stops and joins the thread. */
    ~PlateModelWorker();

    PlateModelWorker (const PlateModelWorker&) = delete;
    PlateModelWorker& operator= (const PlateModelWorker&) = delete;

    /** (Re)starts the thread with new base settings (seed, sample rate and the other non-geometry
        values). Joins a running thread first; the scratch model is allocated on the first call only.
        Throws std::system_error when called from the worker thread itself, or when a join or the
        thread's creation fails. Never on the audio thread. */
    void start (const PlateBuildSettings& settings);

    /** Stops and joins the thread; returns at once when none runs. Throws std::system_error when
        called from the worker thread itself. Never on the audio thread. */
    void stop();

    /** Hands a geometry to the worker and returns its sequence number, which the model built from it
        will carry as its generation. Audio thread (the one writer); no wait, no allocation. */
    int32_t publishGeometry (const std::array<BandSettings, PlateSettings::bandCount>& bands,
                             const std::array<float, 3>& crossovers, int32_t plateCount) noexcept;

    /** Copies the newest finished model into destination when one arrived since the last take; false
        otherwise (also when the worker overtook the copy: try again at a later step).
        Audio thread (the one reader); no wait, no allocation. */
    bool takeModel (PlateModel& destination) noexcept;

    /** The last sequence number handed out to a geometry. Any thread. */
    int32_t currentSequence() const noexcept { return geometrySequence.load(); }

    /** True between start and stop. Any thread. */
    bool isRunning() const noexcept { return loop.isRunning(); }

    /** Number of builds the thread has started, finished (and published) and lost to an exception
        since construction. Any thread. */
    uint64_t buildsStarted() const noexcept { return started.load(); }
    uint64_t buildsFinished() const noexcept { return finished.load(); }
    uint64_t buildsFailed() const noexcept { return failed.load(); }

    /** The sequence number of the geometry the newest published model was built from; 0 before the
        first. Any thread. */
    int32_t lastBuiltSequence() const noexcept { return builtSequence.load(); }

    /** Replaces the builder (null restores `buildPlateModel`). Only while the thread is stopped. */
    void setBuilder (Builder builder);

    /** The base settings of the running thread's builds (geometry aside). Not while it runs. */
    const PlateBuildSettings& base() const noexcept { return baseSettings; }

    /** The thread and its stop convention; tests may put a failing launcher on it. */
    PollingWorker loop;

private:
    /** One poll: builds and publishes the newest geometry; false when there was none (the loop
        then sleeps 10 ms). Worker thread. */
    bool runPass();

    PlateBuildSettings baseSettings;
    std::atomic<int32_t> geometrySequence { 0 };
    std::atomic<uint64_t> started { 0 }, finished { 0 }, failed { 0 };
    std::atomic<int32_t> builtSequence { 0 };
    Builder builder;
    ThreeSlotMailbox<PlateGeometrySet> geometryMailbox;
    ThreeSlotMailbox<PlateModel> modelMailbox;
    std::unique_ptr<PlateModel> scratchModel;
    PlateGeometrySet localGeometry;   // worker thread only
};

} // namespace kestrilon
