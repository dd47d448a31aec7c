#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <functional>
#include <memory>

namespace kestrilon
{

/** The segment (0..3) that a value of the "plates" choice shows: rounded to the nearest index,
    halves to the even one, limited to 0..3; 3 (four plates) for a value that is no number. */
int plateCountIndexFor (float value) noexcept;

/** The "PLATES" caption and four connected segments "1" to "4" bound to the "plates" choice.
    A click writes the parameter as one complete gesture; the segments' toggle states only follow
    the parameter, and every parameter change (the first one during construction included) calls
    onChange with the plate count 1..4. Message thread. */
class PlateCountSelector : public juce::Component,
                           public juce::SettableTooltipClient
{
public:
    PlateCountSelector (juce::AudioProcessorValueTreeState& tree, std::function<void (int plateCount)> onChange);
    ~PlateCountSelector() override;

    /** Takes the segments' colours from the skin again; the editor calls it on a skin change. */
    void refreshColours();

    void paint (juce::Graphics&) override;
    void resized() override;

    int getSelectedIndex() const noexcept { return selectedIndex; }
    juce::TextButton& button (int index) noexcept { return plateButtons[(size_t) index]; }

    static constexpr int captionWidth = 43;

private:
    void parameterChanged (float value);

    std::function<void (int)> onChange;
    std::array<juce::TextButton, 4> plateButtons;
    std::unique_ptr<juce::ParameterAttachment> plateAttachment;
    int selectedIndex = 3;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PlateCountSelector)
};

} // namespace kestrilon
