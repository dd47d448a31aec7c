#pragma once

#include "tavo_ui/state/HardenedStateReader.h"

#include <juce_audio_processors/juce_audio_processors.h>

namespace tavo_ui::test
{

/** A processor with one parameter that saves and restores its tree the way the products do:
    binary XML out, the hardened reader in, a wrong root ignored without a word. */
class TestProcessor : public juce::AudioProcessor
{
public:
    explicit TestProcessor (const juce::String& stateType = "TestState")
        : juce::AudioProcessor (BusesProperties()),
          state (*this, nullptr, stateType, createLayout())
    {
    }

    static juce::AudioProcessorValueTreeState::ParameterLayout createLayout()
    {
        juce::AudioProcessorValueTreeState::ParameterLayout layout;
        layout.add (std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { "gain", 1 }, "Gain", 0.0f, 1.0f, 0.5f));
        return layout;
    }

    float gain() const { return state.getRawParameterValue ("gain")->load(); }
    void setGain (float value) { state.getParameter ("gain")->setValueNotifyingHost (value); }

    void getStateInformation (juce::MemoryBlock& destData) override
    {
        ++getStateCalls;
        destData.reset();
        if (returnEmptyState)
            return;
        if (auto xml = state.copyState().createXml())
            copyXmlToBinary (*xml, destData);
    }

    void setStateInformation (const void* data, int sizeInBytes) override
    {
        ++setStateCalls;
        auto xml = hardenedStateParse (data, sizeInBytes, 65536, { "theme" });
        if (xml == nullptr || ! xml->hasTagName (state.state.getType().toString()))
            return;
        state.replaceState (juce::ValueTree::fromXml (*xml));
    }

    const juce::String getName() const override { return "Test"; }
    void prepareToPlay (double, int) override {}
    void releaseResources() override {}
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override {}
    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    juce::AudioProcessorEditor* createEditor() override { return nullptr; }
    bool hasEditor() const override { return false; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return {}; }
    void changeProgramName (int, const juce::String&) override {}

    juce::AudioProcessorValueTreeState state;
    int getStateCalls = 0;
    int setStateCalls = 0;
    bool returnEmptyState = false;
};

} // namespace tavo_ui::test
