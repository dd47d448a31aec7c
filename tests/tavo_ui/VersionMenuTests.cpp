/*
 * Checks what the version menu shows, what each result id triggers and when a shown menu may call
 * back. A shared fixture supplies a processor, a zoom store and a theme store on that processor's
 * state, and callbacks that append text to one list. The build tests flatten the menu to lines of
 * text and compare them with expected lists, so ids, order, ticks and separators are all checked
 * together. The result tests pass ids straight to the handler without opening a menu. The last
 * test opens a real menu, sends it key presses and pumps the message loop until the choice
 * arrives.
 */
#include "tavo_ui/lookandfeel/TavoLookAndFeel.h"
#include "tavo_ui/menus/VersionMenu.h"

#include "tests/support/GuiTestSupport.h"
#include "tests/tavo_ui/TestProcessor.h"

#include <gtest/gtest.h>

namespace tavo_ui
{
namespace
{

using test::TestProcessor;

/** The menu as text, one entry a line: "<id> <text>", " *" when ticked, "---" for a separator,
    "> <name>" for a submenu followed by its items indented by two spaces. */
std::vector<juce::String> describe (const juce::PopupMenu& menu, const juce::String& indent = {})
{
    // Recurses once per submenu, passing an indent two spaces longer. A disabled plain item also
    // gets " (off)" at the end, so an item that is unexpectedly disabled fails the comparison. A
    // submenu's own id, tick and enabled state are not printed.
    std::vector<juce::String> lines;
    for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
    {
        const auto& item = it.getItem();
        if (item.isSeparator)
            lines.push_back (indent + "---");
        else if (item.subMenu != nullptr)
        {
            lines.push_back (indent + "> " + item.text);
            for (const auto& line : describe (*item.subMenu, indent + "  "))
                lines.push_back (line);
        }
        else
            lines.push_back (indent + juce::String (item.itemID) + " " + item.text + (item.isTicked ? " *" : "")
                             + (item.isEnabled ? "" : " (off)"));
    }
    return lines;
}

// Both stores are built from processor.state, so processor has to stay declared before them:
// members are constructed in order and destroyed in reverse.
class VersionMenuTest : public ::testing::Test
{
protected:
    TestProcessor processor { "Kestrilon" };
    EditorZoomStore zoomStore { processor.state, "Kestrilon Instrument", { 0.7, 0.85, 1.0, 1.25, 1.5, 2.0 } };
    EditorThemeStore themeStore { processor.state, "Kestrilon", "tavoSteel" };
    // Text of each callback run, in call order. Tests that reuse it clear it before each round.
    std::vector<juce::String> calls;

    /** The instrument editor's menu: "Check now" and the zoom steps. */
    VersionMenu::Config instrumentConfig()
    {
        // The config points at the fixture's store and its lambdas capture this, so it must not
        // outlive the test.
        VersionMenu::Config c;
        c.onCheckNow = [this] { calls.push_back ("check"); };
        c.zoomStore = &zoomStore;
        c.currentZoom = 1.0;
        c.onZoom = [this] (double z) { calls.push_back ("zoom " + juce::String (z)); };
        return c;
    }

    /** Every item, with recording callbacks. */
    VersionMenu::Config fullConfig()
    {
        // Starts from the instrument config, so "Check now" and zoom record the same text in both.
        auto c = instrumentConfig();
        c.onToggle = [this] (bool on) { calls.push_back (on ? "toggle on" : "toggle off"); };
        c.updateAvailable = true;
        c.onDownload = [this] { calls.push_back ("download"); };
        c.themeStore = &themeStore;
        c.onSkin = [this] (const juce::String& id) { calls.push_back ("skin " + id); };
        c.onAbout = [this] { calls.push_back ("about"); };
        return c;
    }
};

TEST_F (VersionMenuTest, TheInstrumentsMenuIsCheckNowAndZoom)
{
    EXPECT_EQ (describe (VersionMenu::buildMenu (instrumentConfig())),
               (std::vector<juce::String> { "2 Check now", "---", "> Zoom", "  23040 70%", "  23041 85%",
                                            "  23042 100% *", "  23043 125%", "  23044 150%", "  23045 200%" }));

    // 0.995 is 0.005 from the 1.0 step, so that step is ticked. Index 5 is its line: "Check now",
    // the separator, "> Zoom", then 70%, 85% and 100%.
    auto c = instrumentConfig();
    c.currentZoom = 0.995;
    EXPECT_EQ (describe (VersionMenu::buildMenu (c))[5], "  23042 100% *") << "within 0.01";
    // 1.0 is the nearest step to 0.99, so once it misses the tolerance no other step can be
    // ticked.
    c.currentZoom = 0.99;
    for (const auto& line : describe (VersionMenu::buildMenu (c)))
        EXPECT_FALSE (line.endsWith ("*")) << line << ": 0.01 away is not below 0.01";
}

TEST_F (VersionMenuTest, EveryItemAppearsOnlyWithItsCallback)
{
    const auto& skins = skinRegistry();
    // Written after themeStore was constructed with "tavoSteel", so the tick on "nightwire" shows
    // that the menu follows the state's present value.
    processor.state.state.setProperty ("theme", "nightwire", nullptr);

    // Skin lines are generated from the registry, id 21504 plus the index, so a renamed skin needs
    // no edit here.
    std::vector<juce::String> expected { "1 Check for updates automatically *", "2 Check now", "3 Download update...", "---", "> Skin" };
    for (size_t i = 0; i < skins.size(); ++i)
        expected.push_back ("  " + juce::String (21504 + (int) i) + " " + skins[i].displayName + (skins[i].id == "nightwire" ? " *" : ""));
    for (const auto& line : { "> Zoom", "  23040 70%", "  23041 85%", "  23042 100% *", "  23043 125%", "  23044 150%", "  23045 200%", "---", "4 About..." })
        expected.push_back (line);

    auto c = fullConfig();
    c.toggleTicked = true;
    EXPECT_EQ (describe (VersionMenu::buildMenu (c)), expected);

    // Each change resets the config first, so an entry depends on nothing but what it sets.
    // Together they show that separators stand only between groups that are present, that a
    // download needs both the flag and the callback, and that the zoom submenu needs the store but
    // not onZoom.
    struct Case
    {
        const char* what;
        std::function<void (VersionMenu::Config&)> change;
        std::vector<juce::String> expected;
    };
    const Case cases[] = {
        { "only about", [] (auto& m) { m = {}; m.onAbout = [] {}; }, { "4 About..." } },
        { "nothing", [] (auto& m) { m = {}; }, {} },
        { "update without download", [] (auto& m) { m = {}; m.updateAvailable = true; m.onCheckNow = [] {}; }, { "2 Check now" } },
        { "download without update", [] (auto& m) { m = {}; m.onDownload = [] {}; }, {} },
        { "toggle text", [] (auto& m) { m = {}; m.onToggle = [] (bool) {}; m.toggleText = "Auto"; }, { "1 Auto" } },
        { "zoom store without steps callback", [this] (auto& m) { m = {}; m.zoomStore = &zoomStore; m.currentZoom = 2.0; },
          { "> Zoom", "  23040 70%", "  23041 85%", "  23042 100%", "  23043 125%", "  23044 150%", "  23045 200% *" } },
        { "update items then about", [] (auto& m) { m = {}; m.onCheckNow = [] {}; m.onAbout = [] {}; }, { "2 Check now", "---", "4 About..." } },
    };
    for (const auto& item : cases)
    {
        VersionMenu::Config m;
        item.change (m);
        EXPECT_EQ (describe (VersionMenu::buildMenu (m)), item.expected) << item.what;
    }
}

TEST_F (VersionMenuTest, ResultsCallWhatTheyStandFor)
{
    struct Case
    {
        int id;
        bool handled;
        const char* call; // empty: nothing is called
    };
    // Range edges are tested from both sides. Six zoom steps take 23040 to 23045, so 23039 and
    // 23046 are refused; ten skins take 21504 to 21513, so 21503 and 21514 are refused. 0 is what
    // JUCE reports for a menu dismissed without a choice. The int limits check that extreme ids do
    // not land on an item.
    const Case cases[] = {
        { 1, true, "toggle off" }, { 2, true, "check" }, { 3, true, "download" }, { 4, true, "about" },
        { 23040, true, "zoom 0.7" }, { 23041, true, "zoom 0.85" }, { 23045, true, "zoom 2" },
        { 23046, false, "" }, { 23039, false, "" },
        { 21504, true, "skin tavoModern" }, { 21504 + 6, true, "skin tavoSteel" }, { 21504 + 9, true, "skin " },
        { 21514, false, "" }, { 21503, false, "" }, { 0, false, "" }, { 5, false, "" }, { -1, false, "" },
        { std::numeric_limits<int>::min(), false, "" }, { std::numeric_limits<int>::max(), false, "" },
    };

    const auto lastSkin = skinRegistry().back().id;
    auto c = fullConfig();
    // The toggle callback receives the opposite of the shown tick, hence "toggle off" for id 1.
    c.toggleTicked = true;
    for (const auto& item : cases)
    {
        calls.clear();
        EXPECT_EQ (VersionMenu::handleResult (c, item.id), item.handled) << item.id;
        juce::String expected (item.call);
        // "skin " is a placeholder for the last registered skin, completed here with its id from
        // the registry.
        if (expected == "skin ")
            expected += lastSkin;
        if (expected.isEmpty())
            EXPECT_TRUE (calls.empty()) << item.id;
        else
            EXPECT_EQ (calls, std::vector<juce::String> { expected }) << item.id;
    }
}

TEST_F (VersionMenuTest, ResultsWithoutTheirCallbackOrStore)
{
    VersionMenu::Config c;
    // The flag alone does not make id 3 handled. The skin and zoom ids are refused here because
    // both stores are still null.
    c.updateAvailable = true; // no onDownload
    for (int id : { 1, 2, 3, 4, 21504, 23040 })
        EXPECT_FALSE (VersionMenu::handleResult (c, id)) << id;

    // A zoom step is handled even without onZoom, a skin even without onSkin.
    c.zoomStore = &zoomStore;
    c.themeStore = &themeStore;
    EXPECT_TRUE (VersionMenu::handleResult (c, 23042));
    EXPECT_TRUE (VersionMenu::handleResult (c, 21505));

    // A step of 0 or less falls through to the skins, whose range it does not hit.
    EditorZoomStore oddSteps (processor.state, "Kestrilon", { -1.0, 0.0, 1.0 });
    // Ids map to steps by index: 23040 is -1.0, 23041 is 0.0 and 23042 is 1.0. themeStore is still
    // set, so the skin range really is tried: 23040 - 21504 = 1536, far past the last skin.
    c.zoomStore = &oddSteps;
    c.onZoom = [this] (double z) { calls.push_back ("zoom " + juce::String (z)); };
    EXPECT_FALSE (VersionMenu::handleResult (c, 23040));
    EXPECT_FALSE (VersionMenu::handleResult (c, 23041));
    EXPECT_TRUE (VersionMenu::handleResult (c, 23042));
    EXPECT_EQ (calls, std::vector<juce::String> { "zoom 1" });
}

TEST_F (VersionMenuTest, ShownMenuCallsOnlyWhileItsTargetExists)
{
    // Declared before window so that it outlives it; a component does not own its look-and-feel.
    TavoLookAndFeel lookAndFeel { findSkin ("nightwire") };
    juce::Component window;
    window.setLookAndFeel (&lookAndFeel);
    window.setSize (300, 200);
    window.addToDesktop (0);
    window.setVisible (true);

    for (const bool deleteTarget : { false, true })
    {
        // Held by pointer so it can be destroyed while the menu is still closing. The window does
        // not own it, and a deleted component removes itself from its parent.
        auto target = std::make_unique<juce::Label> ("version", "v1.1.1");
        window.addAndMakeVisible (*target);
        target->setBounds (10, 10, 80, 20);
        calls.clear();

        VersionMenu::show (*target, instrumentConfig());
        auto& manager = *juce::ModalComponentManager::getInstance();
        // Index 0 is the frontmost modal component, here the menu just opened.
        auto* menu = manager.getModalComponent (0);
        ASSERT_NE (menu, nullptr);
        EXPECT_EQ (&menu->getLookAndFeel(), &lookAndFeel) << "the target's look-and-feel";
        // With nothing highlighted yet, down moves to the first item and return chooses it.
        menu->keyPressed (juce::KeyPress (juce::KeyPress::downKey));   // "Check now"
        menu->keyPressed (juce::KeyPress (juce::KeyPress::returnKey));

        // Falls between the choice and its delivery, which waits for the message loop. Pumping
        // before this point would let "check" be recorded while the target still exists.
        if (deleteTarget)
            target.reset();
        EXPECT_TRUE (kestrilon::test::pumpMessagesUntil ([&] { return manager.getNumModalComponents() == 0; }));
        // Flushes what is still queued after the menu has gone, so a late callback is counted
        // before calls is compared.
        kestrilon::test::dispatchPendingMessages();
        EXPECT_EQ (calls, deleteTarget ? std::vector<juce::String> {} : std::vector<juce::String> { "check" });
    }

    // Dismissed without a choice: nothing.
    juce::Label target ("version", "v1.1.1");
    window.addAndMakeVisible (target);
    calls.clear();
    VersionMenu::show (target, instrumentConfig());
    juce::PopupMenu::dismissAllActiveMenus();
    kestrilon::test::pumpMessagesUntil ([] { return juce::ModalComponentManager::getInstance()->getNumModalComponents() == 0; });
    kestrilon::test::dispatchPendingMessages();
    EXPECT_TRUE (calls.empty());

    window.removeFromDesktop();
    // Detaches the look-and-feel before it is destroyed at the end of the test.
    window.setLookAndFeel (nullptr);
}

} // namespace
} // namespace tavo_ui
