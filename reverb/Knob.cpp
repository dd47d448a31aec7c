#include "reverb/Knob.h"

#include "tavo_ui/lookandfeel/TavoLookAndFeel.h"

namespace kestrilon
{

namespace
{

bool showsUnitSuffix (const juce::String& unit)
{
    return unit == "s" || unit == "ms" || unit == "Hz";
}

} // namespace

juce::Label* Knob::ValueSlider::valueBox() const
{
    for (auto* child : getChildren())
        if (auto* label = dynamic_cast<juce::Label*> (child))
            return label;
    return nullptr;
}

void Knob::ValueSlider::lookAndFeelChanged()
{
    juce::Slider::lookAndFeelChanged();   // builds the value box afresh

    // Only the editor's look-and-feel knows the face; until the knob sits in it the box waits.
    auto* box = valueBox();
    if (box == nullptr || dynamic_cast<tavo_ui::TavoLookAndFeel*> (&getLookAndFeel()) == nullptr)
        return;
    // JUCE's 15-unit font and 5-unit margins leave "35.000 Hz" no room in a 58 x 18 box in the
    // wider faces; the value must stay readable with its unit.
    box->setFont (tavo_ui::embeddedFont (*this, (float) juce::jmax (8, getTextBoxHeight() - 5)));
    box->setBorderSize ({ 0, 2, 0, 2 });
    box->setMinimumHorizontalScale (0.75f);
}

Knob::Knob (juce::AudioProcessorValueTreeState& tree, const char* parameterId, const juce::String& labelText,
            bool isFocused)
    : focused (isFocused)
{
    auto* parameter = tree.getParameter (parameterId);
    if (parameter != nullptr)
        attachment = std::make_unique<juce::SliderParameterAttachment> (*parameter, slider, nullptr);

    slider.setSliderStyle (juce::Slider::RotaryHorizontalVerticalDrag);
    slider.setTextBoxStyle (juce::Slider::TextBoxBelow, false, focused ? 50 : 58, focused ? 16 : 18);
    slider.setTitle (labelText);
    slider.setDescription (labelText + " parameter");
    slider.setTooltip (labelText);
    slider.setMouseDragSensitivity (180);
    if (parameter != nullptr && showsUnitSuffix (parameter->getLabel()))
        slider.setTextValueSuffix (" " + parameter->getLabel());
    addAndMakeVisible (slider);

    label.setText (labelText.toUpperCase(), juce::dontSendNotification);
    label.setJustificationType (juce::Justification::centred);
    label.setInterceptsMouseClicks (false, false);
    addAndMakeVisible (label);
    label.setColour (juce::Label::textColourId, tavo_ui::skinFor (*this).colours[6]);
    builtFor = &getLookAndFeel();
}

Knob::~Knob()
{
    // The slider must not outlive its binding to the parameter.
    attachment.reset();
}

void Knob::parentHierarchyChanged()
{
    // JUCE tells a component of a new look-and-feel only when one is set, not when the component
    // moves under an ancestor that has one; the slider's value box keeps the colours it was built
    // with until told.
    auto* current = &getLookAndFeel();
    if (current == builtFor)
        return;
    builtFor = current;
    sendLookAndFeelChange();
    label.setColour (juce::Label::textColourId, tavo_ui::skinFor (*this).colours[6]);
}

void Knob::lookAndFeelChanged() { builtFor = &getLookAndFeel(); }

void Knob::resized()
{
    const int caption = juce::jmin (focused ? focusedCaptionHeight : captionHeight, getHeight());
    label.setFont (tavo_ui::embeddedFont (*this, 10.0f, true));
    label.setBounds (0, 0, getWidth(), caption);
    slider.setBounds (0, caption, getWidth(), getHeight() - caption);
}

} // namespace kestrilon
