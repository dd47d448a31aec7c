// The instrument editor's 100 ms timer, its export and its update check: what it follows (key
// mode, skins, programmes, designed scrapes, Full thunder), how edits become one render after the
// quiet time, the export status line, saving through the chooser seam and the update status line.
#include "tests/instrument_gui/EditorTestSupport.h"

#include "instrument/SheetSkinColours.h"
#include "tavo_ui/links/MakerLinks.h"
#include "tavo_ui/presets/PresetStore.h"
#include "tavo_ui/skins/SkinRegistry.h"

#include <gtest/gtest.h>

namespace kestrilon::test
{
namespace
{

// Reads the theme kept in the UI settings, as opposed to the one in the processor's state, which
// lets the skin test tell the two apart. The tests drive the editor's timer by hand on the rig's
// own clock: a change stamps a new settings revision, and once 500 ms pass without another the
// timer requests a render for that revision. A render counts as current only while it matches the
// settings, and that decides the status line, the drag handle and whether a save copies at once or
// waits. The update tests inject checker results and read the label and button after a tick.
juce::String settingsTheme (SheetProcessor& p)
{
    tavo_ui::EditorThemeStore store (p.parameterTree(), "Kestrilon", "tavoSteel");
    return store.openUiSettings()->getValue ("theme");
}

// Saves at once, so a store opened later does not find the removed theme in the file. The skin
// test calls it before and after its work, since the settings outlast a single rig.
void clearSettingsTheme (SheetProcessor& p)
{
    tavo_ui::EditorThemeStore store (p.parameterTree(), "Kestrilon", "tavoSteel");
    auto settings = store.openUiSettings();
    settings->removeValue ("theme");
    settings->saveIfNeeded();
}

//==================================================================================================

TEST (SheetEditorTimer, TheKeyStripFollowsTheKeyMode)
{
    EditorRig rig;
    setParameter (rig.processor, "keyMode", 0.0f);
    rig.tick();
    EXPECT_FALSE (rig.editor->getKeyStrip().showArticulationMap);
    setParameter (rig.processor, "keyMode", 1.0f);
    rig.tick();
    EXPECT_TRUE (rig.editor->getKeyStrip().showArticulationMap);

    // A new editor starts in the key mode the parameter holds.
    rig.close();
    // Set while no editor exists, and no tick follows the reopening, so the new editor has to read
    // the parameter as it is built.
    setParameter (rig.processor, "keyMode", 0.0f);
    rig.open();
    EXPECT_FALSE (rig.editor->getKeyStrip().showArticulationMap);
}

TEST (SheetEditorTimer, ASkinFromTheStateIsShownButNotStoredAndAChosenOneIsBoth)
{
    EditorRig rig;
    // With no stored theme to begin with, an empty value after the tick proves that the timer
    // wrote none.
    clearSettingsTheme (rig.processor);
    auto& e = *rig.editor;
    EXPECT_EQ (e.getCurrentSkinId(), "tavoSteel");

    // As a loaded preset or a host's project would bring it.
    rig.processor.parameterTree().state.setProperty ("theme", "driftwood77", nullptr);
    rig.tick();
    EXPECT_EQ (e.getCurrentSkinId(), "driftwood77");
    EXPECT_EQ (e.getSheetLookAndFeel().skin.id, "driftwood77");
    EXPECT_TRUE (settingsTheme (rig.processor).isEmpty()) << "the timer never writes the settings file";

    // Chosen in the popup: the state, the settings file, every colour at once.
    const auto& nightwire = tavo_ui::findSkin ("nightwire");
    // The subtraction gives an index only because findSkin returns a reference into the registry's
    // own contiguous storage; a copy would make it meaningless.
    const int nightwireIndex = (int) (&nightwire - tavo_ui::skinRegistry().data());
    // No tick follows, so state, settings and colours must all have changed by the time this call
    // returns.
    e.handleZoomMenuResult (SheetEditor::firstSkinItemId + nightwireIndex);
    EXPECT_EQ (rig.processor.parameterTree().state.getProperty ("theme").toString(), "nightwire");
    EXPECT_EQ (settingsTheme (rig.processor), "nightwire");
    EXPECT_EQ (e.getCurrentSkinId(), "nightwire");
    const auto image = paintToImage (e);
    ImageOnFailure keep (image, "nightwire");
    // A tolerance of 0 asks for the skin's exact colour at each sampled point.
    EXPECT_TRUE (coloursNear (pixelAt (image, 600, 2), nightwire.colours[1], 0)) << "header band";
    EXPECT_TRUE (coloursNear (pixelAt (image, 600, 43), nightwire.colours[3], 0)) << "header rule";
    EXPECT_TRUE (coloursNear (pixelAt (image, 462, 300), nightwire.colours[0], 0)) << "window";
    const auto roles = sheetSkinColours (nightwire);
    EXPECT_EQ (rig.child<juce::Label> ("versionLabel").findColour (juce::Label::textColourId), roles.version);
    EXPECT_EQ (rig.child<juce::TextButton> ("exportButton").findColour (juce::TextButton::buttonColourId), nightwire.colours[2]);
    EXPECT_EQ (e.getSheetView().findColour (juce::Slider::thumbColourId), juce::Colour (0xff0e1116));

    // And it survives closing and reopening.
    rig.close();
    rig.open();
    EXPECT_EQ (rig.editor->getCurrentSkinId(), "nightwire");
    // Takes the chosen skin out of the settings again, so that later tests do not open with it.
    clearSettingsTheme (rig.processor);
}

TEST (SheetEditorTimer, ThePresetBarFollowsTheProgrammeWhileNoSavedPresetShows)
{
    EditorRig::Options options;
    options.prepare = false;
    EditorRig rig (options);
    auto& bar = *rig.editor->getPresetBar();
    // The bar lists programmes by name, so its index is not the programme number: programme 0 is
    // at 7, 3 at 0, 5 at 4 and 1 at 1.
    EXPECT_EQ (bar.getCurrentFactoryIndex(), 7) << "programme 0, Thunder Sheet, is the last by name";

    rig.processor.setCurrentProgram (3);
    rig.tick();
    EXPECT_EQ (bar.getCurrentFactoryIndex(), 0) << "Aluminium Shimmer comes first";

    // A state without a selected programme clears the bar.
    juce::MemoryBlock block;
    rig.processor.getStateInformation (block);
    // The state goes out to XML and back so that this one attribute changes and everything else
    // stays as the processor wrote it.
    auto xml = juce::AudioProcessor::getXmlFromBinary (block.getData(), (int) block.getSize());
    xml->setAttribute ("sheetProgramSelected", 0);
    juce::AudioProcessor::copyXmlToBinary (*xml, block);
    rig.processor.setStateInformation (block.getData(), (int) block.getSize());
    rig.tick();
    EXPECT_EQ (bar.getCurrentFactoryIndex(), -1);
    for (auto* child : bar.getChildren())
        if (auto* box = dynamic_cast<juce::ComboBox*> (child))
        {
            // A ComboBox reports id 0 when nothing is selected.
            EXPECT_EQ (box->getSelectedId(), 0);
        }

    // A saved preset in the bar stops the following.
    tavo_ui::PresetStore store (rig.processor, "Kestrilon Instrument");
    ASSERT_TRUE (store.savePreset ("My sheet", true).wasOk());
    // The bar has to reload its list before it can show the preset just saved.
    bar.refreshList();
    // The programme moves to 5 while a saved preset is named in the bar. The bar must ignore that
    // for now, yet show programme 5 once the name is cleared, so the change may not be lost in
    // between.
    rig.processor.setCurrentProgram (5);
    bar.setCurrentUserPreset ("My sheet");
    rig.tick();
    EXPECT_EQ (bar.getCurrentUserPreset(), "My sheet");
    EXPECT_EQ (bar.getCurrentFactoryIndex(), -1);

    // With no saved preset showing, it follows again.
    bar.setCurrentUserPreset ({});
    rig.tick();
    EXPECT_EQ (bar.getCurrentFactoryIndex(), 4) << "Felt-Damped Panel";

    // Picking an item in the bar sets the programme it names.
    auto* box = dynamic_cast<juce::ComboBox*> (bar.getChildComponent (0));
    ASSERT_NE (box, nullptr);
    // Item ids run one above the index, as 0 means no selection, so id 2 is index 1. The
    // synchronous notification makes the bar set the programme before the next line reads it.
    box->setSelectedId (2, juce::sendNotificationSync);
    EXPECT_EQ (rig.processor.getCurrentProgram(), 1) << "Big Thunder";
    // Presets are stored outside the rig, so the test removes its own.
    store.deletePreset ("My sheet");
}

TEST (SheetEditorTimer, DesignedScrapesAndFullThunderStampAChange)
{
    EditorRig::Options options;
    options.prepare = false;
    EditorRig rig (options);
    auto& e = *rig.editor;
    // Lets anything left over from opening settle, so that the revision read next is a steady
    // starting point.
    rig.tick();
    auto revision = e.getSettingsRevision();

    // A stored designed scrape (slot 1: its path is no parameter).
    auto program = rig.processor.readScrapeProgramLocked (1);
    program.duration = 4.0f;
    rig.processor.setScrapeProgram (1, program);
    // No parameter changes here, so nothing tells the editor; the timer has to notice the new
    // scrape on its next tick.
    EXPECT_EQ (e.getSettingsRevision(), revision);
    rig.tick();
    // The expected value is raised inside the check, so exactly one new revision is allowed. The
    // tick after it must add none, or an unchanged scrape would keep restarting the quiet time and
    // the render would never be queued.
    EXPECT_EQ (e.getSettingsRevision(), ++revision);
    rig.tick();
    EXPECT_EQ (e.getSettingsRevision(), revision);

    // The designer's own edits stamp through its change callback.
    e.getDesigner().onChange();
    // Stamped inside the callback, with no tick needed.
    EXPECT_EQ (e.getSettingsRevision(), ++revision);

    // "Full thunder" as a loaded state brings it: the toggle follows and one change is stamped.
    auto& toggle = rig.child<juce::ToggleButton> ("fullThunderToggle");
    EXPECT_FALSE (toggle.getToggleState());
    rig.processor.setFullThunderExport (true);
    rig.tick();
    EXPECT_TRUE (toggle.getToggleState());
    EXPECT_EQ (e.getSettingsRevision(), ++revision);
    rig.tick();
    EXPECT_EQ (e.getSettingsRevision(), revision);

    // Clicked: stored in the processor, one change, and the next tick agrees.
    toggle.setToggleState (false, juce::dontSendNotification);
    toggle.onClick();
    EXPECT_FALSE (rig.processor.isFullThunderExport());
    EXPECT_EQ (e.getSettingsRevision(), revision + 1);
    rig.tick();
    // The click has already stamped its change. If the timer took the processor's new value for
    // news from a loaded state, it would stamp a second one.
    EXPECT_EQ (e.getSettingsRevision(), revision + 1);

    // The hold button goes straight to the processor, without a change.
    const auto holds = rig.processor.editorRequests().holdRequestCount();
    auto& scrape = rig.child<ScrapeHoldButton> ("scrapeButton");
    // Puts the button in its pressed state without a mouse event, and that alone must send the
    // hold request.
    scrape.setState (juce::Button::buttonDown);
    EXPECT_TRUE (rig.processor.editorRequests().lastScrapeButtonHeld());
    EXPECT_EQ (rig.processor.editorRequests().holdRequestCount(), holds + 1);
    EXPECT_EQ (e.getSettingsRevision(), revision + 1);

    // Closing the editor while it is held lets go.
    rig.close();
    // Without this release a scrape held at closing would go on with no button left to end it.
    EXPECT_FALSE (rig.processor.editorRequests().lastScrapeButtonHeld());
}

//==================================================================================================

TEST (SheetEditorExport, TheRenderLengthIsTheTailWithinTwoToThirtySecondsPlusADesignedScrape)
{
    // The results fit the tail plus 0.5 s, held between 2 and 30 s, with the third argument added
    // afterwards when the second is 2. So 20 + 0.5 + 30 gives 50.5, while a tail of 40 is first
    // cut to 30 and then gives 60. With 0 or 1 the third argument has no effect.
    EXPECT_DOUBLE_EQ (exportRenderSeconds (40.0, 0, 10.0), 30.0);
    EXPECT_DOUBLE_EQ (exportRenderSeconds (0.2, 1, 10.0), 2.0);
    EXPECT_DOUBLE_EQ (exportRenderSeconds (1.5, 0, 10.0), 2.0);
    EXPECT_DOUBLE_EQ (exportRenderSeconds (6.0, 0, 10.0), 6.5);
    EXPECT_DOUBLE_EQ (exportRenderSeconds (20.0, 2, 30.0), 50.5);
    EXPECT_DOUBLE_EQ (exportRenderSeconds (40.0, 2, 30.0), 60.0);
    EXPECT_DOUBLE_EQ (exportRenderSeconds (0.0, 2, 0.25), 2.25);
}

TEST (SheetEditorExport, TheStatusLineTakesTheFirstRuleThatApplies)
{
    struct Case
    {
        ExportStatusInputs in;
        const char* text;
    };
    // The arguments are in the order the rows below use: copy failed, exported shown, exporter
    // state, progress, render current, level reduction in dB.
    auto make = [] (bool copyFailed, bool exported, int state, float progress, bool current, float reduction) {
        ExportStatusInputs in;
        in.copyFailed = copyFailed;
        in.exportedShown = exported;
        in.state = state;
        in.progress = progress;
        in.current = current;
        in.levelReductionDb = reduction;
        return in;
    };
    // The order of the rules matters. A failed copy beats "Exported", which in turn beats a failed
    // render (state 3). State 1 shows a percentage whether or not the render is current, and state
    // 2 is "Ready to drag" only while it is. The reduction is rounded to one decimal and left out
    // when that gives zero: 0.04 is dropped, 0.05 reads 0.1.
    const Case cases[] = {
        { make (true, true, 2, 0, true, 3.0f), "Export failed" },
        { make (false, true, 3, 0, true, 1.26f), "Exported, level reduced 1.3 dB" },
        { make (false, true, 2, 0, true, 0.04f), "Exported" },
        { make (false, false, 3, 0, true, 2.0f), "Export failed" },
        { make (false, false, 1, 0.456f, false, 0), "Rendering 46%" },
        { make (false, false, 1, 0.0f, true, 0), "Rendering 0%" },
        { make (false, false, 2, 1, true, 0.05f), "Ready to drag, level reduced 0.1 dB" },
        { make (false, false, 2, 1, true, 0.0f), "Ready to drag" },
        { make (false, false, 2, 1, false, 4.0f), "Rendering..." },
        { make (false, false, 0, 0, false, 0), "" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (exportStatusText (c.in), juce::String (c.text));
}

TEST (SheetEditorExport, EditsForTwoSecondsQueueOneRenderHalfASecondAfterTheLast)
{
    EditorRig rig;
    auto& e = *rig.editor;
    ASSERT_TRUE (rig.waitForCurrentRender());
    rig.tick();
    EXPECT_EQ (rig.exportStatus(), "Ready to drag");
    const auto firstFile = e.getExporter().getLastFile();
    EXPECT_TRUE (firstFile.existsAsFile());
    EXPECT_EQ (e.getDragHandle().availableFile(), firstFile);

    // A slider turned for 2 s, a step every 50 ms, the timer ticking every 100 ms.
    const auto requestedBefore = e.getRequestedRevision();
    auto& hardness = rig.child<juce::Slider> ("hardness");
    int renders = 0;
    int64_t lastRequested = requestedBefore;
    // 40 steps of 50 ms make 2 s. The timer runs on the odd steps, so every 100 ms, and is called
    // directly because rig.tick would move the clock on as well.
    for (int step = 0; step < 40; ++step)
    {
        rig.clock += 50;
        hardness.setValue (0.3 + 0.01 * step, juce::sendNotificationSync);
        if (step % 2 == 1)
        {
            rig.editor->timerCallback();
            // A new requested revision is the sign that a render was queued.
            renders += e.getRequestedRevision() != lastRequested ? 1 : 0;
            lastRequested = e.getRequestedRevision();
        }
    }
    EXPECT_EQ (renders, 0) << "nothing queued while the edits go on";
    EXPECT_EQ (rig.exportStatus(), "Rendering...") << "the finished render is stale";
    EXPECT_EQ (e.getDragHandle().availableFile(), juce::File()) << "a stale render is never offered";
    // The last edit and the last timer call share one clock time, so these four ticks reach 400 ms
    // of quiet and the fifth reaches 500.
    for (int t = 0; t < 4; ++t)
    {
        rig.tick();
        EXPECT_EQ (e.getRequestedRevision(), requestedBefore) << "before 500 ms of quiet";
    }
    rig.tick();
    EXPECT_EQ (e.getRequestedRevision(), e.getSettingsRevision()) << "queued at 500 ms";
    const auto queued = e.getRequestedRevision();
    // One more second of quiet must not queue the same revision again.
    for (int t = 0; t < 10; ++t)
        rig.tick();
    EXPECT_EQ (e.getRequestedRevision(), queued) << "exactly one render";

    ASSERT_TRUE (rig.waitForCurrentRender());
    rig.tick();
    EXPECT_EQ (rig.exportStatus(), "Ready to drag");
    // Each of these renders has its own file, so a file already dragged out is not overwritten by
    // the next.
    EXPECT_NE (e.getExporter().getLastFile(), firstFile);

    // The drag handle drags the current file out.
    dragOn (e.getDragHandle(), { 20.0f, 16.0f }, { 60.0f, 16.0f });
    EXPECT_EQ (rig.draggedFiles, juce::StringArray (e.getExporter().getLastFile().getFullPathName()));
}

TEST (SheetEditorExport, SavingCopiesACurrentRenderAtOnceAndExportedExpires)
{
    EditorRig rig;
    auto& e = *rig.editor;
    ASSERT_TRUE (rig.waitForCurrentRender());
    // This only picks a name and creates no file, so the existence checks below show whether a
    // copy was made.
    juce::TemporaryFile target (".wav");

    // The rig records the chooser request in place of opening a dialog, and chooserAnswer then
    // plays the user's reply.
    rig.child<juce::TextButton> ("exportButton").onClick();
    ASSERT_EQ (rig.chooserRequests.size(), 1u);
    const auto& request = rig.chooserRequests[0];
    EXPECT_EQ (request.title, "Export WAV");
    EXPECT_EQ (request.initialFile,
               juce::File::getSpecialLocation (juce::File::userDesktopDirectory).getChildFile ("Kestrilon Instrument.wav"));
    EXPECT_EQ (request.pattern, "*.wav");
    EXPECT_EQ (request.flags, juce::FileBrowserComponent::saveMode | juce::FileBrowserComponent::canSelectFiles
                                  | juce::FileBrowserComponent::warnAboutOverwriting);

    // Cancelled: nothing.
    rig.chooserAnswer (juce::File());
    EXPECT_FALSE (target.getFile().existsAsFile());

    rig.child<juce::TextButton> ("exportButton").onClick();
    rig.chooserAnswer (target.getFile());
    ASSERT_TRUE (target.getFile().existsAsFile());
    EXPECT_EQ (target.getFile().getSize(), e.getExporter().getLastFile().getSize());
    // No tick comes before this, so the copy and the new status are both done inside the chooser's
    // answer.
    EXPECT_EQ (rig.exportStatus(), "Exported");
    // "Exported" lasts 3000 ms on the rig's clock: it still shows at 2999 and is gone one
    // millisecond later.
    rig.tick (2999);
    EXPECT_EQ (rig.exportStatus(), "Exported");
    rig.tick (1);
    EXPECT_EQ (rig.exportStatus(), "Ready to drag");
}

TEST (SheetEditorExport, SavingWhileTheRenderIsStaleWaitsForTheMatchingOne)
{
    EditorRig rig;
    auto& e = *rig.editor;
    ASSERT_TRUE (rig.waitForCurrentRender());
    juce::TemporaryFile target (".wav");

    // With no tick after the edit, the save itself has to find that the render no longer matches
    // the settings.
    setParameter (rig.processor, "width", 0.9f);
    rig.child<juce::TextButton> ("exportButton").onClick();
    rig.chooserAnswer (target.getFile());
    EXPECT_FALSE (target.getFile().existsAsFile()) << "the finished render is stale";
    // The path is kept until a matching render is done and cleared once the copy is made.
    EXPECT_EQ (e.getPendingTarget(), target.getFile().getFullPathName());
    EXPECT_EQ (e.getRequestedRevision(), e.getSettingsRevision()) << "queued at once, without the quiet time";

    // The export thread's status post makes the copy as soon as the render matches.
    ASSERT_TRUE (pumpMessagesUntil ([&] { return target.getFile().existsAsFile(); }, 60000));
    EXPECT_TRUE (e.getPendingTarget().isEmpty());
    EXPECT_EQ (target.getFile().getSize(), e.getExporter().getLastFile().getSize());
    EXPECT_EQ (rig.exportStatus(), "Exported");
}

TEST (SheetEditorExport, AFailedCopyShowsExportFailedAndLeavesTheTargetAsItWas)
{
    EditorRig rig;
    auto& e = *rig.editor;
    ASSERT_TRUE (rig.waitForCurrentRender());
    juce::TemporaryFile target (".wav");
    // Text already in the target lets the test tell a failed copy that leaves the file alone from
    // one that empties or removes it first.
    ASSERT_TRUE (target.getFile().replaceWithText ("an older take"));

    // The rendered file is gone (a cleaner of the temporary folder) just as the user saves.
    ASSERT_TRUE (e.getExporter().getLastFile().deleteFile());
    const auto revision = e.getSettingsRevision();
    rig.child<juce::TextButton> ("exportButton").onClick();
    rig.chooserAnswer (target.getFile());
    EXPECT_EQ (target.getFile().loadFileAsString(), "an older take");
    EXPECT_EQ (rig.exportStatus(), "Export failed");
    // The settings have not changed, so without a new revision the missing file would still count
    // as the current render and no other would be queued.
    EXPECT_GT (e.getSettingsRevision(), revision) << "the vanished render is replaced";
    EXPECT_EQ (e.getDragHandle().availableFile(), juce::File());

    // "Export failed" holds until the next render starts, 500 ms later.
    rig.tick (100);
    EXPECT_EQ (rig.exportStatus(), "Export failed");
    // 100 + 400 ms completes the quiet time that began with the failed copy.
    rig.tick (400);
    EXPECT_EQ (e.getRequestedRevision(), e.getSettingsRevision());
    // The exact text now depends on how far the export thread has got, so only the old message is
    // ruled out.
    EXPECT_NE (rig.exportStatus(), "Export failed");
    ASSERT_TRUE (rig.waitForCurrentRender());
    rig.tick();
    EXPECT_EQ (rig.exportStatus(), "Ready to drag");
    EXPECT_EQ (target.getFile().loadFileAsString(), "an older take");
}

//==================================================================================================

TEST (SheetEditorUpdate, TheStatusAndButtonFollowTheCheckerAndNothingIsCheckedUnasked)
{
    EditorRig::Options options;
    options.prepare = false;
    EditorRig rig (options);
    // The label is looked up by its place on the canvas, so moving it in the layout means changing
    // this rectangle. The static label gives the reference something valid to bind to when none is
    // found, and the failure is still recorded.
    auto& status = [&]() -> juce::Label& {
        for (auto* child : rig.editor->getCanvas().getChildren())
            if (auto* label = dynamic_cast<juce::Label*> (child); label != nullptr && label->getBounds() == juce::Rectangle<int> (472, 8, 170, 28))
                return *label;
        static juce::Label none;
        ADD_FAILURE() << "no update status line";
        return none;
    }();
    auto& button = rig.child<juce::TextButton> ("updateButton");

    // Two seconds of timer ticks with no click.
    for (int t = 0; t < 20; ++t)
        rig.tick();
    EXPECT_TRUE (rig.checkedVersions.isEmpty()) << "the editor never checks by itself";
    EXPECT_TRUE (status.getText().isEmpty());
    EXPECT_EQ (button.getButtonText(), "Check for Updates");

    button.onClick();
    EXPECT_EQ (rig.checkedVersions, juce::StringArray ("1.1.1"));
    EXPECT_EQ (rig.automaticChecks, 0);
    // The text changes within the click, while the disabled button is looked for only after a
    // tick.
    EXPECT_EQ (status.getText(), "Checking...");
    rig.tick();
    EXPECT_FALSE (button.isEnabled());

    struct Step
    {
        UpdateStatus status;
        const char* version;
        const char* statusText;
        const char* buttonText;
        bool enabled;
    };
    // The steps run in order on one editor. Two updates in a row with different versions check
    // that a new version alone refreshes the texts, and the failure after them that the button
    // goes back to its first caption.
    const Step steps[] = {
        { UpdateStatus::upToDate, "1.1.1", "Up to date", "Check for Updates", true },
        { UpdateStatus::updateAvailable, "2.0.0", "Update available: 2.0.0", "Get 2.0.0", true },
        { UpdateStatus::updateAvailable, "2.0.1", "Update available: 2.0.1", "Get 2.0.1", true },
        { UpdateStatus::failed, "", "Update check failed", "Check for Updates", true },
        { UpdateStatus::checking, "", "Checking...", "Check for Updates", false },
    };
    for (const auto& s : steps)
    {
        SCOPED_TRACE (s.statusText);
        // The result only changes the checker; the editor picks it up on the next tick.
        rig.processor.updateChecker().injectResult (s.status, s.version);
        rig.tick();
        EXPECT_EQ (status.getText(), s.statusText);
        EXPECT_EQ (button.getButtonText(), s.buttonText);
        EXPECT_EQ (button.isEnabled(), s.enabled);
        EXPECT_EQ (rig.editor->isUpdateAvailableShown(), s.status == UpdateStatus::updateAvailable);
        const juce::String tip = s.status == UpdateStatus::updateAvailable
                                     ? "Open the Kestrilon page in your browser to download version " + juce::String (s.version) + "."
                                     : "Check online whether a newer version of Kestrilon exists. Nothing is checked until you click.";
        EXPECT_EQ (button.getTooltip(), tip);
    }

    // Shown an update, the button opens the product page, whatever the document's version says.
    rig.processor.updateChecker().injectResult (UpdateStatus::updateAvailable, "3.0.0 && echo owned");
    rig.tick();
    EXPECT_EQ (button.getButtonText(), "Get 3.0.0 && echo owned");
    const auto checks = rig.checkedVersions.size();
    button.onClick();
    EXPECT_EQ (rig.openedUrls, juce::StringArray (tavo_ui::productPageUrl().toString (true)));
    // While an update is shown, a click opens the page and starts no new check.
    EXPECT_EQ (rig.checkedVersions.size(), checks);

    // Otherwise it checks; the version menu's "Check now" does the same.
    rig.processor.updateChecker().injectResult (UpdateStatus::failed);
    rig.tick();
    button.onClick();
    EXPECT_EQ (rig.checkedVersions.size(), checks + 1);
    // Still the one page opened earlier, so this click went to the checker alone.
    EXPECT_EQ (rig.openedUrls.size(), 1);
}

} // namespace
} // namespace kestrilon::test
