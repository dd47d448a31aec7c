#pragma once

#include "core/ScrapeProgram.h"
#include "core/SheetEvent.h"
#include "core/SheetSettings.h"
#include "sheet/engine/ModeSnapshotRing.h"
#include "sheet/model/SheetModel.h"
#include "sheet/shake/ShakeCompileService.h"
#include "sheet/shake/ShakeModelCompiler.h"
#include "sheet/snapshots/SheetVisualShapes.h"
#include "sheet/worker/SheetModelWorker.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>

namespace kestrilon::sheet
{

class SheetEngine;

/** How SheetHost::prepare sets the sheet up. */
struct SheetHostSetup
{
    double sampleRate = 48000.0; // not finite or not above 0: the engine's 48000
    int maxBlock = 512;          // below 1: 1
    /** The host renders offline (a bounce, the export): with the articulation map the key slots are
        built at once, the shake model is compiled at once, and the shake is held. */
    bool offline = false;
    /** Start the model worker and the shake compile thread after the first model. False for a
        private render on the calling thread (the export): both stay stopped, nothing waits for
        them, and whatever needs building is built in prepare. */
    bool startThreads = true;
    /** The designed scrapes of slots 0, 1 and 2. */
    kestrilon::ScrapeProgram programmes[3] = { kestrilon::defaultScrapeProgram(), kestrilon::defaultScrapeProgram(),
                                               kestrilon::defaultScrapeProgram() };
    /** Modes the scrape tool couples (clamped to 48..400); 0 keeps the tool's own count. */
    int coupledModes = 0;
    /** Whether prepare makes a shake model at all (compiled at once when offline, else posted). */
    bool prepareShake = true;
    /** The shake model's record; empty: makeShakeModelParams of the settings at the rate. */
    std::optional<ShakeModelParams> shakeParams;
    /** A flag another thread may raise to abandon a private render: the first model's build and
        an offline shake compile poll it, and a flag raised during the build ends prepare after it
        (no strike table, no shake model, no thread), leaving the host to be prepared again or
        destroyed. Null: never. */
    const std::atomic<bool>* cancel = nullptr;
};

/** What the audio thread knows of the installed model's strike point, for a strike request that
    waits for the model built for its point. */
struct SheetStrikePoint
{
    bool ready = false;          // a model is installed and no install waits
    double strikeX = 0.0, strikeY = 0.0;
    double sampleRate = 48000.0; // the engine's rate
};

/** The instrument's sound as a library: the sheet engine, the model worker that rebuilds the
    sheet's model off the audio thread, the shake model's compile service, and the hand-over of
    finished models from the worker to the engine. Its owner hands it SheetSettings and events and
    asks it for audio, as the reverb's processor does with PlateEngine; it knows nothing of plug-ins.

    Threads:
    - construction, prepare, stopThreads and destruction on one preparing thread (the message
      thread, or the export thread for a private render) while no render runs;
    - setSettings, setScrapeProgram, render, reset and the getters marked so on the audio thread
      (or the export thread for its own host): no lock, no allocation, no wait (except the bounded
      key-slot wait of an offline block while the worker runs);
    - the model worker and the shake compile thread, started by prepare and stopped by stopThreads,
      the next prepare and the destructor, in that order: worker first, compile thread second;
    - the views read the snapshot ring (one reader, message thread) and the two shape stores. */
class SheetHost
{
public:
    SheetHost();
    /** Stops the worker, clears its listener and stops the compile thread before anything goes. */
    ~SheetHost();

    SheetHost (const SheetHost&) = delete;
    SheetHost& operator= (const SheetHost&) = delete;

    /** Stops both threads, prepares the engine, builds and installs the first model on this thread
        (when that fails the worker gets the params and the first model it publishes is installed),
        sets the scrape controls, programmes, level and strike table from the settings, makes the
        shake model, then starts both threads unless told not to (or the setup's cancel is raised). A thread that cannot be started
        leaves the sheet playing the first model (the shake then stays silent). Preparing thread. */
    void prepare (const kestrilon::SheetSettings& settings, const SheetHostSetup& setup);

    /** Stops the worker, then the compile thread (the processor's release). Rendering may go on
        with the installed model. Preparing thread. */
    void stopThreads();

    /** One block's settings, before render: posts changed model params to the worker, hands a
        finished model to the engine (retrying a busy install), asks for strike tables and key
        slots, posts the shake model's params, and sets the level, the scrape controls and the
        shake. offline: the host renders this block offline (the shake sounds, and with the
        articulation map the block waits up to about 10 s for its key slots while the worker runs).
        Before the first prepare only the level, scrape and shake controls are taken. Audio thread. */
    void setSettings (const kestrilon::SheetSettings& settings, bool offline);

    /** Stores a designed scrape in slot 0..2 (clamped). Audio thread, or while no render runs. */
    void setScrapeProgram (int slot, const kestrilon::ScrapeProgram& programme);

    /** Renders n samples into left and right (overwritten; they may be the same buffer) with the
        events at their offsets; n 0 still applies the events. Flush-to-zero is set inside.
        Audio thread. */
    void render (float* left, float* right, int numSamples, const kestrilon::SheetEvent* events, int numEvents);

    /** Silences everything at once, keeping the installed model. Audio thread. */
    void reset();

    /** Audio thread: the installed model's strike point for a waiting strike request. */
    SheetStrikePoint strikePoint() const;
    /** Audio thread: true while a taken model waits for a cross-fade to end. */
    bool isInstallPending() const { return installPending; }
    /** Audio thread: the version of the last model params posted (or built by prepare). */
    int32_t modelSerial() const { return modelSerialCounter; }
    /** Audio thread: the engine's rate (48000 before prepare). */
    double getSampleRate() const;
    /** Any thread: prepare has run at least once. */
    bool isPrepared() const { return prepared.load(); }
    /** Any thread: the longest 60 dB decay of the installed model, s, at most 60. */
    double getTailTime() const;

    /** The views' mode snapshots (one reader at a time, message thread). */
    ModeSnapshotRing& modeSnapshots();
    /** Mode shapes of the sheet model and of the shake model for the views (their own locks). */
    VisualShapesStore& sheetModelShapes() { return modelWorker.visualShapes(); }
    VisualShapesStore& shakeModelShapes() { return shakeCompiler.shapes(); }

    /** The parts, for diagnostics, the export's extra set-up and tests; their own thread rules
        apply. */
    SheetEngine& engine() { return *sheetEngine; }
    const SheetEngine& engine() const { return *sheetEngine; }
    SheetModelWorker& worker() { return modelWorker; }
    const SheetModelWorker& worker() const { return modelWorker; }
    ShakeCompileService& shakeCompileService() { return shakeCompiler; }

private:
    void handOverModel (const kestrilon::SheetSettings& settings);
    void waitForKeySlots (float hardness);

    // Declared in the order they are built; the destructor stops the threads before any goes.
    ShakeCompileService shakeCompiler;
    std::unique_ptr<SheetEngine> sheetEngine;
    SheetModelWorker modelWorker;

    SheetModelParams lastPostedParams;
    int32_t modelSerialCounter = 0;
    bool installPending = false;
    std::atomic<bool> prepared { false };
    bool liveShake = false; // this platform family shakes only in offline renders
};

} // namespace kestrilon::sheet
