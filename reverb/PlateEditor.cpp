/*
 * Builds the plug-in's editor window, lays it out and keeps it in step with the processor. Nearly
 * everything sits on one canvas of fixed design size that is scaled to the window, so child bounds
 * and painting share the same units. The constructor creates the children first and sizes the
 * window afterwards, because layout and colouring dereference most of them without a null test.
 * From then on a timer polls telemetry, crossovers, the current programme and the update check,
 * while clicks and menus come in through callbacks. The focused band ties the lower half together:
 * changing it rebuilds the focused knobs on that band's parameters. State shared with the
 * processor is read and written under its lock.
 */
#include "reverb/PlateEditor.h"

#include "reverb/FrequencyText.h"
#include "reverb/ReadableColour.h"
#include "tavo_ui/about/AboutPanel.h"
#include "tavo_ui/layout/ScaledPanel.h"
#include "tavo_ui/links/MakerLinks.h"
#include "tavo_ui/skins/SkinRegistry.h"
#include "tavo_ui/state/RawParameter.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace kestrilon
{
namespace
{

// Property of the parameter state tree in which resized() keeps the window width divided by the
// design width.
const juce::Identifier editorZoomProperty ("editorZoom");

// Given to the window's constrainer. Layout and painting take their scale from the width alone, so
// the height has to follow in this ratio.
constexpr double designAspect = (double) PlateEditor::designWidth / (double) PlateEditor::designHeight;
constexpr float lowestCrossover = 25.198421f;     // 20 Hz moved a third of an octave up
constexpr float highestCrossover = 15874.01f;     // 20 kHz moved a third of an octave down
// Smallest ratio between neighbouring crossovers. With the first at its lowest, 25.2 Hz, the
// second can go no lower than 40 Hz and the third no lower than about 63.5 Hz.
constexpr float crossoverSpacing = 1.5874012f;    // two thirds of an octave, 2^(2/3)
// Compared with a strict greater-than on whole seconds, so a check falls due once 86400 seconds,
// one full day, have passed.
constexpr int secondsBetweenAutomaticChecks = 86399;

// Shared by the constructor and refreshUpdateStatus(), which puts it back when the button stops
// offering a download.
const juce::String checkTooltip ("Check online whether a newer version of Kestrilon exists, now or automatically "
                                 "about once a day. Nothing is checked until you choose to.");

// One table row per knob; the row's index is also the knob's index in its array and its place in
// the layout.
struct KnobSpec
{
    // A complete parameter id in the global table, but just the suffix in the focused table, where
    // focusedParameterId() adds the band prefix.
    const char* id;
    const char* label;
    const char* tooltip;
};

// The order here is the left-to-right order of the global row.
const std::array<KnobSpec, PlateEditor::globalKnobCount> globalKnobSpecs { {
    { "decay", "Decay", "How long the plates ring out: the reverb tail length, in seconds." },
    { "air", "Air", "How long the highs ring compared with the mids. Up is airy and shimmering, down is darker and warmer." },
    { "inGain", "Drive", "How hard the input drives the plates. Higher is a thicker, more saturated resonance." },
    { "tilt", "Tilt", "Spectral tilt of the wet signal. Left is warmer and darker, right is brighter, flat in the centre." },
    { "predelay", "Pre-Delay", "Delay before the reverb begins, up to 250 ms. It puts space between the dry sound and its tail." },
    { "wetLoCut", "Low Cut", "Rolls low rumble off the reverb input. Raise it to keep the tail clear of mud and boom." },
    { "mix", "Mix", "Wet / dry balance. This is your reverb amount." },
    { "sloshRate", "Slosh Rate", "How fast the water moves when the sound stirs it." },
    { "orbitRate", "Orbit Rate", "How fast the pickups circle." },
} };

// Focused knobs: the id is "band" + (band + 1) + the suffix.
const std::array<KnobSpec, PlateEditor::focusedKnobCount> focusedKnobSpecs { {
    { "Size", "Size", "Plate size for this band. Larger plates ring lower and longer." },
    { "Stiffness", "Stiffness", "Plate stiffness for this band. More stiffness makes the tone brighter and more bell-like." },
    { "Shape", "Shape", "Plate shape (aspect) for this band. Squarer vs longer changes the modal spread and character." },
    { "Decay", "Decay x", "Decay multiplier for this band: scales this plate's tail length relative to the global Decay." },
    { "Level", "Level x", "Level of this band's plate in the wet mix." },
    { "Water", "Water", "How much water sits on this plate. More water gives deeper input-driven pitch bends." },
    { "Orbit", "Orbit", "Sets the pickups circling their mounts: swirling stereo movement sampled from the real plate." },
    { "Whoop", "Whoop", "Loud hits bend this plate sharp, gliding back down with the tail, gong-style." },
    { "Drift", "Drift", "Lets the plate age: modes wander slowly within a hair's breadth, never quite the same twice." },
} };

const std::array<const char*, 4> thumbnailTooltips { {
    "Low plate. Click to focus and edit it.",
    "Lo-mid plate. Click to focus and edit it.",
    "Hi-mid plate. Click to focus and edit it.",
    "High plate. Click to focus and edit it.",
} };

// Lowest boundary first: entry k separates band k from band k + 1, the same index that dividers,
// readCrossovers() and clampCrossover() use.
const std::array<const char*, 3> crossoverIds { { "xover1", "xover2", "xover3" } };
const std::array<const char*, 3> crossoverNames { {
    "Low to lo-mid boundary", "Lo-mid to hi-mid boundary", "Hi-mid to high boundary" } };

// Section frames in canvas units, 8 apart: this one ends at y = 188 and the next row starts at
// 196. The child positions in resized() are written out separately, so moving a frame means moving
// its contents there too.
const juce::Rectangle<int> bandPlatesSection (12, 52, 976, 136);
const juce::Rectangle<int> plateSection (12, 196, 572, 276);
const juce::Rectangle<int> focusedSection (592, 196, 396, 276);
const juce::Rectangle<int> globalSection (12, 480, 976, 108);

/** The skin the stored choice names, looked up under the processor's lock. */
tavo_ui::SkinRecord resolveSkin (KestrilonProcessor& processor, const tavo_ui::EditorThemeStore& store)
{
    // The store is read on the message thread while the processor may be using the same state, so
    // the lock covers the lookup as well.
    const juce::ScopedLock lock (processor.processorLock);
    return tavo_ui::findSkin (store.getSkinId());
}

// Captions do not take mouse clicks, so a press on the text reaches whatever lies beneath it.
void styleCaption (juce::Label& label, const juce::String& text, juce::Font font, juce::Justification justification)
{
    label.setText (text, juce::dontSendNotification);
    label.setFont (font);
    label.setJustificationType (justification);
    label.setInterceptsMouseClicks (false, false);
}

/** A crossover's plain value; its default when the host left something that is no number. */
float crossoverValue (juce::RangedAudioParameter* parameter)
{
    // A missing parameter reads as 0 Hz, which readCrossovers() then lifts to the lowest value
    // allowed at that position.
    if (parameter == nullptr)
        return 0.0f;
    // getValue() is the normalised 0..1 value, so it is converted to the parameter's own units
    // before the test for a finite number.
    return tavo_ui::finiteOrDefault (*parameter, parameter->convertFrom0to1 (parameter->getValue()));
}

} // namespace

// The initialiser for lookAndFeel reads themeStore, and members are initialised in the order the
// class declares them, so themeStore has to be declared before lookAndFeel.
PlateEditor::PlateEditor (KestrilonProcessor& p)
    : juce::AudioProcessorEditor (p),
      processor (p),
      themeStore (p.parameters, "Kestrilon", "tavoSteel"),
      lookAndFeel (resolveSkin (p, themeStore)),
      tooltipWindow (this, 600),
      zoomStore (p.parameters, "Kestrilon", tavo_ui::EditorZoomStore::defaultZoomSteps()),
      plateView (p.parameters),
      presetStore (p, "Kestrilon"),
      applyMetalButton ("Apply metal to all plates", "Apply metal to all plates")
{
    // Host keys: presses anywhere give the focus back to the editor, so keys reach the host.
    setWantsKeyboardFocus (true);
    // The second argument extends the listener to nested children, so presses on knobs and buttons
    // are heard too. The destructor takes it off again.
    addMouseListener (&hostKeys, true);

    {
        // The state holds the skin that was resolved, so a saved project opens in it.
        const juce::ScopedLock lock (processor.processorLock);
        themeStore.setSkinId (themeStore.getSkinId());
    }

    setLookAndFeel (&lookAndFeel);
    addAndMakeVisible (content);
    // Empty canvas areas let clicks through to the editor, while the controls on the canvas still
    // receive theirs.
    content.setInterceptsMouseClicks (false, true);

    // Children go straight onto the canvas, in order, keeping whatever visibility later steps give
    // them (the plate count hides dividers while the editor is still being built).
    styleCaption (titleLabel, "Kestrilon Reverb", lookAndFeel.getEmbeddedFont (22.0f, true),
                  juce::Justification::centredLeft);
    content.addAndMakeVisible (titleLabel);

    helpButton.setButtonText ("?");
    helpButton.setTitle ("About Kestrilon");
    helpButton.setDescription ("About Kestrilon Reverb and contact information");
    helpButton.setTooltip ("About Kestrilon Reverb, and how to reach us.");
    helpButton.setComponentID ("helpButton");
    helpButton.onClick = [this] { showAboutBox(); };
    content.addAndMakeVisible (helpButton);

    buildProgramList();

    updateButton.setButtonText ("Check for Updates");
    updateButton.setTitle ("Check for updates");
    updateButton.setTooltip (checkTooltip);
    updateButton.setComponentID ("updateButton");
    updateButton.onClick = [this] { updateButtonClicked(); };
    content.addAndMakeVisible (updateButton);
    styleCaption (updateStatusLabel, {}, lookAndFeel.getEmbeddedFont (10.5f), juce::Justification::centredLeft);
    content.addAndMakeVisible (updateStatusLabel);

    // The callbacks below capture the processor's own telemetry object and not a copy, so they
    // read current values at each call. That object must outlive the editor's children, which
    // holds because an editor is destroyed before its processor.
    auto& telemetry = processor.telemetry;
    inMeter = std::make_unique<LevelMeter> (
        "IN",
        "Input feeding the plates: the filled bar is average (RMS) level and the thin tick is the recent peak, on a "
        "-60 to 0 dBFS scale. A red tick means the peak went above -0.5 dBFS.",
        [&telemetry] (float& rms, float& peak)
        {
            // Relaxed loads suffice for display: the two values may stem from slightly different
            // moments, and nothing else is ordered by them.
            rms = telemetry.inRms.load (std::memory_order_relaxed);
            peak = telemetry.inPeak.load (std::memory_order_relaxed);
        });
    outMeter = std::make_unique<LevelMeter> (
        "OUT",
        "Final output after the mix: the filled bar is average (RMS) level and the thin tick is the recent peak, on a "
        "-60 to 0 dBFS scale. A red tick means the peak went above -0.5 dBFS.",
        [&telemetry] (float& rms, float& peak)
        {
            rms = telemetry.outRms.load (std::memory_order_relaxed);
            peak = telemetry.outPeak.load (std::memory_order_relaxed);
        });
    content.addAndMakeVisible (*inMeter);
    content.addAndMakeVisible (*outMeter);

    limitLed = std::make_unique<LimitLed>();
    limitLed->level = 0.0f;
    limitLed->setTooltip ("Wet safety limiter. Dark = not affecting your sound (normal). Amber = clamping a runaway "
                          "resonant build-up on the reverb bus.");
    limitLed->setComponentID ("limitLed");
    content.addAndMakeVisible (*limitLed);

    plateView.setWaterSource ([&telemetry] (float& x, float& y)
    {
        x = telemetry.sloshX.load (std::memory_order_relaxed);
        y = telemetry.sloshY.load (std::memory_order_relaxed);
    });
    plateView.setOrbitSource ([&telemetry] { return telemetry.orbitPhase.load (std::memory_order_relaxed); });

    const auto captionFont = lookAndFeel.getEmbeddedFont (10.5f, true);
    styleCaption (bandPlatesLabel, "BAND PLATES", captionFont, juce::Justification::centredLeft);
    styleCaption (plateLabel, "PLATE", captionFont, juce::Justification::centredLeft);
    styleCaption (focusedLabel, "FOCUSED CONTROLS", captionFont, juce::Justification::centredLeft);
    styleCaption (globalLabel, "GLOBAL", captionFont, juce::Justification::centredLeft);
    content.addAndMakeVisible (bandPlatesLabel);

    linkToggle.setButtonText ("LINK PLATES");
    linkToggle.setTitle ("Link plate edits");
    linkToggle.setDescription ("Apply geometry and placement changes to every plate");
    linkToggle.setTooltip ("Link the plates so size, shape, and placement move together. Water, Orbit, Whoop, Drift, "
                           "level, and decay trims stay independent.");
    linkToggle.setToggleState (false, juce::dontSendNotification);
    linkToggle.onClick = [this] { linkToggled(); };
    content.addAndMakeVisible (linkToggle);

    content.addAndMakeVisible (plateLabel);
    content.addAndMakeVisible (focusedLabel);
    content.addAndMakeVisible (globalLabel);

    for (int i = 0; i < bandCount; ++i)
    {
        auto& thumbnail = thumbnails[(size_t) i];
        thumbnail = std::make_unique<PlateThumbnail> (processor.parameters, i);
        thumbnail->setTooltip (thumbnailTooltips[(size_t) i]);
        thumbnail->onClick = [this, i] { focusBand (i); };
        content.addAndMakeVisible (*thumbnail);
    }

    for (int k = 0; k < 3; ++k)
    {
        auto& divider = dividers[(size_t) k];
        // The limits of one divider depend on where its neighbours stand at that moment, so it is
        // given a function to ask and not a fixed range.
        divider = std::make_unique<CrossoverDivider> (processor.parameters, crossoverIds[(size_t) k],
                                                      crossoverNames[(size_t) k],
                                                      [this, k] (float hz) { return clampCrossover (k, hz); });
        divider->onChange = [this] { refreshCrossoverLabels(); };
        content.addAndMakeVisible (*divider);
    }
    refreshCrossoverLabels();

    // Created after the thumbnails and dividers because setPlateCount(), its callback,
    // dereferences both without a null test.
    plateCountSelector = std::make_unique<PlateCountSelector> (processor.parameters,
                                                               [this] (int count) { setPlateCount (count); });
    content.addAndMakeVisible (*plateCountSelector);

    styleCaption (hintLabel, "drag driver / pickups / water pool", lookAndFeel.getEmbeddedFont (11.0f),
                  juce::Justification::centred);
    content.addAndMakeVisible (hintLabel);
    content.addAndMakeVisible (plateView);

    for (size_t i = 0; i < globalKnobs.size(); ++i)
    {
        const auto& spec = globalKnobSpecs[i];
        globalKnobs[i] = std::make_unique<Knob> (processor.parameters, spec.id, spec.label, false);
        globalKnobs[i]->slider.setTooltip (spec.tooltip);
        content.addAndMakeVisible (*globalKnobs[i]);
    }

    applyMetalButton.setTitle ("Apply metal to all plates");
    applyMetalButton.setDescription ("Copy the focused plate's metal onto every other plate.");
    applyMetalButton.setTooltip ("Copy the focused plate's metal onto every other plate.");
    applyMetalButton.onClick = [this] { applyMetalToAllPlates(); };
    content.addAndMakeVisible (applyMetalButton);

    sidechainPanel = std::make_unique<SidechainPanel> (processor);
    content.addAndMakeVisible (*sidechainPanel);

    // Creates the first set of focused knobs. The layout call at its end returns at once here,
    // since the window has no width yet.
    focusBand (0);

    // Added to the editor after the canvas, so it lies in front of it, and covers the window in
    // real pixels because it is outside the scaled canvas.
    menuCatcher = std::make_unique<ContextMenuCatcher> ([this] (juce::Point<int> at) { showZoomMenu (at); });
    addAndMakeVisible (*menuCatcher);

    // Has to follow the creation of the thumbnails, dividers, plate count selector, side-chain
    // panel and global knobs, which it dereferences directly.
    applySkinColours();

    // Read before anything sizes the window, because resized() writes the current zoom into the
    // processor's state.
    double zoom = 1.0;
    {
        const juce::ScopedLock lock (processor.processorLock);
        zoom = zoomStore.getZoom();
    }

    // Sizing from here on brings the first real layout. By now the meters, limiter light, preset
    // bar and other children that resized() dereferences exist.
    setResizable (true, true);
    setResizeLimits (700, 547, 2000, 1564);
    getConstrainer()->setFixedAspectRatio (designAspect);
    setSize (juce::roundToInt (designWidth * zoom), juce::roundToInt (designHeight * zoom));

    tavo_ui::disableClickFocus (*this);
    sendLookAndFeelChange();

    // Started once the limiter light and side-chain panel that timerCallback() uses are in place.
    startTimer (timerIntervalMs);
    checkAtOpen();
}

PlateEditor::~PlateEditor()
{
    // Stopped before the panels go, since timerCallback() dereferences the side-chain panel
    // without a null test.
    stopTimer();
    // A window never laid out has no zoom of its own to remember.
    if (getWidth() > 0)
        zoomStore.setZoom (getWidth() / (double) designWidth);

    // An about box left open would stay modal without its window.
    if (auto* box = aboutBox.getComponent())
        box->dismiss();

    // Deleting a JUCE component also removes it from its parent, so the canvas keeps no pointer to
    // these while the rest of the editor is still intact.
    sidechainPanel.reset();
    plateCountSelector.reset();
    inMeter.reset();
    outMeter.reset();
    presetBar.reset();

    // These callbacks capture the editor, so they are cleared before its members start to be
    // destroyed.
    applyMetalButton.onClick = nullptr;
    updateButton.onClick = nullptr;
    helpButton.onClick = nullptr;
    for (auto& thumbnail : thumbnails)
        thumbnail->onClick = nullptr;
    linkToggle.onClick = nullptr;

    // The look-and-feel is a member of this object. It is detached, and the children told so,
    // before it is destroyed, because JUCE expects no component to be using one at that point.
    setLookAndFeel (nullptr);
    sendLookAndFeelChange();
    removeMouseListener (&hostKeys);
}

// Lists the factory programmes alphabetically and keeps maps in both directions. For programmes 0
// to 2 named Bell, Vault and Arch, programOrder becomes {2, 0, 1} (list position to programme) and
// programPosition {1, 2, 0} (programme to list position).
void PlateEditor::buildProgramList()
{
    // A negative count is treated as no programmes, because n is used as a vector size below.
    const int n = juce::jmax (0, processor.getNumPrograms());
    juce::StringArray upperNames;
    for (int i = 0; i < n; ++i)
        upperNames.add (processor.getProgramName (i).toUpperCase());

    programOrder.resize ((size_t) n);
    for (int i = 0; i < n; ++i)
        programOrder[(size_t) i] = i;
    // Comparing upper-case copies makes the order ignore case, and the stable sort keeps
    // programmes whose names compare equal in their original order. The list itself shows the
    // original spelling.
    std::stable_sort (programOrder.begin(), programOrder.end(),
                      [&upperNames] (int a, int b) { return upperNames[a].compare (upperNames[b]) < 0; });

    // Filled as the inverse of programOrder. Since that is a permutation of 0..n-1, each -1 is
    // overwritten in the loop.
    programPosition.assign ((size_t) n, -1);
    tavo_ui::PresetBar::Config config;
    for (int i = 0; i < n; ++i)
    {
        programPosition[(size_t) programOrder[(size_t) i]] = i;
        config.factoryPresetNames.add (processor.getProgramName (programOrder[(size_t) i]));
    }
    // The bar reports a position in the sorted list, which must be translated back to a programme
    // number before the processor sees it.
    config.onFactoryPreset = [this] (int index)
    {
        if (index >= 0 && index < (int) programOrder.size())
            processor.setCurrentProgram (programOrder[(size_t) index]);
    };
    config.showModifiedMarker = false;

    presetBar = std::make_unique<tavo_ui::PresetBar> (presetStore, std::move (config));
    // Until a programme has been selected the bar is given no factory name, because the
    // processor's current index alone does not show that one was chosen.
    if (processor.programSelected.load())
    {
        const int current = processor.getCurrentProgram();
        if (current >= 0 && current < n)
            presetBar->setCurrentFactoryPreset (programPosition[(size_t) current]);
        // Remembered even when the index is out of range, so followProgram() reacts to the next
        // change and not to this value again.
        lastProgram = current;
    }
    presetBar->setComponentID ("presetBar");
    content.addAndMakeVisible (*presetBar);
}

//==============================================================================
void PlateEditor::resized()
{
    // A window without width has no scale; nothing can be laid out in it.
    if (getWidth() <= 0 || getHeight() <= 0)
        return;

    // The canvas keeps its design size and is scaled by a transform. Bounds given to its children
    // below are therefore design units, while the menu catcher and the about box use window
    // pixels.
    const float s = (float) getWidth() / (float) designWidth;
    content.setBounds (0, 0, designWidth, designHeight);
    content.setTransform (juce::AffineTransform::scale (s));
    if (menuCatcher != nullptr)
        menuCatcher->setBounds (getLocalBounds());

    titleLabel.setBounds (16, 4, 192, 36);
    helpButton.setBounds (966, 11, 22, 22);

    // A window smaller than the design still gets 1.0, so at a scale of 0.7 the look-and-feel
    // works with 1.0. The value it receives is also capped at 4.
    const float uiScale = juce::jmax (s, 1.0f);
    const float previousUiScale = lookAndFeel.uiScale;
    lookAndFeel.uiScale = juce::jlimit (1.0f, 4.0f, uiScale);
    // The about panel is built for one zoom, so a change of scale closes it. When the scale is
    // unchanged the box is only moved back to the help button.
    if (auto* box = aboutBox.getComponent())
    {
        if (std::abs (uiScale - previousUiScale) > 0.001f)
            box->dismiss();
        else
            box->updatePosition (helpButtonArea(), getLocalBounds());
    }

    updateButton.setBounds (212, 10, 128, 24);
    updateStatusLabel.setBounds (346, 8, 132, 28);
    inMeter->setBounds (486, 10, 100, 24);
    outMeter->setBounds (594, 10, 100, 24);
    limitLed->setBounds (702, 10, 56, 24);
    presetBar->setBounds (764, 8, 192, 28);

    // Kept for paint(), which draws the frames from these rectangles.
    sectionRects = { bandPlatesSection, plateSection, focusedSection, globalSection };

    bandPlatesLabel.setBounds (24, 56, 92, 16);
    linkToggle.setBounds (120, 54, 124, 20);
    plateCountSelector->setBounds (254, 54, 139, 20);

    for (int i = 0; i < bandCount; ++i)
    {
        // Four pictures 234 wide with gaps of 8: they start at x = 20, 262, 504 and 746, and the
        // last ends at 980.
        thumbnailRects[(size_t) i] = { 20 + 242 * i, 77, 234, 100 };
        thumbnails[(size_t) i]->setBounds (thumbnailRects[(size_t) i]);
    }
    for (size_t k = 0; k < dividers.size(); ++k)
    {
        const auto& left = thumbnailRects[k];
        const auto& right = thumbnailRects[k + 1];
        // Centres the 72-wide divider on the gap between two pictures. For k = 0 the gap runs from
        // 254 to 262, its middle is 258, and x becomes 222.
        const int x = (left.getX() + left.getWidth() + right.getX()) / 2 - 36;
        dividers[k]->setBounds (x, 173, 72, 22);
    }

    plateLabel.setBounds (34, 199, 190, 18);
    applyMetalButton.setBounds (330, 197, 238, 22);
    plateView.setBounds (20, 218, 556, 224);
    hintLabel.setBounds (24, 444, 548, 20);
    focusedLabel.setBounds (604, 201, 180, 16);
    globalLabel.setBounds (24, 485, 100, 16);

    // The nine focused knobs fill three rows of three in table order; the global knobs share a
    // single row.
    placeKnobRow (0, 3, true, { 600, 220, 380, 72 });
    placeKnobRow (3, 3, true, { 600, 300, 380, 72 });
    placeKnobRow (6, 3, true, { 600, 380, 380, 72 });
    placeKnobRow (0, globalKnobCount, false, { 20, 502, 960, 80 });

    sidechainPanel->setBounds (12, 596, 976, 150);

    // Written only when the value differs, so a layout pass at the same width leaves the state
    // alone. A state without the property reads as -1, which no real zoom equals. The null
    // argument keeps the change out of undo.
    const double zoom = getWidth() / (double) designWidth;
    const juce::ScopedLock lock (processor.processorLock);
    auto& state = processor.parameters.state;
    const double stored = state.getProperty (editorZoomProperty, -1.0);
    if (! juce::approximatelyEqual (stored, zoom))
        state.setProperty (editorZoomProperty, zoom, nullptr);
}

// Splits a row into whole-unit widths and gives the remainder to the last knob: 380 over three
// knobs is 126, 126 and 128. The count must be above zero because it is a divisor.
void PlateEditor::placeKnobRow (int first, int count, bool focused, juce::Rectangle<int> row)
{
    const int each = row.getWidth() / count;
    const int height = juce::jmax (0, row.getHeight());
    for (int i = 0; i < count; ++i)
    {
        // Focused slots are empty while rebuildFocusedKnobs() has not filled them yet, so empty
        // ones are skipped.
        auto& knob = focused ? focusedKnobs[(size_t) (first + i)] : globalKnobs[(size_t) (first + i)];
        if (knob == nullptr)
            continue;
        const int width = i == count - 1 ? row.getWidth() - (count - 1) * each : each;
        knob->setBounds (row.getX() + i * each, row.getY(), width, height);
    }
}

void PlateEditor::paint (juce::Graphics& g)
{
    const auto& skin = lookAndFeel.skin;
    const auto& c = skin.colours;

    // The background is filled before the transform is added, so it covers the whole window
    // whatever the scale. Everything after it is drawn in canvas units and lines up with the
    // children.
    g.fillAll (c[0]);
    g.addTransform (juce::AffineTransform::scale ((float) getWidth() / (float) designWidth));

    g.setColour (c[1]);
    g.fillRect (0, 0, designWidth, 44);
    g.setColour (c[3]);
    g.fillRect (0, 43, designWidth, 1);

    for (const auto& r : sectionRects)
    {
        const auto area = r.toFloat();
        g.setColour (c[2]);
        g.fillRoundedRectangle (area, 6.0f);
        g.setColour (c[3]);
        // Moved in by half a unit so that the one-unit stroke stays inside the filled rectangle.
        g.drawRoundedRectangle (area.getX() + 0.5f, area.getY() + 0.5f, juce::jmax (0.0f, area.getWidth() - 1.0f),
                                juce::jmax (0.0f, area.getHeight() - 1.0f), 6.0f, 1.0f);
    }

    // No accent mark is drawn while no valid band has the focus; the index would otherwise run
    // past the accent colours.
    if (focusedBand >= 0 && focusedBand <= 3)
    {
        g.setColour (skin.accents[(size_t) focusedBand]);
        g.fillRoundedRectangle (24.0f, 202.0f, 4.0f, 10.0f, 1.0f);
    }

    const auto centreOf = [this] (int i) { const auto& r = thumbnailRects[(size_t) i]; return r.getX() + r.getWidth() / 2; };
    if (linkToggle.getToggleState())
    {
        // The link sign is a line at y = 73 joining the centres of the first and last active
        // plates, with a short stem down to each. With a single plate both centres coincide, so
        // only its stem is drawn.
        g.setColour (c[9].withAlpha ((juce::uint8) 166));
        const int first = centreOf (0);
        const int last = centreOf (plateCount - 1);
        if (last > first)
            g.fillRect (first, 73, last - first, 1);
        for (int i = 0; i < plateCount; ++i)
        {
            const int top = thumbnailRects[(size_t) i].getY();
            if (top + 1 > 71)
                g.fillRect (centreOf (i), 71, 1, top + 1 - 71);
        }
    }

    // The rail behind the dividers: they span y = 173 to 195, so 184 is their middle. Before the
    // first layout the rectangles are empty and nothing is drawn.
    const int left = thumbnailRects[0].getX();
    const int right = thumbnailRects[3].getRight();
    if (right > left)
    {
        g.setColour (c[3].brighter (0.12f));
        g.fillRect (left, 184, right - left, 1);
    }
}

void PlateEditor::mouseDown (const juce::MouseEvent& e)
{
    if (e.mods.isPopupMenu())
        showZoomMenu (e.getScreenPosition());
}

//==============================================================================
void PlateEditor::applySkinColours()
{
    // setColour() stores fixed colours in each component, so this has to run again after a skin
    // change, once lookAndFeel holds the new skin.
    const auto& c = lookAndFeel.skin.colours;
    const auto strongTextOf = [] (const juce::Component& k) { return tavo_ui::skinFor (k).colours[6]; };

    titleLabel.setColour (juce::Label::textColourId, c[7]);
    helpButton.setColour (juce::TextButton::buttonColourId, c[2]);
    helpButton.setColour (juce::TextButton::textColourOffId,
                          chooseReadableColour (c[2], 4.5, c[9].brighter (0.35f), { c[6] }));
    updateButton.setColour (juce::TextButton::buttonColourId, c[2]);
    updateButton.setColour (juce::TextButton::textColourOffId, c[4]);
    updateStatusLabel.setColour (juce::Label::textColourId, c[8]);
    hintLabel.setColour (juce::Label::textColourId,
                         tavo_ui::pickContrastingColour (c[2], 5.0, c[4].withAlpha ((juce::uint8) 199),
                                                         { c[4].withAlpha ((juce::uint8) 230), c[4] }));
    for (auto* caption : getSectionCaptions())
        caption->setColour (juce::Label::textColourId, c[4]);

    for (auto& thumbnail : thumbnails)
        thumbnail->refreshColours();
    plateCountSelector->refreshColours();

    // The value labels can be edited in place and need separate colours for the editing state.
    for (auto& divider : dividers)
    {
        auto& label = divider->valueLabel;
        label.setColour (juce::Label::textColourId, c[6].withAlpha ((juce::uint8) 199));
        label.setColour (juce::Label::backgroundWhenEditingColourId, c[2]);
        label.setColour (juce::Label::textWhenEditingColourId, c[6]);
        label.setColour (juce::Label::outlineWhenEditingColourId, c[9]);
    }

    applyMetalButton.setColour (juce::TextButton::buttonColourId, c[2]);
    applyMetalButton.setColour (juce::TextButton::textColourOffId, c[4]);

    for (auto* knob : sidechainPanel->knobs())
        knob->label.setColour (juce::Label::textColourId, strongTextOf (*knob));
    sidechainPanel->repaint();

    for (auto& knob : globalKnobs)
        knob->label.setColour (juce::Label::textColourId, strongTextOf (*knob));
    // Slots may be empty here, unlike the global ones. Knobs created later get the same label
    // colour in rebuildFocusedKnobs(), so a change to this rule belongs in both places.
    for (auto& knob : focusedKnobs)
        if (knob != nullptr)
            knob->label.setColour (juce::Label::textColourId, strongTextOf (*knob));
}

//==============================================================================
void PlateEditor::timerCallback()
{
    // Polling here lets crossover changes from automation or a state load reach the labels without
    // a parameter listener.
    refreshCrossoverLabels();

    const float gain = processor.telemetry.limiterGain.load (std::memory_order_relaxed);
    // Any limiting lights the lamp fully at the next tick; after that it fades by the factor 0.72
    // per tick: 1, 0.72, 0.52 and so on. The twelfth step would give 0.019, below the 0.02 floor,
    // and so becomes exactly 0.
    const float target = gain < 0.999f ? 1.0f : limitLed->level * 0.72f;
    // A lamp that stays fully lit or fully dark causes no repaint.
    if (std::abs (target - limitLed->level) > 0.005f)
    {
        limitLed->level = target < 0.02f ? 0.0f : target;
        limitLed->repaint();
    }

    sidechainPanel->refresh();
    followProgram();
    refreshUpdateStatus();
}

void PlateEditor::followProgram()
{
    // A user preset on display is left alone. lastProgram is not updated on this path, so a
    // programme change made meanwhile is still noticed once no user preset is shown.
    if (presetBar == nullptr || presetBar->getCurrentUserPreset().isNotEmpty() || ! processor.programSelected.load())
        return;

    const int program = processor.getCurrentProgram();
    if (program == lastProgram)
        return;
    if (program >= 0 && program < (int) programPosition.size())
        presetBar->setCurrentFactoryPreset (programPosition[(size_t) program]);
    // Stored also for an index without a list position, so the same value is not looked at again
    // on later ticks.
    lastProgram = program;
}

void PlateEditor::refreshUpdateStatus()
{
    // One result is taken for the whole pass, so the status, version and automatic flag used below
    // belong together.
    const auto result = processor.updateChecker.getResult();
    const auto status = result.status;

    juce::String text;
    switch (status)
    {
        case UpdateStatus::checking: text = "Checking..."; break;
        case UpdateStatus::upToDate: text = "Up to date"; break;
        case UpdateStatus::updateAvailable: text = "Update available: " + result.latestVersion; break;
        case UpdateStatus::failed: text = "Update check failed"; break;
        case UpdateStatus::idle: break;
    }
    // An automatic check speaks only when it finds something.
    if (result.automatic && status != UpdateStatus::updateAvailable)
        text.clear();
    if (updateStatusLabel.getText() != text)
        updateStatusLabel.setText (text, juce::dontSendNotification);

    // The button is locked only while a check the user asked for is running; an automatic one
    // leaves it usable.
    updateButton.setEnabled (! (status == UpdateStatus::checking && ! result.automatic));

    const bool available = status == UpdateStatus::updateAvailable;
    // The second half covers a different version being reported while the button already offers
    // one. updateShown also decides what a click does, so it must change together with the button
    // text.
    if (available != updateShown || (available && updateButton.getButtonText() != "Get " + result.latestVersion))
    {
        updateShown = available;
        if (available)
        {
            // The version is the server's text: shown, never used to build the address.
            updateButton.setButtonText ("Get " + result.latestVersion);
            updateButton.setTooltip ("Open the Kestrilon page in your browser to download version "
                                     + result.latestVersion + ".");
        }
        else
        {
            updateButton.setButtonText ("Check for Updates");
            updateButton.setTooltip (checkTooltip);
        }
    }
}

// With an update on offer the click opens the product page, otherwise the menu. Without an opener
// the page click does nothing.
void PlateEditor::updateButtonClicked()
{
    if (! updateShown)
        showUpdateMenu();
    else if (urlOpener)
        urlOpener (tavo_ui::productPageUrl());
}

// Used by the update button at click time and by about panels created after this call.
void PlateEditor::setUrlOpener (tavo_ui::UrlOpener opener)
{
    urlOpener = std::move (opener);
}

//==============================================================================
juce::PopupMenu PlateEditor::buildUpdateMenu()
{
    juce::PopupMenu menu;
    menu.setLookAndFeel (&lookAndFeel);
    menu.addItem (checkNowItem, "Check now");
    // The tick comes from the saved setting each time the menu is built, so no copy of it has to
    // be kept in step.
    menu.addItem (autoCheckItem, "Check automatically (about once a day)", true, readAutoUpdateCheck (updateSettingsName));
    return menu;
}

void PlateEditor::showUpdateMenu()
{
    // The menu answers later, when the editor may already be closed. The guarded pointer is then
    // null and the answer is dropped.
    juce::Component::SafePointer<PlateEditor> safe (this);
    buildUpdateMenu().showMenuAsync (juce::PopupMenu::Options().withTargetComponent (&updateButton),
                                     [safe] (int result)
                                     {
                                         if (auto* editor = safe.getComponent())
                                             editor->handleUpdateMenuResult (result);
                                     });
}

void PlateEditor::handleUpdateMenuResult (int itemId)
{
    // Dismissing a JUCE menu returns 0, which matches neither item, so nothing happens.
    if (itemId == checkNowItem)
        checkNow (false);
    else if (itemId == autoCheckItem)
        setAutoUpdateCheck (! readAutoUpdateCheck (updateSettingsName));
}

bool PlateEditor::readAutoUpdateCheck (const juce::String& settingsName)
{
    // A missing setting reads as off, so automatic checks run only after the user has turned them
    // on.
    return tavo_ui::openUiSettings (settingsName)->getBoolValue ("autoUpdateCheck", false);
}

// Saved right away, without waiting for a later flush of the settings.
void PlateEditor::writeSetting (const juce::String& key, const juce::var& value) const
{
    auto settings = tavo_ui::openUiSettings (updateSettingsName);
    settings->setValue (key, value);
    settings->saveIfNeeded();
}

// Turning the option on also starts a check at once, reported like a manual one. Turning it off
// only stores the choice.
void PlateEditor::setAutoUpdateCheck (bool on)
{
    writeSetting ("autoUpdateCheck", on);
    if (on)
        checkNow (false);
}

// The time is saved when the check is requested, not when it succeeds, so a failed attempt also
// postpones the next automatic one by a day.
void PlateEditor::checkNow (bool automatic)
{
    const auto now = (juce::int64) (juce::Time::currentTimeMillis() / 1000);
    writeSetting ("lastUpdateCheck", now);

    // A check that is already running is not started a second time.
    if (! processor.updateChecker.isThreadRunning())
        processor.updateChecker.start ({}, automatic);

    // Gives an immediate response to the click; refreshUpdateStatus() replaces it with the
    // checker's own status at a later tick.
    if (! automatic)
        updateStatusLabel.setText ("Checking...", juce::dontSendNotification);
}

void PlateEditor::checkAtOpen()
{
    if (! readAutoUpdateCheck (updateSettingsName))
        return;

    // A damaged value (no number, out of range) reads as never checked.
    const double stored = tavo_ui::openUiSettings (updateSettingsName)->getDoubleValue ("lastUpdateCheck", 0.0);
    // Converting NaN or an out-of-range double to an integer is undefined in C++, so the value is
    // tested before the cast.
    const bool usable = std::isfinite (stored) && std::abs (stored) < 9.0e15;
    const auto last = usable ? (juce::int64) stored : (juce::int64) 0;
    const auto now = (juce::int64) (juce::Time::currentTimeMillis() / 1000);

    // Due when there is no earlier check, when the stored time lies in the future (the clock was
    // set back), or after a day. With 1000000 stored, 1086399 is still too early and 1086400 is
    // due.
    if (last < 1 || now < last || now - last > secondsBetweenAutomaticChecks)
        checkNow (true);
}

//==============================================================================
juce::PopupMenu PlateEditor::buildZoomMenu()
{
    juce::String currentSkin;
    {
        const juce::ScopedLock lock (processor.processorLock);
        currentSkin = themeStore.getSkinId();
    }
    // The present zoom is taken from the window width, so the menu also reflects a size reached by
    // dragging.
    auto menu = tavo_ui::VersionMenu::zoomAndSkinMenu (zoomStore.getSteps(), getWidth() / (double) designWidth, currentSkin);
    menu.setLookAndFeel (&lookAndFeel);
    return menu;
}

void PlateEditor::showZoomMenu (juce::Point<int> screenPosition)
{
    juce::Component::SafePointer<PlateEditor> safe (this);
    // The menu opens at a one-pixel target in screen coordinates, the point of the click.
    buildZoomMenu().showMenuAsync (juce::PopupMenu::Options().withTargetScreenArea ({ screenPosition.x, screenPosition.y, 1, 1 }),
                                   [safe] (int result)
                                   {
                                       if (auto* editor = safe.getComponent())
                                           editor->handleZoomMenuResult (result);
                                   });
}

void PlateEditor::handleZoomMenuResult (int itemId)
{
    // The id is tried as a zoom step first and then as a skin. One that belongs to neither changes
    // nothing.
    if (const double zoom = tavo_ui::VersionMenu::zoomForItem (itemId, zoomStore.getSteps()); zoom > 0.0)
        applyZoom (zoom);
    else if (const auto skinId = tavo_ui::VersionMenu::skinForItem (itemId); skinId.isNotEmpty())
        applySkin (skinId);
}

void PlateEditor::applyZoom (double zoom)
{
    // Keeps the top-left corner in place. The size change runs resized(), which lays out the
    // canvas at the new scale.
    setBounds (getX(), getY(), juce::roundToInt (designWidth * zoom), juce::roundToInt (designHeight * zoom));
    zoomStore.setZoom (zoom);
}

void PlateEditor::applySkin (const juce::String& skinId)
{
    {
        // Only the stored choice is written under the lock; the visual update below runs after it
        // is released.
        const juce::ScopedLock lock (processor.processorLock);
        themeStore.setSkinId (skinId);
        writeSetting ("theme", skinId);
    }

    // The order matters: applySkinColours() reads the skin from lookAndFeel, so the new one must
    // be set first. The change message then reaches the children, and the repaint covers what the
    // editor draws itself.
    lookAndFeel.setSkin (tavo_ui::findSkin (skinId));
    applySkinColours();
    sendLookAndFeelChange();
    repaint();
}

//==============================================================================
juce::Rectangle<int> PlateEditor::helpButtonArea()
{
    // The button lives on the scaled canvas, so its area has to be converted into window
    // coordinates before a call-out can point at it.
    return getLocalArea (&helpButton, helpButton.getLocalBounds());
}

std::unique_ptr<juce::Component> PlateEditor::createAboutPanel()
{
    // The scale is fixed when the panel is made, which is why resized() closes the box on a change
    // of scale instead of resizing it.
    return tavo_ui::showAtZoom (std::make_unique<tavo_ui::AboutPanel> (tavo_ui::AboutPanel::reverb(), urlOpener),
                                (float) getWidth() / (float) designWidth);
}

void PlateEditor::showAboutBox()
{
    // The call-out deletes itself when dismissed. aboutBox does not own it, which is why resized()
    // and the destructor check the pointer before using it.
    auto& box = juce::CallOutBox::launchAsynchronously (createAboutPanel(), helpButtonArea(), this);
    aboutBox = &box;
}

//==============================================================================
juce::String PlateEditor::bandName (int band)
{
    static constexpr std::array<const char*, 4> names { { "LOW", "LO-MID", "HI-MID", "HIGH" } };
    // Any other index gives an empty name, which also keeps the array access in range.
    return band >= 0 && band < 4 ? names[(size_t) band] : "";
}

juce::String PlateEditor::focusedParameterId (int kind, int band)
{
    // A kind outside 1..8 falls back to entry 0, Size. Kind 4 with band 2 gives "band3Level":
    // bands count from 0 in the code and from 1 in parameter ids.
    const auto& spec = focusedKnobSpecs[(size_t) (kind >= 1 && kind <= 8 ? kind : 0)];
    return "band" + juce::String (band + 1) + spec.id;
}

void PlateEditor::focusBand (int band)
{
    // Plates switched off by the plate count cannot take the focus, so a click on one of them has
    // no effect.
    if (band < 0 || band >= plateCount)
        return;

    // Done before the early return below, so the marks on the pictures are set again even when the
    // band already has the focus.
    for (int i = 0; i < bandCount; ++i)
        thumbnails[(size_t) i]->setFocused (i == band);

    if (band == focusedBand)
        return;

    // Must be set before rebuildFocusedKnobs(), which forms its parameter ids from it.
    focusedBand = band;
    plateLabel.setText ("PLATE: " + bandName (band), juce::dontSendNotification);
    plateView.setBand (band);
    rebuildFocusedKnobs();
    repaint (getLocalArea (&content, plateSection));
}

void PlateEditor::rebuildFocusedKnobs()
{
    // The old knobs go first. A slider deleted in mid-drag would not report the end of that drag,
    // so the editing flags are cleared with them.
    for (auto& knob : focusedKnobs)
        knob.reset();
    userEditing = {};

    for (int k = 0; k < focusedKnobCount; ++k)
    {
        const auto& spec = focusedKnobSpecs[(size_t) k];
        const auto id = focusedParameterId (k, focusedBand);
        // The raw text pointer is valid only as long as id, which lives until the end of this loop
        // pass.
        auto knob = std::make_unique<Knob> (processor.parameters, id.toRawUTF8(), spec.label, true);
        knob->slider.setTooltip (spec.tooltip);
        // Only the first knobsPerRow kinds, starting with Size, can be linked; the others get no
        // callbacks and stay per band.
        if (k < knobsPerRow)
        {
            knob->slider.onDragStart = [this, k] { userEditing[(size_t) k] = true; };
            knob->slider.onDragEnd = [this, k] { userEditing[(size_t) k] = false; };
            // Fires for automation and state loads as well as for the user; linkCopy() tells them
            // apart by the flag set at drag start.
            knob->slider.onValueChange = [this, k] { linkCopy (k); };
        }
        content.addAndMakeVisible (*knob);
        knob->label.setColour (juce::Label::textColourId, tavo_ui::skinFor (*knob).colours[6]);
        focusedKnobs[(size_t) k] = std::move (knob);
    }

    // Gives the new knobs their bounds, since they start out with none.
    resized();
}

void PlateEditor::linkCopy (int kind)
{
    // Only the user's own edits travel: automation, programmes and state loads move each band alone.
    if (! linkToggle.getToggleState() || linkGuard || ! userEditing[(size_t) kind])
        return;

    // The slider's value is in plain units, and each target converts it through its own range.
    const auto value = (float) focusedKnobs[(size_t) kind]->slider.getValue();
    // Blocks a nested copy in case one of the writes below leads back into this method, and resets
    // itself on leaving the scope.
    const juce::ScopedValueSetter<bool> guard (linkGuard, true);
    // Runs over all bands, not just the active ones, so a plate switched on later already matches
    // the linked edits.
    for (int band = 0; band < bandCount; ++band)
    {
        if (band == focusedBand)
            continue;
        if (auto* parameter = processor.parameters.getParameter (focusedParameterId (kind, band)))
        {
            // The host sees each write as one complete gesture, as it would for a knob drag.
            parameter->beginChangeGesture();
            parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
            parameter->endChangeGesture();
        }
    }
}

void PlateEditor::linkToggled()
{
    // linkCopy() reads the toggle itself, so only the pictures need to be told. The repaint draws
    // or removes the linking line above the plates.
    const bool linked = linkToggle.getToggleState();
    plateView.setLinked (linked);
    for (auto& thumbnail : thumbnails)
        thumbnail->setLinked (linked);
    repaint (getLocalArea (&content, bandPlatesSection));
}

void PlateEditor::applyMetalToAllPlates()
{
    const int band = focusedBand;
    if (band < 0 || band > 3)
        return;
    const auto materialId = [] (int b) { return "band" + juce::String (b + 1) + "Material"; };
    auto* source = processor.parameters.getParameter (materialId (band));
    if (source == nullptr)
        return;

    // The normalised value is copied without conversion, which relies on the Material parameters
    // having the same range. This works whether or not the plates are linked, and reaches inactive
    // bands too.
    const float value = source->getValue();
    for (int i = 0; i < bandCount; ++i)
    {
        if (i == band)
            continue;
        if (auto* parameter = processor.parameters.getParameter (materialId (i)))
        {
            parameter->beginChangeGesture();
            parameter->setValueNotifyingHost (value);
            parameter->endChangeGesture();
        }
    }
}

void PlateEditor::setPlateCount (int count)
{
    const int c = juce::jlimit (1, 4, count);
    if (c == plateCount)
        return;

    // Must be set before focusBand(), which refuses bands at or above this count. Going from four
    // plates to two with band 3 focused makes 1 the new focus.
    plateCount = c;
    for (int i = 0; i < bandCount; ++i)
        thumbnails[(size_t) i]->setActive (i < c);
    // A count of c shows c - 1 dividers: with two plates only divider 0 stays visible.
    for (int k = 0; k < 3; ++k)
        dividers[(size_t) k]->setVisible (c >= k + 2);
    if (focusedBand >= c)
        focusBand (c - 1);

    // The last active plate now reaches up to 20 kHz, so the range texts change even though no
    // crossover moved.
    refreshCrossoverLabels();
    repaint (getLocalArea (&content, bandPlatesSection));
}

// Returns the crossovers in rising order, at least crossoverSpacing apart and within the limits,
// without writing to the parameters. The first pass pushes values up from the lowest, the second
// pulls them down from the highest. For 8000, 100 and 200 Hz the first gives 8000, 12699 and
// 20159; capping the last at 15874 then pulls the others to 10000 and 6300.
std::array<float, 3> PlateEditor::readCrossovers() const
{
    auto& tree = processor.parameters;
    float a = crossoverValue (tree.getParameter (crossoverIds[0]));
    float b = crossoverValue (tree.getParameter (crossoverIds[1]));
    float c = crossoverValue (tree.getParameter (crossoverIds[2]));

    a = juce::jmax (a, lowestCrossover);
    b = juce::jmax (b, a * crossoverSpacing);
    c = juce::jmax (c, b * crossoverSpacing);
    c = juce::jmin (c, highestCrossover);
    b = juce::jmin (b, c / crossoverSpacing);
    a = juce::jmin (a, b / crossoverSpacing);
    return { a, b, c };
}

// Limits a proposed frequency to the room between its neighbours. For k = 1 with neighbours at 250
// and 4000 Hz that is about 397 to 2520 Hz. The outer dividers use the fixed limits on their free
// side.
float PlateEditor::clampCrossover (int k, float hz) const
{
    const auto values = readCrossovers();
    const float lower = k == 0 ? lowestCrossover : values[(size_t) (k - 1)] * crossoverSpacing;
    const float upper = k == 2 ? highestCrossover : values[(size_t) (k + 1)] / crossoverSpacing;
    return hz < lower ? lower : juce::jmin (hz, upper);
}

void PlateEditor::refreshCrossoverLabels()
{
    const auto values = readCrossovers();

    for (size_t k = 0; k < dividers.size(); ++k)
    {
        auto* divider = dividers[k].get();
        if (divider == nullptr)
            continue;
        // An exact comparison is enough: an unchanged parameter gives the same result each time,
        // so a quiet tick repaints no divider.
        const bool moved = divider->frequency != values[k];
        divider->frequency = values[k];
        // Text the user is typing is not overwritten by the timer.
        if (! divider->valueLabel.isBeingEdited())
            divider->valueLabel.setText (formatFrequency (values[k]), juce::dontSendNotification);
        if (moved)
            divider->repaint();
    }

    for (int i = 0; i < bandCount; ++i)
    {
        auto* thumbnail = thumbnails[(size_t) i].get();
        if (thumbnail == nullptr)
            continue;
        if (i >= plateCount)
        {
            thumbnail->setRangeText ({});
            continue;
        }
        // The outermost active plates use the fixed ends instead of a crossover. With two plates
        // the ranges are 20 Hz to crossover 0 and crossover 0 to 20 kHz; a single plate shows the
        // full range.
        const auto low = i == 0 ? juce::String ("20 Hz") : formatFrequency (values[(size_t) (i - 1)]);
        const auto high = i == plateCount - 1 ? juce::String ("20 kHz") : formatFrequency (values[(size_t) i]);
        thumbnail->setRangeText (low + "-" + high);
    }
}

} // namespace kestrilon
