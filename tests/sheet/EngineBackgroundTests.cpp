#include "tests/sheet/EngineTestRig.h"

#include "sheet/strike/KeySlotHardness.h"
#include "sheet/scrape/ScrapeCoupling.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

using namespace kestrilon;
using namespace kestrilon::sheet;
using namespace kestrilon::sheet::test;

namespace
{

/** The model worker's idle loop: background work until stopped, a 2 ms rest when there is none. */
struct BackgroundWorker
{
    std::atomic<bool> stop { false };
    std::thread thread;

    explicit BackgroundWorker (SheetEngine& e)
        : thread ([this, &e]
          {
              while (! stop.load())
                  if (! e.doPendingWork (&stop))
                      std::this_thread::sleep_for (std::chrono::milliseconds (2));
          })
    {
    }
    void finish()
    {
        stop = true;
        if (thread.joinable())
            thread.join();
    }
    ~BackgroundWorker() { finish(); }
};

} // namespace

TEST (EngineBackground, StrikeTableRequestsAreBuiltOnceAndSwappedOnTheNextBlock)
{
    SmallEngine rig (false);
    SheetEngine& e = *rig.engine;
    EXPECT_FALSE (e.doPendingWork (nullptr)) << "nothing asked for";

    e.requestStrikeTable (3, 0.5f);
    e.requestStrikeTable (3, 0.5f); // the same key again: still one request
    EXPECT_TRUE (e.doPendingWork (nullptr));
    EXPECT_FALSE (e.doPendingWork (nullptr)) << "built once";
    EXPECT_FALSE (e.frontStrikeTable().ready) << "the built table waits for the audio thread";

    e.requestStrikeTable (3, 0.51f); // quantises to the same 16/32
    EXPECT_TRUE (e.frontStrikeTable().ready);
    EXPECT_EQ (e.frontStrikeTable().key, e.makeStrikeKey (3, 0.5f));
    EXPECT_FALSE (e.doPendingWork (nullptr)) << "0.50 and 0.51 share a table";

    // A cancelled build stays pending and starts again from the beginning.
    e.requestStrikeTable (4, 0.9f);
    std::atomic<bool> cancel { true };
    EXPECT_FALSE (e.doPendingWork (&cancel));
    e.requestStrikeTable (4, 0.9f);
    EXPECT_EQ (e.frontStrikeTable().key.beater, 3);
    EXPECT_TRUE (e.doPendingWork (nullptr));
    e.requestStrikeTable (4, 0.9f);
    EXPECT_EQ (e.frontStrikeTable().key, e.makeStrikeKey (4, 0.9f));

    // Without a model nothing is asked for.
    auto bare = std::make_unique<SheetEngine>();
    bare->prepare (48000.0, 512);
    bare->requestStrikeTable (1, 0.5f);
    bare->updateKeySlots (0.5f);
    EXPECT_FALSE (bare->doPendingWork (nullptr));
}

TEST (EngineBackground, KeySlotsAreBuiltOneACallAndPlayTheirOwnBeater)
{
    SmallEngine rig;
    SheetEngine& e = *rig.engine;
    EXPECT_FALSE (e.keySlotsReady (0.5f));
    e.updateKeySlots (0.5f);
    int calls = 0;
    while (e.doPendingWork (nullptr))
        ++calls;
    EXPECT_EQ (calls, 12);
    EXPECT_FALSE (e.keySlotsReady (0.5f));
    e.updateKeySlots (0.5f);
    EXPECT_TRUE (e.keySlotsReady (0.5f));
    for (int i = 0; i < 12; ++i)
        EXPECT_EQ (e.frontKeySlot (i).key, e.makeStrikeKey (i / 2, keySlotHardness (i, 0.5f))) << i;
    EXPECT_FALSE (e.keySlotsReady (0.9f)) << "another hardness needs other slots";

    // Slot 7 (the hard superball) sounds unlike the panel's felt mallet table.
    std::vector<float> la, ra, lb, rb;
    renderStereo (e, la, ra, 4096, 256, { strikeAt (0, 0.8f, 7) });
    e.reset();
    renderStereo (e, lb, rb, 4096, 256, { strikeAt (0, 0.8f, -1) });
    EXPECT_NE (la, lb);
}

TEST (EngineBackground, NoModelMeansNothingToWaitFor)
{
    // The offline render waits for the key slots while they are not ready; without a model no
    // key slot can ever be built, so there is nothing to wait for.
    auto e = std::make_unique<SheetEngine>();
    e->prepare (48000.0, 512);
    EXPECT_TRUE (e->keySlotsReady (0.5f));
}

TEST (EngineBackground, OfflineWaitEndsOnceTheWorkerHasBuiltTheSlots)
{
    SmallEngine rig;
    SheetEngine& e = *rig.engine;
    BackgroundWorker worker (e);
    e.updateKeySlots (0.2f);
    int rounds = 0;
    while (! e.keySlotsReady (0.2f) && rounds < 10000)
    {
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
        e.updateKeySlots (0.2f);
        ++rounds;
    }
    worker.finish();
    EXPECT_TRUE (e.keySlotsReady (0.2f));
    EXPECT_LT (rounds, 10000);
}

TEST (EngineBackground, AudioThreadOnlyEverSeesCompleteTables)
{
    // The worker builds tables and key slots while the audio thread keeps asking for other ones and
    // striking: every table and slot the audio thread sees is complete and carries a key it asked for.
    SmallEngine rig;
    SheetEngine& e = *rig.engine;
    BackgroundWorker worker (e);

    const float hardness[3] = { 0.2f, 0.5f, 0.8f };
    std::vector<float> l (256), r (256);
    int flips = 0;
    StrikeKey last = e.frontStrikeTable().key;
    // At least 3 s of blocks, and on a loaded machine longer, until the worker has swapped several
    // tables in under the audio thread's feet.
    const auto start = std::chrono::steady_clock::now();
    const auto running = [&] {
        const auto elapsed = std::chrono::steady_clock::now() - start;
        return elapsed < std::chrono::seconds (3) || (flips <= 3 && elapsed < std::chrono::seconds (60));
    };
    for (int block = 0; running(); ++block)
    {
        const int beater = (block / 8) % 6;
        const float h = hardness[(block / 48) % 3];
        e.requestStrikeTable (beater, h);
        e.updateKeySlots (h);
        const StrikeTable& t = e.frontStrikeTable();
        ASSERT_TRUE (t.ready);
        ASSERT_TRUE (t.key.beater >= 0 && t.key.beater < 6);
        for (int layer : { 0, 64, 127 })
            ASSERT_EQ (t.excitationCount[layer], t.pulseCount[layer] > 0 ? t.pulseCount[layer] + 128 : 0);
        for (int i = 0; i < 12; ++i)
        {
            const KeySlotRecord& k = e.frontKeySlot (i);
            if (k.ready)
            {
                ASSERT_GE (k.entryCount, 17);
                ASSERT_EQ (k.key.beater, i / 2);
            }
        }
        if (t.key != last)
        {
            ++flips;
            last = t.key;
        }
        std::vector<SheetEvent> ev { strikeAt (0, 0.3f), strikeAt (100, 0.9f, block % 12) };
        e.render (l.data(), r.data(), 256, ev.data(), 2);
        if (block % 32 == 0)
            e.reset();
    }
    worker.finish();
    EXPECT_GT (flips, 3);
}

TEST (EngineBackground, BasisWaitsForItsModelAndSwapsInWithIt)
{
    auto builder = std::make_unique<SheetModelBuilder>();
    auto e = std::make_unique<SheetEngine>();
    e->prepare (48000.0, 512);

    ASSERT_TRUE (buildDefaultSheet (*e, *builder, true));
    ASSERT_EQ (e->installModel(), 1);
    EXPECT_TRUE (basisMatchesModel (*e->activeEngineBank().model, &e->frontBasis()));

    // A new sheet size: its basis arrives from the worker before its model does.
    SheetModelParams p = makeSheetModelParams (SheetSettings {}, 48000.0);
    p.version = 2;
    p.width = 0.8;
    auto next = std::make_unique<SheetModel>();
    ASSERT_TRUE (buildSheetModel (*builder, p, *next, nullptr));
    std::thread worker ([&] { e->basisReady (*builder->basis(), builder->basisVersion, false); });
    worker.join();
    std::vector<float> l (512), r (512);
    e->render (l.data(), r.data(), 512, nullptr, 0);
    EXPECT_TRUE (basisMatchesModel (*e->activeEngineBank().model, &e->frontBasis()))
        << "the old basis stays in front while the old model plays";

    e->incomingModel() = *next;
    ASSERT_EQ (e->installModel(), 3);
    EXPECT_EQ (e->frontBasis().basisVersion, builder->basisVersion) << "the install swapped the new basis in";
    EXPECT_TRUE (basisMatchesModel (*e->activeEngineBank().model, &e->frontBasis()));
}
