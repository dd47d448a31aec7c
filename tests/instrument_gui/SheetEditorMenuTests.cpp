// The instrument editor's menus: the version menu and the zoom-and-skin popup as built (items,
// ticks, results), where a right-click goes, the version label's click, and opening and closing
// the editor while its first render runs.
#include "tests/instrument_gui/EditorTestSupport.h"

#include "tavo_ui/skins/SkinRegistry.h"

#include <gtest/gtest.h>

namespace kestrilon::test
{
namespace
{

// Flattens a popup menu into one string, each item as text:id with ":ticked" or ":header" added
// and "-" for a separator, so a whole submenu can be compared at once. The first two tests build
// the editor's menus without showing them, hand item ids to the result handlers and read the
// outcome from the editor's size and the stored zoom or theme. The next two check where clicks
// land, by hit tests and by mouse events passed straight to the editor. The last one closes and
// reopens the editor around running renders, then changes a parameter with no editor left.
juce::String describe (const juce::PopupMenu& menu)
{
    juce::StringArray parts;
    for (const auto& item : itemsOf (menu))
        parts.add (item.separator ? juce::String ("-")
                                  : item.text + ":" + juce::String (item.id) + (item.ticked ? ":ticked" : "")
                                        + (item.header ? ":header" : ""));
    return parts.joinIntoString ("|");
}

/** The item's submenu as describe gives it; empty when it opens none. */
juce::String submenuOf (const MenuItemSeen& item)
{
    return item.subMenu != nullptr ? describe (*item.subMenu) : juce::String();
}

TEST (SheetEditorMenus, TheVersionMenuHoldsCheckNowAndTheZoomSubmenuOnly)
{
    EditorRig::Options options;
    options.zoom = 1.25;
    options.prepare = false;
    EditorRig rig (options);
    auto& e = *rig.editor;
    const auto config = e.versionMenuConfig();
    const auto menu = tavo_ui::VersionMenu::buildMenu (config);
    const auto items = itemsOf (menu);
    ASSERT_EQ (items.size(), 3u);
    EXPECT_EQ (items[0].id, 2);
    EXPECT_EQ (items[0].text, "Check now");
    EXPECT_TRUE (items[1].separator);
    EXPECT_EQ (items[2].text, "Zoom");
    // Zoom ids count up from 23040 in step order, so 125% at index 3 is 23043, and the tick sits
    // there because the rig opened at 1.25.
    EXPECT_EQ (submenuOf (items[2]), "70%:23040|85%:23041|100%:23042|125%:23043:ticked|150%:23044|200%:23045");

    // Results: a zoom step resizes and is remembered; "Check now" checks.
    EXPECT_TRUE (tavo_ui::VersionMenu::handleResult (config, 23040 + 5));
    // Index 5 is 200%. The editor is 940 by 772 at 100%, which doubles to 1880 by 1544.
    EXPECT_EQ (e.getWidth(), 1880);
    EXPECT_EQ (e.getHeight(), 1544);
    // A second store made over the same parameter tree reads the value back, which shows that the
    // step was stored and not only applied to the window.
    EXPECT_NEAR (tavo_ui::EditorZoomStore (rig.processor.parameterTree(), "Kestrilon Instrument", {}).getZoom(), 2.0, 1e-9);
    EXPECT_TRUE (tavo_ui::VersionMenu::handleResult (config, 2));
    EXPECT_EQ (rig.checkedVersions.size(), 1);
    EXPECT_FALSE (tavo_ui::VersionMenu::handleResult (config, 1)) << "no automatic-check toggle";
    EXPECT_FALSE (tavo_ui::VersionMenu::handleResult (config, 4)) << "no about item";
    EXPECT_FALSE (tavo_ui::VersionMenu::handleResult (config, tavo_ui::VersionMenu::firstSkinItemId)) << "no skins";
    // The zoom is remembered, so 100% is put back before the test ends.
    e.setZoom (1.0);
}

TEST (SheetEditorMenus, TheZoomAndSkinPopupTicksTheStepAndSkinInUse)
{
    EditorRig::Options options;
    options.zoom = 1.25;
    options.prepare = false;
    options.skinId = "brasswork";
    EditorRig rig (options);
    auto& e = *rig.editor;

    const auto menu = e.buildZoomMenu();
    auto items = itemsOf (menu);
    // One header, six zoom steps and the Skin entry make eight; the loop below adds 1 to each
    // index to get past the header.
    ASSERT_EQ (items.size(), 8u);
    EXPECT_TRUE (items[0].header);
    EXPECT_EQ (items[0].text, "Zoom");
    const char* texts[] = { "70%", "85%", "100%", "125%", "150%", "200%" };
    for (int i = 0; i < 6; ++i)
    {
        EXPECT_EQ (items[(size_t) i + 1].id, 23040 + i);
        EXPECT_EQ (items[(size_t) i + 1].text, texts[i]);
        EXPECT_TRUE (items[(size_t) i + 1].enabled);
        EXPECT_EQ (items[(size_t) i + 1].ticked, i == 3) << texts[i];
    }
    EXPECT_EQ (items[7].text, "Skin");
    juce::StringArray skins;
    const auto& registry = tavo_ui::skinRegistry();
    // Skin ids follow registry order from 21504. The expected text is put together in the form
    // describe gives, so a skin added to the registry needs no change here.
    for (int j = 0; j < (int) registry.size(); ++j)
        skins.add (registry[(size_t) j].displayName + ":" + juce::String (21504 + j)
                   + (registry[(size_t) j].id == "brasswork" ? ":ticked" : ""));
    EXPECT_EQ (submenuOf (items[7]), skins.joinIntoString ("|"));

    // 1100 is within 0.01 of no step.
    e.setSize (1100, 903);
    // The menu is built again because the ticks are set while it is built. 1100 / 940 is about
    // 1.17, which lies between the 100% and 125% steps.
    for (const auto& item : itemsOf (e.buildZoomMenu()))
        EXPECT_FALSE (item.ticked && item.id >= 23040) << item.text;

    // Results.
    e.handleZoomMenuResult (23040 + 1);
    // 85% of 940 is 799.
    EXPECT_EQ (e.getWidth(), 799);
    const auto theme = rig.processor.parameterTree().state.getProperty ("theme").toString();
    // Ids that must change neither size nor theme: 0, which JUCE gives for a dismissed menu, the
    // ids just past the last zoom step and the last skin, the one just below the first skin, the
    // version menu's "Check now" and a negative one.
    for (const int nothing : { 0, 23040 + 6, 21504 + (int) registry.size(), 21503, 2, -1 })
    {
        e.handleZoomMenuResult (nothing);
        EXPECT_EQ (e.getWidth(), 799) << nothing;
        EXPECT_EQ (rig.processor.parameterTree().state.getProperty ("theme").toString(), theme) << nothing;
    }
    e.handleZoomMenuResult (21504);
    EXPECT_EQ (rig.processor.parameterTree().state.getProperty ("theme").toString(), registry[0].id);
    e.setZoom (1.0);
}

/** The component a right-click at this editor point reaches: the catcher (for the popup) or the
    one underneath. */
juce::Component* rightClickTarget (SheetEditor& e, juce::Point<int> at)
{
    // The hit test depends on the mouse buttons held, so the modifier must stay set until
    // getComponentAt has returned; a named local lasts that long, a temporary would not.
    const ModifiersHeld right (juce::ModifierKeys (juce::ModifierKeys::rightButtonModifier));
    return e.getComponentAt (at);
}

TEST (SheetEditorMenus, ARightClickOpensThePopupExceptOnTheTimelineAndAnEditedPath)
{
    EditorRig::Options options;
    options.zoom = 1.5;
    options.prepare = false;
    EditorRig rig (options);
    auto& e = *rig.editor;
    // getLocalArea allows for transforms between the control and the editor, so the points are
    // right at 150% zoom too.
    auto centreOf = [&] (juce::Component& c) { return e.getLocalArea (&c, c.getLocalBounds()).getCentre(); };
    auto isCatcher = [] (juce::Component* c) { return dynamic_cast<SheetEditor::MenuCatcher*> (c) != nullptr; };

    auto& timeline = e.getDesigner().getTimeline();
    auto& sheet = e.getSheetView();
    EXPECT_EQ (rightClickTarget (e, centreOf (timeline)), &timeline);
    EXPECT_TRUE (isCatcher (rightClickTarget (e, centreOf (sheet)))) << "Edit Path off";
    EXPECT_TRUE (isCatcher (rightClickTarget (e, centreOf (rig.child<juce::Slider> ("width")))));
    EXPECT_TRUE (isCatcher (rightClickTarget (e, { 5, 5 }))) << "the header";
    EXPECT_TRUE (isCatcher (rightClickTarget (e, centreOf (*e.getPresetBar()))));

    // triggerClick only posts the click, so messages have to be dispatched before path editing is
    // on.
    rig.child<juce::ToggleButton> ("scrapeDesign").triggerClick();
    dispatchPendingMessages();
    ASSERT_TRUE (sheet.display.isPathEditMode());
    const auto onSheet = rightClickTarget (e, centreOf (sheet));
    // The hit may be the sheet view or a component inside it, and both count.
    EXPECT_TRUE (onSheet == &sheet || sheet.isParentOf (onSheet)) << "with Edit Path on, the sheet view takes it";
    EXPECT_TRUE (isCatcher (rightClickTarget (e, centreOf (rig.child<juce::Slider> ("width")))));

    // The filter itself.
    EXPECT_TRUE (e.menuClickPassesTo (&timeline));
    EXPECT_TRUE (e.menuClickPassesTo (&sheet.display));
    EXPECT_FALSE (e.menuClickPassesTo (nullptr));
    EXPECT_FALSE (e.menuClickPassesTo (&e.getKeyStrip()));

    // A left click goes to the control, never to the catcher.
    EXPECT_FALSE (isCatcher (e.getComponentAt (centreOf (rig.child<juce::Slider> ("width")))));
}

TEST (SheetEditorMenus, ALeftClickOnTheVersionLabelOpensTheVersionMenu)
{
    EditorRig::Options options;
    options.prepare = false;
    EditorRig rig (options);
    auto& label = rig.child<juce::Label> ("versionLabel");
    auto* modals = juce::ModalComponentManager::getInstance();
    // An open popup menu is a modal component, so the count rises by one when the menu opens.
    const int before = modals->getNumModalComponents();

    // A right button, or a release outside the label, opens nothing.
    rig.editor->mouseUp (makeMouseEvent (label, { 10.0f, 10.0f }, juce::ModifierKeys (juce::ModifierKeys::rightButtonModifier)));
    rig.editor->mouseUp (makeMouseEvent (label, { 90.0f, 10.0f }, juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier)));
    rig.editor->mouseUp (makeMouseEvent (*rig.editor, { 10.0f, 10.0f }, juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier)));
    dispatchPendingMessages();
    EXPECT_EQ (modals->getNumModalComponents(), before);

    rig.editor->mouseUp (makeMouseEvent (label, { 10.0f, 10.0f }, juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier)));
    dispatchPendingMessages();
    EXPECT_EQ (modals->getNumModalComponents(), before + 1);
    // The menu goes away through the message loop, so the test waits for the old count before the
    // rig is destroyed.
    juce::PopupMenu::dismissAllActiveMenus();
    pumpMessagesUntil ([&] { return modals->getNumModalComponents() == before; });
}

TEST (SheetEditorLifecycle, OpeningAndClosingTwentyTimesWhileARenderRuns)
{
    EditorRig::Options options;
    options.onDesktop = false;
    EditorRig rig (options);
    for (int i = 0; i < 20; ++i)
    {
        rig.close();
        rig.open (i % 2 == 0);
        if (i % 3 == 0)
        {
            rig.blocks (2);
            rig.tick();
        }
        // On passes 0, 5, 10 and 15 the next close comes once a render has made progress, or after
        // 2 s at most; the result is ignored, so a timeout fails nothing. Most other passes close
        // the editor soon after opening it.
        if (i % 5 == 0)
            pumpMessagesUntil ([&] { return rig.editor->getExporter().progress.load() > 0.0f; }, 2000);
    }
    // The editor left by the last pass must still finish its own render after all those
    // interrupted ones.
    ASSERT_TRUE (rig.waitForCurrentRender());
    rig.tick();
    EXPECT_EQ (rig.exportStatus(), "Ready to drag");
    rig.close();
    // Nothing of the editors reaches the processor any more.
    rig.processor.getParameters()[3]->setValueNotifyingHost (0.3f);
    dispatchPendingMessages();
}

} // namespace
} // namespace kestrilon::test
