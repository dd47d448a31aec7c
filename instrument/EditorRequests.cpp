/*
 * Carries editor gestures to the audio thread through atomics, without a queue. Setters store
 * fields and then raise their group's counter; the audio side finds a request by comparing that
 * counter with its seen copy, and takeControlEvents turns changed groups into events. Strikes take
 * a separate path through a sequence lock, so that takeStrike gets the fields of one click.
 * Discards travel as counter marks that applyDiscard folds into the seen copies.
 */
#include "instrument/EditorRequests.h"

#include <algorithm>
#include <cmath>
#include <thread>

namespace kestrilon
{

namespace
{
constexpr auto relaxed = std::memory_order_relaxed;
}

void EditorRequests::setViewGesture (bool active, float x, float y, float pressure)
{
    viewActive.store (active, relaxed);
    viewX.store (clampUnit (x, 0.5f), relaxed);
    viewY.store (clampUnit (y, 0.5f), relaxed);
    // Stored as given; takeControlEvents clamps it and turns a non-finite pressure into 0.
    viewPressure.store (pressure, relaxed);
    raise (viewGroup);
}

void EditorRequests::setScrapeButtonHeld (bool held)
{
    holdHeld.store (held, relaxed);
    raise (holdGroup);
}

void EditorRequests::setDesignerPlayback (bool playing, int slot)
{
    designerPlaying.store (playing, relaxed);
    designerSlot.store (std::clamp (slot, 0, 2), relaxed);
    raise (designerGroup);
}

void EditorRequests::requestStrikeAt (float x, float y, float velocity)
{
    // Writers take the record in turn: an even sequence made odd by this writer is its own.
    uint32_t sequence = strikeSequence.load (relaxed);
    for (;;)
    {
        if ((sequence & 1u) != 0)
        {
            std::this_thread::yield();
            sequence = strikeSequence.load (relaxed);
            continue;
        }
        // A failed exchange loads the current value into sequence, so the loop tests its parity
        // again before the next try.
        if (strikeSequence.compare_exchange_weak (sequence, sequence + 1, std::memory_order_acquire, relaxed))
            break;
    }
    // Orders the odd sequence ahead of the field stores. Together with the fence in takeStrike, a
    // reader that picked up a new field also sees the sequence moved and rejects its read.
    std::atomic_thread_fence (std::memory_order_release);
    strikeX.store (clampUnit (x, 0.5f), relaxed);
    strikeY.store (clampUnit (y, 0.5f), relaxed);
    strikeVelocity.store (clampUnit (velocity, 0.8f), relaxed);
    counters[strikeGroup].fetch_add (1, relaxed);
    // Even again, for example 6 before, 7 while writing, 8 now. The release publishes the fields
    // and the counter with it.
    strikeSequence.store (sequence + 2, std::memory_order_release);
}

void EditorRequests::discardPending()
{
    for (int g = 0; g < groupCount; ++g)
        discardMarks[g].store (counters[g].load (std::memory_order_acquire), relaxed);
    // Raised after the marks are stored, so a reader that acquires this count finds them in place.
    discards.fetch_add (1, std::memory_order_acq_rel);
}

EditorRequests::ViewGesture EditorRequests::lastViewGesture() const
{
    return { viewActive.load (relaxed), viewX.load (relaxed), viewY.load (relaxed), viewPressure.load (relaxed) };
}

EditorRequests::Strike EditorRequests::lastStrikeRequest() const
{
    return { strikeX.load (relaxed), strikeY.load (relaxed), strikeVelocity.load (relaxed) };
}

EditorRequests::DesignerPlayback EditorRequests::lastDesignerPlayback() const
{
    return { designerPlaying.load (relaxed), designerSlot.load (relaxed) };
}

bool EditorRequests::applyDiscard()
{
    const int32_t requested = discards.load (std::memory_order_acquire);
    if (requested == discardsSeen)
        return false;
    discardsSeen = requested;
    // Counters only rise, and a mark is a counter the editor saw before raising the discard count:
    // moving the seen copy up to it never replays a request, and never skips one made afterwards.
    for (int g = 0; g < groupCount; ++g)
        seen[g] = std::max (seen[g], discardMarks[g].load (relaxed));
    return true;
}

void EditorRequests::markAllSeen()
{
    for (int g = 0; g < groupCount; ++g)
        seen[g] = counters[g].load (std::memory_order_acquire);
    // Earlier discards count as handled too, so the next applyDiscard does not report them.
    discardsSeen = discards.load (std::memory_order_acquire);
}

bool EditorRequests::changed (Group group)
{
    // Several raises count as one change: with seen at 4 and the counter at 7, this returns true
    // once and then false.
    const int32_t count = counters[group].load (std::memory_order_acquire);
    if (count == seen[group])
        return false;
    seen[group] = count;
    return true;
}

int EditorRequests::takeControlEvents (SheetEvent* out, int capacity)
{
    int written = 0;
    auto next = [&]() -> SheetEvent* { return written < capacity ? &(out[written++] = SheetEvent {}) : nullptr; };

    // Capacity is tested first because changed() consumes the request: with a full buffer the
    // group stays unseen for a later call. The same test keeps next() from returning null.
    if (written < capacity && changed (viewGroup))
    {
        auto& e = *next();
        const bool active = viewActive.load (relaxed);
        e.type = (int32_t) (active ? SheetEventType::Drag : SheetEventType::DragEnd);
        e.x = viewX.load (relaxed);
        e.y = viewY.load (relaxed);
        e.value = active ? clampUnit (viewPressure.load (relaxed), 0.0f) : 0.0f;
    }
    if (written < capacity && changed (holdGroup))
    {
        auto& e = *next();
        e.type = (int32_t) SheetEventType::Hold;
        e.value = holdHeld.load (relaxed) ? 1.0f : 0.0f;
    }
    if (written < capacity && changed (designerGroup))
    {
        auto& e = *next();
        const bool playing = designerPlaying.load (relaxed);
        e.type = (int32_t) (playing ? SheetEventType::DesignedScrape : SheetEventType::ScrapeStop);
        e.value = playing ? 1.0f : 0.0f;
        e.slot = designerSlot.load (relaxed);
    }
    return written;
}

bool EditorRequests::takeStrike (Strike& strike)
{
    const uint32_t before = strikeSequence.load (std::memory_order_acquire);
    if ((before & 1u) != 0)
        return false; // a writer is inside: the next block takes the finished record
    const int32_t count = counters[strikeGroup].load (relaxed);
    if (count == seen[strikeGroup])
        return false;
    Strike read;
    read.x = strikeX.load (relaxed);
    read.y = strikeY.load (relaxed);
    read.velocity = strikeVelocity.load (relaxed);
    // Keeps the field reads ahead of the second sequence load. When that load differs, neither
    // seen nor the caller's strike has been touched, so the request still counts as new.
    std::atomic_thread_fence (std::memory_order_acquire);
    if (strikeSequence.load (relaxed) != before)
        return false;
    seen[strikeGroup] = count;
    strike = read;
    return true;
}

} // namespace kestrilon
