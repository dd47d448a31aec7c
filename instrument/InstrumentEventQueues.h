#pragma once

#include "core/SheetEvent.h"

#include <array>
#include <cstdint>

namespace kestrilon
{

/** What one block's events need to know of the panel. */
struct EventPanel
{
    int32_t keyMode = 1;   // 0 "Same on all keys", 1 "Articulation map"
    int32_t gesture = 0;   // 0 "Strike", 1 "Pluck", 2 "Designed scrape"
    int32_t beater = 1;    // 0..5
    float hardness = 0.5f; // 0..1
};

/** What a waiting strike request needs to know of the engine at the start of a block. */
struct StrikeModelState
{
    bool ready = false;    // the active bank holds a model and no install is waiting
    double strikeX = 0.0;  // that model's strike point
    double strikeY = 0.0;
    double sampleRate = 48000.0; // the engine's rate; not above 0 counts as 48000
};

/** Turns one audio block's MIDI and editor requests into the sample-accurate event list the sheet
    engine renders, and keeps the MIDI and articulation state between blocks.

    Two fixed queues fill during a block: the note queue (64 events: strikes, plucks, designed
    scrapes, their stops, resets) and the control queue (24 events: wheel, pressure, bend, damping,
    the editor's gestures; at most 16 of them during the block, the rest for the values that did
    not fit, written at the block's last sample). endBlock merges both by offset into one list of at
    most 88, control events first on equal offsets.

    A block runs: beginBlock, addControlEvent for each editor request, updateStrikeRequest,
    updatePlayMode, handleMidi for each MIDI message in buffer order, endBlock; then events() and
    eventCount() hold the list until the next beginBlock.

    Audio thread only (or while no block runs). Fixed capacity: allocates nothing, takes no lock. */
class InstrumentEventQueues
{
public:
    static constexpr int noteCapacity = 64;
    static constexpr int controlCapacity = 24;
    static constexpr int blockControlCapacity = 16; // controller and editor events during a block
    static constexpr int mergedCapacity = noteCapacity + controlCapacity;

    InstrumentEventQueues();

    /** Forgets everything: MIDI and articulation state, palm and pinch, the play mode (none yet),
        a waiting strike request and the queues. */
    void reset();

    /** Empties the queues and the block's overflow memory; the block has numSamples samples. */
    void beginBlock (int numSamples, const EventPanel& panel);

    /** Queues a control event (an editor request, at its own offset) under the control queue's
        overflow rules. */
    void addControlEvent (const SheetEvent& event);

    /** A new strike request at (x, y) with the velocity; it replaces one still waiting. */
    void requestStrike (float x, float y, float velocity);
    /** Drops a waiting strike request. */
    void dropPendingStrike() { strikePending = false; }
    bool isStrikePending() const { return strikePending; }
    /** Plays the waiting strike request as the block's first note event once the model's strike
        point is within 0.0015 of it in x and y, or once it has waited 0.15 s; else it waits on. */
    void updateStrikeRequest (const StrikeModelState& model);

    /** Follows the play mode (articulation map, panel designed scrape, plain): a change stops a
        scrape that the old mode was holding and forgets the held stored scrapes. */
    void updatePlayMode();

    /** One MIDI message at its sample position in the block. Notes, pitch bend, channel and
        polyphonic pressure, controllers 1, 120, 121 and 123; everything else, and anything longer
        than 3 bytes, is ignored. */
    void handleMidi (const uint8_t* data, int size, int samplePosition);

    /** Adds the values that overflowed the control queue at the block's last sample and merges
        both queues into the event list. */
    void endBlock();

    const SheetEvent* events() const { return merged.data(); }
    int eventCount() const { return mergedCount; }

    // State, for the views and tests.
    int palmCount() const { return palm; }
    int pinchCount() const { return pinch; }
    int heldNotes (int channel) const { return channel >= 0 && channel < 16 ? held[channel] : 0; }
    int storedScrapeHeld (int slot) const { return slot >= 0 && slot < 3 ? scrapeHeld[slot] : 0; }
    int lastPlayMode() const { return lastMode; }

private:
    void clearMidiState();
    void clearStoredScrapes();
    void clearOverflow();

    SheetEvent makeEvent (int offset) const;
    SheetEvent makePlay (int offset, int32_t kind, int32_t beater, float hardness, float velocity, int32_t keySlot) const;
    void removeFromStack (int slot);
    int offsetOf (int samplePosition) const;

    /** Control queue during the block: at most 16; what does not fit is remembered. */
    void pushControl (const SheetEvent& e);
    /** Note queue: at most 64; a stop that does not fit is remembered. */
    void pushNote (const SheetEvent& e);

    void pushBend (int offset);
    void pushPressure (int offset);
    void pushDamping (int offset, uint32_t setFlags, uint32_t clearFlags);
    void pushAllOff (int offset);

    float largestBend() const;
    float largestPressure() const;

    void noteOn (int ch, int note, int velocity, int offset);
    void noteOff (int ch, int note, int offset);

    std::array<SheetEvent, noteCapacity> noteQueue {};
    std::array<SheetEvent, controlCapacity> controlQueue {};
    std::array<SheetEvent, mergedCapacity> merged {};
    int noteCount = 0, controlCount = 0, mergedCount = 0;

    int blockSamples = 0;
    EventPanel panel;

    // MIDI state.
    float channelPressure[16] {};
    float bend[16] {};
    int held[16] {};
    float polyPressure[128] {};

    // Articulation state: the stored scrapes held, their velocities and the order they were
    // pressed in (the most recent last); palm and pinch counts live on their own, so that only a
    // release, a reset or an all-off lifts their damping.
    int scrapeHeld[3] {};
    float scrapeVelocity[3] {};
    int scrapeStack[3] {};
    int scrapeStackSize = 0;
    int palm = 0, pinch = 0;
    int lastMode = -1;

    // Strike request waiting for its model.
    bool strikePending = false;
    float strikeX = 0.5f, strikeY = 0.5f, strikeVelocity = 0.8f;
    int strikeWaited = 0;

    // What did not fit into the queues during this block.
    bool overflowWheel = false, overflowPressure = false, overflowBend = false;
    float overflowWheelValue = 0.0f, overflowPressureValue = 0.0f, overflowBendValue = 0.0f;
    uint32_t pendingSet = 0, pendingClear = 0;
    bool pendingStop = false;
};

} // namespace kestrilon
