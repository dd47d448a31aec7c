// The reverb editor's 100 ms timer and its update check: the limiter lamp's decay, following the
// processor's programme, the status text and the update button, the update menu and its settings,
// and the check when the editor opens.
#include "tests/reverb/PlateEditorTestSupport.h"

#include "tavo_ui/links/MakerLinks.h"

#include <algorithm>
#include <numeric>

namespace
{

using namespace kestrilon;
using namespace kestrilon::test;
using namespace kestrilon::test::editor;

using EditorTimer = EditorTest;

// While the limiter acts the lamp is at full level; after release each tick multiplies it by 0.72,
// so 1 gives 0.72, then 0.518, then 0.373. The eleventh tick leaves about 0.027; the twelfth would
// leave 0.019, but the lamp goes to 0 instead of fading on without end.
TEST_F (EditorTimer, LampLightsWhileTheLimiterActsAndDecaysOnceItLetsGo)
{
    auto& e = open();
    auto& lamp = *e.getLimitLed();
    // A gain below 1 means the limiter is turning the signal down. One tick is enough for full
    // level: there is no fade in.
    processor.telemetry.limiterGain.store (0.9f);
    e.timerCallback();
    EXPECT_EQ (lamp.level, 1.0f);

    processor.telemetry.limiterGain.store (1.0f);
    const float expected[] = { 0.72f, 0.518f, 0.373f, 0.269f, 0.193f, 0.139f, 0.100f, 0.072f, 0.052f, 0.037f, 0.027f, 0.0f };
    for (const float level : expected)
    {
        e.timerCallback();
        EXPECT_NEAR (lamp.level, level, 0.0015f);
    }
    e.timerCallback();
    EXPECT_EQ (lamp.level, 0.0f) << "dark 12 ticks after release, and stays dark";

    // Also shows that a lamp gone fully dark lights again in a single tick.
    processor.telemetry.limiterGain.store (0.9985f);   // just below the threshold
    e.timerCallback();
    EXPECT_EQ (lamp.level, 1.0f);
}

TEST_F (EditorTimer, FollowsTheProcessorsProgrammeWhileNoSavedPresetIsShown)
{
    processor.setCurrentProgram (4);
    auto& e = open();
    auto& bar = *e.getPresetBar();
    // Turns a programme number into its place in the bar, since the two orders differ. The sort is
    // stable, so names equal but for case stay in programme order; the bar must break such ties
    // the same way for the positions to agree.
    const auto positionOf = [&] (int program)
    {
        // The list is sorted by name, ignoring case.
        std::vector<int> order ((size_t) processor.getNumPrograms());
        std::iota (order.begin(), order.end(), 0);
        std::stable_sort (order.begin(), order.end(), [&] (int a, int b)
                          { return processor.getProgramName (a).toUpperCase().compare (processor.getProgramName (b).toUpperCase()) < 0; });
        return (int) (std::find (order.begin(), order.end(), program) - order.begin());
    };
    EXPECT_EQ (bar.getCurrentFactoryIndex(), positionOf (4)) << "the programme is pushed at construction";

    // The bar is not told of the change directly; the timer tick is what carries the new programme
    // over.
    processor.setCurrentProgram (9);
    e.timerCallback();
    EXPECT_EQ (bar.getCurrentFactoryIndex(), positionOf (9));

    // Choosing in the bar sets the programme the name stands for.
    const int position = positionOf (17);
    // The list is reached as the bar's first child, so putting another component in front of it
    // breaks this test at the assertion below.
    auto* box = dynamic_cast<juce::ComboBox*> (bar.getChildComponent (0));
    ASSERT_NE (box, nullptr);
    // A ComboBox keeps id 0 for "nothing selected", so position p has id p + 1. The synchronous
    // notification makes the processor change before the next line reads it.
    box->setSelectedId (position + 1, juce::sendNotificationSync);
    EXPECT_EQ (processor.getCurrentProgram(), 17);

    tavo_ui::PresetStore store (processor, "Kestrilon");
    ASSERT_TRUE (store.savePreset ("My Room", true).wasOk());
    bar.setCurrentUserPreset ("My Room");
    ASSERT_EQ (bar.getCurrentUserPreset(), "My Room");
    // The programme changes underneath, yet the tick must leave the saved preset's name in place.
    processor.setCurrentProgram (2);
    e.timerCallback();
    EXPECT_EQ (bar.getCurrentUserPreset(), "My Room") << "a saved preset stays shown";
}

TEST_F (EditorTimer, TellsTheBarNothingWhileNoProgrammeIsSelected)
{
    processor.setCurrentProgram (6);
    // The flag is cleared after the programme is set and before the editor is built, so the
    // constructor already has to respect it and leave the bar at -1.
    processor.programSelected.store (false);
    auto& e = open();
    EXPECT_EQ (e.getPresetBar()->getCurrentFactoryIndex(), -1);
    processor.setCurrentProgram (3);
    // The programme number did change from 6 to 3. A tick that looked at the number alone would
    // move the bar; the cleared flag must prevent that.
    processor.programSelected.store (false);
    e.timerCallback();
    EXPECT_EQ (e.getPresetBar()->getCurrentFactoryIndex(), -1);
}

TEST_F (EditorTimer, ShowsTheUpdateStatusByTheRulesForManualAndAutomaticChecks)
{
    const juce::String checkText = "Check for Updates";
    // A manual check reports each stage and disables the button while it runs. An automatic one
    // stays silent and leaves the button usable unless it finds an update, which then looks the
    // same as in the manual case.
    const struct { const char* what; bool automatic; UpdateStatus status; const char* version;
                   const char* text; bool enabled; const char* button; } cases[] = {
        { "manual, checking", false, UpdateStatus::checking, "", "Checking...", false, "Check for Updates" },
        { "manual, up to date", false, UpdateStatus::upToDate, "1.1.1", "Up to date", true, "Check for Updates" },
        { "manual, failed", false, UpdateStatus::failed, "", "Update check failed", true, "Check for Updates" },
        { "manual, found", false, UpdateStatus::updateAvailable, "1.2.0", "Update available: 1.2.0", true, "Get 1.2.0" },
        { "automatic, checking", true, UpdateStatus::checking, "", "", true, "Check for Updates" },
        { "automatic, up to date", true, UpdateStatus::upToDate, "1.1.1", "", true, "Check for Updates" },
        { "automatic, failed", true, UpdateStatus::failed, "", "", true, "Check for Updates" },
        { "automatic, found", true, UpdateStatus::updateAvailable, "1.2.0", "Update available: 1.2.0", true, "Get 1.2.0" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // A new processor and editor for each case, so no text or button state carries over. The
        // editor is declared second and is therefore destroyed before the processor it refers to.
        KestrilonProcessor p;
        p.updateChecker.setStartHandler ([] (const juce::String&, bool) {});
        PlateEditor e (p);
        // start() decides whether the check counts as manual or automatic, the injected result
        // supplies its status, and the tick brings both to the label and button. The empty start
        // handler keeps a real request from going out.
        p.updateChecker.start ({}, c.automatic);
        p.updateChecker.injectResult (c.status, c.version);
        e.timerCallback();
        EXPECT_EQ (e.getUpdateStatusLabel().getText(), c.text);
        EXPECT_EQ (e.getUpdateButton().isEnabled(), c.enabled);
        EXPECT_EQ (e.getUpdateButton().getButtonText(), c.button);
        EXPECT_EQ (e.isUpdateShown(), c.status == UpdateStatus::updateAvailable);
        if (e.isUpdateShown())
        {
            EXPECT_EQ (e.getUpdateButton().getTooltip(),
                       "Open the Kestrilon page in your browser to download version 1.2.0.");
        }
    }
}

TEST_F (EditorTimer, AFoundUpdateTurnsTheButtonIntoALinkToTheFixedProductPage)
{
    auto& e = open();
    std::vector<juce::String> opened;
    // Records the addresses in place of launching a browser. toString (true) includes the query
    // parameters, so something added there would be noticed too.
    e.setUrlOpener ([&opened] (const juce::URL& url) { opened.push_back (url.toString (true)); return true; });

    // The same button has two jobs: with no update known it opens the menu, and once one is found
    // it opens the page. The menu has to be dismissed and its messages run before the second
    // click.
    clickOn (e.getUpdateButton(), { 10.0f, 10.0f });
    EXPECT_TRUE (opened.empty()) << "without an update the button opens the update menu";
    EXPECT_TRUE (juce::PopupMenu::dismissAllActiveMenus());
    dispatchPendingMessages();

    // The version is the server's text: it is shown but never becomes part of an address.
    processor.updateChecker.start ({}, true);
    processor.updateChecker.injectResult (UpdateStatus::updateAvailable, "2.0.0 http://elsewhere.example");
    e.timerCallback();
    EXPECT_EQ (e.getUpdateButton().getButtonText(), "Get 2.0.0 http://elsewhere.example");
    clickOn (e.getUpdateButton(), { 10.0f, 10.0f });
    ASSERT_EQ (opened.size(), 1u);
    // The whole address is compared, so even a fragment of the version text in it would fail.
    EXPECT_EQ (opened[0], tavo_ui::productPageUrl().toString (true));

    // The status stays updateAvailable and just the version differs, so a refresh triggered by a
    // change of status alone would leave the old number on the button.
    processor.updateChecker.injectResult (UpdateStatus::updateAvailable, "2.0.1");
    e.timerCallback();
    EXPECT_EQ (e.getUpdateButton().getButtonText(), "Get 2.0.1") << "a newer find replaces the text";

    // A find can be taken back: text, tooltip and the button's job all return to those of the
    // plain check.
    processor.updateChecker.injectResult (UpdateStatus::upToDate, "2.0.1");
    e.timerCallback();
    EXPECT_FALSE (e.isUpdateShown());
    EXPECT_EQ (e.getUpdateButton().getButtonText(), "Check for Updates");
    EXPECT_TRUE (e.getUpdateButton().getTooltip().startsWith ("Check online whether a newer version"));
}

TEST_F (EditorTimer, UpdateMenuChecksNowAndSwitchesTheDailyCheck)
{
    auto& e = open();
    auto menu = e.buildUpdateMenu();
    juce::PopupMenu::MenuItemIterator items (menu);
    std::vector<std::tuple<int, juce::String, bool>> seen;
    while (items.next())
        seen.emplace_back (items.getItem().itemID, items.getItem().text, items.getItem().isTicked);
    ASSERT_EQ (seen.size(), 2u);
    EXPECT_EQ (seen[0], std::make_tuple (1, juce::String ("Check now"), false));
    EXPECT_EQ (seen[1], std::make_tuple (2, juce::String ("Check automatically (about once a day)"), false));

    // Taken before the check so that the stamp can be bounded from both sides, between this time
    // and the time after it.
    const auto before = nowSeconds();
    e.handleUpdateMenuResult (PlateEditor::checkNowItem);
    // The recorded flag is false because a check asked for from the menu is a manual one, and
    // therefore shows its progress.
    ASSERT_EQ (checksStarted, std::vector<bool> { false });
    EXPECT_EQ (e.getUpdateStatusLabel().getText(), "Checking...") << "at once, before the timer";
    const auto stamped = settings()->getValue ("lastUpdateCheck").getLargeIntValue();
    EXPECT_GE (stamped, before);
    EXPECT_LE (stamped, nowSeconds());

    // Turning the daily check on starts a (manual) check at once; turning it off checks nothing.
    processor.updateChecker.injectResult (UpdateStatus::upToDate, "1.1.1");
    // Overwrites the first check's stamp with a very old one. The stamp being at least "before"
    // afterwards then proves that the second check wrote its own.
    writeSettings ([] (juce::PropertiesFile& f) { f.setValue ("lastUpdateCheck", 5); });
    e.handleUpdateMenuResult (PlateEditor::autoCheckItem);
    // The fallback is the opposite of the expected value, here and for the switch-off below, so a
    // missing key cannot pass for a stored one.
    EXPECT_TRUE (settings()->getBoolValue ("autoUpdateCheck", false));
    EXPECT_EQ (checksStarted, (std::vector<bool> { false, false }));
    EXPECT_GE (settings()->getValue ("lastUpdateCheck").getLargeIntValue(), before);
    {
        // Ticks are fixed when a menu is built, so a new one is needed to see the changed setting.
        // Two next() calls lead to the second item.
        auto ticked = e.buildUpdateMenu();
        juce::PopupMenu::MenuItemIterator it (ticked);
        it.next();
        it.next();
        EXPECT_TRUE (it.getItem().isTicked);
    }

    // The same item toggles, so choosing it again switches the check off. The count stays at 2
    // because switching off starts nothing.
    e.handleUpdateMenuResult (PlateEditor::autoCheckItem);
    EXPECT_FALSE (settings()->getBoolValue ("autoUpdateCheck", true));
    EXPECT_EQ (checksStarted.size(), 2u);

    e.handleUpdateMenuResult (0);   // dismissed
    EXPECT_EQ (checksStarted.size(), 2u);
}

TEST_F (EditorTimer, ChecksAtOpenOnlyWhenAutomaticChecksAreOnAndTheLastIsADayOld)
{
    // The editor reads the clock a moment after the test, so the "not yet a day" case keeps a few
    // seconds' margin; 86400 seconds old and any stamp in the future check.
    enum Stamp { none, zero, fromNow };
    // The offset is added to the current time and is used with fromNow alone. A day is 24 * 3600 =
    // 86400 seconds: an age of exactly 86400 checks, 86395 does not, and a stamp one second ahead
    // has a negative age and checks as well, so a clock once set wrong cannot hold checks back for
    // long.
    const struct { const char* what; bool automatic; Stamp stamp; juce::int64 offset; bool checks; } cases[] = {
        { "never checked", true, none, 0, true },
        { "stamp 0", true, zero, 0, true },
        { "a second in the future", true, fromNow, 1, true },
        { "86400 seconds old", true, fromNow, -86400, true },
        { "86395 seconds old", true, fromNow, -86395, false },
        { "an hour old", true, fromNow, -3600, false },
        { "automatic checks off", false, fromNow, -100000, false },
        { "automatic checks off, never checked", false, none, 0, false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // The fixture is shared by the cases, so the record and the file are emptied for each;
        // otherwise "never checked" would find the previous case's stamp.
        checksStarted.clear();
        settingsFile().deleteFile();
        const auto now = nowSeconds();
        writeSettings ([&] (juce::PropertiesFile& f)
        {
            f.setValue ("autoUpdateCheck", c.automatic);
            if (c.stamp != none)
                f.setValue ("lastUpdateCheck", c.stamp == zero ? (juce::int64) 0 : now + c.offset);
        });
        // The start handler merely records and never delivers a result, so the previous case's
        // check is ended by hand here.
        processor.updateChecker.injectResult (UpdateStatus::idle);
        auto& e = open();
        if (c.checks)
        {
            EXPECT_EQ (checksStarted, std::vector<bool> { true }) << "an automatic check";
            // No result arrives in this test, so the stamp must be written when the check starts.
            // A failed check therefore counts towards the day too.
            EXPECT_GE (settings()->getValue ("lastUpdateCheck").getLargeIntValue(), now);
            EXPECT_TRUE (e.getUpdateStatusLabel().getText().isEmpty()) << "automatic checks say nothing while running";
            e.timerCallback();
            EXPECT_TRUE (e.getUpdateStatusLabel().getText().isEmpty());
            EXPECT_TRUE (e.getUpdateButton().isEnabled());
        }
        else
        {
            EXPECT_TRUE (checksStarted.empty());
        }
        // Closing writes the zoom to the settings file, so it has to happen before the next case
        // deletes and rewrites that file.
        editor.reset();
    }
}

TEST_F (EditorTimer, ADamagedLastCheckStampReadsAsNeverChecked)
{
    writeSettings ([] (juce::PropertiesFile& f)
    {
        f.setValue ("autoUpdateCheck", true);
        // Valid as a floating-point number but far beyond the largest 64-bit integer, about
        // 9.2e18, so it cannot be a time in seconds. The automatic check is on, so the editor must
        // start one instead of being held back by the stamp.
        f.setValue ("lastUpdateCheck", "1e300");
    });
    // The returned editor is not needed: the check is started during construction, with no timer
    // tick.
    open();
    EXPECT_EQ (checksStarted, std::vector<bool> { true });
}

} // namespace
