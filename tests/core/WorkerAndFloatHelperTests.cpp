// The polling worker every background thread runs on, and the flush-to-zero guard every engine
// render sets.
#include "core/FlushDenormals.h"
#include "core/PollingWorker.h"
#include "tests/support/WaitFor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <limits>
#include <stdexcept>
#include <system_error>
#include <thread>

namespace kestrilon
{
namespace
{

using test::waitFor;

TEST (PollingWorker, RunsPassesUntilStoppedAndSurvivesAThrowingPass)
{
    PollingWorker worker (std::chrono::milliseconds (2));
    std::atomic<int> passes { 0 };
    worker.start ([&] {
        // fetch_add returns the count before the increment, so the third pass throws after being
        // counted. Reaching 6 below therefore takes three more passes after the exception.
        // Returning false does not end the loop.
        if (passes.fetch_add (1) == 2)
            throw std::runtime_error ("one pass fails");
        return false;
    });
    worker.start ([] { return false; }); // running: nothing happens
    EXPECT_TRUE (worker.isRunning());
    EXPECT_TRUE (waitFor ([&] { return passes.load() >= 6; })); // past the throwing pass
    worker.stop();
    EXPECT_FALSE (worker.isRunning());
    EXPECT_FALSE (worker.cancelled());
    // The count is read after stop() has returned. The 10 ms sleep spans five 2 ms intervals, so a
    // loop still running would show up as a higher count.
    const int after = passes.load();
    std::this_thread::sleep_for (std::chrono::milliseconds (10));
    EXPECT_EQ (passes.load(), after);
    worker.stop(); // harmless twice
}

TEST (PollingWorker, CancelIsSetWhileAStopWaitsForTheRunningPass)
{
    PollingWorker worker (std::chrono::milliseconds (2));
    std::atomic<bool> inPass { false }, sawCancel { false };
    worker.start ([&] {
        inPass = true;
        // This pass ends only once the flag is set, so stop() has to set it before joining. In the
        // opposite order, the stop and the pass would wait for each other forever.
        while (! worker.cancelFlag()->load())
            std::this_thread::yield();
        sawCancel = true;
        return false;
    });
    // Without this wait, stop() might come before the first pass had begun, and sawCancel would
    // stay false.
    ASSERT_TRUE (waitFor ([&] { return inPass.load(); }));
    worker.stop();
    EXPECT_TRUE (sawCancel.load());
    EXPECT_FALSE (worker.cancelled()); // cleared once joined: the next start is not cancelled at once
}

TEST (PollingWorker, AFailedLaunchLeavesItStoppedAndAStopFromItsOwnThreadIsRefused)
{
    PollingWorker worker (std::chrono::milliseconds (1));
    auto launch = worker.launcher;
    // Stands in for a system that cannot create another thread. The return type is spelled out
    // because a body that only throws would be deduced as void.
    worker.launcher = [] (std::function<void()>) -> std::thread {
        throw std::system_error (std::make_error_code (std::errc::resource_unavailable_try_again));
    };
    EXPECT_THROW (worker.start ([] { return false; }), std::system_error);
    EXPECT_FALSE (worker.isRunning());

    worker.launcher = launch;
    std::atomic<int> code { 0 };
    // A thread cannot join itself, so stop() throws here. The pass catches the error and hands its
    // code to the test thread; 0 means nothing has been caught yet.
    worker.start ([&] {
        try
        {
            worker.stop();
        }
        catch (const std::system_error& e)
        {
            code = e.code().value();
        }
        return false;
    });
    ASSERT_TRUE (waitFor ([&] { return code.load() != 0; }));
    EXPECT_EQ (code.load(), (int) std::errc::resource_deadlock_would_occur);
    // The refused stop still ends the loop once the pass returns, with no second stop() from
    // outside. That happens on the worker's thread, hence the wait.
    EXPECT_TRUE (waitFor ([&] { return ! worker.isRunning(); }));
    worker.start ([] { return false; }); // joins the ended loop, then runs again
    EXPECT_TRUE (worker.isRunning());
    worker.stop();
}

TEST (FlushDenormals, SubnormalResultsBecomeZeroInsideAndTheStateComesBack)
{
    if (! ScopedFlushDenormals::supported())
        GTEST_SKIP() << "no flush-to-zero control on this target";
    // volatile keeps the products from being computed at compile time, where the guard has no
    // effect. min() is the smallest normal value, about 2.2e-308 for double, so half of it is
    // subnormal.
    volatile double tiny = std::numeric_limits<double>::min();
    volatile float tinyFloat = std::numeric_limits<float>::min();
    {
        const ScopedFlushDenormals guard;
        // The inner guard is destroyed first and must restore the state it found, with flushing
        // on; the outer one then brings back the original.
        const ScopedFlushDenormals nested;
        EXPECT_EQ (tiny * 0.5, 0.0);
        EXPECT_EQ (tinyFloat * 0.5f, 0.0f);
    }
    EXPECT_GT (tiny * 0.5, 0.0); // subnormal again outside
    EXPECT_GT (tinyFloat * 0.5f, 0.0f);
}

} // namespace
} // namespace kestrilon
