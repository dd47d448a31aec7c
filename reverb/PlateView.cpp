/*
 * Draws one band's plate and turns mouse drags on its handles into parameter changes. Parameter
 * values come in through attachments that copy them into plain fields and ask for a repaint.
 * Dragging goes the other way, from a mouse position to a fraction of the plate, then to this
 * band's parameters and, when linked, to the other bands'. A timer advances the moving parts,
 * while painting reuses cached shapes and images until the plate, its colours or the pixel scale
 * change. The drag state ties the methods together: a gesture opened on a press must be closed
 * with the same band and handle still set.
 */
#include "reverb/PlateView.h"

#include "reverb/PlateBindings.h"
#include "reverb/PlateParameterTable.h"
#include "reverb/engine/PlateSettings.h"
#include "tavo_ui/lookandfeel/TavoLookAndFeel.h"

#include <algorithm>
#include <cmath>

namespace kestrilon
{

namespace
{

namespace ids = plateParameterIds;

constexpr float twoPi = juce::MathConstants<float>::twoPi;

// Where the plate sits in the view: the view less a 12 px margin, scaled by size from 0.66 to 1.
constexpr float plateMargin = 24.0f;
constexpr float plateBase = 0.66f;
constexpr float plateSpan = 0.34f;

constexpr float handleDiameter = 14.0f;
constexpr float handleHalf = 7.0f;
constexpr float dragHaloDiameter = 24.0f;
constexpr juce::uint8 dragHaloAlpha = 89;       // 0.35

constexpr float waterLineReach = 0.18f;          // the pool's line runs this far along x
// Dragged handles stay within the middle 90 percent of both axes, and the ends of the water line
// obey the same limits.
constexpr float minFraction = 0.05f, maxFraction = 0.95f;

// Builds a stroke with sharp corners and flat ends, so a dash or grain strand ends exactly where
// its path does.
juce::PathStrokeType stroke (float width)
{
    return { width, juce::PathStrokeType::mitered, juce::PathStrokeType::butt };
}

} // namespace

PlateView::PlateView (juce::AudioProcessorValueTreeState& parameterTree)
    : apvts (parameterTree)
{
    setTitle ("Plate placement");
    setDescription ("Drag the driver, stereo pickup, and water pool handles across the plate");
    setTooltip ("Drag D (driver), L and R (pickups) or W (water pool) around the plate. Where they sit changes "
                "which resonances are driven, which are heard, and which the water bends most.");
    setMouseCursor (juce::MouseCursor::PointingHandCursor);

    // The global decay belongs to no band, so it is bound once here and survives the rebinding in
    // setBand.
    decayAttachment = attachPlateValue (apvts, ids::decay, [this] (float value)
    {
        decay = value;
        repaint();
    });
    if (decayAttachment != nullptr)
        decayAttachment->sendInitialUpdate();

    // The band is already 0 at this point, but setBand does not return early for an unchanged
    // band, so this call makes the first band attachments and starts the timer.
    setBand (0);
}

PlateView::~PlateView()
{
    // The drag is closed while the attachments still exist, so a view destroyed in mid-drag does
    // not leave the host with open gestures.
    stopTimer();
    endDrag();
}

//==============================================================================
juce::RangedAudioParameter* PlateView::bandParameter (int bandIndex, const char* suffix) const
{
    return apvts.getParameter (ids::bandId (bandIndex, suffix));
}

// Gives the slot of a handle's X attachment. Callers reach Y by adding one, so each Y slot must
// directly follow its X slot in BandSlot. The result is -1 when there is no handle, and callers
// rule that case out before they index with it.
int PlateView::xSlotOf (int handle)
{
    switch (handle)
    {
        case driverHandle: return driverXSlot;
        case leftPickupHandle: return pickLXSlot;
        case rightPickupHandle: return pickRXSlot;
        case waterHandle: return waterXSlot;
        default: return -1;
    }
}

// Any handle outside the first three gets the water pool's suffix, so the caller must make sure
// that a handle is really being dragged.
const char* PlateView::xSuffixOf (int handle)
{
    switch (handle)
    {
        case driverHandle: return ids::band::driverX;
        case leftPickupHandle: return ids::band::pickLX;
        case rightPickupHandle: return ids::band::pickRX;
        default: return ids::band::waterX;
    }
}

const char* PlateView::ySuffixOf (int handle)
{
    switch (handle)
    {
        case driverHandle: return ids::band::driverY;
        case leftPickupHandle: return ids::band::pickLY;
        case rightPickupHandle: return ids::band::pickRY;
        default: return ids::band::waterY;
    }
}

juce::Point<float> PlateView::handleFractions (int handle) const
{
    switch (handle)
    {
        case driverHandle: return { driverX, driverY };
        case leftPickupHandle: return { pickLX, pickLY };
        case rightPickupHandle: return { pickRX, pickRY };
        case waterHandle: return { waterX, waterY };
        default: return { 0.5f, 0.5f };
    }
}

// Changes just the local copy that painting and hit testing read; the parameters are written
// separately by mouseDrag.
void PlateView::setHandleFractions (int handle, float x, float y)
{
    switch (handle)
    {
        case driverHandle: driverX = x; driverY = y; break;
        case leftPickupHandle: pickLX = x; pickLY = y; break;
        case rightPickupHandle: pickRX = x; pickRY = y; break;
        case waterHandle: waterX = x; waterY = y; break;
        default: break;
    }
}

// Worked out afresh from the current size and shape on each call, so painting, hit testing and
// dragging share one geometry. A view narrower than the margin gives a width of 0 instead of a
// negative one: 20 px less 24 becomes 0.
juce::Rectangle<float> PlateView::plateBounds() const
{
    const float w = (float) getWidth(), h = (float) getHeight();
    return fitPlate (std::max (w - plateMargin, 0.0f), std::max (h - plateMargin, 0.0f), { w * 0.5f, h * 0.5f },
                     size, shape, plateBase, plateSpan);
}

// Turns fractions into view coordinates, the reverse of the sum in mouseDrag. With the plate's
// left edge at 12 and a width of 400, a driver X of 0.53 lands at 12 + 212 = 224.
juce::Point<float> PlateView::handlePosition (int handle) const
{
    const auto plate = plateBounds();
    const auto f = handleFractions (handle);
    return { plate.getX() + plate.getWidth() * f.x, plate.getY() + plate.getHeight() * f.y };
}

//==============================================================================
void PlateView::setBand (int newBand)
{
    if (newBand < 0 || newBand >= PlateSettings::bandCount)
        return;

    // This must come before the band number and the attachments change. Closing the drag uses the
    // old attachments, and it finds the linked bands by skipping the current one, so a new number
    // would close gestures on the wrong bands.
    endDrag();
    stopTimer();
    wobblePhase = 0.0f;
    band = newBand;

    // The old band's attachments go first, so none of them can still write into fields that are
    // about to hold the new band's values.
    for (auto& attachment : bandAttachments)
        attachment.reset();

    const auto bandId = [this] (const char* suffix) { return ids::bandId (band, suffix); };
    // Makes a callback that copies a value into one field. The captured reference names the field
    // itself, not the helper's parameter, so it stays valid for as long as the view exists.
    const auto storeInto = [this] (float& member)
    {
        return [this, &member] (float value)
        {
            member = value;
            repaint();
        };
    };
    // As storeInto, but a value above zero also starts the timer, because water and orbit have
    // parts that move between parameter changes.
    const auto startsAnimation = [this] (float& member)
    {
        return [this, &member] (float value)
        {
            member = value;
            if (value > 0.0f)
                startTimer (frameIntervalMs);
            repaint();
        };
    };

    bandAttachments[driverXSlot] = attachPlateValue (apvts, bandId (ids::band::driverX), storeInto (driverX));
    bandAttachments[driverYSlot] = attachPlateValue (apvts, bandId (ids::band::driverY), storeInto (driverY));
    bandAttachments[pickLXSlot] = attachPlateValue (apvts, bandId (ids::band::pickLX), storeInto (pickLX));
    bandAttachments[pickLYSlot] = attachPlateValue (apvts, bandId (ids::band::pickLY), storeInto (pickLY));
    bandAttachments[pickRXSlot] = attachPlateValue (apvts, bandId (ids::band::pickRX), storeInto (pickRX));
    bandAttachments[pickRYSlot] = attachPlateValue (apvts, bandId (ids::band::pickRY), storeInto (pickRY));
    bandAttachments[waterSlot] = attachPlateValue (apvts, bandId (ids::band::water), startsAnimation (water));
    bandAttachments[waterXSlot] = attachPlateValue (apvts, bandId (ids::band::waterX), storeInto (waterX));
    bandAttachments[waterYSlot] = attachPlateValue (apvts, bandId (ids::band::waterY), storeInto (waterY));
    bandAttachments[orbitSlot] = attachPlateValue (apvts, bandId (ids::band::orbit), startsAnimation (orbit));
    bandAttachments[shapeSlot] = attachPlateValue (apvts, bandId (ids::band::shape), storeInto (shape));
    bandAttachments[stiffnessSlot] = attachPlateValue (apvts, bandId (ids::band::stiffness), [this] (float value)
    {
        // A changed stiffness makes the sheen wobble for a moment.
        if (! stiffnessNearlyEqual (value, stiffness))
        {
            // The flash sets how far the sheen is shaken and then fades in timerCallback, so the
            // timer has to be running.
            flash = 1.0f;
            startTimer (frameIntervalMs);
        }
        stiffness = value;
        repaint();
    });
    bandAttachments[sizeSlot] = attachPlateValue (apvts, bandId (ids::band::size), storeInto (size));
    bandAttachments[decaySlot] = attachPlateValue (apvts, bandId (ids::band::decay), storeInto (bandDecay));
    bandAttachments[materialSlot] = attachPlateMetal (apvts, bandId (ids::band::material), [this] (int value)
    {
        metal = value;
        repaint();
    });

    // The stiffness comes last, so it is compared with the previous band's.
    for (auto slot : { materialSlot, sizeSlot, decaySlot, driverXSlot, driverYSlot, pickLXSlot, pickLYSlot,
                       pickRXSlot, pickRYSlot, waterSlot, waterXSlot, waterYSlot, orbitSlot, shapeSlot, stiffnessSlot })
        if (bandAttachments[(size_t) slot] != nullptr)
            bandAttachments[(size_t) slot]->sendInitialUpdate();

    if (orbitSource)
        orbitPhase = orbitSource();

    // Needed even for a dry band without orbit: the timer was stopped above, and the sheen drifts
    // regardless of those values.
    startTimer (frameIntervalMs);
    repaint();
}

// A switch during a drag must open or close the other bands' gestures at once, or the next
// movement would write to them outside a gesture. Bands that are unlinked in mid-drag keep the
// last position they were given.
void PlateView::setLinked (bool shouldBeLinked)
{
    if (linked == shouldBeLinked)
        return;
    linked = shouldBeLinked;
    if (draggedHandle != noHandle)
    {
        if (linked)
            beginLinkedGestures();
        else
            endLinkedGestures();
    }
}

void PlateView::setWaterSource (WaterSource source)
{
    waterSource = std::move (source);
    if (water > 0.0f)
        startTimer (frameIntervalMs);
}

// Reads the phase straight away, so the pickup dots are in the right place before the next timer
// tick. A value that is not finite leaves the old phase standing.
void PlateView::setOrbitSource (OrbitSource source)
{
    orbitSource = std::move (source);
    if (orbitSource)
    {
        const float phase = orbitSource();
        if (std::isfinite (phase))
            orbitPhase = phase;
    }
    if (orbit > 0.0f)
        startTimer (frameIntervalMs);
}

//==============================================================================
void PlateView::mouseDown (const juce::MouseEvent& e)
{
    // Distances are compared squared, which avoids a square root. The limit is 20 squared, or 400,
    // so a press 12 across and 16 down from a handle (144 + 256) just takes it. After a hit the
    // limit shrinks to that distance, leaving the nearest handle chosen.
    float best = pickRadius * pickRadius;
    int chosen = noHandle;
    for (int handle = driverHandle; handle <= waterHandle; ++handle)
    {
        const float d2 = e.position.getDistanceSquaredFrom (handlePosition (handle));
        if (d2 <= best)   // on a tie the later handle wins: the one drawn on top
        {
            chosen = handle;
            best = d2;
        }
    }
    if (chosen == noHandle)
        return;

    // Set before the linked gestures are opened, since they look up their parameters through the
    // dragged handle.
    draggedHandle = chosen;
    setMouseCursor (juce::MouseCursor::DraggingHandCursor);
    const int slot = xSlotOf (chosen);
    if (auto* x = bandAttachments[(size_t) slot].get())
        x->beginGesture();
    if (auto* y = bandAttachments[(size_t) slot + 1].get())
        y->beginGesture();
    beginLinkedGestures();
    repaint();
}

void PlateView::mouseDrag (const juce::MouseEvent& e)
{
    if (draggedHandle == noHandle)
        return;

    const auto plate = plateBounds();
    if (! (plate.getWidth() > 0.0f && plate.getHeight() > 0.0f))
        return;   // no plate to place anything on

    // Subtracting the plate's corner and dividing by its size gives a fraction. With the left edge
    // at 12 and a width of 400, a mouse at 212 gives 0.5, while one at 5 gives about -0.02 and is
    // held at 0.05.
    const float x = std::clamp ((e.position.x - plate.getX()) / plate.getWidth(), minFraction, maxFraction);
    const float y = std::clamp ((e.position.y - plate.getY()) / plate.getHeight(), minFraction, maxFraction);
    // The local copy is set first, so the handle follows the mouse even if a parameter has no
    // attachment.
    setHandleFractions (draggedHandle, x, y);

    const int slot = xSlotOf (draggedHandle);
    if (auto* ax = bandAttachments[(size_t) slot].get())
        ax->setValueAsPartOfGesture (x);
    if (auto* ay = bandAttachments[(size_t) slot + 1].get())
        ay->setValueAsPartOfGesture (y);

    // The attachments above take plain values, but a parameter addressed directly expects its
    // normalised 0 to 1 form, hence the conversion. The test is on the open gestures and not on
    // the linked flag, so nothing is written without a gesture around it.
    if (linkedGesturesActive)
        forOtherBandsOfDraggedHandle ([x, y] (juce::RangedAudioParameter& p, bool isY)
                                      { p.setValueNotifyingHost (p.convertTo0to1 (isY ? y : x)); });
    repaint();
}

void PlateView::mouseUp (const juce::MouseEvent&)
{
    endDrag();
}

// Can be called at any time and does nothing without a drag, which lets mouseUp, setBand and the
// destructor all use it. The linked gestures have to be closed before the handle is cleared,
// because they find their parameters through it.
void PlateView::endDrag()
{
    if (draggedHandle == noHandle)
        return;

    const int slot = xSlotOf (draggedHandle);
    if (auto* x = bandAttachments[(size_t) slot].get())
        x->endGesture();
    if (auto* y = bandAttachments[(size_t) slot + 1].get())
        y->endGesture();
    endLinkedGestures();
    draggedHandle = noHandle;
    setMouseCursor (juce::MouseCursor::PointingHandCursor);
    repaint();
}

// Skips the current band, whose parameters go through its own attachments, and passes over any
// parameter the tree does not have.
void PlateView::forOtherBandsOfDraggedHandle (const std::function<void (juce::RangedAudioParameter&, bool isY)>& action) const
{
    for (int other = 0; other < PlateSettings::bandCount; ++other)
    {
        if (other == band)
            continue;
        if (auto* px = bandParameter (other, xSuffixOf (draggedHandle)))
            action (*px, false);
        if (auto* py = bandParameter (other, ySuffixOf (draggedHandle)))
            action (*py, true);
    }
}

// Does nothing if the gestures are already open, so no parameter gets a second begin without an
// end between them.
void PlateView::beginLinkedGestures()
{
    if (! linked || linkedGesturesActive || draggedHandle == noHandle)
        return;
    forOtherBandsOfDraggedHandle ([] (juce::RangedAudioParameter& p, bool) { p.beginChangeGesture(); });
    linkedGesturesActive = true;
}

// Relies on the record of what was opened, not on the linked flag, which setLinked has already
// cleared when it calls this.
void PlateView::endLinkedGestures()
{
    if (! linkedGesturesActive)
        return;
    forOtherBandsOfDraggedHandle ([] (juce::RangedAudioParameter& p, bool) { p.endChangeGesture(); });
    linkedGesturesActive = false;
}

//==============================================================================
void PlateView::timerCallback()
{
    // A hidden view skips the work but keeps its timer, so the animation picks up where it stopped
    // once the view is showing again.
    if (! showingCheck.isShowing (*this))
        return;

    // The sheen takes about 524 ticks, or 17 seconds, for a full cycle, and the wobble about 18
    // ticks, or 0.6 seconds. Wrapping at a full turn keeps the phases small, so adding a small
    // step loses no precision.
    sheenPhase = std::fmod (sheenPhase + 0.012f, twoPi);
    wobblePhase = std::fmod (wobblePhase + 0.35f, twoPi);
    // Loses 12 percent per tick: after 18 ticks, about 0.6 seconds, a tenth of the flash is left.
    flash *= 0.88f;

    if (water > 0.0f && waterSource)
    {
        // The source gets copies of the smoothed values, so one that leaves them alone causes no
        // movement. Each tick covers 35 percent of the remaining distance: from 0.5 towards 1 the
        // value goes to 0.675 and then to about 0.79.
        float x = smoothSloshX, y = smoothSloshY;
        waterSource (x, y);
        // A value that is not a number would stick in the smoothing for good.
        if (std::isfinite (x))
            smoothSloshX += (x - smoothSloshX) * 0.35f;
        if (std::isfinite (y))
            smoothSloshY += (y - smoothSloshY) * 0.35f;
    }

    if (orbit > 0.0f && orbitSource)
    {
        const float phase = orbitSource();
        if (std::isfinite (phase))
            orbitPhase = phase;
    }

    repaint();
}

void PlateView::visibilityChanged()
{
    // By itself the check asks the window about once a second, so changes of visibility and of
    // parent are passed on to it here and below.
    showingCheck.askAgain();
}

void PlateView::parentHierarchyChanged()
{
    showingCheck.askAgain();
}

//==============================================================================
void PlateView::rebuildCache (juce::Rectangle<float> plate, juce::Colour skinColour)
{
    // Paint calls this before it uses the outline, gradients or grain. The rendered layers are
    // made from these parts, so they must be redrawn after it.
    const auto& m = plateMaterial (metal);
    const float cs = std::clamp (stiffness, 0.0f, 1.0f);
    const float x = plate.getX(), y = plate.getY(), w = plate.getWidth(), h = plate.getHeight();

    rebuildPlateBody (cache, plate, stiffness, metal, band, { 0.016f, 50.0f, 12, 4.0f },
                      juce::Colour (plateColours::white).withAlpha (0.0f));
    cache.tint = juce::ColourGradient (skinColour.brighter (0.45f).withAlpha (0.12f * m.shine), x, y,
                                       skinColour.withAlpha (0.0f), x + w, y + h, false);

    // Vertical brushed strands that bend more the softer the plate is.
    cache.grain.clear();
    // Strands stand 1.7 units apart, starting 2 units in, so a plate 400 wide gets 235 of them.
    // The position is computed from the index, which avoids a growing rounding error, and the
    // negated test also ends the loop if the position is not a number.
    for (int i = 0;; ++i)
    {
        const float gx = x + 2.0f + 1.7f * (float) i;
        if (! (gx < x + w))
            break;
        // The two control points move in opposite directions, giving a shallow S. At a stiffness
        // of 1 or more the strands are straight; at 0.5 the shift is at most 1.25 units.
        const float bend = std::sin (0.13f * gx) * (1.0f - cs) * 2.5f;
        cache.grain.startNewSubPath (gx, y);
        cache.grain.cubicTo (gx + bend, y + 0.33f * h, gx - bend, y + 0.67f * h, gx, y + h);
    }
}

PlateView::PlateLayer PlateView::renderLayer (juce::Rectangle<float> area, float scale,
                                              const std::function<void (juce::Graphics&)>& draw) const
{
    PlateLayer layer;
    // Rounds outwards to whole device pixels so no edge is cut off. At a scale of 1.5, an area
    // from 12 to 113 becomes 18 to 169.5 and takes pixels 18 to 170. An empty area returns a layer
    // without an image, which drawLayer skips.
    const auto pixels = (area * scale).getSmallestIntegerContainer();
    if (pixels.isEmpty())
        return layer;
    layer.origin = pixels.getPosition();
    layer.image = juce::Image (juce::Image::ARGB, pixels.getWidth(), pixels.getHeight(), true, juce::SoftwareImageType());
    juce::Graphics lg (layer.image);
    // Scales first and then moves the layer's corner to 0, so the drawing code can keep using the
    // view's own coordinates.
    lg.addTransform (juce::AffineTransform::scale (scale).translated ((float) -pixels.getX(), (float) -pixels.getY()));
    draw (lg);
    return layer;
}

void PlateView::drawLayer (juce::Graphics& g, const PlateLayer& layer, float scale)
{
    // Undoes the layer's scale after placing it in device pixels. The context scales up again by
    // the same factor, so one image pixel falls on one device pixel unless paint had to limit the
    // scale.
    if (layer.image.isValid())
        g.drawImageTransformed (layer.image, juce::AffineTransform::translation ((float) layer.origin.x, (float) layer.origin.y)
                                                 .scaled (1.0f / scale));
}

void PlateView::renderLayers (juce::Rectangle<float> plate, float scale)
{
    const auto& m = plateMaterial (metal);

    // Everything under the moving sheen: shadow, body, tint and grain. The shadow reaches 7 units
    // around the outline and 5 below it, the body's rim 4 below.
    underLayer = renderLayer (plate.expanded (8.0f).withTrimmedBottom (-6.0f), scale, [this, &m, plate] (juce::Graphics& lg)
    {
        // A soft shadow: overlapping faint strokes darken towards the outline.
        lg.setColour (juce::Colour (plateColours::shadow).withAlpha ((juce::uint8) 5));
        // The strokes are 12 down to 2 units wide. The outer edge gets one layer of about 2
        // percent, while next to the outline all six overlap to about 11 percent.
        for (int i = 6; i >= 1; --i)
            lg.strokePath (cache.outline, stroke (2.0f * (float) i), juce::AffineTransform::translation (1.0f, 5.0f));

        // A thick body: the rim shows 4 units below the face.
        lg.setGradientFill (cache.rim);
        // Drawn before the face, which covers all but the strip that shows below it.
        lg.fillPath (cache.outline, juce::AffineTransform::translation (0.0f, 4.0f));
        lg.setGradientFill (cache.face);
        lg.fillPath (cache.outline);

        // Clipping starts only now because the shadow and rim must reach outside the outline,
        // while the tint and grain must not.
        lg.reduceClipRegion (cache.outline);
        lg.setGradientFill (cache.tint);
        lg.fillRect (plate);
        lg.setColour (plateGrainColour (m));
        lg.strokePath (cache.grain, stroke (0.45f));
    });

    // The texture has its own layer because the moving sheen is painted between it and the body.
    // Clearing it first drops the previous texture when the current plate has none.
    textureLayer = {};
    if (cache.texture.isValid())
        textureLayer = renderLayer (plate, scale, [this, plate] (juce::Graphics& lg)
        {
            lg.reduceClipRegion (cache.outline);
            lg.setOpacity (1.0f);
            lg.drawImage (cache.texture, plate);
        });

    layerScale = scale;
    layersBuiltFor = cache.buildCount;
}

void PlateView::paint (juce::Graphics& g)
{
    const auto plate = plateBounds();
    const float x = plate.getX(), y = plate.getY(), w = plate.getWidth(), h = plate.getHeight();
    if (! (w > 0.0f && h > 0.0f))
        return;

    const auto& skin = tavo_ui::skinFor (*this);
    const auto skinColour = skin.colours[0];
    // The outline and gradients must be current before anything below uses them, including the
    // layers.
    if (cache.needsRebuild (plate, skinColour, stiffness, metal, band))
        rebuildCache (plate, skinColour);

    const auto& m = plateMaterial (metal);
    const auto ink = labelInkFor (plateBodyColour (m));
    const float cs = std::clamp (stiffness, 0.0f, 1.0f);

    // The still parts come from images drawn at the device's resolution (limited, so a huge zoom
    // cannot ask for a huge image); per frame only the sheen and what moves are drawn.
    float scale = g.getInternalContext().getPhysicalPixelScaleFactor();
    scale = std::isfinite (scale) ? std::clamp (scale, 0.25f, 8.0f) : 1.0f;
    // The scale is compared exactly: even a slight change would put image pixels off the device's
    // grid and blur the plate.
    if (layersBuiltFor != cache.buildCount || scale != layerScale)
        renderLayers (plate, scale);

    drawLayer (g, underLayer, scale);
    {
        juce::Graphics::ScopedSaveState clipped (g);
        g.reduceClipRegion (cache.outline);
        const float half = (0.22f + 0.95f * m.roughness + 0.1f * (1.0f - cs)) * w;
        // The centre swings between 28 and 72 percent of the width, and a fresh flash shakes it by
        // up to 3 units. Just the gradient's end points move, so its colours need no rebuilding
        // per frame.
        const float cx = x + (0.5f + 0.22f * std::sin (sheenPhase)) * w + 3.0f * flash * std::sin (wobblePhase);
        cache.sheen.point1 = { cx - half, y };
        cache.sheen.point2 = { cx + half, y + 0.25f * h };
        g.setGradientFill (cache.sheen);
        g.fillRect (plate);
    }
    // Images are drawn with the context's current opacity, so it is set to full before the
    // texture.
    g.setOpacity (1.0f);
    drawLayer (g, textureLayer, scale);

    g.setGradientFill (cache.rim);
    g.strokePath (cache.outline, stroke (1.2f));

    // The glow grows with the decay time this band rings for.
    const float ring = std::max (decay * bandDecay * m.decayFactor, 0.0f);
    // The logarithm keeps short decays apart and holds long ones within range. A ring of 3 gives
    // 1.386 / 4.470, about 0.31, hence an opacity near 0.09 and a line about 2.1 units wide.
    const float t = std::clamp (std::log1p (ring) / std::log1p (86.4f), 0.0f, 1.0f);
    g.setColour (skin.colours[9].withAlpha (0.03f + 0.2f * t));
    g.strokePath (cache.outline, stroke (1.5f + 2.0f * t));

    const juce::Rectangle<int> whole (juce::roundToInt (x), juce::roundToInt (y), juce::roundToInt (w), juce::roundToInt (h));
    g.setColour (juce::Colour (0xc715181d));
    g.setFont (tavo_ui::embeddedFont (*this, 9.0f, true));
    g.drawText (plateBandTitle (band),
                juce::Rectangle<int> (whole.getX() + 9, whole.getY() + 6, std::max (whole.getWidth() - 18, 0),
                                      std::max (whole.getHeight() - 12, 0)),
                juce::Justification::topRight, false);

    if (orbit > 0.0f)
    {
        const float ot = std::clamp (orbit, 0.0f, 1.0f);
        // Depends on the height alone, so the ring stays round on a wide plate. At an orbit of 0.5
        // and a height of 200 the radius is 18.
        const float radius = 0.18f * ot * h;
        juce::Graphics::ScopedSaveState clipped (g);
        g.reduceClipRegion (whole);
        drawOrbitRing (g, leftPickupHandle, orbitPhase, radius, ot, ink);
        // Half a turn ahead of the left pickup, so the two dots sit on opposite sides of their
        // rings.
        drawOrbitRing (g, rightPickupHandle, orbitPhase + juce::MathConstants<float>::pi, radius, ot, ink);
    }

    // The drawing order follows the handle numbers, with the water pool on top. The tie rule in
    // mouseDown depends on this order.
    drawHandle (g, driverHandle, juce::Colour (plateColours::driver), "D", ink);
    drawHandle (g, leftPickupHandle, juce::Colour (plateColours::pickup), "L", ink);
    drawHandle (g, rightPickupHandle, juce::Colour (plateColours::pickup), "R", ink);
    drawWaterPool (g, plate, skin.colours[14], ink);
}

void PlateView::drawOrbitRing (juce::Graphics& g, int handle, float angle, float radius, float ot, juce::Colour ink) const
{
    const auto c = handlePosition (handle);
    juce::Path circle;
    circle.addEllipse (c.x - radius, c.y - radius, 2.0f * radius, 2.0f * radius);
    const float dashes[] = { 4.0f, 3.0f };

    juce::Path wide, narrow;
    // The same dashes are filled twice, wide in ink and then narrow in the pickup colour, which
    // leaves a thin dark or light edge along each dash.
    stroke (2.8f).createDashedStroke (wide, circle, dashes, 2);
    stroke (1.2f).createDashedStroke (narrow, circle, dashes, 2);
    g.setColour (ink.withAlpha (0.5f + 0.3f * ot));
    g.fillPath (wide);
    const juce::Colour pickup (plateColours::pickup);
    g.setColour (pickup);
    g.fillPath (narrow);

    // The dot travels round the ring while the handle stays at its parameter position. As y grows
    // downwards, a growing angle moves it clockwise.
    const juce::Rectangle<float> dot (c.x + radius * std::cos (angle) - 2.6f, c.y + radius * std::sin (angle) - 2.6f, 5.2f, 5.2f);
    g.setColour (pickup.brighter (0.45f).withAlpha (0.95f * ot));
    g.fillEllipse (dot);
    g.setColour (ink.withAlpha (0.9f * ot));
    g.drawEllipse (dot, 1.0f);
}

void PlateView::drawHandle (juce::Graphics& g, int handle, juce::Colour colour, const char* label, juce::Colour ink) const
{
    const auto q = handlePosition (handle) - juce::Point<float> (handleHalf, handleHalf);
    if (draggedHandle == handle)
    {
        g.setColour (colour.withAlpha (dragHaloAlpha));
        // The halo is 10 units wider than the handle, so it starts 5 units further out to share
        // its centre.
        g.fillEllipse (q.x - 5.0f, q.y - 5.0f, dragHaloDiameter, dragHaloDiameter);
    }
    g.setColour (colour);
    g.fillEllipse (q.x, q.y, handleDiameter, handleDiameter);
    g.setColour (ink);
    g.drawEllipse (q.x, q.y, handleDiameter, handleDiameter, 1.6f);

    g.setColour (juce::Colour (plateColours::darkInk));
    g.setFont (tavo_ui::embeddedFont (*this, 9.5f, true));
    g.drawText (label, juce::Rectangle<int> (juce::roundToInt (q.x), juce::roundToInt (q.y), 14, 14),
                juce::Justification::centred, false);
}

void PlateView::drawWaterPool (juce::Graphics& g, juce::Rectangle<float> plate, juce::Colour waterColour, juce::Colour ink) const
{
    const float x = plate.getX(), y = plate.getY(), w = plate.getWidth(), h = plate.getHeight();
    const juce::Point<float> p (x + w * waterX, y + h * waterY);
    const auto q = p - juce::Point<float> (handleHalf, handleHalf);

    if (draggedHandle == waterHandle)
    {
        g.setColour (waterColour.withAlpha (dragHaloAlpha));
        g.fillEllipse (q.x - 5.0f, q.y - 5.0f, dragHaloDiameter, dragHaloDiameter);
    }

    const bool wet = water > 0.0f;
    if (wet)
    {
        const float wt = std::clamp (water, 0.0f, 1.0f);
        juce::Graphics::ScopedSaveState clipped (g);
        g.reduceClipRegion (cache.outline);

        // The line towards where the water sloshes; near the right edge it runs to the left.
        const float end = waterX + waterLineReach > maxFraction ? waterX - waterLineReach : waterX + waterLineReach;
        // With the pool at 0.5 the line ends at 0.68. At 0.8 it would reach 0.98, past the 0.95
        // limit, so it turns back and ends at 0.62.
        const float x2 = x + w * std::clamp (end, minFraction, maxFraction);
        const juce::Line<float> line (p, { x2, p.y });
        g.setColour (ink.withAlpha (0.7f + 0.3f * wt));
        g.drawLine (line, 3.2f);
        g.setColour (waterColour.withAlpha (0.75f + 0.25f * wt));
        g.drawLine (line, 1.0f);

        // The difference is negative when the line runs left, so the drop follows it either way. A
        // slosh of 0.5 puts the drop halfway along: with the pool at 0.5 and the end at 0.68, it
        // sits at 0.59.
        const float dx = std::clamp (waterX + (end - waterX) * smoothSloshX, minFraction, maxFraction);
        // A vertical slosh of 0.5 to 1 gives a drop 7.7 to 10.5 units across, smaller than the
        // handle.
        const float d = handleDiameter * (0.35f + 0.4f * smoothSloshY);
        const float cx = x + w * dx;
        g.setColour (waterColour.withAlpha (0.08f + 0.2f * wt));
        g.fillEllipse (cx - d * 0.5f - 2.0f, p.y - d * 0.5f - 2.0f, std::max (d + 4.0f, 0.0f), std::max (d + 4.0f, 0.0f));
        const juce::Rectangle<float> drop (cx - d * 0.5f, p.y - d * 0.5f, d, d);
        g.setColour (waterColour.brighter (0.25f).withAlpha (0.5f + 0.4f * wt));
        g.fillEllipse (drop);
        g.setColour (ink.withAlpha (0.75f + 0.25f * wt));
        g.drawEllipse (drop, 1.2f);
    }

    // From here on the outline no longer clips, so the handle is drawn whole near the plate's
    // edge. A dry pool is just dimmed, not left out, because mouseDown lets it be dragged even
    // without water.
    const auto faint = ink.withAlpha ((juce::uint8) 217);   // 0.85
    g.setColour (waterColour.withAlpha (wet ? 1.0f : 0.3f));
    g.fillEllipse (q.x, q.y, handleDiameter, handleDiameter);
    g.setColour (wet ? ink : faint);
    g.drawEllipse (q.x, q.y, handleDiameter, handleDiameter, wet ? 1.6f : 1.4f);
    g.setColour (wet ? juce::Colour (plateColours::darkInk) : faint);
    g.setFont (tavo_ui::embeddedFont (*this, 9.5f, true));
    g.drawText ("W", juce::Rectangle<int> (juce::roundToInt (q.x), juce::roundToInt (q.y), 14, 14),
                juce::Justification::centred, false);
}

} // namespace kestrilon
