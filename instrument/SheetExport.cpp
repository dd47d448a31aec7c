#include "instrument/SheetExport.h"

#include "instrument/ExportFiles.h"
#include "instrument/HitRenderer.h"

#include <vector>

namespace kestrilon
{

namespace
{
    constexpr double exportRate = 48000.0;
    constexpr float exportVelocity = 0.8f;
    constexpr double thunderCeilingDb = -1.0;
} // namespace

SheetExport::SheetExport() : juce::Thread ("Kestrilon Instrument export")
{
    startThread();
}

SheetExport::~SheetExport()
{
    alive->exchange (false);
    // The running render and a model build in progress see the raised flag at their next check.
    // Raised under the lock after the exit request, so a job the thread takes later sees the exit
    // request and one it took earlier sees the flag.
    signalThreadShouldExit();
    {
        const juce::ScopedLock lock (jobLock);
        superseded.store (true);
    }
    notify();
    stopThread (-1);
}

void SheetExport::queueJob (const SheetSettings& settings, double seconds, int64_t revision, bool fullThunder)
{
    {
        const juce::ScopedLock lock (jobLock);
        job.settings = settings;
        job.seconds = seconds;
        job.revision = revision;
        job.fullThunder = fullThunder;
        job.pending = true;
        superseded.store (true);
    }
    notify();
}

juce::File SheetExport::getLastFile() const
{
    const juce::ScopedLock lock (jobLock);
    return lastFile;
}

void SheetExport::postStatus()
{
    juce::MessageManager::callAsync ([this, flag = alive] {
        if (flag->load() && onStatusChanged)
            onStatusChanged();
    });
}

void SheetExport::run()
{
    while (! threadShouldExit())
    {
        SheetExportJob taken;
        {
            const juce::ScopedLock lock (jobLock);
            if (threadShouldExit())
                break;
            if (job.pending)
            {
                taken = job;
                job.pending = false;
                superseded.store (false);
            }
        }
        if (! taken.pending)
        {
            wait (-1);
            continue;
        }

        progress.store (0.0f);
        state.store (exportRendering);
        postStatus();

        const juce::Time now = juce::Time::getCurrentTime();
        juce::File file;
        float reduction = 0.0f;
        bool ok = false;
        const juce::File folder = privateExportFolder (juce::File::getSpecialLocation (juce::File::tempDirectory));
        if (folder != juce::File())
        {
            removeStaleExports (folder, now.toMilliseconds());
            file = newExportFile (folder, now);
            try
            {
                std::vector<float> left, right;
                const auto cancel = [this] { return threadShouldExit() || superseded.load(); };
                const auto onProgress = [this] (double done) { progress.store ((float) done); };
                if (renderHit (taken.settings, exportRate, taken.seconds, exportVelocity, left, right, cancel,
                               taken.fullThunder, onProgress, &superseded))
                {
                    if (taken.fullThunder)
                        reduction = (float) normaliseToCeiling (left, right, thunderCeilingDb);
                    ok = writeStereoWav (file, left, right, exportRate);
                }
            }
            catch (...)
            {
                // No memory for the render or its model: this job fails, the thread lives on.
                ok = false;
            }
        }

        if (threadShouldExit())
            break;
        if (superseded.load())
            continue; // a newer job waits; this result is dropped without a word

        if (ok)
        {
            const juce::ScopedLock lock (jobLock);
            lastFile = file;
            levelReductionDb.store (reduction);
            lastRevision.store (taken.revision);
        }
        progress.store (1.0f);
        state.store (ok ? exportDone : exportFailed);
        postStatus();
    }
}

} // namespace kestrilon
