/*
 * Shows one band's plate as a small card that can be clicked to focus it, with a metal picker and
 * mute and solo toggles. The constructor connects parameters to members: each attachment callback
 * stores the new value and asks for a repaint, and paint draws from those members alone. The plate
 * artwork is cached and rebuilt from paint when the cache reports that its inputs differ. The
 * owner drives the active, focused and linked states and the range text through the setters, and
 * learns of a click, Return or Space through onClick. An inactive card ignores all of these
 * inputs.
 */
#include "reverb/PlateThumbnail.h"

#include "reverb/PlateBindings.h"
#include "reverb/PlateParameterTable.h"
#include "reverb/engine/PlateSettings.h"
#include "tavo_ui/lookandfeel/TavoLookAndFeel.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <tuple>

namespace kestrilon
{

namespace
{

namespace ids = plateParameterIds;

// The miniature plate: 52 units high at most, centred 47 units down the card.
constexpr float plateAreaHeight = 52.0f;
constexpr float plateCentreY = 47.0f;
constexpr float plateBase = 0.74f;
constexpr float plateSpan = 0.23f;

// Opaque fills of the two toggles when lit; refreshColours derives their label colours from them.
constexpr juce::uint32 muteOnColour = 0xffc0504b;
constexpr juce::uint32 soloOnColour = 0xffcf9b34;

// Butt ends stop exactly at the last point of a path, so grain lines do not grow past their
// margins, and mitred joins keep corners sharp.
juce::PathStrokeType stroke (float width)
{
    return { width, juce::PathStrokeType::mitered, juce::PathStrokeType::butt };
}

// Maps a 0..1 position to card coordinates, with 0 at the left or top. On a plate starting at x =
// 20 and 100 wide, 0.25 lands at 45, and 1.3 is held at the right edge, 120.
juce::Point<float> onPlate (juce::Rectangle<float> plate, float fx, float fy)
{
    return { plate.getX() + plate.getWidth() * std::clamp (fx, 0.0f, 1.0f),
             plate.getY() + plate.getHeight() * std::clamp (fy, 0.0f, 1.0f) };
}

} // namespace

PlateThumbnail::PlateThumbnail (juce::AudioProcessorValueTreeState& parameterTree, int bandIndex)
    : apvts (parameterTree), band (std::clamp (bandIndex, 0, PlateSettings::bandCount - 1))
{
    // An index outside the bands asserts in a debug build; otherwise the card goes on with the
    // nearest band, so the ids built below still name an existing one.
    jassert (bandIndex == band);
    refreshColours();

    const auto name = plateBandTitle (band);
    setTitle (title());
    setDescription ("Focus the " + name + " plate for editing");
    setMouseCursor (juce::MouseCursor::PointingHandCursor);
    setWantsKeyboardFocus (true);

    const auto bandId = [this] (const char* suffix) { return ids::bandId (band, suffix); };

    // The callback captures this, so the attachment must not outlive the card; holding it as a
    // member ensures that.
    materialAttachment = attachPlateMetal (apvts, bandId (ids::band::material), [this] (int value)
    {
        metal = value;
        repaint();
    });
    // Runs the callback once with the current value, so the first paint shows the chosen metal and
    // not the member's initial one.
    if (materialAttachment != nullptr)
        materialAttachment->sendInitialUpdate();

    // JUCE reserves item id 0 for "nothing selected", so ids start at 1. The items must be in
    // place before the ComboBoxAttachment is made, since it works out the selected entry from the
    // number of items, and their order must match the parameter's choices.
    int itemId = 1;
    for (const auto& m : PlateMaterialTable)
        materialBox.addItem (m.name, itemId++);
    materialBox.setTitle (name + " plate material");
    materialBox.setTooltip ("The metal this plate is made of: it retunes and re-damps this plate's pitch and decay, "
                            "and sets how it looks.");
    addAndMakeVisible (materialBox);
    // A second attachment on the material parameter: this one moves the box and writes the user's
    // pick back, while materialAttachment only updates the drawing.
    materialBoxAttachment = std::make_unique<juce::AudioProcessorValueTreeState::ComboBoxAttachment> (
        apvts, bandId (ids::band::material), materialBox);

    // Pairs a band parameter with the float that paint reads, so a single loop can attach all the
    // plain values.
    struct Binding
    {
        const char* suffix;
        float PlateThumbnail::*member;
    };
    const Binding bindings[] = {
        { ids::band::shape, &PlateThumbnail::shape },
        { ids::band::size, &PlateThumbnail::size },
        { ids::band::driverX, &PlateThumbnail::driverX },
        { ids::band::driverY, &PlateThumbnail::driverY },
        { ids::band::pickLX, &PlateThumbnail::pickLX },
        { ids::band::pickLY, &PlateThumbnail::pickLY },
        { ids::band::pickRX, &PlateThumbnail::pickRX },
        { ids::band::pickRY, &PlateThumbnail::pickRY },
        { ids::band::water, &PlateThumbnail::water },
        { ids::band::waterX, &PlateThumbnail::waterX },
        { ids::band::waterY, &PlateThumbnail::waterY },
        { ids::band::orbit, &PlateThumbnail::orbit },
        { ids::band::stiffness, &PlateThumbnail::stiffness },
        { ids::band::decay, &PlateThumbnail::bandDecay },
        { ids::band::level, &PlateThumbnail::bandLevel },
    };
    // Ties the table to the fixed-size attachment array: a row added without enlarging the array
    // fails to compile instead of writing past its end.
    static_assert (std::size (bindings) == std::tuple_size_v<decltype (valueAttachments)>);
    for (size_t i = 0; i < std::size (bindings); ++i)
    {
        // Resolves the pointer to member into an address inside this card. The lambda copies that
        // address because the bindings table is local and gone once the constructor returns.
        auto* member = &(this->*bindings[i].member);
        valueAttachments[i] = attachPlateValue (apvts, bandId (bindings[i].suffix), [this, member] (float value)
        {
            *member = value;
            repaint();
        });
        // A missing attachment is tolerated: the member then keeps its initial value.
        if (valueAttachments[i] != nullptr)
            valueAttachments[i]->sendInitialUpdate();
    }

    // Makes a click flip the button's toggle state, which is what the ButtonAttachment carries to
    // and from the parameter.
    muteButton.setClickingTogglesState (true);
    muteButton.setTitle ("Mute this plate");
    muteButton.setDescription ("Mute this plate: silence it while you audition the others.");
    muteButton.setTooltip ("Mute this plate: silence it while you audition the others.");
    addAndMakeVisible (muteButton);
    muteAttachment = std::make_unique<juce::AudioProcessorValueTreeState::ButtonAttachment> (
        apvts, bandId (ids::band::mute), muteButton);

    soloButton.setClickingTogglesState (true);
    soloButton.setTitle ("Solo this plate");
    soloButton.setDescription ("Solo this plate: hear only the soloed plates.");
    soloButton.setTooltip ("Solo this plate: hear only the soloed plates.");
    addAndMakeVisible (soloButton);
    soloAttachment = std::make_unique<juce::AudioProcessorValueTreeState::ButtonAttachment> (
        apvts, bandId (ids::band::solo), soloButton);

    refreshColours();
}

PlateThumbnail::~PlateThumbnail() = default;

juce::String PlateThumbnail::title() const
{
    return (active ? "Edit " : "Inactive ") + plateBandTitle (band) + " plate";
}

//==============================================================================
void PlateThumbnail::setActive (bool shouldBeActive)
{
    if (active == shouldBeActive)
        return;
    active = shouldBeActive;
    // An inactive card cannot stay focused. Activating it again does not bring the focus back;
    // that takes a new setFocused call.
    if (! active)
        focused = false;

    setWantsKeyboardFocus (active);
    // The second argument covers the child components, so the metal box, mute and solo stop taking
    // clicks together with the card.
    setInterceptsMouseClicks (active, active);
    setMouseCursor (active ? juce::MouseCursor::PointingHandCursor : juce::MouseCursor::NormalCursor);

    const auto name = plateBandTitle (band);
    setTitle (title());
    setDescription (active ? "Focus this sounding plate for editing" : "This plate is off at the current Plates setting");
    setTooltip (active ? name + " plate. Click to focus and edit it."
                       : name + " plate is off because the active plate count is lower.");
    repaint();
}

void PlateThumbnail::setFocused (bool shouldBeFocused)
{
    // This is the card's own editing highlight; keyboard focus is not moved by it.
    if (focused == shouldBeFocused)
        return;
    focused = shouldBeFocused;
    repaint();
}

void PlateThumbnail::setLinked (bool shouldBeLinked)
{
    if (linked == shouldBeLinked)
        return;
    linked = shouldBeLinked;
    repaint();
}

void PlateThumbnail::setRangeText (const juce::String& text)
{
    if (text == rangeText)
        return;
    rangeText = text;
    // On an inactive card the text is stored, but the description keeps saying that the plate is
    // off.
    if (active)
        setDescription ("Focus the " + plateBandTitle (band) + " plate for editing (" + text + ")");
    repaint();
}

void PlateThumbnail::refreshColours()
{
    const auto& s = tavo_ui::skinFor (*this);
    bandColour = s.accents[(size_t) band];

    const auto surface = s.colours[2];
    const auto text = s.colours[4];
    // Offers the text colour at rising opacity, 168, 204, 230 and then unchanged, so an unlit
    // label can stay faint where the surface allows it.
    const auto textOff = tavo_ui::pickContrastingColour (surface, 5.0, text.withAlpha ((juce::uint8) 168),
                                                         { text.withAlpha ((juce::uint8) 204),
                                                           text.withAlpha ((juce::uint8) 230), text });

    // The unlit fill is the same skin colour that paint uses for the card, so an unlit toggle
    // blends in and its label carries it.
    const auto colourToggle = [&] (juce::TextButton& button, juce::Colour on)
    {
        button.setColour (juce::TextButton::buttonColourId, surface);
        button.setColour (juce::TextButton::textColourOffId, textOff);
        button.setColour (juce::TextButton::buttonOnColourId, on);
        // The label is matched to the fill at nine tenths of its saturation, the shade in which
        // JUCE's V4 look paints an unfocused button, and not to the raw colour set above.
        const auto measuredOn = on.withSaturation (std::min (1.0f, on.getSaturation() * 0.9f)).withAlpha (1.0f);
        button.setColour (juce::TextButton::textColourOnId,
                          tavo_ui::pickContrastingColour (measuredOn, 5.0, juce::Colours::white,
                                                          { juce::Colour (0xff15181c) }));
    };
    colourToggle (muteButton, juce::Colour (muteOnColour));
    colourToggle (soloButton, juce::Colour (soloOnColour));

    materialBox.setColour (juce::ComboBox::backgroundColourId, surface);
    materialBox.setColour (juce::ComboBox::textColourId, text);
    materialBox.setColour (juce::ComboBox::outlineColourId, text.withAlpha ((juce::uint8) 64));
    materialBox.setColour (juce::ComboBox::arrowColourId, text.withAlpha ((juce::uint8) 168));
    repaint();
}

//==============================================================================
void PlateThumbnail::resized()
{
    // Everything hangs from the right edge with a margin of 8: in a card 200 wide the toggles span
    // 175 to 192 and the metal box 100 to 192. Vertical positions are fixed, so the card has to be
    // at least 95 high to show the box whole.
    const int w = getWidth();
    muteButton.setBounds (w - 25, 22, 17, 14);
    soloButton.setBounds (w - 25, 38, 17, 14);
    materialBox.setBounds (w - 100, 78, 92, 17);
}

bool PlateThumbnail::keyPressed (const juce::KeyPress& key)
{
    // Returning false lets JUCE offer the key to the parent component, so an inactive card does
    // not swallow shortcuts.
    if (! active)
        return false;
    const int code = key.getKeyCode();
    const auto mods = key.getModifiers();
    // Presses with Shift, Ctrl or Alt are left to others. A plain Return or Space counts as
    // handled even when no onClick is set.
    if ((code == juce::KeyPress::returnKey || code == juce::KeyPress::spaceKey)
        && ! mods.isShiftDown() && ! mods.isCtrlDown() && ! mods.isAltDown())
    {
        if (onClick)
            onClick();
        return true;
    }
    return false;
}

// A press does nothing yet: the click is decided on release, when a drag can be told from a click.
void PlateThumbnail::mouseDown (const juce::MouseEvent&) {}

void PlateThumbnail::mouseUp (const juce::MouseEvent& e)
{
    if (! active || e.mouseWasDraggedSinceMouseDown())
        return;
    if (onClick)
        onClick();
}

//==============================================================================
juce::Rectangle<float> PlateThumbnail::plateBounds() const
{
    // The box offered to the plate leaves 8 units on each side and spans y = 21 to 73 (47 plus or
    // minus 26), which keeps it below the title row and above the metal box at 78.
    const float w = (float) getWidth();
    return fitPlate (w - 16.0f, plateAreaHeight, { w * 0.5f, plateCentreY }, size, shape, plateBase, plateSpan);
}

void PlateThumbnail::rebuildCache (juce::Rectangle<float> plate, juce::Colour skinColour)
{
    const auto& m = plateMaterial (metal);
    const float cs = std::clamp (stiffness, 0.0f, 1.0f);
    const float x = plate.getX(), y = plate.getY(), w = plate.getWidth(), h = plate.getHeight();
    // Gets the unclamped stiffness, the same value paint hands to needsRebuild. It has to run
    // before the grain is laid out, because the rows are placed inside the rectangle it returns.
    const auto inner = rebuildPlateBody (cache, plate, stiffness, metal, band, { 0.02f, 24.0f, 8, 0.0f },
                                         skinColour.brighter (0.45f).withAlpha (0.0f));

    // The rougher the metal, the wider the sheen spreads. With roughness 0.2 on a plate 100 wide
    // the reach is 0.41 * 100 = 41, so the gradient runs from 9 at the top edge to 91 at the
    // bottom edge.
    const float reach = (0.22f + 0.95f * m.roughness) * w;
    cache.sheen.point1 = { x + w * 0.5f - reach, y };
    cache.sheen.point2 = { x + w * 0.5f + reach, y + h };

    // Horizontal brushed waves that ripple more the softer the plate is.
    cache.grain.clear();
    const float rx = inner.getX(), ry = inner.getY(), rw = inner.getWidth(), rh = inner.getHeight();
    for (int row = 0;; ++row)
    {
        // Rows start 4 below the top, 5 apart, and stop 3 short of the bottom: an inner height of
        // 20 gives rows at 4, 9 and 14. The negated comparison also ends the loop if a coordinate
        // is NaN.
        const float gy = ry + 4.0f + 5.0f * (float) row;
        if (! (gy < ry + rh - 3.0f))
            break;
        cache.grain.startNewSubPath (rx + 3.0f, gy);
        // Fits five half waves into the row. The sine is therefore zero at both ends, and the
        // closing lineTo meets the wave without a jump.
        const float waveScale = 5.0f * juce::MathConstants<float>::pi / (rw - 6.0f);   // rw > 10 here
        for (int step = 0;; ++step)
        {
            const float gx = rx + 7.0f + 4.0f * (float) step;
            if (! (gx < rx + rw - 3.0f))
                break;
            // The ripple height falls with stiffness: 2 units at 0, 0.5 at 0.75 and a straight
            // line at 1.
            cache.grain.lineTo (gx, gy + 2.0f * (1.0f - cs) * std::sin (waveScale * (gx - rx - 3.0f)));
        }
        cache.grain.lineTo (rx + rw - 3.0f, gy);
    }
}

// Draws back to front, so the rings, dots and drop lie over the plate. The cache is checked here
// and not in the attachment callbacks, so several parameter changes between two repaints cost one
// rebuild.
void PlateThumbnail::paint (juce::Graphics& g)
{
    const auto& s = tavo_ui::skinFor (*this);
    const float W = (float) getWidth(), H = (float) getHeight();
    const auto strongText = s.colours[6];

    g.setColour (s.colours[2]);
    g.fillRoundedRectangle (0.0f, 0.0f, W, H, 5.0f);

    {
        juce::Graphics::ScopedSaveState saved (g);

        const float border = focused ? 2.0f : 1.0f;
        g.setColour (focused ? bandColour : s.colours[3]);
        // A stroke is centred on its path, so insetting by half the border keeps the whole line
        // inside the card. The size is held at zero or more for cards smaller than the border.
        g.drawRoundedRectangle (border * 0.5f, border * 0.5f, std::max (W - border, 0.0f), std::max (H - border, 0.0f),
                                5.0f, border);

        g.setColour (bandColour);
        g.fillRoundedRectangle (8.0f, 7.0f, 4.0f, 10.0f, 1.0f);

        g.setColour (strongText);
        g.setFont (tavo_ui::embeddedFont (*this, 10.0f, true));
        g.drawText (plateBandTitle (band), juce::Rectangle<int> (17, 4, 58, 16), juce::Justification::centredLeft, false);

        if (focused && active)
        {
            g.setFont (tavo_ui::embeddedFont (*this, 8.0f, true));
            g.drawText ("EDITING", juce::Rectangle<int> (65, 4, 38, 16), juce::Justification::centredLeft, false);
        }
        // Each tag has a fixed slot, so LINKED stays at 105 whether or not EDITING is drawn.
        if (linked && active)
        {
            g.setColour (strongText.withAlpha (0.85f));
            g.setFont (tavo_ui::embeddedFont (*this, 8.0f, true));
            g.drawText ("LINKED", juce::Rectangle<int> (105, 4, 36, 16), juce::Justification::centredLeft, false);
        }
        if (active)
        {
            g.setColour (strongText.withAlpha ((juce::uint8) 184));
            g.setFont (tavo_ui::embeddedFont (*this, 9.5f));
            // The box starts after the LINKED slot and ends 8 short of the right edge, since 143 +
            // (W - 151) = W - 8. On cards of 151 or less its width is zero.
            g.drawFittedText (rangeText, juce::Rectangle<int> (143, 4, std::max (getWidth() - 151, 0), 16),
                              juce::Justification::centredRight, 1, 0.92f);
        }

        const auto plate = plateBounds();
        const float x = plate.getX(), y = plate.getY(), w = plate.getWidth(), h = plate.getHeight();
        // These arguments are the cache's keys. Anything else rebuildCache comes to depend on must
        // be added to them, or old artwork would stay on screen.
        if (cache.needsRebuild (plate, s.colours[0], stiffness, metal, band))
            rebuildCache (plate, s.colours[0]);

        const auto& m = plateMaterial (metal);
        const auto ink = labelInkFor (plateBodyColour (m));

        g.setGradientFill (cache.face);
        g.fillPath (cache.outline);
        {
            juce::Graphics::ScopedSaveState clipped (g);
            // The sheen and the texture are drawn as rectangles and the grain as open lines, so
            // the clip is what gives them the plate's shape.
            g.reduceClipRegion (cache.outline);
            g.setGradientFill (cache.sheen);
            g.fillRect (plate);
            g.setColour (plateGrainColour (m));
            g.strokePath (cache.grain, stroke (0.6f));
            if (cache.texture.isValid())
            {
                // On an inactive card only the texture is dimmed; the face, sheen and grain keep
                // their strength.
                g.setOpacity (active ? 1.0f : 0.35f);
                g.drawImage (cache.texture, plate);
            }
        }
        // Drawn after the clip is lifted; inside it the outer half of the rim would be cut off.
        g.setGradientFill (cache.rim);
        g.strokePath (cache.outline, stroke (0.8f));

        const juce::Colour pickup (plateColours::pickup);
        if (orbit > 0.0f)
        {
            const float ot = std::clamp (orbit, 0.0f, 1.0f);
            // The radius grows with the amount and the plate's height: orbit 0.5 on a plate 50
            // high gives 0.18 * 0.5 * 50 = 4.5.
            const float r = 0.18f * ot * h;
            juce::Graphics::ScopedSaveState clipped (g);
            // Keeps rings around pickups near an edge from spilling over the rest of the card.
            g.reduceClipRegion (juce::Rectangle<int> (juce::roundToInt (x), juce::roundToInt (y), juce::roundToInt (w),
                                                      juce::roundToInt (h)));
            const juce::Point<float> centres[] = { onPlate (plate, pickLX, pickLY), onPlate (plate, pickRX, pickRY) };
            // A wide ink ring goes under a narrow coloured one, leaving a thin edge on both sides
            // that sets the colour off from the metal.
            g.setColour (ink.withAlpha (0.55f + 0.35f * ot));
            for (auto c : centres)
                g.drawEllipse (c.x - r, c.y - r, 2.0f * r, 2.0f * r, 1.8f);
            g.setColour (pickup.withAlpha (0.55f + 0.45f * ot));
            for (auto c : centres)
                g.drawEllipse (c.x - r, c.y - r, 2.0f * r, 2.0f * r, 0.8f);
        }

        struct Marker
        {
            float fx, fy;
            juce::uint32 colour;
            const char* label;
        };
        const Marker markers[] = {
            { driverX, driverY, plateColours::driver, "D" },
            { pickLX, pickLY, plateColours::pickup, "L" },
            { pickRX, pickRY, plateColours::pickup, "R" },
        };
        g.setFont (tavo_ui::embeddedFont (*this, 8.0f, true));
        for (const auto& marker : markers)
        {
            // Only the centre is held to the plate's bounds, so a dot at the very edge overhangs
            // by its radius of 4.
            const auto c = onPlate (plate, marker.fx, marker.fy);
            g.setColour (juce::Colour (marker.colour));
            g.fillEllipse (c.x - 4.0f, c.y - 4.0f, 8.0f, 8.0f);
            g.setColour (ink);
            g.drawEllipse (c.x - 4.0f, c.y - 4.0f, 8.0f, 8.0f, 1.2f);
            g.setColour (juce::Colour (plateColours::darkInk));
            g.drawText (marker.label,
                        juce::Rectangle<int> (juce::roundToInt (c.x - 4.0f), juce::roundToInt (c.y - 4.0f), 8, 8),
                        juce::Justification::centred, false);
        }

        if (water > 0.0f)
        {
            // Holds the amount to 0..1 for the opacities below: the fill runs from 0.65 to 1, so
            // even a trace of water is clearly visible, and 0.5 gives 0.825.
            const float wt = std::clamp (water, 0.0f, 1.0f);
            const auto c = onPlate (plate, waterX, waterY);
            const float wx = c.x, wy = c.y;
            juce::Path drop;
            // The tip is 4.5 above the position and the lower curve bottoms out 4.5 below it,
            // which centres a drop 9 high and 6.8 wide on the point.
            drop.startNewSubPath (wx, wy - 4.5f);
            drop.cubicTo (wx - 1.0f, wy - 2.6f, wx - 3.4f, wy - 0.3f, wx - 3.4f, wy + 1.5f);
            drop.cubicTo (wx - 3.4f, wy + 5.5f, wx + 3.4f, wy + 5.5f, wx + 3.4f, wy + 1.5f);
            drop.cubicTo (wx + 3.4f, wy - 0.3f, wx + 1.0f, wy - 2.6f, wx, wy - 4.5f);
            drop.closeSubPath();
            g.setColour (s.colours[14].withAlpha (0.65f + 0.35f * wt));
            g.fillPath (drop);
            g.setColour (ink.withAlpha (0.75f + 0.25f * wt));
            g.strokePath (drop, stroke (1.0f));
        }

        if (active)
        {
            // The meters start at 8 and end at W - 108, which leaves a gap of 8 before the metal
            // box at W - 100.
            const float meterWidth = W - 116.0f;
            // Logarithmic, so halving and doubling move the bar equally: 0.25 gives 0, 1 gives log
            // 4 / log 16 = 0.5 and 4 gives 1. The middle tick thus marks a factor of 1.
            drawMeter (g, { 8.0f, 77.0f, meterWidth, 9.0f }, "DEC",
                       std::log (4.0f * std::clamp (bandDecay, 0.25f, 4.0f)) / std::log (16.0f), s);
            // Linear, with a level of 1 at the middle tick and 2 at the end. It shows the level
            // parameter itself, so mute and solo do not move it.
            drawMeter (g, { 8.0f, 87.0f, meterWidth, 9.0f }, "LVL", 0.5f * std::clamp (bandLevel, 0.0f, 2.0f), s);
        }
    }

    if (! active)
    {
        // The badge takes the right end of the title row, which is free because the range text is
        // drawn only on active cards.
        g.setColour (s.colours[3].brighter (0.12f));
        g.fillRoundedRectangle (W - 38.0f, 5.0f, 30.0f, 14.0f, 2.5f);
        g.setColour (strongText.withAlpha ((juce::uint8) 199));
        g.setFont (tavo_ui::embeddedFont (*this, 8.5f, true));
        g.drawText ("OFF", juce::Rectangle<int> (juce::roundToInt (W - 38.0f), 5, 30, 14), juce::Justification::centred, false);
    }
}

void PlateThumbnail::drawMeter (juce::Graphics& g, juce::Rectangle<float> area, const char* label, float value,
                                const tavo_ui::SkinRecord& s) const
{
    const float x = area.getX(), y = area.getY(), w = area.getWidth(), h = area.getHeight();
    // The label takes up to 25 units and the track gets the rest; in a narrower area the track
    // shrinks to zero width.
    const float labelWidth = std::min (w, 25.0f);
    g.setColour (s.colours[6].withAlpha ((juce::uint8) 199));
    g.setFont (tavo_ui::embeddedFont (*this, 8.5f, true));
    g.drawText (label, juce::Rectangle<int> (juce::roundToInt (x), juce::roundToInt (y), juce::roundToInt (labelWidth),
                                             juce::roundToInt (h)),
                juce::Justification::centredLeft, false);

    // The track is inset by 3 above and below, so an area 9 high gets a bar 3 high.
    const juce::Rectangle<float> track (x + labelWidth, y + 3.0f, std::max (w - labelWidth, 0.0f), std::max (h - 6.0f, 0.0f));
    g.setColour (s.colours[3]);
    g.fillRoundedRectangle (track, 1.5f);

    const float end = track.getX() + track.getWidth() * std::clamp (value, 0.0f, 1.0f);
    // Skipped at zero, so an empty meter shows only the track.
    if (end > track.getX())
    {
        g.setColour (bandColour);
        g.fillRoundedRectangle (track.withRight (end), 1.5f);
    }

    if (track.getHeight() + 2.0f > 0.0f)
    {
        g.setColour (s.colours[6].withAlpha ((juce::uint8) 204));
        // The middle tick stands out 1 unit above and below the track. Rounding its x to a whole
        // unit keeps the one-unit line from being smeared over two columns at normal scale.
        g.fillRect (juce::Rectangle<float> ((float) juce::roundToInt (track.getX() + track.getWidth() * 0.5f),
                                            track.getY() - 1.0f, 1.0f, track.getHeight() + 2.0f));
    }
}

} // namespace kestrilon
