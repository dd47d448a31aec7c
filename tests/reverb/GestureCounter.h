/*
 * Registers with a processor for its own lifetime and tallies gesture begins, gesture ends and
 * value changes whose parameter index matches the watched one, ignoring other parameters.
 */
#pragma once

// Counts the host gestures and value changes a processor reports for one parameter.
#include <juce_audio_processors/juce_audio_processors.h>

namespace kestrilon::test
{

// The processor must outlive the counter, which holds it by reference and calls it again on
// destruction.
class GestureCounter : public juce::AudioProcessorListener
{
public:
    // The watched parameter must belong to this processor, because events are matched by index
    // alone.
    GestureCounter (juce::AudioProcessor& p, juce::RangedAudioParameter& watched)
        : processor (p), index (watched.getParameterIndex())
    {
        processor.addListener (this);
    }
    ~GestureCounter() override { processor.removeListener (this); }

    void audioProcessorParameterChanged (juce::AudioProcessor*, int parameterIndex, float) override
    {
        if (parameterIndex == index)
            ++changes;
    }
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
    void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int parameterIndex) override
    {
        if (parameterIndex == index)
            ++begins;
    }
    void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int parameterIndex) override
    {
        if (parameterIndex == index)
            ++ends;
    }

    int begins = 0, ends = 0, changes = 0;

private:
    juce::AudioProcessor& processor;
    int index;
};

} // namespace kestrilon::test
