// The instrument playing MIDI in a VST3 host: silence until the first note, a note sounding from
// its own sample, All Sound Off silencing from its sample on, no MIDI out, and the shake heard
// only in offline renders.
#include "tests/host/InstrumentHost.h"

#include <gtest/gtest.h>

namespace
{

using kestrilon::test::loadInstrument;
using kestrilon::test::SampleCensus;

/** First sample index at which either channel is not exactly 0, or -1. */
int firstSound (const juce::AudioBuffer<float>& audio, int from = 0)
{
    for (int i = from; i < audio.getNumSamples(); ++i)
        for (int c = 0; c < audio.getNumChannels(); ++c)
            if (audio.getSample (c, i) != 0.0f)
                return i;
    return -1;
}

/** Last sample index at which either channel is not exactly 0, or -1. */
int lastSound (const juce::AudioBuffer<float>& audio)
{
    for (int i = audio.getNumSamples(); --i >= 0;)
        for (int c = 0; c < audio.getNumChannels(); ++c)
            if (audio.getSample (c, i) != 0.0f)
                return i;
    return -1;
}

/** Sets a parameter as a host does, by its name and a normalised value. */
void setNormalised (kestrilon::test::VstHost& host, const char* name, float normalised)
{
    auto* parameter = host.parameter (name);
    ASSERT_NE (parameter, nullptr) << name;
    parameter->setValueNotifyingHost (normalised);
}

TEST (InstrumentAudioInHost, SilentUntilTheNoteThenSoundingFromItsSample)
{
    auto host = loadInstrument();
    ASSERT_NE (host, nullptr);
    setNormalised (*host, "Key Mode", 0.0f); // "Same on all keys": every key strikes
    ASSERT_TRUE (host->prepare (48000.0, 512));
    EXPECT_FALSE (host->plugin().producesMidi());

    // Before any note the output is exactly zero, for a good while.
    const auto before = host->render (48000);
    EXPECT_EQ (firstSound (before), -1);

    // A strike at sample 300 of the next block.
    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 110), 300);
    const auto struck = host->render (4096, midi);
    const int first = firstSound (struck);
    EXPECT_GE (first, 300);
    EXPECT_LE (first, 301);
    const auto census = SampleCensus::of (struck);
    EXPECT_TRUE (census.allFinite());
    EXPECT_GT (census.peak, 1.0e-3f);
}

TEST (InstrumentAudioInHost, AllSoundOffSilencesFromItsSampleOn)
{
    auto host = loadInstrument();
    ASSERT_NE (host, nullptr);
    ASSERT_TRUE (host->prepare (48000.0, 512));
    setNormalised (*host, "Key Mode", 0.0f); // "Same on all keys"

    // JUCE's VST3 hosting hands controllers to the plug-in as parameter changes at the start of
    // the block, so the controllers here sit on block boundaries (the processor's own tests place
    // them inside a block).
    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::noteOn (1, 72, (juce::uint8) 127), 0);
    midi.addEvent (juce::MidiMessage::allSoundOff (1), 3072);
    const auto audio = host->render (8192, midi);
    EXPECT_LE (firstSound (audio), 1); // a strike answers within a sample
    EXPECT_GE (firstSound (audio), 0);
    EXPECT_EQ (lastSound (audio), 3071);

    // All Notes Off does the same; the instrument plays again after it.
    midi.clear();
    midi.addEvent (juce::MidiMessage::noteOn (1, 72, (juce::uint8) 127), 0);
    midi.addEvent (juce::MidiMessage::allNotesOff (1), 2048);
    midi.addEvent (juce::MidiMessage::noteOn (1, 72, (juce::uint8) 127), 5000);
    const auto again = host->render (8192, midi);
    EXPECT_GE (firstSound (again, 2048), 5000);
    EXPECT_LE (firstSound (again, 2048), 5001);
}

TEST (InstrumentAudioInHost, NoMidiComesOut)
{
    auto host = loadInstrument();
    ASSERT_NE (host, nullptr);
    ASSERT_TRUE (host->prepare (48000.0, 512));
    juce::AudioBuffer<float> audio (2, 512);
    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 10);
    midi.addEvent (juce::MidiMessage::controllerEvent (1, 1, 64), 20);
    midi.addEvent (juce::MidiMessage::noteOff (1, 60), 30);
    host->plugin().processBlock (audio, midi);
    EXPECT_TRUE (midi.isEmpty());
}

// The shake sounds by itself once set, but only where the host renders offline (a bounce): live,
// the sheet stays silent.
TEST (InstrumentAudioInHost, ShakeSoundsOnlyInOfflineRenders)
{
    for (const bool offline : { false, true })
    {
        auto host = loadInstrument();
        ASSERT_NE (host, nullptr);
        setNormalised (*host, "Shake", 0.8f);
        host->plugin().setNonRealtime (offline);
        ASSERT_TRUE (host->prepare (48000.0, 512));
        const auto audio = host->render (48000);
        const auto census = SampleCensus::of (audio);
        EXPECT_TRUE (census.allFinite());
        if (offline)
            EXPECT_GT (census.peak, 1.0e-3f);
        else
            EXPECT_EQ (census.peak, 0.0f);
    }
}

} // namespace
