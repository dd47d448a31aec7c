#pragma once

#include "core/SheetEvent.h"
#include "core/ThreeSlotMailbox.h"
#include "instrument/EditorRequests.h"
#include "instrument/InstrumentEventQueues.h"
#include "instrument/ScrapePrograms.h"
#include "instrument/SheetParameters.h"
#include "sheet/engine/SheetEngine.h"
#include "sheet/host/SheetHost.h"
#include "tavo_ui/update/UpdateChecker.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>
#include <memory>

namespace kestrilon
{

/** Kestrilon Instrument's audio processor: the parameter tree, the factory programmes, the three
    designed scrapes, the editor's requests and the state block around the sheet's sound, which
    the SheetHost makes: parameters become SheetSettings, MIDI and the editor's requests become
    events, and the host renders them.

    Threads: the host's audio thread (processBlock, processBlockBypassed, reset); the message thread
    (construction, destruction, prepareToPlay, releaseResources, programmes, state, the editor's
    calls); the model worker and the shake model's compile thread, which the SheetHost starts and
    stops in prepareToPlay, releaseResources and the destructor. The processor's lock guards the
    designed-scrape children of the state tree, the writer side of the designed-scrape exchange and
    the state properties the editor keeps there; it is always taken before the parameter tree's own
    lock and never on the audio thread. */
class SheetProcessor : public juce::AudioProcessor
{
public:
    SheetProcessor();
    ~SheetProcessor() override;

    const juce::String getName() const override;
    void prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock) override;
    void releaseResources() override;
    void processBlock (juce::AudioBuffer<float>& audio, juce::MidiBuffer& midi) override;
    void processBlockBypassed (juce::AudioBuffer<float>& audio, juce::MidiBuffer& midi) override;
    double getTailLengthSeconds() const override;
    bool acceptsMidi() const override;
    bool producesMidi() const override;
    void reset() override;
    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override;
    int getNumPrograms() override;
    int getCurrentProgram() override;
    void setCurrentProgram (int index) override;
    const juce::String getProgramName (int index) override;
    void changeProgramName (int index, const juce::String& newName) override;
    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;
    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    juce::AudioProcessorValueTreeState& parameterTree() { return parameters; }

    /** The cached addresses of the parameters' raw values, for readSheetSettings on any thread. */
    const SheetParameterRefs& sheetParameterRefs() const { return parameterRefs; }

    /** The sheet's sound: engine, model worker, shake compile service and the model hand-over. */
    sheet::SheetHost& sheetHost() { return host; }
    /** The sheet engine. Its audio-thread calls belong to processBlock. */
    sheet::SheetEngine& sheetEngine() { return host.engine(); }

    /** The processor's lock: take it before the parameter tree's lock, never on the audio thread. */
    juce::CriticalSection& processorLock() { return lock; }

    UpdateChecker& updateChecker() { return updates; }

    /** The model worker, for diagnostics and tests: its publish count and running state. */
    const sheet::SheetModelWorker& modelWorker() const { return host.worker(); }
    sheet::SheetModelWorker& modelWorker() { return host.worker(); }

    /** The model worker's mode shapes for the views (their own lock). Message thread. */
    sheet::VisualShapesStore& sheetModelShapes() { return host.sheetModelShapes(); }
    /** The shake model's mode shapes for the views (their own lock). Message thread. */
    sheet::VisualShapesStore& shakeModelShapes() { return host.shakeModelShapes(); }
    /** What the engine publishes about 30 times a second for the views; one reader at a time,
        on the message thread. */
    sheet::ModeSnapshotRing& modeSnapshots() { return host.modeSnapshots(); }

    /** Whether a factory programme is the current one (false after a state without one). */
    bool isProgramSelected() const { return programSelected.load(); }

    /** For tests: copies the event list the last block handed to the engine (at most capacity
        events) and returns how many it copied. Call it between blocks. */
    int copyBlockEvents (SheetEvent* destination, int capacity) const;

    // Designed scrapes. Message thread.

    /** The slot's programme as the state holds it, repaired, with slot 0's ends at the scrape-path
        parameters. The caller holds the processor's lock. */
    ScrapeProgram readScrapeProgram (int slot) const;
    /** readScrapeProgram under the processor's lock. */
    ScrapeProgram readScrapeProgramLocked (int slot) const;
    /** The editor's store: repairs the programme; for slot 0 first moves the four scrape-path
        parameters to the path's ends and then stores the path with the ends as they read back. */
    void setScrapeProgram (int slot, const ScrapeProgram& program);
    /** Replaces the slot's child of the state and hands a new set to the audio thread. Does not
        repair; the caller holds the processor's lock. */
    void storeScrapeProgram (int slot, const ScrapeProgram& program);
    /** Reads, repairs, writes back and publishes all three slots. The caller holds the lock. */
    void republishScrapePrograms();
    /** Rises by one with every stored programme. Any thread. */
    int scrapeProgramRevision() const { return scrapeRevisionVisible.load(); }
    /** The audio thread's copy of the designed scrapes, as last taken from the exchange. Read it on
        the audio thread, or while no block runs. */
    const ScrapeProgramSet& audioScrapePrograms() const { return audioScrapeSet; }
    /** The parameters, then, under the processor's lock, the designed scrape of slot 0. Message
        thread only. */
    SheetSettings currentSheetSettings() const;

    /** The slot the designer, its timeline and the sheet view show and edit (0..2). Kept here so it
        survives closing the editor; not saved, never read by the audio thread. Message thread. */
    int getDesignerEditedSlot() const { return designerEditedSlot; }
    void setDesignerEditedSlot (int slot) { designerEditedSlot = clampScrapeSlot (slot); }

    // Editor requests. Message thread; none of them waits or allocates.

    void setViewGesture (bool active, float x, float y, float pressure) { requests.setViewGesture (active, x, y, pressure); }
    void setScrapeButtonHeld (bool held) { requests.setScrapeButtonHeld (held); }
    void setDesignerPlayback (bool playing, int slot) { requests.setDesignerPlayback (playing, slot); }
    void requestStrikeAt (float x, float y, float velocity) { requests.requestStrikeAt (x, y, velocity); }
    /** The requests as the editor last made them and their counts, for tests and diagnostics. */
    const EditorRequests& editorRequests() const { return requests; }
    /** Nothing more arrives from the requests made so far; the audio thread honours it at its next
        block and drops a pending strike. */
    void discardPendingRequests() { requests.discardPending(); }

    /** The "Full thunder" export switch, kept in the state tree under the processor's lock. */
    void setFullThunderExport (bool on);
    bool isFullThunderExport() const;

private:
    /** Audio thread: the newest designed-scrape set, when the message thread published one. */
    void takeScrapePrograms();
    /** Audio thread: turns the editor's requests into control events at offset 0, and plays a
        strike request once the model for its point is in, or after 0.15 s. */
    void takeEditorRequests();

    // Members in construction order; the destructor relies on it (the update checker ends its
    // thread before the parameter tree goes).
    juce::AudioProcessorValueTreeState parameters;
    UpdateChecker updates;
    juce::CriticalSection lock;
    std::atomic<int> currentProgram { 0 };
    std::atomic<bool> programSelected { true };
    SheetParameterRefs parameterRefs;

    sheet::SheetHost host;

    // The block's MIDI and editor requests become one event list here; it keeps the MIDI and
    // articulation state and a strike request waiting for its model between blocks.
    InstrumentEventQueues blockEvents;

    EditorRequests requests;
    bool bypassed = false;

    // Designed scrapes: the exchange from the message thread (writer, under the lock) to the audio
    // thread, the audio thread's own copy, and the revision.
    ThreeSlotMailbox<ScrapeProgramSet> scrapeExchange;
    ScrapeProgramSet audioScrapeSet;
    int32_t scrapeRevision = 0; // under the lock
    std::atomic<int> scrapeRevisionVisible { 0 };
    int designerEditedSlot = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SheetProcessor)
};

} // namespace kestrilon
