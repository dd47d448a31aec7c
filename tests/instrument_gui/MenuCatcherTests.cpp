// The right-click catcher over the editor: only the right button, text editors and the filter keep
// their clicks, the busy guard, and the press reported in screen coordinates through transforms.

#include "instrument/MenuCatcher.h"
#include "tests/support/GuiTestSupport.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace kestrilon
{
namespace
{

const juce::ModifierKeys rightButton { juce::ModifierKeys::rightButtonModifier };

/** An editor-like parent: a button, a text editor, a slider with its text box, and a timeline the
    filter lets have its right-clicks, under a catcher covering everything. */
struct CatcherRig
{
    CatcherRig()
        : catcher ([this] (juce::Point<int> p) { menus.push_back (p); },
                   [this] (juce::Component* c) {
                       filtered.push_back (c);
                       return c == &timeline;
                   })
    {
        editor.setSize (400, 300);
        button.setBounds (10, 10, 80, 30);
        text.setBounds (10, 60, 150, 30);
        slider.setSliderStyle (juce::Slider::LinearHorizontal);
        slider.setTextBoxStyle (juce::Slider::TextBoxRight, false, 60, 24);
        slider.setBounds (10, 110, 200, 26);
        timeline.setBounds (10, 160, 300, 100);
        for (auto* c : std::initializer_list<juce::Component*> { &button, &text, &slider, &timeline })
            editor.addAndMakeVisible (c);
        catcher.setBounds (editor.getLocalBounds());
        editor.addAndMakeVisible (catcher);
        editor.setVisible (true);
    }

    /** What the editor finds under a point, as the mouse would. */
    juce::Component* under (int x, int y) { return editor.getComponentAt (juce::Point<int> (x, y)); }

    juce::Component editor;
    juce::TextButton button { "Button" };
    juce::TextEditor text;
    juce::Slider slider;
    juce::Component timeline;
    MenuCatcher catcher;
    std::vector<juce::Point<int>> menus;
    std::vector<juce::Component*> filtered;
};

TEST (MenuCatcher, OnlyTheRightButtonIsCaught)
{
    CatcherRig rig;
    for (auto mods : { juce::ModifierKeys(), juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier),
                       juce::ModifierKeys (juce::ModifierKeys::middleButtonModifier) })
    {
        const test::ModifiersHeld held (mods);
        EXPECT_FALSE (rig.catcher.hitTest (350, 20));
        EXPECT_EQ (rig.under (350, 20), &rig.editor);
        EXPECT_EQ (rig.under (30, 20), &rig.button);
    }
    EXPECT_TRUE (rig.filtered.empty());

    const test::ModifiersHeld held (rightButton);
    EXPECT_EQ (rig.under (350, 20), &rig.catcher);
    EXPECT_EQ (rig.under (30, 20), &rig.catcher);
    // Right with other buttons or keys held is still a right-click.
    const test::ModifiersHeld chord (rightButton.withFlags (juce::ModifierKeys::shiftModifier | juce::ModifierKeys::leftButtonModifier));
    EXPECT_EQ (rig.under (30, 20), &rig.catcher);
}

TEST (MenuCatcher, WhatTheFilterSeesAndDecides)
{
    CatcherRig rig;
    const test::ModifiersHeld held (rightButton);

    struct Case
    {
        const char* where;
        juce::Point<int> at;
        bool caught;
        std::optional<juce::Component*> filterSees; // nullopt: the filter is not asked
    };
    juce::Component* none = nullptr;
    const Case cases[] = {
        { "empty space", { 350, 20 }, true, none },
        { "button", { 30, 20 }, true, &rig.button },
        { "slider", { 60, 120 }, true, &rig.slider },
        { "timeline", { 100, 200 }, false, &rig.timeline },
        { "text editor", { 50, 75 }, false, std::nullopt },
        { "outside the editor", { 500, 20 }, true, none },
    };
    for (const auto& c : cases)
    {
        rig.filtered.clear();
        EXPECT_EQ (rig.catcher.hitTest (c.at.x, c.at.y), c.caught) << c.where;
        if (c.filterSees.has_value())
            EXPECT_EQ (rig.filtered, (std::vector<juce::Component*> { *c.filterSees })) << c.where;
        else
            EXPECT_TRUE (rig.filtered.empty()) << c.where;
    }

    // A component inside a text editor keeps its clicks too.
    juce::Component inside;
    inside.setBounds (100, 5, 40, 20);
    rig.text.addAndMakeVisible (inside);
    ASSERT_EQ (rig.under (120, 75), &inside);
    {
        const test::ModifiersHeld stillHeld (rightButton);
        rig.filtered.clear();
        EXPECT_FALSE (rig.catcher.hitTest (120, 75));
        EXPECT_TRUE (rig.filtered.empty());
    }
}

TEST (MenuCatcher, ASlidersTextFieldBeingEditedKeepsItsRightClick)
{
    CatcherRig rig;
    rig.slider.showTextBox();
    juce::TextEditor* field = nullptr;
    for (auto* child : rig.slider.getChildren())
        if (auto* label = dynamic_cast<juce::Label*> (child))
            field = label->getCurrentTextEditor();
    ASSERT_NE (field, nullptr) << "the slider's text box is not being edited";
    const auto centre = rig.editor.getLocalPoint (field, field->getLocalBounds().getCentre());

    const test::ModifiersHeld held (rightButton);
    rig.filtered.clear();
    EXPECT_FALSE (rig.catcher.hitTest (centre.x, centre.y));
    EXPECT_TRUE (rig.filtered.empty());
    EXPECT_EQ (rig.under (centre.x, centre.y), field);
}

TEST (MenuCatcher, TheBusyGuardKeepsTheLookUnderneathFromFindingTheCatcher)
{
    int nested = 0;
    juce::Component parent;
    parent.setSize (100, 100);
    MenuCatcher* self = nullptr;
    MenuCatcher catcher ([] (juce::Point<int>) {},
                         [&] (juce::Component*) {
                             ++nested;
                             // Asked again before it has answered, it takes nothing.
                             return self->hitTest (10, 10);
                         });
    self = &catcher;
    catcher.setBounds (parent.getLocalBounds());
    parent.addAndMakeVisible (catcher);

    const test::ModifiersHeld held (rightButton);
    EXPECT_TRUE (catcher.hitTest (10, 10)); // the nested question answered false: nothing passes
    EXPECT_EQ (nested, 1);
    EXPECT_TRUE (catcher.hitTest (10, 10)); // the guard is down again once it has answered
    EXPECT_EQ (nested, 2);
}

TEST (MenuCatcher, WithoutAParentEveryRightClickIsCaught)
{
    bool asked = false;
    MenuCatcher catcher ([] (juce::Point<int>) {}, [&] (juce::Component*) { asked = true; return true; });
    catcher.setSize (50, 50);
    {
        const test::ModifiersHeld held (rightButton);
        EXPECT_TRUE (catcher.hitTest (5, 5));
    }
    EXPECT_FALSE (catcher.hitTest (5, 5));
    EXPECT_FALSE (asked);
}

TEST (MenuCatcher, NeverTakesTheFocusAndHasNoChildren)
{
    CatcherRig rig;
    EXPECT_FALSE (rig.catcher.getWantsKeyboardFocus());
    EXPECT_FALSE (rig.catcher.getMouseClickGrabsKeyboardFocus());
    bool clicksSelf = false, clicksChildren = true;
    rig.catcher.getInterceptsMouseClicks (clicksSelf, clicksChildren);
    EXPECT_TRUE (clicksSelf);
    EXPECT_FALSE (clicksChildren);
}

TEST (MenuCatcher, OnlyARightPressOpensTheMenu)
{
    CatcherRig rig;
    rig.catcher.mouseDown (test::makeMouseEvent (rig.catcher, { 30, 40 }, juce::ModifierKeys::leftButtonModifier));
    rig.catcher.mouseDown (test::makeMouseEvent (rig.catcher, { 30, 40 }, juce::ModifierKeys::middleButtonModifier));
    EXPECT_TRUE (rig.menus.empty());
    rig.catcher.mouseDown (test::makeMouseEvent (rig.catcher, { 30, 40 }, rightButton));
    ASSERT_EQ (rig.menus.size(), 1u);
    EXPECT_EQ (rig.menus[0], rig.editor.localPointToGlobal (juce::Point<int> (30, 40)));

    MenuCatcher silent (nullptr, nullptr);
    silent.setSize (10, 10);
    silent.mouseDown (test::makeMouseEvent (silent, { 3, 3 }, rightButton)); // no callback: nothing
}

TEST (MenuCatcher, PressPositionOnTheScreenThroughZoomTransforms)
{
    // A window at (120, 80) whose content sits at (10, 20) zoomed 1.5 times, with the catcher covering
    // the content; a press at (30, 40) on the catcher is at 120 + 1.5 x 40 = 180, 80 + 1.5 x 60 = 170.
    juce::Component window, content;
    window.setBounds (120, 80, 600, 500);
    content.setBounds (10, 20, 300, 200);
    content.setTransform (juce::AffineTransform::scale (1.5f));
    window.addAndMakeVisible (content);
    std::vector<juce::Point<int>> menus;
    MenuCatcher catcher ([&] (juce::Point<int> p) { menus.push_back (p); }, [] (juce::Component*) { return false; });
    content.addAndMakeVisible (catcher);
    ASSERT_EQ (catcher.getBounds(), content.getLocalBounds()) << "the catcher covers its parent by itself";

    catcher.mouseDown (test::makeMouseEvent (catcher, { 30, 40 }, rightButton));
    ASSERT_EQ (menus.size(), 1u);
    EXPECT_EQ (menus[0], juce::Point<int> (180, 170));

    // The same through a real window: the right press the system delivers to the peer opens the menu
    // where the pointer is on the screen.
    window.addToDesktop (0);
    window.setVisible (true);
    auto* peer = window.getPeer();
    ASSERT_NE (peer, nullptr);
    const juce::Point<float> inPeer { 111.0f, 97.0f };
    const auto pointer = peer->localToGlobal (inPeer).roundToInt();
    {
        const test::ModifiersHeld held (rightButton);
        using Source = juce::MouseInputSource;
        const auto time = juce::Time::currentTimeMillis();
        peer->handleMouseEvent (Source::InputSourceType::mouse, inPeer, rightButton, Source::defaultPressure,
                                Source::defaultOrientation, time);
        juce::ModifierKeys::currentModifiers = {};
        peer->handleMouseEvent (Source::InputSourceType::mouse, inPeer, {}, Source::defaultPressure,
                                Source::defaultOrientation, time + 1);
    }
    window.removeFromDesktop();
    ASSERT_EQ (menus.size(), 2u);
    EXPECT_LE (menus[1].getDistanceFrom (pointer), 1);
}

} // namespace
} // namespace kestrilon
