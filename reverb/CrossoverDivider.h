#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>
#include <memory>

namespace kestrilon
{

/** The box between two band-plate thumbnails that shows one crossover frequency and moves it:
    a horizontal drag (an octave per 72 units, right raises it; one host gesture from press to
    release), the arrow keys (a semitone, a tenth with Shift), or typing after a double-click,
    Return or Space. Every value it writes goes through its clamp first. The editor also writes
    `frequency` and the label's text from its timer. Message thread. */
class CrossoverDivider : public juce::Component,
                         public juce::SettableTooltipClient
{
public:
    /** Limits a frequency the divider is about to write (the editor keeps neighbours apart). */
    using Clamp = std::function<float (float hz)>;

    CrossoverDivider (juce::AudioProcessorValueTreeState& tree, const char* crossoverId, const juce::String& name,
                      Clamp clamp);
    /** Closes a drag's host gesture that is still open. */
    ~CrossoverDivider() override;

    void mouseEnter (const juce::MouseEvent&) override;
    void mouseExit (const juce::MouseEvent&) override;
    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void mouseDoubleClick (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;
    bool keyPressed (const juce::KeyPress&) override;
    void resized() override;

    /** Clamps hz, shows it, writes it as one complete gesture and calls onChange. */
    void setFrequency (float hz);

    /** Opens the value label's text field with all of its text selected. */
    void showTextEditor();

    bool isDragging() const noexcept { return dragging; }
    bool isHovered() const noexcept { return hovered; }

    /** Called after every change the divider makes, and on every change of its parameter. */
    std::function<void()> onChange;

    juce::Label valueLabel;

    /** The frequency shown and moved, Hz. */
    float frequency = 250.0f;

    static constexpr float unitsPerOctave = 72.0f;

private:
    void labelTextChanged();
    /** frequency = the clamped hz, shown in the label. */
    void takeFrequency (float hz);
    bool isActive() const;

    Clamp clamp;
    std::unique_ptr<juce::ParameterAttachment> attachment;
    float dragStartFrequency = 250.0f;
    bool hovered = false;
    bool dragging = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CrossoverDivider)
};

} // namespace kestrilon
