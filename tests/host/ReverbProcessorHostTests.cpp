// The built reverb VST3 driven as a host drives it: state round trips, bus layouts, mono input,
// the sidechain, Mix 0, the limiter's ceiling, the tail an impulse leaves, the reported tail
// length, and pitch bend and mod wheel reaching the plates only with MIDI control on.
#include "tests/reverb/ReverbBusLayouts.h"
#include "tests/support/VstHost.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

namespace
{

using kestrilon::test::SampleCensus;
using kestrilon::test::VstHost;
using Set = juce::AudioChannelSet;

constexpr int ourParameterCount = 99;

std::unique_ptr<VstHost> loadReverb()
{
    const auto bundle = juce::File (KESTRILON_REVERB_VST3_BINARY_DIR).getParentDirectory().getParentDirectory();
    juce::String error;
    auto host = VstHost::load (bundle, error);
    EXPECT_NE (host, nullptr) << error;
    return host;
}

/** Our parameters as the host lists them: the first 99, in host order. */
juce::AudioProcessorParameter& parameterAt (VstHost& host, int index)
{
    return *host.plugin().getParameters()[index];
}

// A VST3 host knows a parameter by a number: the wrapper's hash of the parameter's string id.
juce::AudioProcessorParameter* hostParameter (VstHost& host, const juce::String& id)
{
    return host.parameter (juce::String (id.hashCode() & 0x7fffffff));
}

/** Sets one of our continuous parameters to a value in its own units: the host sees normalised
    values, and the plug-in's own text reading gives the mapping. */
void setPlain (VstHost& host, const juce::String& id, float value)
{
    auto* p = hostParameter (host, id);
    ASSERT_NE (p, nullptr) << id;
    p->setValue (p->getValueForText (juce::String (value, 6)));
}

/** Switches an Off/On parameter. */
void setSwitch (VstHost& host, const juce::String& id, bool on)
{
    auto* p = hostParameter (host, id);
    ASSERT_NE (p, nullptr) << id;
    p->setValue (on ? 1.0f : 0.0f);
}

using kestrilon::test::reverbLayout;

void fillNoise (juce::AudioBuffer<float>& audio, int firstChannel, int channels, int start, int end,
                float amplitude, juce::int64 seed)
{
    juce::Random random (seed);
    for (int ch = firstChannel; ch < firstChannel + channels; ++ch)
        for (int i = start; i < end; ++i)
            audio.setSample (ch, i, amplitude * (2.0f * random.nextFloat() - 1.0f));
}

double energyOf (const juce::AudioBuffer<float>& audio, int start, int end)
{
    double sum = 0.0;
    for (int ch = 0; ch < audio.getNumChannels(); ++ch)
        for (int i = start; i < end; ++i)
            sum += (double) audio.getSample (ch, i) * audio.getSample (ch, i);
    return sum;
}

/** The 60 dB decay time of an impulse response from its backward-integrated energy, fitted
    between -5 and -35 dB (extrapolated to 60 dB). */
double decayTimeOf (const juce::AudioBuffer<float>& response, int start, double rate)
{
    const int n = response.getNumSamples();
    std::vector<double> remaining ((size_t) (n - start) + 1, 0.0);
    for (int i = n - 1; i >= start; --i)
    {
        double e = 0.0;
        for (int ch = 0; ch < response.getNumChannels(); ++ch)
            e += (double) response.getSample (ch, i) * response.getSample (ch, i);
        remaining[(size_t) (i - start)] = remaining[(size_t) (i - start) + 1] + e;
    }
    const double total = remaining[0];
    int at5 = -1, at35 = -1;
    for (size_t i = 0; i < remaining.size(); ++i)
    {
        const double db = 10.0 * std::log10 (remaining[i] / total + 1e-300);
        if (at5 < 0 && db <= -5.0)
            at5 = (int) i;
        if (at35 < 0 && db <= -35.0)
            at35 = (int) i;
    }
    if (at5 < 0 || at35 < 0)
        return -1.0;
    return 2.0 * (at35 - at5) / rate;
}

// ---------------------------------------------------------------------------------------------

TEST (ReverbProcessorInHost, StateRoundTripsEveryParameterThroughANewInstance)
{
    auto first = loadReverb();
    ASSERT_NE (first, nullptr);
    ASSERT_TRUE (first->prepare (48000.0, 256));
    juce::Random random (1234);
    std::vector<float> chosen;
    for (int i = 0; i < ourParameterCount; ++i)
    {
        chosen.push_back (random.nextFloat());
        parameterAt (*first, i).setValue (chosen.back());
    }
    first->render (512); // the plug-in processes with the new values
    const auto block = first->state();
    ASSERT_GT (block.getSize(), 0u);

    // The plug-in keeps each value on its parameter's step; the host learns the stepped values
    // when the plug-in reports them, as it does on loading a state.
    first->restore (block);
    std::vector<float> set;
    for (int i = 0; i < ourParameterCount; ++i)
        set.push_back (parameterAt (*first, i).getValue());
    int moved = 0;
    for (int i = 0; i < ourParameterCount; ++i)
        moved += std::abs (set[(size_t) i] - chosen[(size_t) i]) < 0.2f ? 1 : 0; // choices round to a step
    EXPECT_GT (moved, 90);

    auto second = loadReverb();
    ASSERT_NE (second, nullptr);
    ASSERT_TRUE (second->prepare (48000.0, 256));
    second->restore (block);
    for (int i = 0; i < ourParameterCount; ++i)
        EXPECT_NEAR (parameterAt (*second, i).getValue(), set[(size_t) i], 1e-6f) << parameterAt (*second, i).getName (100);

    // And what the second instance saves loads back into the first unchanged.
    for (int i = 0; i < ourParameterCount; ++i)
        parameterAt (*first, i).setValue (0.5f);
    first->restore (second->state());
    for (int i = 0; i < ourParameterCount; ++i)
        EXPECT_NEAR (parameterAt (*first, i).getValue(), set[(size_t) i], 1e-6f) << i;

    // A block that is not a state of ours changes nothing.
    juce::MemoryBlock junk (64, true);
    first->restore (junk);
    for (int i = 0; i < ourParameterCount; ++i)
        EXPECT_NEAR (parameterAt (*first, i).getValue(), set[(size_t) i], 1e-6f) << i;
}

TEST (ReverbProcessorInHost, AcceptsAndRefusesBusLayouts)
{
    auto host = loadReverb();
    ASSERT_NE (host, nullptr);
    EXPECT_EQ (host->plugin().getBusCount (true), 2);
    EXPECT_EQ (host->plugin().getBusCount (false), 1);

    for (const auto& c : kestrilon::test::reverbBusCases())
    {
        SCOPED_TRACE (c.name);
        // A VST3 host switches a bus off without asking the plug-in; the wrapper then feeds
        // silence to the stereo input the processor keeps.
        if (c.in.isDisabled())
            continue;
        const auto layout = reverbLayout (c.in, c.out, c.side);
        EXPECT_EQ (host->prepare (48000.0, 128, &layout), c.accepted);
        if (c.accepted)
        {
            EXPECT_EQ (host->plugin().getBusesLayout(), layout);
            const auto out = host->render (4096);
            EXPECT_TRUE (SampleCensus::of (out).allFinite());
        }
    }
}

TEST (ReverbProcessorInHost, MixZeroPassesTheInputUnchangedInStereoAndFromMono)
{
    for (const bool monoIn : { false, true })
    {
        SCOPED_TRACE (monoIn ? "mono in, stereo out" : "stereo");
        auto host = loadReverb();
        ASSERT_NE (host, nullptr);
        const auto layout = reverbLayout (monoIn ? Set::mono() : Set::stereo(), Set::stereo(), Set::disabled());
        ASSERT_TRUE (host->prepare (48000.0, 512, &layout));
        setPlain (*host, "mix", 0.0f);

        constexpr int n = 96000;
        juce::AudioBuffer<float> audio (2, n);
        audio.clear();
        fillNoise (audio, 0, monoIn ? 1 : 2, 0, n, 0.8f, 17);
        const juce::AudioBuffer<float> input (audio);
        host->process (audio);

        // Once the mix has glided to 0 (well within half a second) the output is the input.
        for (int ch = 0; ch < 2; ++ch)
            for (int i = n / 2; i < n; ++i)
                ASSERT_EQ (audio.getSample (ch, i), input.getSample (monoIn ? 0 : ch, i)) << ch << " " << i;
    }
}

TEST (ReverbProcessorInHost, WetPathStaysUnderTheLimiterCeilingWhenOverdriven)
{
    auto host = loadReverb();
    ASSERT_NE (host, nullptr);
    setPlain (*host, "mix", 1.0f);
    setPlain (*host, "inGain", 2.0f);
    setPlain (*host, "decay", 12.0f);
    for (int b = 1; b <= 4; ++b)
    {
        setPlain (*host, "band" + juce::String (b) + "Decay", 4.0f);
        setPlain (*host, "band" + juce::String (b) + "Level", 2.0f);
    }
    ASSERT_TRUE (host->prepare (48000.0, 512));

    constexpr int n = 48000 * 3;
    juce::AudioBuffer<float> audio (2, n);
    fillNoise (audio, 0, 2, 0, n, 1.0f, 99);
    // Full-scale square bursts on top of the noise push the plates far past the ceiling.
    for (int i = 0; i < n; ++i)
        if ((i / 2400) % 4 == 0)
            for (int ch = 0; ch < 2; ++ch)
                audio.setSample (ch, i, (i / 40) % 2 == 0 ? 1.0f : -1.0f);
    host->process (audio);

    const auto census = SampleCensus::of (audio);
    EXPECT_TRUE (census.allFinite());
    EXPECT_LE (census.peak, 1.98f);
    EXPECT_GT (census.peak, 1.0f) << "the test should overdrive the wet path";
}

TEST (ReverbProcessorInHost, AnImpulsesTailLastsAsTheDecaySays)
{
    // Steel plates, band decay 1: every mode below 1 kHz rings for between the Decay time and
    // 1.26 times it, the higher ones for less, so the late tail follows the Decay control.
    const double rate = 48000.0;
    std::vector<double> measured;
    for (const float decay : { 1.0f, 4.0f })
    {
        SCOPED_TRACE (decay);
        auto host = loadReverb();
        ASSERT_NE (host, nullptr);
        setPlain (*host, "mix", 1.0f);
        setPlain (*host, "decay", decay);
        ASSERT_TRUE (host->prepare (rate, 512));

        const int n = (int) (rate * (decay * 2.0 + 0.5));
        juce::AudioBuffer<float> audio (2, n);
        audio.clear();
        audio.setSample (0, 0, 1.0f);
        audio.setSample (1, 0, 1.0f);
        host->process (audio);
        EXPECT_TRUE (SampleCensus::of (audio).allFinite());

        const double t60 = decayTimeOf (audio, 0, rate);
        EXPECT_GT (t60, 0.7 * decay);
        EXPECT_LT (t60, 1.3 * decay);
        measured.push_back (t60);

        // Past twice the decay time the tail has fallen far below its start.
        const int window = (int) (rate * 0.1);
        EXPECT_LT (energyOf (audio, n - window, n), 1e-5 * energyOf (audio, 0, window));
    }
    ASSERT_EQ (measured.size(), 2u);
    EXPECT_NEAR (measured[1] / measured[0], 4.0, 0.8);
}

TEST (ReverbProcessorInHost, ReportsTheTailLength)
{
    auto host = loadReverb();
    ASSERT_NE (host, nullptr);
    for (const double rate : { 44100.0, 48000.0, 96000.0 })
    {
        ASSERT_TRUE (host->prepare (rate, 512));
        // A VST3 host learns the tail in whole samples.
        EXPECT_NEAR (host->plugin().getTailLengthSeconds(), 109.02115557901605, 1.0 / rate) << rate;
    }
}

/** Mix 1 with every band's whoop and water full, so that a whoop or slosh drive moves the plates:
    a burst of noise into the main input, the sidechain bus as given with its channels loud or
    silent, the Off/On parameter `switchId` as given, and the MIDI. Returns the main output. */
juce::AudioBuffer<float> renderMovingPlates (const char* switchId, bool switchOn, const Set& side, bool loudSidechain,
                                             const juce::MidiBuffer& midi = {})
{
    auto host = loadReverb();
    EXPECT_NE (host, nullptr);
    if (host == nullptr)
        return {};
    setPlain (*host, "mix", 1.0f);
    setSwitch (*host, switchId, switchOn);
    setPlain (*host, "sc_whoop", 1.0f);
    setPlain (*host, "sc_slosh", 1.0f);
    for (int b = 1; b <= 4; ++b)
    {
        setPlain (*host, "band" + juce::String (b) + "Whoop", 1.0f);
        setPlain (*host, "band" + juce::String (b) + "Water", 1.0f);
    }
    const auto layout = reverbLayout (Set::stereo(), Set::stereo(), side);
    EXPECT_TRUE (host->prepare (48000.0, 256, &layout));

    constexpr int n = 48000;
    juce::AudioBuffer<float> audio (2 + side.size(), n);
    audio.clear();
    fillNoise (audio, 0, 2, 0, 4800, 0.5f, 8);
    if (loudSidechain && side.size() > 0)
        fillNoise (audio, 2, side.size(), 0, n, 0.9f, 31);
    host->process (audio, midi);
    juce::AudioBuffer<float> main (2, n);
    for (int ch = 0; ch < 2; ++ch)
        main.copyFrom (ch, 0, audio, ch, 0, n);
    return main;
}

double differenceOf (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
    juce::AudioBuffer<float> d (a);
    for (int ch = 0; ch < d.getNumChannels(); ++ch)
        d.addFrom (ch, 0, b, ch, 0, b.getNumSamples(), -1.0f);
    return energyOf (d, 0, d.getNumSamples());
}

TEST (ReverbProcessorInHost, SidechainModulatesThePlatesOnlyWhenEnabledAndSwitchedOn)
{
    const auto quiet = renderMovingPlates ("sc_on", true, Set::stereo(), false);
    const double signal = energyOf (quiet, 0, quiet.getNumSamples());
    ASSERT_GT (signal, 1.0);

    EXPECT_GT (differenceOf (quiet, renderMovingPlates ("sc_on", true, Set::stereo(), true)), 0.01 * signal);
    EXPECT_GT (differenceOf (quiet, renderMovingPlates ("sc_on", true, Set::mono(), true)), 0.01 * signal);
    // Switched off, or with the bus disabled, the sidechain's level does not reach the plates.
    EXPECT_EQ (differenceOf (quiet, renderMovingPlates ("sc_on", false, Set::stereo(), true)), 0.0);
    EXPECT_EQ (differenceOf (quiet, renderMovingPlates ("sc_on", true, Set::disabled(), false)), 0.0);
}

TEST (ReverbProcessorInHost, PitchBendAndModWheelActOnlyWithMidiControlOn)
{
    juce::MidiBuffer bend, wheel, both;
    bend.addEvent (juce::MidiMessage::pitchWheel (1, 16383), 2000);
    wheel.addEvent (juce::MidiMessage::controllerEvent (1, 1, 127), 2000);
    both.addEvents (bend, 0, -1, 0);
    both.addEvents (wheel, 0, -1, 0);
    const juce::MidiBuffer none;
    const auto render = [] (bool midiControl, const juce::MidiBuffer& midi) {
        return renderMovingPlates ("midi_on", midiControl, Set::disabled(), false, midi);
    };

    const auto offPlain = render (false, none);
    const auto onPlain = render (true, none);
    ASSERT_EQ (offPlain.getNumSamples(), 48000);
    const double signal = energyOf (onPlain, 0, onPlain.getNumSamples());
    ASSERT_GT (signal, 1.0);

    // With MIDI control off the gestures change nothing at all; with it on each reshapes the tail.
    EXPECT_EQ (differenceOf (offPlain, render (false, both)), 0.0);
    EXPECT_EQ (differenceOf (offPlain, onPlain), 0.0);
    EXPECT_GT (differenceOf (onPlain, render (true, bend)), 0.01 * signal);
    EXPECT_GT (differenceOf (onPlain, render (true, wheel)), 0.01 * signal);
}

} // namespace
