// The right-click catcher over an editor without a pass-through filter (the reverb's rule: every
// right-click but one in a text field), covering its parent by itself. The filter, the busy guard and the screen position through zoom transforms are
// tested with the instrument editor's use of the catcher (tests/instrument_gui/MenuCatcherTests.cpp).
#include "tavo_ui/menus/ContextMenuCatcher.h"
#include "tests/support/GuiTestSupport.h"

#include <gtest/gtest.h>

namespace
{

using tavo_ui::ContextMenuCatcher;
using namespace kestrilon::test;

const juce::ModifierKeys rightButton (juce::ModifierKeys::rightButtonModifier);
const juce::ModifierKeys leftButton (juce::ModifierKeys::leftButtonModifier);

/** An editor-like parent: a zoomed canvas with a button and a text editor, the catcher on top. */
struct Window
{
    juce::Component parent, canvas;
    juce::TextButton button { "knob" };
    juce::TextEditor field;
    ContextMenuCatcher catcher { [] (juce::Point<int>) {} };

    Window()
    {
        parent.setBounds (0, 0, 400, 300);
        parent.setVisible (true);
        parent.addAndMakeVisible (canvas);
        canvas.setBounds (0, 0, 200, 150);
        canvas.setTransform (juce::AffineTransform::scale (2.0f));
        canvas.setInterceptsMouseClicks (false, true);
        canvas.addAndMakeVisible (button);
        button.setBounds (10, 10, 50, 20);     // 20..120 x 20..60 in the parent
        canvas.addAndMakeVisible (field);
        field.setBounds (100, 10, 60, 20);     // 200..320 x 20..60
        parent.addAndMakeVisible (catcher);
    }
};

TEST (ContextMenuCatcher, CoversItsParentAndFollowsItsSizeWithoutHelp)
{
    Window w;
    EXPECT_EQ (w.catcher.getBounds(), w.parent.getLocalBounds());
    w.parent.setSize (700, 547);
    EXPECT_EQ (w.catcher.getBounds(), juce::Rectangle<int> (0, 0, 700, 547));
    EXPECT_FALSE (w.catcher.getWantsKeyboardFocus());
    EXPECT_FALSE (w.catcher.getMouseClickGrabsKeyboardFocus());
}

TEST (ContextMenuCatcher, TakesOnlyRightPressesAndLeavesTextEditorsTheirOwnMenu)
{
    Window w;
    const struct { const char* what; juce::ModifierKeys mods; juce::Point<int> at; bool taken; } cases[] = {
        { "right on a control", rightButton, { 40, 30 }, true },
        { "right on empty space", rightButton, { 380, 280 }, true },
        { "right on a text editor", rightButton, { 250, 40 }, false },
        { "left on a control", leftButton, { 40, 30 }, false },
        { "no button (a move or the wheel)", {}, { 40, 30 }, false },
    };
    for (const auto& c : cases)
    {
        ModifiersHeld buttons (c.mods);
        EXPECT_EQ (w.parent.getComponentAt (c.at) == &w.catcher, c.taken) << c.what;
    }

    ModifiersHeld buttons (leftButton);
    EXPECT_EQ (w.parent.getComponentAt (juce::Point<int> (40, 30)), &w.button) << "left presses reach the control";
}

TEST (ContextMenuCatcher, AComponentInsideATextEditorKeepsItsRightClickToo)
{
    Window w;
    juce::Component inner;
    inner.setInterceptsMouseClicks (true, false);
    w.field.addAndMakeVisible (inner);
    inner.setBounds (0, 0, 20, 20);
    ModifiersHeld buttons (rightButton);
    EXPECT_EQ (w.parent.getComponentAt (juce::Point<int> (205, 25)), &inner);
}

} // namespace
