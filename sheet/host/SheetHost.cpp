#include "sheet/host/SheetHost.h"

#include "sheet/engine/SheetEngine.h"
#include "sheet/scrape/ScrapeTool.h"
#include "sheet/shake/ShakeModel.h"

#include <chrono>
#include <system_error>
#include <thread>

namespace kestrilon::sheet
{

SheetHost::SheetHost() : sheetEngine (std::make_unique<SheetEngine> (shakeCompiler))
{
    // Starts nothing: the worker's and the compile service's threads start in prepare.
}

SheetHost::~SheetHost()
{
    modelWorker.stop();
    modelWorker.listener = nullptr;
    shakeCompiler.stop();
}

void SheetHost::stopThreads()
{
    modelWorker.stop();
    shakeCompiler.stop();
}

void SheetHost::prepare (const kestrilon::SheetSettings& settings, const SheetHostSetup& setup)
{
    stopThreads();

    liveShake = false;
    SheetEngine& engine = *sheetEngine;
    engine.prepare (setup.sampleRate, setup.maxBlock);
    const double rate = engine.getSampleRate();
    if (setup.coupledModes > 0)
        engine.scrapeTool().setCoupledModeCount (setup.coupledModes);

    auto params = makeSheetModelParams (settings, rate);
    params.version = ++modelSerialCounter;

    // The first model is built here, on this thread, so the first block already rings. When the
    // build fails the worker gets the params instead and the audio thread installs the first model
    // it publishes; without this post the worker would never hear of them, because the block's
    // params equal the "last posted" ones, and the sheet would stay silent until a parameter moved.
    if (modelWorker.buildNow (params, engine.incomingModel(), &engine, setup.cancel))
        engine.installModel();
    else
        modelWorker.postParams (params);
    if (setup.cancel != nullptr && setup.cancel->load())
        return;

    engine.scrapeTool().setControls (settings.scrape);
    for (int slot = 0; slot < 3; ++slot)
        engine.setScrapeProgram (slot, setup.programmes[slot]);
    engine.setOutputLevel (settings.outputLevel, true);
    engine.buildStrikeTableNow (settings.beater, (float) settings.hardness);
    if (settings.keyMode == 1 && setup.offline)
        engine.buildKeySlotsNow ((float) settings.hardness);

    if (setup.prepareShake)
    {
        const auto shakeParams = setup.shakeParams.has_value() ? *setup.shakeParams : makeShakeModelParams (settings, rate);
        if (setup.offline)
            engine.shakeModel().compileNow (shakeParams, setup.cancel);
        else
            engine.shakeModel().postParams (shakeParams);
    }

    lastPostedParams = params;
    installPending = false;
    prepared.store (true);
    modelWorker.listener = &engine;
    if (! setup.startThreads)
        return;
    // No thread to be had: the first model keeps playing; new sizes wait for the next prepare,
    // and the shake stays silent.
    try
    {
        modelWorker.start();
    }
    catch (const std::system_error&)
    {
    }
    try
    {
        shakeCompiler.start();
    }
    catch (const std::system_error&)
    {
    }
}

void SheetHost::handOverModel (const kestrilon::SheetSettings& settings)
{
    SheetEngine& engine = *sheetEngine;
    auto params = makeSheetModelParams (settings, engine.getSampleRate());
    if (! sameSheetModelParams (params, lastPostedParams))
    {
        params.version = ++modelSerialCounter;
        modelWorker.postParams (params);
        lastPostedParams = params;
    }

    // A busy engine (a cross-fade still running) is offered the same model again; a new one is
    // taken only when the engine took the last.
    if (installPending)
        installPending = engine.installModel() == SheetEngine::installBusy;
    else if (modelWorker.takeModelBySwap (engine.incomingModelHolder()))
        // The published record became the engine's incoming one and the engine's free record went
        // to the worker in the same exchange: nothing is copied on this thread.
        installPending = engine.installModel() == SheetEngine::installBusy;
}

void SheetHost::setSettings (const kestrilon::SheetSettings& settings, bool offline)
{
    SheetEngine& engine = *sheetEngine;
    if (prepared.load (std::memory_order_relaxed))
    {
        handOverModel (settings);
        engine.requestStrikeTable (settings.beater, (float) settings.hardness);
        if (settings.keyMode == 1)
        {
            engine.updateKeySlots ((float) settings.hardness);
            if (offline && engine.hasModel())
                waitForKeySlots ((float) settings.hardness);
        }
        engine.shakeModel().postParams (makeShakeModelParams (settings, engine.getSampleRate()));
    }

    engine.setOutputLevel (settings.outputLevel, false);
    engine.scrapeTool().setControls (settings.scrape);
    engine.shakeModel().setHeld (offline || liveShake);
    engine.shakeModel().setShake (settings.shake, settings.shakeRate);
}

void SheetHost::waitForKeySlots (float hardness)
{
    SheetEngine& engine = *sheetEngine;
    // Only a running worker builds the slots; without one there is nothing to wait for.
    for (int attempt = 0; attempt < 10000 && modelWorker.isRunning() && ! engine.keySlotsReady (hardness); ++attempt)
    {
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
        engine.updateKeySlots (hardness);
    }
}

void SheetHost::setScrapeProgram (int slot, const kestrilon::ScrapeProgram& programme)
{
    sheetEngine->setScrapeProgram (slot, programme);
}

void SheetHost::render (float* left, float* right, int numSamples, const kestrilon::SheetEvent* events, int numEvents)
{
    sheetEngine->render (left, right, numSamples, events, numEvents);
}

void SheetHost::reset()
{
    sheetEngine->reset();
}

SheetStrikePoint SheetHost::strikePoint() const
{
    const SheetEngine& engine = *sheetEngine;
    SheetStrikePoint point;
    point.sampleRate = engine.getSampleRate();
    if (engine.hasModel() && ! installPending)
    {
        const auto& installed = *engine.activeEngineBank().model;
        point.ready = true;
        point.strikeX = installed.params.strikeX;
        point.strikeY = installed.params.strikeY;
    }
    return point;
}

double SheetHost::getSampleRate() const { return sheetEngine->getSampleRate(); }
double SheetHost::getTailTime() const { return sheetEngine->getTailTime(); }
ModeSnapshotRing& SheetHost::modeSnapshots() { return sheetEngine->snapshotRing; }

} // namespace kestrilon::sheet
