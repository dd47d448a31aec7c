// The export thread: a job ends in a published WAV file in the private folder of TMPDIR; a newer
// job stops the running render and the older one is never announced as done; a failed job keeps
// the previous file; announcements that arrive after the object is gone do nothing.
#include "instrument/SheetExport.h"

#include "tests/support/GuiTestSupport.h"

#include "tests/instrument/ExportTestSheets.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <limits>
#include <memory>
#include <thread>
#include <vector>

namespace kestrilon
{
namespace
{

using test::smallSheet;

/** Points TMPDIR at a folder of the test's own for its whole run. */
class ExportThread : public ::testing::Test
{
protected:
    juce::TemporaryFile scratch;
    juce::File temp = scratch.getFile();
    juce::String previous;

    void SetUp() override
    {
        ASSERT_TRUE (temp.createDirectory());
        if (const char* old = std::getenv ("TMPDIR"))
            previous = old;
        pointTempAt (temp);
    }

    void TearDown() override
    {
        if (previous.isEmpty())
            ::unsetenv ("TMPDIR");
        else
            ::setenv ("TMPDIR", previous.toRawUTF8(), 1);
        temp.deleteRecursively();
    }

    static void pointTempAt (const juce::File& folder) { ::setenv ("TMPDIR", folder.getFullPathName().toRawUTF8(), 1); }

    juce::File folder() const { return temp.getChildFile ("Kestrilon Instrument"); }
};

/** What the editor would see on each announcement. */
struct Seen
{
    int32_t state;
    int64_t revision;
};

void listen (SheetExport& exporter, std::vector<Seen>& seen)
{
    exporter.onStatusChanged = [&] { seen.push_back ({ exporter.state.load(), exporter.lastRevision.load() }); };
}

bool done (const SheetExport& exporter, int64_t revision)
{
    return exporter.state.load() == exportDone && exporter.lastRevision.load() == revision;
}

TEST_F (ExportThread, PublishesTheRenderedHitAsAWavFile)
{
    SheetExport exporter;
    std::vector<Seen> seen;
    listen (exporter, seen);
    EXPECT_EQ (exporter.state.load(), exportIdle);
    EXPECT_EQ (exporter.getLastFile(), juce::File());

    exporter.queueJob (smallSheet(), 0.5, 7, false);
    ASSERT_TRUE (test::pumpMessagesUntil ([&] { return ! seen.empty() && seen.back().state == exportDone; }, 60000));
    EXPECT_EQ (seen.front().state, exportRendering);
    EXPECT_EQ (exporter.lastRevision.load(), 7);
    EXPECT_EQ (exporter.progress.load(), 1.0f);
    EXPECT_EQ (exporter.levelReductionDb.load(), 0.0f);

    const auto file = exporter.getLastFile();
    EXPECT_EQ (file.getParentDirectory(), folder());
    EXPECT_TRUE (file.getFileName().startsWith ("Kestrilon Instrument "));
    EXPECT_EQ (file.getSize(), 104 + 6 * 24000);
}

TEST_F (ExportThread, ANewerJobStopsTheRunningRenderAndTheOlderIsNeverDone)
{
    SheetExport exporter;
    std::vector<Seen> seen;
    listen (exporter, seen);

    // A long render, stopped by a short one queued as soon as the long one has begun.
    exporter.queueJob (smallSheet(), 60.0, 1, false);
    ASSERT_TRUE (test::pumpMessagesUntil ([&] { return exporter.progress.load() > 0.0f; }, 60000));
    SheetSettings other = smallSheet();
    other.beater = 0;
    exporter.queueJob (other, 0.25, 2, false);

    ASSERT_TRUE (test::pumpMessagesUntil ([&] {
        EXPECT_FALSE (exporter.state.load() == exportDone && exporter.lastRevision.load() == 1);
        return done (exporter, 2) && ! seen.empty() && seen.back().state == exportDone;
    }, 60000));
    for (const auto& s : seen)
        EXPECT_FALSE (s.state == exportDone && s.revision == 1);
    EXPECT_EQ (seen.back().revision, 2);
    // The abandoned render wrote nothing.
    EXPECT_EQ (folder().findChildFiles (juce::File::findFiles, false, "*.wav").size(), 1);
    EXPECT_EQ (exporter.getLastFile().getSize(), 104 + 6 * 12000);
}

TEST_F (ExportThread, JobsQueuedDuringARenderCoalesceIntoTheNewest)
{
    SheetExport exporter;
    std::vector<Seen> seen;
    listen (exporter, seen);
    for (int64_t revision = 1; revision <= 20; ++revision)
        exporter.queueJob (smallSheet(), 0.25, revision, false);
    ASSERT_TRUE (test::pumpMessagesUntil ([&] { return done (exporter, 20); }, 60000));
    test::dispatchPendingMessages();
    for (const auto& s : seen)
        EXPECT_TRUE (s.state != exportDone || s.revision == 20);
}

TEST_F (ExportThread, AFailedJobKeepsThePreviousFile)
{
    SheetExport exporter;
    std::vector<Seen> seen;
    listen (exporter, seen);
    exporter.queueJob (smallSheet(), 0.25, 1, false);
    ASSERT_TRUE (test::pumpMessagesUntil ([&] { return seen.size() == 2; }, 60000));
    ASSERT_EQ (seen.back().state, exportDone);
    const auto published = exporter.getLastFile();

    // No sheet model: failed, the file of revision 1 still published.
    SheetSettings broken = smallSheet();
    broken.width = std::numeric_limits<double>::quiet_NaN();
    exporter.queueJob (broken, 0.25, 2, false);
    ASSERT_TRUE (test::pumpMessagesUntil ([&] { return seen.size() == 4; }, 60000));
    EXPECT_EQ (seen[2].state, exportRendering);
    EXPECT_EQ (seen[3].state, exportFailed);
    EXPECT_EQ (exporter.getLastFile(), published);
    EXPECT_EQ (exporter.lastRevision.load(), 1);
    EXPECT_TRUE (published.existsAsFile());

    // No folder that is safe to use: a link planted for the shared one and a file in the place of
    // our own. The job fails without rendering.
    const auto planted = temp.getChildFile ("planted");
    ASSERT_TRUE (planted.createDirectory());
    const auto otherTemp = temp.getChildFile ("other temp");
    ASSERT_TRUE (otherTemp.createDirectory());
    ASSERT_TRUE (planted.createSymbolicLink (otherTemp.getChildFile ("Kestrilon Instrument"), true));
    otherTemp.getChildFile ("Kestrilon Instrument-" + juce::String ((juce::int64) ::geteuid())).replaceWithText ("x");
    pointTempAt (otherTemp);
    exporter.queueJob (smallSheet(), 0.25, 3, false);
    ASSERT_TRUE (test::pumpMessagesUntil ([&] { return seen.size() == 6; }, 60000));
    EXPECT_EQ (seen[5].state, exportFailed);
    EXPECT_EQ (exporter.getLastFile(), published);
    EXPECT_EQ (planted.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0);
}

TEST_F (ExportThread, AnnouncementsAfterDestructionDoNothing)
{
    auto calls = std::make_shared<int> (0);
    {
        SheetExport exporter;
        exporter.onStatusChanged = [calls] { ++*calls; };
        exporter.queueJob (smallSheet(), 30.0, 1, false);
        // Wait without dispatching, so the announcement of the render's start is still queued.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (60);
        while (exporter.state.load() != exportRendering && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
        ASSERT_EQ (exporter.state.load(), exportRendering);
    } // destroyed during the render
    EXPECT_GT (test::dispatchPendingMessages(), 0);
    EXPECT_EQ (*calls, 0);
}

} // namespace
} // namespace kestrilon
