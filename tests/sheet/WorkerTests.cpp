// The sheet model worker: the audio side's post and take, the synchronous build of a prepare, the
// newest params winning, one basis announcement per basis, stop by cancel, failures that leave the
// published model and the thread alone, and a three-thread stress run of the hand-offs.
#include "sheet/worker/SheetModelWorker.h"

#include "tests/support/AllocationGuard.h"
#include "tests/support/WaitFor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <vector>

using namespace kestrilon::sheet;
using namespace std::chrono_literals;
using kestrilon::test::waitFor;

namespace
{
/** Stands in for the sheet engine: counts basis announcements, hands out a little background work,
    and can hold the thread in work that only a cancel ends. */
struct FakeEngine : SheetWorkerService
{
    std::atomic<int> basisCalls { 0 };
    std::atomic<int> synchronousCalls { 0 };
    std::atomic<int> lastVersion { -1 };
    std::atomic<int> lastFunctionCount { 0 };
    std::atomic<int> pendingJobs { 0 };
    std::atomic<int> jobsDone { 0 };
    std::atomic<bool> holdUntilCancel { false };
    std::atomic<bool> holding { false };
    std::atomic<bool> throwOnBasis { false };
    std::atomic<int> refusedBases { 0 };
    std::function<void()> duringWork; // runs once, on the worker thread

    bool doPendingWork (const std::atomic<bool>* cancel) override
    {
        if (duringWork)
        {
            auto hook = std::move (duringWork);
            duringWork = nullptr;
            hook();
        }
        if (holdUntilCancel.load())
        {
            holding = true;
            while (! cancel->load())
                std::this_thread::sleep_for (1ms);
            holding = false;
            return false;
        }
        if (pendingJobs.load() > 0)
        {
            --pendingJobs;
            ++jobsDone;
            return true;
        }
        return false;
    }

    void basisReady (const SheetModalBasis& basis, int version, bool synchronous) override
    {
        if (throwOnBasis.load())
        {
            ++refusedBases;
            throw std::runtime_error ("engine refused the basis");
        }
        ++basisCalls;
        if (synchronous)
            ++synchronousCalls;
        lastVersion = version;
        lastFunctionCount = basis.functionCount();
    }
};

SheetModelParams sheetParams (int version)
{
    SheetModelParams p = makeSheetModelParams (kestrilon::SheetSettings {}, 48000.0);
    p.version = version;
    return p;
}

/** Takes the next published model into `into`, waiting for it. */
bool takeNext (SheetModelWorker& worker, SheetModel& into)
{
    return waitFor ([&] { return worker.takeModel (into); });
}

class WorkerFixture : public ::testing::Test
{
protected:
    void TearDown() override
    {
        worker->stop();
        worker->listener = nullptr;
    }
    std::unique_ptr<SheetModelWorker> worker = std::make_unique<SheetModelWorker>();
    std::unique_ptr<SheetModel> model = std::make_unique<SheetModel>();
    FakeEngine engine;
};

using WorkerAudioSide = WorkerFixture;
using WorkerPrepare = WorkerFixture;
using WorkerThread = WorkerFixture;
using WorkerFailures = WorkerFixture;
using WorkerControl = WorkerFixture;
} // namespace

TEST_F (WorkerAudioSide, PostAndTakeNeverAllocateLockOrWait)
{
    KESTRILON_REQUIRE_ALLOCATION_COUNTING();
    ASSERT_TRUE (worker->buildNow (sheetParams (1), *model, &engine));
    worker->listener = &engine;
    worker->start();

    // Blocks of the audio thread post new params and take models until a few models have come
    // through (however slowly a loaded machine builds them), all under the guard.
    long allocations = 0, frees = 0, locks = 0;
    int taken = 0, blocks = 0;
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    {
        kestrilon::test::AllocationGuard guard;
        for (; (blocks < 400 || taken < 3) && std::chrono::steady_clock::now() < deadline; ++blocks)
        {
            SheetModelParams p = sheetParams (2 + blocks);
            p.pickupLX = 0.2 + 0.0001 * (blocks % 5000);
            worker->postParams (p);
            if (worker->takeModel (*model))
                ++taken;
            std::this_thread::sleep_for (std::chrono::microseconds (500)); // a block's worth of time
        }
        allocations = guard.allocations();
        frees = guard.frees();
        locks = guard.locks();
    }
    EXPECT_EQ (allocations, 0);
    EXPECT_EQ (frees, 0);
    EXPECT_EQ (locks, 0);
    EXPECT_GE (taken, 3);
}

TEST_F (WorkerPrepare, BuildNowBuildsIntoTheCallersModelAndAnnouncesSynchronously)
{
    ASSERT_TRUE (worker->buildNow (sheetParams (5), *model, &engine));
    EXPECT_EQ (model->version, 5);
    EXPECT_GT (model->modeCount(), 0);
    EXPECT_EQ (engine.basisCalls, 1);
    EXPECT_EQ (engine.synchronousCalls, 1);
    EXPECT_EQ (engine.lastVersion, 1);
    EXPECT_EQ (engine.lastFunctionCount, model->basisNx * model->basisNy);
    EXPECT_EQ (worker->modelsPublished(), 0u); // not through the mailbox
    const SharedVisualShapes shapes = worker->visualShapes().get (5);
    ASSERT_NE (shapes, nullptr);
    EXPECT_EQ (shapes->modeCount, model->lowCount);

    // A second prepare announces again, whatever the version.
    ASSERT_TRUE (worker->buildNow (sheetParams (6), *model, &engine));
    EXPECT_EQ (engine.basisCalls, 2);
    EXPECT_EQ (engine.synchronousCalls, 2);
    EXPECT_EQ (engine.lastVersion, 1);

    // Params the builder refuses: false, the model untouched, and the worker still starts.
    std::vector<unsigned char> before (sizeof (SheetModel));
    std::memcpy (before.data(), model.get(), sizeof (SheetModel));
    SheetModelParams bad = sheetParams (7);
    bad.width = std::numeric_limits<double>::quiet_NaN();
    EXPECT_FALSE (worker->buildNow (bad, *model, &engine));
    EXPECT_EQ (std::memcmp (before.data(), model.get(), sizeof (SheetModel)), 0);
    EXPECT_EQ (engine.basisCalls, 2);
    worker->listener = &engine;
    worker->start();
    EXPECT_TRUE (worker->isRunning());
}

TEST_F (WorkerThread, NewestParamsWinAndEachModelIsPublishedOnce)
{
    for (int v = 1; v <= 3; ++v)
    {
        SheetModelParams p = sheetParams (v);
        p.damping = v - 1;
        worker->postParams (p);
    }
    worker->start();
    ASSERT_TRUE (takeNext (*worker, *model));
    EXPECT_EQ (model->version, 3);
    EXPECT_EQ (model->params.damping, 2);
    EXPECT_FALSE (worker->takeModel (*model)); // never the same model twice
    EXPECT_NE (worker->visualShapes().get (3), nullptr);
    // A sentinel behind them: once it is out, exactly two models were published, so the first
    // two posts were never built and the third was published once.
    worker->postParams (sheetParams (4));
    ASSERT_TRUE (takeNext (*worker, *model));
    EXPECT_EQ (model->version, 4);
    EXPECT_EQ (worker->modelsPublished(), 2u);
}

TEST_F (WorkerThread, BasisIsAnnouncedOncePerBasisVersion)
{
    ASSERT_TRUE (worker->buildNow (sheetParams (1), *model, &engine));
    worker->listener = &engine;
    worker->start();

    SheetModelParams p = sheetParams (2);
    p.damping = 1; // same basis: no announcement
    worker->postParams (p);
    ASSERT_TRUE (takeNext (*worker, *model));
    EXPECT_EQ (model->version, 2);
    EXPECT_EQ (engine.basisCalls, 1);

    p.version = 3;
    p.width = 0.7; // a new basis: announced once, from the worker
    worker->postParams (p);
    ASSERT_TRUE (takeNext (*worker, *model));
    EXPECT_EQ (model->version, 3);
    EXPECT_EQ (engine.basisCalls, 2);
    EXPECT_EQ (engine.synchronousCalls, 1);
    EXPECT_EQ (engine.lastVersion, 2);
    EXPECT_EQ (model->basisVersion, 2);

    p.version = 4;
    p.pickupLX = 0.4;
    worker->postParams (p);
    ASSERT_TRUE (takeNext (*worker, *model));
    EXPECT_EQ (engine.basisCalls, 2);

    // The views find the shapes of the newest model and of the one before.
    EXPECT_NE (worker->visualShapes().get (4), nullptr);
    EXPECT_NE (worker->visualShapes().get (3), nullptr);
    EXPECT_EQ (worker->visualShapes().get (4)->grids, worker->visualShapes().get (3)->grids);
}

TEST_F (WorkerThread, IdleTimeGoesToTheEnginesBackgroundWork)
{
    worker->listener = &engine;
    engine.pendingJobs = 25;
    worker->start();
    EXPECT_TRUE (waitFor ([&] { return engine.jobsDone.load() == 25; }));
}

TEST_F (WorkerThread, StopCancelsALongBuildAndTheNextStartIsNotCancelled)
{
    // The solve has no checkpoint inside: this one returns only once the stop has begun, and the
    // build must then end at its next checkpoint instead of finishing and publishing its model.
    std::atomic<bool> entered { false };
    worker->builder.makeBasis = [&] (const SheetModelParams& p, int target)
    {
        entered = true;
        while (worker->isRunning())
            std::this_thread::sleep_for (1ms);
        return makeSheetBasis (p, target);
    };
    worker->start();
    worker->postParams (sheetParams (1));
    ASSERT_TRUE (waitFor ([&] { return entered.load(); }));
    worker->stop();
    EXPECT_FALSE (worker->isRunning());
    EXPECT_EQ (worker->modelsPublished(), 0u); // the cancelled build publishes nothing
    EXPECT_NE (worker->builder.basis(), nullptr);

    worker->builder.makeBasis = makeSheetBasis;
    worker->start();
    worker->postParams (sheetParams (2));
    ASSERT_TRUE (takeNext (*worker, *model));
    EXPECT_EQ (model->version, 2);

    // Background work that only a cancel ends.
    worker->stop();
    engine.holdUntilCancel = true;
    worker->listener = &engine;
    worker->start();
    ASSERT_TRUE (waitFor ([&] { return engine.holding.load(); }));
    worker->stop(); // returns only because the work saw the cancel
    EXPECT_FALSE (engine.holding.load());
}

TEST_F (WorkerFailures, AThrowingOrRefusedBuildLeavesThePublishedModelAndTheThreadAlive)
{
    worker->listener = &engine;
    worker->start();
    worker->postParams (sheetParams (1));
    ASSERT_TRUE (takeNext (*worker, *model));
    worker->stop();

    // A solver that throws something the builder does not catch, one that throws a std::exception,
    // params the builder refuses, and an engine that throws on the new basis.
    std::atomic<int> failures { 0 };
    worker->builder.makeBasis = [&] (const SheetModelParams&, int) -> SheetModalBasis
    {
        if (++failures == 1)
            throw 42;
        throw std::runtime_error ("SheetBasis: eigensolve failed");
    };
    worker->start();
    SheetModelParams p = sheetParams (2);
    p.width = 0.8;
    worker->postParams (p);
    ASSERT_TRUE (waitFor ([&] { return failures == 1; }));
    p.version = 3;
    p.width = 0.9;
    worker->postParams (p);
    ASSERT_TRUE (waitFor ([&] { return failures == 2; }));
    p.version = 4;
    p.thickness = -1.0;
    worker->postParams (p);
    EXPECT_TRUE (worker->isRunning());
    EXPECT_NE (worker->visualShapes().get (1), nullptr);
    // A sentinel the builder accepts, on the basis it still holds: once it is out, the failed and
    // refused builds are known to have published nothing.
    SheetModelParams sentinel = sheetParams (5);
    sentinel.damping = 1;
    worker->postParams (sentinel);
    ASSERT_TRUE (takeNext (*worker, *model));
    EXPECT_EQ (model->version, 5);
    EXPECT_EQ (worker->modelsPublished(), 2u);
    worker->stop();

    // buildNow catches too.
    failures = 0;
    SheetModelParams fresh = sheetParams (5);
    fresh.width = 0.85; // a size the builder has no basis for
    EXPECT_FALSE (worker->buildNow (fresh, *model, &engine));
    EXPECT_EQ (failures, 1);

    worker->builder.makeBasis = makeSheetBasis;
    engine.throwOnBasis = true;
    worker->start();
    const uint64_t publishedBefore = worker->modelsPublished();
    p = sheetParams (6);
    p.width = 0.75;
    worker->postParams (p);
    ASSERT_TRUE (waitFor ([&] { return engine.refusedBases.load() == 1; }));
    EXPECT_TRUE (worker->isRunning());

    engine.throwOnBasis = false;
    p.version = 7;
    p.damping = 2;
    worker->postParams (p);
    ASSERT_TRUE (takeNext (*worker, *model));
    EXPECT_EQ (model->version, 7);
    // Only the sentinel came through: a model whose basis the engine lacks is not handed over.
    EXPECT_EQ (worker->modelsPublished(), publishedBefore + 1);
    EXPECT_EQ (engine.basisCalls, 2); // the first build and the retried announcement
}

TEST_F (WorkerControl, StartStopAreHarmlessWhenRepeatedAndAFailedLaunchLeavesItStopped)
{
    worker->stop(); // never started
    worker->stop();
    EXPECT_FALSE (worker->isRunning());

    auto launch = worker->loop.launcher;
    worker->loop.launcher = [] (std::function<void()>) -> std::thread
    { throw std::system_error (std::make_error_code (std::errc::resource_unavailable_try_again)); };
    EXPECT_THROW (worker->start(), std::system_error);
    EXPECT_FALSE (worker->isRunning());

    worker->loop.launcher = launch;
    worker->start();
    worker->start(); // running: nothing happens
    EXPECT_TRUE (worker->isRunning());
    worker->postParams (sheetParams (1));
    ASSERT_TRUE (takeNext (*worker, *model));

    // stop from the worker thread itself is refused.
    std::atomic<int> code { 0 };
    engine.duringWork = [&]
    {
        try
        {
            worker->stop();
        }
        catch (const std::system_error& e)
        {
            code = e.code() == std::errc::resource_deadlock_would_occur ? 1 : 2;
        }
    };
    worker->stop();
    worker->listener = &engine;
    worker->start();
    ASSERT_TRUE (waitFor ([&] { return code.load() != 0; }));
    EXPECT_EQ (code, 1);
    ASSERT_TRUE (waitFor ([&] { return ! worker->isRunning(); }));
    worker->start(); // the ended loop is joined, a new one runs
    SheetModelParams p = sheetParams (2);
    p.damping = 1;
    worker->postParams (p);
    ASSERT_TRUE (takeNext (*worker, *model));
    EXPECT_EQ (model->version, 2);
    worker->stop();
    worker->stop();
    EXPECT_FALSE (worker->isRunning());
}

TEST (WorkerStress, AudioThreadPostsAndTakesWhileTheViewsRead)
{
    auto worker = std::make_unique<SheetModelWorker>();
    FakeEngine engine;
    engine.pendingJobs = 1000;
    auto first = std::make_unique<SheetModel>();
    ASSERT_TRUE (worker->buildNow (sheetParams (1), *first, &engine));
    worker->listener = &engine;
    worker->start();

    // Each version's pickup encodes it, so a model shows whether it came from its own params.
    auto paramsFor = [] (int v)
    {
        SheetModelParams p = sheetParams (v);
        p.pickupLX = 0.1 + 0.001 * (v % 500);
        p.damping = v % 3;
        if (v % 97 == 0)
            p.width = 0.6 + 0.01 * ((v / 97) % 3);
        return p;
    };

    std::atomic<bool> audioDone { false };
    std::atomic<int> badModels { 0 }, outOfOrder { 0 }, taken { 0 }, lastTaken { 1 };
    std::atomic<long> viewReads { 0 };
    constexpr int posts = 300;

    std::thread audio ([&]
    {
        auto incoming = std::make_unique<SheetModel>();
        int previous = 1;
        for (int v = 2; v <= posts; ++v)
        {
            worker->postParams (paramsFor (v));
            for (int spin = 0; spin < 3; ++spin)
            {
                if (worker->takeModel (*incoming))
                {
                    ++taken;
                    if (incoming->version <= previous)
                        ++outOfOrder;
                    previous = incoming->version;
                    if (incoming->params.pickupLX != paramsFor (incoming->version).pickupLX
                        || incoming->params.damping != paramsFor (incoming->version).damping)
                        ++badModels;
                }
                std::this_thread::sleep_for (std::chrono::microseconds (700));
            }
        }
        // Drain until the last version arrives.
        const auto end = std::chrono::steady_clock::now() + 30s;
        while (previous != posts && std::chrono::steady_clock::now() < end)
        {
            if (worker->takeModel (*incoming))
            {
                ++taken;
                if (incoming->version <= previous)
                    ++outOfOrder;
                previous = incoming->version;
            }
            std::this_thread::sleep_for (1ms);
        }
        lastTaken = previous;
        audioDone = true;
    });

    std::thread views ([&]
    {
        std::vector<double> w;
        double amplitudes[48];
        for (double& a : amplitudes)
            a = 1e-3;
        while (! audioDone.load())
        {
            for (int v = std::max (1, lastTaken.load() - 2); v <= posts; v += 7)
                if (SharedVisualShapes s = worker->visualShapes().get (v))
                {
                    accumulateVisualFields (*s, amplitudes, &w);
                    (void) visualDisplacementAt (*s, amplitudes, 0.3, 0.7);
                    ++viewReads;
                }
            std::this_thread::sleep_for (2ms);
        }
    });

    audio.join();
    views.join();
    worker->stop();
    worker->listener = nullptr;

    EXPECT_EQ (lastTaken, posts);
    EXPECT_GT (taken, 0);
    EXPECT_EQ (outOfOrder, 0);
    EXPECT_EQ (badModels, 0);
    EXPECT_GT (viewReads.load(), 0);
    EXPECT_GT (engine.jobsDone.load(), 0);
    EXPECT_EQ (engine.synchronousCalls, 1);
}
