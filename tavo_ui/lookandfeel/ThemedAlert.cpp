/*
 * Builds an alert window in the parent's skin and hands it to the caller, who owns it and has to
 * show it. Dialog colours are set on the window, its optional text field and its buttons
 * individually, so those controls must exist before they are coloured.
 */
#include "tavo_ui/lookandfeel/ThemedAlert.h"

#include "tavo_ui/lookandfeel/TavoLookAndFeel.h"

namespace tavo_ui
{

std::unique_ptr<juce::AlertWindow> createThemedAlert (juce::Component& parent,
                                                      const juce::String& title,
                                                      const juce::String& message,
                                                      const juce::String& firstButtonText,
                                                      const juce::String& secondButtonText,
                                                      std::optional<juce::String> initialFieldText)
{
    const auto& skin = skinFor (parent);
    const auto dc = dialogColours (skin);

    auto alert = std::make_unique<juce::AlertWindow> (title, message, juce::MessageBoxIconType::NoIcon, &parent);
    // The window stores only a pointer, so the parent's look-and-feel must outlive the alert.
    alert->setLookAndFeel (&parent.getLookAndFeel());
    alert->setColour (juce::AlertWindow::backgroundColourId, dc.background);
    alert->setColour (juce::AlertWindow::textColourId, dc.text);
    alert->setColour (juce::AlertWindow::outlineColourId, dc.outline);

    // An empty string still creates a field; only an absent value leaves it out. Callers read the
    // entry back under the key "name".
    if (initialFieldText.has_value())
    {
        alert->addTextEditor ("name", *initialFieldText, {}, false);
        if (auto* field = alert->getTextEditor ("name"))
        {
            field->setColour (juce::TextEditor::backgroundColourId, dc.background);
            field->setColour (juce::TextEditor::outlineColourId, dc.outline);
            field->setColour (juce::TextEditor::focusedOutlineColourId, dc.accentText);
            field->setColour (juce::TextEditor::textColourId, dc.text);
            field->setColour (juce::TextEditor::highlightColourId, dc.accentText.withAlpha (0.3f));
            field->setColour (juce::TextEditor::highlightedTextColourId, dc.text);
            field->setColour (juce::CaretComponent::caretColourId, dc.text);
            // The initial text was inserted before the colours were set and keeps its old colour
            // until it is recoloured here.
            field->applyColourToAllText (dc.text);
        }
    }

    // Return answers 1 and Escape answers 0. An empty second text gives a one-button alert.
    alert->addButton (firstButtonText, 1, juce::KeyPress (juce::KeyPress::returnKey));
    if (secondButtonText.isNotEmpty())
        alert->addButton (secondButtonText, 0, juce::KeyPress (juce::KeyPress::escapeKey));

    // The window keeps its buttons as children in no particular order; the primary button is the
    // one that answers 1.
    const auto primaryFill = accentForOnButton (skin);
    for (auto* child : alert->getChildren())
    {
        if (auto* button = dynamic_cast<juce::TextButton*> (child))
        {
            const bool primary = button->getCommandID() == 1;
            // The colour is set for the off state only, as these buttons do not toggle.
            button->setColour (juce::TextButton::buttonColourId, primary ? primaryFill : dc.background);
            button->setColour (juce::TextButton::textColourOffId, primary ? juce::Colours::white : dc.text);
            button->setColour (juce::ComboBox::outlineColourId, dc.outline);
        }
    }
    return alert;
}

} // namespace tavo_ui
