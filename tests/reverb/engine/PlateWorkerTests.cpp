// The plate-model worker: only the newest geometry is built, models carry its sequence number, and
// the two mailboxes survive a writer and a reader hammering them from two threads.
#include "reverb/engine/PlateModelWorker.h"
#include "tests/support/WaitFor.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <new>
#include <thread>

namespace kestrilon
{
namespace
{

using Bands = std::array<BandSettings, PlateSettings::bandCount>;
using Clock = std::chrono::steady_clock;
using kestrilon::test::waitFor;

/** Default geometry with band 0's shape set to a value that identifies it in the built model. */
Bands bandsTagged (float shape)
{
    Bands bands {};
    bands[0].shape = shape;
    return bands;
}

// The densest plates the controls allow: a build of these takes the longest (about 15 ms).
Bands densestBands()
{
    Bands bands {};
    for (BandSettings& band : bands)
    {
        band.sizeTerm = 2.0f;
        band.shape = 3.0f;
        band.stiffness = 0.22f;
    }
    return bands;
}

const std::array<float, 3> defaultCrossovers { 250.0f, 1000.0f, 4000.0f };

TEST (PlateWorker, StopWithoutStartReturnsAndStartTwiceRestarts)
{
    PlateModelWorker worker;
    worker.stop();
    EXPECT_FALSE (worker.isRunning());

    PlateBuildSettings base;
    worker.start (base);
    base.sampleRate = 96000.0;
    worker.start (base);   // joins the first thread before launching the second
    EXPECT_TRUE (worker.isRunning());
    EXPECT_EQ (worker.base().sampleRate, 96000.0);

    worker.publishGeometry (bandsTagged (1.5f), defaultCrossovers, 1);
    auto model = std::make_unique<PlateModel>();
    ASSERT_TRUE (waitFor ([&] { return worker.takeModel (*model); }, 20.0));
    EXPECT_EQ (model->generation, 1);
    EXPECT_EQ (model->plateCount, 1);
    EXPECT_FLOAT_EQ (model->bandGeometry[0].shape, 1.5f);
    worker.stop();
    EXPECT_FALSE (worker.isRunning());
}

TEST (PlateWorker, GeometryPostedDuringABuildBuildsOnlyTheNewest)
{
    PlateModelWorker worker;
    worker.start (PlateBuildSettings());
    auto model = std::make_unique<PlateModel>();

    worker.publishGeometry (densestBands(), defaultCrossovers, 4);
    ASSERT_TRUE (waitFor ([&] { return worker.buildsStarted() == 1; }, 20.0));
    // Three changes while the first (long) build runs.
    worker.publishGeometry (bandsTagged (1.2f), defaultCrossovers, 4);
    worker.publishGeometry (bandsTagged (1.3f), defaultCrossovers, 4);
    const int32_t newest = worker.publishGeometry (bandsTagged (1.4f), defaultCrossovers, 4);
    EXPECT_EQ (newest, 4);
    // On a badly overloaded machine this thread can be held up past the first build; only when all
    // three posts landed inside it is the count of builds fixed.
    const bool postedDuringTheFirstBuild = worker.buildsFinished() == 0;

    // The first model may or may not still be waiting when the reader comes; the newest always comes.
    ASSERT_TRUE (waitFor ([&] { return worker.takeModel (*model) && model->generation == newest; }, 20.0));
    EXPECT_FLOAT_EQ (model->bandGeometry[0].shape, 1.4f);

    std::this_thread::sleep_for (std::chrono::milliseconds (40));   // four idle polls
    if (postedDuringTheFirstBuild)
    {
        EXPECT_EQ (worker.buildsStarted(), 2u) << "geometries 2 and 3 must never be built";
    }
    EXPECT_FALSE (worker.takeModel (*model));   // nothing new, and never the same model twice
}

// The audio side posts geometry in bursts and takes models while the worker builds them: every model
// taken is newer than the last, intact (its band shape and plate count are those of the geometry its
// generation names), and the last geometry posted is always delivered in the end.
TEST (PlateWorker, TwoThreadStress)
{
    PlateModelWorker worker;
    worker.start (PlateBuildSettings());
    auto model = std::make_unique<PlateModel>();

    const auto shapeOf = [] (int32_t sequence) { return 1.0f + static_cast<float> (sequence % 200) * 0.01f; };
    const auto platesOf = [] (int32_t sequence) { return 1 + sequence % 4; };

    int32_t lastPosted = 0;
    int taken = 0;
    int32_t lastTaken = 0;
    bool ordered = true, intact = true;

    std::thread audio ([&] {
        const auto end = Clock::now() + std::chrono::milliseconds (1500);
        int step = 0;
        while (Clock::now() < end)
        {
            if (step++ % 3 == 0)
            {
                // A burst of three geometries back to back, as a knob turned within one block.
                for (int k = 0; k < 3; ++k)
                {
                    const int32_t next = worker.currentSequence() + 1;
                    lastPosted = worker.publishGeometry (bandsTagged (shapeOf (next)), defaultCrossovers, platesOf (next));
                }
            }
            if (worker.takeModel (*model))
            {
                ++taken;
                ordered = ordered && model->generation > lastTaken;
                lastTaken = model->generation;
                intact = intact && model->plateCount == platesOf (model->generation)
                         && model->bandGeometry[0].shape == shapeOf (model->generation);
            }
            std::this_thread::sleep_for (std::chrono::microseconds (700));   // about a 32-sample block
        }
        // Quiet: the newest geometry must arrive.
        const auto give = Clock::now() + std::chrono::seconds (20);
        while (lastTaken != lastPosted && Clock::now() < give)
        {
            if (worker.takeModel (*model))
            {
                ++taken;
                ordered = ordered && model->generation > lastTaken;
                lastTaken = model->generation;
            }
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
        }
    });
    audio.join();
    worker.stop();

    EXPECT_TRUE (ordered);
    EXPECT_TRUE (intact);
    EXPECT_EQ (lastTaken, lastPosted);
    EXPECT_GT (taken, 3);
    EXPECT_LT (worker.buildsStarted(), static_cast<uint64_t> (lastPosted));   // bursts were coalesced
    EXPECT_EQ (worker.lastBuiltSequence(), lastPosted);
}

// A build that throws (out of memory, say) loses only that build: the thread keeps running, the
// model published before stays the newest, and the next geometry is built and delivered.
TEST (PlateWorker, ABuildThatThrowsIsCountedAndTheNextGeometryStillBuilds)
{
    PlateModelWorker worker;
    worker.setBuilder ([] (PlateModel& model, const PlateBuildSettings& settings) {
        if (settings.bands[0].shape == 2.5f)
            throw std::bad_alloc();
        buildPlateModel (model, settings);
    });
    worker.start (PlateBuildSettings());
    auto model = std::make_unique<PlateModel>();

    const int32_t first = worker.publishGeometry (bandsTagged (1.5f), defaultCrossovers, 4);
    ASSERT_TRUE (waitFor ([&] { return worker.takeModel (*model); }, 20.0));
    EXPECT_EQ (model->generation, first);

    worker.publishGeometry (bandsTagged (2.5f), defaultCrossovers, 4);
    ASSERT_TRUE (waitFor ([&] { return worker.buildsFailed() == 1; }, 20.0));
    EXPECT_TRUE (worker.isRunning());
    EXPECT_EQ (worker.buildsFinished(), 1u);
    EXPECT_EQ (worker.lastBuiltSequence(), first);
    EXPECT_FALSE (worker.takeModel (*model));   // nothing half-built is ever handed out

    const int32_t next = worker.publishGeometry (bandsTagged (1.7f), defaultCrossovers, 2);
    ASSERT_TRUE (waitFor ([&] { return worker.takeModel (*model); }, 20.0));
    EXPECT_EQ (model->generation, next);
    EXPECT_EQ (model->plateCount, 2);
    EXPECT_FLOAT_EQ (model->bandGeometry[0].shape, 1.7f);
    EXPECT_EQ (worker.buildsFailed(), 1u);
    worker.stop();
}

} // namespace
} // namespace kestrilon
