#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace tavo_ui
{

/** Keeps a plug-in editor from swallowing the host's key commands: on any press inside the editor,
    while focus sits on one of the editor's children other than a text field, the editor itself
    takes the keyboard focus. The editor consumes no key presses, so they travel on to the host
    (or the standalone window); a press on or inside a text field leaves its focus alone.

    The editor holds one as a member and, in its constructor, calls on itself
    setWantsKeyboardFocus (true) and addMouseListener (&hostKeys, true). Message thread only. */
class HostKeys : public juce::MouseListener
{
public:
    explicit HostKeys (juce::Component& editorToWatch);

    /** Removes itself from the editor's mouse listeners. */
    ~HostKeys() override;

    void mouseDown (const juce::MouseEvent& event) override;

private:
    juce::Component* const editor;

    JUCE_DECLARE_NON_COPYABLE (HostKeys)
};

/** Stops clicks from grabbing the keyboard focus on root and every descendant that exists now,
    except text fields (whose children are still visited). Each editor calls it on itself once, at
    the end of its constructor; components added later keep their own setting. */
void disableClickFocus (juce::Component& root);

} // namespace tavo_ui
