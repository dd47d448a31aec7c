#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

namespace kestrilon
{

/** Kestrilon Reverb's audio processor. For now a shell with the reverb's identity and buses
    ("Input" and "Output" stereo, an optional stereo "Sidechain") that outputs silence. */
class KestrilonProcessor : public juce::AudioProcessor
{
public:
    KestrilonProcessor();
    ~KestrilonProcessor() override;

    const juce::String getName() const override;
    void prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock) override;
    void releaseResources() override;
    void processBlock (juce::AudioBuffer<float>& audio, juce::MidiBuffer& midi) override;
    double getTailLengthSeconds() const override;
    bool acceptsMidi() const override;
    bool producesMidi() const override;
    void reset() override;
    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override;
    int getNumPrograms() override;
    int getCurrentProgram() override;
    void setCurrentProgram (int index) override;
    const juce::String getProgramName (int index) override;
    void changeProgramName (int index, const juce::String& newName) override;
    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;
    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (KestrilonProcessor)
};

} // namespace kestrilon
