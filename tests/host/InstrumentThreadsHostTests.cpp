// The threads a prepared instrument adds to its host's process: the model worker, the shake
// compile thread and whatever JUCE's own wrapper starts at load, and no pool of linear-algebra
// threads. This executable links no BLAS of its own, so every thread counted comes from the
// plug-in.
#include "tests/host/InstrumentHost.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

namespace kestrilon::test
{
namespace
{

int countTasks()
{
    int n = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator ("/proc/self/task"))
        ++n;
    return n;
}

/** The process's thread count once it reads `expected`, or whatever it reads after the deadline
    (threads start and end asynchronously). */
int threadCountReaching (int expected, double seconds = 10.0)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double> (seconds);
    int n = countTasks();
    while (n != expected && std::chrono::steady_clock::now() < deadline)
    {
        std::this_thread::sleep_for (std::chrono::milliseconds (5));
        n = countTasks();
    }
    return n;
}

/** The count once it has held still for 200 ms. */
int settledThreadCount()
{
    int n = countTasks();
    for (int settled = 0, tries = 0; settled < 10 && tries < 500; ++tries)
    {
        std::this_thread::sleep_for (std::chrono::milliseconds (20));
        const int now = countTasks();
        settled = now == n ? settled + 1 : 0;
        n = now;
    }
    return n;
}

TEST (InstrumentThreadsInHost, APreparedInstrumentAddsItsTwoWorkersAndNoThreadPool)
{
    const int before = settledThreadCount();
    auto host = loadInstrument();
    ASSERT_NE (host, nullptr);
    const int loaded = settledThreadCount();
    const int wrapperThreads = loaded - before; // JUCE's own, started when the bundle loads
    EXPECT_GE (wrapperThreads, 0);
    EXPECT_LE (wrapperThreads, 2);

    ASSERT_TRUE (host->prepare (48000.0, 256));
    EXPECT_EQ (threadCountReaching (loaded + 2), loaded + 2); // the model worker and the shake compile thread
    const auto audio = host->render (48000); // a second of sound: models and tables built, nothing more starts
    EXPECT_EQ (settledThreadCount(), loaded + 2);

    host->plugin().releaseResources();
    EXPECT_EQ (threadCountReaching (loaded), loaded);
    host.reset();
    EXPECT_LE (settledThreadCount(), before + wrapperThreads);
}

} // namespace
} // namespace kestrilon::test
