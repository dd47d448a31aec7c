/*
 * Claims right-clicks for a menu callback while other mouse input falls through to the components
 * below. hitTest decides who gets the mouse, and mouseDown then passes the click's screen position
 * to the callback.
 */
#include "instrument/MenuCatcher.h"

namespace kestrilon
{

MenuCatcher::MenuCatcher (std::function<void (juce::Point<int>)> menu, std::function<bool (juce::Component*)> filter)
    : onMenu (std::move (menu)), passThrough (std::move (filter))
{
    setInterceptsMouseClicks (true, false);
    setWantsKeyboardFocus (false);
    setMouseClickGrabsKeyboardFocus (false);
}

bool MenuCatcher::hitTest (int x, int y)
{
    if (busy || ! juce::ModifierKeys::currentModifiers.isRightButtonDown())
        return false;

    auto* parent = getParentComponent();
    if (parent == nullptr)
        return true;

    // Busy until the answer is known: the look underneath, and the filter, see no catcher here.
    const juce::ScopedValueSetter<bool> lookingUnderneath (busy, true);
    auto* under = parent->getComponentAt (parent->getLocalPoint (this, juce::Point<int> (x, y)));
    if (under == parent)
        under = nullptr;

    // A text editor, or a component inside one, keeps its own right-click.
    if (dynamic_cast<juce::TextEditor*> (under) != nullptr
        || (under != nullptr && under->findParentComponentOfClass<juce::TextEditor>() != nullptr))
        return false;

    // A true answer from the filter gives the click to the component below; under is null when
    // only the parent lies there.
    return ! (passThrough && passThrough (under));
}

void MenuCatcher::mouseDown (const juce::MouseEvent& e)
{
    if (! e.mods.isRightButtonDown() || ! onMenu)
        return;
    onMenu (e.eventComponent->localPointToGlobal (e.getMouseDownPosition()).roundToInt());
}

} // namespace kestrilon
