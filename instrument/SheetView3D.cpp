/*
 * Runs the tick that decides whether the mode display gets a new picture. A tick that finds the
 * view showing reads the newest snapshot, selects shapes for it, has the animator build a
 * candidate frame and compares that with lastFrame, the frame last handed over. The component
 * callbacks mostly just set dirty, which stays set until a tick turns it into a push. Because
 * lastFrame moves on only with a push, slow changes add up against the picture on screen instead
 * of being lost from tick to tick.
 */
#include "instrument/SheetView3D.h"

#include "instrument/SheetProcessor.h"

#include <algorithm>
#include <limits>

namespace kestrilon
{

namespace
{

// Compares all modeCapacity slots, not only those in use. A NaN is unequal even to itself, so a
// snapshot holding one counts as changed.
bool sameAmplitudes (const sheet::SheetModeSnapshot& a, const sheet::SheetModeSnapshot& b)
{
    for (int i = 0; i < sheet::SheetModeSnapshot::modeCapacity; ++i)
        if (! (a.amplitude[i] == b.amplitude[i]) || ! (a.shakeAmplitude[i] == b.shakeAmplitude[i]))
            return false;
    return a.shakeDrivePosition == b.shakeDrivePosition;
}

bool sameShapes (const DisplayFrame& a, const DisplayFrame& b)
{
    return a.shapesA == b.shapesA && a.shapesB == b.shapesB;
}

} // namespace

SheetView3D::SheetView3D (SheetProcessor& p) : display (p), processor (p), params (p.parameterTree())
{
    const juce::String tip ("The motion is the engine's own, magnified so you can see it. Fast modes shimmer. "
                            "Click to strike where you click (Option or Alt for soft, Cmd or Ctrl for hard). "
                            "Drag to scrape. Drag the markers to move the strike point, the two pickups and the "
                            "scrape path.");
    setComponentID ("sheetView");
    setTooltip (tip);
    display.setComponentID ("sheetViewFallback");
    display.setTooltip (tip);
    display.stopTimer();
    display.setDrivenByFrame (true);
    addAndMakeVisible (display);
    startTimer (frameMilliseconds);
}

SheetView3D::~SheetView3D()
{
    stopTimer();
}

void SheetView3D::resized()
{
    display.setBounds (0, 0, getWidth(), getHeight());
    dirty = true;
}

void SheetView3D::visibilityChanged()
{
    dirty = true;
    showingCheck.askAgain();
}

void SheetView3D::parentHierarchyChanged()
{
    dirty = true;
    showingCheck.askAgain();
}

void SheetView3D::lookAndFeelChanged()
{
    // A child's findColour does not look at its parent by default, so the colour found here is set
    // on the display explicitly.
    display.setColour (juce::Slider::thumbColourId, findColour (juce::Slider::thumbColourId));
    dirty = true;
}

bool SheetView3D::readsAsShowing()
{
    if (getWidth() <= 0 || getHeight() <= 0)
        return false;
    // No frames are compared while the view is hidden, so coming back forces a push.
    const bool showing = showingCheck.isShowing (*this);
    if (showingCheck.takeRestored())
        dirty = true;
    return showing;
}

double SheetView3D::pixelScale() const
{
    // Stays 1.0 when no screen is found for the view's bounds.
    double screen = 1.0;
    if (const auto* shown = juce::Desktop::getInstance().getDisplays().getDisplayForRect (getScreenBounds()))
        screen = shown->scale;
    return screen * (double) juce::Component::getApproximateScaleFactorForComponent (this);
}

void SheetView3D::timerCallback()
{
    // Leaves dirty untouched, so a change flagged while hidden still causes a push on the first
    // showing tick.
    if (! readsAsShowing())
        return;

    processor.modeSnapshots().read (lastSnapshot); // keeps the previous snapshot when nothing is new

    sheet::VisualShapeQuery query;
    query.snapshotId = lastSnapshot.id;
    query.modelVersion = lastSnapshot.modelVersion;
    query.modeCount = lastSnapshot.modeCount;
    query.shakeBasisVersion = lastSnapshot.shakeBasisVersion;
    query.shakeAmplitudes = lastSnapshot.shakeAmplitude;
    const auto shapes = sheet::selectVisualShapes (query, &processor.sheetModelShapes(), &processor.shakeModelShapes());

    const DisplayFrame next = prepareDisplayFrame (animator, lastSnapshot, shapes.sheet, shapes.shake);

    // Only a change of this state asks for a push, in either direction; staying stale does not.
    const bool stale = animator.staleTicks == ModeAnimator::staleLimit;
    if (stale != lastStale)
        dirty = true;
    lastStale = stale;

    const double sheetHeight = readSheetSettings (processor.sheetParameterRefs()).height;
    const auto values = params.readAll();
    if (! dirty)
    {
        for (size_t i = 0; i < values.size() && ! dirty; ++i)
            if (! (values[i] == lastViewParameters[i]))
                dirty = true;
        if (next.snapshot.strikeCount != lastFrame.snapshot.strikeCount || ! sameShapes (next, lastFrame))
            dirty = true;
    }
    // Stored even when the comparison was skipped: dirty is then already set, and the push it
    // causes covers these values.
    lastViewParameters = values;

    const int32_t revision = processor.scrapeProgramRevision();
    const int32_t slot = processor.getDesignerEditedSlot();
    if (revision != lastScrapeRevision || slot != lastEditedSlot)
        dirty = true;
    lastScrapeRevision = revision;
    lastEditedSlot = slot;

    // A difference from the shown frame is used only while both frames have the same shapes;
    // otherwise the bound is taken from the new frame alone.
    const double bound = sameShapes (next, lastFrame) ? displayChangeBound (animator, next, lastFrame)
                                                      : frameDisplacementBound (animator, next, sheetHeight);
    // Converts sheet units to physical pixels: a sheet 300 px high with height 0.5, bound 0.0005
    // and scale 2 gives 0.6, which is not quiet.
    const double pixels = (double) display.getSheetBounds().getHeight() * bound * pixelScale() / sheetHeight;
    if (pixels < quietPixels)
        quietTicks = std::min (quietTicks + 1, std::numeric_limits<int32_t>::max() / 2);
    else
        quietTicks = 0;

    // The first quiet tick (quietTicks 1) may still push changed amplitudes, so the picture
    // settles; from the second on they no longer count. The previous frame's scrapeActive gives
    // one more push after a scrape ends, which removes its contact from the picture.
    const bool amplitudesChanged = ! sameAmplitudes (next.snapshot, lastFrame.snapshot);
    const bool push = dirty || (quietTicks < 2 && amplitudesChanged) || display.wantsEveryFrame()
                   || next.snapshot.scrapeActive || lastFrame.snapshot.scrapeActive;
    if (! push)
        return;

    lastFrame = next;
    display.setDisplayFrame (lastFrame);
    if (display.isVisible())
        display.repaint();
    dirty = false;
    ++pushCount;
}

} // namespace kestrilon
