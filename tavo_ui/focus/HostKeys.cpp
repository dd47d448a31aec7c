/*
 * Returns keyboard focus from an editor's controls to the editor, using a mouse listener and a
 * recursive switch for click focus.
 */
#include "tavo_ui/focus/HostKeys.h"

namespace tavo_ui
{
namespace
{

bool isOrIsInsideTextEditor (const juce::Component* c)
{
    // The walk starts at c itself and goes up, since a press may land on a text field's inner
    // child.
    for (; c != nullptr; c = c->getParentComponent())
        if (dynamic_cast<const juce::TextEditor*> (c) != nullptr)
            return true;
    return false;
}

} // namespace

HostKeys::HostKeys (juce::Component& editorToWatch) : editor (&editorToWatch)
{
}

HostKeys::~HostKeys()
{
    editor->removeMouseListener (this);
}

void HostKeys::mouseDown (const juce::MouseEvent& event)
{
    auto* focused = juce::Component::getCurrentlyFocusedComponent();
    // Focus that is absent, already on the editor or outside it stays put.
    if (focused == nullptr || focused == editor || ! editor->isParentOf (focused))
        return;

    if (! isOrIsInsideTextEditor (event.originalComponent))
        editor->grabKeyboardFocus();
}

void disableClickFocus (juce::Component& root)
{
    if (dynamic_cast<juce::TextEditor*> (&root) == nullptr)
        root.setMouseClickGrabsKeyboardFocus (false);

    for (auto* child : root.getChildren())
        disableClickFocus (*child);
}

} // namespace tavo_ui
