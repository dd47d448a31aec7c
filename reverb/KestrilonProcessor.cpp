/*
 * Connects a plate reverb engine to a plugin host. For each audio block the current parameter
 * values and the latest MIDI bend and mod wheel go into the engine, the sound is processed in
 * place, and levels and engine readings are left in atomics for display. prepareToPlay has to run
 * before the first block, since it gives the engine its sample rate. Saved state is the parameter
 * tree as XML with the programme choice added to its root; loading takes that choice off again,
 * converts older trees and only then replaces the live one.
 */
#include "reverb/KestrilonProcessor.h"

#include "reverb/FactoryPrograms.h"
#include "reverb/PlateEditor.h"
#include "reverb/PlateParameterLayout.h"
#include "reverb/engine/PlateModel.h"
#include "tavo_ui/state/HardenedStateReader.h"

#include <algorithm>
#include <cmath>
#include <system_error>

namespace kestrilon
{

LevelReading measureLevels (int n, const float* left, const float* right) noexcept
{
    LevelReading levels;
    if (n <= 0)
        return levels;

    double sumSquares = 0.0;
    float peak = 0.0f;
    for (int i = 0; i < n; ++i)
    {
        // Squares are summed over both channels, hence the division by 2n below: one frame of 0.6
        // and 0.8 sums to 1.0, giving an rms of about 0.707 and a peak of 0.8.
        const double l = left[i], r = right[i];
        sumSquares += l * l + r * r;
        peak = std::max ({ peak, std::abs (left[i]), std::abs (right[i]) });
    }
    levels.rms = (float) std::sqrt (sumSquares / (2.0 * n));
    levels.peak = peak;
    return levels;
}

void migrateDecaySlope (juce::ValueTree& state)
{
    // ValueTree objects are handles to shared nodes, so what the loop finds can be removed from
    // state afterwards. Changing the children only after the loop keeps its indices valid.
    juce::ValueTree decaySlope, air;
    for (int i = 0; i < state.getNumChildren(); ++i)
    {
        const juce::ValueTree child = state.getChild (i);
        if (! child.hasType ("PARAM"))
            continue;
        const juce::String id = child.getProperty ("id").toString();
        if (id == "decaySlope")
            decaySlope = child;
        else if (id == "air")
            air = child;
    }
    // Without the old parameter there is nothing to convert, so running this on an already
    // converted state changes nothing.
    if (! decaySlope.isValid())
        return;

    if (! air.isValid())
    {
        float slope = (float) (double) decaySlope.getProperty ("value", 0.5);
        // This has to come before the clamp, which would let a NaN through.
        if (! std::isfinite (slope))
            slope = 0.5f;
        // A slope of 1 gives 0, 0.5 gives about 0.556 and 0.1 gives 1; anything below 0.1 would
        // exceed 1 and is limited.
        const float value = std::clamp ((1.0f - slope) / 0.9f, 0.0f, 1.0f);
        juce::ValueTree made ("PARAM");
        made.setProperty ("id", "air", nullptr);
        made.setProperty ("value", (double) value, nullptr);
        state.appendChild (made, nullptr);
    }
    state.removeChild (decaySlope, nullptr);
}

// Members are initialised in the order the class declares them, so the parameter tree must stay
// declared before parameterRefs, which is looked up from it. The sidechain bus starts disabled.
KestrilonProcessor::KestrilonProcessor()
    : juce::AudioProcessor (BusesProperties()
                                .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                                .withOutput ("Output", juce::AudioChannelSet::stereo(), true)
                                .withInput ("Sidechain", juce::AudioChannelSet::stereo(), false)),
      parameters (*this, nullptr, "Kestrilon", createParameterLayout()),
      parameterRefs (cachePlateParameters (parameters))
{
}

KestrilonProcessor::~KestrilonProcessor() = default;

const juce::String KestrilonProcessor::getName() const { return "Kestrilon Reverb"; }

void KestrilonProcessor::prepareToPlay (double sampleRate, int)
{
    // Read once, outside the try, so that the fallback applies the same values the failed prepare
    // was given.
    const PlateSettings settings = readPlateSettings (parameterRefs);
    try
    {
        engine.prepare (sampleRate, settings);
    }
    catch (const std::system_error&)
    {
        // The model builder thread could not be started: the plates keep the model built just
        // now, and the controls still act; only geometry changes wait for the next prepare.
        engine.setParametersImmediately (settings);
    }
    pitchBend = 0.0f;
    modWheel = 0.0f;
    resetAnalyser (analyser);
    // The rate the engine runs at: a host rate that is no rate has fallen back to 48 kHz there.
    analyser.sampleRate.store (engine.sampleRate, std::memory_order_relaxed);
}

void KestrilonProcessor::releaseResources() {}

// Keeps only the last bend and wheel value in the buffer, ignoring event positions, so one value
// holds for the whole block. Without new events the earlier values stay in force.
void KestrilonProcessor::readMidi (const juce::MidiBuffer& midi) noexcept
{
    for (const auto event : midi)
    {
        // Skips longer messages such as SysEx; the tests below then ask for exactly three bytes
        // before reading the data bytes.
        if (event.numBytes > 3 || event.numBytes < 1)
            continue;
        const juce::uint8* bytes = event.data;
        // Masking off the low four bits drops the channel number, so messages on every MIDI
        // channel are obeyed.
        const int status = bytes[0] & 0xf0;
        if (status == 0xe0 && event.numBytes == 3)
        {
            // The second data byte holds the upper seven bits: 64 and 0 give 8192 - 8192 = 0, 0
            // and 0 give -1, and 127 and 127 give 8191 / 8192, just under 1.
            const float bend = (float) ((bytes[2] & 0x7f) * 128 + (bytes[1] & 0x7f) - 8192) / 8192.0f;
            pitchBend = bend < -1.0f ? -1.0f : std::min (1.0f, bend);
        }
        else if (status == 0xb0 && event.numBytes == 3 && bytes[1] == 1)
        {
            modWheel = (float) (bytes[2] & 0x7f) / 127.0f;
        }
    }
}

void KestrilonProcessor::processBlock (juce::AudioBuffer<float>& audio, juce::MidiBuffer& midi)
{
    juce::ScopedNoDenormals noDenormals;

    engine.setParameters (readPlateSettings (parameterRefs));
    readMidi (midi);
    engine.setMidiControl (pitchBend, modWheel);

    const int channels = audio.getNumChannels();
    // A buffer without channels counts as empty, so data[0] is never read from it. Parameters and
    // MIDI have already reached the engine by then, and the levels published below are 0.
    const int n = channels > 0 ? audio.getNumSamples() : 0;
    LevelReading inLevels, outLevels;

    if (n > 0)
    {
        float* const* data = audio.getArrayOfWritePointers();
        // The bus is asked as well as the buffer: with mono in and stereo out the buffer has two
        // channels, but the second is no main input, so channel 0 feeds both sides.
        const bool stereoIn = getMainBusNumInputChannels() >= 2 && channels >= 2;
        const bool stereoOut = getMainBusNumOutputChannels() >= 2 && channels >= 2;
        const float* inLeft = data[0];
        const float* inRight = stereoIn ? data[1] : data[0];
        float* outLeft = data[0];
        float* outRight = stereoOut ? data[1] : data[0];

        // The sidechain's channels inside the block, only when the buffer really holds them.
        const float* sideLeft = nullptr;
        const float* sideRight = nullptr;
        if (getBusCount (true) > 1)
        {
            const int sideChannels = getChannelCountOfBus (true, 1);
            const int sideOffset = getChannelIndexInProcessBlockBuffer (true, 1, 0);
            // With stereo main and side buses the offset is 2, and 2 + 2 fits a four-channel
            // buffer. If the channels don't fit, both pointers stay null and the engine runs
            // without a sidechain signal.
            if (sideChannels > 0 && sideOffset + sideChannels <= channels)
            {
                const auto side = getBusBuffer (audio, true, 1);
                sideLeft = side.getReadPointer (0);
                // A mono sidechain is passed as a left pointer with a null right one.
                sideRight = side.getNumChannels() >= 2 ? side.getReadPointer (1) : nullptr;
            }
        }

        // Input and output share channel 0: meter the input before the engine overwrites it.
        inLevels = measureLevels (n, inLeft, inRight);
        engine.process (inLeft, inRight, outLeft, outRight, n, sideLeft, sideRight);
        outLevels = measureLevels (n, outLeft, outRight);

        for (int i = 0; i < n; ++i)
            pushAnalyserSample (analyser, outLeft[i], outRight[i]);
    }

    // Relaxed order makes each value whole but doesn't tie them together, so a reader may see
    // readings from two neighbouring blocks.
    constexpr auto relaxed = std::memory_order_relaxed;
    telemetry.inRms.store (inLevels.rms, relaxed);
    telemetry.inPeak.store (inLevels.peak, relaxed);
    telemetry.outRms.store (outLevels.rms, relaxed);
    telemetry.outPeak.store (outLevels.peak, relaxed);
    telemetry.limiterGain.store (engine.getLimiterGain(), relaxed);
    telemetry.sloshX.store (engine.getSloshX(), relaxed);
    telemetry.sloshY.store (engine.getSloshY(), relaxed);
    telemetry.orbitPhase.store (engine.getOrbitPhase(), relaxed);
    telemetry.sidechainWhoopDrive.store (engine.sidechainWhoopDrive(), relaxed);
    telemetry.sidechainSloshDrive.store (engine.sidechainSloshDrive(), relaxed);
}

double KestrilonProcessor::getTailLengthSeconds() const
{
    // The longest decay the controls reach (12 s at a band decay of 4: 48 s) with a margin of
    // 10^0.1, stretched by the slowest-decaying metal, plus the longest pre-delay (0.25 s).
    float slowest = 0.0f;
    // Taking the maximum from the table keeps the tail right when a metal is added or changed. A
    // largest factor of 1 would give about 60.7 s.
    for (const auto& metal : PlateMaterialTable)
        slowest = std::max (slowest, metal.decayFactor);
    return 48.0 * std::pow (10.0, 0.1) * (double) slowest + 0.25;
}
bool KestrilonProcessor::acceptsMidi() const { return true; }
bool KestrilonProcessor::producesMidi() const { return false; }

void KestrilonProcessor::reset()
{
    pitchBend = 0.0f;
    modWheel = 0.0f;
    resetAnalyser (analyser);
    engine.reset (readPlateSettings (parameterRefs));
}

juce::AudioProcessorEditor* KestrilonProcessor::createEditor() { return new PlateEditor (*this); }
bool KestrilonProcessor::hasEditor() const { return true; }

int KestrilonProcessor::getNumPrograms() { return factoryProgramCount; }

// The index stored last, even when the parameters have moved on since.
int KestrilonProcessor::getCurrentProgram() { return programIndex.load(); }

void KestrilonProcessor::setCurrentProgram (int index)
{
    // As unsigned, a negative index becomes a huge number, so one comparison rejects both ends; -1
    // turns into 4294967295.
    if ((unsigned int) index >= (unsigned int) factoryProgramCount)
        return;
    // Stored before the parameters move, so a listener that asks for the current programme during
    // those changes already gets the new index.
    programIndex.exchange (index);
    programSelected.exchange (true);
    applyFactoryProgram (*this, parameters, factoryPrograms()[(size_t) index]);
}

const juce::String KestrilonProcessor::getProgramName (int index)
{
    if ((unsigned int) index >= (unsigned int) factoryProgramCount)
        return {};
    return factoryPrograms()[(size_t) index].name;
}

// Factory programmes keep their names.
void KestrilonProcessor::changeProgramName (int, const juce::String&) {}

void KestrilonProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    std::unique_ptr<juce::XmlElement> xml;
    {
        const juce::ScopedLock guard (processorLock);
        // copyState takes the tree's lock while it flushes the parameters and copies the tree.
        const juce::ValueTree copy = parameters.copyState();
        xml = copy.createXml();
    }
    if (xml == nullptr)
        return;

    // These go on the root element beside the tree's own content, because the programme choice is
    // not a parameter.
    xml->setAttribute ("kestrilonProgram", (int) programIndex.load());
    xml->setAttribute ("kestrilonProgramSelected", programSelected.load() ? 1 : 0);
    copyXmlToBinary (*xml, destData);
}

void KestrilonProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    static const juce::StringArray exemptNames { "theme" };

    auto xml = tavo_ui::hardenedStateParse (data, sizeInBytes, maxStateBytes, exemptNames);
    // Data that can't be parsed or has another root tag leaves the parameters and the programme as
    // they were.
    if (xml == nullptr || xml->getTagName() != "Kestrilon")
        return;

    const int index = xml->getStringAttribute ("kestrilonProgram").getIntValue();
    const bool selected = xml->hasAttribute ("kestrilonProgramSelected")
                          && xml->getStringAttribute ("kestrilonProgramSelected").getIntValue() != 0
                          && index >= 0 && index < factoryProgramCount;
    // fromXml turns attributes into tree properties, so these are taken off first to keep them out
    // of the live tree.
    xml->removeAttribute ("kestrilonProgram");
    xml->removeAttribute ("kestrilonProgramSelected");

    juce::ValueTree state = juce::ValueTree::fromXml (*xml);
    // Done while the tree is still local, so it needs no lock and the live parameters never see
    // the old form.
    migrateDecaySlope (state);

    const juce::ScopedLock guard (processorLock);
    parameters.replaceState (state); // under the tree's own lock
    // A saved 7 with the flag set restores 7; a 7 without the flag, or a 23 with it, gives index 0
    // and not selected.
    programIndex.exchange (selected ? index : 0);
    programSelected.exchange (selected);
}

bool KestrilonProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto in = layouts.getMainInputChannelSet();
    const auto out = layouts.getMainOutputChannelSet();
    const auto mono = juce::AudioChannelSet::mono();
    const auto stereo = juce::AudioChannelSet::stereo();

    // Stereo in with mono out is the refused pairing of the two formats; a disabled main bus or a
    // wider one fails too.
    const bool mainOk = (in == mono && out == mono) || (in == mono && out == stereo) || (in == stereo && out == stereo);
    if (! mainOk)
        return false;

    // A layout that lists only the main input is accepted, as is one whose sidechain is disabled.
    if (layouts.inputBuses.size() > 1)
    {
        const auto side = layouts.getChannelSet (true, 1);
        return side.isDisabled() || side == mono || side == stereo;
    }
    return true;
}

} // namespace kestrilon
