// Both VST3 bundles, loaded through JUCE's own hosting, make no heap call on the processing thread:
// every bus enabled (the reverb's sidechain too), MIDI and noise in, at several block sizes.
// The test executable's malloc, calloc, realloc, free and their aligned forms stand in for the
// loaded plug-in's, so the allocation guard counts what the plug-in and JUCE's wrapper around it do.
#include "tests/reverb/ReverbBusLayouts.h"
#include "tests/support/AllocationGuard.h"
#include "tests/support/VstHost.h"

#include <gtest/gtest.h>

#include <thread>

namespace
{

using kestrilon::test::AllocationGuard;
using kestrilon::test::VstHost;

struct AllocationCase
{
    const char* label;
    const char* binaryDir;   // the bundle's Contents/<architecture> folder
    bool sidechain;          // the reverb: main stereo in and out, and a stereo sidechain
    int blockSize;
};

void PrintTo (const AllocationCase& c, std::ostream* os) { *os << c.label << " " << c.blockSize; }

std::vector<AllocationCase> allocationCases()
{
    std::vector<AllocationCase> cases;
    for (const int block : { 64, 511, 1024 })
    {
        cases.push_back ({ "Instrument", KESTRILON_INSTRUMENT_VST3_BINARY_DIR, false, block });
        cases.push_back ({ "Reverb", KESTRILON_REVERB_VST3_BINARY_DIR, true, block });
    }
    return cases;
}

/** Switches one of the reverb's Off/On parameters as a host does, by the number the wrapper gives
    the parameter's string id. */
void switchOn (VstHost& host, const juce::String& id)
{
    auto* p = host.parameter (juce::String (id.hashCode() & 0x7fffffff));
    ASSERT_NE (p, nullptr) << id;
    p->setValue (1.0f);
}

class PluginAllocationInHost : public testing::TestWithParam<AllocationCase>
{
};

TEST_P (PluginAllocationInHost, ProcessingMakesNoHeapCall)
{
    KESTRILON_REQUIRE_ALLOCATION_COUNTING();
    const AllocationCase& c = GetParam();
    const auto bundle = juce::File (c.binaryDir).getParentDirectory().getParentDirectory();
    juce::String error;
    auto host = VstHost::load (bundle, error);
    ASSERT_NE (host, nullptr) << error;

    if (c.sidechain)
    {
        switchOn (*host, "sc_on");
        switchOn (*host, "midi_on");
        using Set = juce::AudioChannelSet;
        const auto layout = kestrilon::test::reverbLayout (Set::stereo(), Set::stereo(), Set::stereo());
        ASSERT_TRUE (host->prepare (48000.0, c.blockSize, &layout));
    }
    else
    {
        ASSERT_TRUE (host->prepare (48000.0, c.blockSize));
    }
    auto& plugin = host->plugin();
    for (int bus = 0; bus < plugin.getBusCount (true); ++bus)
        ASSERT_TRUE (plugin.getBus (true, bus)->isEnabled()) << "input bus " << bus;

    // Every block's audio and MIDI are made beforehand: only the plug-in's process call is counted.
    constexpr int blocks = 48;
    constexpr int firstCounted = 16;   // JUCE's host side grows its event list once, early on
    const int channels = juce::jmax (plugin.getTotalNumInputChannels(), plugin.getTotalNumOutputChannels());
    std::vector<juce::AudioBuffer<float>> audio;
    std::vector<juce::MidiBuffer> midi ((size_t) blocks);
    juce::Random random (20);
    for (int b = 0; b < blocks; ++b)
    {
        audio.emplace_back (channels, c.blockSize);
        for (int ch = 0; ch < channels; ++ch)
            for (int i = 0; i < c.blockSize; ++i)
                audio.back().setSample (ch, i, 0.4f * (2.0f * random.nextFloat() - 1.0f));
        auto& events = midi[(size_t) b];
        const int note = 36 + (b * 7) % 30;
        events.addEvent (juce::MidiMessage::noteOn (1, note, (juce::uint8) 100), 0);
        events.addEvent (juce::MidiMessage::pitchWheel (1, (b * 997) % 16384), c.blockSize / 3);
        events.addEvent (juce::MidiMessage::controllerEvent (1, 1, (b * 13) % 128), c.blockSize / 2);
        events.addEvent (juce::MidiMessage::noteOff (1, note), c.blockSize - 1);
    }

    long allocations = 0, frees = 0;
    int countedBlocks = 0;
    // A host's own processing thread, as an audio device would run it.
    std::thread processing ([&] {
        for (int b = 0; b < blocks; ++b)
        {
            AllocationGuard guard;
            plugin.processBlock (audio[(size_t) b], midi[(size_t) b]);
            if (b >= firstCounted)
            {
                allocations += guard.allocations();
                frees += guard.frees();
                ++countedBlocks;
            }
        }
    });
    processing.join();

    EXPECT_EQ (countedBlocks, blocks - firstCounted);
    EXPECT_EQ (allocations, 0) << "heap allocations in " << countedBlocks << " blocks";
    EXPECT_EQ (frees, 0) << "frees in " << countedBlocks << " blocks";
    for (const auto& block : audio)
        EXPECT_TRUE (kestrilon::test::SampleCensus::of (block).allFinite());
}

INSTANTIATE_TEST_SUITE_P (Products, PluginAllocationInHost, testing::ValuesIn (allocationCases()),
                          [] (const testing::TestParamInfo<AllocationCase>& info) {
                              return std::string (info.param.label) + std::to_string (info.param.blockSize);
                          });

} // namespace
