#pragma once

#include "core/ScrapeProgram.h"
#include "instrument/DisplayFrame.h"
#include "instrument/SheetShading.h"
#include "instrument/SheetViewParameters.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace kestrilon
{

class SheetProcessor;

/** The mode display: a flat picture of the sheet seen from the front, in its metal's colour and
    shaded by the slopes of the ringing modes, with the mounting's mark, the ring where it was last
    struck, the designed scrape's path, the scrape contact and five draggable markers (strike
    point, left and right pickup, path start and end).

    The mouse plays it: a click strikes where it lands (Alt or Option soft, Ctrl or Cmd hard), a
    drag scrapes, a marker drags; in path-edit mode a click adds a path point, a drag moves one
    and a right-click removes one. Results reach the processor as parameter changes inside host
    gestures, as rewritten designed scrapes, as strike requests and as scrape gestures.

    Sheet coordinates are fractions of the width and height, (0, 0) at the top-left corner.
    The sheet view frame (SheetView3D) drives it with setDisplayFrame. Message thread only. */
class SheetView2D : public juce::Component,
                    public juce::SettableTooltipClient,
                    public juce::Timer
{
public:
    static constexpr float markerHitRadius = 8.0f;     // px, inclusive
    static constexpr float pathPointHitRadius = 12.0f; // px, exclusive
    static constexpr float scrapeThreshold = 4.0f;     // px a press must move to scrape, exclusive
    static constexpr int flashMilliseconds = 300;

    enum Marker
    {
        strikeMarker,
        leftPickupMarker,
        rightPickupMarker,
        pathStartMarker,
        pathEndMarker,
        markerCount
    };

    explicit SheetView2D (SheetProcessor& processor);
    /** Closes an open marker gesture and ends a running scrape. */
    ~SheetView2D() override;

    /** Called after the view changed the path of the edited designed scrape; may be empty. */
    std::function<void()> onPathChanged;

    /** The frame pushes a new picture; the fields are rebuilt at the next paint. */
    void setDisplayFrame (const DisplayFrame& frame);
    /** The picture shown now (a default frame before the first push). */
    const DisplayFrame& shownFrame() const noexcept { return frame; }

    /** Set by the frame that drives the display; the display's own timer then does nothing. */
    void setDrivenByFrame (bool driven) noexcept { drivenByFrame = driven; }
    bool isDrivenByFrame() const noexcept { return drivenByFrame; }

    /** The sheet rectangle in component pixels: the largest of the sheet's proportions inside a
        12-px margin, centred; empty when the view is 24 px or less in either direction. */
    juce::Rectangle<float> getSheetBounds() const;
    juce::Point<float> toScreen (juce::Point<float> sheetPoint) const;
    juce::Point<float> toSheet (juce::Point<float> pixel) const;

    void paint (juce::Graphics&) override;
    /** The strike flash and ring, the designed scrape's path, the scrape contact and the markers,
        with `map` taking sheet points to pixels. */
    void drawOverlay (juce::Graphics& g, const std::function<juce::Point<float> (juce::Point<float>)>& map);

    void timerCallback() override;

    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;

    /** What the mouse does, in sheet coordinates (which may lie outside 0..1). */
    void handlePress (juce::Point<float> sheetPoint, juce::ModifierKeys modifiers);
    void handleDrag (juce::Point<float> sheetPoint);
    void handleRelease (juce::Point<float> sheetPoint);

    /** Ends whatever press is in progress (as a release at its press position), switches path-edit
        mode, forgets the dragged path point and repaints. */
    void setPathEditMode (bool on);
    bool isPathEditMode() const noexcept { return pathEditMode; }

    /** Where a marker sits, in sheet coordinates: the raw parameters for the strike point and the
        pickups, the first and last point of the edited designed scrape for the path ends. */
    juce::Point<float> markerPosition (int marker) const;
    /** Moves a marker to the point clamped to the sheet. */
    void moveMarker (int marker, juce::Point<float> sheetPoint);
    /** Opens or closes the host change gestures of the marker's two parameters (the path ends have
        them only while the edited slot is 0); always in pairs. */
    void setMarkerGesture (int marker, bool begin);
    /** Each coordinate clamped to 0..1; a non-finite one becomes 0.5. */
    static juce::Point<float> clampToSheet (juce::Point<float> sheetPoint);

    // The press state, for the frame's push decision and for tests.
    bool isPressActive() const noexcept { return pressActive; }
    bool isScraping() const noexcept { return scraping; }
    bool isFlashActive() const noexcept { return flashActive; }
    bool hasRealFrame() const noexcept { return hasFrame; }
    int getDraggedMarker() const noexcept { return draggedMarker; }
    int getDraggedPathPoint() const noexcept { return draggedPathPoint; }
    float getPressVelocity() const noexcept { return pressVelocity; }
    juce::Point<float> getPressPosition() const noexcept { return pressPosition; }
    /** True while a press, a marker or path-point drag, a strike flash or path-edit mode wants a
        new picture on every frame tick. */
    bool wantsEveryFrame() const noexcept;

    /** The metal's colour for the raw "material" value (truncated, nearest end of the table). */
    static int materialIndex (float rawMaterial);
    static juce::Colour materialColour (int index);

    /** The raw view parameters (non-finite values read as defaults). */
    const SheetViewParameters& viewParameters() const noexcept { return params; }

private:
    juce::Point<float> markerPosition (int marker, const ScrapeProgram& edited) const;
    int editedSlot() const;
    ScrapeProgram readEditedScrape() const;
    void storeEditedScrape (const ScrapeProgram& program);
    void pressInPathEditMode (juce::Point<float> sheetPoint, juce::ModifierKeys modifiers);
    void rebuildFields (ShadingImageSize size);
    void drawPath (juce::Graphics& g, const std::function<juce::Point<float> (juce::Point<float>)>& map,
                   const ScrapeProgram& edited, juce::Colour marker);
    void drawPickup (juce::Graphics& g, juce::Point<float> p, const char* letter, juce::Colour marker);
    juce::RangedAudioParameter* markerParameter (int marker, int axis) const;

    SheetProcessor& processor;
    SheetViewParameters params;
    DisplayFrame frame; // the frame last pushed
    bool drivenByFrame = false;
    bool fieldsDirty = true;
    ShadingNodes shadingNodes[2]; // sets A and B: their shapes at the nodes the shading image reads
    ShadingField fields[2];       // the summed fields there
    juce::Image shadingImage;
    bool pressActive = false;
    bool scraping = false;
    bool flashActive = false;
    bool hasFrame = false;
    bool pathEditMode = false;
    int draggedPathPoint = -1;
    int draggedMarker = -1;
    int gestureMarker = -1; // the marker whose change gestures are open
    float pressVelocity = 0.8f;
    juce::Point<float> pressPosition;
    juce::uint32 flashStartMs = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SheetView2D)
};

} // namespace kestrilon
