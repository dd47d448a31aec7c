// The instrument's audio callback as a whole: the block's MIDI and the editor's requests reach the
// engine as one event list, every factory programme plays within the limiter at every rate and
// block size, and a busy block neither allocates nor locks.
#include "instrument/SheetFactoryPrograms.h"
#include "instrument/SheetProcessor.h"
#include "sheet/engine/SheetEngine.h"
#include "tests/support/AllocationGuard.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>

namespace
{

using kestrilon::SheetEvent;
using kestrilon::SheetEventType;
using kestrilon::SheetProcessor;

// Takes the value in the parameter's own units and maps it to 0..1, the range
// setValueNotifyingHost expects. An unknown id records a fatal failure and returns from here
// before the null pointer is used.
void setParameter (SheetProcessor& p, const char* id, float realValue)
{
    auto* parameter = p.parameterTree().getParameter (id);
    ASSERT_NE (parameter, nullptr) << id;
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (realValue));
}

// Copies out the event list of the latest processBlock, trimmed to the count returned. The next
// block replaces that list, so read it before processing again.
std::vector<SheetEvent> blockEvents (const SheetProcessor& p)
{
    std::array<SheetEvent, 88> copy {};
    const int n = p.copyBlockEvents (copy.data(), (int) copy.size());
    return { copy.begin(), copy.begin() + n };
}

TEST (InstrumentCallback, EditorRequestsAndMidiBecomeOneListControlFirst)
{
    SheetProcessor p;
    // With key mode 0 each key plays the panel's gesture, so the test's notes need not match an
    // articulation key.
    setParameter (p, "keyMode", 0.0f);
    p.prepareToPlay (48000.0, 256);
    juce::AudioBuffer<float> audio (2, 256);
    juce::MidiBuffer midi;

    p.setViewGesture (true, 0.3f, 0.4f, 2.0f);
    p.setScrapeButtonHeld (true);
    // The note goes in before the controller at the same sample, yet the wheel is expected first
    // below: on equal offsets, control events precede notes.
    midi.addEvent (juce::MidiMessage::noteOn (1, 70, (juce::uint8) 127), 100);
    midi.addEvent (juce::MidiMessage::controllerEvent (1, 1, 127), 100);
    midi.addEvent (juce::MidiMessage::pitchWheel (1, 0), 300); // beyond the block: its last sample
    p.processBlock (audio, midi);
    // The callback empties the buffer it was given, which lets the test reuse it for the next
    // block without repeating these messages.
    EXPECT_TRUE (midi.isEmpty());

    const auto events = blockEvents (p);
    ASSERT_EQ (events.size(), 5u);
    EXPECT_EQ (events[0].type, (int) SheetEventType::Drag);
    EXPECT_FLOAT_EQ (events[0].value, 1.0f); // the pressure clamped
    EXPECT_FLOAT_EQ (events[0].x, 0.3f);
    EXPECT_EQ (events[1].type, (int) SheetEventType::Hold);
    EXPECT_EQ (events[2].type, (int) SheetEventType::Wheel);
    EXPECT_EQ (events[2].offset, 100);
    EXPECT_EQ (events[3].type, (int) SheetEventType::Play);
    EXPECT_EQ (events[3].offset, 100);
    // A bend is recognised by its shake field rather than by its type. Its position 300 is clamped
    // to 255, the last sample of a 256-sample block.
    EXPECT_EQ (events[4].shake, 1);
    EXPECT_EQ (events[4].offset, 255);
    EXPECT_EQ (p.sheetEngine().getStrikeCount(), 1);

    // The strike request plays first among the notes.
    p.requestStrikeAt (0.72f, 0.39f, 0.5f);
    midi.addEvent (juce::MidiMessage::noteOn (1, 71, (juce::uint8) 127), 0);
    p.processBlock (audio, midi);
    const auto next = blockEvents (p);
    // Only the request and the new note appear: the drag and the held button have not changed
    // since the last block, so they are not sent again.
    ASSERT_EQ (next.size(), 2u);
    EXPECT_FLOAT_EQ (next[0].strike.velocity, 0.5f);
    EXPECT_FLOAT_EQ (next[1].strike.velocity, 1.0f);

    // A reset forgets the held notes: the change away from the panel's designed scrape then has
    // no scrape to stop.
    setParameter (p, "gesture", 2.0f);
    // This block lets the engine side see the designed scrape while notes 70 and 71 are still
    // held, since neither was ever released. Without the reset that follows, leaving that gesture
    // would send a scrape stop.
    p.processBlock (audio, midi);
    p.reset();
    setParameter (p, "gesture", 0.0f);
    p.processBlock (audio, midi);
    EXPECT_TRUE (blockEvents (p).empty());
    p.releaseResources();
}

TEST (InstrumentCallback, AllSoundOffSilencesFromItsOwnSample)
{
    SheetProcessor p;
    setParameter (p, "keyMode", 0.0f);
    p.prepareToPlay (48000.0, 512);
    juce::AudioBuffer<float> audio (2, 512);
    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::noteOn (1, 70, (juce::uint8) 127), 0);
    p.processBlock (audio, midi);
    // The note from the previous block is still ringing here, so the message has sound to cut in
    // the middle of a block.
    midi.addEvent (juce::MidiMessage::allSoundOff (1), 440);
    p.processBlock (audio, midi);
    for (int c = 0; c < 2; ++c)
    {
        // Samples 400 to 439 must still sound, which shows that the cut is not moved to the start
        // of the block.
        EXPECT_GT (audio.getMagnitude (c, 400, 40), 0.0f);
        // The remaining 72 samples (512 - 440) must be exactly zero, so neither a fade nor a
        // delayed tail may pass the cut.
        EXPECT_EQ (audio.getMagnitude (c, 440, 72), 0.0f);
    }
    p.releaseResources();
}

TEST (InstrumentCallback, EmptyBlockStillAppliesItsEventsAndClearsTheMidi)
{
    SheetProcessor p;
    setParameter (p, "keyMode", 0.0f);
    p.prepareToPlay (48000.0, 256);
    juce::AudioBuffer<float> empty (2, 0);
    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::noteOn (1, 70, (juce::uint8) 127), 0);
    p.processBlock (empty, midi);
    EXPECT_TRUE (midi.isEmpty());
    EXPECT_EQ (p.sheetEngine().getStrikeCount(), 1);

    // A mono buffer gets the left pickup's sound.
    juce::AudioBuffer<float> mono (1, 256);
    // The MIDI buffer is already empty, so any sound here comes from the strike taken in during
    // the block of no samples.
    p.processBlock (mono, midi);
    EXPECT_GT (mono.getMagnitude (0, 0, 256), 0.0f);
    p.releaseResources();
}

// Every factory programme struck at several velocities, at three rates and four block sizes,
// rings above -60 dBFS, stays finite and never passes the limiter's ceiling.
TEST (InstrumentCallback, EveryFactoryProgrammeRingsWithinTheCeilingAtEveryRateAndBlockSize)
{
    const double rates[] = { 44100.0, 48000.0, 96000.0 };
    const int blockSizes[] = { 1, 64, 511, 1024 };
    const int velocities[] = { 127, 40, 1 };
    // -60 dBFS as a linear amplitude: 10^-3, or 0.001.
    const float floor = std::pow (10.0f, -60.0f / 20.0f);

    for (int programme = 0; programme < kestrilon::sheetFactoryProgramCount; ++programme)
    {
        SheetProcessor p;
        p.setCurrentProgram (programme);
        // Set after the programme is chosen, so that loading the programme cannot override it.
        setParameter (p, "keyMode", 0.0f);
        for (const double rate : rates)
        {
            // Prepared once per rate for the largest block; the smaller sizes then run under the
            // same preparation.
            p.prepareToPlay (rate, 1024);
            for (size_t b = 0; b < std::size (blockSizes); ++b)
            {
                const int blockSize = blockSizes[b];
                // Pairs sizes with velocities instead of trying every combination: 1 with 127, 64
                // with 40, 511 with 1, and 1024 wraps round to 127.
                const int velocity = velocities[b % std::size (velocities)];
                // Clears the previous run's ring, which could otherwise lift the peak above the
                // floor even if this strike were silent.
                p.reset();
                // At 44100 Hz this is 8820 samples. The loop runs whole blocks, so blocks of 511
                // render 18 of them, 9198 samples.
                const int total = (int) (rate * 0.2);
                juce::AudioBuffer<float> audio (2, blockSize);
                float peak = 0.0f;
                long bad = 0;
                for (int start = 0; start < total; start += blockSize)
                {
                    juce::MidiBuffer midi;
                    if (start == 0)
                        midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) velocity), 0);
                    p.processBlock (audio, midi);
                    for (int c = 0; c < 2; ++c)
                        for (int i = 0; i < blockSize; ++i)
                        {
                            const float s = audio.getSample (c, i);
                            // Counted apart from the peak because std::max (peak, NaN) returns
                            // peak, which would hide a NaN.
                            if (! std::isfinite (s))
                                ++bad;
                            else
                                peak = std::max (peak, std::abs (s));
                        }
                }
                const auto where = ::testing::Message() << p.getProgramName (programme) << ", " << rate << " Hz, blocks of "
                                                        << blockSize << ", velocity " << velocity;
                EXPECT_EQ (bad, 0) << where;
                EXPECT_LE (peak, kestrilon::sheet::SheetEngine::limiterCeiling + 1.0e-6) << where;
                EXPECT_GT (peak, floor) << where;
            }
        }
        p.releaseResources();
    }
}

// A block with 64 notes, controllers, pressure, bend, automation and every editor request in play
// allocates nothing and takes no lock.
TEST (InstrumentCallback, BusyBlocksNeitherAllocateNorLock)
{
    KESTRILON_REQUIRE_ALLOCATION_COUNTING();
    SheetProcessor p;
    p.prepareToPlay (48000.0, 512);
    juce::AudioBuffer<float> audio (2, 512);
    juce::MidiBuffer midi;
    midi.ensureSize (8192);
    // One block runs before counting starts, so work done only on the first callback stays out of
    // the totals.
    p.processBlock (audio, midi);

    long allocations = 0, frees = 0, locks = 0;
    // The key mode flips every six blocks and the gesture changes on each one, so mode changes
    // happen while notes from earlier blocks are still held.
    for (int i = 0; i < 24; ++i)
    {
        // Between blocks, as a host and the editor would: automation, requests, MIDI.
        setParameter (p, "keyMode", (float) (i / 6 % 2));
        setParameter (p, "gesture", (float) (i % 3));
        setParameter (p, "hardness", 0.2f + 0.02f * (float) i);
        p.setViewGesture (i % 2 == 0, 0.3f, 0.4f, 0.5f);
        p.setScrapeButtonHeld (i % 3 == 0);
        p.setDesignerPlayback (i % 4 != 0, i % 3);
        p.requestStrikeAt (0.72f, 0.39f, 0.8f);
        midi.clear();
        // The 64 channel and key pairs are all different: keys repeat after 40 steps and channels
        // after 16, so a pair first recurs after 80. The last note lands at 63 * 7 = 441.
        for (int k = 0; k < 64; ++k)
            midi.addEvent (juce::MidiMessage::noteOn (1 + k % 16, 36 + (k * 7) % 40, (juce::uint8) 100), k * 7);
        for (int k = 0; k < 20; ++k)
        {
            midi.addEvent (juce::MidiMessage::controllerEvent (1, 1, k * 6), k * 20);
            // The bend climbs from the centre to 8192 + 19 * 300 = 13892, within the 14-bit limit
            // of 16383.
            midi.addEvent (juce::MidiMessage::pitchWheel (2, 8192 + k * 300), k * 20 + 1);
            midi.addEvent (juce::MidiMessage::channelPressureChange (3, k * 6), k * 20 + 2);
        }
        // The same formulas as the note-ons, so these release the first 30 notes, all after sample
        // 441. The other 34 stay held into later blocks.
        for (int k = 0; k < 30; ++k)
            midi.addEvent (juce::MidiMessage::noteOff (1 + k % 16, 36 + (k * 7) % 40), 450 + k);
        // Comes after the last release at 479, in blocks 7, 15 and 23, so held notes pile up over
        // several blocks before being dropped.
        if (i % 8 == 7)
            midi.addEvent (juce::MidiMessage::allNotesOff (1), 500);

        // Created after the parameters, requests and MIDI are set up, since those may allocate;
        // only the callback is measured.
        kestrilon::test::AllocationGuard guard;
        p.processBlock (audio, midi);
        allocations += guard.allocations();
        frees += guard.frees();
        locks += guard.locks();
    }
    // Checked after the loop on the sums, which keeps the test framework's own work outside the
    // guard.
    EXPECT_EQ (allocations, 0);
    EXPECT_EQ (frees, 0);
    EXPECT_EQ (locks, 0);
    p.releaseResources();
}

} // namespace
