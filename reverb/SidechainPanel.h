#pragma once

#include "reverb/Knob.h"
#include "reverb/SpectrumAnalyzer.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <memory>

namespace kestrilon
{

class KestrilonProcessor;

/** Whether the sidechain can act: the processor has a second input bus, that bus has at least one
    channel now (a mono sidechain counts), and the raw "sc_on" value is at least 0.5. */
bool isSidechainActive (const juce::AudioProcessor& processor, float sidechainOnRaw);

/** The editor's bottom section: the "SIDECHAIN ON" and "MIDI CONTROL" switches, the four sidechain
    knobs (greyed while the sidechain cannot act), the activity bars of the sidechain's whoop and
    water drive, and the output spectrum. The editor calls refresh every 100 ms. Message thread. */
class SidechainPanel : public juce::Component
{
public:
    /** The "SC PUMP" strip: two bars for how hard the sidechain drives whoop and water, 0..1. */
    class Feedback : public juce::Component,
                     public juce::SettableTooltipClient
    {
    public:
        Feedback();
        ~Feedback() override;
        void paint (juce::Graphics&) override;

        float whoop = 0.0f;
        float water = 0.0f;

    private:
        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Feedback)
    };

    explicit SidechainPanel (KestrilonProcessor& processor);
    ~SidechainPanel() override;

    /** Enables and fades the knobs by the bus layout and "sc_on", takes the two drives from the
        telemetry (limited to 0..1) and repaints. */
    void refresh();

    void paint (juce::Graphics&) override;
    void resized() override;

    static constexpr float inactiveAlpha = 0.4f;

    KestrilonProcessor& processor;
    juce::ToggleButton sidechainButton { "SIDECHAIN ON" };
    juce::ToggleButton midiButton { "MIDI CONTROL" };
    Knob whoopKnob, sloshKnob, followKnob, bloomKnob;
    Feedback feedback;
    SpectrumAnalyzer analyser;

    /** The four knobs in their on-screen order: Whoop, Slosh, Follow, Bloom. */
    std::array<Knob*, 4> knobs() noexcept { return { &whoopKnob, &sloshKnob, &followKnob, &bloomKnob }; }

private:
    std::unique_ptr<juce::ButtonParameterAttachment> sidechainAttachment, midiAttachment;
    const std::atomic<float>* sidechainOn = nullptr;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SidechainPanel)
};

} // namespace kestrilon
