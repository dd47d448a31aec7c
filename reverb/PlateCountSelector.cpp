/*
 * Shows and edits the plate count as four radio segments, with the parameter as the only source of
 * truth. A click writes the parameter, whose attachment calls parameterChanged, and that sets
 * selectedIndex, the toggle states and the owner's callback. Without the parameter the selector
 * stays at four plates and clicks do nothing.
 */
#include "reverb/PlateCountSelector.h"

#include "tavo_ui/lookandfeel/TavoLookAndFeel.h"

#include <cmath>

namespace kestrilon
{

namespace
{

constexpr int radioGroup = 0x504c4154; // one group for the four segments

const juce::String selectorTooltip ("Choose how many plates voice the sound: one full-range plate up to four "
                                    "independent band plates.");

} // namespace

int plateCountIndexFor (float value) noexcept
{
    if (! std::isfinite (value))
        return 3;
    const float clamped = juce::jlimit (0.0f, 3.0f, value);
    const float whole = std::floor (clamped);
    const float fraction = clamped - whole;
    // An exact half moves up only from an odd index: 0.5 gives 0, 1.5 gives 2 and 2.5 gives 2. At
    // the upper limit the fraction is 0, so the result can't pass 3.
    if (fraction > 0.5f || (fraction == 0.5f && std::fmod (whole, 2.0f) != 0.0f))
        return (int) whole + 1;
    return (int) whole;
}

// The owner's callback already runs inside this constructor, so it must not use the selector
// through a pointer the owner has yet to assign.
PlateCountSelector::PlateCountSelector (juce::AudioProcessorValueTreeState& tree, std::function<void (int)> changed)
    : onChange (std::move (changed))
{
    if (auto* parameter = tree.getParameter ("plates"))
        plateAttachment = std::make_unique<juce::ParameterAttachment> (
            *parameter, [this] (float value) { parameterChanged (value); }, nullptr);

    setTitle ("Active plate count");
    setDescription (selectorTooltip);
    setTooltip (selectorTooltip);

    for (int i = 0; i < 4; ++i)
    {
        auto& b = plateButtons[(size_t) i];
        const juce::String number (i + 1);
        b.setButtonText (number);
        b.setTitle ("Voice sound with " + number + (i == 0 ? " plate" : " plates"));
        b.setDescription (selectorTooltip);
        b.setTooltip (selectorTooltip);
        // A click must not flip the segment by itself; the toggle follows once the parameter has
        // changed.
        b.setClickingTogglesState (false);
        b.setRadioGroupId (radioGroup, juce::dontSendNotification);
        b.onClick = [this, i]
        {
            if (plateAttachment != nullptr)
                plateAttachment->setValueAsCompleteGesture ((float) i);
        };
        addAndMakeVisible (b);
    }
    plateButtons[0].setConnectedEdges (juce::Button::ConnectedOnRight);
    plateButtons[1].setConnectedEdges (juce::Button::ConnectedOnLeft | juce::Button::ConnectedOnRight);
    plateButtons[2].setConnectedEdges (juce::Button::ConnectedOnLeft | juce::Button::ConnectedOnRight);
    plateButtons[3].setConnectedEdges (juce::Button::ConnectedOnLeft);

    refreshColours();
    // Comes last because it calls parameterChanged at once, which needs the segments to be set up.
    if (plateAttachment != nullptr)
        plateAttachment->sendInitialUpdate();
    else
        parameterChanged (3.0f);
}

PlateCountSelector::~PlateCountSelector()
{
    for (auto& b : plateButtons)
        b.onClick = nullptr;
    // The attachment's callback captures this object, so it is released while the segments it
    // updates still exist.
    plateAttachment.reset();
}

void PlateCountSelector::parameterChanged (float value)
{
    selectedIndex = plateCountIndexFor (value);
    // Silent, because a notification would run onClick and write the parameter again.
    for (int i = 0; i < 4; ++i)
        plateButtons[(size_t) i].setToggleState (i == selectedIndex, juce::dontSendNotification);
    if (onChange)
        onChange (selectedIndex + 1);
}

// Buttons store copies of the colours, so a skin change shows up in them only after this has run
// again.
void PlateCountSelector::refreshColours()
{
    const auto& skin = tavo_ui::skinFor (*this);
    const auto onFill = tavo_ui::accentFillForWhiteText (skin);
    for (auto& b : plateButtons)
    {
        b.setColour (juce::TextButton::buttonColourId, skin.colours[2]);
        b.setColour (juce::TextButton::buttonOnColourId, onFill);
        b.setColour (juce::TextButton::textColourOffId, skin.colours[4]);
        b.setColour (juce::TextButton::textColourOnId, juce::Colours::white);
    }
}

void PlateCountSelector::resized()
{
    const int w = getWidth(), h = getHeight();
    const int c = juce::jmin (w, captionWidth);
    const int r = w - c;
    const int s = r / 4;
    int x = c;
    for (int i = 0; i < 4; ++i)
    {
        const int remaining = w - x;
        // The last segment takes what the division leaves over: at width 200 the segments are 39,
        // 39, 39 and 40 wide, so no gap remains on the right.
        const int width = i == 3 ? remaining : juce::jmin (remaining, s);
        plateButtons[(size_t) i].setBounds (x, 0, width, h);
        x += width;
    }
}

void PlateCountSelector::paint (juce::Graphics& g)
{
    g.setColour (tavo_ui::skinFor (*this).colours[4].withAlpha ((juce::uint8) 209));
    g.setFont (tavo_ui::embeddedFont (*this, 9.5f, true));
    // The text is two units narrower than captionWidth, which keeps it off the first segment.
    g.drawText ("PLATES", juce::Rectangle<int> (0, 0, 41, getHeight()), juce::Justification::centredLeft, false);
}

} // namespace kestrilon
