#pragma once

#include "reverb/PlateDrawing.h"
#include "tavo_ui/layout/ShowingCheck.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <functional>
#include <memory>

namespace kestrilon
{

/** The large picture of the focused band's plate: where its driver (D), its two pickups (L, R)
    and its water pool (W) sit, dragged with the mouse. Each drag writes the band's two position
    parameters inside one host gesture and, when linked, the same position into the other three
    bands inside their own gestures. Mirrors the band's plate parameters and the global decay, and
    animates the sheen, a flash when the stiffness changes, the water slosh and the pickup orbit
    from a 33 ms timer fed by two value sources. Message thread only. */
class PlateView : public juce::Component,
                  public juce::SettableTooltipClient,
                  public juce::Timer
{
public:
    enum Handle
    {
        noHandle = 0,
        driverHandle = 1,
        leftPickupHandle = 2,
        rightPickupHandle = 3,
        waterHandle = 4
    };

    static constexpr int frameIntervalMs = 33;
    static constexpr float pickRadius = 20.0f;   // a press this close to a handle takes it

    /** Yields the current slosh X (0..1) and slosh Y (0.5..1); called with the smoothed values. */
    using WaterSource = std::function<void (float& sloshX, float& sloshY)>;
    /** Yields the current orbit phase in radians. */
    using OrbitSource = std::function<float()>;

    explicit PlateView (juce::AudioProcessorValueTreeState& parameterTree);
    ~PlateView() override;

    /** Follows band 0..3: closes a drag under way, rebinds to the band's parameters (a different
        stiffness flashes) and restarts the timer. Other values are ignored. */
    void setBand (int newBand);
    int getBand() const noexcept { return band; }

    /** Linked mode: drags also move the same handle of the other three bands. Switching it during
        a drag opens or closes their gestures at once. */
    void setLinked (bool shouldBeLinked);
    bool isLinked() const noexcept { return linked; }

    /** Where the water moves (the processor's slosh telemetry). */
    void setWaterSource (WaterSource source);
    /** Where the pickups orbit (the processor's orbit telemetry); read at once. */
    void setOrbitSource (OrbitSource source);

    /** A handle's position in the view; the plate's centre for a number other than 1..4. */
    juce::Point<float> handlePosition (int handle) const;

    /** The plate's rectangle in the view for the current size and shape. */
    juce::Rectangle<float> plateBounds() const;

    /** The handle being dragged, 0 when none. */
    int getDraggedHandle() const noexcept { return draggedHandle; }

    /** Animation state, for whoever needs to follow it (tests, the editor). */
    float getFlash() const noexcept { return flash; }
    float getSheenPhase() const noexcept { return sheenPhase; }
    float getWobblePhase() const noexcept { return wobblePhase; }
    float getOrbitPhase() const noexcept { return orbitPhase; }
    juce::Point<float> getSmoothedSlosh() const noexcept { return { smoothSloshX, smoothSloshY }; }

    /** How many times the plate's parts (outline, gradients, grain, texture) were rebuilt. */
    int getPlateBuildCount() const noexcept { return cache.buildCount; }

    void paint (juce::Graphics&) override;
    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void timerCallback() override;
    void visibilityChanged() override;
    void parentHierarchyChanged() override;

private:
    // The band attachments, in the order they are created.
    enum BandSlot
    {
        driverXSlot, driverYSlot, pickLXSlot, pickLYSlot, pickRXSlot, pickRYSlot,
        waterSlot, waterXSlot, waterYSlot, orbitSlot, shapeSlot, stiffnessSlot, sizeSlot, decaySlot,
        materialSlot, bandSlotCount
    };

    void endDrag();
    void beginLinkedGestures();
    void endLinkedGestures();
    /** Calls action on the X and then the Y parameter of the dragged handle on each other band. */
    void forOtherBandsOfDraggedHandle (const std::function<void (juce::RangedAudioParameter&, bool isY)>& action) const;
    /** The plate's still parts drawn once at the device's pixel scale: an image and where its top
        left corner sits in device pixels of this view. */
    struct PlateLayer
    {
        juce::Image image;
        juce::Point<int> origin;
    };

    void rebuildCache (juce::Rectangle<float> plate, juce::Colour skinColour);
    void renderLayers (juce::Rectangle<float> plate, float scale);
    PlateLayer renderLayer (juce::Rectangle<float> area, float scale, const std::function<void (juce::Graphics&)>& draw) const;
    static void drawLayer (juce::Graphics&, const PlateLayer&, float scale);
    void drawOrbitRing (juce::Graphics&, int handle, float angle, float radius, float ot, juce::Colour ink) const;
    void drawHandle (juce::Graphics&, int handle, juce::Colour colour, const char* label, juce::Colour ink) const;
    void drawWaterPool (juce::Graphics&, juce::Rectangle<float> plate, juce::Colour water, juce::Colour ink) const;
    juce::Point<float> handleFractions (int handle) const;
    void setHandleFractions (int handle, float x, float y);
    juce::RangedAudioParameter* bandParameter (int band, const char* suffix) const;
    static int xSlotOf (int handle);
    static const char* xSuffixOf (int handle);
    static const char* ySuffixOf (int handle);

    juce::AudioProcessorValueTreeState& apvts;

    float shape = 2.0f;
    float size = 0.5f;
    float bandDecay = 1.0f;
    float decay = 3.0f;
    int metal = 0;
    float sheenPhase = 0.0f;
    PlateAppearanceCache cache;
    PlateLayer underLayer, textureLayer;   // shadow, body, tint and grain; the clipped patina
    float layerScale = 0.0f;               // device pixels per unit the layers were drawn at
    int layersBuiltFor = 0;                // the cache build they show
    float driverX = 0.53f, driverY = 0.71f;
    float pickLX = 0.23f, pickLY = 0.38f;
    float pickRX = 0.87f, pickRY = 0.54f;
    float water = 0.0f;
    float waterX = 0.5f, waterY = 0.5f;
    float orbit = 0.0f;
    WaterSource waterSource;
    float smoothSloshX = 0.5f, smoothSloshY = 0.75f;
    OrbitSource orbitSource;
    float orbitPhase = 0.0f;
    float stiffness = 1.0f;
    float wobblePhase = 0.0f;
    float flash = 0.0f;
    int draggedHandle = noHandle;
    int band = 0;
    bool linked = false;
    bool linkedGesturesActive = false;
    tavo_ui::ShowingCheck showingCheck { 30 }; // the window asked about once a second

    std::unique_ptr<juce::ParameterAttachment> decayAttachment;
    std::array<std::unique_ptr<juce::ParameterAttachment>, bandSlotCount> bandAttachments;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PlateView)
};

} // namespace kestrilon
