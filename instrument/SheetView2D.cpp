/*
 * Draws the sheet as a shaded rectangle with its markers, scrape path and strike flash, and turns
 * mouse input into strikes, scrapes, parameter changes and path edits. setDisplayFrame stores a
 * frame and marks the shading fields stale, and the next paint resamples and shades them. Mouse
 * positions become sheet coordinates, 0 to 1 on both axes, before handlePress picks a marker drag,
 * a path point drag or an open press, which handleDrag and handleRelease then follow. Strike and
 * pickup markers write host parameters, while path edits read the designer's current scrape
 * program, change it and store it back.
 */
#include "instrument/SheetView2D.h"

#include "instrument/SheetProcessor.h"
#include "tavo_ui/lookandfeel/TavoLookAndFeel.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace kestrilon
{

namespace
{

using P = SheetViewParameters;

constexpr float materialRgb[7][3] = {
    { 0.60f, 0.62f, 0.65f }, { 0.78f, 0.64f, 0.34f }, { 0.70f, 0.54f, 0.33f }, { 0.80f, 0.81f, 0.83f },
    { 0.78f, 0.47f, 0.34f }, { 0.62f, 0.64f, 0.66f }, { 0.66f, 0.66f, 0.69f },
};

const juce::Colour flashInk { 0xffd9e2e7 };
const juce::Colour pickupFill { 0xffc7d2d8 };
const juce::Colour pickupInk { 0xff14181c };

bool finitePoint (juce::Point<float> p)
{
    return std::isfinite (p.x) && std::isfinite (p.y);
}

/** Light and dark ends of the shading ramp for a metal colour and the text colour. */
juce::Colour lightShade (juce::Colour base, juce::Colour text)
{
    const juce::Colour c = base.interpolatedWith (text, 0.08f);
    // Moves each channel about 9 % of the way to white, fraction dropped: 0 becomes 23 and 255
    // stays 255.
    auto lift = [] (juce::uint8 v) { return (juce::uint8) (int) (255.0 - (255.0 - v) * 0.9090909); };
    return juce::Colour (lift (c.getRed()), lift (c.getGreen()), lift (c.getBlue()), c.getAlpha());
}

juce::Colour darkShade (juce::Colour base)
{
    // Scales each channel towards black, fraction dropped: 255 becomes 216. Alpha is left alone.
    auto dim = [] (juce::uint8 v) { return (juce::uint8) (int) (v * 0.8474576); };
    return juce::Colour (dim (base.getRed()), dim (base.getGreen()), dim (base.getBlue()), base.getAlpha());
}

/** The mounting mark's index for a raw "mounting" value, or -1 for none. */
int mountingIndex (float raw)
{
    // The range is tested before the cast because converting a NaN or an out-of-range float to int
    // is undefined. The cast truncates towards zero, so -0.5 gives 0 and 3.9 gives 3. Paint draws
    // no mark for 3 or -1.
    if (! std::isfinite (raw) || raw <= -1.0f || raw >= 4.0f)
        return -1;
    return (int) raw;
}

} // namespace

//==================================================================================================

SheetView2D::SheetView2D (SheetProcessor& p) : processor (p), params (p.parameterTree())
{
    setComponentID ("sheetView");
    setTooltip ("Click to strike where you click (Option or Alt for soft, Cmd or Ctrl for hard). Drag to scrape. "
                "Drag the markers to move the strike point, the two pickups and the scrape path.");
    startTimer (33);
}

// Closes whatever is still open, so that no parameter is left with a begun gesture and no end, and
// a running scrape is released. The dragged marker goes first; its end clears gestureMarker, so
// the second test does not end the same gesture twice.
SheetView2D::~SheetView2D()
{
    stopTimer();
    if (draggedMarker >= 0)
        setMarkerGesture (draggedMarker, false);
    draggedMarker = -1;
    if (gestureMarker >= 0) // a gesture left open by a caller of setMarkerGesture
        setMarkerGesture (gestureMarker, false);
    if (pressActive && scraping)
        processor.setViewGesture (false, pressPosition.x, pressPosition.y, 0.0f);
}

void SheetView2D::timerCallback()
{
    if (drivenByFrame)
        return;
}

//==================================================================================================
// Frame and geometry

void SheetView2D::setDisplayFrame (const DisplayFrame& newFrame)
{
    // Only a new strike between two real frames flashes: never the first frame, nor an engine
    // that went back to no snapshot.
    if (hasFrame && newFrame.snapshot.id != 0 && newFrame.snapshot.strikeCount != frame.snapshot.strikeCount)
    {
        flashActive = true;
        flashStartMs = juce::Time::getMillisecondCounter();
    }
    // Replaced only after the strike counts were compared, since that test needs the old frame. An
    // id of 0 clears hasFrame, so the first real frame after a gap does not flash.
    hasFrame = newFrame.snapshot.id != 0;
    frame = newFrame;
    enforceDisplayFrameInvariant (frame);
    fieldsDirty = true;
}

// Fits the largest rectangle of the sheet's width to height ratio inside a 12 px margin and
// centres it. A 424 x 324 component with a ratio of 2 leaves 400 x 300, so the sheet is 400 x 200
// at (12, 62). A ratio that is not finite and positive gives an empty rectangle at the centre.
juce::Rectangle<float> SheetView2D::getSheetBounds() const
{
    const float aw = std::max (0.0f, (float) getWidth() - 24.0f);
    const float ah = std::max (0.0f, (float) getHeight() - 24.0f);
    const float q = params.get (P::width) / params.get (P::height);
    if (! (std::isfinite (q) && q > 0.0f))
        return { aw / 2.0f + 12.0f, ah / 2.0f + 12.0f, 0.0f, 0.0f };
    const float w = std::min (ah * q, aw);
    const float h = w / q;
    return { aw / 2.0f + 12.0f - w / 2.0f, ah / 2.0f + 12.0f - h / 2.0f, w, h };
}

juce::Point<float> SheetView2D::toScreen (juce::Point<float> s) const
{
    const auto r = getSheetBounds();
    return { r.getX() + s.x * r.getWidth(), r.getY() + s.y * r.getHeight() };
}

// The inverse of toScreen. An empty sheet rectangle makes the divisions yield infinity or NaN, so
// callers must cope with that: handlePress rejects such points and clampToSheet replaces them.
juce::Point<float> SheetView2D::toSheet (juce::Point<float> px) const
{
    const auto r = getSheetBounds();
    return { (px.x - r.getX()) / r.getWidth(), (px.y - r.getY()) / r.getHeight() };
}

int SheetView2D::materialIndex (float raw)
{
    // Must come before the clamp, which would let a NaN through to the cast. Other values are
    // clamped and then truncated, so 2.9 selects 2 and 9 selects 6.
    if (! std::isfinite (raw))
        return 0;
    return (int) std::clamp (raw, 0.0f, 6.0f);
}

juce::Colour SheetView2D::materialColour (int index)
{
    const auto& c = materialRgb[std::clamp (index, 0, 6)];
    return juce::Colour::fromFloatRGBA (c[0], c[1], c[2], 1.0f);
}

// Tells the caller when the view needs continuous updates. The flash ends only when drawOverlay
// finds its time used up, so this stays true until a paint happens after that moment.
bool SheetView2D::wantsEveryFrame() const noexcept
{
    return pressActive || draggedMarker >= 0 || draggedPathPoint >= 0 || flashActive || pathEditMode;
}

//==================================================================================================
// Painting

void SheetView2D::rebuildFields (ShadingImageSize size)
{
    // Both arrays are indexed by mode set, in the same order as the fields and gains that paint
    // hands to shadeSheetImage. Changing the order here means changing it there too.
    const sheet::SharedVisualShapes* sets[2] = { &frame.shapesA, &frame.shapesB };
    const double* amplitudes[2] = { frame.snapshot.amplitude, frame.snapshot.shakeAmplitude };
    for (int s = 0; s < 2; ++s)
    {
        if (*sets[s] == nullptr)
        {
            // A missing set leaves an empty field, which adds nothing to the shading and is
            // skipped by paint's size test.
            shadingNodes[s].clear();
            fields[s].clear();
            continue;
        }
        // Copying node values out of the shapes is needed only when the shapes or the image size
        // change. The weighted sums below depend on the amplitudes, so they are redone at every
        // rebuild.
        if (! shadingNodes[s].matches (*sets[s], size.cols, size.rows))
            gatherShadingNodes (*sets[s], size.cols, size.rows, shadingNodes[s]);
        sampleShadingField (shadingNodes[s], amplitudes[s], fields[s]);
    }
    fieldsDirty = false;
}

void SheetView2D::paint (juce::Graphics& g)
{
    const auto r = getSheetBounds();
    const auto size = shadingImageSize (r);
    // Empty fields are left out because their size need not match the image's, and comparing it
    // could force a rebuild at every paint.
    const bool resized = (! fields[0].empty() && (fields[0].cols != size.cols || fields[0].rows != size.rows))
                      || (! fields[1].empty() && (fields[1].cols != size.cols || fields[1].rows != size.rows));
    if (fieldsDirty || resized)
        rebuildFields (size);

    const juce::Colour base = materialColour (materialIndex (params.get (P::material)));
    const juce::Colour text = findColour (juce::Label::textColourId);
    const juce::Colour marker = findColour (juce::Slider::thumbColourId);

    g.setColour (base);
    g.fillRect (r);

    // The image is kept between paints and replaced only when its size changes. It is created
    // without being cleared, so it relies on shadeSheetImage writing every pixel.
    if (! shadingImage.isValid() || shadingImage.getWidth() != size.cols || shadingImage.getHeight() != size.rows)
        shadingImage = juce::Image (juce::Image::RGB, size.cols, size.rows, false, juce::SoftwareImageType());
    const ShadingField* sets[2] = { &fields[0], &fields[1] };
    const double gains[2] = { frame.gainA, frame.gainB };
    shadeSheetImage (shadingImage, sets, gains, 2, (double) params.get (P::height), darkShade (base),
                     lightShade (base, text));
    // The small image is stretched over the sheet, so smooth resampling is needed to hide its
    // pixels: with at most 33 columns, a sheet 400 px wide has about 12 px to each.
    if (! r.isEmpty())
    {
        g.setImageResamplingQuality (juce::Graphics::highResamplingQuality);
        g.drawImage (shadingImage, r, juce::RectanglePlacement::stretchToFit);
    }

    g.setColour (marker.interpolatedWith (base, 0.4f));
    g.drawRect (r, 1.0f);

    g.setColour (marker.interpolatedWith (base, 0.35f));
    switch (mountingIndex (params.get (P::mounting)))
    {
        case 0: g.fillRect (r.withHeight (std::min (4.0f, r.getHeight()))); break;
        case 1:
            g.fillEllipse (juce::Rectangle<float> (8.0f, 8.0f).withCentre (r.getTopLeft()));
            g.fillEllipse (juce::Rectangle<float> (8.0f, 8.0f).withCentre (r.getTopRight()));
            break;
        case 2: g.drawRect (r, 3.0f); break;
        default: break;
    }

    drawOverlay (g, [this] (juce::Point<float> s) { return toScreen (s); });
}

// Takes its geometry from the map argument, which turns sheet coordinates into drawing
// coordinates, so the same overlay can be laid over another projection of the sheet. It also ends
// the flash, so it changes state although it only seems to draw.
void SheetView2D::drawOverlay (juce::Graphics& g, const std::function<juce::Point<float> (juce::Point<float>)>& map)
{
    const juce::Colour text = findColour (juce::Label::textColourId);
    const juce::Colour marker = findColour (juce::Slider::thumbColourId);
    const auto& snap = frame.snapshot;
    // This is where the snapshot's strike landed, used for the flash and the small ring. The
    // draggable strike marker follows the parameters instead, so the two can lie apart.
    const juce::Point<float> strikePoint = map ({ snap.strikeX, snap.strikeY });

    if (flashActive)
    {
        const double t = (double) (juce::Time::getMillisecondCounter() - flashStartMs) / (double) flashMilliseconds;
        if (t >= 1.0)
            flashActive = false;
        else
        {
            // The cube makes the ring grow fast and then slow down while it fades. At t = 0 the
            // radius is 4 and the opacity 0.8; at t = 0.5, l is 0.125, which gives a radius of
            // 35.5 and an opacity of 0.1. The cross is gone by then.
            const double l = std::pow (1.0 - t, 3.0);
            const float radius = (float) ((1.0 - l) * 36.0 + 4.0);
            const auto alpha = (juce::uint8) juce::roundToInt (l * 0.8 * 255.0);
            g.setColour (text.interpolatedWith (flashInk, 0.6f).withAlpha (alpha));
            g.drawEllipse (juce::Rectangle<float> (2.0f * radius, 2.0f * radius).withCentre (strikePoint), 1.0f);
            if (t < 0.5)
            {
                g.setColour (flashInk.withAlpha ((float) (1.0 - 2.0 * t)));
                g.drawLine (strikePoint.x - 4.0f, strikePoint.y, strikePoint.x + 4.0f, strikePoint.y, 1.5f);
                g.drawLine (strikePoint.x, strikePoint.y - 4.0f, strikePoint.x, strikePoint.y + 4.0f, 1.5f);
            }
        }
    }

    g.setColour (marker);
    if (snap.id != 0 && snap.lastStrikeKind >= 0)
        g.drawEllipse (juce::Rectangle<float> (4.0f, 4.0f).withCentre (strikePoint), 1.0f);

    // Read once and shared, so the path and its two end markers are drawn from the same program.
    const ScrapeProgram edited = readEditedScrape();
    drawPath (g, map, edited, marker);

    if (snap.scrapeActive)
        g.fillEllipse (juce::Rectangle<float> (10.0f, 10.0f).withCentre (map ({ snap.scrapeX, snap.scrapeY })));

    for (int i = 0; i < markerCount; ++i)
    {
        const auto p = map (markerPosition (i, edited));
        if (i == leftPickupMarker || i == rightPickupMarker)
            drawPickup (g, p, i == leftPickupMarker ? "L" : "R", marker);
        else
            g.fillEllipse (juce::Rectangle<float> (i == strikeMarker ? 12.0f : 10.0f, i == strikeMarker ? 12.0f : 10.0f)
                               .withCentre (p));
    }
}

void SheetView2D::drawPath (juce::Graphics& g, const std::function<juce::Point<float> (juce::Point<float>)>& map,
                            const ScrapeProgram& edited, juce::Colour marker)
{
    // Keeps array reads within maxPoints and guarantees the two points that the direction arrow
    // needs, whatever the stored count says.
    const int count = (int) std::clamp (edited.pointCount, 2u, (uint32_t) ScrapeProgram::maxPoints);
    auto point = [&] (int i) { return juce::Point<float> (edited.x[i], edited.y[i]); };

    if (! pathEditMode)
    {
        juce::Path path;
        path.startNewSubPath (map (point (0)));
        // Each segment is cut into 24 steps so that the line follows a map that bends straight
        // lines. With toScreen the extra points simply fall on the same straight line.
        for (int i = 1; i < count; ++i)
            for (int step = 1; step <= 24; ++step)
            {
                const float f = (float) step / 24.0f;
                path.lineTo (map (point (i - 1) + (point (i) - point (i - 1)) * f));
            }
        const float dashes[] = { 6.0f, 4.0f };
        juce::Path dashed;
        // createDashedStroke produces the outlines of the dashes, 6 long with gaps of 4, so the
        // result is filled rather than stroked.
        juce::PathStrokeType (1.0f).createDashedStroke (dashed, path, dashes, 2);
        g.setColour (marker);
        g.fillPath (dashed);
        return;
    }

    juce::Path line;
    line.startNewSubPath (map (point (0)));
    for (int i = 1; i < count; ++i)
        line.lineTo (map (point (i)));
    g.setColour (marker);
    g.strokePath (line, juce::PathStrokeType (2.0f));

    const auto& skin = tavo_ui::skinFor (*this);
    // The digits stand on a box filled with the marker colour, so their ink is chosen for contrast
    // against that colour and not the sheet.
    const juce::Colour numberInk = tavo_ui::pickContrastingColour (marker, 4.5, skin.colours[4], {});
    g.setFont (tavo_ui::embeddedFont (*this, 12.0f, true)); // bold: the digits stay legible at zoom 1 in every face
    for (int i = 0; i < count; ++i)
    {
        const auto p = map (point (i));
        g.setColour (marker);
        g.drawEllipse (juce::Rectangle<float> (18.0f, 18.0f).withCentre (p), 2.0f);
        // The box ends at p.y - 9, exactly where the ring of radius 9 begins, so the number sits
        // on top of the ring.
        g.fillRect (juce::Rectangle<float> (p.x - 9.0f, p.y - 25.0f, 18.0f, 16.0f));
        g.setColour (numberInk);
        g.drawText (juce::String (i + 1), juce::Rectangle<int> ((int) p.x - 8, (int) p.y - 25, 16, 16),
                    juce::Justification::centred, false);
    }

    g.setColour (marker);
    const auto a = map (point (0)), b = map (point (1));
    const auto m = (a + b) * 0.5f;
    auto d = b - a;
    // Makes d a unit vector for the arrowhead halfway along the first segment. From (0, 0) to
    // (100, 0) the tip is (50, 0) and the arms end at (41, 5) and (41, -5). The lower limit of 1
    // avoids dividing by zero when the two points coincide; the arrow then shrinks to a dot.
    d /= std::max (1.0f, d.getDistanceFromOrigin());
    const juce::Point<float> n (-d.y, d.x);
    g.drawLine (juce::Line<float> (m, m - d * 9.0f + n * 5.0f), 2.0f);
    g.drawLine (juce::Line<float> (m, m - d * 9.0f - n * 5.0f), 2.0f);
}

void SheetView2D::drawPickup (juce::Graphics& g, juce::Point<float> p, const char* letter, juce::Colour marker)
{
    const juce::Rectangle<float> box (p.x - 6.0f, p.y - 7.0f, 12.0f, 14.0f);
    g.setColour (pickupFill);
    g.fillRect (box);
    g.setColour (marker);
    g.drawRect (box, 1.0f);

    // The letter is turned into a path so that it can be stroked as well as filled, which thickens
    // it at this small size.
    juce::GlyphArrangement glyphs;
    const auto area = juce::Rectangle<float> (10.0f, 12.0f).withCentre (p);
    glyphs.addFittedText (tavo_ui::embeddedFont (*this, 11.0f), letter, area.getX(), area.getY(), area.getWidth(),
                          area.getHeight(), juce::Justification::centred, 1, 1.0f);
    juce::Path shape;
    glyphs.createPath (shape);
    g.setColour (pickupInk);
    g.fillPath (shape);
    g.strokePath (shape, juce::PathStrokeType (0.7f));
}

//==================================================================================================
// Markers and the edited designed scrape

int SheetView2D::editedSlot() const
{
    return processor.getDesignerEditedSlot();
}

ScrapeProgram SheetView2D::readEditedScrape() const
{
    return processor.readScrapeProgramLocked (editedSlot());
}

// The callback runs after the program is stored, so a listener that reads it back gets the new
// points. Dragging calls this at every step, so the callback should stay cheap.
void SheetView2D::storeEditedScrape (const ScrapeProgram& program)
{
    processor.setScrapeProgram (editedSlot(), program);
    if (onPathChanged)
        onPathChanged();
    repaint();
}

juce::Point<float> SheetView2D::clampToSheet (juce::Point<float> p)
{
    // Non-finite values need their own case because clamp would pass a NaN on. They become the
    // middle of the sheet, so (infinity, 1.3) gives (0.5, 1).
    auto unit = [] (float v) { return std::isfinite (v) ? std::clamp (v, 0.0f, 1.0f) : 0.5f; };
    return { unit (p.x), unit (p.y) };
}

juce::RangedAudioParameter* SheetView2D::markerParameter (int marker, int axis) const
{
    // Rows follow the marker numbers, so a new marker needs a row in the same place. The axis is
    // not checked and must be 0 or 1. Callers must handle the null returned for an unknown marker.
    static constexpr P::Index table[markerCount][2] = {
        { P::strikeX, P::strikeY },   { P::pickupLX, P::pickupLY }, { P::pickupRX, P::pickupRY },
        { P::scrapeX0, P::scrapeY0 }, { P::scrapeX1, P::scrapeY1 },
    };
    if (marker < 0 || marker >= markerCount)
        return nullptr;
    return params.parameter (table[marker][axis]);
}

juce::Point<float> SheetView2D::markerPosition (int marker, const ScrapeProgram& edited) const
{
    // Clamping to at least 1 before subtracting keeps the unsigned count from wrapping: a count of
    // 0 gives index 0, and a count of 3 gives index 2.
    const int last = (int) std::clamp (edited.pointCount, 1u, (uint32_t) ScrapeProgram::maxPoints) - 1;
    switch (marker)
    {
        case strikeMarker: return { params.get (P::strikeX), params.get (P::strikeY) };
        case leftPickupMarker: return { params.get (P::pickupLX), params.get (P::pickupLY) };
        case rightPickupMarker: return { params.get (P::pickupRX), params.get (P::pickupRY) };
        case pathStartMarker: return { edited.x[0], edited.y[0] };
        case pathEndMarker: return { edited.x[last], edited.y[last] };
        default: return {};
    }
}

juce::Point<float> SheetView2D::markerPosition (int marker) const
{
    if (marker == pathStartMarker || marker == pathEndMarker)
        return markerPosition (marker, readEditedScrape());
    // The other markers come from parameters alone, so an unused default program saves the locked
    // read.
    return markerPosition (marker, ScrapeProgram {});
}

// Strike and pickup moves go to the host as normalised values, one axis at a time, and callers
// bracket them with a change gesture. Path end moves rewrite the first or last point of the edited
// program and leave its other points as they were.
void SheetView2D::moveMarker (int marker, juce::Point<float> p)
{
    const auto q = clampToSheet (p);
    if (marker >= 0 && marker < pathStartMarker)
    {
        const float values[2] = { q.x, q.y };
        for (int axis = 0; axis < 2; ++axis)
            if (auto* parameter = markerParameter (marker, axis))
                parameter->setValueNotifyingHost (parameter->convertTo0to1 (values[axis]));
        return;
    }
    if (marker != pathStartMarker && marker != pathEndMarker)
        return;
    ScrapeProgram edited = readEditedScrape();
    const int at = marker == pathStartMarker ? 0 : (int) std::clamp (edited.pointCount, 1u, (uint32_t) ScrapeProgram::maxPoints) - 1;
    edited.x[at] = q.x;
    edited.y[at] = q.y;
    storeEditedScrape (edited);
}

// Allows one open gesture at a time: a begin is ignored while another is open, and an end is
// ignored unless it names the open marker. That keeps begin and end calls paired for the host.
void SheetView2D::setMarkerGesture (int marker, bool begin)
{
    if (begin)
    {
        if (gestureMarker >= 0 || marker < 0 || marker >= markerCount)
            return;
        // Path markers get a parameter gesture only in slot 0. For other slots gestureMarker stays
        // -1, so the later end does nothing. The end does not look at the slot, so changing slots
        // in mid-drag still closes an open gesture.
        if (marker >= pathStartMarker && editedSlot() != 0)
            return;
        for (int axis = 0; axis < 2; ++axis)
            if (auto* parameter = markerParameter (marker, axis))
                parameter->beginChangeGesture();
        gestureMarker = marker;
        return;
    }
    if (marker != gestureMarker || marker < 0)
        return;
    for (int axis = 0; axis < 2; ++axis)
        if (auto* parameter = markerParameter (marker, axis))
            parameter->endChangeGesture();
    gestureMarker = -1;
}

//==================================================================================================
// Mouse

void SheetView2D::mouseDown (const juce::MouseEvent& e)
{
    handlePress (toSheet (e.position), e.mods);
}

void SheetView2D::mouseDrag (const juce::MouseEvent& e)
{
    handleDrag (toSheet (e.position));
}

void SheetView2D::mouseUp (const juce::MouseEvent& e)
{
    handleRelease (toSheet (e.position));
}

void SheetView2D::handlePress (juce::Point<float> p, juce::ModifierKeys modifiers)
{
    // The finite test is needed because a NaN fails all four range comparisons and would pass as a
    // point on the sheet.
    if (! finitePoint (p) || p.x < 0.0f || p.x > 1.0f || p.y < 0.0f || p.y > 1.0f)
        return;
    if (pressActive || draggedMarker >= 0)
        return;
    if (pathEditMode)
    {
        pressInPathEditMode (p, modifiers);
        return;
    }

    const auto s = toScreen (p);
    const ScrapeProgram edited = readEditedScrape();
    // Distances are measured in screen pixels, so the grab area does not change with the sheet's
    // size. The first marker within reach wins, not the nearest, so the strike marker takes
    // precedence where markers overlap.
    for (int i = 0; i < markerCount; ++i)
        if (s.getDistanceFrom (toScreen (markerPosition (i, edited))) <= markerHitRadius)
        {
            draggedMarker = i;
            setMarkerGesture (i, true);
            return;
        }

    // Whether this is a strike or a scrape is still open: handleDrag turns it into a scrape once
    // the pointer has moved far enough, and otherwise handleRelease strikes. The velocity is fixed
    // now, and Command wins if both keys are held.
    pressActive = true;
    pressPosition = p;
    pressVelocity = modifiers.isCommandDown() ? 1.0f : modifiers.isAltDown() ? 0.4f : 0.8f;
}

void SheetView2D::pressInPathEditMode (juce::Point<float> p, juce::ModifierKeys modifiers)
{
    ScrapeProgram edited = readEditedScrape();
    const int count = (int) std::clamp (edited.pointCount, 2u, (uint32_t) ScrapeProgram::maxPoints);
    const auto s = toScreen (p);
    auto screenPoint = [&] (int i) { return toScreen ({ edited.x[i], edited.y[i] }); };

    int nearest = -1;
    // Starting from the hit radius makes the search double as the hit test: nearest stays -1
    // unless some point is closer than that.
    float nearestDistance = pathPointHitRadius;
    for (int i = 0; i < count; ++i)
    {
        const float d = s.getDistanceFrom (screenPoint (i));
        if (d < nearestDistance)
        {
            nearest = i;
            nearestDistance = d;
        }
    }

    if (modifiers.isRightButtonDown())
    {
        // A path keeps at least two points, so nothing is removed from a path of two.
        if (nearest < 0 || count < 3)
            return;
        // Closes the gap by moving later points down. Removing point 1 of 4 moves points 2 and 3
        // to 1 and 2, and the count becomes 3.
        for (int i = nearest; i < count - 1; ++i)
        {
            edited.x[i] = edited.x[i + 1];
            edited.y[i] = edited.y[i + 1];
        }
        edited.pointCount = (uint32_t) (count - 1);
    }
    else
    {
        if (nearest >= 0)
        {
            draggedPathPoint = nearest;
            return;
        }
        if (count >= ScrapeProgram::maxPoints)
            return;
        int segment = 0;
        float segmentDistance = std::numeric_limits<float>::infinity();
        for (int k = 0; k < count - 1; ++k)
        {
            const auto a = screenPoint (k), b = screenPoint (k + 1);
            const auto ab = b - a;
            const float length2 = ab.x * ab.x + ab.y * ab.y;
            // Projects the press onto the segment and limits it to the two ends. For a = (0, 0), b
            // = (100, 0) and s = (30, 10), t is 0.3 and the distance 10. A segment of zero length
            // uses its start, which avoids a division by zero.
            const float t = length2 > 0.0f ? std::clamp (((s - a).x * ab.x + (s - a).y * ab.y) / length2, 0.0f, 1.0f) : 0.0f;
            const float d = s.getDistanceFrom (a + ab * t);
            if (d < segmentDistance)
            {
                segment = k;
                segmentDistance = d;
            }
        }
        // Runs from the end downwards so that no point is overwritten before it is copied. With 3
        // points and segment 0, point 2 moves to 3 and point 1 to 2, leaving index 1 for the new
        // point. The earlier maxPoints test guarantees the spare slot.
        for (int i = count; i > segment + 1; --i)
        {
            edited.x[i] = edited.x[i - 1];
            edited.y[i] = edited.y[i - 1];
        }
        edited.x[segment + 1] = p.x;
        edited.y[segment + 1] = p.y;
        edited.pointCount = (uint32_t) (count + 1);
        // The new point is already held, so the same press can go on to drag it.
        draggedPathPoint = segment + 1;
    }
    storeEditedScrape (edited);
}

void SheetView2D::handleDrag (juce::Point<float> p)
{
    if (pathEditMode)
    {
        if (draggedPathPoint < 0)
            return;
        ScrapeProgram edited = readEditedScrape();
        // The program is read afresh at each step and may have become shorter since the press, so
        // the held index is checked again.
        if (draggedPathPoint >= (int) edited.pointCount || draggedPathPoint >= ScrapeProgram::maxPoints)
            return;
        const auto q = clampToSheet (p);
        edited.x[draggedPathPoint] = q.x;
        edited.y[draggedPathPoint] = q.y;
        storeEditedScrape (edited);
        return;
    }
    if (draggedMarker >= 0)
    {
        moveMarker (draggedMarker, p);
        return;
    }
    if (! pressActive)
        return;
    // The threshold is in screen pixels and is tested only until it is passed: moving back to the
    // start does not turn the scrape into a strike.
    if (! scraping && toScreen (p).getDistanceFrom (toScreen (pressPosition)) > scrapeThreshold)
        scraping = true;
    if (scraping)
    {
        const auto q = clampToSheet (p);
        processor.setViewGesture (true, q.x, q.y, 1.0f);
    }
}

void SheetView2D::handleRelease (juce::Point<float> p)
{
    if (pathEditMode)
    {
        draggedPathPoint = -1;
        return;
    }
    if (draggedMarker >= 0)
    {
        setMarkerGesture (draggedMarker, false);
        draggedMarker = -1;
        return;
    }
    if (! pressActive)
        return;

    if (scraping)
    {
        const auto q = clampToSheet (p);
        processor.setViewGesture (false, q.x, q.y, 0.0f);
    }
    else
    {
        // A press that never became a scrape strikes where the button went down, not where it came
        // up. The strike parameters are moved there first, inside their own gesture, and the
        // strike is then requested at the same clamped position.
        auto* x = markerParameter (strikeMarker, 0);
        auto* y = markerParameter (strikeMarker, 1);
        for (auto* parameter : { x, y })
            if (parameter != nullptr)
                parameter->beginChangeGesture();
        moveMarker (strikeMarker, pressPosition);
        for (auto* parameter : { x, y })
            if (parameter != nullptr)
                parameter->endChangeGesture();
        const auto q = clampToSheet (pressPosition);
        const float velocity = std::isfinite (pressVelocity) ? std::clamp (pressVelocity, 0.0f, 1.0f) : 0.8f;
        processor.requestStrikeAt (q.x, q.y, velocity);
    }
    // Both flags are cleared together; a leftover scraping flag would make the next press scrape
    // without passing the threshold.
    pressActive = false;
    scraping = false;
}

void SheetView2D::setPathEditMode (bool on)
{
    // Must come before the mode changes, because handleRelease chooses its branch by the current
    // mode and would otherwise leave a marker gesture or scrape open. A press still waiting to be
    // decided strikes here.
    handleRelease (pressPosition);
    pathEditMode = on;
    draggedPathPoint = -1;
    repaint();
}

} // namespace kestrilon
