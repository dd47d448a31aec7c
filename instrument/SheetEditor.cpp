/*
 * The instrument's window: it binds the controls to the processor's parameters, follows the stored
 * skin and programme, and keeps a rendered WAV ready to drag or save. Controls sit at fixed design
 * pixels on a canvas that one transform scales to the window. A change that affects the sound goes
 * through stampChange(), which raises settingsRevision; once changes have paused long enough, the
 * timer calls startExport(). A finished render counts as current only while its revision equals
 * settingsRevision. The constructor relies on its order: controls are built, then moved onto the
 * canvas, then the window is sized.
 */
#include "instrument/SheetEditor.h"

#include "core/Numbers.h"
#include "instrument/ExportFiles.h"
#include "instrument/ScaledPanel.h"
#include "instrument/SheetProcessor.h"
#include "instrument/SheetSkinColours.h"
#include "tavo_ui/links/MakerLinks.h"
#include "tavo_ui/skins/SkinRegistry.h"

#include <cmath>

namespace kestrilon
{

namespace
{

const juce::Identifier themeProperty { "theme" };
const juce::Identifier editorZoomProperty { "editorZoom" };
const char* const updateButtonText = "Check for Updates";
const char* const updateButtonTip = "Check online whether a newer version of Kestrilon exists. Nothing is checked until you click.";

enum class RowKind
{
    choice,
    slider
};

struct RowSpec
{
    const char* id;
    RowKind kind;
    const char* label;
    const char* tooltip;
};

// The parameter controls in table order: the order decides each row's group and column.
const RowSpec rowSpecs[] = {
    { "material", RowKind::choice, "Material", "The metal the sheet is made of. Changes its pitch and how fast the highs die away." },
    { "mounting", RowKind::choice, "Mounting", "How the sheet hangs: from a bar along the top, from two corners, held on all edges, or free." },
    { "damping", RowKind::choice, "Damping", "A hand or a felt pad resting on the sheet. Shortens the ring, the highs first." },
    { "thickness", RowKind::slider, "Thickness", "Sheet thickness. Thin sheets rumble and flap; thick sheets ring brighter and clang." },
    { "width", RowKind::slider, "Width", "Sheet width. Bigger sheets go lower and ring longer." },
    { "height", RowKind::slider, "Height", "Sheet height. Bigger sheets go lower and ring longer." },
    { "gesture", RowKind::choice, "Gesture",
      "What a click does: strike the sheet or pluck an edge. With Key Mode on Same on all keys, every MIDI note does it too "
      "(Designed scrape: a held note plays your designed scrape; a click still strikes)." },
    { "keyMode", RowKind::choice, "Key Mode",
      "Same on all keys: every MIDI note plays the panel's Gesture and Beater. Articulation map: the keys choose the beater, "
      "scrape, or a hand that mutes the sheet while you hold the key (see the key strip)." },
    { "beater", RowKind::choice, "Beater", "What hits the sheet. Hard beaters are brighter; soft mallets bloom." },
    { "hardness", RowKind::slider, "Hardness", "How hard the beater's face is. Harder is brighter and sharper." },
    { "outputLevel", RowKind::slider, "Level", "Output volume of the sheet." },
    { "shake", RowKind::slider, "Shake",
      "Shakes the sheet by its bottom edge, like a thunder sheet held in one hand. Past about two thirds it rolls into thunder. "
      "Pitch bend shakes it too. Works when the sheet hangs from a top bar. On Windows, Intel Macs and macOS 11 or 12 it plays "
      "in bounces and exports only, for now." },
    { "shakeRate", RowKind::slider, "Shake Rate",
      "How many times a second the hand shakes the sheet, 3 to 10. Slower rates swing the hand further for the same speed." },
    { "scrapePressure", RowKind::slider, "Pressure",
      "How hard the scraping tool presses while you hold Scrape, or at full mod wheel or aftertouch." },
    { "scrapeSpeed", RowKind::slider, "Speed",
      "How fast the scraping tool travels along its path at full pressure. A lighter press moves it slower." },
    { "malletGive", RowKind::slider, "Give",
      "How springy the scraping tool is, and the pitch range it squeals in. Low values rumble. Higher values squeal higher, "
      "on the sheet's own note under the tool." },
    { "grip", RowKind::slider, "Grip", "How much the tool grips the metal. At zero it slides silently, like felt." },
};
constexpr int rowCount = (int) (sizeof (rowSpecs) / sizeof (rowSpecs[0]));
// rowRectangles() works from fixed row numbers, so adding, removing or moving a row means changing
// its ranges as well; this check catches only a changed count.
static_assert (rowCount == 17);

/** Where table row i and its label sit on the canvas. */
struct RowRects
{
    juce::Rectangle<int> label, control;
};

RowRects rowRectangles (int i)
{
    // Rows 0 to 5 belong to the Sheet group, 6 to 12 to Play and 13 to 16 to Scrape; the tops
    // equal those of the group frames in layoutControls().
    const int top = i <= 5 ? 60 : (i <= 12 ? 268 : 468);
    if (rowSpecs[i].kind == RowKind::choice)
    {
        // Key Mode and Beater swap columns against their table order: row 7 is drawn in column 2
        // at x 776, and row 8 in column 1 at x 630.
        int column = i <= 2 ? i : i - 6;
        if (juce::String (rowSpecs[i].id) == "keyMode")
            column = 2;
        else if (juce::String (rowSpecs[i].id) == "beater")
            column = 1;
        const int x = 484 + 146 * column;
        return { { x, top + 18, 130, 16 }, { x, top + 36, 142, 24 } };
    }
    // Subtracts the group's first slider row to get a column from 0. Grip, row 16, gets column 3
    // and x 484 + 84 * 3 = 736, so it ends at 816, just left of the Scrape button at 828. The
    // scrape group has no choice boxes, so its sliders start higher.
    const int column = i <= 5 ? i - 3 : (i <= 12 ? i - 9 : i - 13);
    const bool scrapeRow = i >= 13;
    const int x = 484 + (scrapeRow ? 84 : 96) * column;
    const int sliderTop = top + (scrapeRow ? 24 : 68);
    return { { x, sliderTop + 98, 80, 14 }, { x, sliderTop, 80, 98 } };
}

} // namespace

//==================================================================================================

double exportRenderSeconds (double tailSeconds, int gesture, double scrapeDurationSeconds)
{
    // Half a second is added to the tail and the sum is held between 2 and 30 s. A 1 s tail gives
    // 2 s and a 6 s tail 6.5 s. Gesture 2 then adds the scrape's duration on top of the limit, so
    // a 40 s tail with a 4 s scrape renders 34 s.
    const double t = tailSeconds + 0.5;
    double seconds = t < 2.0 ? 2.0 : std::min (t, 30.0);
    if (gesture == 2)
        seconds += scrapeDurationSeconds;
    return seconds;
}

// Chooses decimals, scale and unit by parameter id; an id not named here keeps the rule's default
// decimals. Only shake is scaled, by 100, so it is shown and typed as a hundredfold of the stored
// value.
SliderTextRule SliderTextRule::forParameter (const juce::String& parameterId, const juce::String& unitLabel)
{
    SliderTextRule rule;
    if (parameterId == "malletGive" || parameterId == "shake")
        rule.decimals = 0;
    else if (parameterId == "outputLevel" || parameterId == "scrapePressure" || parameterId == "shakeRate")
        rule.decimals = 1;
    rule.scale = parameterId == "shake" ? 100.0 : 1.0;
    rule.suffix = unitLabel;
    return rule;
}

// Scales before rounding, so a shake of 0.35 shows as 35, followed by a space and the unit when
// there is one.
juce::String SliderTextRule::toText (double value) const
{
    const double shown = value * scale;
    juce::String text = decimals > 0 ? juce::String (shown, decimals) : juce::String (juce::roundToInt (shown));
    if (suffix.isNotEmpty())
        text << " " << suffix;
    return text;
}

// The inverse of toText(): the leading number is read, the unit after it is ignored, and the scale
// is divided out, so 35 typed for shake becomes 0.35. Text without a number reads as 0.
double SliderTextRule::fromText (const juce::String& text) const
{
    return text.getDoubleValue() / scale;
}

bool editorZoomDiffers (double stored, double zoom)
{
    return ! nearlyEqual (stored, zoom);
}

juce::String exportStatusText (const ExportStatusInputs& in)
{
    // The reduction is mentioned from 0.05 dB up, because a smaller one would be printed with one
    // decimal as 0.0.
    const juce::String suffix = in.levelReductionDb >= 0.05f
                                    ? ", level reduced " + juce::String (in.levelReductionDb, 1) + " dB"
                                    : juce::String();
    // The order of these tests is the priority: the outcome of a copy hides the state of the
    // renderer, and a failed copy hides an earlier success. A finished render that no longer
    // matches the settings reads as still rendering, because a newer one is due.
    if (in.copyFailed)
        return "Export failed";
    if (in.exportedShown)
        return "Exported" + suffix;
    if (in.state == exportFailed)
        return "Export failed";
    if (in.state == exportRendering)
        return "Rendering " + juce::String (juce::roundToInt (in.progress * 100.0f)) + "%";
    if (in.state == exportDone)
        return in.current ? "Ready to drag" + suffix : juce::String ("Rendering...");
    return {};
}

juce::String updateStatusText (int status, const juce::String& latestVersion)
{
    // These numbers are the update checker's status values, cast to int in refreshUpdateStatus(),
    // which also relies on 1 and 3. Any other value shows no text.
    switch (status)
    {
        case 1: return "Checking...";
        case 2: return "Up to date";
        case 3: return "Update available: " + latestVersion;
        case 4: return "Update check failed";
        default: return {};
    }
}

//==================================================================================================

const juce::StringArray& SheetEditor::controlParameterIds()
{
    // Built once from the table on first use, so the destructor unregisters the same ids that
    // buildControls() went through.
    static const juce::StringArray ids = [] {
        juce::StringArray list;
        for (const auto& row : rowSpecs)
            list.add (row.id);
        return list;
    }();
    return ids;
}

const juce::StringArray& SheetEditor::positionParameterIds()
{
    static const juce::StringArray ids { "strikeX", "strikeY", "pickupLX", "pickupLY", "pickupRX",
                                         "pickupRY", "scrapeX0", "scrapeY0", "scrapeX1", "scrapeY1" };
    return ids;
}

namespace
{

/** The skin the theme store names now, read under the processor's lock. */
tavo_ui::SkinRecord storedSkin (SheetProcessor& processor, const tavo_ui::EditorThemeStore& store)
{
    // A function of its own because the constructor needs the skin in its initialiser list, where
    // the lock could not otherwise be held around the read.
    const juce::ScopedLock sl (processor.processorLock());
    return tavo_ui::findSkin (store.getSkinId());
}

} // namespace

SheetEditor::SheetEditor (SheetProcessor& p)
    : juce::AudioProcessorEditor (p),
      processor (p),
      themeStore (p.parameterTree(), "Kestrilon", "tavoSteel"),
      lookAndFeel (storedSkin (p, themeStore)),
      zoomStore (p.parameterTree(), "Kestrilon Instrument", tavo_ui::EditorZoomStore::defaultZoomSteps()),
      sheetView (p),
      designer (p, sheetView.display),
      presetStore (p, "Kestrilon Instrument", juce::File()),
      programs (p)
{
    tooltipWindow = std::make_unique<juce::TooltipWindow> (this, tooltipMilliseconds);

    setWantsKeyboardFocus (true);
    addMouseListener (&hostKeys, true);

    {
        const juce::ScopedLock sl (processor.processorLock());
        currentSkinId = themeStore.getSkinId();
        themeStore.setSkinId (currentSkinId);
    }

    // This already triggers lookAndFeelChanged() and so applySkinColours(), before the rows exist;
    // the colour loops there then run over empty lists.
    setLookAndFeel (&lookAndFeel);

    titleLabel.setText ("Kestrilon Instrument", juce::dontSendNotification);
    titleLabel.setFont (lookAndFeel.getEmbeddedFont (22.0f, true));
    titleLabel.setJustificationType (juce::Justification::centredLeft);
    titleLabel.setInterceptsMouseClicks (false, false);
    addAndMakeVisible (titleLabel);

    versionLabel.setText ("v" + tavo_ui::productVersion(), juce::dontSendNotification);
    versionLabel.setFont (lookAndFeel.getEmbeddedFont (13.0f, true));
    versionLabel.setJustificationType (juce::Justification::centredLeft);
    versionLabel.setInterceptsMouseClicks (true, false);
    versionLabel.setComponentID ("versionLabel");
    versionLabel.setTooltip ("Your installed version. Click for the window zoom and to check for updates.");
    // The label's clicks arrive in the editor's own mouseUp(), which therefore has to check which
    // component was hit.
    versionLabel.addMouseListener (this, false);
    addAndMakeVisible (versionLabel);

    helpButton.setButtonText ("?");
    helpButton.setTitle ("About Kestrilon Instrument");
    const juce::String aboutText ("Opens the about panel of Kestrilon Instrument, with its version and how to contact Tavo Audio.");
    helpButton.setDescription (aboutText);
    helpButton.setTooltip (aboutText);
    helpButton.onClick = [this] { showAboutCallout(); };
    helpButton.setComponentID ("helpButton");
    addAndMakeVisible (helpButton);

    tavo_ui::PresetBar::Config config;
    config.factoryPresetNames = programs.names();
    config.onFactoryPreset = [this] (int position) { programs.pick (position); };
    config.showModifiedMarker = false;
    presetBar = std::make_unique<tavo_ui::PresetBar> (presetStore, std::move (config));
    if (processor.isProgramSelected())
    {
        programs.show (presetBar.get(), processor.getCurrentProgram());
        // Remembered so that the first timer tick does not select the same programme again.
        lastProgramIndex = processor.getCurrentProgram();
    }
    presetBar->setComponentID ("presetBar");
    addAndMakeVisible (*presetBar);

    updateButton.setButtonText (updateButtonText);
    updateButton.setTitle ("Check for updates");
    updateButton.setTooltip (updateButtonTip);
    updateButton.setComponentID ("updateButton");
    updateButton.onClick = [this] {
        // One button with two jobs: it checks for updates until refreshUpdateStatus() has found
        // one, and from then on opens the product page, provided an opener is set.
        if (! updateAvailableShown)
            checkNow();
        else if (urlOpener)
            urlOpener (tavo_ui::productPageUrl());
    };
    addAndMakeVisible (updateButton);

    updateStatus.setFont (lookAndFeel.getEmbeddedFont (10.5f));
    updateStatus.setJustificationType (juce::Justification::centredLeft);
    updateStatus.setInterceptsMouseClicks (false, false);
    addAndMakeVisible (updateStatus);

    addAndMakeVisible (sheetGroup);
    addAndMakeVisible (playGroup);
    addAndMakeVisible (scrapeGroup);
    sheetGroup.setText ("Sheet");
    playGroup.setText ("Play");
    scrapeGroup.setText ("Scrape");
    addAndMakeVisible (sheetView);
    addAndMakeVisible (designer);
    addAndMakeVisible (keyStrip);

    keyStrip.setTooltip ("Which key plays what. Drag a MIDI part onto these keys to mix strikes, mallets and scrapes.");
    for (auto* child : designer.getChildren())
        if (child->getComponentID().startsWith ("scrapeSlot"))
            if (auto* tip = dynamic_cast<juce::SettableTooltipClient*> (child))
                tip->setTooltip ("Three stored scrapes, on keys C2, D2 and E2 of the articulation map.");

    editPathToggle.setComponentID ("scrapeDesign");
    editPathToggle.setTooltip ("Edit the scrape path on the sheet instead of striking it: click to add a path point, drag "
                               "to move it, or right-click to remove it.");
    editPathToggle.onClick = [this] { sheetView.display.setPathEditMode (editPathToggle.getToggleState()); };
    addAndMakeVisible (editPathToggle);

    designer.onChange = [this] { stampChange(); };
    // Takes the present revision as already seen; otherwise the first timer tick could report a
    // change that nobody made and render again.
    seenScrapeRevision = processor.scrapeProgramRevision();

    buildControls();

    exportButton.setComponentID ("exportButton");
    exportButton.setButtonText ("Export WAV...");
    exportButton.setTooltip ("Render one hit of this sheet to a WAV file.");
    exportButton.onClick = [this] { chooseExport(); };
    addAndMakeVisible (exportButton);

    exportStatus.setComponentID ("exportStatus");
    addAndMakeVisible (exportStatus);

    fullThunderToggle.setComponentID ("fullThunderToggle");
    fullThunderToggle.setTooltip ("Renders Shake at studio quality and lets the hand shake more than twice as hard as live "
                                  "play, for the biggest thunder. The export takes longer and sounds bigger than what you "
                                  "hear while playing. Works when the sheet hangs from a top bar.");
    fullThunderToggle.setToggleState (processor.isFullThunderExport(), juce::dontSendNotification);
    fullThunderToggle.onClick = [this] {
        processor.setFullThunderExport (fullThunderToggle.getToggleState());
        stampChange();
    };
    addAndMakeVisible (fullThunderToggle);

    scrapeButton.setComponentID ("scrapeButton");
    scrapeButton.setButtonText ("Scrape");
    scrapeButton.setTooltip ("Hold to scrape the tool along the dashed path on the sheet at full Pressure. The mod wheel "
                             "and aftertouch do the same from MIDI.");
    // The processor keeps the held state, so each press needs its release; the destructor sends
    // one if the window closes while the button is down.
    scrapeButton.onHoldChanged = [this] (bool held) { processor.setScrapeButtonHeld (held); };
    addAndMakeVisible (scrapeButton);

    dragHandle = std::make_unique<DragHandle>();
    dragHandle->fileProvider = [this] { return currentExportFile(); };
    addAndMakeVisible (*dragHandle);

    exporter.onStatusChanged = [this] { refreshExportStatus(); };
    // Renders the settings as they stand, so that a file can be ready before anything is touched.
    // The status callback is set first so it is in place when the job is queued.
    startExport();

    rawKeyMode = processor.parameterTree().getRawParameterValue ("keyMode");
    followKeyMode();

    // Every control goes onto the design canvas, in the order it was added.
    addAndMakeVisible (canvas);
    // Walks over a copy of the child list, because adding a child to the canvas removes it from
    // the editor and would shift the list under the loop. The tooltip window stays on the editor,
    // outside the scaled canvas.
    for (auto* child : juce::Array<juce::Component*> (getChildren()))
        if (child != &canvas && child != tooltipWindow.get())
            canvas.addAndMakeVisible (child);

    menuCatcher = std::make_unique<MenuCatcher> ([this] (juce::Point<int> at) { showZoomMenu (at); },
                                                 [this] (juce::Component* under) { return menuClickPassesTo (under); });
    // Added after the canvas and therefore lying above it, so it can decide which clicks open the
    // zoom menu and which go through to the component below.
    addAndMakeVisible (*menuCatcher);

    double zoom = 1.0;
    {
        const juce::ScopedLock sl (processor.processorLock());
        // Read before any sizing call, because resized() writes the window's current scale into
        // the state and would replace the zoom wanted here.
        zoom = zoomStore.getZoom();
    }

    setResizable (true, true);
    getConstrainer()->setFixedAspectRatio ((double) designWidth / (double) designHeight);
    setResizeLimits (658, 540, 1880, 1544);
    // Calls resized(), which lays everything out, so the rows and panels have to exist by now.
    setSize (juce::roundToInt (zoom * designWidth), juce::roundToInt (zoom * designHeight));

    sendLookAndFeelChange();
    applySkinColours();

    // Runs at the end, when the whole tree of controls has been put together.
    tavo_ui::disableClickFocus (*this);
    startTimer (timerMilliseconds);
}

SheetEditor::~SheetEditor()
{
    stopTimer();
    // The zoom is derived from the actual width, so a window resized by dragging is remembered as
    // well as one set from the menu.
    zoomStore.setZoom (getWidth() / (double) designWidth);
    versionLabel.removeMouseListener (this);
    if (scrapeButton.isHeld())
        processor.setScrapeButtonHeld (false);

    auto& tree = processor.parameterTree();
    // Listeners go before the members do: a parameter change from a host would otherwise call into
    // an editor being destroyed.
    for (const auto& id : controlParameterIds())
        tree.removeParameterListener (id, this);
    for (const auto& id : positionParameterIds())
        tree.removeParameterListener (id, this);

    // The exporter may still report while it winds down, and the callback would touch labels and
    // the drag handle during teardown.
    exporter.onStatusChanged = nullptr;
    presetBar.reset();

    updateButton.onClick = nullptr;
    helpButton.onClick = nullptr;
    exportButton.onClick = nullptr;
    fullThunderToggle.onClick = nullptr;

    // Must happen while the members are alive: it calls applySkinColours() once more, and no
    // component may be left pointing at lookAndFeel when that is destroyed.
    setLookAndFeel (nullptr); // sends the change through the tree

    removeMouseListener (&hostKeys);
    tooltipWindow.reset();

    // A call-out still open is ended with the editor; its box deletes itself.
    if (auto* box = aboutCallout.getComponent())
    {
        box->exitModalState (0);
        box->setVisible (false);
    }
    aboutCallout = nullptr;
}

//==================================================================================================

void SheetEditor::buildControls()
{
    auto& tree = processor.parameterTree();
    // Parallel lists with one entry per table row. A row fills either its box or its slider and
    // leaves the other null, while rowControls holds a plain pointer to whichever exists, for
    // layoutControls().
    choiceBoxes.resize ((size_t) rowCount);
    sliders.resize ((size_t) rowCount);
    paramLabels.resize ((size_t) rowCount);
    choiceAttachments.resize ((size_t) rowCount);
    sliderAttachments.resize ((size_t) rowCount);
    rowControls.assign ((size_t) rowCount, nullptr);

    for (int i = 0; i < rowCount; ++i)
    {
        const auto& row = rowSpecs[i];
        auto* parameter = tree.getParameter (row.id);

        auto label = std::make_unique<juce::Label> (juce::String(), row.label);
        label->setFont (lookAndFeel.getEmbeddedFont (12.0f));
        label->setJustificationType (juce::Justification::centred);
        label->setInterceptsMouseClicks (false, false);
        addAndMakeVisible (*label);
        paramLabels[(size_t) i] = std::move (label);

        if (row.kind == RowKind::choice)
        {
            auto box = std::make_unique<juce::ComboBox>();
            box->setComponentID (row.id);
            box->setTooltip (row.tooltip);
            // Items go in before the attachment is made, because the attachment selects the
            // current choice at once. Ids start at 1, since a ComboBox uses 0 for no selection.
            if (auto* choice = dynamic_cast<juce::AudioParameterChoice*> (parameter))
                box->addItemList (choice->choices, 1);
            addAndMakeVisible (*box);
            // A parameter missing from the tree leaves its control on screen but bound to nothing,
            // and no listener is added for it.
            if (parameter != nullptr)
                choiceAttachments[(size_t) i] = std::make_unique<juce::ComboBoxParameterAttachment> (*parameter, *box);
            rowControls[(size_t) i] = box.get();
            choiceBoxes[(size_t) i] = std::move (box);
        }
        else
        {
            auto slider = std::make_unique<juce::Slider>();
            slider->setComponentID (row.id);
            slider->setTooltip (row.tooltip);
            slider->setSliderStyle (juce::Slider::RotaryHorizontalVerticalDrag);
            slider->setTextBoxStyle (juce::Slider::TextBoxBelow, false, 72, 18);
            addAndMakeVisible (*slider);
            if (parameter != nullptr)
            {
                sliderAttachments[(size_t) i] = std::make_unique<juce::SliderParameterAttachment> (*parameter, *slider);
                // The attachment puts the parameter's own text functions on the slider, so the
                // editor's come after it.
                const auto rule = SliderTextRule::forParameter (row.id, parameter->getLabel());
                slider->textFromValueFunction = [rule] (double value) { return rule.toText (value); };
                slider->valueFromTextFunction = [rule] (const juce::String& text) { return rule.fromText (text); };
                // The attachment has already written the value with the parameter's own text, so
                // the box must be refreshed to show the rule's format.
                slider->updateText();
            }
            rowControls[(size_t) i] = slider.get();
            sliders[(size_t) i] = std::move (slider);
        }

        if (parameter != nullptr)
            tree.addParameterListener (row.id, this);
    }

    // The positions have no row here but still change the sound, so they too have to mark the
    // export as out of date.
    for (const auto& id : positionParameterIds())
        if (tree.getParameter (id) != nullptr)
            tree.addParameterListener (id, this);
}

juce::Label* SheetEditor::getParameterLabel (int row) const
{
    // A row outside the table gives null rather than an out-of-range read.
    return row >= 0 && row < (int) paramLabels.size() ? paramLabels[(size_t) row].get() : nullptr;
}

//==================================================================================================

void SheetEditor::paint (juce::Graphics& g)
{
    const auto& skin = tavo_ui::skinFor (*this);
    g.fillAll (skin.colours[0]);
    // After this the header is drawn in design pixels, like the canvas: a 44 pixel band whose last
    // row, 43, is the dividing rule. The background is filled before it, in window pixels.
    g.addTransform (juce::AffineTransform::scale ((float) getWidth() / (float) designWidth));
    g.setColour (skin.colours[1]);
    g.fillRect (0, 0, designWidth, 44);
    g.setColour (skin.colours[3]);
    g.fillRect (0, 43, designWidth, 1);
}

juce::Rectangle<int> SheetEditor::helpButtonAreaInEditor() const
{
    // The button lives on the scaled canvas, so its bounds are converted to the editor's own
    // pixels, where the call-out is placed.
    return getLocalArea (&helpButton, helpButton.getLocalBounds());
}

void SheetEditor::resized()
{
    const float s = (float) getWidth() / (float) designWidth;
    canvas.setBounds (0, 0, designWidth, designHeight);
    // The children keep their design bounds at any window size; only this transform changes. The
    // menu catcher is outside the canvas and so takes the window's real bounds.
    canvas.setTransform (juce::AffineTransform::scale (s, s));
    if (menuCatcher != nullptr)
        menuCatcher->setBounds (getLocalBounds());

    const float u = std::max (1.0f, s);
    // Compared before uiScale is overwritten. The scale has a floor of 1, so shrinking a window
    // that is already below the design size does not count as a change here.
    const bool zoomChanged = std::abs (u - lookAndFeel.uiScale) > 0.001f;
    lookAndFeel.uiScale = juce::jlimit (1.0f, 4.0f, u);

    layoutControls();

    if (auto* box = aboutCallout.getComponent())
    {
        // The panel was built for the zoom at which it was opened, so a new zoom closes it, while
        // any other resize only moves its arrow back to the help button.
        if (zoomChanged)
        {
            box->exitModalState (0); // the box deletes itself
            box->setVisible (false);
            aboutCallout = nullptr;
        }
        else
            box->updatePosition (helpButtonAreaInEditor(), getLocalBounds());
    }

    if (getWidth() > 0)
    {
        const juce::ScopedLock sl (processor.processorLock());
        const double z = getWidth() / (double) designWidth;
        auto& state = processor.parameterTree().state;
        // A state without the property reads as -1, which no real zoom matches, so the first
        // layout writes it. Writing only on a difference avoids needless state changes during
        // repeated layouts, and the null undo manager keeps window size out of undo.
        const double stored = state.hasProperty (editorZoomProperty) ? (double) state.getProperty (editorZoomProperty) : -1.0;
        if (editorZoomDiffers (stored, z))
            state.setProperty (editorZoomProperty, z, nullptr);
    }
}

void SheetEditor::layoutControls()
{
    // All numbers are design pixels. The null checks are needed because the preset bar and drag
    // handle are made during construction, and a layout may come before them.
    titleLabel.setBounds (16, 4, 232, 36);
    versionLabel.setBounds (250, 4, 84, 36);
    updateButton.setBounds (338, 10, 128, 24);
    updateStatus.setBounds (472, 8, 170, 28);
    if (presetBar != nullptr)
        presetBar->setBounds (654, 8, 240, 28);
    helpButton.setBounds (906, 11, 22, 22);
    sheetView.setBounds (16, 60, 440, 440);
    editPathToggle.setBounds (16, 510, 120, 24);
    designer.setBounds (16, 540, 440, 168);
    keyStrip.setBounds (16, 716, 908, 28);
    exportButton.setBounds (472, 630, 140, 32);
    if (dragHandle != nullptr)
        dragHandle->setBounds (620, 630, 140, 32);
    exportStatus.setBounds (768, 630, 156, 32);
    fullThunderToggle.setBounds (472, 668, 140, 24);
    sheetGroup.setBounds (472, 60, 452, 200);
    playGroup.setBounds (472, 268, 452, 192);
    scrapeGroup.setBounds (472, 468, 452, 150);
    scrapeButton.setBounds (828, 522, 84, 36);

    for (int i = 0; i < (int) rowControls.size(); ++i)
    {
        const auto r = rowRectangles (i);
        if (auto* label = paramLabels[(size_t) i].get())
            label->setBounds (r.label);
        if (auto* control = rowControls[(size_t) i])
            control->setBounds (r.control);
    }
}

void SheetEditor::lookAndFeelChanged()
{
    // Reached for every look-and-feel change sent through the tree, including the one made by the
    // destructor.
    applySkinColours();
}

void SheetEditor::applySkinColours()
{
    const auto roles = sheetSkinColours (tavo_ui::skinFor (*this));

    // Every other text button of the editor (export, drag handle, scrape, the designer's) on the
    // skin's surface like the header's, rather than in JUCE's own slate.
    lookAndFeel.setColour (juce::TextButton::buttonColourId, roles.updateButton);
    lookAndFeel.setColour (juce::TextButton::textColourOffId, roles.updateText);

    titleLabel.setColour (juce::Label::textColourId, roles.title);
    versionLabel.setColour (juce::Label::textColourId, roles.version);
    helpButton.setColour (juce::TextButton::buttonColourId, roles.helpButton);
    helpButton.setColour (juce::TextButton::textColourOffId, roles.helpText);
    updateButton.setColour (juce::TextButton::buttonColourId, roles.updateButton);
    updateButton.setColour (juce::TextButton::textColourOffId, roles.updateText);
    updateStatus.setColour (juce::Label::textColourId, roles.updateStatus);
    for (auto& label : paramLabels)
        if (label != nullptr)
            label->setColour (juce::Label::textColourId, roles.text);
    for (auto& slider : sliders)
        if (slider != nullptr)
            slider->setColour (juce::Slider::textBoxTextColourId, roles.text);
    exportStatus.setColour (juce::Label::textColourId, roles.text);
    const auto outline = tavo_ui::skinFor (*this).colours[3];
    for (auto* group : { &sheetGroup, &playGroup, &scrapeGroup })
    {
        group->setColour (juce::GroupComponent::textColourId, roles.text);
        group->setColour (juce::GroupComponent::outlineColourId, outline); // the header rule's colour
    }
    sheetView.setColour (juce::Slider::thumbColourId, roles.viewMarker);
    sheetView.display.setColour (juce::Slider::thumbColourId, roles.viewMarker);
}

//==================================================================================================

void SheetEditor::mouseUp (const juce::MouseEvent& e)
{
    // The editor also hears its own mouse events, so anything but a plain click on the version
    // label is dropped. The position is relative to the label, and a press released outside it
    // opens nothing.
    if (e.eventComponent != &versionLabel || e.mods.isPopupMenu())
        return;
    const auto at = e.getPosition();
    if (at.x >= 0 && at.y >= 0 && at.x < versionLabel.getWidth() && at.y < versionLabel.getHeight())
        showVersionMenu();
}

void SheetEditor::parameterChanged (const juce::String&, float)
{
    // Parameter listeners may be called on a thread other than the message thread, so this does
    // nothing beyond the atomic stamp and leaves the rest to the timer.
    stampChange();
}

void SheetEditor::stampChange() noexcept
{
    // The time is stored before the revision is raised. The other way round, the timer could pair
    // a new revision with an old time and start a render in the middle of a drag.
    lastChangeMs.store (now());
    settingsRevision.fetch_add (1);
}

void SheetEditor::followKeyMode()
{
    // The choice arrives as a float index, so it is rounded before the comparison; 1 is the
    // articulation map. The strip is repainted only when the mode really changes.
    const bool map = rawKeyMode != nullptr && juce::roundToInt (rawKeyMode->load()) == 1;
    if (map != keyStrip.showArticulationMap)
    {
        keyStrip.showArticulationMap = map;
        keyStrip.repaint();
    }
}

void SheetEditor::timerCallback()
{
    followKeyMode();

    // A skin that arrived through the state (a preset, a host's project) is shown, not stored.
    juce::String stateSkin;
    {
        // Only the property is copied under the lock; the skin is applied after its release, so
        // the processor is not held up by recolouring.
        const juce::ScopedLock sl (processor.processorLock());
        stateSkin = processor.parameterTree().state.getProperty (themeProperty).toString();
    }
    if (stateSkin.isNotEmpty() && stateSkin != currentSkinId)
        applySkin (stateSkin);

    // The bar follows the processor's programme while no saved preset is showing.
    if (presetBar != nullptr && presetBar->getCurrentUserPreset().isEmpty())
    {
        // -1 stands for no programme, so losing the selection is also a change and clears the bar.
        // While a user preset is showing, lastProgramIndex stays put and the comparison resumes
        // later.
        const int index = processor.isProgramSelected() ? processor.getCurrentProgram() : -1;
        if (index != lastProgramIndex)
        {
            if (index < 0)
                SheetProgramList::clearSelection (*presetBar);
            else
                programs.show (presetBar.get(), index);
        }
        lastProgramIndex = index;
    }

    refreshUpdateStatus();

    const int scrapeRevision = processor.scrapeProgramRevision();
    // Catches scrapes changed without going through the designer's onChange. An edit made there
    // may be stamped twice, which merely raises the revision once more.
    if (scrapeRevision != seenScrapeRevision)
    {
        seenScrapeRevision = scrapeRevision;
        stampChange();
    }

    const auto t = now();
    // Each change restarts the quiet time, so dragging a slider leads to one render at its end.
    // The unsigned difference survives the millisecond counter's wrap: from 4294967200 to 104 is
    // still 200 ms.
    if (settingsRevision.load() != requestedRevision && (juce::uint32) (t - lastChangeMs.load()) >= quietMilliseconds)
        startExport();

    if (exportedShown && (juce::uint32) (t - exportedAtMs) >= exportedMilliseconds)
        exportedShown = false;

    const bool fullThunder = processor.isFullThunderExport();
    // The switch can also change in the processor, for instance with restored state. A click on
    // the toggle sets both sides itself and so causes no second stamp here.
    if (fullThunder != fullThunderToggle.getToggleState())
    {
        fullThunderToggle.setToggleState (fullThunder, juce::dontSendNotification);
        stampChange();
    }

    refreshExportStatus();
}

//==================================================================================================

void SheetEditor::startExport()
{
    // The revision is taken before the settings are read. A change that lands in between leaves
    // settingsRevision ahead, so the render counts as outdated and is repeated; the reverse order
    // could label old settings as current.
    requestedRevision = settingsRevision.load();
    copyFailed = false;
    const auto settings = processor.currentSheetSettings();
    const double seconds = exportRenderSeconds (processor.getTailLengthSeconds(), settings.gesture,
                                                settings.scrapeProgram.duration);
    const bool fullThunder = processor.isFullThunderExport();
    exporter.queueJob (settings, seconds, requestedRevision, fullThunder);
}

juce::File SheetEditor::currentExportFile() const
{
    // Gives the drag handle a file only when the render is finished and matches the settings, so
    // an outdated sound cannot be dragged out; otherwise the result is an empty File.
    if (exporter.state.load() == exportDone && exporter.lastRevision.load() == settingsRevision.load())
        return exporter.getLastFile();
    return {};
}

void SheetEditor::refreshExportStatus()
{
    const int s = exporter.state.load();
    const int64_t r = exporter.lastRevision.load();

    // A current render whose file has gone (a cleaner of the temporary folder) is made again.
    if (s == exportDone && r == settingsRevision.load() && ! exporter.getLastFile().existsAsFile())
        stampChange();

    // A target chosen before the render was ready waits here. If the settings change meanwhile, it
    // goes on waiting for the render that matches them.
    if (s == exportDone && r == settingsRevision.load() && pendingTarget.isNotEmpty())
        copyRenderedExport (juce::File (pendingTarget));

    ExportStatusInputs in;
    in.copyFailed = copyFailed;
    in.exportedShown = exportedShown;
    in.state = s;
    in.progress = exporter.progress.load();
    in.current = r == settingsRevision.load();
    in.levelReductionDb = exporter.levelReductionDb.load();
    exportStatus.setText (exportStatusText (in), juce::dontSendNotification);
    if (dragHandle != nullptr)
        dragHandle->repaint();
}

void SheetEditor::copyRenderedExport (const juce::File& target)
{
    const bool copied = copyExportFile (exporter.getLastFile(), target);
    // Cleared whether or not the copy worked, so a failure is reported once and not retried on
    // every refresh.
    pendingTarget.clear();
    copyFailed = ! copied;
    exportedShown = copied;
    exportedAtMs = now();
}

void SheetEditor::chooseExport()
{
    ExportChooserRequest request;
    request.title = "Export WAV";
    request.initialFile = juce::File::getSpecialLocation (juce::File::userDesktopDirectory).getChildFile ("Kestrilon Instrument.wav");
    request.pattern = "*.wav";
    request.flags = juce::FileBrowserComponent::saveMode | juce::FileBrowserComponent::canSelectFiles
                    | juce::FileBrowserComponent::warnAboutOverwriting;

    // The dialog answers later, when the editor may be gone, hence the safe pointer. An empty File
    // means the user cancelled.
    auto onChosen = [safe = juce::Component::SafePointer<SheetEditor> (this)] (const juce::File& chosen) {
        auto* editor = safe.getComponent();
        if (editor == nullptr || chosen == juce::File())
            return;
        if (editor->exporter.state.load() == exportDone && editor->exporter.lastRevision.load() == editor->settingsRevision.load())
            editor->copyRenderedExport (chosen);
        else
        {
            // No current render exists, so the path is kept for refreshExportStatus() and a render
            // starts at once, without waiting for the quiet time.
            editor->pendingTarget = chosen.getFullPathName();
            editor->startExport();
        }
        editor->refreshExportStatus();
    };

    // A chooser set from outside replaces the system dialog and receives the same callback, so
    // both ways share one path from here on.
    if (exportChooser)
    {
        exportChooser (request, std::move (onChosen));
        return;
    }
    // Held as a member because launchAsync() returns at once and the chooser has to outlive the
    // open dialog.
    fileChooser = std::make_unique<juce::FileChooser> (request.title, request.initialFile, request.pattern);
    fileChooser->launchAsync (request.flags, [onChosen] (const juce::FileChooser& chooser) { onChosen (chooser.getResult()); });
}

//==================================================================================================

void SheetEditor::checkNow()
{
    auto& checker = processor.updateChecker();
    // A second click during a running check does not start another. The text is set directly so
    // that it shows before the next timer tick.
    if (! checker.isThreadRunning())
        checker.start (tavo_ui::productVersion(), false);
    updateStatus.setText ("Checking...", juce::dontSendNotification);
}

void SheetEditor::refreshUpdateStatus()
{
    const auto result = processor.updateChecker().getResult();
    const int status = (int) result.status;
    const auto text = updateStatusText (status, result.latestVersion);
    if (text != updateStatus.getText())
        updateStatus.setText (text, juce::dontSendNotification);
    updateButton.setEnabled (status != 1);

    const bool available = status == 3;
    const auto getText = available ? "Get " + result.latestVersion : juce::String();
    // The second condition covers a result that names a different version while the button already
    // offers one. Otherwise nothing is touched, since this runs on every tick.
    if (available != updateAvailableShown || (available && updateButton.getButtonText() != getText))
    {
        updateAvailableShown = available;
        updateButton.setButtonText (available ? getText : juce::String (updateButtonText));
        updateButton.setTooltip (available ? "Open the Kestrilon page in your browser to download version "
                                                 + result.latestVersion + "."
                                           : juce::String (updateButtonTip));
    }
}

//==================================================================================================

tavo_ui::VersionMenu::Config SheetEditor::versionMenuConfig()
{
    tavo_ui::VersionMenu::Config config;
    config.lookAndFeel = &lookAndFeel;
    config.onCheckNow = [this] { checkNow(); };
    config.updateAvailable = false;
    config.zoomStore = &zoomStore;
    config.currentZoom = getWidth() / (double) designWidth;
    config.onZoom = [this] (double zoom) { setZoom (zoom); };
    return config;
}

void SheetEditor::showVersionMenu()
{
    tavo_ui::VersionMenu::show (versionLabel, versionMenuConfig());
}

juce::PopupMenu SheetEditor::buildZoomMenu()
{
    juce::String skinId;
    {
        const juce::ScopedLock sl (processor.processorLock());
        skinId = themeStore.getSkinId();
    }
    // The present zoom comes from the window's width and not from the store, so a size set by
    // dragging is passed on as it is.
    auto menu = tavo_ui::VersionMenu::zoomAndSkinMenu (zoomStore.getSteps(), getWidth() / (double) designWidth, skinId);
    menu.setLookAndFeel (&lookAndFeel);
    return menu;
}

void SheetEditor::showZoomMenu (juce::Point<int> screenPosition)
{
    auto menu = buildZoomMenu();
    auto options = juce::PopupMenu::Options()
                       .withTargetScreenArea ({ screenPosition.x, screenPosition.y, 1, 1 })
                       .withParentComponent (this);
    // The menu is asynchronous and may outlast the editor, so the result is delivered only if the
    // editor still exists.
    menu.showMenuAsync (options, [safe = juce::Component::SafePointer<SheetEditor> (this)] (int id) {
        if (auto* editor = safe.getComponent())
            editor->handleZoomMenuResult (id);
    });
}

void SheetEditor::handleZoomMenuResult (int id)
{
    // Zoom steps and skins share one range of menu ids: a positive zoom settles it, otherwise a
    // non-empty skin id does, and an id that is neither changes nothing.
    if (const double zoom = tavo_ui::VersionMenu::zoomForItem (id, zoomStore.getSteps()); zoom > 0.0)
        setZoom (zoom);
    else if (const auto skinId = tavo_ui::VersionMenu::skinForItem (id); skinId.isNotEmpty())
        selectSkin (skinId);
}

bool SheetEditor::menuClickPassesTo (juce::Component* under)
{
    if (under == nullptr)
        return false;
    // Right-clicks have a meaning of their own here: they remove a pressure point on the timeline,
    // and a path point on the sheet while the path is being edited. Elsewhere the zoom menu takes
    // them.
    if (under == &designer.getTimeline())
        return true;
    return sheetView.display.isPathEditMode() && (under == &sheetView || sheetView.isParentOf (under));
}

void SheetEditor::setZoom (double zoom)
{
    // Sizing comes first, and resized() then stores a scale taken from the rounded width; the
    // store is afterwards given the exact zoom that was picked.
    setSize (juce::roundToInt (zoom * designWidth), juce::roundToInt (zoom * designHeight));
    zoomStore.setZoom (zoom);
}

void SheetEditor::selectSkin (const juce::String& skinId)
{
    {
        const juce::ScopedLock sl (processor.processorLock());
        themeStore.setSkinId (skinId);
        // A skin picked by the user also goes into the shared settings when these can be opened.
        // One that arrives through the state takes applySkin() alone and leaves them as they are.
        if (auto settings = themeStore.openUiSettings())
        {
            settings->setValue ("theme", skinId);
            settings->saveIfNeeded();
        }
    }
    applySkin (skinId);
}

void SheetEditor::applySkin (const juce::String& skinId)
{
    // Recorded first, so that the timer finds the state and the editor in agreement and does not
    // apply the skin again.
    currentSkinId = skinId;
    // The new skin must be in place before the colours are derived from it. The look-and-feel
    // message then lets children such as the designer fetch their own fonts and fills.
    lookAndFeel.setSkin (tavo_ui::findSkin (skinId));
    applySkinColours();
    sendLookAndFeelChange();
    repaint();
}

std::unique_ptr<SheetEditor::AboutPanel> SheetEditor::createAboutPanel() const
{
    return std::make_unique<AboutPanel> (AboutPanel::instrument(), urlOpener);
}

void SheetEditor::showAboutCallout()
{
    // The call-out box owns the panel and deletes itself when dismissed, so only a safe pointer is
    // kept, for resized() and the destructor.
    aboutCallout = &juce::CallOutBox::launchAsynchronously (
        tavo_ui::showAtZoom (createAboutPanel(), (float) getWidth() / (float) designWidth), helpButtonAreaInEditor(), this);
}

} // namespace kestrilon
