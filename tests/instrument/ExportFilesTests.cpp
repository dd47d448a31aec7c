// The export's files: a private folder in the temporary folder that no other user can have planted
// (a link or someone else's folder falls back to a folder of our own, else to nothing), the age
// rule that deletes only this user's regular WAV files, fresh file names, and the copy to the
// user's chosen place, which never leaves a partial target.
#include "instrument/ExportFiles.h"

#include <gtest/gtest.h>

#include <iostream>

#include <sys/stat.h>
#include <unistd.h>

namespace kestrilon
{
namespace
{

/** A folder of its own for every test, deleted afterwards. */
class ExportFiles : public ::testing::Test
{
protected:
    juce::TemporaryFile scratch;
    juce::File base = scratch.getFile();

    void SetUp() override { ASSERT_TRUE (base.createDirectory()); }
    void TearDown() override
    {
        // Someone else's folder made by a test goes back to us so it can be deleted.
        for (const auto& entry : juce::RangedDirectoryIterator (base, true, "*", juce::File::findFilesAndDirectories))
            ::lchown (entry.getFile().getFullPathName().toRawUTF8(), ::geteuid(), ::getegid());
        base.deleteRecursively();
    }

    static mode_t modeOf (const juce::File& f)
    {
        struct stat info {};
        ::lstat (f.getFullPathName().toRawUTF8(), &info);
        return info.st_mode & 07777;
    }

    /** Gives the path to another user; false when this process may not (not root). */
    static bool giveAway (const juce::File& f)
    {
        return ::lchown (f.getFullPathName().toRawUTF8(), 65534, 65534) == 0;
    }

    static juce::File fileAged (const juce::File& folder, const juce::String& name, juce::int64 nowMs, int ageSeconds)
    {
        auto f = folder.getChildFile (name);
        f.replaceWithText ("x");
        f.setLastModificationTime (juce::Time (nowMs - (juce::int64) ageSeconds * 1000));
        return f;
    }
};

const juce::String uid = juce::String ((juce::int64) ::geteuid());

TEST_F (ExportFiles, MakesAFolderOnlyThisUserCanEnter)
{
    const auto folder = privateExportFolder (base);
    EXPECT_EQ (folder, base.getChildFile ("Kestrilon Instrument"));
    EXPECT_TRUE (folder.isDirectory());
    EXPECT_EQ (modeOf (folder), 0700u);

    // A folder of ours that others could enter is closed to them.
    ::chmod (folder.getFullPathName().toRawUTF8(), 0777);
    EXPECT_EQ (privateExportFolder (base), folder);
    EXPECT_EQ (modeOf (folder), 0700u);
}

TEST_F (ExportFiles, APlantedLinkOrFileIsNeverUsed)
{
    const auto shared = base.getChildFile ("Kestrilon Instrument");
    const auto own = base.getChildFile ("Kestrilon Instrument-" + uid);
    const auto elsewhere = base.getChildFile ("elsewhere");
    ASSERT_TRUE (elsewhere.createDirectory());
    ::chmod (elsewhere.getFullPathName().toRawUTF8(), 0755);

    // A link in place of the folder: our own folder beside it, and the link's target untouched.
    ASSERT_TRUE (elsewhere.createSymbolicLink (shared, true));
    EXPECT_EQ (privateExportFolder (base), own);
    EXPECT_EQ (modeOf (own), 0700u);
    EXPECT_EQ (modeOf (elsewhere), 0755u);

    // A link for our own folder as well: nothing will do.
    own.deleteRecursively();
    ASSERT_TRUE (elsewhere.createSymbolicLink (own, true));
    EXPECT_EQ (privateExportFolder (base), juce::File());

    // A plain file in the way counts as nothing too.
    own.deleteFile();
    ASSERT_TRUE (own.replaceWithText ("in the way"));
    EXPECT_EQ (privateExportFolder (base), juce::File());
}

TEST_F (ExportFiles, SomeoneElsesFolderIsNeverUsed)
{
    const auto shared = base.getChildFile ("Kestrilon Instrument");
    ASSERT_TRUE (shared.createDirectory());
    if (! giveAway (shared))
        GTEST_SKIP() << "only root can make a folder of another user";
    ::chmod (shared.getFullPathName().toRawUTF8(), 0777);

    const auto own = base.getChildFile ("Kestrilon Instrument-" + uid);
    EXPECT_EQ (privateExportFolder (base), own);
    EXPECT_EQ (modeOf (shared), 0777u); // not ours to change

    ASSERT_TRUE (giveAway (own));
    EXPECT_EQ (privateExportFolder (base), juce::File());
}

TEST_F (ExportFiles, TheAgeRuleDeletesOnlyThisUsersOldRegularWavFiles)
{
    const juce::int64 now = 1'700'000'000'000; // whole seconds: file times keep seconds
    const auto folder = base.getChildFile ("exports");
    ASSERT_TRUE (folder.createDirectory());
    const auto old = fileAged (folder, "old.wav", now, 3601);
    const auto exactly = fileAged (folder, "exactly an hour.wav", now, 3600);
    const auto fresh = fileAged (folder, "fresh.wav", now, 10);
    const auto notWav = fileAged (folder, "old.txt", now, 7200);
    const auto upper = fileAged (folder, "old.WAV", now, 7200);
    ASSERT_TRUE (folder.getChildFile ("folder.wav").createDirectory());
    ASSERT_TRUE (folder.getChildFile ("sub").createDirectory());
    const auto nested = fileAged (folder.getChildFile ("sub"), "nested.wav", now, 7200);
    const auto target = fileAged (base, "target.wav", now, 7200);
    const auto link = folder.getChildFile ("link.wav");
    ASSERT_TRUE (target.createSymbolicLink (link, true));
    const auto foreign = fileAged (folder, "foreign.wav", now, 7200);
    const bool hasForeign = giveAway (foreign);

    EXPECT_EQ (removeStaleExports (folder, now), 1);
    EXPECT_FALSE (old.exists());
    for (const auto& kept : { exactly, fresh, notWav, upper, nested, target, foreign, folder.getChildFile ("folder.wav") })
        EXPECT_TRUE (kept.exists()) << kept.getFileName();
    EXPECT_TRUE (link.isSymbolicLink());
    if (! hasForeign)
        std::cout << "(not root: the foreign file was ours)\n";

    // A folder that cannot be listed deletes nothing.
    EXPECT_EQ (removeStaleExports (base.getChildFile ("missing"), now), 0);
}

TEST_F (ExportFiles, NamesAreFreshEvenWithinOneSecond)
{
    const juce::Time now (2024, 2, 29, 13, 5, 9); // local time, months from 0: 29 March
    const auto first = newExportFile (base, now);
    const auto second = newExportFile (base, now);
    EXPECT_NE (first.getFileName(), second.getFileName());
    for (const auto& f : { first, second })
    {
        EXPECT_EQ (f.getParentDirectory(), base);
        EXPECT_TRUE (f.getFileName().startsWith ("Kestrilon Instrument 20240329-130509 ")) << f.getFileName();
        EXPECT_TRUE (f.getFileName().endsWith (".wav"));
        const auto digits = f.getFileNameWithoutExtension().fromLastOccurrenceOf (" ", false, false);
        EXPECT_EQ (digits.length(), 8);
        EXPECT_TRUE (digits.containsOnly ("0123456789abcdef")) << digits;
    }

    // A taken name gets a bracketed number.
    first.replaceWithText ("taken");
    const auto again = base.getNonexistentChildFile (first.getFileNameWithoutExtension(), ".wav", true);
    EXPECT_NE (again, first);
}

TEST_F (ExportFiles, CopiesThroughAPartialFileThatReplacesTheTargetInOneRename)
{
    const auto source = base.getChildFile ("hit.wav");
    source.replaceWithText ("the new hit");
    const auto chosen = base.getChildFile ("chosen");
    ASSERT_TRUE (chosen.createDirectory());

    // A new target.
    const auto target = chosen.getChildFile ("My hit.wav");
    EXPECT_TRUE (copyExportFile (source, target));
    EXPECT_EQ (target.loadFileAsString(), "the new hit");

    // An existing target is replaced by a rename: a second name of the old file keeps the old
    // contents, which a copy into the old file would have overwritten.
    target.replaceWithText ("the old hit");
    const auto secondName = chosen.getChildFile ("second name");
    ASSERT_EQ (::link (target.getFullPathName().toRawUTF8(), secondName.getFullPathName().toRawUTF8()), 0);
    EXPECT_TRUE (copyExportFile (source, target));
    EXPECT_EQ (target.loadFileAsString(), "the new hit");
    EXPECT_EQ (secondName.loadFileAsString(), "the old hit");
    EXPECT_EQ (source.loadFileAsString(), "the new hit");

    // Onto itself: nothing to do.
    EXPECT_TRUE (copyExportFile (source, source));
    EXPECT_EQ (source.loadFileAsString(), "the new hit");

    EXPECT_EQ (chosen.findChildFiles (juce::File::findFiles, false, "*.partial").size(), 0);
}

TEST_F (ExportFiles, AFailedCopyLeavesTheTargetAsItWasAndNoPartialFile)
{
    const auto source = base.getChildFile ("hit.wav");
    source.replaceWithText ("the new hit");
    const auto chosen = base.getChildFile ("chosen");
    ASSERT_TRUE (chosen.createDirectory());
    const auto busy = chosen.getChildFile ("busy.wav"); // a folder with something in it
    ASSERT_TRUE (busy.createDirectory());
    busy.getChildFile ("inside").replaceWithText ("keep");

    struct Case
    {
        const char* name;
        juce::File source, target;
    };
    const Case cases[] = {
        { "no source", juce::File(), chosen.getChildFile ("a.wav") },
        { "a missing source", base.getChildFile ("gone.wav"), chosen.getChildFile ("a.wav") },
        { "a folder as source", chosen, base.getChildFile ("a.wav") },
        { "a target folder that does not exist", source, base.getChildFile ("nowhere/a.wav") },
        { "a folder in the target's place", source, busy },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        EXPECT_FALSE (copyExportFile (c.source, c.target));
        EXPECT_EQ (chosen.findChildFiles (juce::File::findFiles, false, "*.partial").size(), 0);
        EXPECT_EQ (base.findChildFiles (juce::File::findFiles, false, "*.partial").size(), 0);
    }
    EXPECT_FALSE (chosen.getChildFile ("a.wav").exists());
    EXPECT_TRUE (busy.isDirectory());
    EXPECT_EQ (busy.getChildFile ("inside").loadFileAsString(), "keep");
}

} // namespace
} // namespace kestrilon
