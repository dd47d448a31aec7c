#include "instrument/InstrumentEventQueues.h"

#include "instrument/ArticulationMap.h"
#include "sheet/strike/KeySlotHardness.h"

#include <algorithm>
#include <cmath>

namespace kestrilon
{

namespace
{

constexpr int32_t typeOf (SheetEventType t) { return (int32_t) t; }

constexpr int modePlain = 0;
constexpr int modeArticulation = 1;
constexpr int modePanelScrape = 2;

constexpr int noteMax = 127;
constexpr int heldMax = 128;

// A bend closer to the centre than this reads as none, so a wheel that rests a step off centre
// does not keep the sheet detuned.
constexpr float bendDeadZone = 1.0f / 4096.0f;

// How close, in fractions of width and height, the installed model's strike point must come to a
// requested point before the strike plays on it; and how long a request waits at most.
constexpr double strikePointTolerance = 0.0015;
constexpr double strikeWaitSeconds = 0.15;

bool isDamping (const SheetEvent& e) { return e.setFlags != 0 || e.clearFlags != 0; }
bool isBend (const SheetEvent& e) { return e.shake == (int32_t) ShakeControl::bendLevel; }

} // namespace

InstrumentEventQueues::InstrumentEventQueues()
{
    reset();
}

void InstrumentEventQueues::reset()
{
    clearMidiState();
    clearStoredScrapes();
    palm = pinch = 0;
    lastMode = -1;
    strikePending = false;
    strikeWaited = 0;
    clearOverflow();
    noteCount = controlCount = mergedCount = 0;
}

void InstrumentEventQueues::clearMidiState()
{
    std::fill (std::begin (channelPressure), std::end (channelPressure), 0.0f);
    std::fill (std::begin (bend), std::end (bend), 0.0f);
    std::fill (std::begin (held), std::end (held), 0);
    std::fill (std::begin (polyPressure), std::end (polyPressure), 0.0f);
}

void InstrumentEventQueues::clearStoredScrapes()
{
    for (int s = 0; s < 3; ++s)
    {
        scrapeHeld[s] = 0;
        scrapeVelocity[s] = 0.0f;
        scrapeStack[s] = 0;
    }
    scrapeStackSize = 0;
}

void InstrumentEventQueues::clearOverflow()
{
    overflowWheel = overflowPressure = overflowBend = false;
    overflowWheelValue = overflowPressureValue = overflowBendValue = 0.0f;
    pendingSet = pendingClear = 0;
    pendingStop = false;
}

void InstrumentEventQueues::beginBlock (int numSamples, const EventPanel& newPanel)
{
    blockSamples = std::max (numSamples, 0);
    panel = newPanel;
    noteCount = controlCount = mergedCount = 0;
    clearOverflow();
}

SheetEvent InstrumentEventQueues::makeEvent (int offset) const
{
    SheetEvent e;
    e.offset = offset;
    return e;
}

SheetEvent InstrumentEventQueues::makePlay (int offset, int32_t kind, int32_t beater, float hardness, float velocity,
                                            int32_t keySlot) const
{
    SheetEvent e = makeEvent (offset);
    e.type = typeOf (SheetEventType::Play);
    e.strike.kind = kind;
    e.strike.beater = beater;
    e.strike.hardness = hardness;
    e.strike.velocity = velocity;
    e.strike.keySlot = keySlot;
    return e;
}

void InstrumentEventQueues::removeFromStack (int slot)
{
    int w = 0;
    for (int i = 0; i < scrapeStackSize; ++i)
        if (scrapeStack[i] != slot)
            scrapeStack[w++] = scrapeStack[i];
    scrapeStackSize = w;
}

int InstrumentEventQueues::offsetOf (int samplePosition) const
{
    return std::clamp (samplePosition, 0, std::max (blockSamples - 1, 0));
}

//==============================================================================
// Queues and their overflow

void InstrumentEventQueues::pushControl (const SheetEvent& e)
{
    if (controlCount < blockControlCapacity)
    {
        controlQueue[(size_t) controlCount++] = e;
        if (e.type == typeOf (SheetEventType::DesignedScrape) && ! isDamping (e) && ! isBend (e))
            pendingStop = false;
        return;
    }

    // Full: keep what the event leaves behind, to be sent once at the block's last sample. Damping
    // masks merge so that the later of a set and a clear of one flag wins.
    if (isDamping (e))
    {
        pendingSet = (pendingSet | e.setFlags) & ~e.clearFlags;
        pendingClear = (pendingClear | e.clearFlags) & ~e.setFlags;
    }
    else if (isBend (e))
    {
        overflowBend = true;
        overflowBendValue = e.value;
    }
    else if (e.type == typeOf (SheetEventType::Wheel))
    {
        overflowWheel = true;
        overflowWheelValue = e.value;
    }
    else if (e.type == typeOf (SheetEventType::Pressure))
    {
        overflowPressure = true;
        overflowPressureValue = e.value;
    }
    else if (e.type == typeOf (SheetEventType::ScrapeStop))
    {
        pendingStop = true;
    }
}

void InstrumentEventQueues::pushNote (const SheetEvent& e)
{
    if (noteCount < noteCapacity)
    {
        noteQueue[(size_t) noteCount++] = e;
        if (e.type == typeOf (SheetEventType::DesignedScrape))
            pendingStop = false;
        return;
    }
    if (e.type == typeOf (SheetEventType::ScrapeStop))
        pendingStop = true;
}

void InstrumentEventQueues::addControlEvent (const SheetEvent& event)
{
    pushControl (event);
}

float InstrumentEventQueues::largestBend() const
{
    return *std::max_element (std::begin (bend), std::end (bend));
}

float InstrumentEventQueues::largestPressure() const
{
    const float channels = *std::max_element (std::begin (channelPressure), std::end (channelPressure));
    const float notes = *std::max_element (std::begin (polyPressure), std::end (polyPressure));
    return std::max (channels, notes);
}

void InstrumentEventQueues::pushBend (int offset)
{
    SheetEvent e = makeEvent (offset);
    e.shake = (int32_t) ShakeControl::bendLevel;
    e.value = largestBend();
    pushControl (e);
}

void InstrumentEventQueues::pushPressure (int offset)
{
    SheetEvent e = makeEvent (offset);
    e.type = typeOf (SheetEventType::Pressure);
    e.value = largestPressure();
    pushControl (e);
}

void InstrumentEventQueues::pushDamping (int offset, uint32_t setFlags, uint32_t clearFlags)
{
    SheetEvent e = makeEvent (offset);
    e.setFlags = setFlags;
    e.clearFlags = clearFlags;
    pushControl (e);
}

void InstrumentEventQueues::pushAllOff (int offset)
{
    SheetEvent e = makeEvent (offset);
    e.reset = true;
    // The reset must reach the engine even in a full block: it takes the last place.
    if (noteCount < noteCapacity)
        noteQueue[(size_t) noteCount++] = e;
    else
        noteQueue[(size_t) noteCapacity - 1] = e;

    clearMidiState();
    clearStoredScrapes();
    palm = pinch = 0;
    pendingSet = pendingClear = 0;
    overflowWheel = overflowPressure = overflowBend = false;
}

//==============================================================================
// Strike request and play mode

void InstrumentEventQueues::requestStrike (float x, float y, float velocity)
{
    strikePending = true;
    strikeX = x;
    strikeY = y;
    strikeVelocity = velocity;
    strikeWaited = 0;
}

void InstrumentEventQueues::updateStrikeRequest (const StrikeModelState& model)
{
    if (! strikePending)
        return;

    const double rate = model.sampleRate > 0.0 && std::isfinite (model.sampleRate) ? model.sampleRate : 48000.0;
    const int longestWait = (int) (rate * strikeWaitSeconds);
    const bool onTarget = model.ready
                       && std::abs ((double) strikeX - model.strikeX) <= strikePointTolerance
                       && std::abs ((double) strikeY - model.strikeY) <= strikePointTolerance;

    if (! onTarget && strikeWaited < longestWait)
    {
        strikeWaited += std::min (blockSamples, longestWait);
        return;
    }

    // The view's click strikes: a panel set to "Designed scrape" strikes rather than scrapes.
    const int32_t kind = panel.gesture == (int32_t) StrikeKind::pluck ? (int32_t) StrikeKind::pluck
                                                                      : (int32_t) StrikeKind::strike;
    pushNote (makePlay (0, kind, panel.beater, panel.hardness, strikeVelocity, -1));
    strikePending = false;
}

void InstrumentEventQueues::updatePlayMode()
{
    const int mode = panel.keyMode == 1 ? modeArticulation : panel.gesture == 2 ? modePanelScrape : modePlain;
    if (lastMode != -1 && lastMode != mode)
    {
        const bool anyNoteHeld = std::any_of (std::begin (held), std::end (held), [] (int h) { return h > 0; });
        if ((lastMode == modeArticulation && scrapeStackSize > 0) || (lastMode == modePanelScrape && anyNoteHeld))
        {
            SheetEvent e = makeEvent (0);
            e.type = typeOf (SheetEventType::ScrapeStop);
            pushNote (e);
        }
        clearStoredScrapes();
    }
    lastMode = mode;
}

//==============================================================================
// MIDI

void InstrumentEventQueues::handleMidi (const uint8_t* data, int size, int samplePosition)
{
    if (data == nullptr || size < 1 || size > 3)
        return;

    const int status = data[0];
    if (status < 0x80 || status >= 0xf0)
        return;

    const int kind = status & 0xf0;
    const int ch = status & 0x0f;
    const int needed = (kind == 0xc0 || kind == 0xd0) ? 2 : 3;
    if (size < needed)
        return;

    const int d1 = data[1] & 0x7f;
    const int d2 = needed == 3 ? (data[2] & 0x7f) : 0;
    const int offset = offsetOf (samplePosition);

    switch (kind)
    {
        case 0xe0: // pitch bend
        {
            float amount = std::abs ((float) ((d2 * 128 + d1) - 8192) / 8192.0f);
            amount = std::clamp (amount, 0.0f, 1.0f);
            bend[ch] = amount < bendDeadZone ? 0.0f : amount;
            pushBend (offset);
            break;
        }
        case 0xb0: // controllers
            if (d1 == 1)
            {
                SheetEvent e = makeEvent (offset);
                e.type = typeOf (SheetEventType::Wheel);
                e.value = (float) d2 / 127.0f;
                pushControl (e);
            }
            else if (d1 == 121) // reset all controllers
            {
                bend[ch] = 0.0f;
                channelPressure[ch] = 0.0f;
                std::fill (std::begin (polyPressure), std::end (polyPressure), 0.0f);
                pushBend (offset);
                pushPressure (offset);
            }
            else if (d1 == 120 || d1 == 123) // all sound off, all notes off
            {
                pushAllOff (offset);
            }
            break;
        case 0xd0: // channel pressure
            channelPressure[ch] = (float) d1 / 127.0f;
            pushPressure (offset);
            break;
        case 0xa0: // polyphonic pressure
            polyPressure[std::min (d1, noteMax)] = (float) d2 / 127.0f;
            pushPressure (offset);
            break;
        case 0x90:
            if (d2 > 0)
                noteOn (ch, d1, d2, offset);
            else
                noteOff (ch, d1, offset);
            break;
        case 0x80:
            noteOff (ch, d1, offset);
            break;
        default:
            break;
    }
}

void InstrumentEventQueues::noteOn (int ch, int note, int velocity, int offset)
{
    held[ch] = std::min (heldMax, held[ch] + 1);
    const float v = (float) velocity / 127.0f;

    if (panel.keyMode != 1)
    {
        // A fresh note on the panel's gesture supersedes a stop that did not fit earlier.
        pendingStop = false;
        pushNote (makePlay (offset, panel.gesture, panel.beater, panel.hardness, v, -1));
        return;
    }

    const Articulation a = articulationForNote (note);
    switch (a.kind)
    {
        case ArticulationKind::storedScrape:
        {
            const int slot = a.index;
            scrapeHeld[slot] = std::min (heldMax, scrapeHeld[slot] + 1);
            scrapeVelocity[slot] = v;
            // The slot goes to the top of the stack, wherever it was.
            removeFromStack (slot);
            scrapeStack[scrapeStackSize++] = slot;

            SheetEvent e = makeEvent (offset);
            e.type = typeOf (SheetEventType::DesignedScrape);
            e.slot = slot;
            e.value = v;
            pushNote (e);
            break;
        }
        case ArticulationKind::palm:
        case ArticulationKind::pinch:
        {
            const bool isPalm = a.kind == ArticulationKind::palm;
            int& count = isPalm ? palm : pinch;
            count = std::min (heldMax, count + 1);
            pushDamping (offset, isPalm ? palmFlag : pinchFlag, 0);
            // The damping stops the scrape: the stored scrapes held so far no longer sound. The
            // palm and pinch counts stay, so the key's release still lifts its damping.
            clearStoredScrapes();
            SheetEvent e = makeEvent (offset);
            e.type = typeOf (SheetEventType::ScrapeStop);
            pushNote (e);
            break;
        }
        case ArticulationKind::keyStrike:
            // Key slot i plays beater i / 2, soft on even slots and hard on odd ones.
            pushNote (makePlay (offset, (int32_t) StrikeKind::strike, a.index / 2,
                                sheet::keySlotHardness (a.index, panel.hardness), v, a.index));
            break;
        case ArticulationKind::pluck:
            pushNote (makePlay (offset, (int32_t) StrikeKind::pluck, panel.beater, panel.hardness, v, -1));
            break;
        case ArticulationKind::none:
            break;
    }
}

void InstrumentEventQueues::noteOff (int ch, int note, int offset)
{
    note = std::min (note, noteMax);
    if (held[ch] > 0)
        --held[ch];

    // A bend on channels 2..16 belongs to that channel's notes (per-note bend controllers); channel
    // 1 is the whole keyboard's and keeps its bend.
    if (ch >= 1 && held[ch] == 0 && bend[ch] > 0.0f)
    {
        bend[ch] = 0.0f;
        pushBend (offset);
    }
    if (channelPressure[ch] > 0.0f || polyPressure[note] > 0.0f)
    {
        channelPressure[ch] = 0.0f;
        polyPressure[note] = 0.0f;
        pushPressure (offset);
    }

    // Palm and pinch lift in either key mode, so a key mode change never leaves the damping on.
    if (note == 64 && palm > 0 && --palm == 0)
        pushDamping (offset, 0, palmFlag);
    if (note == 62 && pinch > 0 && --pinch == 0)
        pushDamping (offset, 0, pinchFlag);

    if (panel.keyMode != 1)
    {
        if (panel.gesture == 2 && std::all_of (std::begin (held), std::end (held), [] (int h) { return h == 0; }))
        {
            SheetEvent e = makeEvent (offset);
            e.type = typeOf (SheetEventType::ScrapeStop);
            pushControl (e);
        }
        return;
    }

    const Articulation a = articulationForNote (note);
    if (a.kind != ArticulationKind::storedScrape)
        return;
    const int slot = a.index;
    if (scrapeHeld[slot] <= 0 || --scrapeHeld[slot] > 0)
        return;

    // The slot's last key is up: it leaves the stack; when it was sounding, the scrape held before
    // it takes over, or the scrape stops.
    const bool wasTop = scrapeStackSize > 0 && scrapeStack[scrapeStackSize - 1] == slot;
    removeFromStack (slot);
    if (! wasTop)
        return;

    SheetEvent e = makeEvent (offset);
    if (scrapeStackSize == 0)
    {
        e.type = typeOf (SheetEventType::ScrapeStop);
    }
    else
    {
        const int top = scrapeStack[scrapeStackSize - 1];
        e.type = typeOf (SheetEventType::DesignedScrape);
        e.slot = top;
        e.value = scrapeVelocity[top];
    }
    pushNote (e);
}

//==============================================================================
// End of block

void InstrumentEventQueues::endBlock()
{
    const int last = std::max (blockSamples - 1, 0);
    auto append = [this] (const SheetEvent& e) {
        if (controlCount < controlCapacity)
            controlQueue[(size_t) controlCount++] = e;
    };

    if (overflowWheel)
    {
        SheetEvent e = makeEvent (last);
        e.type = typeOf (SheetEventType::Wheel);
        e.value = overflowWheelValue;
        append (e);
    }
    if (overflowPressure)
    {
        SheetEvent e = makeEvent (last);
        e.type = typeOf (SheetEventType::Pressure);
        e.value = overflowPressureValue;
        append (e);
    }
    if (overflowBend)
    {
        SheetEvent e = makeEvent (last);
        e.shake = (int32_t) ShakeControl::bendLevel;
        e.value = overflowBendValue;
        append (e);
    }
    if (pendingStop)
    {
        SheetEvent e = makeEvent (last);
        e.type = typeOf (SheetEventType::ScrapeStop);
        append (e);
    }
    if (pendingSet != 0 || pendingClear != 0)
    {
        SheetEvent e = makeEvent (last);
        e.setFlags = pendingSet;
        e.clearFlags = pendingClear;
        append (e);
    }
    clearOverflow();

    // Merge by offset; on equal offsets the control event goes first; each queue keeps its order.
    int c = 0, n = 0, m = 0;
    while (c < controlCount || n < noteCount)
    {
        const bool takeControl = n >= noteCount
                              || (c < controlCount && controlQueue[(size_t) c].offset <= noteQueue[(size_t) n].offset);
        merged[(size_t) m++] = takeControl ? controlQueue[(size_t) c++] : noteQueue[(size_t) n++];
    }
    mergedCount = m;
}

} // namespace kestrilon
