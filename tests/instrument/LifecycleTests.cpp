// The processor's lifecycle: no thread at construction, exactly the model worker and the shake
// compile thread after each prepare, none after release or destruction, silence before the first
// prepare, new models that reach the engine when the sheet changes (also when the first build in
// prepare failed), strike requests, and blocks that neither allocate nor lock.
#include "instrument/SheetProcessor.h"
#include "sheet/model/SheetBasis.h"
#include "tests/support/AllocationGuard.h"
#include "tests/support/VstHost.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <thread>

namespace
{

using kestrilon::SheetProcessor;
using namespace std::chrono_literals;

int countTasks()
{
    int n = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator ("/proc/self/task"))
        ++n;
    return n;
}

/** Threads of this process once the count holds still for 100 ms (threads of earlier tests may
    still be on their way out). */
int threadCount()
{
    int n = countTasks();
    for (int settled = 0, tries = 0; settled < 5 && tries < 200; ++tries)
    {
        std::this_thread::sleep_for (20ms);
        const int now = countTasks();
        settled = now == n ? settled + 1 : 0;
        n = now;
    }
    return n;
}

/** The model version of the newest mode snapshot, or the last one seen when there is none new. */
int snapshotModelVersion (SheetProcessor& p)
{
    static kestrilon::sheet::SheetModeSnapshot snapshot;
    p.modeSnapshots().read (snapshot);
    return snapshot.modelVersion;
}

/** Runs blocks until the condition holds, or gives up after a minute (a loaded machine may take
    seconds for one solve). */
template <typename Condition>
bool runBlocksUntil (SheetProcessor& p, Condition condition)
{
    juce::AudioBuffer<float> audio (2, 256);
    juce::MidiBuffer midi;
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (std::chrono::steady_clock::now() < deadline)
    {
        p.processBlock (audio, midi);
        if (condition())
            return true;
        std::this_thread::sleep_for (5ms);
    }
    return false;
}

TEST (Lifecycle, ThreadsStartOnlyInPrepareAndStopInReleaseAndDestruction)
{
    // Counted before any solve: the first eigen-solve starts no pool of linear-algebra threads.
    const int baseline = threadCount();
    {
        SheetProcessor p;
        EXPECT_EQ (threadCount(), baseline);
        EXPECT_FALSE (p.modelWorker().isRunning());

        p.prepareToPlay (48000.0, 256);
        p.prepareToPlay (44100.0, 512);
        EXPECT_TRUE (p.modelWorker().isRunning());
        EXPECT_EQ (threadCount(), baseline + 2);

        p.releaseResources();
        EXPECT_FALSE (p.modelWorker().isRunning());
        EXPECT_EQ (threadCount(), baseline);
        p.releaseResources();

        p.prepareToPlay (48000.0, 256);
        EXPECT_EQ (threadCount(), baseline + 2);
    }
    EXPECT_EQ (threadCount(), baseline);
}

TEST (Lifecycle, BeforePrepareABlockIsSilentAndClearsMidi)
{
    SheetProcessor p;
    juce::AudioBuffer<float> audio (2, 128);
    for (int c = 0; c < 2; ++c)
        juce::FloatVectorOperations::fill (audio.getWritePointer (c), 0.5f, 128);
    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 3);
    p.processBlock (audio, midi);
    EXPECT_TRUE (midi.isEmpty());
    EXPECT_EQ (audio.getMagnitude (0, 128), 0.0f);
    EXPECT_EQ (p.modelWorker().modelsPublished(), 0u);
}

TEST (Lifecycle, ASheetChangeReachesTheWorker)
{
    SheetProcessor p;
    auto program = kestrilon::defaultScrapeProgram();
    program.duration = 2.5f;
    p.setScrapeProgram (2, program);
    p.prepareToPlay (48000.0, 256);
    // The audio side starts from the programmes as the state holds them.
    EXPECT_FLOAT_EQ (p.audioScrapePrograms().programs[2].duration, 2.5f);
    EXPECT_EQ (p.audioScrapePrograms().revision, 1);
    // The first model was built and installed in prepare: the worker has nothing to do until the
    // sheet changes.
    EXPECT_TRUE (p.sheetEngine().hasModel());
    EXPECT_GT (p.getTailLengthSeconds(), 0.0);
    EXPECT_TRUE (runBlocksUntil (p, [&] { return snapshotModelVersion (p) == 1; }));
    EXPECT_EQ (p.modelWorker().modelsPublished(), 0u);

    auto* width = p.parameterTree().getParameter ("width");
    width->setValueNotifyingHost (width->convertTo0to1 (0.9f));
    EXPECT_TRUE (runBlocksUntil (p, [&] { return snapshotModelVersion (p) == 2; }));
    EXPECT_EQ (p.modelWorker().modelsPublished(), 1u);
    EXPECT_NEAR (p.sheetEngine().activeEngineBank().model->params.width, 0.9, 1e-6);
    p.releaseResources();
}

TEST (Lifecycle, AFailedFirstBuildIsHandedToTheWorker)
{
    SheetProcessor p;
    int calls = 0;
    p.modelWorker().builder.makeBasis = [&] (const kestrilon::sheet::SheetModelParams& params, int target) {
        if (++calls == 1)
            throw std::runtime_error ("eigen-solve failed");
        return kestrilon::sheet::makeSheetBasis (params, target);
    };
    p.prepareToPlay (48000.0, 256);
    EXPECT_FALSE (p.sheetEngine().hasModel());
    // Nothing changes after prepare, yet the worker builds the model the first build could not,
    // and the engine installs it.
    EXPECT_TRUE (runBlocksUntil (p, [&] { return p.sheetEngine().hasModel(); }));
    EXPECT_EQ (calls, 2);
    EXPECT_EQ (p.sheetEngine().activeEngineBank().model->version, 1);
    p.releaseResources();
}

TEST (Lifecycle, StrikeRequestsWaitForTheirModelOrAMomentAtMost)
{
    SheetProcessor p;
    p.prepareToPlay (48000.0, 256);
    juce::AudioBuffer<float> audio (2, 256);
    juce::MidiBuffer midi;

    // At the installed model's strike point the strike plays in the next block.
    p.requestStrikeAt (0.72f, 0.39f, 0.9f);
    p.processBlock (audio, midi);
    EXPECT_EQ (p.sheetEngine().getStrikeCount(), 1);
    EXPECT_GT (audio.getMagnitude (0, 256), 0.0f);

    // Elsewhere, with no new model on the way, it plays once 0.15 s (7200 samples) have passed.
    p.requestStrikeAt (0.1f, 0.1f, 0.9f);
    int blocks = 0;
    while (p.sheetEngine().getStrikeCount() == 1 && blocks < 100)
    {
        p.processBlock (audio, midi);
        ++blocks;
    }
    EXPECT_EQ (blocks, 7200 / 256 + 2);

    // A discarded request never plays.
    p.requestStrikeAt (0.72f, 0.39f, 0.9f);
    p.discardPendingRequests();
    p.processBlock (audio, midi);
    EXPECT_EQ (p.sheetEngine().getStrikeCount(), 2);
    p.releaseResources();
}

TEST (Lifecycle, AnOfflinePrepareBuildsTheKeySlotsAtOnce)
{
    SheetProcessor p;
    p.setNonRealtime (true);
    p.prepareToPlay (48000.0, 512);
    EXPECT_TRUE (p.sheetEngine().hasModel());
    EXPECT_TRUE (p.sheetEngine().keySlotsReady (0.5f));
    juce::AudioBuffer<float> audio (2, 512);
    juce::MidiBuffer midi;
    p.processBlock (audio, midi);
    EXPECT_TRUE (kestrilon::test::SampleCensus::of (audio).allFinite());
    p.releaseResources();
}

TEST (Lifecycle, DesignerRequestsReachTheEngineOnlyAfterPrepare)
{
    SheetProcessor p;
    p.setDesignerPlayback (true, 2);
    p.prepareToPlay (48000.0, 256);
    juce::AudioBuffer<float> audio (2, 256);
    juce::MidiBuffer midi;
    p.processBlock (audio, midi);
    EXPECT_EQ (p.sheetEngine().getActiveProgrammeSlot(), 0);

    p.setDesignerPlayback (true, 7);
    p.processBlock (audio, midi);
    EXPECT_EQ (p.sheetEngine().getActiveProgrammeSlot(), 2);
    p.releaseResources();
}

// The editor's calls on the message thread while the audio thread runs blocks: requests,
// discards and designed-scrape stores. Run under ThreadSanitizer as well.
TEST (Lifecycle, EditorCallsWhileBlocksRun)
{
    SheetProcessor p;
    p.prepareToPlay (48000.0, 64);
    std::atomic<bool> done { false };
    std::thread audioThread ([&] {
        juce::AudioBuffer<float> audio (2, 64);
        juce::MidiBuffer midi;
        while (! done.load())
            p.processBlock (audio, midi);
        p.processBlock (audio, midi);
    });

    auto program = kestrilon::defaultScrapeProgram();
    for (int i = 0; i < 2000; ++i)
    {
        const float v = (float) (i % 100) / 100.0f;
        p.setViewGesture (i % 2 == 0, v, v, 0.5f);
        p.setScrapeButtonHeld (i % 3 == 0);
        p.setDesignerPlayback (i % 4 != 0, i % 3);
        p.requestStrikeAt (v, 1.0f - v, 0.7f);
        if (i % 10 == 0)
            p.discardPendingRequests();
        if (i % 50 == 0)
        {
            program.duration = 1.0f + v;
            p.setScrapeProgram (i % 3, program);
        }
    }
    done = true;
    audioThread.join();
    EXPECT_EQ (p.audioScrapePrograms().revision, p.scrapeProgramRevision());
    p.releaseResources();
}

TEST (Lifecycle, BlocksNeitherAllocateNorLock)
{
    KESTRILON_REQUIRE_ALLOCATION_COUNTING();
    SheetProcessor p;
    p.prepareToPlay (48000.0, 256);
    juce::AudioBuffer<float> audio (2, 256);
    juce::MidiBuffer midi;
    p.processBlock (audio, midi);

    // Requests, a new designed-scrape set and a parameter change arrive between blocks.
    p.setViewGesture (true, 0.3f, 0.4f, 0.5f);
    p.setScrapeButtonHeld (true);
    p.setDesignerPlayback (true, 1);
    p.requestStrikeAt (0.72f, 0.39f, 0.8f);
    p.setScrapeProgram (1, kestrilon::defaultScrapeProgram());
    auto* hardness = p.parameterTree().getParameter ("hardness");
    hardness->setValueNotifyingHost (0.8f);

    long allocations = 0, frees = 0, locks = 0;
    for (int i = 0; i < 20; ++i)
    {
        kestrilon::test::AllocationGuard guard;
        p.processBlock (audio, midi);
        allocations += guard.allocations();
        frees += guard.frees();
        locks += guard.locks();
    }
    EXPECT_EQ (allocations, 0);
    EXPECT_EQ (frees, 0);
    EXPECT_EQ (locks, 0);
    p.releaseResources();
}

TEST (Lifecycle, IdentityAndBusLayouts)
{
    SheetProcessor p;
    EXPECT_EQ (p.getName(), "Kestrilon Instrument");
    EXPECT_TRUE (p.acceptsMidi());
    EXPECT_FALSE (p.producesMidi());
    EXPECT_TRUE (p.hasEditor());
    EXPECT_EQ (p.updateChecker().getResult().status, kestrilon::UpdateStatus::idle);
    EXPECT_FALSE (p.updateChecker().isThreadRunning());

    juce::AudioProcessor::BusesLayout stereoOut;
    stereoOut.outputBuses.add (juce::AudioChannelSet::stereo());
    EXPECT_TRUE (p.checkBusesLayoutSupported (stereoOut));
    auto mono = stereoOut;
    mono.outputBuses.getReference (0) = juce::AudioChannelSet::mono();
    EXPECT_FALSE (p.checkBusesLayoutSupported (mono));
    auto withInput = stereoOut;
    withInput.inputBuses.add (juce::AudioChannelSet::stereo());
    EXPECT_FALSE (p.isBusesLayoutSupported (withInput));
}

} // namespace
