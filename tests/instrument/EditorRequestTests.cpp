// The editor's gesture requests to the audio thread: coalescing between blocks, the clamps and
// fallbacks, discarding, and a two-thread stress run (also under ThreadSanitizer).
#include "instrument/EditorRequests.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <limits>
#include <thread>

namespace
{

using kestrilon::EditorRequests;
using kestrilon::SheetEvent;
using kestrilon::SheetEventType;

constexpr float nan = std::numeric_limits<float>::quiet_NaN();

struct Taken
{
    SheetEvent events[16];
    int count = 0;
};

Taken take (EditorRequests& r)
{
    Taken t;
    t.count = r.takeControlEvents (t.events, 16);
    return t;
}

TEST (EditorRequests, RequestsBetweenBlocksCoalesceIntoOneEventWithTheLastValues)
{
    EditorRequests r;
    r.setViewGesture (true, 0.1f, 0.2f, 0.3f);
    r.setViewGesture (true, 0.4f, 0.5f, 0.6f);
    r.setViewGesture (true, 0.7f, 0.8f, 3.0f);
    r.setScrapeButtonHeld (true);
    r.setScrapeButtonHeld (false);
    r.setScrapeButtonHeld (true);

    auto t = take (r);
    ASSERT_EQ (t.count, 2);
    EXPECT_EQ (t.events[0].type, (int) SheetEventType::Drag);
    EXPECT_FLOAT_EQ (t.events[0].x, 0.7f);
    EXPECT_FLOAT_EQ (t.events[0].y, 0.8f);
    EXPECT_FLOAT_EQ (t.events[0].value, 1.0f); // pressure clamped
    EXPECT_EQ (t.events[0].offset, 0);
    EXPECT_EQ (t.events[1].type, (int) SheetEventType::Hold);
    EXPECT_FLOAT_EQ (t.events[1].value, 1.0f);
    EXPECT_EQ (take (r).count, 0); // nothing new: nothing again

    r.setViewGesture (false, nan, 2.0f, 0.9f);
    r.setScrapeButtonHeld (false);
    t = take (r);
    ASSERT_EQ (t.count, 2);
    EXPECT_EQ (t.events[0].type, (int) SheetEventType::DragEnd);
    EXPECT_FLOAT_EQ (t.events[0].x, 0.5f);
    EXPECT_FLOAT_EQ (t.events[0].y, 1.0f);
    EXPECT_FLOAT_EQ (t.events[0].value, 0.0f);
    EXPECT_FLOAT_EQ (t.events[1].value, 0.0f);
}

TEST (EditorRequests, DesignerPlaybackClampsTheSlot)
{
    struct Row
    {
        bool playing;
        int slot, type, expectedSlot;
        float value;
    };
    const Row rows[] = {
        { true, 7, (int) SheetEventType::DesignedScrape, 2, 1.0f },
        { true, -1, (int) SheetEventType::DesignedScrape, 0, 1.0f },
        { true, 1, (int) SheetEventType::DesignedScrape, 1, 1.0f },
        { false, 1, (int) SheetEventType::ScrapeStop, 1, 0.0f },
    };
    EditorRequests r;
    for (const auto& row : rows)
    {
        r.setDesignerPlayback (row.playing, row.slot);
        const auto t = take (r);
        ASSERT_EQ (t.count, 1);
        EXPECT_EQ (t.events[0].type, row.type);
        EXPECT_EQ (t.events[0].slot, row.expectedSlot);
        EXPECT_FLOAT_EQ (t.events[0].value, row.value);
    }
}

TEST (EditorRequests, StrikeRequestsFallBackAndClamp)
{
    EditorRequests r;
    EditorRequests::Strike s;
    EXPECT_FALSE (r.takeStrike (s));

    r.requestStrikeAt (nan, nan, nan);
    ASSERT_TRUE (r.takeStrike (s));
    EXPECT_FLOAT_EQ (s.x, 0.5f);
    EXPECT_FLOAT_EQ (s.y, 0.5f);
    EXPECT_FLOAT_EQ (s.velocity, 0.8f);
    EXPECT_FALSE (r.takeStrike (s));

    r.requestStrikeAt (-1.0f, 0.25f, 3.0f);
    ASSERT_TRUE (r.takeStrike (s));
    EXPECT_FLOAT_EQ (s.x, 0.0f);
    EXPECT_FLOAT_EQ (s.y, 0.25f);
    EXPECT_FLOAT_EQ (s.velocity, 1.0f);
    EXPECT_EQ (take (r).count, 0); // a strike is not a control event
}

TEST (EditorRequests, RequestsMadeBeforePreparingAndDiscardedOnesNeverArrive)
{
    EditorRequests r;
    r.setViewGesture (true, 0.3f, 0.3f, 0.5f);
    r.requestStrikeAt (0.2f, 0.2f, 0.5f);
    r.markAllSeen(); // what prepareToPlay and reset do
    EditorRequests::Strike s;
    EXPECT_EQ (take (r).count, 0);
    EXPECT_FALSE (r.takeStrike (s));

    // The editor's discard is honoured by the audio thread at its next block.
    r.setScrapeButtonHeld (true);
    r.requestStrikeAt (0.2f, 0.2f, 0.5f);
    r.discardPending();
    EXPECT_TRUE (r.applyDiscard());
    EXPECT_FALSE (r.applyDiscard());
    EXPECT_EQ (take (r).count, 0);
    EXPECT_FALSE (r.takeStrike (s));

    // What comes after a discard arrives; a discard the reader takes late never replays or hides it.
    r.discardPending();
    r.setDesignerPlayback (true, 2);
    EXPECT_TRUE (r.applyDiscard());
    const auto t = take (r);
    ASSERT_EQ (t.count, 1);
    EXPECT_EQ (t.events[0].type, (int) SheetEventType::DesignedScrape);
}

TEST (EditorRequests, NeverWritesBeyondTheRoomLeft)
{
    EditorRequests r;
    r.setViewGesture (true, 0.3f, 0.3f, 0.5f);
    r.setScrapeButtonHeld (true);
    r.setDesignerPlayback (true, 0);
    SheetEvent events[2];
    EXPECT_EQ (r.takeControlEvents (events, 2), 2);
    // The third waits for the next block.
    EXPECT_EQ (r.takeControlEvents (events, 2), 1);
    EXPECT_EQ (events[0].type, (int) SheetEventType::DesignedScrape);
}

// The editor writes requests and discards on one thread while the audio thread takes them on
// another. Every event read is in range, and once the editor stops the last request arrives.
TEST (EditorRequestStress, TwoThreadsNeverLoseTheLastRequest)
{
    EditorRequests r;
    constexpr int writes = 50000;
    std::atomic<bool> done { false };
    std::atomic<int> discardsTaken { 0 };
    float lastDragX = -1.0f, lastDragY = -1.0f;

    std::thread audioThread ([&] {
        SheetEvent events[16];
        EditorRequests::Strike strike;
        for (;;)
        {
            const bool finished = done.load();
            discardsTaken += r.applyDiscard() ? 1 : 0;
            const int n = r.takeControlEvents (events, 16);
            for (int i = 0; i < n; ++i)
            {
                ASSERT_GE (events[i].x, 0.0f);
                ASSERT_LE (events[i].x, 1.0f);
                ASSERT_LE (events[i].value, 1.0f);
                if (events[i].type == (int) SheetEventType::Drag)
                    lastDragX = events[i].x, lastDragY = events[i].y;
            }
            if (r.takeStrike (strike))
            {
                ASSERT_LE (strike.velocity, 1.0f);
            }
            if (finished)
                break;
        }
    });

    for (int i = 1; i <= writes; ++i)
    {
        const float v = (float) (i % 1000) / 999.0f;
        r.setViewGesture (i % 3 != 0, v, 1.0f - v, 2.0f * v);
        r.setScrapeButtonHeld (i % 2 == 0);
        r.setDesignerPlayback (i % 5 != 0, i);
        r.requestStrikeAt (v, v, 4.0f * v);
        if (i % 97 == 0)
            r.discardPending();
    }
    r.setViewGesture (true, 0.25f, 0.75f, 0.5f);
    done = true;
    audioThread.join();
    EXPECT_GT (discardsTaken.load(), 0);

    // Nothing is left over, and the last drag arrived whole.
    EXPECT_FLOAT_EQ (lastDragX, 0.25f);
    EXPECT_FLOAT_EQ (lastDragY, 0.75f);
    SheetEvent events[16];
    EXPECT_EQ (r.takeControlEvents (events, 16), 0);
}

TEST (EditorRequestStress, AStrikeNeverMixesTwoRequestsEvenWithTwoWriters)
{
    // Each writer asks for strikes whose three values are equal; a strike the audio thread takes
    // with unequal values would be x from one click and y from another.
    EditorRequests r;
    std::atomic<bool> done { false };
    std::atomic<long> taken { 0 }, torn { 0 };
    std::thread audioThread ([&] {
        EditorRequests::Strike strike;
        while (! done.load())
            if (r.takeStrike (strike))
            {
                ++taken;
                if (strike.x != strike.y || strike.y != strike.velocity)
                    ++torn;
            }
    });
    // Each writer goes on until the audio thread has taken a fair number of strikes (a loaded
    // machine may hold it back for a while), within a minute.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (60);
    auto writer = [&] (int phase) {
        for (int i = 0; i < 200000 || (taken.load() < 100 && std::chrono::steady_clock::now() < deadline); ++i)
        {
            const float v = (float) ((i * 2 + phase) % 997) / 996.0f;
            r.requestStrikeAt (v, v, v);
        }
    };
    std::thread second (writer, 1);
    writer (0);
    second.join();
    done = true;
    audioThread.join();
    EXPECT_GT (taken.load(), 0);
    EXPECT_EQ (torn.load(), 0);

    // After the writers the newest request is still taken, once.
    r.requestStrikeAt (0.25f, 0.5f, 0.75f);
    EditorRequests::Strike strike;
    ASSERT_TRUE (r.takeStrike (strike));
    EXPECT_EQ (strike.x, 0.25f);
    EXPECT_EQ (strike.y, 0.5f);
    EXPECT_EQ (strike.velocity, 0.75f);
    EXPECT_FALSE (r.takeStrike (strike));
}
} // namespace
