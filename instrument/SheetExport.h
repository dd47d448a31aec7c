#pragma once

#include "core/SheetSettings.h"

#include <juce_events/juce_events.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

namespace kestrilon
{

/** Where the export thread is: idle before the first job, rendering a job, done (a file is
    published) or failed (the file published before, if any, stays). */
enum ExportState : int32_t
{
    exportIdle = 0,
    exportRendering = 1,
    exportDone = 2,
    exportFailed = 3,
};

/** One request to the export thread. */
struct SheetExportJob
{
    SheetSettings settings;
    double seconds = 2.0;
    int64_t revision = 0;
    bool fullThunder = false;
    bool pending = false;
};

/** The editor's export thread: keeps one rendered hit of the sheet ready as a 48 kHz 24-bit stereo
    WAV file in a private folder of the temporary folder. Renders only the newest job: a newer job
    stops the running render within one 512-sample block (or at the next check of the sheet model's
    build) and the older result is dropped without a word. Announces every state change on the
    message thread through onStatusChanged; progress is only polled.

    Construct, queue, read and destroy on the message thread. The destructor waits for the thread,
    so no render outlives the editor. */
class SheetExport : private juce::Thread
{
public:
    /** Starts the thread at once. */
    SheetExport();
    ~SheetExport() override;

    /** Hands the thread a new job (the settings copied), replacing any job not yet taken and
        stopping the one running. Message thread; never waits for a render. */
    void queueJob (const SheetSettings& settings, double seconds, int64_t revision, bool fullThunder);

    /** The last published WAV file (empty before the first). Any thread. */
    juce::File getLastFile() const;

    /** Called on the message thread after every announced state change; set by the editor. */
    std::function<void()> onStatusChanged;

    // Read by the editor without the lock; written only by the export thread. lastRevision and
    // levelReductionDb are stored before state 2, so a reader that sees 2 sees their values.
    /** Fraction of the running render done, 0..1. */
    std::atomic<float> progress { 0.0f };
    /** dB taken off the last published file by "Full thunder"'s ceiling. */
    std::atomic<float> levelReductionDb { 0.0f };
    /** An ExportState. */
    std::atomic<int32_t> state { exportIdle };
    /** Settings revision of the last published file. */
    std::atomic<int64_t> lastRevision { 0 };

private:
    void run() override;
    /** Announces a state change to the message thread; harmless once this object is gone. */
    void postStatus();

    juce::CriticalSection jobLock; // guards job, lastFile and the published trio's writes
    SheetExportJob job;
    /** Raised by queueJob and by the destructor, cleared when a job is taken: stops the running
        render at its next block and the sheet model's build at its next check. */
    std::atomic<bool> superseded { false };
    juce::File lastFile; // kept as a File, so reading it parses no path
    /** Shared with every status message in flight; false once destruction has begun. */
    std::shared_ptr<std::atomic<bool>> alive = std::make_shared<std::atomic<bool>> (true);
};

} // namespace kestrilon
