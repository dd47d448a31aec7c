/*
 * Loads a VST3 bundle into a JUCE plug-in instance and drives it as an offline host would. The
 * order is load, then prepare, then process or render. prepare stores the block size by which
 * process later slices its buffers, and render is process run over a cleared buffer. SampleCensus
 * needs no plug-in and tallies the sample values of a finished buffer.
 */
#include "tests/support/VstHost.h"

#include <cmath>

namespace kestrilon::test
{

std::unique_ptr<VstHost> VstHost::load (const juce::File& bundle, juce::String& error)
{
    if (! bundle.exists())
    {
        error = "no plug-in at " + bundle.getFullPathName();
        return nullptr;
    }

    std::unique_ptr<VstHost> host (new VstHost());
    // The format manager owns the format once it is added; the raw pointer is kept only for the
    // scan below.
    auto* format = new juce::VST3PluginFormat();
    host->formats.addFormat (format);

    juce::OwnedArray<juce::PluginDescription> found;
    format->findAllTypesForFile (found, bundle.getFullPathName());
    if (found.isEmpty())
    {
        error = "no VST3 class found in " + bundle.getFullPathName();
        return nullptr;
    }

    host->desc = *found[0];
    // On failure createPluginInstance fills in error, and the half-built host is freed on return.
    host->instance = host->formats.createPluginInstance (host->desc, host->rate, host->block, error);
    if (host->instance == nullptr)
        return nullptr;
    return host;
}

VstHost::~VstHost()
{
    if (instance != nullptr && prepared)
        instance->releaseResources();
    instance.reset();
}

bool VstHost::prepare (double sampleRate, int blockSize, const juce::AudioProcessor::BusesLayout* layout)
{
    // Release comes before the layout change because buses must not change while the plug-in is
    // prepared. If the layout is refused, the plug-in stays unprepared and the old rate and block
    // size remain.
    if (prepared)
    {
        instance->releaseResources();
        prepared = false;
    }
    if (layout != nullptr && ! instance->setBusesLayout (*layout))
        return false;

    rate = sampleRate;
    block = blockSize;
    instance->setRateAndBufferSizeDetails (rate, block);
    instance->prepareToPlay (rate, block);
    prepared = true;
    return true;
}

void VstHost::process (juce::AudioBuffer<float>& audio, const juce::MidiBuffer& midi)
{
    const int total = audio.getNumSamples();
    juce::MidiBuffer blockMidi;
    // With a block size of 512, 1000 samples run as 512 and then 488. An event at 600 falls in the
    // second block at position 88, and one at exactly 512 goes to that block's start.
    for (int start = 0; start < total; start += block)
    {
        const int n = juce::jmin (block, total - start);
        blockMidi.clear();
        for (const auto meta : midi)
            if (meta.samplePosition >= start && meta.samplePosition < start + n)
                blockMidi.addEvent (meta.getMessage(), meta.samplePosition - start);

        // The view points into the caller's memory, so the plug-in's output replaces the input in
        // place.
        juce::AudioBuffer<float> view (audio.getArrayOfWritePointers(), audio.getNumChannels(), start, n);
        instance->processBlock (view, blockMidi);
    }
}

juce::AudioBuffer<float> VstHost::render (int numSamples, const juce::MidiBuffer& midi)
{
    // processBlock uses one buffer for input and output, so it needs the larger of the two channel
    // counts.
    const int channels = juce::jmax (instance->getTotalNumInputChannels(), instance->getTotalNumOutputChannels());
    juce::AudioBuffer<float> audio (channels, numSamples);
    audio.clear();
    process (audio, midi);
    return audio;
}

juce::AudioProcessorParameter* VstHost::parameter (const juce::String& idOrName)
{
    // The first parameter to match by ID or by name wins, so an earlier name beats a later ID.
    for (auto* p : instance->getParameters())
    {
        if (auto* withId = dynamic_cast<juce::HostedAudioProcessorParameter*> (p))
            if (withId->getParameterID() == idOrName)
                return p;
        if (p->getName (256) == idOrName)
            return p;
    }
    return nullptr;
}

juce::MemoryBlock VstHost::state()
{
    juce::MemoryBlock block;
    instance->getStateInformation (block);
    return block;
}

void VstHost::restore (const juce::MemoryBlock& stateBlock)
{
    instance->setStateInformation (stateBlock.getData(), (int) stateBlock.getSize());
}

SampleCensus SampleCensus::of (const juce::AudioBuffer<float>& audio)
{
    SampleCensus c;
    for (int ch = 0; ch < audio.getNumChannels(); ++ch)
    {
        const float* x = audio.getReadPointer (ch);
        for (int i = 0; i < audio.getNumSamples(); ++i)
        {
            const float v = x[i];
            if (std::isnan (v))
                ++c.nans;
            else if (std::isinf (v))
                ++c.infinities;
            else
            {
                // A subnormal is still finite, so it also counts towards the peak; NaNs and
                // infinities do not.
                if (std::fpclassify (v) == FP_SUBNORMAL)
                    ++c.subnormals;
                c.peak = std::max (c.peak, std::abs (v));
            }
        }
    }
    return c;
}

} // namespace kestrilon::test
