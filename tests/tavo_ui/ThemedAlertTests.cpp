/*
 * Checks the alert windows that take their look from the skin of a parent component. The fixture
 * puts a look and feel on the parent; createThemedAlert builds a window from it, and the tests
 * read its buttons, field and colours or drive it with a key. Answers arrive through the modal
 * callback, so the message loop has to run before a test can see them. Expected dialog colours are
 * computed by dialogColours from the same skin.
 */
#include "tavo_ui/lookandfeel/TavoLookAndFeel.h"
#include "tavo_ui/lookandfeel/ThemedAlert.h"
#include "tests/support/GuiTestSupport.h"

#include <gtest/gtest.h>

namespace tavo_ui
{
namespace
{

std::vector<juce::TextButton*> buttonsOf (juce::AlertWindow& alert)
{
    std::vector<juce::TextButton*> buttons;
    for (auto* child : alert.getChildren())
        if (auto* b = dynamic_cast<juce::TextButton*> (child))
            buttons.push_back (b);
    return buttons;
}

// Shows the alert modally (without blocking), presses the key and waits for the result.
int resultOfKey (juce::AlertWindow& alert, const juce::KeyPress& key)
{
    // -1 stands for no answer yet, as the buttons give 1 and 0.
    int result = -1;
    // The last argument keeps the window from being deleted on dismissal, because the caller's
    // pointer owns it. The callback runs later from the message loop, hence the pumping below.
    alert.enterModalState (false, juce::ModalCallbackFunction::create ([&result] (int r) { result = r; }), false);
    // The call is virtual, so AlertWindow's own key handling still runs through the base
    // reference.
    static_cast<juce::Component&> (alert).keyPressed (key); // public in Component
    kestrilon::test::pumpMessagesUntil ([&] { return result != -1; });
    return result;
}

struct ThemedAlert : ::testing::Test
{
    TavoLookAndFeel lf { findSkin ("spaceAge66") };
    juce::Component parent;
    ThemedAlert() { parent.setLookAndFeel (&lf); }
    // The parent lets go of lf before the members are destroyed; JUCE asserts when a look and feel
    // dies while components still refer to it.
    ~ThemedAlert() override { parent.setLookAndFeel (nullptr); }
};

TEST_F (ThemedAlert, ReturnAnswersOneAndEscapeZero)
{
    {
        auto alert = createThemedAlert (parent, "Delete preset", "Delete \"Big Plate\"?", "Delete", "Cancel");
        EXPECT_EQ (buttonsOf (*alert).size(), 2u);
        EXPECT_EQ (resultOfKey (*alert, juce::KeyPress (juce::KeyPress::returnKey)), 1);
    }
    {
        auto alert = createThemedAlert (parent, "Delete preset", "Delete \"Big Plate\"?", "Delete", "Cancel");
        EXPECT_EQ (resultOfKey (*alert, juce::KeyPress (juce::KeyPress::escapeKey)), 0);
    }
}

TEST_F (ThemedAlert, AnEmptySecondTextMeansOneButton)
{
    auto alert = createThemedAlert (parent, "Preset saved", "Saved as \"Big Plate\".", "OK", "");
    const auto buttons = buttonsOf (*alert);
    ASSERT_EQ (buttons.size(), 1u);
    EXPECT_EQ (buttons[0]->getButtonText(), "OK");
    EXPECT_EQ (alert->getTextEditor ("name"), nullptr) << "no field without an initial text";
    EXPECT_EQ (resultOfKey (*alert, juce::KeyPress (juce::KeyPress::returnKey)), 1);
}

TEST_F (ThemedAlert, ColoursComeFromTheParentsSkin)
{
    const auto& skin = findSkin ("spaceAge66");
    const auto dc = dialogColours (skin);
    auto alert = createThemedAlert (parent, "Save preset", "Name:", "Save", "Cancel", juce::String ("Big Plate"));

    // Compares addresses: the alert must use the parent's look and feel itself, not an equal one.
    EXPECT_EQ (&alert->getLookAndFeel(), &lf);
    EXPECT_EQ (alert->findColour (juce::AlertWindow::backgroundColourId), dc.background);
    EXPECT_EQ (alert->findColour (juce::AlertWindow::textColourId), dc.text);
    EXPECT_EQ (alert->findColour (juce::AlertWindow::outlineColourId), dc.outline);

    auto* field = alert->getTextEditor ("name");
    ASSERT_NE (field, nullptr);
    EXPECT_EQ (field->getText(), "Big Plate");
    EXPECT_FALSE (field->getPasswordCharacter() != 0);
    EXPECT_EQ (field->findColour (juce::TextEditor::backgroundColourId), dc.background);
    EXPECT_EQ (field->findColour (juce::TextEditor::outlineColourId), dc.outline);
    EXPECT_EQ (field->findColour (juce::TextEditor::focusedOutlineColourId), dc.accentText);
    EXPECT_EQ (field->findColour (juce::TextEditor::textColourId), dc.text);
    EXPECT_EQ (field->findColour (juce::TextEditor::highlightColourId), dc.accentText.withAlpha (0.3f));
    EXPECT_EQ (field->findColour (juce::TextEditor::highlightedTextColourId), dc.text);
    EXPECT_EQ (field->findColour (juce::CaretComponent::caretColourId), dc.text);
    // The skin record spells the family JosefinSans, while the typeface reports its name with a
    // space.
    EXPECT_EQ (field->getFont().getTypefaceName(), "Josefin Sans") << "the field writes in the skin's face";

    for (auto* button : buttonsOf (*alert))
    {
        // The primary button is recognised by its text; it gets the accent with white text, the
        // other one the plain dialog colours.
        const bool primary = button->getButtonText() == "Save";
        EXPECT_EQ (button->findColour (juce::TextButton::buttonColourId), primary ? accentForOnButton (skin) : dc.background);
        EXPECT_EQ (button->findColour (juce::TextButton::textColourOffId), primary ? juce::Colours::white : dc.text);
        EXPECT_EQ (button->findColour (juce::ComboBox::outlineColourId), dc.outline);
    }

    // An empty initial text still gives the field.
    auto empty = createThemedAlert (parent, "Save preset", "Name:", "Save", "Cancel", juce::String());
    ASSERT_NE (empty->getTextEditor ("name"), nullptr);
    EXPECT_TRUE (empty->getTextEditor ("name")->getText().isEmpty());
}

TEST_F (ThemedAlert, AParentOutsideAnySkinGetsTheDefaultSkin)
{
    // No look and feel is set on this component, so it leads to no skin and the default one
    // supplies the colours.
    juce::Component loose;
    auto alert = createThemedAlert (loose, "Title", "Message", "OK", {});
    EXPECT_EQ (alert->findColour (juce::AlertWindow::backgroundColourId), dialogColours (defaultSkin()).background);
}

} // namespace
} // namespace tavo_ui
