// What the reverb editor remembers and where: the skin in the state and the settings file, the zoom
// on every layout and when it closes, all keys in the one settings file; the zoom and skin menu and
// the right-click that opens it anywhere but in a text field.
#include "tests/reverb/PlateEditorTestSupport.h"

#include "tavo_ui/skins/SkinRegistry.h"

namespace
{

using namespace kestrilon;
using namespace kestrilon::test;
using namespace kestrilon::test::editor;

using EditorSettings = EditorTest;

// Each open() builds a new PlateEditor on the same processor, so a skin stored in the state
// outlives the editor that put it there. open() also constructs the new editor before it releases
// the old one, hence the explicit reset() between the steps.
TEST_F (EditorSettings, WritesTheResolvedSkinIntoTheStateAtOpen)
{
    auto& e = open();
    EXPECT_EQ (processor.parameters.state.getProperty ("theme").toString(), "tavoSteel") << "the preferred skin";
    EXPECT_EQ (e.getTavoLookAndFeel().skin.id, "tavoSteel");
    // Compared by address: the editor must have installed the very object that
    // getTavoLookAndFeel() returns, not an equal one.
    EXPECT_EQ (&e.getLookAndFeel(), &e.getTavoLookAndFeel());
    editor.reset();

    writeSettings ([] (juce::PropertiesFile& f) { f.setValue ("theme", "nightwire"); });
    // The first open left "tavoSteel" in the state, and that would win over the file. Without this
    // removal the settings file's skin would never be consulted.
    processor.parameters.state.removeProperty ("theme", nullptr);
    EXPECT_EQ (open().getTavoLookAndFeel().skin.id, "nightwire") << "the settings file's skin when the state has none";
    EXPECT_EQ (processor.parameters.state.getProperty ("theme").toString(), "nightwire");
    editor.reset();

    // The file was given "nightwire" and the state now says "brasswork", so the result tells which
    // of the two was preferred.
    setStateProperty ("theme", "brasswork");
    EXPECT_EQ (open().getTavoLookAndFeel().skin.id, "brasswork") << "the project's skin first";
}

TEST_F (EditorSettings, RemembersTheZoomOnEveryLayoutAndWhenItCloses)
{
    auto& e = open();
    // At 100% the editor is 1000 wide, so 1250 / 1000 gives 1.25. The height follows from 782 *
    // 1.25 = 977.5, rounded up to 978; in the same way 782 * 1.5 = 1173 below.
    e.setSize (1250, 978);
    EXPECT_NEAR ((double) processor.parameters.state.getProperty ("editorZoom"), 1.25, 1e-9);
    EXPECT_FALSE (settings()->containsKey ("zoom")) << "a resize alone does not write the settings file";
    // A second size, different from the first, so that 1.5 in the file can only be the zoom held
    // at closing and not the earlier 1.25.
    e.setSize (1500, 1173);
    editor.reset();
    EXPECT_NEAR (settings()->getDoubleValue ("zoom"), 1.5, 1e-9) << "written when the editor closes";
}

TEST_F (EditorSettings, ZoomMenuListsTheStepsAndTheSkins)
{
    // Zoom and skin are put in the state before opening, because the ticks in the menu are
    // expected to reflect what the editor took up from there.
    setStateProperty ("editorZoom", 1.25);
    setStateProperty ("theme", "tavoMineral");
    auto& e = open();
    auto menu = e.buildZoomMenu();
    const auto entries = itemsOf (menu);
    // One header, six zoom steps and the skin submenu make eight entries.
    ASSERT_EQ (entries.size(), 8u);
    EXPECT_TRUE (entries[0].header);
    EXPECT_EQ (entries[0].text, "Zoom");
    const char* texts[] = { "70%", "85%", "100%", "125%", "150%", "200%" };
    for (int i = 0; i < 6; ++i)
    {
        // The header takes entry 0, so step i sits at entry i + 1. The ticked 125% is i = 3, found
        // at entry 4 with id 23043.
        EXPECT_EQ (entries[(size_t) i + 1].id, 23040 + i);
        EXPECT_EQ (entries[(size_t) i + 1].text, texts[i]);
        EXPECT_EQ (entries[(size_t) i + 1].ticked, i == 3);
    }
    EXPECT_EQ (entries[7].text, "Skin");
    ASSERT_NE (entries[7].subMenu, nullptr);

    const auto skins = itemsOf (*entries[7].subMenu);
    const auto& registry = tavo_ui::skinRegistry();
    ASSERT_EQ (skins.size(), registry.size());
    for (size_t j = 0; j < registry.size(); ++j)
    {
        // 0x5400 is 21504, the base that the other tests write in decimal. Skin ids follow the
        // registry's order, so reordering the registry changes which skin an id selects.
        EXPECT_EQ (skins[j].id, 0x5400 + (int) j);
        EXPECT_EQ (skins[j].text, registry[j].displayName);
        EXPECT_EQ (skins[j].ticked, registry[j].id == "tavoMineral");
    }
}

TEST_F (EditorSettings, ChoosingAZoomResizesAndStoresItAtOnce)
{
    auto& e = open();
    e.handleZoomMenuResult (23040 + 3);
    EXPECT_EQ (e.getWidth(), 1250);
    EXPECT_EQ (e.getHeight(), 978);
    // Unlike a plain resize, a zoom chosen from the menu is in the settings file while the editor
    // is still open.
    EXPECT_NEAR (settings()->getDoubleValue ("zoom"), 1.25, 1e-9);
    EXPECT_NEAR ((double) processor.parameters.state.getProperty ("editorZoom"), 1.25, 1e-9);

    // Ids that match no entry must change nothing: 0 is what JUCE reports for a dismissed menu,
    // 23046 is one past the last zoom step and 23039 one below the first. 21514 is out of range
    // just as long as the registry has at most ten skins; an eleventh would make it a valid
    // choice.
    for (const int nothing : { 0, 23040 + 6, 23039, 21504 + 10, 1, -5 })
    {
        e.handleZoomMenuResult (nothing);
        EXPECT_EQ (e.getWidth(), 1250) << nothing;
        EXPECT_EQ (e.getTavoLookAndFeel().skin.id, "tavoSteel") << nothing;
    }
}

TEST_F (EditorSettings, ChoosingASkinStoresItAndRecoloursTheEditor)
{
    auto& e = open();
    const auto& registry = tavo_ui::skinRegistry();
    // The skin is looked up by id, so the test does not depend on its place in the registry. If it
    // is missing, find_if gives end() and index equals size(), which the assertion below stops
    // before a wrong id is sent.
    const auto index = (int) (std::find_if (registry.begin(), registry.end(), [] (const auto& s) { return s.id == "neonGrid86"; }) - registry.begin());
    ASSERT_LT (index, (int) registry.size());

    auto* lookAndFeel = &e.getTavoLookAndFeel();
    e.handleZoomMenuResult (21504 + index);
    EXPECT_EQ (&e.getTavoLookAndFeel(), lookAndFeel) << "the same look-and-feel, new colours";
    const auto& skin = e.getTavoLookAndFeel().skin;
    EXPECT_EQ (skin.id, "neonGrid86");
    EXPECT_EQ (processor.parameters.state.getProperty ("theme").toString(), "neonGrid86");
    EXPECT_EQ (settings()->getValue ("theme"), "neonGrid86");

    // These parts take different palette entries, and the divider's value adds an alpha of 199, so
    // a part left out of the recolouring shows up as a mismatch with the new skin.
    EXPECT_EQ (e.getTitleLabel().findColour (juce::Label::textColourId), skin.colours[7]);
    EXPECT_EQ (e.getUpdateButton().findColour (juce::TextButton::textColourOffId), skin.colours[4]);
    EXPECT_EQ (e.getSectionCaptions()[2]->findColour (juce::Label::textColourId), skin.colours[4]);
    EXPECT_EQ (e.getFocusedKnob (4).label.findColour (juce::Label::textColourId), skin.colours[6]);
    EXPECT_EQ (e.getDivider (1).valueLabel.findColour (juce::Label::textColourId), skin.colours[6].withAlpha ((juce::uint8) 199));
    EXPECT_EQ (e.getThumbnail (2).getBandColour(), skin.accents[2]);
    // Painted at scale 1, so the pixel position is also the position in the editor. This checks
    // what is drawn, beyond the colours the components report.
    auto image = paintToImage (e, 1.0f);
    ImageOnFailure keep (image, "neonGrid86");
    EXPECT_TRUE (coloursNear (pixelAt (image, 760, 40), skin.colours[1]));

    // The skin already ticked: applied again, nothing else changes.
    settings()->removeValue ("theme");
    // The key was just removed from the file, so finding it again shows that applySkin() writes it
    // even when the skin does not change.
    e.applySkin ("neonGrid86");
    EXPECT_EQ (e.getTavoLookAndFeel().skin.id, "neonGrid86");
    EXPECT_EQ (settings()->getValue ("theme"), "neonGrid86");
    // No zoom was chosen, so the width is still that of 100%: applying a skin must not resize the
    // editor.
    EXPECT_EQ (e.getWidth(), 1000);
}

TEST_F (EditorSettings, KeepsEveryKeyInOneSettingsFileUnderTheUsersConfigFolder)
{
    auto& e = open();
    e.applySkin ("driftwood77");
    // Switching the automatic check on also starts a check, and that is what writes
    // "lastUpdateCheck"; no call here sets that key directly.
    e.setAutoUpdateCheck (true);
    e.applyZoom (0.85);
    // Closed before the file is read, so that what the editor writes on closing is included.
    editor.reset();

    const auto file = settingsFile();
    // The path is spelled out instead of derived from the options, so a changed folder or file
    // name fails here and does not silently orphan users' settings.
    EXPECT_EQ (file, juce::File::getSpecialLocation (juce::File::userHomeDirectory)
                         .getChildFile (".config/Kestrilon/Kestrilon UI.settings"));
    ASSERT_TRUE (file.existsAsFile());
    const auto keys = settings()->getAllProperties().getAllKeys();
    for (const char* key : { "theme", "zoom", "autoUpdateCheck", "lastUpdateCheck" })
        EXPECT_TRUE (keys.contains (key)) << key;
    // The search is not recursive: files in subfolders are not counted, but a stray file beside
    // the settings makes this fail.
    EXPECT_EQ (file.getParentDirectory().findChildFiles (juce::File::findFiles, false).size(), 1)
        << "no second settings file";
}

TEST_F (EditorSettings, ARightClickAnywhereButATextFieldOpensTheZoomMenu)
{
    setStateProperty ("editorZoom", 1.5);
    auto& e = open();
    // getComponentAt() finds nothing in an invisible component, so the hit tests below need this.
    e.setVisible (true);
    auto* catcher = e.getMenuCatcher();
    ASSERT_NE (catcher, nullptr);
    EXPECT_EQ (catcher->getParentComponent(), &e);
    // A higher child index lies further in front, so the catcher is asked before the canvas and
    // whatever the canvas contains.
    EXPECT_EQ (e.getIndexOfChildComponent (catcher), e.getIndexOfChildComponent (&e.getCanvas()) + 1) << "right above the canvas";

    // getLocalPoint() goes through the positions and transforms of the parents in between, so the
    // points stay right at the 150% zoom set above.
    const auto inWindow = [&] (juce::Component& c) { return e.getLocalPoint (&c, c.getLocalBounds().getCentre()); };
    {
        // The right button counts as held until this block ends. The same knob position then
        // yields the catcher inside the block and the slider after it.
        ModifiersHeld right (juce::ModifierKeys (juce::ModifierKeys::rightButtonModifier));
        EXPECT_EQ (e.getComponentAt (inWindow (e.getGlobalKnob (2).slider)), catcher) << "on a knob";
        EXPECT_EQ (e.getComponentAt (inWindow (e.getThumbnail (1))), catcher) << "on a card";
        EXPECT_EQ (e.getComponentAt (inWindow (e.getPlateView())), catcher) << "on the plate view";

        auto& divider = e.getDivider (1);
        divider.showTextEditor();
        auto* field = divider.valueLabel.getCurrentTextEditor();
        ASSERT_NE (field, nullptr);
        EXPECT_EQ (e.getComponentAt (inWindow (*field)), field) << "a text box being edited keeps its own menu";
        divider.valueLabel.hideEditor (true);
    }
    EXPECT_EQ (e.getComponentAt (inWindow (e.getGlobalKnob (2).slider)), &e.getGlobalKnob (2).slider)
        << "left clicks pass straight through";

    // The handler is called directly, without a hit test. dismissAllActiveMenus() returns true
    // just when a menu was open, which serves as the proof; the pending messages are then run so
    // the closed menu is finished with before the next one.
    catcher->mouseDown (makeMouseEvent (*catcher, { 300.0f, 200.0f }, juce::ModifierKeys (juce::ModifierKeys::rightButtonModifier)));
    EXPECT_TRUE (juce::PopupMenu::dismissAllActiveMenus()) << "the zoom and skin menu opened";
    dispatchPendingMessages();

    e.mouseDown (makeMouseEvent (e, { 5.0f, 770.0f }, juce::ModifierKeys (juce::ModifierKeys::rightButtonModifier)));
    EXPECT_TRUE (juce::PopupMenu::dismissAllActiveMenus()) << "the editor's own right-click opens it too";
    dispatchPendingMessages();
}

} // namespace
