// What the reverb's audio thread leaves for the editor: the telemetry's start values and the
// analyser window hand-off, one window per 2048 samples, dropped while the editor is behind, and
// never torn when a reader thread takes windows as the writer fills them.
#include "reverb/KestrilonProcessor.h"
#include "tests/support/AllocationGuard.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

namespace
{

using kestrilon::AnalyserHandoff;
constexpr int window = AnalyserHandoff::windowSize;

TEST (PlateTelemetry, ProcessorStartsWithTheIdleValues)
{
    kestrilon::KestrilonProcessor processor;
    const auto& t = processor.telemetry;
    EXPECT_EQ (t.limiterGain.load(), 1.0f);
    EXPECT_EQ (t.sloshX.load(), 0.5f);
    EXPECT_EQ (t.sloshY.load(), 0.75f);
    for (const auto* zero : { &t.orbitPhase, &t.sidechainWhoopDrive, &t.sidechainSloshDrive, &t.inRms, &t.inPeak,
                              &t.outRms, &t.outPeak })
        EXPECT_EQ (zero->load(), 0.0f);

    auto& a = processor.analyser;
    EXPECT_EQ (a.sampleRate.load(), 48000.0);
    EXPECT_EQ (a.fifoIndex, 0);
    std::vector<float> left (window), right (window);
    EXPECT_FALSE (kestrilon::takeAnalyserSnapshot (a, left.data(), right.data()));
}

// Fills window k with the values k + i/4096 (left) and their negatives (right).
void pushWindow (AnalyserHandoff& a, int k)
{
    for (int i = 0; i < window; ++i)
        kestrilon::pushAnalyserSample (a, (float) k + (float) i / 4096.0f, -((float) k + (float) i / 4096.0f));
}

TEST (AnalyserHandoff, HandsTheWindowOverAtTheFirstSampleOfTheNext)
{
    auto a = std::make_unique<AnalyserHandoff>();
    std::vector<float> left (window), right (window);

    pushWindow (*a, 1);
    EXPECT_FALSE (a->ready.load()) << "a full FIFO waits for the next sample";
    EXPECT_EQ (a->fifoIndex, window);

    kestrilon::pushAnalyserSample (*a, 7.0f, -7.0f);
    EXPECT_TRUE (a->ready.load());
    EXPECT_EQ (a->fifoIndex, 1);
    EXPECT_EQ (a->fifoLeft[0], 7.0f);

    ASSERT_TRUE (kestrilon::takeAnalyserSnapshot (*a, left.data(), right.data()));
    for (int i = 0; i < window; ++i)
    {
        ASSERT_EQ (left[(size_t) i], 1.0f + (float) i / 4096.0f) << i;
        ASSERT_EQ (right[(size_t) i], -left[(size_t) i]) << i;
    }
    EXPECT_FALSE (a->ready.load());
    EXPECT_FALSE (kestrilon::takeAnalyserSnapshot (*a, left.data(), right.data())) << "each window is taken once";
}

TEST (AnalyserHandoff, KeepsTheFirstWindowWhileTheEditorIsBehind)
{
    auto a = std::make_unique<AnalyserHandoff>();
    std::vector<float> left (window), right (window);
    for (int k = 1; k <= 4; ++k)
        pushWindow (*a, k);
    kestrilon::pushAnalyserSample (*a, 0.0f, 0.0f);

    ASSERT_TRUE (kestrilon::takeAnalyserSnapshot (*a, left.data(), right.data()));
    EXPECT_EQ (left[0], 1.0f) << "windows 2 to 4 were dropped";
    EXPECT_EQ (left[(size_t) window - 1], 1.0f + (float) (window - 1) / 4096.0f);
}

TEST (AnalyserHandoff, PrepareRestartsTheFillAndSetsTheRate)
{
    kestrilon::KestrilonProcessor processor;
    auto& a = processor.analyser;
    for (int i = 0; i < 1000; ++i)
        kestrilon::pushAnalyserSample (a, 1.0f, 1.0f);

    processor.prepareToPlay (96000.0, 512);
    EXPECT_EQ (a.fifoIndex, 0);
    EXPECT_EQ (a.sampleRate.load(), 96000.0);
    EXPECT_FALSE (a.ready.load());

    for (int i = 0; i < 300; ++i)
        kestrilon::pushAnalyserSample (a, 1.0f, 1.0f);
    processor.reset();
    EXPECT_EQ (a.fifoIndex, 0);
    EXPECT_EQ (a.sampleRate.load(), 96000.0);
}

TEST (AnalyserHandoff, PushAllocatesNothing)
{
    KESTRILON_REQUIRE_ALLOCATION_COUNTING();
    auto a = std::make_unique<AnalyserHandoff>();
    kestrilon::test::AllocationGuard guard;
    for (int k = 0; k < 3; ++k)
        pushWindow (*a, k);
    kestrilon::pushAnalyserSample (*a, 0.0f, 0.0f);
    EXPECT_EQ (guard.allocations(), 0);
    EXPECT_EQ (guard.locks(), 0);
}

// The writer pushes windows whose every sample names the window; the reader takes windows as fast
// as it can. Every window the reader gets must be whole (one window number throughout, left and
// right from the same window), and the numbers must only grow.
TEST (AnalyserHandoff, AReaderThreadNeverSeesATornWindow)
{
    auto a = std::make_unique<AnalyserHandoff>();
    constexpr int windows = 6000;
    std::atomic<bool> done { false };
    long taken = 0, torn = 0, backwards = 0;

    std::thread reader ([&] {
        std::vector<float> left (window), right (window);
        float last = -1.0f;
        const auto check = [&] {
            ++taken;
            for (int i = 0; i < window; ++i)
                if (left[(size_t) i] != left[0] || right[(size_t) i] != -left[0])
                {
                    ++torn;
                    break;
                }
            backwards += left[0] <= last ? 1 : 0;
            last = left[0];
        };
        while (! done.load())
            if (kestrilon::takeAnalyserSnapshot (*a, left.data(), right.data()))
                check();
        if (kestrilon::takeAnalyserSnapshot (*a, left.data(), right.data()))
            check();
    });

    for (int k = 0; k < windows; ++k)
    {
        for (int i = 0; i < window; ++i)
            kestrilon::pushAnalyserSample (*a, (float) k, -(float) k);
        if (k % 64 == 0)
            std::this_thread::yield();
    }
    kestrilon::pushAnalyserSample (*a, 0.0f, 0.0f);
    done.store (true);
    reader.join();

    EXPECT_GT (taken, 0);
    EXPECT_LE (taken, windows);
    EXPECT_EQ (torn, 0);
    EXPECT_EQ (backwards, 0);
}

} // namespace
