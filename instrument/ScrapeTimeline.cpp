/*
 * Draws the active scrape programme's pressure curve and edits it with the mouse. Each edit reads
 * the programme afresh from the designer view, changes that copy and commits it whole, while
 * dragIndex carries the picked point from mouseDown to mouseDrag. Times and pressures run from 0
 * to 1 and become pixels through plotArea, which drawing and hit testing share. Edits keep the
 * times strictly rising, with the first at 0 and the last at 1.
 */
#include "instrument/ScrapeTimeline.h"

#include "instrument/SheetDesignerView.h"
#include "instrument/SheetSkinColours.h"
#include "instrument/SheetView2D.h"
#include "tavo_ui/lookandfeel/TavoLookAndFeel.h"

#include <cmath>

namespace kestrilon
{

namespace
{
constexpr float plotLeft = 10.0f;
constexpr float plotTop = 26.0f;
} // namespace

ScrapeTimeline::ScrapeTimeline (SheetDesignerView& designer)
    : owner (&designer)
{
    setComponentID ("scrapeTimeline");
    setTooltip ("Shape the pressure over time: double-click to add a point, drag to change it, or right-click "
                "to remove it. Higher points press harder.");
}

// The margins take 20 pixels of the width and 48 of the height, and a smaller component gives an
// empty plot, not a negative one. A size of 220 by 148 gives a plot of 200 by 100 at (10, 26).
juce::Rectangle<float> ScrapeTimeline::plotArea (int width, int height)
{
    const int plotWidth = juce::jmax (0, width - 20);
    const int plotHeight = juce::jmax (0, juce::jmax (0, juce::jmax (0, height - 22) - 18) - 8);
    return { plotLeft, plotTop, (float) plotWidth, (float) plotHeight };
}

// Pressure grows upwards: in a plot of 200 by 100, time 0.25 and pressure 0.75 land at (60, 51).
juce::Point<float> ScrapeTimeline::pointPosition (float time, float pressure) const
{
    const auto plot = plotArea();
    return { plotLeft + plot.getWidth() * time, plotTop + plot.getHeight() - plot.getHeight() * pressure };
}

// Not clamped, unlike pressureAt: mouseDrag limits the time by the neighbouring points, and
// mouseDoubleClick accepts only positions inside the plot.
float ScrapeTimeline::timeAt (float x) const
{
    const float plotWidth = plotArea().getWidth();
    return plotWidth > 0.0f ? (x - plotLeft) / plotWidth : 0.0f;
}

float ScrapeTimeline::pressureAt (float y) const
{
    const float plotHeight = plotArea().getHeight();
    return plotHeight > 0.0f ? juce::jlimit (0.0f, 1.0f, (plotTop + plotHeight - y) / plotHeight) : 0.0f;
}

int ScrapeTimeline::pointNear (const ScrapeProgram& program, juce::Point<float> position) const
{
    int nearest = -1;
    float nearestDistance = hitRadius;
    for (int i = 0; i < (int) program.pressureCount; ++i)
    {
        const float distance = position.getDistanceFrom (pointPosition (program.t[i], program.p[i]));
        // Strictly nearer, so a point exactly at hitRadius is missed and the lower index wins a
        // tie.
        if (distance < nearestDistance)
        {
            nearest = i;
            nearestDistance = distance;
        }
    }
    return nearest;
}

void ScrapeTimeline::paint (juce::Graphics& g)
{
    const auto& skin = tavo_ui::skinFor (*this);
    const auto ink = sheetTextColour (skin);
    const int W = getWidth(), H = getHeight();

    g.fillAll (skin.colours[0]);
    g.setColour (ink);
    g.setFont (tavo_ui::embeddedFont (*this, 12.0f));
    g.drawText ("x Pressure", 0, 0, W, 20, juce::Justification::centredLeft, true);

    const auto program = owner->readActiveProgram();
    g.drawText ("0 s", 0, H - 18, 48, 18, juce::Justification::centredLeft, true);
    g.drawText (juce::String (program.duration, 2) + " s", W - 80, H - 18, 80, 18, juce::Justification::centredRight, true);

    const auto plot = plotArea();
    g.drawRect (plot, 1.0f);

    juce::Path curve;
    // Reads point 0 without a count check, so the programme must have at least one pressure point.
    curve.startNewSubPath (pointPosition (program.t[0], program.p[0]));
    for (int i = 1; i < (int) program.pressureCount; ++i)
        curve.lineTo (pointPosition (program.t[i], program.p[i]));
    g.strokePath (curve, juce::PathStrokeType (2.0f, juce::PathStrokeType::mitered, juce::PathStrokeType::butt));

    for (int i = 0; i < (int) program.pressureCount; ++i)
        g.fillEllipse (juce::Rectangle<float> (8.0f, 8.0f).withCentre (pointPosition (program.t[i], program.p[i])));

    const auto& snapshot = owner->getSheetView().shownFrame().snapshot;
    if (snapshot.programmePlaying)
    {
        const float elapsed = program.duration > 0.0f ? snapshot.programmeTime / program.duration : 0.0f;
        // At 2.5 s of a 10 s programme the line stands a quarter of the way across; a time past
        // the end stays at the right edge.
        const float x = plotLeft + plot.getWidth() * juce::jlimit (0.0f, 1.0f, std::isfinite (elapsed) ? elapsed : 0.0f);
        g.drawLine (x, plotTop, x, plotTop + plot.getHeight(), 2.0f);
        g.fillRect (x - 3.0f, 22.0f, 6.0f, 4.0f);
    }
}

void ScrapeTimeline::mouseDown (const juce::MouseEvent& e)
{
    auto program = owner->readActiveProgram();
    dragIndex = pointNear (program, e.position);
    if (! e.mods.isRightButtonDown())
        return;

    const int hit = dragIndex;
    // A right-button press must not leave a point picked, or mouseDrag would go on to move it.
    dragIndex = -1;
    const int count = (int) program.pressureCount;
    // The curve keeps at least two points, its start and its end.
    if (hit < 0 || count < 3)
        return;

    for (int i = hit; i < count - 1; ++i)
    {
        program.t[i] = program.t[i + 1];
        program.p[i] = program.p[i + 1];
    }
    program.t[count - 1] = 0.0f;
    program.p[count - 1] = 0.0f;
    program.pressureCount = (uint32_t) (count - 1);
    // If an end point was removed, its neighbour becomes the new end. Removing the first of 0, 0.4
    // and 1 leaves 0.4 and 1, which become 0 and 1.
    program.t[0] = 0.0f;
    program.t[count - 2] = 1.0f;
    owner->commit (program);
}

void ScrapeTimeline::mouseDrag (const juce::MouseEvent& e)
{
    auto program = owner->readActiveProgram();
    const int count = (int) program.pressureCount;
    // The programme is read again on each drag event and may have fewer points than when the drag
    // began.
    if (dragIndex < 0 || dragIndex >= count)
        return;

    // The first and last points keep their times, so dragging them changes only the pressure.
    if (dragIndex > 0 && dragIndex < count - 1)
    {
        // The next float after one neighbour and the last float before the other are the limits,
        // so two points cannot share a time.
        const float earliest = std::nextafter (program.t[dragIndex - 1], 2.0f);
        const float latest = std::nextafter (program.t[dragIndex + 1], -1.0f);
        program.t[dragIndex] = juce::jlimit (earliest, latest, timeAt (e.position.x));
    }
    program.p[dragIndex] = pressureAt (e.position.y);
    owner->commit (program);
}

void ScrapeTimeline::mouseUp (const juce::MouseEvent&)
{
    dragIndex = -1;
}

void ScrapeTimeline::mouseDoubleClick (const juce::MouseEvent& e)
{
    if (e.mods.isRightButtonDown())
        return;
    const auto plot = plotArea();
    if (! (e.position.x >= plot.getX() && e.position.x < plot.getRight() && e.position.y >= plot.getY()
           && e.position.y < plot.getBottom()))
        return;

    auto program = owner->readActiveProgram();
    const int count = (int) program.pressureCount;
    // The insertion below writes at index count, so there must be room for one more point.
    if (count >= maxPressurePoints)
        return;

    const float t = timeAt (e.position.x);
    int i = 1;
    while (i < count && program.t[i] < t)
        ++i;
    // Refuses a time equal to an existing point's, such as 0 at the plot's left edge. With times
    // 0, 0.4 and 1, a click at 0.5 gives index 2.
    if (i >= count || ! (program.t[i - 1] < t && t < program.t[i]))
        return;

    // Runs from the end down, so each point is copied before its place is overwritten.
    for (int k = count; k > i; --k)
    {
        program.t[k] = program.t[k - 1];
        program.p[k] = program.p[k - 1];
    }
    program.t[i] = t;
    program.p[i] = pressureAt (e.position.y);
    program.pressureCount = (uint32_t) (count + 1);
    dragIndex = i;
    owner->commit (program);
}

} // namespace kestrilon
