/*
 * Exercises PresetStore from the outside: presets are saved, listed, loaded, renamed and deleted
 * in a temporary folder, and the tests check the files on disk, the exact error messages and the
 * state of a test processor. Each test gets its own folder, processor and store from a shared
 * fixture, so nothing carries over between tests. Bad input is made by writing preset files by
 * hand under one fixed name and then loading that name through the store. Many tests change the
 * processor's gain between save and load, so that a restored or untouched state can be told apart.
 */
#include "tavo_ui/presets/PresetStore.h"

#include "tests/tavo_ui/TestProcessor.h"

#include <gtest/gtest.h>

#include <csignal>
#include <sys/resource.h>

namespace tavo_ui
{
namespace
{

using test::TestProcessor;

class PresetStoreTest : public ::testing::Test
{
protected:
    // Only reserves an unused path; SetUp turns it into a directory. TearDown has to delete
    // recursively, because the destructor's plain delete does not remove a folder that still has
    // content.
    juce::TemporaryFile rootFolder;
    TestProcessor processor;
    // Must stay declared after the processor and the root folder, since members are initialised in
    // declaration order and the store is built from both.
    PresetStore store { processor, "Kestrilon Instrument", rootFolder.getFile() };

    void SetUp() override { ASSERT_TRUE (rootFolder.getFile().createDirectory().wasOk()); }
    void TearDown() override { rootFolder.getFile().deleteRecursively(); }

    // Spelled out here instead of asking the store, so the tests check the store's path
    // independently.
    juce::File folder() const { return rootFolder.getFile().getChildFile ("TavoAudio/Kestrilon Instrument/Presets"); }

    // Reflects the processor at the moment of the call, so take it before changing the gain if the
    // old state is wanted.
    juce::String base64State()
    {
        juce::MemoryBlock block;
        processor.getStateInformation (block);
        return juce::Base64::toBase64 (block.getData(), block.getSize());
    }

    /** Writes a preset file by hand, to test what the loader makes of it. */
    void writePreset (const juce::String& fileName, const juce::String& text)
    {
        // A failed ASSERT in this helper returns from the helper only; the calling test carries
        // on.
        ASSERT_TRUE (folder().createDirectory().wasOk());
        const auto file = folder().getChildFile (fileName);
        // The old file goes first because appendData adds to the end. Creating the file explicitly
        // also covers empty text, where there is nothing to append.
        ASSERT_TRUE (file.deleteFile() && file.create().wasOk());
        // Raw bytes are written without line-ending conversion, which the exact-size test depends
        // on.
        ASSERT_TRUE (file.appendData (text.toRawUTF8(), text.getNumBytesAsUTF8()));
    }

    juce::String presetText (const juce::String& rootAttributes, const juce::String& stateText)
    {
        return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<TavoUserPreset " + rootAttributes + ">\n  <State>"
               + stateText + "</State>\n</TavoUserPreset>\n";
    }

    /** A state block around the given XML text, base64-encoded. */
    static juce::String base64Block (const juce::String& xmlText)
    {
        // Follows the layout of JUCE's copyXmlToBinary: a four-byte marker, a little-endian
        // length, the UTF-8 text and a closing zero that the length does not count. For the
        // 20-byte text <TestState v="nan"/> the length field holds 20 and the block is 29 bytes.
        juce::MemoryOutputStream out;
        out.write ("VC2!", 4);
        out.writeInt ((int) xmlText.getNumBytesAsUTF8());
        out << xmlText;
        out.writeByte (0);
        return juce::Base64::toBase64 (out.getData(), out.getDataSize());
    }

    // Loads whatever writePreset last stored as Hand.tavopreset; a successful load gives an empty
    // message.
    juce::String loadMessage() { return store.loadPreset ("Hand").getErrorMessage(); }
};

TEST_F (PresetStoreTest, SaveWritesTheFileFormatAndLoadRestoresTheState)
{
    processor.setGain (0.25f);
    ASSERT_TRUE (store.savePreset ("Bright Sheet", false).wasOk());

    const auto file = folder().getChildFile ("Bright Sheet.tavopreset");
    ASSERT_TRUE (file.existsAsFile());
    EXPECT_EQ (store.fileFor ("Bright Sheet"), file);

    juce::MemoryBlock bytes;
    ASSERT_TRUE (file.loadFileAsData (bytes));
    // The whole file is pinned byte for byte, including CRLF line ends and the blank line after
    // the declaration. The gain is still 0.25 here, so base64State() gives the same state that was
    // saved.
    const auto expected = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n\r\n"
                          "<TavoUserPreset name=\"Bright Sheet\" product=\"Kestrilon Instrument\" formatVersion=\"1\">\r\n"
                          "  <State>" + base64State() + "</State>\r\n"
                          "</TavoUserPreset>\r\n";
    EXPECT_EQ (bytes.toString(), expected);
    EXPECT_NE ((unsigned char) bytes[0], 0xef) << "no byte-order mark";

    // Moves the gain away from the saved value, so that 0.25 afterwards can only come from the
    // load.
    processor.setGain (0.9f);
    ASSERT_TRUE (store.loadPreset ("Bright Sheet").wasOk());
    EXPECT_FLOAT_EQ (processor.gain(), 0.25f);

    ASSERT_TRUE (store.savePreset ("alpha", false).wasOk());
    ASSERT_TRUE (store.savePreset ("Zulu", false).wasOk());
    // Neither a file with another extension nor a directory with the right one may be listed. The
    // expected order ignores case: a case-sensitive sort would put "alpha" after "Zulu".
    writePreset ("notes.txt", "x");
    ASSERT_TRUE (folder().getChildFile ("Sub.tavopreset").createDirectory().wasOk());
    EXPECT_EQ (store.listPresets(), juce::StringArray ({ "alpha", "Bright Sheet", "Zulu" }));
}

TEST_F (PresetStoreTest, NamesAreSanitisedAndNeverLeaveThePresetsFolder)
{
    struct Case { const char* name; const char* clean; };
    // Forbidden characters are dropped, runs of spaces shrink to one, and leading dots and spaces
    // go together, while inner dots stay. So "../../../etc/passwd" loses its slashes and then its
    // leading dots, leaving "etcpasswd". A tilde is kept as an ordinary character and must not
    // lead to the home folder.
    const Case cases[] = {
        { "  My..  Preset  ", "My.. Preset" },
        { "..Bright", "Bright" },
        { ". . .x", "x" },
        { "a\"#@,;:<>*^|?\\/b", "ab" },
        { "\"#@,;:<>*^|?\\/ . ..", "" },
        { "../../../etc/passwd", "etcpasswd" },
        { "..\\..\\x", "x" },
        { "~x", "~x" },
        { "~", "~" },
        { "~/x", "~x" },
        { "a  b   c", "a b c" },
    };

    for (const auto& c : cases)
    {
        EXPECT_EQ (PresetStore::sanitisePresetName (c.name), juce::String (c.clean)) << c.name;

        const auto file = store.fileFor (c.name);
        // A name with nothing left gives a default File, and saving is refused even with
        // overwriting allowed.
        if (juce::String (c.clean).isEmpty())
        {
            EXPECT_EQ (file, juce::File()) << c.name;
            EXPECT_FALSE (store.presetExists (c.name));
            EXPECT_EQ (store.savePreset (c.name, true).getErrorMessage(), "Please enter a valid preset name.");
            continue;
        }

        EXPECT_EQ (file.getParentDirectory(), folder()) << c.name;
        EXPECT_EQ (file.getFileName(), juce::String (c.clean) + ".tavopreset") << c.name;
        // Overwriting is allowed because some cases clean to the same name: "x" and "~x" each come
        // up twice.
        ASSERT_TRUE (store.savePreset (c.name, true).wasOk()) << c.name;
        EXPECT_TRUE (file.existsAsFile()) << c.name;
    }

    // Nothing was written anywhere but the presets folder.
    const auto everything = rootFolder.getFile().findChildFiles (juce::File::findFilesAndDirectories, true, "*",
                                                                 juce::File::FollowSymlinks::no);
    for (const auto& f : everything)
    {
        // Directories are skipped because the parents of the presets folder are found by the
        // search too.
        if (! f.isDirectory())
        {
            EXPECT_EQ (f.getParentDirectory(), folder()) << f.getFullPathName();
        }
    }
}

TEST_F (PresetStoreTest, SaveRefusals)
{
    EXPECT_EQ (store.savePreset (" .. ", false).getErrorMessage(), "Please enter a valid preset name.");

    ASSERT_TRUE (store.savePreset ("Taken", false).wasOk());
    const int callsBefore = processor.getStateCalls;
    // The name is cleaned before the duplicate check, so the message shows "Taken" without the
    // spaces.
    EXPECT_EQ (store.savePreset ("  Taken ", false).getErrorMessage(), "A preset named \"Taken\" already exists.");
    EXPECT_EQ (processor.getStateCalls, callsBefore) << "refused before the processor is asked";
    EXPECT_TRUE (store.savePreset ("Taken", true).wasOk());

    processor.returnEmptyState = true;
    EXPECT_EQ (store.savePreset ("Empty", false).getErrorMessage(), "The plug-in returned no state to save.");
    EXPECT_FALSE (store.presetExists ("Empty"));
    processor.returnEmptyState = false;

    // A base folder that is a file: the presets folder cannot be made.
    juce::TemporaryFile plainFile;
    ASSERT_TRUE (plainFile.getFile().replaceWithText ("x"));
    PresetStore blocked (processor, "Kestrilon", plainFile.getFile());
    EXPECT_EQ (blocked.savePreset ("A", false).getErrorMessage(), "Could not create the presets folder.");
}

TEST_F (PresetStoreTest, AFailedOverwriteKeepsTheOldPreset)
{
    processor.setGain (0.25f);
    ASSERT_TRUE (store.savePreset ("Keep", false).wasOk());
    const auto file = store.fileFor ("Keep");
    const auto before = file.loadFileAsString();

    // Let no file grow beyond 64 bytes, as a full disk would, for the next save only.
    rlimit old {};
    // The limit applies to the whole process, so the old value is kept for restoring.
    ASSERT_EQ (getrlimit (RLIMIT_FSIZE, &old), 0);
    // By default SIGXFSZ ends the process. Ignored, it lets the oversized write fail with an error
    // that the store can report.
    const auto oldHandler = std::signal (SIGXFSZ, SIG_IGN);
    rlimit small = old;
    // Only the soft limit is lowered; the hard limit stays, so the old value can be set again
    // without privileges.
    small.rlim_cur = 64;
    ASSERT_EQ (setrlimit (RLIMIT_FSIZE, &small), 0);

    processor.setGain (0.75f);
    // The result is kept and checked later, so that no assertion can return from the test while
    // the limit is still in force.
    const auto result = store.savePreset ("Keep", true);

    setrlimit (RLIMIT_FSIZE, &old);
    std::signal (SIGXFSZ, oldHandler);

    EXPECT_EQ (result.getErrorMessage(), "Could not write the preset file.");
    EXPECT_EQ (file.loadFileAsString(), before);
    EXPECT_EQ (folder().getNumberOfChildFiles (juce::File::findFiles | juce::File::ignoreHiddenFiles, "*"), 1);
    // Unlike the count before it, this one includes hidden files, so a hidden temporary file would
    // show up as well.
    EXPECT_EQ (folder().getNumberOfChildFiles (juce::File::findFiles, "*"), 1) << "no temporary file is left";

    ASSERT_TRUE (store.loadPreset ("Keep").wasOk());
    EXPECT_FLOAT_EQ (processor.gain(), 0.25f);
}

TEST_F (PresetStoreTest, LoadRefusalsEachHaveTheirMessage)
{
    const auto state = base64State();
    const juce::String good ("name=\"Hand\" product=\"Kestrilon Instrument\" formatVersion=\"1\"");

    EXPECT_EQ (store.loadPreset ("Nothing").getErrorMessage(), "That preset no longer exists.");
    ASSERT_TRUE (folder().getChildFile ("Folder.tavopreset").createDirectory().wasOk());
    EXPECT_EQ (store.loadPreset ("Folder").getErrorMessage(), "That preset no longer exists.");

    struct Case { juce::String text; juce::String message; };
    // The 5000 nested elements take 35000 bytes, well below the size limit, so that file is
    // refused for its content and not its size. Text that is not strict base64, including an empty
    // string or one with a line break inside, gives "is corrupt"; text that decodes to an
    // unacceptable block gives "state data is corrupt". A missing State element has its own
    // message, apart from an empty one.
    const Case cases[] = {
        { "", "That preset file is not a valid Tavo preset." },
        { "not xml", "That preset file is not a valid Tavo preset." },
        { "<Other " + good + "><State>" + state + "</State></Other>", "That preset file is not a valid Tavo preset." },
        { "<!DOCTYPE x><TavoUserPreset " + good + "/>", "That preset file is not a valid Tavo preset." },
        { "<TavoUserPreset " + good + ">" + juce::String::repeatedString ("<a>", 5000) + juce::String::repeatedString ("</a>", 5000)
              + "</TavoUserPreset>", "That preset file is not a valid Tavo preset." },
        { presetText ("product=\"Kestrilon\" formatVersion=\"1\"", state),
          "That preset was made for Kestrilon, not Kestrilon Instrument." },
        { presetText ("formatVersion=\"1\"", state), "That preset was made for , not Kestrilon Instrument." },
        { presetText ("product=\"kestrilon instrument\" formatVersion=\"1\"", state),
          "That preset was made for kestrilon instrument, not Kestrilon Instrument." },
        { presetText ("product=\"Kestrilon Instrument\"", state), "That preset file is missing its format version." },
        { presetText (good, "").replace ("<State></State>", ""), "That preset file is missing its state data." },
        { presetText (good, state.substring (0, 20) + "\n" + state.substring (20)), "That preset file is corrupt." },
        { presetText (good, ""), "That preset file is corrupt." },
        { presetText (good, "abc"), "That preset file is corrupt." },
        { presetText (good, "a*cd"), "That preset file is corrupt." },
        { presetText (good, base64Block ("<TestState v=\"nan\"/>")),
          "That preset file's state data is corrupt." },
        { presetText (good, juce::Base64::toBase64 ("hello world", 11)), "That preset file's state data is corrupt." },
        { presetText (good, base64Block ("<TestState theme=\"inf\"/>")), "That preset file's state data is corrupt." },
        { presetText (good, base64Block ("<!DOCTYPE TestState><TestState/>")), "That preset file's state data is corrupt." },
    };

    for (const auto& c : cases)
    {
        writePreset ("Hand.tavopreset", c.text);
        EXPECT_EQ (loadMessage(), c.message) << c.text.substring (0, 120);
    }

    struct Version { const char* value; const char* message; };
    // A null message means the load must succeed. Surrounding spaces and short zero padding are
    // accepted, but seven digits are unsupported whatever their value: "0000001" fails like
    // "1000000", while the six-digit "999999" counts as a newer version. An empty attribute is
    // invalid, not missing.
    const Version versions[] = {
        { " 1 ", nullptr }, { "001", nullptr }, { "1", nullptr },
        { "1.0", "That preset file has an invalid format version." },
        { "+1", "That preset file has an invalid format version." },
        { "", "That preset file has an invalid format version." },
        { "one", "That preset file has an invalid format version." },
        { "0", "That preset file has an unsupported format version." },
        { "1000000", "That preset file has an unsupported format version." },
        { "0000001", "That preset file has an unsupported format version." },
        { "2", "That preset was saved by a newer version of this plug-in." },
        { "999999", "That preset was saved by a newer version of this plug-in." },
    };

    for (const auto& v : versions)
    {
        // Whitespace around the state text is tolerated, unlike a break within it. The name
        // attribute is left out, which shows that loading does not need it.
        writePreset ("Hand.tavopreset",
                     presetText ("product=\"Kestrilon Instrument\" formatVersion=\"" + juce::String (v.value) + "\"", "  \r\n" + state + "\r\n  "));
        const auto result = store.loadPreset ("Hand");
        if (v.message == nullptr)
            EXPECT_TRUE (result.wasOk()) << v.value << ": " << result.getErrorMessage();
        else
            EXPECT_EQ (result.getErrorMessage(), juce::String (v.message)) << v.value;
    }
}

TEST_F (PresetStoreTest, SizeLimitIsInclusiveAndFailedLoadsLeaveTheProcessorAlone)
{
    processor.setGain (0.25f);
    // Captured at gain 0.25 before the gain moves to 0.8, so a load that reaches the processor is
    // visible.
    const auto state = base64State();
    processor.setGain (0.8f);
    const int setCallsBefore = processor.setStateCalls;

    // Pad with a comment up to exactly 65536 bytes, then one more.
    const auto body = presetText ("product=\"Kestrilon Instrument\" formatVersion=\"1\"", state);
    const auto padTo = [&] (int total) {
        // The 7 covers the four characters that open the comment and the three that close it. A
        // 500-byte body padded to 65536 gets 65029 fill characters.
        return body + "<!--" + juce::String::repeatedString ("x", total - (int) body.getNumBytesAsUTF8() - 7) + "-->";
    };

    writePreset ("Hand.tavopreset", padTo (65537));
    // Confirms the size on disk first; otherwise a padding mistake could pass for a limit error.
    ASSERT_EQ (folder().getChildFile ("Hand.tavopreset").getSize(), 65537);
    EXPECT_EQ (loadMessage(), "That preset file is too large.");
    EXPECT_EQ (processor.setStateCalls, setCallsBefore);
    EXPECT_FLOAT_EQ (processor.gain(), 0.8f);

    writePreset ("Hand.tavopreset", padTo (65536));
    ASSERT_EQ (folder().getChildFile ("Hand.tavopreset").getSize(), 65536);
    EXPECT_TRUE (store.loadPreset ("Hand").wasOk());
    EXPECT_FLOAT_EQ (processor.gain(), 0.25f);
}

TEST_F (PresetStoreTest, AStateTheProcessorIgnoresStillLoads)
{
    TestProcessor other ("SomethingElse");
    juce::MemoryBlock block;
    other.getStateInformation (block);

    processor.setGain (0.3f);
    writePreset ("Hand.tavopreset", presetText ("product=\"Kestrilon Instrument\" formatVersion=\"1\"",
                                                juce::Base64::toBase64 (block.getData(), block.getSize())));
    // An ok result therefore does not promise that the processor changed: the gain stays at 0.3.
    EXPECT_TRUE (store.loadPreset ("Hand").wasOk());
    EXPECT_FLOAT_EQ (processor.gain(), 0.3f);
}

TEST_F (PresetStoreTest, RenameAndDelete)
{
    ASSERT_TRUE (store.savePreset ("One", false).wasOk());
    ASSERT_TRUE (store.savePreset ("Two", false).wasOk());

    EXPECT_EQ (store.renamePreset ("One", "..").getErrorMessage(), "Please enter a valid preset name.");
    EXPECT_EQ (store.renamePreset ("Missing", "Three").getErrorMessage(), "That preset no longer exists.");
    EXPECT_EQ (store.renamePreset ("One", " Two").getErrorMessage(), "A preset named \"Two\" already exists.");

    ASSERT_TRUE (store.renamePreset ("One", "  New   Name ").wasOk());
    EXPECT_FALSE (store.presetExists ("One"));
    // Renaming must update the name stored inside the XML as well as the file name.
    const auto renamed = parseXML (store.fileFor ("New Name"));
    ASSERT_NE (renamed, nullptr);
    EXPECT_EQ (renamed->getStringAttribute ("name"), "New Name");
    EXPECT_TRUE (store.loadPreset ("New Name").wasOk());

    // Renaming to its own name rewrites the file in place.
    const auto file = store.fileFor ("Two");
    // Plants a wrong name inside the file, so the rename has something visible to correct. The
    // store must not treat the preset itself as a duplicate.
    ASSERT_TRUE (file.replaceWithText (file.loadFileAsString().replace ("name=\"Two\"", "name=\"Stale\"")));
    ASSERT_TRUE (store.renamePreset ("Two", "Two").wasOk());
    EXPECT_EQ (parseXML (file)->getStringAttribute ("name"), "Two");

    // A file the rewrite cannot read is still renamed.
    writePreset ("Broken.tavopreset", "not xml");
    EXPECT_TRUE (store.renamePreset ("Broken", "Fixed").wasOk());
    EXPECT_EQ (store.fileFor ("Fixed").loadFileAsString(), "not xml");

    EXPECT_EQ (store.deletePreset ("Missing").getErrorMessage(), "That preset no longer exists.");
    EXPECT_TRUE (store.deletePreset ("Two").wasOk());
    EXPECT_EQ (store.listPresets(), juce::StringArray ({ "Fixed", "New Name" }));
}

TEST_F (PresetStoreTest, ListedNamesThatSanitiseDifferentlyAreNotFound)
{
    ASSERT_TRUE (store.savePreset ("ab", false).wasOk());
    // Listing reports file names as they are, but loading and deleting clean the name first. "c
    // d" becomes "c d", for which there is no file. "a,b" becomes "ab", so the valid preset is
    // loaded and not this file, whose content "x" would be refused.
    writePreset ("a,b.tavopreset", "x");
    writePreset ("c  d.tavopreset", "x");

    EXPECT_EQ (store.listPresets(), juce::StringArray ({ "a,b", "ab", "c  d" }));
    EXPECT_EQ (store.loadPreset ("c  d").getErrorMessage(), "That preset no longer exists.");
    EXPECT_EQ (store.deletePreset ("c  d").getErrorMessage(), "That preset no longer exists.");
    // "a,b" maps onto "ab", which exists.
    EXPECT_TRUE (store.loadPreset ("a,b").wasOk());
}

TEST_F (PresetStoreTest, TheDefaultBaseIsTheUsersApplicationDataFolder)
{
    // An empty File as the base makes the store choose the default location.
    PresetStore defaultStore (processor, "Kestrilon", {});
    const auto home = juce::File::getSpecialLocation (juce::File::userHomeDirectory);
    // Stops the test before it looks for presets in a real home folder.
    ASSERT_TRUE (home.getFileName().startsWith ("kestrilon_tests_home_")) << "tests run in a temporary HOME";
    EXPECT_EQ (defaultStore.getPresetsFolder(), home.getChildFile (".config/TavoAudio/Kestrilon/Presets"));
    EXPECT_TRUE (defaultStore.listPresets().isEmpty());
}

} // namespace
} // namespace tavo_ui
