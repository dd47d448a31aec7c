// The sheet host: the engine, the model worker, the shake compile service and the hand-over as one
// library. Its renders equal an engine driven by hand in the same order; its threads start and
// stop as the lifecycle says, a thread that cannot start costs only what it would have done, and
// a private render runs without any thread.
#include "sheet/engine/SheetEngine.h"
#include "sheet/host/SheetHost.h"
#include "sheet/model/SheetModelBuilder.h"
#include "sheet/scrape/ScrapeTool.h"
#include "sheet/shake/ShakeModel.h"
#include "tests/sheet/EngineTestRig.h"
#include "tests/support/SampleStats.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <system_error>
#include <thread>
#include <vector>

namespace kestrilon::sheet
{
namespace
{

using kestrilon::test::peakOf;

kestrilon::SheetSettings smallSheet()
{
    kestrilon::SheetSettings s;
    s.width = 0.3;
    s.height = 0.4;
    s.thickness = 1.0;
    s.mounting = 3;
    s.keyMode = 0;
    return s;
}

using test::strikeAt;

/** Renders blocks of 64 with one strike at the start; returns both channels interleaved. */
template <typename Render>
std::vector<float> renderStruck (Render&& render, int blocks)
{
    std::vector<float> out;
    float left[64], right[64];
    for (int b = 0; b < blocks; ++b)
    {
        const kestrilon::SheetEvent strike = strikeAt (3);
        render (left, right, 64, b == 0 ? &strike : nullptr, b == 0 ? 1 : 0);
        for (int i = 0; i < 64; ++i)
        {
            out.push_back (left[i]);
            out.push_back (right[i]);
        }
    }
    return out;
}

std::thread failingLaunch (std::function<void()>)
{
    throw std::system_error (std::make_error_code (std::errc::resource_unavailable_try_again));
}

TEST (SheetHost, RendersExactlyAsTheEngineDrivenByHand)
{
    const auto settings = smallSheet();
    SheetHost host;
    SheetHostSetup setup;
    setup.sampleRate = 48000.0;
    setup.maxBlock = 64;
    host.prepare (settings, setup);
    host.stopThreads(); // nothing more arrives: both sides render the first model only
    const auto fromHost = renderStruck ([&] (float* l, float* r, int n, const kestrilon::SheetEvent* e, int c) {
        host.setSettings (settings, false);
        host.render (l, r, n, e, c);
    }, 400);

    // The same by hand, in the order the host promises.
    SheetEngine engine;
    engine.prepare (48000.0, 64);
    SheetModelBuilder builder;
    auto params = makeSheetModelParams (settings, 48000.0);
    params.version = 1;
    ASSERT_TRUE (buildSheetModel (builder, params, engine.incomingModel(), nullptr));
    engine.basisReady (*builder.basis(), builder.basisVersion, true);
    ASSERT_EQ (engine.installModel(), SheetEngine::installFirst);
    engine.scrapeTool().setControls (settings.scrape);
    engine.setOutputLevel (settings.outputLevel, true);
    engine.buildStrikeTableNow (settings.beater, (float) settings.hardness);
    const auto byHand = renderStruck ([&] (float* l, float* r, int n, const kestrilon::SheetEvent* e, int c) {
        engine.setOutputLevel (settings.outputLevel, false);
        engine.scrapeTool().setControls (settings.scrape);
        engine.shakeModel().setHeld (false);
        engine.shakeModel().setShake (settings.shake, settings.shakeRate);
        engine.render (l, r, n, e, c);
    }, 400);

    ASSERT_EQ (fromHost.size(), byHand.size());
    EXPECT_GT (peakOf (fromHost), 1e-3);
    EXPECT_EQ (fromHost, byHand);
    EXPECT_EQ (host.modelSerial(), 1);
    EXPECT_GT (host.getTailTime(), 0.0);
}

TEST (SheetHost, StartsBothThreadsAfterTheFirstModelAndStopsThemInOrder)
{
    SheetHost host;
    EXPECT_FALSE (host.worker().isRunning());
    EXPECT_FALSE (host.shakeCompileService().isRunning());
    EXPECT_FALSE (host.isPrepared());

    SheetHostSetup setup;
    host.prepare (smallSheet(), setup);
    EXPECT_TRUE (host.isPrepared());
    EXPECT_TRUE (host.engine().hasModel());
    EXPECT_TRUE (host.worker().isRunning());
    EXPECT_TRUE (host.shakeCompileService().isRunning());

    host.prepare (smallSheet(), setup); // again: still one of each
    EXPECT_TRUE (host.worker().isRunning());
    EXPECT_TRUE (host.shakeCompileService().isRunning());

    host.stopThreads();
    EXPECT_FALSE (host.worker().isRunning());
    EXPECT_FALSE (host.shakeCompileService().isRunning());
    host.stopThreads(); // harmless twice
}

TEST (SheetHost, AThreadThatCannotStartCostsOnlyItsOwnWork)
{
    // Neither the worker nor the shake compile thread can be had: prepare still succeeds and the
    // first model plays; the shake stays silent.
    SheetHost host;
    host.worker().loop.launcher = failingLaunch;
    host.shakeCompileService().loop.launcher = failingLaunch;
    SheetHostSetup setup;
    setup.maxBlock = 64;
    EXPECT_NO_THROW (host.prepare (smallSheet(), setup));
    EXPECT_FALSE (host.worker().isRunning());
    EXPECT_FALSE (host.shakeCompileService().isRunning());
    const auto settings = smallSheet();
    const auto out = renderStruck ([&] (float* l, float* r, int n, const kestrilon::SheetEvent* e, int c) {
        host.setSettings (settings, false);
        host.render (l, r, n, e, c);
    }, 100);
    EXPECT_GT (peakOf (out), 1e-3);

    // Only the compile thread fails: the worker runs and the sheet still follows its settings.
    SheetHost second;
    second.shakeCompileService().loop.launcher = failingLaunch;
    EXPECT_NO_THROW (second.prepare (smallSheet(), setup));
    EXPECT_TRUE (second.worker().isRunning());
    EXPECT_FALSE (second.shakeCompileService().isRunning());
}

TEST (SheetHost, APrivateRenderRunsWithoutThreadsAndNeverWaitsForKeySlots)
{
    SheetHost host;
    SheetHostSetup setup;
    setup.offline = true;
    setup.startThreads = false;
    setup.prepareShake = false;
    auto settings = smallSheet();
    settings.keyMode = 1;
    settings.hardness = 0.25; // key slots built at once in prepare, for this hardness
    host.prepare (settings, setup);
    EXPECT_FALSE (host.worker().isRunning());
    EXPECT_FALSE (host.shakeCompileService().isRunning());
    EXPECT_TRUE (host.engine().keySlotsReady (0.25f));

    // Another hardness: the slots would need the worker, which does not run, so the block does not
    // wait for them.
    settings.hardness = 0.75;
    const auto start = std::chrono::steady_clock::now();
    float left[64], right[64];
    host.setSettings (settings, true);
    host.render (left, right, 64, nullptr, 0);
    EXPECT_LT (std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count(), 5.0);
    EXPECT_FALSE (host.engine().keySlotsReady (0.75f));
}

TEST (SheetHost, ARaisedCancelEndsAPrivatePrepareAfterTheBuild)
{
    std::atomic<bool> cancel { true };
    SheetHost host;
    SheetHostSetup setup;
    setup.offline = true;
    setup.startThreads = false;
    setup.cancel = &cancel;
    auto settings = smallSheet();
    settings.mounting = 0;
    settings.shake = 0.5;
    host.prepare (settings, setup);
    EXPECT_FALSE (host.engine().hasModel());
    EXPECT_EQ (host.engine().shakeModel().getCurrentModel(), nullptr); // no shake model compiled
    EXPECT_FALSE (host.worker().isRunning());

    // Lowered, the same host prepares in full.
    cancel = false;
    host.prepare (settings, setup);
    EXPECT_TRUE (host.engine().hasModel());
    EXPECT_NE (host.engine().shakeModel().getCurrentModel(), nullptr);
}

TEST (SheetHost, FollowsANewSheetThroughTheWorker)
{
    SheetHost host;
    SheetHostSetup setup;
    setup.maxBlock = 64;
    auto settings = smallSheet();
    host.prepare (settings, setup);
    const int32_t first = host.engine().activeEngineBank().model->version;

    settings.thickness = 1.4;
    float left[64], right[64];
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (30);
    while (host.engine().activeEngineBank().model->version == first && std::chrono::steady_clock::now() < deadline)
    {
        host.setSettings (settings, false);
        host.render (left, right, 64, nullptr, 0);
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    }
    EXPECT_EQ (host.engine().activeEngineBank().model->version, 2);
    EXPECT_EQ (host.modelSerial(), 2);
}

} // namespace
} // namespace kestrilon::sheet
