// The instrument's block of events: MIDI and editor requests turned into one sample-accurate list,
// read back as the engine would receive it.
#include "instrument/InstrumentEventQueues.h"
#include "sheet/strike/KeySlotHardness.h"
#include "tests/support/AllocationGuard.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <string>
#include <vector>

namespace
{

using kestrilon::EventPanel;
using kestrilon::InstrumentEventQueues;
using kestrilon::SheetEvent;
using kestrilon::SheetEventType;
using kestrilon::StrikeModelState;

struct Midi
{
    int position;
    std::vector<uint8_t> bytes;
};

Midi noteOn (int position, int note, int velocity, int channel = 0)
{
    return { position, { (uint8_t) (0x90 | channel), (uint8_t) note, (uint8_t) velocity } };
}
Midi noteOff (int position, int note, int channel = 0)
{
    return { position, { (uint8_t) (0x80 | channel), (uint8_t) note, 0 } };
}
Midi controller (int position, int number, int value, int channel = 0)
{
    return { position, { (uint8_t) (0xb0 | channel), (uint8_t) number, (uint8_t) value } };
}
Midi pitchBend (int position, int value14, int channel = 0)
{
    return { position, { (uint8_t) (0xe0 | channel), (uint8_t) (value14 & 0x7f), (uint8_t) (value14 >> 7) } };
}
Midi channelPressure (int position, int value, int channel = 0)
{
    return { position, { (uint8_t) (0xd0 | channel), (uint8_t) value } };
}
Midi polyPressure (int position, int note, int value, int channel = 0)
{
    return { position, { (uint8_t) (0xa0 | channel), (uint8_t) note, (uint8_t) value } };
}

constexpr int C2 = 48, D2 = 50, E2 = 52, C3 = 60, D3 = 62, E3 = 64;

/** One line per event, in the terms a musician would check: offset, then what it does. */
std::string describe (const SheetEvent& e)
{
    char text[96];
    const int at = e.offset;
    if (e.reset)
        std::snprintf (text, sizeof text, "%d reset", at);
    else if (e.setFlags != 0 || e.clearFlags != 0)
        std::snprintf (text, sizeof text, "%d damp +%u -%u", at, e.setFlags, e.clearFlags);
    else if (e.shake == 1)
        std::snprintf (text, sizeof text, "%d bend %.4f", at, e.value);
    else
        switch ((SheetEventType) e.type)
        {
            case SheetEventType::Play:
                std::snprintf (text, sizeof text, "%d play kind %d key %d v %.4f", at, e.strike.kind, e.strike.keySlot,
                               e.strike.velocity);
                break;
            case SheetEventType::Wheel: std::snprintf (text, sizeof text, "%d wheel %.4f", at, e.value); break;
            case SheetEventType::Pressure: std::snprintf (text, sizeof text, "%d pressure %.4f", at, e.value); break;
            case SheetEventType::Drag: std::snprintf (text, sizeof text, "%d drag %.4f", at, e.value); break;
            case SheetEventType::DragEnd: std::snprintf (text, sizeof text, "%d drag end", at); break;
            case SheetEventType::Hold: std::snprintf (text, sizeof text, "%d hold %.0f", at, e.value); break;
            case SheetEventType::DesignedScrape:
                std::snprintf (text, sizeof text, "%d scrape %d %.4f", at, e.slot, e.value);
                break;
            case SheetEventType::ScrapeStop: std::snprintf (text, sizeof text, "%d stop", at); break;
            default: std::snprintf (text, sizeof text, "%d type %d", at, e.type); break;
        }
    return text;
}

std::string fmt (const char* pattern, double value)
{
    char text[64];
    std::snprintf (text, sizeof text, pattern, value);
    return text;
}

class EventQueues : public ::testing::Test
{
protected:
    /** One block through the queues in the callback's order; returns the merged list. */
    std::vector<SheetEvent> block (const std::vector<Midi>& midi, int n = 512, const std::vector<SheetEvent>& editor = {})
    {
        queues.beginBlock (n, panel);
        for (const auto& e : editor)
            queues.addControlEvent (e);
        queues.updateStrikeRequest (model);
        queues.updatePlayMode();
        for (const auto& m : midi)
            queues.handleMidi (m.bytes.data(), (int) m.bytes.size(), m.position);
        queues.endBlock();
        return { queues.events(), queues.events() + queues.eventCount() };
    }

    std::vector<std::string> lines (const std::vector<Midi>& midi, int n = 512)
    {
        std::vector<std::string> out;
        for (const auto& e : block (midi, n))
            out.push_back (describe (e));
        return out;
    }

    InstrumentEventQueues queues;
    EventPanel panel;
    StrikeModelState model;
};

using Lines = std::vector<std::string>;

TEST_F (EventQueues, PitchBendAmountAndDeadZone)
{
    const std::pair<int, double> cases[] = {
        { 8192, 0.0 },                 // centre
        { 8193, 0.0 },                 // 1/8192 lies inside the dead zone
        { 8194, 2.0 / 8192 },          // 1/4096 is the first step that bends
        { 8191, 0.0 },
        { 0, 1.0 },                    // full down
        { 16383, 8191.0 / 8192 },      // full up
        { 4096, 0.5 },
    };
    for (const auto& [value, amount] : cases)
    {
        const auto events = block ({ pitchBend (10, value) });
        ASSERT_EQ (events.size(), 1u) << value;
        EXPECT_EQ (events[0].shake, 1) << value;
        EXPECT_EQ (events[0].offset, 10);
        EXPECT_FLOAT_EQ (events[0].value, (float) amount) << value;
    }
    queues.reset();

    // The level is the largest bend over the channels.
    EXPECT_EQ (lines ({ pitchBend (0, 4096, 2), pitchBend (5, 12288, 7), pitchBend (9, 8192, 2) }),
               (Lines { "0 bend 0.5000", "5 bend 0.5000", "9 bend 0.5000" }));
    EXPECT_EQ (lines ({ pitchBend (0, 8192, 7) }), (Lines { "0 bend 0.0000" }));
}

TEST_F (EventQueues, ModWheelAndOffsetsClampedToTheBlock)
{
    EXPECT_EQ (lines ({ controller (-5, 1, 127), controller (3, 1, 0), controller (100, 1, 64), controller (900, 1, 1) }, 128),
               (Lines { "0 wheel 1.0000", "3 wheel 0.0000", "100 wheel " + fmt ("%.4f", 64.0 / 127), "127 wheel " + fmt ("%.4f", 1.0 / 127) }));
    // An empty block puts everything at 0.
    EXPECT_EQ (lines ({ controller (40, 1, 127) }, 0), (Lines { "0 wheel 1.0000" }));
}

TEST_F (EventQueues, PressureIsTheLargestOverChannelsAndNotes)
{
    panel.keyMode = 0;
    const auto p = [] (int v) { return "pressure " + fmt ("%.4f", v / 127.0); };
    EXPECT_EQ (lines ({ channelPressure (0, 64, 2), polyPressure (1, 60, 100, 5), channelPressure (2, 10, 2),
                        polyPressure (3, 60, 20, 5), channelPressure (4, 0, 2) }),
               (Lines { "0 " + p (64), "1 " + p (100), "2 " + p (100), "3 " + p (20), "4 " + p (20) }));

    // A note's release clears its own pressure and its channel's, and sends what is left.
    block ({ noteOn (0, 60, 100, 3), noteOn (0, 61, 100, 4), channelPressure (1, 90, 3), polyPressure (2, 61, 50, 4) });
    EXPECT_EQ (lines ({ noteOff (7, 60, 3) }), (Lines { "7 " + p (50) }));
    EXPECT_EQ (lines ({ noteOff (8, 61, 4) }), (Lines { "8 " + p (0) }));
    // A release with no pressure left sends nothing.
    block ({ noteOn (0, 62, 100, 3) });
    EXPECT_EQ (lines ({ noteOff (8, 62, 3) }), Lines {});
}

TEST_F (EventQueues, ResetAllControllersClearsItsChannelsBendAndPressureAndEveryNotePressure)
{
    block ({ pitchBend (0, 0, 1), pitchBend (0, 4096, 2), channelPressure (0, 127, 1), channelPressure (0, 40, 2),
             polyPressure (0, 70, 127, 9) });
    EXPECT_EQ (lines ({ controller (6, 121, 0, 1) }),
               (Lines { "6 bend 0.5000", "6 pressure " + fmt ("%.4f", 40 / 127.0) }));
}

TEST_F (EventQueues, BendOfAChannelEndsWithItsLastNoteExceptOnChannelOne)
{
    panel.keyMode = 0;
    block ({ pitchBend (0, 0, 0), noteOn (1, 70, 100, 0), pitchBend (2, 4096, 4), noteOn (3, 72, 100, 4),
             noteOn (4, 74, 100, 4) });
    // Channel 1 keeps its full bend.
    EXPECT_EQ (lines ({ noteOff (10, 70, 0) }), Lines {});
    // Channel 5 keeps its bend while a note is held there, then lets it go.
    EXPECT_EQ (lines ({ noteOff (10, 72, 4) }), Lines {});
    EXPECT_EQ (lines ({ pitchBend (0, 8192, 0), noteOff (11, 74, 4) }), (Lines { "0 bend 0.5000", "11 bend 0.0000" }));
}

TEST_F (EventQueues, PanelGestureNotesAndTheirDesignedScrapeStop)
{
    panel.keyMode = 0;
    panel.gesture = 2;
    panel.beater = 4;
    panel.hardness = 0.75f;
    const auto events = block ({ noteOn (5, 70, 127, 0), noteOn (6, 71, 64, 3) });
    ASSERT_EQ (events.size(), 2u);
    for (const auto& e : events)
    {
        EXPECT_EQ (e.type, (int) SheetEventType::Play);
        EXPECT_EQ (e.strike.kind, 2);
        EXPECT_EQ (e.strike.beater, 4);
        EXPECT_FLOAT_EQ (e.strike.hardness, 0.75f);
        EXPECT_EQ (e.strike.keySlot, -1);
    }
    EXPECT_FLOAT_EQ (events[1].strike.velocity, 64.0f / 127);

    // The scrape stops only once no note is held on any channel.
    EXPECT_EQ (lines ({ noteOff (1, 70, 0) }), Lines {});
    EXPECT_EQ (lines ({ noteOff (2, 71, 3) }), (Lines { "2 stop" }));

    // A plain strike or pluck never stops anything.
    panel.gesture = 1;
    EXPECT_EQ (lines ({ noteOn (0, 70, 127), noteOff (1, 70) }), (Lines { "0 play kind 1 key -1 v 1.0000" }));
}

TEST_F (EventQueues, ArticulationKeysStrikePluckAndNothing)
{
    panel.beater = 3;
    panel.hardness = 0.4f;
    const auto events = block ({ noteOn (0, 37, 127), noteOn (1, 46, 64), noteOn (2, C3, 100), noteOn (3, 61, 100),
                                 noteOn (4, 49, 100), noteOn (5, 100, 100) });
    ASSERT_EQ (events.size(), 3u);
    EXPECT_EQ (events[0].strike.kind, 0);
    EXPECT_EQ (events[0].strike.keySlot, 1);
    EXPECT_EQ (events[0].strike.beater, 0);
    EXPECT_FLOAT_EQ (events[0].strike.hardness, kestrilon::sheet::keySlotHardness (1, 0.4f));
    EXPECT_FLOAT_EQ (events[0].strike.hardness, 22.0f / 32); // 0.7 to the nearest 1/32
    EXPECT_EQ (events[1].strike.keySlot, 10);
    EXPECT_EQ (events[1].strike.beater, 5);
    EXPECT_FLOAT_EQ (events[1].strike.hardness, 3.0f / 32); // 0.1
    EXPECT_EQ (events[2].strike.kind, 1);
    EXPECT_EQ (events[2].strike.keySlot, -1);
    EXPECT_EQ (events[2].strike.beater, 3);
    EXPECT_FLOAT_EQ (events[2].strike.hardness, 0.4f);
    // Releasing the keys sends nothing.
    EXPECT_EQ (lines ({ noteOff (0, 37), noteOff (0, 46), noteOff (0, C3) }), Lines {});
}

TEST_F (EventQueues, HeldStoredScrapesStackAcrossOverlappingKeys)
{
    const std::string v100 = fmt ("%.4f", 100 / 127.0), v50 = fmt ("%.4f", 50 / 127.0), v20 = fmt ("%.4f", 20 / 127.0);
    EXPECT_EQ (lines ({ noteOn (0, C2, 100), noteOn (10, D2, 50) }), (Lines { "0 scrape 0 " + v100, "10 scrape 1 " + v50 }));
    // Releasing the sounding key goes back to the one still held, at its own velocity.
    EXPECT_EQ (lines ({ noteOff (3, D2) }), (Lines { "3 scrape 0 " + v100 }));
    EXPECT_EQ (lines ({ noteOff (4, C2) }), (Lines { "4 stop" }));

    // Three held; a key under the top lets go silently, the top one hands over.
    block ({ noteOn (0, C2, 100), noteOn (1, D2, 50), noteOn (2, E2, 20) });
    EXPECT_EQ (lines ({ noteOff (0, D2) }), Lines {});
    EXPECT_EQ (lines ({ noteOff (0, E2) }), (Lines { "0 scrape 0 " + v100 }));

    // The same slot pressed again (another channel) moves to the top with its new velocity and
    // stays until its last key is up.
    block ({ noteOn (0, E2, 20, 0), noteOn (1, C2, 50, 1) });
    EXPECT_EQ (lines ({ noteOff (2, E2, 0) }), Lines {});
    EXPECT_EQ (lines ({ noteOn (0, D2, 20), noteOff (1, D2) }), (Lines { "0 scrape 1 " + v20, "1 scrape 0 " + v50 }));
    EXPECT_EQ (lines ({ noteOff (2, C2, 1) }), Lines {});
    EXPECT_EQ (lines ({ noteOff (2, C2, 0) }), (Lines { "2 stop" }));
    EXPECT_EQ (lines ({ noteOff (2, C2, 0) }), Lines {});
}

// Palm and pinch keep their own counts: a palm pressed while a stored scrape plays stops the scrape
// and forgets the held scrapes, but its release still lifts the damping.
TEST_F (EventQueues, PalmAndPinchLiftTheirDampingOnRelease)
{
    block ({ noteOn (0, C2, 100) });
    EXPECT_EQ (lines ({ noteOn (5, E3, 90) }), (Lines { "5 damp +1 -0", "5 stop" }));
    EXPECT_EQ (queues.palmCount(), 1);
    EXPECT_EQ (queues.storedScrapeHeld (0), 0);
    EXPECT_EQ (lines ({ noteOff (1, C2) }), Lines {});
    EXPECT_EQ (lines ({ noteOff (2, E3) }), (Lines { "2 damp +0 -1" }));

    // Two pinch keys held: only the last release lifts it. Palm and pinch are independent.
    EXPECT_EQ (lines ({ noteOn (0, D3, 90, 0), noteOn (1, D3, 90, 1), noteOn (2, E3, 90) }),
               (Lines { "0 damp +2 -0", "0 stop", "1 damp +2 -0", "1 stop", "2 damp +1 -0", "2 stop" }));
    EXPECT_EQ (queues.pinchCount(), 2);
    EXPECT_EQ (lines ({ noteOff (0, D3, 0), noteOff (1, E3) }), (Lines { "1 damp +0 -1" }));
    EXPECT_EQ (lines ({ noteOff (3, D3, 1) }), (Lines { "3 damp +0 -2" }));
    EXPECT_EQ (queues.pinchCount(), 0);

    // A palm held across a change to "Same on all keys" still lifts on release there.
    block ({ noteOn (0, E3, 90) });
    panel.keyMode = 0;
    EXPECT_EQ (lines ({ noteOff (4, E3) }), (Lines { "4 damp +0 -1" }));
}

TEST_F (EventQueues, KeyModeChangeStopsTheScrapeTheOldModeHeld)
{
    block ({ noteOn (0, C2, 100) });
    panel.keyMode = 0;
    EXPECT_EQ (lines ({}), (Lines { "0 stop" }));
    // The map's held scrape is forgotten: releasing C2 plays nothing and stops nothing.
    EXPECT_EQ (lines ({ noteOff (0, C2) }), Lines {});

    // Panel designed scrape with a note held, to the map: stop.
    panel.gesture = 2;
    block ({ noteOn (0, 70, 100) });
    panel.keyMode = 1;
    EXPECT_EQ (lines ({}), (Lines { "0 stop" }));

    // No scrape held: a change sends nothing; neither does the very first block.
    panel.keyMode = 0;
    panel.gesture = 0;
    EXPECT_EQ (lines ({}), Lines {});
    queues.reset();
    panel.gesture = 2;
    EXPECT_EQ (lines ({}), Lines {});
    EXPECT_EQ (queues.lastPlayMode(), 2);
}

TEST_F (EventQueues, AllNotesAndAllSoundOffResetAtTheirOffsetAndForgetTheState)
{
    for (const int cc : { 123, 120 })
    {
        queues.reset();
        panel.keyMode = 1;
        block ({ noteOn (0, C2, 100), noteOn (1, E3, 100), pitchBend (2, 0, 3), channelPressure (3, 99, 3) });
        EXPECT_EQ (lines ({ noteOn (1, 37, 127), controller (9, cc, 0, 15), noteOn (9, 38, 127) }),
                   (Lines { "1 play kind 0 key 1 v 1.0000", "9 reset", "9 play kind 0 key 2 v 1.0000" }))
            << cc;
        EXPECT_EQ (queues.palmCount(), 0);
        EXPECT_EQ (queues.storedScrapeHeld (0), 0);
        EXPECT_EQ (queues.heldNotes (0), 1);
        // Nothing is left to release: no damping lift, no scrape hand-over, no pressure or bend.
        EXPECT_EQ (lines ({ noteOff (0, E3), noteOff (0, C2), noteOff (0, 38, 3) }), Lines {});
        // Reset all controllers then finds no bend and no pressure.
        EXPECT_EQ (lines ({ controller (0, 121, 0, 3) }), (Lines { "0 bend 0.0000", "0 pressure 0.0000" }));
    }
}

TEST_F (EventQueues, SeventeenthControllerWaitsForTheBlocksLastSample)
{
    std::vector<Midi> midi;
    for (int i = 0; i < 20; ++i)
        midi.push_back (controller (i * 10, 1, i));
    const auto events = block (midi, 256);
    ASSERT_EQ (events.size(), 17u);
    for (int i = 0; i < 16; ++i)
    {
        EXPECT_EQ (events[(size_t) i].type, (int) SheetEventType::Wheel);
        EXPECT_EQ (events[(size_t) i].offset, i * 10);
        EXPECT_FLOAT_EQ (events[(size_t) i].value, i / 127.0f);
    }
    EXPECT_EQ (describe (events[16]), "255 wheel " + fmt ("%.4f", 19 / 127.0));

    // The editor's requests count among the 16.
    std::vector<SheetEvent> editor (3);
    for (auto& e : editor)
        e.type = (int) SheetEventType::Hold;
    EXPECT_EQ (block (midi, 256, editor).size(), 3u + 13u + 1u);
}

TEST_F (EventQueues, OverflowKeepsTheLastValuesAndMergesTheDamping)
{
    std::vector<Midi> midi;
    for (int i = 0; i < 16; ++i)
        midi.push_back (controller (i, 1, 0));
    // Each of these finds the control queue full.
    midi.push_back (channelPressure (20, 30, 1));
    midi.push_back (channelPressure (21, 60, 2));
    midi.push_back (pitchBend (22, 0, 0));
    midi.push_back (pitchBend (23, 4096, 0));
    midi.push_back (noteOn (24, E3, 100)); // palm on: its stop still fits the note queue
    midi.push_back (noteOn (25, D3, 100)); // pinch on
    midi.push_back (noteOff (26, E3));     // palm off in the same block
    auto result = lines (midi, 64);
    const Lines tail (result.begin() + 16, result.end());
    EXPECT_EQ (tail, (Lines { "24 stop", "25 stop", "63 pressure " + fmt ("%.4f", 60 / 127.0), "63 bend 0.5000",
                              "63 damp +2 -1" }));

    // In "Same on all keys" with the panel's designed scrape, an overflowing stop comes last...
    panel.keyMode = 0;
    panel.gesture = 2;
    block ({ noteOff (0, D3), noteOn (0, 70, 100) });
    midi.resize (16);
    midi.push_back (noteOff (30, 70));
    result = lines (midi, 64);
    EXPECT_EQ (result.back(), "63 stop");
    EXPECT_EQ (result.size(), 17u);
    // ... unless a newer note starts the scrape again.
    midi.push_back (noteOn (31, 71, 100));
    result = lines (midi, 64);
    EXPECT_EQ (result.back(), "31 play kind 2 key -1 v " + fmt ("%.4f", 100 / 127.0));
    EXPECT_EQ (result.size(), 17u);
}

TEST_F (EventQueues, SixtyFifthNoteIsDroppedAndAnAllOffTakesTheLastPlace)
{
    panel.keyMode = 0;
    std::vector<Midi> midi;
    for (int i = 0; i < 65; ++i)
        midi.push_back (noteOn (i, 40 + (i % 40), 100));
    auto events = block (midi, 128);
    ASSERT_EQ (events.size(), 64u);
    EXPECT_EQ (events.back().offset, 63);

    midi.push_back (controller (90, 123, 0));
    events = block (midi, 128);
    ASSERT_EQ (events.size(), 64u);
    EXPECT_EQ (describe (events[62]), "62 play kind 0 key -1 v " + fmt ("%.4f", 100 / 127.0));
    EXPECT_EQ (describe (events[63]), "90 reset");

    // A stop that finds the note queue full is sent at the block's end.
    panel.keyMode = 1;
    block ({});
    midi.assign (1, noteOn (0, C2, 100));
    for (int i = 0; i < 63; ++i)
        midi.push_back (noteOn (1, 37, 100));
    midi.push_back (noteOff (2, C2));
    auto result = lines (midi, 128);
    EXPECT_EQ (result.size(), 65u);
    EXPECT_EQ (result.back(), "127 stop");
}

TEST_F (EventQueues, MergeTakesControlFirstOnEqualOffsetsAndKeepsEachQueuesOrder)
{
    panel.keyMode = 0;
    SheetEvent drag;
    drag.type = (int) SheetEventType::Drag;
    drag.value = 0.25f;
    const auto events = block ({ noteOn (0, 70, 127), controller (0, 1, 127), noteOn (5, 71, 127), pitchBend (5, 0),
                                 controller (5, 1, 0), noteOn (6, 72, 127), controller (7, 1, 127) },
                               64, { drag });
    Lines got;
    for (const auto& e : events)
        got.push_back (describe (e));
    EXPECT_EQ (got, (Lines { "0 drag 0.2500", "0 wheel 1.0000", "0 play kind 0 key -1 v 1.0000", "5 bend 1.0000",
                             "5 wheel 0.0000", "5 play kind 0 key -1 v 1.0000", "6 play kind 0 key -1 v 1.0000",
                             "7 wheel 1.0000" }));
}

TEST_F (EventQueues, MessagesThatAreNotOursAreIgnored)
{
    const uint8_t sysex[] = { 0xf0, 0x7e, 0x7f, 0x09, 0x01, 0xf7 };
    const uint8_t shortNote[] = { 0x90, 60 };
    const uint8_t programChange[] = { 0xc0, 5 };
    const uint8_t clock[] = { 0xf8 };
    const uint8_t dataOnly[] = { 60, 100, 0 };
    const uint8_t otherController[] = { 0xb0, 7, 100 };
    queues.beginBlock (64, panel);
    queues.updatePlayMode();
    queues.handleMidi (sysex, (int) sizeof sysex, 0);
    queues.handleMidi (shortNote, (int) sizeof shortNote, 0);
    queues.handleMidi (programChange, (int) sizeof programChange, 0);
    queues.handleMidi (clock, (int) sizeof clock, 0);
    queues.handleMidi (dataOnly, (int) sizeof dataOnly, 0);
    queues.handleMidi (otherController, (int) sizeof otherController, 0);
    queues.handleMidi (nullptr, 3, 0);
    queues.endBlock();
    EXPECT_EQ (queues.eventCount(), 0);
    EXPECT_EQ (queues.heldNotes (0), 0);
}

TEST_F (EventQueues, StrikeRequestWaitsForItsModelOrAFixedTime)
{
    panel.keyMode = 0;
    panel.beater = 5;
    panel.hardness = 0.25f;
    model.ready = true;
    model.strikeX = 0.3;
    model.strikeY = 0.6;

    // At the model's own strike point (within 0.0015): the next block plays it, before its notes.
    queues.requestStrike (0.3014f, 0.5986f, 0.7f);
    auto events = block ({ noteOn (0, 70, 127), noteOff (1, 70) });
    ASSERT_EQ (events.size(), 2u);
    EXPECT_EQ (events[0].type, (int) SheetEventType::Play);
    EXPECT_EQ (events[0].offset, 0);
    EXPECT_EQ (events[0].strike.kind, 0);
    EXPECT_EQ (events[0].strike.beater, 5);
    EXPECT_FLOAT_EQ (events[0].strike.hardness, 0.25f);
    EXPECT_FLOAT_EQ (events[0].strike.velocity, 0.7f);
    EXPECT_EQ (events[0].strike.keySlot, -1);
    EXPECT_FALSE (queues.isStrikePending());

    // Elsewhere: it waits until the rebuilt model is in.
    queues.requestStrike (0.5f, 0.5f, 0.9f);
    EXPECT_TRUE (block ({}).empty());
    model.strikeX = 0.5;
    model.strikeY = 0.5;
    model.ready = false; // an install still waiting
    EXPECT_TRUE (block ({}).empty());
    model.ready = true;
    EXPECT_EQ (block ({}).size(), 1u);

    // Never matched: it plays once the blocks before have added up to 0.15 s.
    const struct { double rate; int blockSize; int blocksBefore; } waits[] = {
        { 48000.0, 512, 15 },  // 7200 samples: 14 blocks are 7168, 15 are 7680
        { 48000.0, 100, 72 },  // exactly 7200
        { 44100.0, 1, 6615 },
        { 96000.0, 1024, 15 }, // 14400
        { 0.0, 7200, 1 },      // no rate yet counts as 48000
    };
    model.ready = false;
    for (const auto& w : waits)
    {
        model.sampleRate = w.rate;
        queues.requestStrike (0.1f, 0.1f, 0.5f);
        int blocks = 0;
        while (block ({}, w.blockSize).empty() && blocks < 100000)
            ++blocks;
        EXPECT_EQ (blocks, w.blocksBefore) << w.rate << " Hz, blocks of " << w.blockSize;
    }

    // The view's strike never scrapes: a panel set to "Designed scrape" strikes, "Pluck" plucks.
    model.ready = true;
    model.strikeX = model.strikeY = 0.1;
    for (const auto& [gesture, kind] : { std::pair { 2, 0 }, { 1, 1 }, { 0, 0 } })
    {
        panel.gesture = gesture;
        queues.requestStrike (0.1f, 0.1f, 0.5f);
        events = block ({});
        ASSERT_EQ (events.size(), 1u);
        EXPECT_EQ (events[0].strike.kind, kind) << gesture;
    }

    // Dropped, or forgotten by a reset: nothing plays.
    queues.requestStrike (0.1f, 0.1f, 0.5f);
    queues.dropPendingStrike();
    EXPECT_TRUE (block ({}).empty());
    queues.requestStrike (0.1f, 0.1f, 0.5f);
    queues.reset();
    EXPECT_TRUE (block ({}).empty());
}

TEST_F (EventQueues, ResetForgetsHeldNotesDampingAndThePlayMode)
{
    block ({ noteOn (0, C2, 100), noteOn (0, E3, 100), pitchBend (0, 0, 3), noteOn (0, 70, 100, 3) });
    queues.reset();
    EXPECT_EQ (queues.lastPlayMode(), -1);
    panel.keyMode = 0;
    EXPECT_EQ (lines ({ noteOff (0, E3), noteOff (0, C2), noteOff (0, 70, 3) }), Lines {});
}

// A dense block with everything at once stays inside the fixed queues, and no call of a block
// allocates or locks.
TEST_F (EventQueues, DenseBlockAllocatesNothingAndTakesNoLock)
{
    KESTRILON_REQUIRE_ALLOCATION_COUNTING();

    std::array<std::array<uint8_t, 3>, 160> midi {};
    int count = 0;
    for (int i = 0; i < 64; ++i)
        midi[(size_t) count++] = { 0x90, (uint8_t) (36 + i % 30), 100 };
    for (int i = 0; i < 24; ++i)
        midi[(size_t) count++] = { 0xb0, 1, (uint8_t) i };
    for (int i = 0; i < 24; ++i)
        midi[(size_t) count++] = { 0xe0, 0, (uint8_t) (i * 5) };
    for (int i = 0; i < 24; ++i)
        midi[(size_t) count++] = { 0xa0, (uint8_t) i, 90 };
    for (int i = 0; i < 23; ++i)
        midi[(size_t) count++] = { 0x80, (uint8_t) (36 + i % 30), 0 };
    midi[(size_t) count++] = { 0xb0, 123, 0 };
    SheetEvent hold;
    hold.type = (int) SheetEventType::Hold;

    long allocations = 0, frees = 0, locks = 0;
    for (const int keyMode : { 0, 1, 0 })
    {
        panel.keyMode = keyMode;
        panel.gesture = 2;
        queues.requestStrike (0.2f, 0.2f, 1.0f);
        kestrilon::test::AllocationGuard guard;
        queues.beginBlock (512, panel);
        queues.addControlEvent (hold);
        queues.updateStrikeRequest (model);
        queues.updatePlayMode();
        for (int i = 0; i < count; ++i)
            queues.handleMidi (midi[(size_t) i].data(), 3, i * 3);
        queues.endBlock();
        allocations += guard.allocations();
        frees += guard.frees();
        locks += guard.locks();
        EXPECT_LE (queues.eventCount(), InstrumentEventQueues::mergedCapacity);
    }
    EXPECT_EQ (allocations, 0);
    EXPECT_EQ (frees, 0);
    EXPECT_EQ (locks, 0);
}

} // namespace
