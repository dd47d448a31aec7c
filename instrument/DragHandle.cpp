/*
 * Draws a button-like handle and turns a mouse drag into one external file drag. The file is asked
 * for afresh at each paint and once a drag passes the threshold, so no copy of it is kept here. A
 * press re-arms the latch that mouseDrag sets, and the look-and-feel callbacks keep the
 * undisplayed button in step with the handle.
 */
#include "instrument/DragHandle.h"

namespace kestrilon
{

namespace
{
    constexpr int dragThresholdPixels = 4;
    constexpr float unavailableOpacity = 0.5f;
} // namespace

DragHandle::DragHandle()
{
    setComponentID ("dragHandle");
    const juce::String tip ("Drag a rendered hit of this sheet straight into your DAW.");
    setTooltip (tip);
    setTitle ("Drag to DAW");
    setDescription (tip);
    dragStarter = [] (const juce::StringArray& files, bool canMoveFiles, juce::Component* source) {
        juce::DragAndDropContainer::performExternalDragDropOfFiles (files, canMoveFiles, source);
    };
}

DragHandle::~DragHandle()
{
    face.setLookAndFeel (nullptr);
}

juce::File DragHandle::availableFile() const
{
    if (! fileProvider)
        return {};
    const juce::File file = fileProvider();
    if (file.getFullPathName().isEmpty() || ! file.existsAsFile())
        return {};
    return file;
}

void DragHandle::paint (juce::Graphics& g)
{
    const bool available = availableFile() != juce::File();
    // The layer fades background and text together. Its begin and end must pair up, so both use
    // the one stored result; a second lookup could give a different answer.
    if (! available)
        g.beginTransparencyLayer (unavailableOpacity);

    auto& lf = getLookAndFeel();
    lf.drawButtonBackground (g, face, face.findColour (juce::TextButton::buttonColourId), hovered, false);
    lf.drawButtonText (g, face, hovered, false);

    if (! available)
        g.endTransparencyLayer();
}

void DragHandle::resized()
{
    face.setBounds (getLocalBounds());
}

void DragHandle::mouseEnter (const juce::MouseEvent&)
{
    hovered = true;
    repaint();
}

void DragHandle::mouseExit (const juce::MouseEvent&)
{
    hovered = false;
    repaint();
}

void DragHandle::mouseDown (const juce::MouseEvent&)
{
    dragStarted = false;
}

void DragHandle::mouseDrag (const juce::MouseEvent& e)
{
    if (dragStarted)
        return;
    // The distance is rounded before the comparison: 4.4 pixels becomes 4 and is ignored, 4.6
    // becomes 5 and goes on.
    if (juce::roundToInt (e.position.getDistanceFrom (e.mouseDownPosition)) <= dragThresholdPixels)
        return;
    const juce::File file = availableFile();
    if (file == juce::File())
        return; // the next drag event asks again
    // Set before the starter runs, so drag events arriving during or after that call cannot start
    // a second one.
    dragStarted = true;
    if (dragStarter)
        dragStarter (juce::StringArray (file.getFullPathName()), false, this);
}

void DragHandle::lookAndFeelChanged()
{
    followLookAndFeel();
}

void DragHandle::parentHierarchyChanged()
{
    followLookAndFeel();
}

void DragHandle::followLookAndFeel()
{
    // The face is no child, so it would not find the editor's look-and-feel (nor its colours) on
    // its own.
    auto& lf = getLookAndFeel();
    if (&face.getLookAndFeel() != &lf)
        face.setLookAndFeel (&lf);
    repaint();
}

} // namespace kestrilon
