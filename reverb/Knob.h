#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

namespace kestrilon
{

/** The reverb editor's rotary control: a capitalised caption above a rotary slider with a value
    box, bound to one parameter of the tree. The owner sets the slider's tooltip and value callback
    and the caption's colour once the knob sits in the editor. A focused knob (one of the focused
    plate's controls) has a smaller caption and value box. Message thread. */
class Knob : public juce::Component
{
public:
    /** The knob's slider: a juce::Slider whose value box, each time the look-and-feel builds it,
        gets a font and margins that fit a value with its unit into the small box. */
    class ValueSlider : public juce::Slider
    {
    public:
        void lookAndFeelChanged() override;

        /** The label the look-and-feel built as the value box; null while there is none. */
        juce::Label* valueBox() const;
    };

    /** Binds to the parameter with this id when the tree holds it (its range, texts, default on
        double-click or Alt-click, host gestures around drags); without it the slider keeps its own
        range and nothing is reported. Times ("s", "ms") and frequencies ("Hz") show their unit
        after the value; other units are left to the parameter's text. */
    Knob (juce::AudioProcessorValueTreeState& tree, const char* parameterId, const juce::String& labelText,
          bool focused);
    ~Knob() override;

    /** Caption on top (15 units, 13 when focused, never more than the knob's height), the slider
        below it. */
    void resized() override;

    /** Once the knob sits under another look-and-feel (an editor that was already skinned when
        the knob was built), the value box is built again in that look-and-feel's colours and the
        caption takes its skin's strong-text colour. */
    void parentHierarchyChanged() override;
    void lookAndFeelChanged() override;

    bool isFocusedLayout() const noexcept { return focused; }
    bool isAttached() const noexcept { return attachment != nullptr; }

    ValueSlider slider;
    juce::Label label;

    static constexpr int captionHeight = 15, focusedCaptionHeight = 13;

private:
    bool focused = false;
    std::unique_ptr<juce::SliderParameterAttachment> attachment;
    juce::LookAndFeel* builtFor = nullptr;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Knob)
};

} // namespace kestrilon
