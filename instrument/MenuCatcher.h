#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace kestrilon
{

/** A transparent layer over the whole editor that opens the editor's popup menu on a right-click
    anywhere, without each control knowing about it. It takes a press only while the right button
    is down and only where the component underneath does not want the right-click itself: text
    editors (and anything inside one) always keep theirs, and passThrough names the others. Left
    and middle presses, moves and wheel events fall through to the components underneath. It never
    takes the keyboard focus and paints nothing. Message thread only. */
class MenuCatcher : public juce::Component
{
public:
    /** onMenu gets the press position in screen coordinates; passThrough gets the component under
        the press (null for none: outside the parent, or the parent itself) and answers whether it
        should get the right-click itself. */
    MenuCatcher (std::function<void (juce::Point<int>)> onMenu,
                 std::function<bool (juce::Component*)> passThrough);

    /** Reads the buttons from juce::ModifierKeys::currentModifiers. */
    bool hitTest (int x, int y) override;
    void mouseDown (const juce::MouseEvent&) override;

private:
    std::function<void (juce::Point<int>)> onMenu;
    std::function<bool (juce::Component*)> passThrough;
    bool busy = false; // while hitTest asks the parent what lies underneath

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MenuCatcher)
};

} // namespace kestrilon
