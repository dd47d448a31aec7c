#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

namespace kestrilon::test
{

/** A VST3 plug-in loaded from its bundle through JUCE's own VST3 hosting, driven as a host drives
    it. Message thread only, like a host's plug-in management. */
class VstHost
{
public:
    /** Loads the first plug-in class of the bundle; null with the reason in `error` on failure. */
    static std::unique_ptr<VstHost> load (const juce::File& bundle, juce::String& error);

    ~VstHost();

    const juce::PluginDescription& description() const { return desc; }
    juce::AudioPluginInstance& plugin() { return *instance; }

    /** Applies the bus layout (false when the plug-in refuses it) and prepares for playback. */
    bool prepare (double sampleRate, int blockSize, const juce::AudioProcessor::BusesLayout* layout = nullptr);

    /** Runs consecutive blocks of at most the prepared size over the whole buffer. The MIDI events
        keep their sample positions relative to the buffer's start. */
    void process (juce::AudioBuffer<float>& audio, const juce::MidiBuffer& midi = {});

    /** Renders `numSamples` of output with silent inputs and the given MIDI. */
    juce::AudioBuffer<float> render (int numSamples, const juce::MidiBuffer& midi = {});

    juce::AudioProcessorParameter* parameter (const juce::String& idOrName);
    juce::MemoryBlock state();
    void restore (const juce::MemoryBlock& block);

    double sampleRate() const { return rate; }
    int blockSize() const { return block; }

private:
    VstHost() = default;

    juce::AudioPluginFormatManager formats;
    juce::PluginDescription desc;
    std::unique_ptr<juce::AudioPluginInstance> instance;
    double rate = 48000.0;
    int block = 512;
    bool prepared = false;
};

/** Counts samples that are NaN, infinite or subnormal, and the peak magnitude. */
struct SampleCensus
{
    long nans = 0, infinities = 0, subnormals = 0;
    float peak = 0.0f;

    static SampleCensus of (const juce::AudioBuffer<float>& audio);
    bool allFinite() const { return nans == 0 && infinities == 0; }
};

} // namespace kestrilon::test
