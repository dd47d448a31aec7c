/*
 * Checks the two per-editor stores, one for the skin and one for the zoom, which read from the
 * plugin's state tree first, then from a settings file, and last from a default. The fixture gives
 * each test a fresh processor and an emptied config folder, so a test starts with neither source
 * set. Tests then put values into the tree directly and into the file through a helper, and ask
 * the store what it returns. The setters differ: the skin goes to the state tree and the zoom to
 * the file. Later tests feed the file damaged content and follow where the refused file goes.
 */
#include "tavo_ui/stores/EditorStores.h"

#include "tests/tavo_ui/TestProcessor.h"

#include <gtest/gtest.h>

namespace tavo_ui
{
namespace
{

using test::TestProcessor;

// Root of all settings files here. SetUp deletes this whole folder, so it must only be resolved
// under the temporary HOME that SetUp checks for.
juce::File configFolder()
{
    return juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile (".config");
}

// Builds the expected path by hand instead of asking uiSettingsOptions, so the tests compare two
// independent results. For "Kestrilon" it gives .config/Kestrilon/Kestrilon UI.settings.
juce::File settingsFile (const juce::String& name)
{
    return configFolder().getChildFile (name).getChildFile (name + " UI.settings");
}

// Writes through its own PropertiesFile, separate from the store under test, as a value saved by
// another editor would arrive. The explicit save puts it on disk before the caller's next read. A
// failing ASSERT here leaves only this helper, and the calling test carries on.
void writeSetting (const juce::String& settingsName, const juce::String& key, const juce::var& value)
{
    juce::PropertiesFile file (uiSettingsOptions (settingsName));
    file.setValue (key, value);
    ASSERT_TRUE (file.save());
}

class EditorStoresTest : public ::testing::Test
{
protected:
    TestProcessor processor { "Kestrilon" };

    void SetUp() override
    {
        // Must stay ahead of the delete: a failed ASSERT returns from SetUp, so a run with the
        // real home folder stops before its .config is removed.
        ASSERT_TRUE (juce::File::getSpecialLocation (juce::File::userHomeDirectory).getFileName().startsWith ("kestrilon_tests_home_"))
            << "tests must run in a temporary HOME";
        configFolder().deleteRecursively();
    }
};

TEST_F (EditorStoresTest, SettingsFileLivesInTheUsersConfigFolder)
{
    const auto options = uiSettingsOptions ("Kestrilon Instrument");
    EXPECT_EQ (options.applicationName, "Kestrilon Instrument UI");
    EXPECT_EQ (options.filenameSuffix, "settings");
    EXPECT_EQ (options.osxLibrarySubFolder, "Application Support");
    EXPECT_FALSE (options.commonToAllUsers);
    EXPECT_FALSE (options.ignoreCaseOfKeyNames);
    EXPECT_FALSE (options.doNotSave);
    EXPECT_EQ (options.millisecondsBeforeSaving, 3000);
    EXPECT_EQ (options.storageFormat, juce::PropertiesFile::storeAsXML);
    EXPECT_EQ (options.processLock, nullptr);
    EXPECT_EQ (options.getDefaultFile(), settingsFile ("Kestrilon Instrument"));

    // The store is given the plain settings name; the " UI" part is added on the way to the file.
    EditorThemeStore themes (processor.state, "Kestrilon", "tavoSteel");
    EXPECT_EQ (themes.openUiSettings()->getFile(), settingsFile ("Kestrilon"));
}

TEST_F (EditorStoresTest, SkinIdComesFromStateThenFileThenPreference)
{
    // With neither state nor file set, the preferred id decides. An empty id and one with the
    // wrong case, "TavoSteel", both give "tavoModern", so the preference is matched exactly
    // against the known skins.
    EXPECT_EQ (EditorThemeStore (processor.state, "Kestrilon", "tavoSteel").getSkinId(), "tavoSteel");
    EXPECT_EQ (EditorThemeStore (processor.state, "Kestrilon", "").getSkinId(), "tavoModern");
    EXPECT_EQ (EditorThemeStore (processor.state, "Kestrilon", "TavoSteel").getSkinId(), "tavoModern");

    // Created before the file is written, yet it returns "brasswork" below: the file is looked up
    // when the id is asked for, not once at construction.
    EditorThemeStore store (processor.state, "Kestrilon", "tavoSteel");
    writeSetting ("Kestrilon", "theme", "brasswork");
    EXPECT_EQ (store.getSkinId(), "brasswork");

    // The id now sits in the state's "theme" property, which outranks the file that still says
    // "brasswork".
    store.setSkinId ("nightwire");
    EXPECT_EQ (processor.state.state.getProperty ("theme").toString(), "nightwire");
    EXPECT_EQ (store.getSkinId(), "nightwire");
    EXPECT_EQ (juce::PropertiesFile (uiSettingsOptions ("Kestrilon")).getValue ("theme"), "brasswork")
        << "setSkinId leaves the settings file alone";

    processor.state.state.setProperty ("theme", "", nullptr);
    EXPECT_EQ (store.getSkinId(), "brasswork") << "an empty state value falls through to the file";

    processor.state.state.setProperty ("theme", "noSuchSkin", nullptr);
    EXPECT_EQ (store.getSkinId(), "noSuchSkin") << "returned unchanged; findSkin maps it";
}

TEST_F (EditorStoresTest, SettingTheCurrentSkinNotifiesNobody)
{
    // Counts property changes on the state tree. A repeated id must not count, because listeners
    // would otherwise react to a skin change that did not happen.
    struct Counter : juce::ValueTree::Listener
    {
        int changes = 0;
        void valueTreePropertyChanged (juce::ValueTree&, const juce::Identifier&) override { ++changes; }
    } counter;

    EditorThemeStore store (processor.state, "Kestrilon", "tavoSteel");
    processor.state.state.addListener (&counter);
    store.setSkinId ("tavoBronze");
    store.setSkinId ("tavoBronze");
    store.setSkinId ("tavoBronze");
    // The tree belongs to the fixture and outlives the local counter, so the listener has to come
    // off before the test ends.
    processor.state.state.removeListener (&counter);
    // Three calls, one change: the first sets the property, the other two find the same value
    // there.
    EXPECT_EQ (counter.changes, 1);
}

TEST_F (EditorStoresTest, ZoomPrecedenceAndClamping)
{
    // The first and last steps, 0.7 and 2.0, are also the bounds that zoom values are clamped to.
    EditorZoomStore store (processor.state, "Kestrilon", { 0.7, 0.85, 1.0, 1.25, 1.5, 2.0 });
    auto& tree = processor.state.state;

    EXPECT_EQ (store.getZoom(), 1.0) << "no property, no file";
    writeSetting ("Kestrilon", "zoom", 1.25);
    EXPECT_EQ (store.getZoom(), 1.25);

    // A var holds the state value so that the table can mix numbers with text, as a restored state
    // may contain either.
    struct Case { juce::var stateZoom; double expected; };
    const Case cases[] = {
        { 0.5, 0.7 }, { 3.0, 2.0 }, { 1.1, 1.1 }, { 0.0, 1.25 }, { -1.0, 1.25 },
        { "nan", 1.25 }, { std::numeric_limits<double>::infinity(), 1.25 }, { "1.5", 1.5 },
    };
    // With 1.25 in the file, 0.5 and 3.0 are clamped to 0.7 and 2.0, while 1.1 stays as it is:
    // values are not snapped to a step. Zero, negative and non-finite values count as absent and
    // fall through to the file's 1.25. The text "1.5" is read as a number.
    for (const auto& c : cases)
    {
        tree.setProperty ("editorZoom", c.stateZoom, nullptr);
        EXPECT_EQ (store.getZoom(), c.expected) << c.stateZoom.toString();
    }
    // Without the property the file alone decides in the loop below.
    tree.removeProperty ("editorZoom", nullptr);

    // A damaged settings file: non-finite reads as the default, out of range is clamped.
    for (const auto& [fileZoom, expected] : std::vector<std::pair<juce::String, double>> {
             { "nan", 1.0 }, { "inf", 1.0 }, { "-inf", 1.0 }, { "1e99999999999", 1.0 }, { "1e999", 1.0 },
             { "0.1", 0.7 }, { "9", 2.0 }, { "junk", 0.7 }, { " 1.5 ", 1.5 } })
    {
        // "junk" has no leading number and reads as 0, which is clamped up to 0.7. In the state a
        // zero falls through instead, so the two sources treat it differently.
        writeSetting ("Kestrilon", "zoom", fileZoom);
        EXPECT_EQ (store.getZoom(), expected) << fileZoom;
    }
}

TEST_F (EditorStoresTest, ADamagedSettingsFileReadsAsEmpty)
{
    EditorThemeStore themes (processor.state, "Kestrilon", "tavoSteel");
    EditorZoomStore zoom (processor.state, "Kestrilon", {});
    const auto file = settingsFile ("Kestrilon");
    // SetUp removed the config folder, and the texts below are written straight to the path
    // without a PropertiesFile.
    ASSERT_TRUE (file.getParentDirectory().createDirectory().wasOk());

    const juce::String damaged[] = {
        "<PROPERTIES><?x?>text</PROPERTIES>", // would hang JUCE's parser
        juce::String::repeatedString ("<a>", 20000),
        "<!DOCTYPE PROPERTIES [<!ENTITY e SYSTEM \"/etc/hostname\">]><PROPERTIES><VALUE name=\"theme\" val=\"&e;\"/></PROPERTIES>",
        "not xml",
    };
    for (const auto& text : damaged)
    {
        ASSERT_TRUE (file.replaceWithText (text));
        EXPECT_EQ (themes.getSkinId(), "tavoSteel") << text.substring (0, 30);
        // Written a second time because the first read moves a refused file aside; without this
        // the zoom store would find no file and the check would prove nothing about damaged text.
        ASSERT_TRUE (file.replaceWithText (text));
        EXPECT_EQ (zoom.getZoom(), 1.0) << text.substring (0, 30);
    }

    zoom.setZoom (1.25);
    EXPECT_EQ (zoom.getZoom(), 1.25) << "the next save writes a good file";
}

TEST_F (EditorStoresTest, ARefusedSettingsFileIsMovedAsideNotDeleted)
{
    // The user's choices may still be readable by a person: the refused file goes to
    // "<name> UI.settings.bad" beside it (an older one replaced), is never read back, and the
    // stores start from their defaults.
    EditorZoomStore zoom (processor.state, "Kestrilon", {});
    const auto file = settingsFile ("Kestrilon");
    const auto aside = file.getSiblingFile (file.getFileName() + ".bad");
    ASSERT_TRUE (file.getParentDirectory().createDirectory().wasOk());

    // Holds a perfectly readable zoom of 1.5, but the document type gets the whole file refused,
    // so the store answers 1.0 and not 1.5.
    const auto first = juce::String ("<!DOCTYPE PROPERTIES []><PROPERTIES><VALUE name=\"zoom\" val=\"1.5\"/></PROPERTIES>");
    ASSERT_TRUE (file.replaceWithText (first));
    EXPECT_EQ (zoom.getZoom(), 1.0);
    EXPECT_FALSE (file.existsAsFile());
    ASSERT_TRUE (aside.existsAsFile());
    EXPECT_EQ (aside.loadFileAsString(), first);

    const auto second = juce::String::repeatedString ("<a>", 20000);
    ASSERT_TRUE (file.replaceWithText (second));
    // The other store does the refusing this time, so moving the file aside is shown to work from
    // both.
    EditorThemeStore themes (processor.state, "Kestrilon", "tavoSteel");
    EXPECT_EQ (themes.getSkinId(), "tavoSteel");
    EXPECT_EQ (aside.loadFileAsString(), second) << "the newer refused file replaces the older one";

    // A readable file beside an old refused one: the good file is read, the refused one stays.
    writeSetting ("Kestrilon", "zoom", 1.25);
    EXPECT_EQ (zoom.getZoom(), 1.25);
    EXPECT_EQ (aside.loadFileAsString(), second);

    // Never read back: a well-formed file under the refused name changes nothing.
    file.deleteFile();
    ASSERT_TRUE (aside.replaceWithText ("<?xml version=\"1.0\"?><PROPERTIES><VALUE name=\"zoom\" val=\"2.0\"/></PROPERTIES>"));
    EXPECT_EQ (zoom.getZoom(), 1.0);

    zoom.setZoom (1.5);
    EXPECT_EQ (zoom.getZoom(), 1.5) << "the next save writes a good file";
}

TEST_F (EditorStoresTest, SetZoomSavesAtOnceAndLeavesTheStateAlone)
{
    EditorZoomStore store (processor.state, "Kestrilon Instrument", {});
    store.setZoom (1.5);

    const auto file = settingsFile ("Kestrilon Instrument");
    ASSERT_TRUE (file.existsAsFile()) << "saved when the call returns";
    // Read back with the XML parser and not through the store, so the check covers what is really
    // on disk: a VALUE element with name "zoom" and val 1.5.
    const auto xml = juce::parseXML (file);
    ASSERT_NE (xml, nullptr);
    const auto* value = xml->getChildByAttribute ("name", "zoom");
    ASSERT_NE (value, nullptr);
    EXPECT_EQ (value->getDoubleAttribute ("val"), 1.5);
    EXPECT_FALSE (processor.state.state.hasProperty ("editorZoom"));
    EXPECT_EQ (store.getZoom(), 1.5);
}

TEST_F (EditorStoresTest, AnEmptyStepListMeansTheDefaultSteps)
{
    EditorZoomStore store (processor.state, "Kestrilon", {});
    EXPECT_EQ (store.getSteps(), (std::vector<double> { 0.7, 0.85, 1.0, 1.25, 1.5, 2.0 }));
    // 0.1 and 5.0 lie outside the default steps and come back as their ends, 0.7 and 2.0.
    processor.state.state.setProperty ("editorZoom", 0.1, nullptr);
    EXPECT_EQ (store.getZoom(), 0.7);
    processor.state.state.setProperty ("editorZoom", 5.0, nullptr);
    EXPECT_EQ (store.getZoom(), 2.0);
}

TEST_F (EditorStoresTest, BothProductsShareTheSkinButNotTheZoom)
{
    TestProcessor instrument { "KestrilonSheetState" };
    TestProcessor reverb { "Kestrilon" };

    {
        // The instrument's editor: the shared theme file, its own zoom file.
        EditorThemeStore themes (instrument.state, "Kestrilon", "tavoSteel");
        // The zoom store takes a different settings name from the theme store above, and this
        // alone keeps the two products' zooms apart.
        EditorZoomStore zoom (instrument.state, "Kestrilon Instrument", {});
        auto settings = themes.openUiSettings();
        settings->setValue ("theme", "neonGrid86");
        settings.reset(); // saves on close
        zoom.setZoom (1.25);
    }

    // The second processor's state has no theme, so "neonGrid86" can only have come from the
    // shared file. Its zoom stays 1.0 because the 1.25 went into the instrument's file.
    EditorThemeStore themes (reverb.state, "Kestrilon", "tavoSteel");
    EditorZoomStore zoom (reverb.state, "Kestrilon", {});
    EXPECT_EQ (themes.getSkinId(), "neonGrid86");
    EXPECT_EQ (zoom.getZoom(), 1.0);
}

} // namespace
} // namespace tavo_ui
