#pragma once

#include "instrument/SheetParameters.h"

#include <juce_audio_processors/juce_audio_processors.h>

namespace kestrilon
{

/** Kestrilon Instrument's audio processor. For now a shell with the instrument's identity, bus (one
    stereo output "Output", no input) and its 27 parameters, that renders silence. */
class SheetProcessor : public juce::AudioProcessor
{
public:
    SheetProcessor();
    ~SheetProcessor() override;

    const juce::String getName() const override;
    void prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock) override;
    void releaseResources() override;
    void processBlock (juce::AudioBuffer<float>& audio, juce::MidiBuffer& midi) override;
    double getTailLengthSeconds() const override;
    bool acceptsMidi() const override;
    bool producesMidi() const override;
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

    juce::AudioProcessorValueTreeState& parameterTree() { return parameters; }

    /** The cached addresses of the parameters' raw values, for readSheetSettings on any thread. */
    const SheetParameterRefs& sheetParameterRefs() const { return parameterRefs; }

private:
    juce::AudioProcessorValueTreeState parameters;
    SheetParameterRefs parameterRefs;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SheetProcessor)
};

} // namespace kestrilon
