#include "tavo_ui/focus/HostKeys.h"

#include "tests/support/GuiTestSupport.h"

#include <gtest/gtest.h>

namespace tavo_ui
{
namespace
{

/** Stands for the host's window: it records the key presses that reach it. */
struct HostWindow : juce::Component
{
    std::vector<int> keys;
    bool keyPressed (const juce::KeyPress& key) override
    {
        keys.push_back (key.getKeyCode());
        return true;
    }
};

/** An editor set up as both products do: it wants focus, listens to every press inside it, and
    turns click focus off once its children exist. */
struct Editor : juce::Component
{
    HostKeys hostKeys { *this };
    juce::Slider slider;
    juce::TextEditor nameField;
    juce::ComboBox box;

    Editor()
    {
        setWantsKeyboardFocus (true);
        addMouseListener (&hostKeys, true);
        slider.setTextBoxStyle (juce::Slider::NoTextBox, false, 0, 0);
        for (auto* c : std::initializer_list<juce::Component*> { &slider, &nameField, &box })
            addAndMakeVisible (*c);
        slider.setBounds (10, 10, 100, 20);
        nameField.setBounds (10, 40, 100, 24);
        box.setBounds (10, 70, 100, 24);
        disableClickFocus (*this);
    }
};

/** What went wrong in one run of a scenario; empty when nothing did. */
struct Checks
{
    juce::StringArray failures;
    void expect (bool ok, const char* what)
    {
        if (! ok)
            failures.add (what);
    }
};

class HostKeysTest : public ::testing::Test
{
protected:
    HostWindow host;
    std::unique_ptr<Editor> editor;

    void SetUp() override
    {
        host.setSize (400, 300);
        host.addToDesktop (0);
        host.setVisible (true);
        makeEditor();
    }

    void TearDown() override
    {
        editor.reset();
        host.removeFromDesktop();
    }

    void makeEditor()
    {
        editor = std::make_unique<Editor>();
        host.addAndMakeVisible (*editor);
        editor->setBounds (0, 0, 300, 200);
        host.keys.clear();
    }

    /** Runs the scenario on a fresh editor, with the window holding the X focus at its start,
        until one run has no failures, and gives the failures of the last run. Tests of other
        executables share the display and may take the focus in the middle of a run; a fault of
        the code fails every run, since nothing in it depends on timing. */
    juce::String runWithWindowFocus (const std::function<void (Checks&)>& scenario)
    {
        juce::String failures = "the window never held the focus";
        for (int attempt = 0; attempt < 10; ++attempt)
        {
            makeEditor();
            host.toFront (true);
            if (! kestrilon::test::pumpMessagesUntil ([this] { return host.getPeer()->isFocused(); }, 2000))
                continue;
            Checks checks;
            scenario (checks);
            failures = checks.failures.joinIntoString ("; ");
            if (failures.isEmpty())
                break;
        }
        return failures;
    }

    /** A left-button press and release at the component's centre, through the window's peer as
        the system delivers it (listeners, click focus and all). */
    void press (juce::Component& c)
    {
        auto* peer = host.getPeer();
        const auto position = host.getLocalPoint (&c, c.getLocalBounds().getCentre()).toFloat();
        const auto time = juce::Time::currentTimeMillis();
        using Source = juce::MouseInputSource;
        peer->handleMouseEvent (Source::InputSourceType::mouse, position, juce::ModifierKeys::leftButtonModifier,
                                Source::defaultPressure, Source::defaultOrientation, time);
        peer->handleMouseEvent (Source::InputSourceType::mouse, position, juce::ModifierKeys(),
                                Source::defaultPressure, Source::defaultOrientation, time + 1);
    }

    static juce::Component* focused() { return juce::Component::getCurrentlyFocusedComponent(); }

    /** Sends a key press through the window's peer, as the system would. */
    void typeKey (int keyCode, juce::juce_wchar character = 0)
    {
        host.getPeer()->handleKeyPress (juce::KeyPress (keyCode, {}, character));
    }
};

TEST_F (HostKeysTest, APressAfterTypingHandsTheKeysBackToTheHost)
{
    EXPECT_EQ (runWithWindowFocus ([this] (Checks& c)
    {
        editor->nameField.grabKeyboardFocus();
        c.expect (focused() == &editor->nameField, "the field took the focus");
        typeKey ('a', 'a');
        c.expect (editor->nameField.getText() == "a", "typing goes into the field");
        c.expect (host.keys.empty(), "typing stays in the field");

        press (editor->slider);
        c.expect (focused() == editor.get(), "a press on the slider moves focus to the editor");
        typeKey (juce::KeyPress::spaceKey);
        c.expect (host.keys == std::vector<int> { juce::KeyPress::spaceKey }, "the next key reaches the host");
        c.expect (editor->nameField.getText() == "a", "and not the field");

        press (editor->box);
        c.expect (focused() == editor.get(), "with focus on the editor, presses change nothing");
    }), "");
}

TEST_F (HostKeysTest, APressInATextFieldKeepsItsFocus)
{
    EXPECT_EQ (runWithWindowFocus ([this] (Checks& c)
    {
        editor->nameField.grabKeyboardFocus();
        c.expect (focused() == &editor->nameField, "the field took the focus");

        press (editor->nameField);
        c.expect (focused() == &editor->nameField, "a press in the field keeps its focus");

        juce::Component insideField;
        editor->nameField.addAndMakeVisible (insideField);
        insideField.setBounds (2, 2, 40, 18);
        press (insideField);
        c.expect (focused() == &editor->nameField, "a component inside a text field counts as the field");

        juce::TextEditor second;
        editor->addAndMakeVisible (second);
        second.setBounds (150, 40, 100, 24);
        press (second);
        c.expect (focused() == &second, "another field takes the focus itself, never the editor");
    }), "");
}

TEST_F (HostKeysTest, FocusOutsideTheEditorIsLeftAlone)
{
    juce::TextButton outside ("outside");
    host.addAndMakeVisible (outside);
    outside.setBounds (310, 10, 80, 24);
    outside.setWantsKeyboardFocus (true);

    EXPECT_EQ (runWithWindowFocus ([&] (Checks& c)
    {
        outside.grabKeyboardFocus();
        c.expect (focused() == &outside, "the outside button took the focus");
        press (editor->slider);
        c.expect (focused() == &outside, "focus outside the editor stays");
    }), "");
}

TEST_F (HostKeysTest, DisableClickFocusSparesTextEditorsAndLaterChildren)
{
    EXPECT_FALSE (editor->getMouseClickGrabsKeyboardFocus());
    EXPECT_FALSE (editor->slider.getMouseClickGrabsKeyboardFocus());
    EXPECT_FALSE (editor->box.getMouseClickGrabsKeyboardFocus());
    EXPECT_TRUE (editor->nameField.getMouseClickGrabsKeyboardFocus()) << "text fields keep typing focus";

    // Children of a text field, and of anything else, are visited.
    for (auto* child : editor->nameField.getChildren())
        EXPECT_FALSE (child->getMouseClickGrabsKeyboardFocus());
    for (auto* child : editor->slider.getChildren())
        EXPECT_FALSE (child->getMouseClickGrabsKeyboardFocus());

    juce::Slider later;
    editor->addAndMakeVisible (later);
    EXPECT_TRUE (later.getMouseClickGrabsKeyboardFocus()) << "added afterwards: its own setting";
}

} // namespace
} // namespace tavo_ui
