#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace kestrilon
{

/** The "Drag to DAW" handle: drawn as a text button through its look-and-feel, dimmed to half
    opacity while there is no file to drag, highlighted while the pointer is over it and never drawn
    pressed. A press followed by a drag of more than 4 pixels starts one external drag of the file
    that fileProvider returns, which the drop target may copy but never move. Message thread. */
class DragHandle : public juce::Component, public juce::SettableTooltipClient
{
public:
    /** Starts an external drag of these files from source; canMoveFiles is always false here. */
    using DragStarter = std::function<void (const juce::StringArray& files, bool canMoveFiles, juce::Component* source)>;

    DragHandle();
    ~DragHandle() override;

    /** The file to drag now, or an empty File; set by the editor. */
    std::function<juce::File()> fileProvider;

    /** juce::DragAndDropContainer::performExternalDragDropOfFiles by default; tests put their own
        (a display without a drop target never ends a real drag). */
    DragStarter dragStarter;

    /** The provider's file when it is set and names an existing file that is not a directory, else
        an empty File. */
    juce::File availableFile() const;

    /** A drag has started since the last press. */
    bool hasStartedDrag() const { return dragStarted; }

    void paint (juce::Graphics&) override;
    void resized() override;
    void mouseEnter (const juce::MouseEvent&) override;
    void mouseExit (const juce::MouseEvent&) override;
    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void lookAndFeelChanged() override;
    void parentHierarchyChanged() override;

private:
    /** The button the handle is drawn as: never shown or added, it only carries the handle's
        bounds, text and look-and-feel into the look-and-feel's button drawing. */
    juce::TextButton face { "Drag to DAW" };
    bool hovered = false;
    bool dragStarted = false;

    void followLookAndFeel();

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (DragHandle)
};

} // namespace kestrilon
