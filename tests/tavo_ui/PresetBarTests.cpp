/*
 * Drives a PresetBar as its editor and its user would: picks in the combo box, menu ids passed to
 * handleMenuResult, answers to recorded alerts, and timer ticks. Behind it stand a real
 * PresetStore on a temporary folder and a test processor whose gain shows which state was saved or
 * loaded. A factory preset has its index plus 1 as id, and saved presets count up from 1000 in
 * list order. Two tests near the end use the real alert window and menu, where results arrive
 * through the message loop.
 */
#include "tavo_ui/lookandfeel/TavoLookAndFeel.h"
#include "tavo_ui/presets/PresetBar.h"

#include "tests/support/AlertRecorder.h"
#include "tests/support/GuiTestSupport.h"
#include "tests/tavo_ui/TestProcessor.h"

#include <gtest/gtest.h>

namespace tavo_ui
{
namespace
{

using kestrilon::test::AlertRecorder;
using kestrilon::test::RecordedAlert;
using test::TestProcessor;

/** The box's list as text: "# heading", "---" for a separator, "<id> <name>" for an item. */
std::vector<juce::String> listedItems (juce::ComboBox& box)
{
    // Keeping the id in each text lets one comparison check order, ids and headings together. A
    // separator is tested for first because it has neither a useful id nor a text.
    std::vector<juce::String> items;
    for (juce::PopupMenu::MenuItemIterator it (*box.getRootMenu()); it.next();)
    {
        const auto& item = it.getItem();
        if (item.isSeparator)
            items.push_back ("---");
        else if (item.isSectionHeader)
            items.push_back ("# " + item.text);
        else
            items.push_back (juce::String (item.itemID) + " " + item.text);
    }
    return items;
}

/** The menu as text: "<id> <text>" with " (off)" for a disabled item, "---" for a separator. */
std::vector<juce::String> menuItems (const juce::PopupMenu& menu)
{
    // Unlike the list of the box, this one records whether an item is enabled, since the menu
    // keeps its items and switches them off when nothing saved is current.
    std::vector<juce::String> items;
    for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
    {
        const auto& item = it.getItem();
        if (item.isSeparator)
            items.push_back ("---");
        else
            items.push_back (juce::String (item.itemID) + " " + item.text + (item.isEnabled ? "" : " (off)"));
    }
    return items;
}

// Holds what a bar needs around it. The members are destroyed in reverse order, so the bar goes
// before the alerts, the editor, the store and the processor it works with. Each test creates its
// bar itself, after the presets it wants listed are on disk.
class PresetBarTest : public ::testing::Test
{
protected:
    juce::TemporaryFile rootFolder;
    TestProcessor processor;
    PresetStore store { processor, "Kestrilon Instrument", rootFolder.getFile() };
    TavoLookAndFeel lookAndFeel { findSkin ("tavoSteel") };
    juce::Component editor;
    AlertRecorder alerts;
    std::vector<int> factoryPicks;
    std::unique_ptr<PresetBar> bar;

    // TemporaryFile only picks a free path, so the folder has to be created here before the store
    // writes into it.
    void SetUp() override
    {
        ASSERT_TRUE (rootFolder.getFile().createDirectory().wasOk());
        editor.setLookAndFeel (&lookAndFeel);
        editor.setSize (400, 60);
    }

    // The bar goes first, while its parent, look-and-feel and store still exist. The folder is
    // deleted with its content by hand, because TemporaryFile deletes its path as a single file
    // and would fail on a folder that is not empty.
    void TearDown() override
    {
        bar.reset();
        alerts.clear();
        editor.setLookAndFeel (nullptr);
        rootFolder.getFile().deleteRecursively();
    }

    // Picks of factory presets are appended to factoryPicks, so a test can tell a user's pick from
    // a silent selection. The callback captures the fixture, which outlives the bar.
    PresetBar::Config config (juce::StringArray factory = { "Bright Sheet", "Dark Gong", "Thunder" })
    {
        PresetBar::Config c;
        c.factoryPresetNames = std::move (factory);
        c.onFactoryPreset = [this] (int index) { factoryPicks.push_back (index); };
        return c;
    }

    // May be called again within a test: the new bar is built first and then replaces the old one,
    // so references into the earlier bar are no longer valid. The recording presenter is set
    // before any action can raise an alert.
    PresetBar& makeBar (PresetBar::Config c)
    {
        bar = std::make_unique<PresetBar> (store, std::move (c));
        bar->setAlertPresenter (alerts.presenter());
        editor.addAndMakeVisible (*bar);
        bar->setBounds (0, 0, 400, 30);
        return *bar;
    }

    PresetBar& makeBar() { return makeBar (config()); }

    // The processor is left at the saved gain. Tests that later check a load therefore set another
    // gain first, or the check would pass without loading anything.
    void savePreset (const juce::String& name, float gain)
    {
        processor.setGain (gain);
        ASSERT_TRUE (store.savePreset (name, true).wasOk());
    }

    // Searches the direct children and throws when there is no combo box, which makes the test
    // fail with a message and spares the callers a null check.
    juce::ComboBox& box()
    {
        for (auto* child : bar->getChildren())
            if (auto* combo = dynamic_cast<juce::ComboBox*> (child))
                return *combo;
        throw std::logic_error ("no combo box");
    }

    juce::Component& childNamed (const juce::String& name)
    {
        for (auto* child : bar->getChildren())
            if (child->getName() == name)
                return *child;
        throw std::logic_error ("no child " + name.toStdString());
    }

    // The cast is to a reference, so a child of that name but of another type throws. Without
    // showModifiedMarker the bar has no such child and childNamed throws.
    PresetBar::DirtyMarker& marker() { return dynamic_cast<PresetBar::DirtyMarker&> (childNamed ("Preset modified marker")); }

    // The synchronous notification runs the bar's handler before this returns, so results can be
    // checked on the next line without pumping messages.
    void pick (int id) { box().setSelectedId (id, juce::sendNotificationSync); }

    /** Opens "Save As..." from the menu and answers it with the name. */
    void saveAs (const juce::String& name)
    {
        // The answer runs the callback at once and may raise another alert, to confirm overwriting
        // or to report an error. After this call last() can thus be a different alert from the one
        // answered.
        bar->handleMenuResult (2);
        alerts.last().answer (1, name);
    }

    // For the field, nullopt means the alert has no text field, while an empty string means a
    // field that starts empty.
    void expectAlert (RecordedAlert& alert, const juce::String& title, const juce::String& message,
                      juce::StringArray buttons, std::optional<juce::String> field)
    {
        EXPECT_EQ (alert.title(), title);
        EXPECT_EQ (alert.message(), message);
        EXPECT_EQ (alert.buttons(), buttons);
        EXPECT_EQ (alert.field(), field);
    }

    void expectError (const juce::String& message)
    {
        // Checked first so that last() is not asked for an alert that does not exist.
        ASSERT_GT (alerts.count(), 0u);
        expectAlert (alerts.last(), "Presets", message, { "OK" }, std::nullopt);
        EXPECT_FALSE (alerts.last().onAnswer) << "the error alert has no callback";
    }
};

//==============================================================================
TEST_F (PresetBarTest, ListsFactoryAndSavedPresetsInSections)
{
    struct Case
    {
        juce::StringArray factory;
        juce::StringArray saved;
        std::vector<juce::String> expected;
    };
    // Saved presets are listed sorted and not in the order of saving: "b" is saved before "A" but
    // gets 1001, after 1000 for "A". A section without presets has no heading, and the separator
    // appears only between two sections.
    const Case cases[] = {
        { {}, {}, {} },
        { { "Bright Sheet", "Dark Gong" }, {}, { "# Factory", "1 Bright Sheet", "2 Dark Gong" } },
        // JUCE drops a separator that would open the list.
        { {}, { "b", "A" }, { "# Saved", "1000 A", "1001 b" } },
        { { "Bright Sheet" }, { "Mine" }, { "# Factory", "1 Bright Sheet", "---", "# Saved", "1000 Mine" } },
    };

    for (const auto& c : cases)
    {
        // The store outlives the cases, so presets of the case before are removed first. The bar
        // is made after saving because it reads the list when it is built.
        store.getPresetsFolder().deleteRecursively();
        for (const auto& name : c.saved)
            savePreset (name, 0.5f);

        makeBar (config (c.factory));
        EXPECT_EQ (listedItems (box()), c.expected) << c.factory.joinIntoString (",") << " | " << c.saved.joinIntoString (",");
        EXPECT_EQ (box().getSelectedId(), 0);
        EXPECT_EQ (box().getText(), "") << "the box paints its text for no selection";
        EXPECT_EQ (box().getTextWhenNothingSelected(), "Presets");
        EXPECT_EQ (box().getName(), "");
        EXPECT_EQ (box().getTooltip(), "Load a factory or saved preset");
        EXPECT_EQ (bar->getCurrentFactoryIndex(), -1);
        EXPECT_EQ (bar->getCurrentUserPreset(), "");
    }

    // From here on the bar of the last case is used; its children are the combo box and the menu
    // button.
    auto& button = dynamic_cast<PresetBar::MenuButton&> (childNamed ("Presets menu"));
    EXPECT_EQ (button.getTooltip(), "Save, rename or delete a preset");
    EXPECT_EQ (bar->getNumChildComponents(), 2) << "no marker unless configured";
}

TEST_F (PresetBarTest, FactoryPresetsFollowTheEditorAndTheUser)
{
    makeBar();

    bar->setCurrentFactoryPreset (1);
    EXPECT_EQ (box().getSelectedId(), 2);
    EXPECT_EQ (bar->getCurrentFactoryIndex(), 1);
    EXPECT_TRUE (factoryPicks.empty()) << "following the processor notifies nobody";

    // The index and the box may disagree after this: 7 is kept as current although only ids 1 to 3
    // exist, and the box stays at id 2.
    bar->setCurrentFactoryPreset (7);
    EXPECT_EQ (bar->getCurrentFactoryIndex(), 7) << "recorded";
    EXPECT_EQ (box().getSelectedId(), 2) << "an index beyond the list leaves the selection";

    // Id 3 stands for index 2. A pick by the user calls the callback, unlike
    // setCurrentFactoryPreset above.
    pick (3);
    EXPECT_EQ (factoryPicks, std::vector<int> { 2 });
    EXPECT_EQ (bar->getCurrentFactoryIndex(), 2);

    // Every rebuild reselects the current preset without notification.
    bar->refreshList();
    EXPECT_EQ (box().getSelectedId(), 3);
    EXPECT_EQ (factoryPicks.size(), 1u);
}

TEST_F (PresetBarTest, SavedPresetsLoadAndBecomeCurrent)
{
    savePreset ("Alpha", 0.25f);
    savePreset ("Beta", 0.75f);
    processor.setGain (0.5f);
    makeBar();
    // Gives the pick something to replace: a factory and a saved preset are not current together,
    // so loading one sets the factory index to -1.
    bar->setCurrentFactoryPreset (0);

    // Beta is second in the sorted list and so has id 1001. The gain goes from 0.5 to 0.75, which
    // shows that the file was loaded.
    pick (1001);
    EXPECT_FLOAT_EQ (processor.gain(), 0.75f);
    EXPECT_EQ (bar->getCurrentUserPreset(), "Beta");
    EXPECT_EQ (bar->getCurrentFactoryIndex(), -1);
    EXPECT_TRUE (factoryPicks.empty());

    bar->refreshList();
    EXPECT_EQ (box().getSelectedId(), 1001);

    // The editors follow the processor's programme only while no saved preset is current.
    bar->setCurrentFactoryPreset (2);
    // The reverse direction: choosing a factory preset clears the saved one, and index 2 selects
    // id 3.
    EXPECT_EQ (bar->getCurrentUserPreset(), "");
    EXPECT_EQ (box().getSelectedId(), 3);
}

TEST_F (PresetBarTest, LoadingAPresetThatIsGoneKeepsThePreviousOne)
{
    savePreset ("Alpha", 0.25f);
    savePreset ("Beta", 0.75f);
    processor.setGain (0.5f);

    // Previous current: a factory preset, then a saved one.
    for (const bool previousSaved : { false, true })
    {
        makeBar();
        if (previousSaved)
            pick (1000);
        else
            bar->setCurrentFactoryPreset (1);
        // Either 0.5 as set above or 0.25 from the loaded Alpha. The failed load must leave it
        // untouched.
        const float gainBefore = processor.gain();

        // The file goes while the box still lists it, so the pick reaches an id whose preset is
        // gone. The bar then has to rebuild the list and put the earlier selection back.
        ASSERT_TRUE (store.fileFor ("Beta").deleteFile());
        pick (1001);
        expectError ("That preset no longer exists.");
        EXPECT_EQ (listedItems (box()), (std::vector<juce::String> { "# Factory", "1 Bright Sheet", "2 Dark Gong", "3 Thunder", "---", "# Saved", "1000 Alpha" }));
        EXPECT_EQ (box().getSelectedId(), previousSaved ? 1000 : 2);
        EXPECT_EQ (bar->getCurrentUserPreset(), previousSaved ? "Alpha" : "");
        EXPECT_EQ (bar->getCurrentFactoryIndex(), previousSaved ? -1 : 1);
        EXPECT_FLOAT_EQ (processor.gain(), gainBefore);

        // Restores file and gain, so that the second pass starts with the same two presets as the
        // first.
        savePreset ("Beta", 0.75f);
        processor.setGain (0.5f);
    }

    // The store's refusals reach the user unchanged.
    makeBar();
    // Here the file exists but its content is no preset, so the refusal comes from reading it and
    // not from looking for it.
    store.fileFor ("Alpha").replaceWithText ("<NotAPreset/>");
    pick (1000);
    expectError ("That preset file is not a valid Tavo preset.");
}

TEST_F (PresetBarTest, MenuOffersSaveRenameAndDeleteOnlyForASavedPreset)
{
    savePreset ("Alpha", 0.25f);
    makeBar();

    // The items stay in place and only change their enabled state, so the ids passed to
    // handleMenuResult mean the same in both menus.
    const std::vector<juce::String> withoutSaved { "1 Save (off)", "2 Save As...", "---", "3 Rename... (off)", "4 Delete... (off)" };
    const std::vector<juce::String> withSaved { "1 Save", "2 Save As...", "---", "3 Rename...", "4 Delete..." };

    EXPECT_EQ (menuItems (bar->createMenu()), withoutSaved) << "nothing current";
    bar->setCurrentFactoryPreset (0);
    EXPECT_EQ (menuItems (bar->createMenu()), withoutSaved) << "a factory preset current";
    pick (1000);
    EXPECT_EQ (menuItems (bar->createMenu()), withSaved);

    // Rename and delete do nothing without a saved preset, whatever delivers the id.
    bar->setCurrentFactoryPreset (0);
    // 0 is what JUCE reports for a dismissed menu, and 5 is beyond the last item. Id 2 is left out
    // because Save As works without a saved preset.
    for (int id : { 0, 1, 3, 4, 5 })
        bar->handleMenuResult (id);
    EXPECT_EQ (alerts.count(), 0u);
}

TEST_F (PresetBarTest, SaveWritesTheCurrentPresetAndResetsTheBaseline)
{
    savePreset ("Alpha", 0.25f);
    auto c = config();
    c.showModifiedMarker = true;
    makeBar (std::move (c));
    pick (1000);

    processor.setGain (0.9f);
    // Calling the timer's method directly makes the check happen now, without waiting for the
    // interval.
    bar->timerCallback();
    EXPECT_TRUE (marker().dirty);

    // Saving asks nothing, since the preset is already named. It also takes the present state as
    // the new baseline, so the marker clears without another timer tick.
    bar->handleMenuResult (1);
    EXPECT_EQ (alerts.count(), 0u);
    EXPECT_FALSE (marker().dirty);
    // Moves the gain away so that 0.9 can only come back from the file.
    processor.setGain (0.1f);
    ASSERT_TRUE (store.loadPreset ("Alpha").wasOk());
    EXPECT_FLOAT_EQ (processor.gain(), 0.9f);

    // The processor now delivers nothing to save. The failure has to reach the user as an alert.
    processor.returnEmptyState = true;
    bar->handleMenuResult (1);
    expectError ("The plug-in returned no state to save.");
}

TEST_F (PresetBarTest, SaveAsNamesANewPresetAndMakesItCurrent)
{
    makeBar();
    bar->setCurrentFactoryPreset (1);
    processor.setGain (0.3f);

    bar->handleMenuResult (2);
    ASSERT_EQ (alerts.count(), 1u);
    expectAlert (alerts.last(), "Save preset", "Name this preset:", { "Save", "Cancel" }, juce::String());

    // Outer spaces are trimmed and runs of inner spaces become one, so this is stored as "My
    // Plate". The cleaned name must be the one that becomes current, or the box would not find it
    // in the list.
    alerts.last().answer (1, "  My   Plate ");
    EXPECT_EQ (alerts.count(), 1u) << "no further alert";
    EXPECT_TRUE (store.presetExists ("My Plate"));
    EXPECT_EQ (store.listPresets(), juce::StringArray { "My Plate" });
    EXPECT_EQ (bar->getCurrentUserPreset(), "My Plate");
    EXPECT_EQ (bar->getCurrentFactoryIndex(), -1);
    EXPECT_EQ (box().getSelectedId(), 1000);
    EXPECT_EQ (box().getText(), "My Plate");

    // Cancel and a dismissal save nothing.
    for (const int answer : { 0, -1 })
    {
        bar->handleMenuResult (2);
        alerts.last().answer (answer, "Other");
        EXPECT_FALSE (store.presetExists ("Other"));
    }
}

TEST_F (PresetBarTest, SaveAsAnExistingNameAsksBeforeOverwriting)
{
    savePreset ("Alpha", 0.25f);
    makeBar();
    processor.setGain (0.8f);

    saveAs ("Alpha");
    // The first alert asked for the name, the second asks about overwriting. Nothing is written
    // until the second is answered with 1.
    ASSERT_EQ (alerts.count(), 2u);
    expectAlert (alerts.last(), "Overwrite preset", "A preset named \"Alpha\" already exists. Overwrite it?",
                 { "Overwrite", "Cancel" }, std::nullopt);

    alerts.last().answer (0);
    EXPECT_EQ (bar->getCurrentUserPreset(), "") << "cancel saves nothing";
    processor.setGain (0.1f);
    // Loads through the store and not through the bar, so the file is checked without making the
    // preset current.
    ASSERT_TRUE (store.loadPreset ("Alpha").wasOk());
    EXPECT_FLOAT_EQ (processor.gain(), 0.25f);

    processor.setGain (0.8f);
    // The leading space shows that the test for an existing file uses the cleaned name. With the
    // typed text it would find no match and overwrite without asking.
    saveAs (" Alpha");
    alerts.last().answer (1);
    EXPECT_EQ (bar->getCurrentUserPreset(), "Alpha");
    EXPECT_EQ (box().getSelectedId(), 1000);
    processor.setGain (0.1f);
    ASSERT_TRUE (store.loadPreset ("Alpha").wasOk());
    EXPECT_FLOAT_EQ (processor.gain(), 0.8f);
}

TEST_F (PresetBarTest, SaveAsRefusesNamesThatSanitiseToNothing)
{
    makeBar();
    bar->setCurrentFactoryPreset (0);

    // Spaces, dots and characters such as the quote, question mark, asterisk and colon are
    // stripped from names, and each of these has nothing left. An empty name must be refused
    // before it becomes a file name.
    for (const juce::String name : { "", "   ", "...", ". . .", " .. ", "\"?*:" })
    {
        alerts.clear();
        saveAs (name);
        // One alert for the name and one for the error. The factory preset stays current because
        // the failed save changes nothing.
        ASSERT_EQ (alerts.count(), 2u) << name;
        expectError ("Please enter a valid preset name.");
        EXPECT_TRUE (store.listPresets().isEmpty());
        EXPECT_EQ (bar->getCurrentFactoryIndex(), 0);
        EXPECT_EQ (box().getSelectedId(), 1);
    }

    // With onError set, the messages go there instead of an alert.
    std::vector<juce::String> errors;
    auto c = config();
    c.onError = [&errors] (const juce::String& message) { errors.push_back (message); };
    makeBar (std::move (c));
    alerts.clear();
    saveAs ("..");
    EXPECT_EQ (errors, std::vector<juce::String> { "Please enter a valid preset name." });
    EXPECT_EQ (alerts.count(), 1u) << "only the save-as alert";
}

TEST_F (PresetBarTest, RenameMovesTheCurrentPresetAndKeepsStoreMessages)
{
    savePreset ("Big Plate", 0.25f);
    savePreset ("Other", 0.75f);
    makeBar();
    // "Big Plate" sorts before "Other" and so has id 1000.
    pick (1000);

    bar->handleMenuResult (3);
    expectAlert (alerts.last(), "Rename preset", "New name for \"Big Plate\":", { "Rename", "Cancel" }, juce::String ("Big Plate"));

    // A rename onto another preset is refused and does not ask about overwriting, unlike Save As.
    // The current preset keeps its name.
    alerts.last().answer (1, "Other");
    expectError ("A preset named \"Other\" already exists.");
    EXPECT_EQ (bar->getCurrentUserPreset(), "Big Plate");

    // Only the letter case changes: on Linux another file name, so a real move.
    bar->handleMenuResult (3);
    alerts.last().answer (1, "big plate");
    // The list is sorted without regard to case: by character code "Other" would come before "big
    // plate".
    EXPECT_EQ (store.listPresets(), (juce::StringArray { "big plate", "Other" }));
    EXPECT_FALSE (store.fileFor ("Big Plate").existsAsFile());
    EXPECT_EQ (bar->getCurrentUserPreset(), "big plate");
    EXPECT_EQ (box().getSelectedId(), 1000);
    EXPECT_EQ (box().getText(), "big plate");

    bar->handleMenuResult (3);
    alerts.last().answer (1, " Bright   Hall ");
    EXPECT_EQ (bar->getCurrentUserPreset(), "Bright Hall");
    // "Bright Hall" still sorts first, so the other preset keeps id 1001. The list was rebuilt and
    // the renamed preset selected again.
    EXPECT_EQ (listedItems (box()).back(), "1001 Other");
    EXPECT_EQ (box().getText(), "Bright Hall");

    bar->handleMenuResult (3);
    alerts.last().answer (0, "Never");
    EXPECT_EQ (bar->getCurrentUserPreset(), "Bright Hall");
    EXPECT_FALSE (store.presetExists ("Never"));
}

TEST_F (PresetBarTest, DeleteLeavesNothingCurrent)
{
    savePreset ("Alpha", 0.25f);
    makeBar();
    // Makes a factory preset current before the saved one, to show that deleting does not fall
    // back to it.
    bar->setCurrentFactoryPreset (2);
    pick (1000);

    bar->handleMenuResult (4);
    expectAlert (alerts.last(), "Delete preset", "Delete the preset \"Alpha\"? This cannot be undone.",
                 { "Delete", "Cancel" }, std::nullopt);
    alerts.last().answer (0);
    EXPECT_TRUE (store.presetExists ("Alpha"));

    bar->handleMenuResult (4);
    alerts.last().answer (1);
    EXPECT_FALSE (store.presetExists ("Alpha"));
    EXPECT_EQ (bar->getCurrentUserPreset(), "");
    EXPECT_EQ (bar->getCurrentFactoryIndex(), -1) << "picking the saved preset had cleared it";
    EXPECT_EQ (box().getSelectedId(), 0);
    EXPECT_EQ (box().getText(), "") << "shows \"Presets\"";
    EXPECT_EQ (menuItems (bar->createMenu()),
               (std::vector<juce::String> { "1 Save (off)", "2 Save As...", "---", "3 Rename... (off)", "4 Delete... (off)" }));

    // A preset removed behind the bar's back: the store's message.
    savePreset ("Beta", 0.5f);
    // The store was written to directly, so the bar lists the new preset only after a refresh.
    bar->refreshList();
    pick (1000);
    bar->handleMenuResult (4);
    // The file vanishes while the question is open, so the deletion fails only when it is
    // confirmed.
    ASSERT_TRUE (store.fileFor ("Beta").deleteFile());
    alerts.last().answer (1);
    expectError ("That preset no longer exists.");
}

TEST_F (PresetBarTest, AnswersAfterTheBarIsGoneDoNothing)
{
    savePreset ("Alpha", 0.25f);
    makeBar();
    pick (1000);

    bar->handleMenuResult (2); // save as
    bar->handleMenuResult (3); // rename
    bar->handleMenuResult (4); // delete
    saveAs ("Alpha");          // save as, then overwrite
    // Indexes 0 to 2 are the save, rename and delete alerts. saveAs adds index 3, already
    // answered, and index 4, the question about overwriting.
    ASSERT_EQ (alerts.count(), 5u);

    // The callbacks outlive the bar and must notice that it is gone. If one still ran, the list
    // would gain "New", or "Alpha" would be renamed or deleted.
    bar.reset();
    alerts[0].answer (1, "New");
    alerts[1].answer (1, "Renamed");
    alerts[2].answer (1);
    alerts[4].answer (1);
    EXPECT_EQ (store.listPresets(), juce::StringArray { "Alpha" });
    EXPECT_EQ (alerts.count(), 5u);
}

//==============================================================================
// The real alert window and the real menu, as a user meets them.

juce::AlertWindow* modalAlert()
{
    // Walks the stack of modal components from the front, since other modal components can be open
    // too. Gives null when no alert is among them.
    auto& manager = *juce::ModalComponentManager::getInstance();
    for (int i = 0; i < manager.getNumModalComponents(); ++i)
        if (auto* alert = dynamic_cast<juce::AlertWindow*> (manager.getModalComponent (i)))
            return alert;
    return nullptr;
}

// Finds a button by its visible text among the alert's direct children; null when there is none.
juce::TextButton* buttonOf (juce::AlertWindow& alert, const juce::String& text)
{
    for (auto* child : alert.getChildren())
        if (auto* button = dynamic_cast<juce::TextButton*> (child))
            if (button->getButtonText() == text)
                return button;
    return nullptr;
}

TEST_F (PresetBarTest, TheModalAlertSavesWhenItsButtonIsPressed)
{
    makeBar();
    bar->setAlertPresenter (nullptr); // back to the modal alert
    // The alert and its modal state need an editor that is on the desktop and visible.
    editor.addToDesktop (0);
    editor.setVisible (true);

    bar->handleMenuResult (2);
    auto* alert = modalAlert();
    ASSERT_NE (alert, nullptr);
    EXPECT_TRUE (alert->isShowing());
    EXPECT_EQ (alert->getName(), "Save preset");
    ASSERT_NE (alert->getTextEditor ("name"), nullptr);
    alert->getTextEditor ("name")->setText ("From The Window", false);

    // A safe pointer turns null when its component is deleted, so it can tell that the window is
    // gone without touching it.
    juce::Component::SafePointer<juce::AlertWindow> window (alert);
    auto* save = buttonOf (*alert, "Save");
    ASSERT_NE (save, nullptr);
    // triggerClick only posts a message. The save happens while the loop below runs, so both
    // conditions have to be waited for.
    save->triggerClick();
    EXPECT_TRUE (kestrilon::test::pumpMessagesUntil ([&] { return store.presetExists ("From The Window") && window == nullptr; }))
        << "saved, and the window deleted once dismissed";
    EXPECT_EQ (bar->getCurrentUserPreset(), "From The Window");

    // The same window answered after the bar is gone.
    bar->handleMenuResult (2);
    alert = modalAlert();
    ASSERT_NE (alert, nullptr);
    window = alert;
    alert->getTextEditor ("name")->setText ("Too Late", false);
    // The click is posted but not yet handled when the bar goes. The window must still close and
    // be deleted, but its answer may no longer save.
    buttonOf (*alert, "Save")->triggerClick();
    bar.reset();
    EXPECT_TRUE (kestrilon::test::pumpMessagesUntil ([&] { return window == nullptr; }));
    EXPECT_FALSE (store.presetExists ("Too Late"));
    editor.removeFromDesktop();
}

TEST_F (PresetBarTest, AMenuChoiceAfterTheBarIsGoneDoesNothing)
{
    makeBar();
    editor.addToDesktop (0);
    editor.setVisible (true);

    // Nothing current: the first enabled item is "Save As...".
    for (const bool destroyFirst : { false, true })
    {
        // The menu opens without blocking and becomes the front modal component, which is how the
        // test gets hold of it to send keys.
        bar->showMenu();
        auto* menu = juce::ModalComponentManager::getInstance()->getModalComponent (0);
        ASSERT_NE (menu, nullptr);
        // Down moves to the first enabled item, skipping the disabled Save, and return chooses it.
        // The result comes later as a message, which leaves room to destroy the bar in between.
        menu->keyPressed (juce::KeyPress (juce::KeyPress::downKey));
        menu->keyPressed (juce::KeyPress (juce::KeyPress::returnKey));

        if (destroyFirst)
            bar.reset();
        kestrilon::test::pumpMessagesUntil ([] { return juce::ModalComponentManager::getInstance()->getNumModalComponents() == 0; });
        kestrilon::test::dispatchPendingMessages();

        if (destroyFirst)
        {
            // The alerts are not cleared between the passes, so the one counted here is from the
            // first pass.
            EXPECT_EQ (alerts.count(), 1u) << "no second alert";
        }
        else
        {
            ASSERT_EQ (alerts.count(), 1u);
            EXPECT_EQ (alerts.last().title(), "Save preset");
        }
    }
    editor.removeFromDesktop();
}

//==============================================================================
TEST_F (PresetBarTest, TheModifiedMarkerLightsOnlyWhileAPresetIsCurrentAndChanged)
{
    auto c = config();
    c.showModifiedMarker = true;
    makeBar (std::move (c));
    auto& dot = marker();
    EXPECT_EQ (dot.getTooltip(), "This preset has changed since it was loaded. Use Save to keep the changes.");
    EXPECT_EQ (bar->getTimerInterval(), 250);

    // Nothing current: never lights.
    processor.setGain (0.9f);
    bar->timerCallback();
    EXPECT_FALSE (dot.dirty);

    // Choosing a preset takes the present state as baseline, so the gain of 0.9 set before counts
    // as unchanged.
    bar->setCurrentFactoryPreset (0);
    EXPECT_FALSE (dot.dirty) << "clear right after a preset is chosen";

    // A step of a single-precision ulp at 0.9 is below 1e-6; two micro-steps are above.
    auto* gain = processor.state.getParameter ("gain");
    // getValue returns the normalised value, and the steps below are added on that scale.
    const float base = gain->getValue();
    gain->setValueNotifyingHost (base + 5.0e-7f);
    bar->timerCallback();
    EXPECT_FALSE (dot.dirty) << "within 1e-6";

    gain->setValueNotifyingHost (base + 0.01f);
    // Here the bar's own timer has to do the check; the 5000 ms are only an upper limit for a slow
    // machine.
    EXPECT_TRUE (kestrilon::test::pumpMessagesUntil ([&] { return dot.dirty; }, 5000)) << "the 4 Hz check lights it";
    // The start values are the opposite of the expected ones, so the check fails if the call
    // leaves them unwritten.
    bool interceptsSelf = false, interceptsChildren = true;
    dot.getInterceptsMouseClicks (interceptsSelf, interceptsChildren);
    EXPECT_TRUE (interceptsSelf) << "takes clicks (and shows its tooltip) while dirty";
    EXPECT_FALSE (interceptsChildren);

    // The marker compares with the baseline and keeps no record of edits, so returning to the old
    // value clears it. It then also stops taking clicks.
    gain->setValueNotifyingHost (base);
    bar->timerCallback();
    EXPECT_FALSE (dot.dirty) << "moving back clears it";
    dot.getInterceptsMouseClicks (interceptsSelf, interceptsChildren);
    EXPECT_FALSE (interceptsSelf);

    gain->setValueNotifyingHost (base + 0.01f);
    bar->timerCallback();
    bar->setCurrentFactoryPreset (-1);
    EXPECT_FALSE (dot.dirty) << "nothing current again";

    // Saving as makes the new preset current and clean.
    bar->setCurrentFactoryPreset (1);
    gain->setValueNotifyingHost (base + 0.2f);
    bar->timerCallback();
    ASSERT_TRUE (dot.dirty);
    saveAs ("Kept");
    EXPECT_FALSE (dot.dirty);
}

TEST_F (PresetBarTest, LayoutGivesTheButtonsTheirWidths)
{
    struct Case { int height; bool marker; int buttonWidth; int markerWidth; };
    // The button is as wide as the bar is high, limited to 24 to 40; the marker likewise, limited
    // to 16 to 24. With gaps of 4, a bar of 300 x 30 has the button at x 270, the marker from 242
    // to 266, and the box from 0 to 238.
    const Case cases[] = {
        { 20, true, 24, 20 }, { 30, true, 30, 24 }, { 50, true, 40, 24 },
        { 20, false, 24, 0 }, { 30, false, 30, 0 }, { 10, true, 24, 16 },
    };
    for (const auto& c : cases)
    {
        auto cfg = config();
        cfg.showModifiedMarker = c.marker;
        makeBar (std::move (cfg));
        bar->setBounds (0, 0, 300, c.height);

        const auto buttonBounds = childNamed ("Presets menu").getBounds();
        EXPECT_EQ (buttonBounds, juce::Rectangle<int> (300 - c.buttonWidth, 0, c.buttonWidth, c.height)) << c.height;
        int boxRight = buttonBounds.getX() - 4;
        if (c.marker)
        {
            EXPECT_EQ (marker().getBounds(), juce::Rectangle<int> (boxRight - c.markerWidth, 0, c.markerWidth, c.height)) << c.height;
            boxRight -= c.markerWidth + 4;
        }
        EXPECT_EQ (box().getBounds(), juce::Rectangle<int> (0, 0, boxRight, c.height)) << c.height;
    }

    // Narrower than the buttons: nothing gets a negative size.
    auto cfg = config();
    cfg.showModifiedMarker = true;
    makeBar (std::move (cfg));
    // The button takes 30 of the 40 pixels and the gap 4. The marker would like 24 but gets the
    // remaining 6, and the box ends with width 0.
    bar->setBounds (0, 0, 40, 30);
    EXPECT_EQ (childNamed ("Presets menu").getBounds(), juce::Rectangle<int> (10, 0, 30, 30));
    EXPECT_EQ (marker().getBounds(), juce::Rectangle<int> (0, 0, 6, 30));
    EXPECT_EQ (box().getWidth(), 0);
}

TEST_F (PresetBarTest, MenuButtonAndMarkerPaintInTheSkin)
{
    const auto& skin = lookAndFeel.skin;
    auto cfg = config();
    cfg.showModifiedMarker = true;
    makeBar (std::move (cfg));
    bar->setBounds (0, 0, 300, 40);

    // Button 40 x 40: dots of diameter 5.2 centred at x 20, y 9.6, 20 and 30.4.
    auto& button = childNamed ("Presets menu");
    const auto image = kestrilon::test::paintToImage (button);
    kestrilon::test::ImageOnFailure keep (image, "menuButton");
    using kestrilon::test::coloursNear;
    using kestrilon::test::pixelAt;
    // Each row lies within the dots' radius of 2.6: 10 and 30 are 0.4 away from the centres 9.6
    // and 30.4. The rows 15 and 25 are at least 5 away from any centre and show the surface.
    for (const int y : { 10, 20, 30 })
        EXPECT_TRUE (coloursNear (pixelAt (image, 20, y), skin.colours[4], 8)) << "dot at y " << y;
    for (const int y : { 15, 25 })
        EXPECT_TRUE (coloursNear (pixelAt (image, 20, y), skin.colours[2])) << "surface between dots at y " << y;
    EXPECT_TRUE (coloursNear (pixelAt (image, 8, 20), skin.colours[2])) << "surface beside the dots";
    EXPECT_TRUE (coloursNear (pixelAt (image, 1, 20), skin.colours[3], 8)) << "outline";
    EXPECT_EQ (pixelAt (image, 0, 20).getAlpha(), 0) << "the frame is inset by 1";

    // The marker paints nothing while clean, and a framed dot of 0.32 x 22 = 7 px while dirty.
    auto& dot = marker();
    // At height 40 the marker has reached its greatest width of 24. The frame inset of 1 on both
    // sides leaves the 22 from which the dot is sized.
    ASSERT_EQ (dot.getBounds().getWidth(), 24);
    EXPECT_EQ (kestrilon::test::countDifferingPixels (kestrilon::test::paintToImage (dot),
                                                      juce::Image (juce::Image::ARGB, 24, 40, true)), 0);
    // Without a current preset the marker would stay dark, so one is chosen first and the gain
    // changed after it.
    bar->setCurrentFactoryPreset (0);
    processor.setGain (0.95f);
    bar->timerCallback();
    ASSERT_TRUE (dot.dirty);
    const auto dirtyImage = kestrilon::test::paintToImage (dot);
    kestrilon::test::ImageOnFailure keepMarker (dirtyImage, "marker");
    // The dot is centred at (12, 20) with a radius of about 3.5, so (12, 26), 6 pixels lower, is
    // outside it.
    EXPECT_TRUE (coloursNear (pixelAt (dirtyImage, 12, 20), skin.colours[4], 8)) << "dot";
    EXPECT_TRUE (coloursNear (pixelAt (dirtyImage, 12, 26), skin.colours[2])) << "surface around the dot";
    EXPECT_TRUE (coloursNear (pixelAt (dirtyImage, 1, 20), skin.colours[3], 8)) << "outline";
}

} // namespace
} // namespace tavo_ui
