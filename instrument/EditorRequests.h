#pragma once

#include "core/Numbers.h"
#include "core/SheetEvent.h"

#include <atomic>
#include <cstdint>

namespace kestrilon
{

/** A request's unit value: clampUnitOr (the value clamped to 0..1, or the fallback when it is not
    finite). */
inline float clampUnit (float value, float fallback) { return clampUnitOr (value, fallback); }

/** Where the editor asks the audio thread for gestures that are not parameters: dragging the
    scrape tool in the sheet view, the hold-to-scrape button, the designer's playback and a strike
    where the user clicked. Each request is a group of fields and a counter. The editor (one writer,
    the message thread) stores the fields and then raises the counter; the audio thread (the only
    reader) compares each counter with its own seen copy once per block, reads the fields and takes
    the counter. Requests between two blocks therefore coalesce into one event with the last values.
    Neither side waits, locks or allocates.

    The fields are atomics with relaxed order only so that a store racing a read is defined; the
    counter's release/acquire pair is what orders them. A read that races a store may mix two
    requests of a gesture group, but the counter then differs again and the next block reads the
    newest. A strike is played once and must not mix two clicks: its fields and counter are one
    record behind a sequence lock, which writers on several threads take in turn, and a read that
    overlaps a write is left for the next block. */
class EditorRequests
{
public:
    /** A strike the editor asked for, as the audio thread takes it. */
    struct Strike
    {
        float x = 0.5f, y = 0.5f, velocity = 0.8f;
    };

    // Message thread.

    /** The scrape tool on the sheet at (x, y) with the pressure while active; off it when not.
        Non-finite coordinates fall back to 0.5; coordinates are clamped to 0..1. */
    void setViewGesture (bool active, float x, float y, float pressure);
    void setScrapeButtonHeld (bool held);
    /** Plays (or stops) the designed scrape of a slot; the slot is clamped to 0..2. */
    void setDesignerPlayback (bool playing, int slot);
    /** A strike at (x, y): non-finite coordinates fall back to 0.5 and a non-finite velocity to
        0.8; all three are clamped to 0..1. */
    void requestStrikeAt (float x, float y, float velocity);
    /** Every request made so far is dropped: the audio thread honours it at the start of its next
        block (applyDiscard). Never touches the audio thread's own copies. */
    void discardPending();

    /** The view gesture as the editor last stored it. */
    struct ViewGesture
    {
        bool active = false;
        float x = 0.5f, y = 0.5f, pressure = 0.0f;
    };

    /** The designer's playback request as the editor last stored it. */
    struct DesignerPlayback
    {
        bool playing = false;
        int32_t slot = 0;
    };

    // Any thread: what the editor asked for last and how often, for tests and diagnostics.

    ViewGesture lastViewGesture() const;
    Strike lastStrikeRequest() const;
    DesignerPlayback lastDesignerPlayback() const;
    bool lastScrapeButtonHeld() const { return holdHeld.load (std::memory_order_relaxed); }
    int32_t holdRequestCount() const { return counters[holdGroup].load (std::memory_order_acquire); }
    int32_t designerPlaybackCount() const { return counters[designerGroup].load (std::memory_order_acquire); }
    int32_t viewGestureCount() const { return counters[viewGroup].load (std::memory_order_acquire); }
    int32_t strikeRequestCount() const { return counters[strikeGroup].load (std::memory_order_acquire); }

    // Audio thread (or the preparing thread while no block runs).

    /** Takes a discard asked for by the editor: the seen copies move up to the counters the editor
        saw. True when one arrived; the caller then drops its pending strike. */
    bool applyDiscard();
    /** Every request made so far counts as seen. */
    void markAllSeen();

    /** Appends, at offset 0 and in this order, a Drag or DragEnd for a changed view gesture, a Hold
        for a changed hold button, a DesignedScrape or ScrapeStop for a changed designer request.
        Writes at most three events and never more than `capacity`; returns the number written. */
    int takeControlEvents (SheetEvent* out, int capacity);
    /** True, with the request's values, when a new strike request arrived since the last take. */
    bool takeStrike (Strike& strike);

private:
    enum Group
    {
        viewGroup,
        holdGroup,
        designerGroup,
        strikeGroup,
        groupCount
    };

    bool changed (Group group);
    void raise (Group group) { counters[group].fetch_add (1, std::memory_order_acq_rel); }

    // Written by the editor.
    std::atomic<bool> viewActive { false };
    std::atomic<float> viewX { 0.5f }, viewY { 0.5f }, viewPressure { 0.0f };
    std::atomic<bool> holdHeld { false };
    std::atomic<bool> designerPlaying { false };
    std::atomic<int32_t> designerSlot { 0 };
    std::atomic<float> strikeX { 0.5f }, strikeY { 0.5f }, strikeVelocity { 0.8f };
    std::atomic<uint32_t> strikeSequence { 0 }; // odd while a writer changes the strike record
    std::atomic<int32_t> counters[groupCount] {};
    std::atomic<int32_t> discardMarks[groupCount] {}; // the counters as a discard saw them
    std::atomic<int32_t> discards { 0 };

    // Audio thread's own.
    int32_t seen[groupCount] {};
    int32_t discardsSeen = 0;
};

} // namespace kestrilon
