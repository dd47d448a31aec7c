// The reverb processor in process: bus layouts, channel routing, sidechain, MIDI bend and mod
// wheel, meters and telemetry, every factory programme rendered at three rates and four block
// sizes, and a callback that allocates nothing.
#include "reverb/FactoryPrograms.h"
#include "reverb/KestrilonProcessor.h"
#include "tests/reverb/ReverbBusLayouts.h"
#include "tests/support/AllocationGuard.h"

#include <gtest/gtest.h>

#include <limits>

#include <chrono>
#include <cmath>
#include <memory>
#include <thread>
#include <tuple>
#include <vector>

namespace
{

using kestrilon::KestrilonProcessor;
using Set = juce::AudioChannelSet;

using kestrilon::test::reverbLayout;

// Takes the value in the parameter's own units and normalises it, since setValueNotifyingHost
// expects 0 to 1. The assertion leaves only this helper, so the calling test continues after an
// unknown id.
void setRaw (KestrilonProcessor& processor, const char* id, float value)
{
    auto* p = processor.parameters.getParameter (id);
    ASSERT_NE (p, nullptr) << id;
    p->setValueNotifyingHost (p->convertTo0to1 (value));
}

// The inverse of setRaw. An unknown id gives 0 without recording a failure.
float rawOf (KestrilonProcessor& processor, const char* id)
{
    auto* p = processor.parameters.getParameter (id);
    return p == nullptr ? 0.0f : p->convertFrom0to1 (p->getValue());
}

/** A processor with the given buses, prepared at the rate. */
std::unique_ptr<KestrilonProcessor> preparedProcessor (const Set& in, const Set& out, const Set& side,
                                                       double rate = 48000.0, int block = 512)
{
    // The buses are set before prepareToPlay so that preparation sees the final channel counts.
    // The check is an EXPECT because googletest's fatal assertions need a function returning void.
    auto processor = std::make_unique<KestrilonProcessor>();
    EXPECT_TRUE (processor->setBusesLayout (reverbLayout (in, out, side)));
    // Stores the rate and block size in the JUCE base class, as a host wrapper does; prepareToPlay
    // only receives them as arguments.
    processor->setRateAndBufferSizeDetails (rate, block);
    processor->prepareToPlay (rate, block);
    return processor;
}

// JUCE passes inputs and outputs in one shared buffer, so it needs the larger total. Stereo in and
// out with a stereo sidechain has 4 inputs and 2 outputs, hence 4 channels.
int bufferChannels (const KestrilonProcessor& processor)
{
    return juce::jmax (processor.getTotalNumInputChannels(), processor.getTotalNumOutputChannels());
}

/** Runs the buffer through the processor in consecutive blocks of the given size. */
void processInBlocks (KestrilonProcessor& processor, juce::AudioBuffer<float>& audio, int block)
{
    juce::MidiBuffer midi;
    for (int start = 0; start < audio.getNumSamples(); start += block)
    {
        // The last block may be short: 24000 samples in blocks of 256 make 93 full blocks and one
        // of 192.
        const int n = juce::jmin (block, audio.getNumSamples() - start);
        // The view points into the caller's samples at an offset, so the output replaces the input
        // in place without a copy.
        juce::AudioBuffer<float> view (audio.getArrayOfWritePointers(), audio.getNumChannels(), start, n);
        processor.processBlock (view, midi);
    }
}

// Writes uniform noise between -amplitude and +amplitude. One generator runs on through the
// channels, so they differ from each other, while the seed makes each run the same.
void fillNoise (juce::AudioBuffer<float>& audio, int firstChannel, int channels, float amplitude, juce::int64 seed)
{
    juce::Random random (seed);
    for (int ch = firstChannel; ch < firstChannel + channels; ++ch)
        for (int i = 0; i < audio.getNumSamples(); ++i)
            audio.setSample (ch, i, amplitude * (2.0f * random.nextFloat() - 1.0f));
}

// ---------------------------------------------------------------------------------------------

TEST (ReverbProcessor, StartsWithTheEditorsValuesBeforeAnyBlock)
{
    KestrilonProcessor processor;
    EXPECT_EQ (processor.getName(), "Kestrilon Reverb");
    EXPECT_TRUE (processor.acceptsMidi());
    EXPECT_FALSE (processor.producesMidi());
    EXPECT_FLOAT_EQ (processor.telemetry.limiterGain.load(), 1.0f);
    EXPECT_FLOAT_EQ (processor.telemetry.sloshX.load(), 0.5f);
    EXPECT_FLOAT_EQ (processor.telemetry.sloshY.load(), 0.75f);
    EXPECT_EQ (processor.telemetry.inRms.load(), 0.0f);
    EXPECT_EQ (processor.telemetry.outPeak.load(), 0.0f);
    EXPECT_EQ (processor.programIndex.load(), 0);
    EXPECT_TRUE (processor.programSelected.load());
    // Constructing a processor must not start the update thread; the result stays idle.
    EXPECT_FALSE (processor.updateChecker.isThreadRunning());
    EXPECT_EQ (processor.updateChecker.getThreadName(), "Kestrilon update check");
    EXPECT_EQ (processor.updateChecker.getResult().status, kestrilon::UpdateStatus::idle);

    // Three buses in order; the sidechain starts disabled.
    ASSERT_EQ (processor.getBusCount (true), 2);
    // The bus counts are asserted because the getBus results below are dereferenced.
    ASSERT_EQ (processor.getBusCount (false), 1);
    EXPECT_EQ (processor.getBus (true, 0)->getName(), "Input");
    EXPECT_EQ (processor.getBus (false, 0)->getName(), "Output");
    EXPECT_EQ (processor.getBus (true, 1)->getName(), "Sidechain");
    EXPECT_FALSE (processor.getBus (true, 1)->isEnabled());
    EXPECT_EQ (processor.getMainBusNumInputChannels(), 2);
    EXPECT_EQ (processor.getMainBusNumOutputChannels(), 2);
}

TEST (ReverbProcessor, AcceptsTheMainAndSidechainLayoutsItCanRender)
{
    for (const auto& c : kestrilon::test::reverbBusCases())
    {
        SCOPED_TRACE (c.name);
        // A new processor for each case, so a refused layout can be compared with the default
        // buses, not with those an earlier case left.
        KestrilonProcessor processor;
        EXPECT_EQ (processor.checkBusesLayoutSupported (reverbLayout (c.in, c.out, c.side)), c.accepted);
        // A refused layout leaves the buses as they were.
        EXPECT_EQ (processor.setBusesLayout (reverbLayout (c.in, c.out, c.side)), c.accepted);
        if (! c.accepted)
        {
            EXPECT_EQ (processor.getBusesLayout(), reverbLayout (Set::stereo(), Set::stereo(), Set::disabled()));
        }
    }
    // A layout without the sidechain bus at all is judged by the main buses alone.
    juce::AudioProcessor::BusesLayout mainOnly;
    // isBusesLayoutSupported is called directly here, since JUCE's checkBusesLayoutSupported turns
    // down a layout whose bus counts differ from the processor's before asking it.
    mainOnly.inputBuses.add (Set::mono());
    mainOnly.outputBuses.add (Set::stereo());
    EXPECT_TRUE (KestrilonProcessor().isBusesLayoutSupported (mainOnly));
    // The same layout turned round: mono into stereo is accepted, stereo into mono is not.
    mainOnly.outputBuses.getReference (0) = Set::mono();
    mainOnly.inputBuses.getReference (0) = Set::stereo();
    EXPECT_FALSE (KestrilonProcessor().isBusesLayoutSupported (mainOnly));
}

TEST (ReverbProcessor, MeasuresRmsAndPeakOverBothChannels)
{
    constexpr int n = 4800; // a whole number of periods of 100 Hz at 48 kHz
    std::vector<float> sine ((size_t) n), silence ((size_t) n, 0.0f), dc ((size_t) n, -0.25f);
    // One period is 480 samples, so a quarter period falls on sample 120 and the sampled peak
    // reaches 0.8. The 10 whole periods make the RMS 0.8 / sqrt (2).
    for (int i = 0; i < n; ++i)
        sine[(size_t) i] = 0.8f * (float) std::sin (2.0 * juce::MathConstants<double>::pi * 100.0 * i / 48000.0);

    struct Case { const char* name; const float* left; const float* right; int n; float rms, peak; };
    // The RMS pools both channels: a sine of 0.8 has mean square 0.32, and with a silent right
    // side that halves to 0.16, giving 0.4. The peak is a magnitude, so a constant -0.25 reads
    // 0.25. A count of zero or less must give zeros.
    const Case cases[] = {
        { "sine on both (mono source)", sine.data(), sine.data(), n, 0.8f / std::sqrt (2.0f), 0.8f },
        { "sine left, silence right", sine.data(), silence.data(), n, 0.4f, 0.8f },
        { "negative constant right", silence.data(), dc.data(), n, 0.25f / std::sqrt (2.0f), 0.25f },
        { "no samples", sine.data(), sine.data(), 0, 0.0f, 0.0f },
        { "negative count", sine.data(), sine.data(), -5, 0.0f, 0.0f },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto levels = kestrilon::measureLevels (c.n, c.left, c.right);
        EXPECT_NEAR (levels.rms, c.rms, 1e-5f);
        EXPECT_NEAR (levels.peak, c.peak, 1e-6f);
    }
}

// ---------------------------------------------------------------------------------------------
// MIDI: pitch bend and controller 1, the last of a block winning, kept across blocks.

TEST (ReverbProcessor, ReadsPitchBendAndModWheelFromTheBlocksMidi)
{
    auto processor = preparedProcessor (Set::stereo(), Set::stereo(), Set::disabled());
    juce::AudioBuffer<float> audio (2, 64);

    // The bend is 14 bits, msb * 128 + lsb, centred on 8192 and scaled by 8192. An msb of 0x60 is
    // 12288, hence 0.5; 0x20 is 4096, hence -0.5; the top value 16383 gives 8191 / 8192, just
    // short of 1.
    const auto bendBytes = [] (int channel, int lsb, int msb) {
        return juce::MidiMessage ((juce::uint8) (0xe0 | (channel - 1)), (juce::uint8) lsb, (juce::uint8) msb);
    };
    const juce::uint8 sysexData[] = { 0x7e, 0x7f, 0x09, 0x01 };

    struct Case { const char* name; std::vector<juce::MidiMessage> events; float bend, wheel; };
    const std::vector<Case> cases = {
        { "bend fully down", { bendBytes (1, 0x00, 0x00) }, -1.0f, 0.0f },
        { "bend centre", { bendBytes (1, 0x00, 0x40) }, 0.0f, 0.0f },
        { "bend fully up", { bendBytes (1, 0x7f, 0x7f) }, 8191.0f / 8192.0f, 0.0f },
        { "bend on channel 16", { bendBytes (16, 0x00, 0x60) }, 0.5f, 0.0f },
        { "two bends: the later wins", { bendBytes (1, 0x00, 0x60), bendBytes (1, 0x00, 0x20) }, -0.5f, 0.0f },
        { "mod wheel full", { juce::MidiMessage::controllerEvent (1, 1, 127) }, 0.0f, 1.0f },
        { "mod wheel then volume", { juce::MidiMessage::controllerEvent (1, 1, 127),
                                     juce::MidiMessage::controllerEvent (1, 7, 10) }, 0.0f, 1.0f },
        { "volume alone", { juce::MidiMessage::controllerEvent (1, 7, 100) }, 0.0f, 0.0f },
        { "system exclusive", { juce::MidiMessage::createSysExMessage (sysexData, (int) sizeof (sysexData)) }, 0.0f, 0.0f },
        { "notes", { juce::MidiMessage::noteOn (1, 60, 1.0f), juce::MidiMessage::noteOff (1, 60) }, 0.0f, 0.0f },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Clears the bend and wheel kept from the previous case, so that a case without such a
        // message can expect 0.
        processor->reset();
        juce::MidiBuffer midi;
        int position = 0;
        // Rising positions keep the events in list order, which is what decides the later of two
        // bends.
        for (const auto& e : c.events)
            midi.addEvent (e, position++);
        audio.clear();
        processor->processBlock (audio, midi);
        EXPECT_FLOAT_EQ (processor->plateEngine().bend.target, c.bend);
        EXPECT_FLOAT_EQ (processor->plateEngine().wheel.target, c.wheel);

        // The values stay until the next message, reset or prepare.
        juce::MidiBuffer none;
        processor->processBlock (audio, none);
        EXPECT_FLOAT_EQ (processor->plateEngine().bend.target, c.bend);
        EXPECT_FLOAT_EQ (processor->plateEngine().wheel.target, c.wheel);
    }

    // Leaves both values away from zero, a bend of -1 and a wheel of 64 / 127, so the zeros below
    // can only come from prepareToPlay. The empty block afterwards shows that the old values are
    // not sent to the engine again.
    juce::MidiBuffer midi;
    midi.addEvent (bendBytes (1, 0x00, 0x00), 0);
    midi.addEvent (juce::MidiMessage::controllerEvent (1, 1, 64), 1);
    processor->processBlock (audio, midi);
    processor->prepareToPlay (48000.0, 512);
    juce::MidiBuffer none;
    processor->processBlock (audio, none);
    EXPECT_EQ (processor->plateEngine().bend.target, 0.0f);
    EXPECT_EQ (processor->plateEngine().wheel.target, 0.0f);
}

// ---------------------------------------------------------------------------------------------
// Channel routing.

TEST (ReverbProcessor, MonoInputFeedsBothEngineInputsAndMetersChannelZero)
{
    auto processor = preparedProcessor (Set::mono(), Set::stereo(), Set::disabled());
    // With no wet signal the output should be the dry input bit for bit, which allows exact
    // comparison below.
    setRaw (*processor, "mix", 0.0f);
    processor->reset(); // the mix takes its new value at once

    juce::AudioBuffer<float> audio (2, 4096);
    fillNoise (audio, 0, 1, 0.5f, 11);
    // A sized AudioBuffer starts with undefined contents and the noise fills channel 0 only, so
    // channel 1 is silenced before the stray values go in.
    audio.applyGain (1, 0, audio.getNumSamples(), 0.0f);
    for (int i = 0; i < 1000; i += 3)
        audio.setSample (1, i, 123.0f); // what a host may leave in an output-only channel
    // A deep copy, needed because processBlock overwrites its buffer.
    const juce::AudioBuffer<float> input (audio);

    juce::MidiBuffer midi;
    processor->processBlock (audio, midi);

    const float* in = input.getReadPointer (0);
    for (int i = 0; i < audio.getNumSamples(); ++i)
    {
        ASSERT_EQ (audio.getSample (0, i), in[i]) << i;
        ASSERT_EQ (audio.getSample (1, i), in[i]) << i;
    }
    // Channel 0 is passed for both sides, so the mono level equals that of one channel. Had the
    // meter read channel 1, its peak would be 123 instead of at most 0.5.
    const auto expected = kestrilon::measureLevels (input.getNumSamples(), in, in);
    EXPECT_FLOAT_EQ (processor->telemetry.inRms.load(), expected.rms);
    EXPECT_FLOAT_EQ (processor->telemetry.inPeak.load(), expected.peak);
    EXPECT_FLOAT_EQ (processor->telemetry.outRms.load(), expected.rms);
}

TEST (ReverbProcessor, MonoOutputCarriesTheAverageOfTheStereoWetSignal)
{
    // The two processors differ only in their output bus, so with the same input the mono result
    // can be checked against the stereo one sample by sample.
    auto stereo = preparedProcessor (Set::mono(), Set::stereo(), Set::disabled());
    auto mono = preparedProcessor (Set::mono(), Set::mono(), Set::disabled());
    for (auto* p : { stereo.get(), mono.get() })
    {
        setRaw (*p, "mix", 1.0f);
        // Makes the fully wet mix apply from the first sample instead of gliding in.
        p->reset();
    }

    constexpr int n = 24000;
    juce::AudioBuffer<float> wide (2, n), narrow (1, n);
    wide.clear();
    narrow.clear();
    fillNoise (wide, 0, 1, 0.7f, 5);
    // Keeps only the first 2400 samples, 50 ms at 48 kHz, so that most of the comparison covers
    // the plates ringing out. It must come before the copy to narrow.
    wide.applyGain (0, 2400, n - 2400, 0.0f);
    narrow.copyFrom (0, 0, wide, 0, 0, n);

    processInBlocks (*stereo, wide, 256);
    processInBlocks (*mono, narrow, 256);

    double wetEnergy = 0.0;
    for (int i = 0; i < n; ++i)
    {
        const float average = (wide.getSample (0, i) + wide.getSample (1, i)) * 0.5f;
        ASSERT_NEAR (narrow.getSample (0, i), average, 1e-6f) << i;
        // Two silent outputs would also agree, so the energy of the average is summed and checked
        // after the loop.
        wetEnergy += (double) average * average;
    }
    EXPECT_GT (wetEnergy, 1.0); // the plates really rang
}

// With the sidechain bus enabled (mono or stereo) and the sidechain switched on, the sidechain's
// level drives the follower; a disabled bus or the switch off leaves it at rest.
TEST (ReverbProcessor, SidechainDrivesTheFollowerOnlyWhenEnabledAndSwitchedOn)
{
    struct Case { const char* name; Set side; bool switchOn; bool drives; };
    const Case cases[] = {
        { "stereo sidechain, on", Set::stereo(), true, true },
        { "mono sidechain, on", Set::mono(), true, true },
        { "stereo sidechain, switched off", Set::stereo(), false, false },
        { "sidechain bus disabled, on", Set::disabled(), true, false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto processor = preparedProcessor (Set::stereo(), Set::stereo(), c.side);
        setRaw (*processor, "sc_on", c.switchOn ? 1.0f : 0.0f);
        setRaw (*processor, "sc_slosh", 1.0f);
        setRaw (*processor, "sc_whoop", 1.0f);

        // Gives 4 channels with a stereo sidechain, 3 with a mono one and 2 when the bus is
        // disabled. The sidechain follows the main pair, so it begins at channel 2.
        const int channels = bufferChannels (*processor);
        juce::AudioBuffer<float> audio (channels, 512);
        juce::MidiBuffer midi;
        // 40 blocks of 512 samples are about 0.43 s at 48 kHz, time for the follower to rise past
        // the thresholds below.
        for (int block = 0; block < 40; ++block)
        {
            // Needed in each round: the previous call left its output in channels 0 and 1, which
            // would otherwise return as main input.
            audio.clear();
            if (channels > 2)
                fillNoise (audio, 2, channels - 2, 0.9f, block); // only the sidechain is loud
            processor->processBlock (audio, midi);
        }
        const float slosh = processor->telemetry.sidechainSloshDrive.load();
        const float whoop = processor->telemetry.sidechainWhoopDrive.load();
        if (c.drives)
        {
            EXPECT_GT (slosh, 0.3f);
            EXPECT_GT (whoop, 0.3f);
        }
        else
        {
            // Exactly zero, not merely small: without an enabled and switched-on sidechain nothing
            // may reach the follower.
            EXPECT_EQ (slosh, 0.0f);
            EXPECT_EQ (whoop, 0.0f);
        }
        // The main input was silent: whatever came out came from the plates, not the sidechain.
        EXPECT_EQ (processor->telemetry.inPeak.load(), 0.0f);
    }
}

TEST (ReverbProcessor, EmptyBlockReadsZeroMetersAndStillRefreshesTelemetry)
{
    auto processor = preparedProcessor (Set::stereo(), Set::stereo(), Set::disabled());
    // Longer than the 512 samples prepared for, yet the analyser is expected to take all 700.
    juce::AudioBuffer<float> audio (2, 700);
    fillNoise (audio, 0, 2, 0.8f, 3);
    juce::MidiBuffer midi;
    processor->processBlock (audio, midi);
    ASSERT_GT (processor->telemetry.inPeak.load(), 0.5f);
    const int fifoIndex = processor->analyser.fifoIndex;
    EXPECT_EQ (fifoIndex, 700);

    // Planted values that the empty block must overwrite; if it returned before refreshing
    // telemetry, -3 would still be there.
    processor->telemetry.limiterGain.store (-3.0f);
    processor->telemetry.sloshY.store (-3.0f);
    juce::AudioBuffer<float> empty (2, 0);
    processor->processBlock (empty, midi);
    EXPECT_EQ (processor->telemetry.inRms.load(), 0.0f);
    EXPECT_EQ (processor->telemetry.inPeak.load(), 0.0f);
    EXPECT_EQ (processor->telemetry.outRms.load(), 0.0f);
    EXPECT_EQ (processor->telemetry.outPeak.load(), 0.0f);
    // No samples arrived, so the analyser window must not advance.
    EXPECT_EQ (processor->analyser.fifoIndex, fifoIndex);
    EXPECT_EQ (processor->telemetry.limiterGain.load(), processor->plateEngine().getLimiterGain());
    EXPECT_EQ (processor->telemetry.sloshY.load(), processor->plateEngine().getSloshY());

    // Prepare and reset restart the analyser window; its rate follows the prepared rate.
    processor->reset();
    EXPECT_EQ (processor->analyser.fifoIndex, 0);
    processor->prepareToPlay (96000.0, 128);
    EXPECT_EQ (processor->analyser.sampleRate.load(), 96000.0);
    // A NaN rate must fall back to 48000 and not keep the 96000 set just before.
    processor->prepareToPlay (std::numeric_limits<double>::quiet_NaN(), 128);
    EXPECT_EQ (processor->analyser.sampleRate.load(), 48000.0);
}

// ---------------------------------------------------------------------------------------------
// Every factory programme at three rates and four block sizes: finite, within the ceiling.

class ProgrammeRenders : public testing::TestWithParam<std::tuple<double, int>>
{
};

TEST_P (ProgrammeRenders, StayFiniteAndWithinTheCeiling)
{
    const double rate = std::get<0> (GetParam());
    const int block = std::get<1> (GetParam());
    // Half a second of audio: 22050, 24000 or 48000 samples depending on the rate.
    const int n = (int) (rate * 0.5);

    for (int program = 0; program < kestrilon::factoryProgramCount; ++program)
    {
        SCOPED_TRACE (kestrilon::factoryPrograms()[(size_t) program].name);
        // A new processor for each programme, so no tail from the one before can hide in the
        // result. The programme is chosen before prepareToPlay, so preparation already sees its
        // values.
        KestrilonProcessor processor;
        processor.setCurrentProgram (program);
        processor.setRateAndBufferSizeDetails (rate, block);
        processor.prepareToPlay (rate, block);

        juce::AudioBuffer<float> audio (2, n);
        fillNoise (audio, 0, 2, 1.0f, program + 1);
        processInBlocks (processor, audio, block);

        // The wet path never leaves the limiter above 1.98; the dry path is the input (at most 1).
        const float mix = rawOf (processor, "mix");
        // The bound for a linear mix of the two paths, with a little room for rounding. At a mix
        // of 0.35 it is 0.693 + 0.65 = 1.343.
        const float ceiling = 1.98f * mix + (1.0f - mix) + 1e-5f;
        long nans = 0, infinities = 0, subnormals = 0;
        float peak = 0.0f;
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < n; ++i)
            {
                const float v = audio.getSample (ch, i);
                nans += std::isnan (v) ? 1 : 0;
                infinities += std::isinf (v) ? 1 : 0;
                // Subnormal numbers slow arithmetic down sharply on many processors, so a decaying
                // tail must not end in them.
                subnormals += std::fpclassify (v) == FP_SUBNORMAL ? 1 : 0;
                // Leaves non-finite samples to their own counters, so one infinity does not fail
                // the peak check as well.
                if (std::isfinite (v))
                    peak = std::max (peak, std::abs (v));
            }
        EXPECT_EQ (nans, 0);
        EXPECT_EQ (infinities, 0);
        EXPECT_EQ (subnormals, 0);
        EXPECT_LE (peak, ceiling);
        // Silence would satisfy each limit above, so some output is required.
        EXPECT_GT (peak, 0.0f);
    }
}

// Makes 12 tests, each running the whole programme list. A block of 1 is the smallest possible and
// 511 does not divide evenly into the render.
INSTANTIATE_TEST_SUITE_P (RatesAndBlockSizes, ProgrammeRenders,
                          testing::Combine (testing::Values (44100.0, 48000.0, 96000.0),
                                            testing::Values (1, 64, 511, 1024)));

// ---------------------------------------------------------------------------------------------
// The callback allocates, frees and locks nothing, with MIDI, a stereo sidechain, odd block
// sizes and a new plate geometry arriving from the builder thread while it runs.

TEST (ReverbProcessor, ProcessBlockAllocatesNothing)
{
    KESTRILON_REQUIRE_ALLOCATION_COUNTING();

    auto processor = preparedProcessor (Set::stereo(), Set::stereo(), Set::stereo(), 48000.0, 1024);
    setRaw (*processor, "sc_on", 1.0f);
    setRaw (*processor, "sc_whoop", 0.5f);
    setRaw (*processor, "midi_on", 1.0f);
    setRaw (*processor, "band1Whoop", 0.7f);
    setRaw (*processor, "band2Water", 0.7f);

    juce::AudioBuffer<float> audio (bufferChannels (*processor), 1024);
    // The events are built before the guard exists, because filling a MidiBuffer allocates.
    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::pitchWheel (1, 12000), 0);
    midi.addEvent (juce::MidiMessage::controllerEvent (1, 1, 90), 3);
    const juce::uint8 sysexData[] = { 0x7d, 0x01, 0x02, 0x03, 0x04 };
    midi.addEvent (juce::MidiMessage::createSysExMessage (sysexData, (int) sizeof (sysexData)), 5);
    juce::MidiBuffer noMidi;
    // Includes a single sample, an empty block and the full 1024 that was prepared.
    const int sizes[] = { 1, 64, 511, 1024, 0, 333 };

    // Warm the first blocks up, then ask for a new geometry so that a model is built meanwhile.
    fillNoise (audio, 0, audio.getNumChannels(), 0.5f, 1);
    processor->processBlock (audio, midi);
    // Read before the size changes; read afterwards, it might already include the new model and
    // the loop would wait for another.
    const int installedBefore = processor->plateEngine().modelsInstalled;
    setRaw (*processor, "band1Size", 0.8f);

    long allocations = 0, frees = 0, locks = 0;
    {
        // The scope covers only the calls under test. The counts are copied out before the guard
        // ends and checked outside it, since reporting a failure allocates.
        kestrilon::test::AllocationGuard guard;
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds (20);
        // Runs at least 200 rounds, then goes on only while no new model has been installed, for
        // at most 20 seconds from the start, so a slow builder thread cannot hang the test.
        for (int round = 0; round < 200 || (processor->plateEngine().modelsInstalled == installedBefore
                                             && std::chrono::steady_clock::now() < giveUp); ++round)
        {
            const int n = sizes[round % 6];
            // The view refers to the existing samples, and JUCE keeps the pointers for a few
            // channels inside the object, so creating it does not allocate.
            juce::AudioBuffer<float> view (audio.getArrayOfWritePointers(), audio.getNumChannels(), 0, n);
            // The six sizes repeat in step with this alternation: MIDI goes with 1, 511 and 0
            // samples, no MIDI with 64, 1024 and 333. In the shortest blocks some events therefore
            // lie past the end.
            juce::MidiBuffer& events = round % 2 == 0 ? midi : noMidi;
            processor->processBlock (view, events);
        }
        allocations = guard.allocations();
        frees = guard.frees();
        locks = guard.locks();
    }
    // Without an installation in the guarded stretch, the zero counts would say nothing about the
    // swap to a new model.
    EXPECT_GT (processor->plateEngine().modelsInstalled, installedBefore) << "no model arrived while guarded";
    EXPECT_EQ (allocations, 0);
    EXPECT_EQ (frees, 0);
    EXPECT_EQ (locks, 0);
}

} // namespace
