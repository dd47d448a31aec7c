/*
 * Gives the state tests a small processor whose behaviour they can steer and observe. Saving
 * copies the parameter tree to XML and then to binary; restoring parses the bytes under limits and
 * replaces the whole tree if the root type matches. Both calls count themselves first, so refused
 * and empty states are counted too.
 */
#pragma once

#include "tavo_ui/state/HardenedStateReader.h"
#include "tests/support/BareProcessor.h"

#include <juce_audio_processors/juce_audio_processors.h>

namespace tavo_ui::test
{

/** A processor with one parameter that saves and restores its tree the way the products do:
    binary XML out, the hardened reader in, a wrong root ignored without a word. */
class TestProcessor : public kestrilon::test::BareProcessor
{
public:
    explicit TestProcessor (const juce::String& stateType = "TestState")
        : state (*this, nullptr, stateType, createLayout())
    {
    }

    static juce::AudioProcessorValueTreeState::ParameterLayout createLayout()
    {
        juce::AudioProcessorValueTreeState::ParameterLayout layout;
        // The 0 to 1 range makes the normalised value equal to the real one, so setGain can pass
        // its argument straight through and gain() reads the same number back.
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

    juce::AudioProcessorValueTreeState state;
    int getStateCalls = 0;
    int setStateCalls = 0;
    bool returnEmptyState = false;
};

} // namespace tavo_ui::test
