#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>

namespace tavo_ui
{

/** Where the parameter tree keeps a parameter's raw (real-unit) value, and the value that stands
    in for a NaN or an infinity there (a host can send one, and JUCE's clamp lets it through): the
    parameter's default, snapped to its step. A null `value` marks an id the tree lacks; it reads
    as 0. Valid for the tree's life. */
struct RawParameter
{
    const std::atomic<float>* value = nullptr;
    float fallback = 0.0f;

    /** Looks the id up once (by string): message thread, at construction. */
    static RawParameter find (const juce::AudioProcessorValueTreeState& tree, const juce::String& id);

    /** The raw value, or the fallback when it is not finite. Any thread, the audio thread included:
        no lock, no allocation. */
    float read() const noexcept;
};

/** The parameter's default in its own units, snapped to its step. */
float plainDefault (const juce::RangedAudioParameter& parameter);

/** value when it is finite, else the parameter's default in its own units. */
float finiteOrDefault (const juce::RangedAudioParameter& parameter, float value);

} // namespace tavo_ui
