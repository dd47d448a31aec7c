#include "sheet/engine/ModeSnapshotRing.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

using namespace kestrilon::sheet;

namespace
{

/** A record whose every field follows from n, so a torn copy shows. */
void fillRecord (SheetModeSnapshot& s, uint64_t n)
{
    s.id = n;
    s.modelVersion = (int32_t) n;
    s.modeCount = (int32_t) (n % 49);
    for (int i = 0; i < SheetModeSnapshot::modeCapacity; ++i)
    {
        s.amplitude[i] = (double) n + i;
        s.frequency[i] = (float) (n % 1000) + i;
        s.eigenIndex[i] = (int32_t) n - i;
        s.shakeAmplitude[i] = -(double) n - i;
    }
    s.lowModeEnergy = (double) n * 0.5;
    s.programmeSpeed = (float) (n % 4096);
}

bool consistent (const SheetModeSnapshot& s)
{
    const uint64_t n = s.id;
    if (s.modelVersion != (int32_t) n || s.modeCount != (int32_t) (n % 49) || s.lowModeEnergy != (double) n * 0.5
        || s.programmeSpeed != (float) (n % 4096))
        return false;
    for (int i = 0; i < SheetModeSnapshot::modeCapacity; ++i)
        if (s.amplitude[i] != (double) n + i || s.frequency[i] != (float) (n % 1000) + i
            || s.eigenIndex[i] != (int32_t) n - i || s.shakeAmplitude[i] != -(double) n - i)
            return false;
    return true;
}

} // namespace

TEST (SnapshotRing, StartsEmptyAndHandsOverOnlyNewRecords)
{
    auto ring = std::make_unique<ModeSnapshotRing>();
    SheetModeSnapshot out;
    initModeDisplay (out);
    EXPECT_EQ (out.lastStrikeKind, -1);
    EXPECT_EQ (ring->records[1].lastStrikeKind, -1);
    EXPECT_FALSE (ring->read (out));

    SheetModeSnapshot s;
    for (uint64_t n = 1; n <= 5; ++n)
    {
        fillRecord (s, n);
        ring->publish (s);
    }
    ASSERT_TRUE (ring->read (out));
    EXPECT_EQ (out.id, 5u) << "the newest";
    EXPECT_TRUE (consistent (out));
    EXPECT_FALSE (ring->read (out)) << "nothing new since";
    EXPECT_EQ (ring->seenCount, 5u);
}

TEST (SnapshotRing, ReaderOnAnotherThreadNeverSeesATornRecord)
{
    auto ring = std::make_unique<ModeSnapshotRing>();
    std::atomic<bool> done { false }, failed { false };
    std::atomic<uint64_t> reads { 0 }, total { 0 };
    std::thread writer ([&]
    {
        // At least 300000 records, and on until the reader has had a fair share of them (a loaded
        // machine may hold the reader back for a while), within a minute; at once when the reader
        // has seen a fault.
        auto s = std::make_unique<SheetModeSnapshot>();
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (60);
        uint64_t n = 0;
        while (! failed.load() && (n < 300000 || (reads.load() <= 10 && std::chrono::steady_clock::now() < deadline)))
        {
            fillRecord (*s, ++n);
            ring->publish (*s);
        }
        total = n;
        done = true;
    });

    // A failed check inside the loop stops both threads and is reported after the join: a fatal
    // assertion here would leave the test with the writer still running.
    SheetModeSnapshot out;
    uint64_t last = 0;
    bool torn = false, wentBack = false;
    while (! done.load())
    {
        if (ring->read (out))
        {
            torn = ! consistent (out);
            // The count moves just after the slot, so one record may come twice; never an older one.
            wentBack = out.id < last;
            if (torn || wentBack)
            {
                failed = true;
                break;
            }
            last = out.id;
            ++reads;
        }
    }
    writer.join();
    ASSERT_FALSE (torn) << "torn record at id " << out.id;
    ASSERT_FALSE (wentBack) << "ids never go back: " << out.id << " after " << last;
    ring->read (out);
    EXPECT_EQ (out.id, total.load()) << "the last read brings the newest";
    EXPECT_TRUE (consistent (out));
    EXPECT_GT (reads.load(), 10u);
}
