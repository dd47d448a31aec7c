#pragma once

#include "reverb/PlateParameters.h"
#include "reverb/PlateTelemetry.h"
#include "reverb/engine/PlateEngine.h"
#include "tavo_ui/update/UpdateChecker.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <cstdint>

namespace kestrilon
{

/** RMS and peak of a stereo stretch of samples, linear. */
struct LevelReading
{
    float rms = 0.0f;
    float peak = 0.0f;
};

/** Peak = the largest magnitude over both channels; rms = sqrt ((sum of left² + sum of right²) / 2n),
    summed in double precision. A mono channel passed as both gives that channel's RMS. Both 0 for
    n <= 0. Any thread; no allocation. */
LevelReading measureLevels (int n, const float* left, const float* right) noexcept;

/** Turns a state saved before the Air control existed, when it was stored as "decaySlope", into
    the current form: a "decaySlope" PARAM child becomes an "air" child of (1 - value) / 0.9
    (limited to 0..1; a missing or non-finite value counts as 0.5) unless the state already has an
    "air" child, and is then removed. Any thread, on a tree nobody else touches. */
void migrateDecaySlope (juce::ValueTree& state);

/** Kestrilon Reverb's audio processor: its buses ("Input" and "Output" stereo, an optional stereo
    "Sidechain"), its 99 parameters, the plate engine, the factory programmes, the state block and
    what the audio thread leaves for the editor. */
class KestrilonProcessor : public juce::AudioProcessor
{
public:
    /** Largest state block setStateInformation reads. */
    static constexpr int maxStateBytes = 1048576;

    KestrilonProcessor();
    ~KestrilonProcessor() override;

    const juce::String getName() const override;
    void prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock) override;
    void releaseResources() override;
    void processBlock (juce::AudioBuffer<float>& audio, juce::MidiBuffer& midi) override;
    using juce::AudioProcessor::processBlock;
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

    /** The DSP, for reading its state after a block (telemetry, tests). Only the processor drives it. */
    const PlateEngine& plateEngine() const { return engine; }

    // Read by the editor. The tree's state type is "Kestrilon"; it has no undo manager.
    juce::AudioProcessorValueTreeState parameters;

private:
    PlateParameterRefs parameterRefs;
    PlateEngine engine;

public:
    PlateTelemetry telemetry;
    AnalyserHandoff analyser;

    /** Asks for a newer release; never started by the processor, only by the editor. */
    UpdateChecker updateChecker;

    /** Taken before the parameter tree's own lock whenever the state is copied or replaced; never
        by the audio thread. */
    juce::CriticalSection processorLock;

    /** The factory programme chosen last, and whether the parameters still stand as it left them
        (only loading a state clears it). Written by exchange; read by the editor at any time. */
    std::atomic<int32_t> programIndex { 0 };
    std::atomic<bool> programSelected { true };

private:
    void readMidi (const juce::MidiBuffer& midi) noexcept;

    // Last pitch bend (-1..1) and mod wheel (0..1) of the MIDI input; audio thread.
    float pitchBend = 0.0f;
    float modWheel = 0.0f;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (KestrilonProcessor)
};

} // namespace kestrilon
