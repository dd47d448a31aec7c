#include "tavo_ui/menus/ContextMenuCatcher.h"

namespace tavo_ui
{

ContextMenuCatcher::ContextMenuCatcher (MenuCallback menu, PassThrough filter)
    : onMenu (std::move (menu)), passThrough (std::move (filter))
{
    setInterceptsMouseClicks (true, false);
    setWantsKeyboardFocus (false);
    setMouseClickGrabsKeyboardFocus (false);
}

ContextMenuCatcher::~ContextMenuCatcher() = default;

void ContextMenuCatcher::parentHierarchyChanged() { coverParent(); }
void ContextMenuCatcher::parentSizeChanged() { coverParent(); }

void ContextMenuCatcher::coverParent()
{
    if (auto* parent = getParentComponent())
        setBounds (0, 0, parent->getWidth(), parent->getHeight());
}

bool ContextMenuCatcher::hitTest (int x, int y)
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

    if (dynamic_cast<juce::TextEditor*> (under) != nullptr
        || (under != nullptr && under->findParentComponentOfClass<juce::TextEditor>() != nullptr))
        return false;

    return ! (passThrough && passThrough (under));
}

void ContextMenuCatcher::mouseDown (const juce::MouseEvent& e)
{
    if (! e.mods.isRightButtonDown() || ! onMenu)
        return;
    onMenu (e.eventComponent->localPointToGlobal (e.getMouseDownPosition()).roundToInt());
}

} // namespace tavo_ui
