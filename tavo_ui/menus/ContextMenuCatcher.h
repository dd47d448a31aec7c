#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace tavo_ui
{

/** A transparent layer over its whole parent (an editor) that opens the parent's popup menu on a
    right-click anywhere, without each control knowing about it. It takes a press only while the
    right button is down and only where the component underneath does not want the right-click
    itself: a text editor (or anything inside one) always keeps its own menu, and passThrough, when
    given, names further components that keep theirs. Left and middle presses, moves and wheel
    events fall through to the components underneath. It follows its parent's size by itself,
    never takes the keyboard focus and paints nothing. Message thread only. */
class ContextMenuCatcher : public juce::Component
{
public:
    /** Called with the press position in screen coordinates. */
    using MenuCallback = std::function<void (juce::Point<int> screenPosition)>;

    /** Gets the component under a right-click (null when there is none, or only the parent) and
        answers whether that component should have the click itself. */
    using PassThrough = std::function<bool (juce::Component* underneath)>;

    explicit ContextMenuCatcher (MenuCallback onMenu, PassThrough passThrough = {});
    ~ContextMenuCatcher() override;

    /** Takes the parent's whole area. */
    void parentHierarchyChanged() override;
    void parentSizeChanged() override;

    /** Reads the buttons from juce::ModifierKeys::currentModifiers. */
    bool hitTest (int x, int y) override;
    void mouseDown (const juce::MouseEvent&) override;

private:
    void coverParent();

    MenuCallback onMenu;
    PassThrough passThrough;
    bool busy = false; // while hitTest asks the parent what lies underneath

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ContextMenuCatcher)
};

} // namespace tavo_ui
