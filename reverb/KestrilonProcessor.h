#pragma once

#include "reverb/PlateParameters.h"
#include "reverb/PlateTelemetry.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <cstdint>

namespace kestrilon
{

/** Kestrilon Reverb's audio processor: its buses ("Input" and "Output" stereo, an optional stereo
    "Sidechain"), its 99 parameters, the factory programmes and what the audio thread leaves for
    the editor. The audio path is not connected yet: it outputs silence. */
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

    /** The cached references to the parameters' raw values, for readPlateSettings on any thread. */
    const PlateParameterRefs& plateParameterRefs() const { return parameterRefs; }

    // Read by the editor. The tree's state type is "Kestrilon"; it has no undo manager.
    juce::AudioProcessorValueTreeState parameters;
    PlateTelemetry telemetry;
    AnalyserHandoff analyser;

    /** Taken before the parameter tree's own lock whenever the state is copied or replaced; never
        by the audio thread. */
    juce::CriticalSection processorLock;

    /** The factory programme chosen last, and whether the parameters still stand as it left them
        (only loading a state clears it). Written by exchange; read by the editor at any time. */
    std::atomic<int32_t> programIndex { 0 };
    std::atomic<bool> programSelected { true };

private:
    PlateParameterRefs parameterRefs;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (KestrilonProcessor)
};

} // namespace kestrilon
