#pragma once

#include "core/ScrapeProgram.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace kestrilon
{

class SheetDesignerView;

/** The pressure curve of the designer's active designed scrape, drawn over its duration: a
    double-click adds a point, a drag moves one, a right-click removes one, and a play-head runs
    while the engine plays a designed scrape. It keeps no copy of the programme: every paint and
    mouse event reads it from the processor and every edit is stored back at once through the
    designer. Message thread only. */
class ScrapeTimeline : public juce::Component,
                       public juce::SettableTooltipClient
{
public:
    static constexpr int maxPressurePoints = ScrapeProgram::maxPressurePoints;
    static constexpr float hitRadius = 10.0f; // px, exclusive

    explicit ScrapeTimeline (SheetDesignerView& owner);

    /** The plot rectangle for a timeline W x H pixels: left 10, top 26, W - 20 wide and H - 48
        high (each difference limited below by 0). Pure. */
    static juce::Rectangle<float> plotArea (int width, int height);
    juce::Rectangle<float> plotArea() const { return plotArea (getWidth(), getHeight()); }

    /** Where the pressure point (time, pressure) sits in the timeline's pixels. */
    juce::Point<float> pointPosition (float time, float pressure) const;

    /** The time a mouse x means ((x - 10) / plot width; 0 while the plot has no width) and the
        pressure a mouse y means, clamped to 0..1 (0 while the plot has no height). */
    float timeAt (float x) const;
    float pressureAt (float y) const;

    /** The pressure point nearest to the position closer than 10 px (the lower index on a tie),
        else -1. */
    int pointNear (const ScrapeProgram& program, juce::Point<float> position) const;

    /** The point being dragged, -1 for none. */
    int getDragIndex() const noexcept { return dragIndex; }
    /** Forgets the dragged point (the designer calls it on a slot change). */
    void forgetDrag() noexcept { dragIndex = -1; }

    void paint (juce::Graphics&) override;
    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void mouseDoubleClick (const juce::MouseEvent&) override;

private:
    SheetDesignerView* owner;
    int dragIndex = -1;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ScrapeTimeline)
};

} // namespace kestrilon
