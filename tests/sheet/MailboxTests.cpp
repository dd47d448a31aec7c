// The three-slot mailbox: newest record only, never the same record twice, never a torn copy.
#include "core/ThreeSlotMailbox.h"
#include "sheet/model/SheetModel.h"

#include "tests/support/AllocationGuard.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <iterator>
#include <memory>
#include <thread>

using namespace kestrilon;
using namespace kestrilon::sheet;

namespace
{
/** A record whose payload repeats its serial, so a copy torn by a concurrent write shows. */
struct Stamped
{
    uint64_t serial = 0;
    uint64_t payload[61] = {};

    static Stamped of (uint64_t serial)
    {
        Stamped s;
        s.serial = serial;
        for (uint64_t& p : s.payload)
            p = serial;
        return s;
    }
    bool intact() const
    {
        for (uint64_t p : payload)
            if (p != serial)
                return false;
        return true;
    }
};

/** A record that runs a hook while it is being copied out, to post in the middle of a take. */
struct Hooked
{
    int value = 0;
    static inline std::function<void()> duringCopy;

    Hooked() = default;
    explicit Hooked (int v) : value (v) {}
    Hooked (const Hooked& other) = default;
    Hooked& operator= (const Hooked& other)
    {
        if (duringCopy)
        {
            auto hook = std::move (duringCopy);
            duringCopy = nullptr;
            hook();
        }
        value = other.value;
        return *this;
    }
};
} // namespace

TEST (Mailbox, OnlyTheNewestRecordAndOnlyOnce)
{
    ThreeSlotMailbox<Stamped> box;
    Stamped out;
    EXPECT_FALSE (box.take (out)) << "nothing before the first post";

    box.post (Stamped::of (1));
    box.post (Stamped::of (2));
    box.post (Stamped::of (3));
    ASSERT_TRUE (box.take (out));
    EXPECT_EQ (out.serial, 3u);
    EXPECT_FALSE (box.take (out)) << "a taken record is not taken again";
    EXPECT_EQ (out.serial, 3u);

    box.post (Stamped::of (4));
    ASSERT_TRUE (box.take (out));
    EXPECT_EQ (out.serial, 4u);
    EXPECT_EQ (box.posts(), 4u);

    // Dropping what waits: nothing is taken until the next post.
    box.post (Stamped::of (5));
    box.discardPending();
    EXPECT_FALSE (box.take (out));
    box.post (Stamped::of (6));
    ASSERT_TRUE (box.take (out));
    EXPECT_EQ (out.serial, 6u);
}

TEST (Mailbox, PostDuringACopyLeavesTheSlotBeingReadAlone)
{
    ThreeSlotMailbox<Hooked> box;
    box.post (Hooked (1));
    Hooked out;
    // Two posts while the reader copies: neither may land in the slot being copied.
    Hooked::duringCopy = [&box] { box.post (Hooked (2)); box.post (Hooked (3)); };
    ASSERT_TRUE (box.take (out));
    EXPECT_EQ (out.value, 1);
    ASSERT_TRUE (box.take (out));
    EXPECT_EQ (out.value, 3);
    EXPECT_FALSE (box.take (out));
}

TEST (Mailbox, TwoThreadStress)
{
    ThreeSlotMailbox<Stamped> box;
    std::atomic<bool> done { false };
    std::atomic<uint64_t> takes { 0 }, posts { 0 };
    // The writer goes on until the reader has taken a fair number of records (a loaded machine may
    // hold the reader back for the whole of the first 200000 posts), within a minute.
    std::thread writer ([&]
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (60);
        uint64_t serial = 0;
        while (serial < 200000 || (takes.load() < 100 && std::chrono::steady_clock::now() < deadline))
            box.post (Stamped::of (++serial));
        posts = serial;
        done = true;
    });

    Stamped out;
    uint64_t last = 0, torn = 0, repeated = 0;
    bool finished = false;
    while (! finished)
    {
        finished = done.load(); // one more pass after the writer is done
        while (box.take (out))
        {
            torn += out.intact() ? 0 : 1;
            repeated += out.serial <= last ? 1 : 0;
            last = out.serial;
            ++takes;
        }
    }
    writer.join();
    EXPECT_EQ (torn, 0u);
    EXPECT_EQ (repeated, 0u) << "every take is newer than the one before";
    EXPECT_EQ (last, posts.load()) << "the last post is always taken";
    EXPECT_GT (takes.load(), 1u);
}

TEST (Mailbox, PostAndTakeNeitherAllocateNorLock)
{
    KESTRILON_REQUIRE_ALLOCATION_COUNTING();
    auto box = std::make_unique<ThreeSlotMailbox<SheetModel>>();
    auto model = std::make_unique<SheetModel>();
    auto out = std::make_unique<SheetModel>();
    model->lowCount = 3;
    kestrilon::test::AllocationGuard guard;
    for (int round = 0; round < 4; ++round)
    {
        box->post (*model);
        EXPECT_TRUE (box->take (*out));
        EXPECT_FALSE (box->take (*out));
    }
    EXPECT_EQ (guard.allocations(), 0);
    EXPECT_EQ (guard.frees(), 0);
    EXPECT_EQ (guard.locks(), 0);
    EXPECT_EQ (out->lowCount, 3);
}

TEST (MailboxStress, RecordsHandedOverByExchangeAreNeverTornLostOrShared)
{
    // Records exchanged instead of copied, as the sheet models travel: the writer fills a spare
    // record and swaps it into a slot, the reader swaps its own spare record out. Every record
    // read is whole and newer than the last, and exactly four records exist throughout.
    struct Record
    {
        uint64_t number = 0;
        uint64_t check[64] {};
    };
    kestrilon::ThreeSlotMailbox<std::unique_ptr<Record>> box;
    box.initialiseSlots ([] (std::unique_ptr<Record>& slot) { slot = std::make_unique<Record>(); });
    std::atomic<bool> done { false };
    std::atomic<long> torn { 0 }, backwards { 0 }, reads { 0 };
    std::thread reader ([&] {
        auto mine = std::make_unique<Record>();
        uint64_t last = 0;
        while (! done.load())
            if (box.takeWith ([&] (std::unique_ptr<Record>& slot) { std::swap (slot, mine); }))
            {
                ++reads;
                for (uint64_t c : mine->check)
                    torn += c != mine->number ? 1 : 0;
                backwards += mine->number <= last ? 1 : 0;
                last = mine->number;
            }
    });
    auto spare = std::make_unique<Record>();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (60);
    for (uint64_t n = 1; n <= 200000 || (reads.load() < 100 && std::chrono::steady_clock::now() < deadline); ++n)
    {
        spare->number = n;
        std::fill (std::begin (spare->check), std::end (spare->check), n);
        box.postWith ([&] (std::unique_ptr<Record>& slot) { std::swap (slot, spare); });
    }
    done = true;
    reader.join();
    EXPECT_GE (reads.load(), 100);
    EXPECT_EQ (torn.load(), 0);
    EXPECT_EQ (backwards.load(), 0);
    ASSERT_NE (spare, nullptr);
}
