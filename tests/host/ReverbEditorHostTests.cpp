// The reverb's own editor in both deliverables: the VST3 editor created by a host, shown in the
// host's window, resized to two zoom steps and read back from the X server; and the standalone
// program's window showing the same editor.
#include "tests/host/PluginEditorHost.h"
#include "tests/host/StandaloneProcess.h"
#include "tests/support/GuiTestSupport.h"
#include "tests/support/VstHost.h"

#include "tavo_ui/skins/SkinRegistry.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace kestrilon::test
{
namespace
{

// A fresh home gives the editor its preferred skin.
const tavo_ui::SkinRecord& freshSkin() { return tavo_ui::findSkin ("tavoSteel"); }

/** Whether a capture of the editor at this zoom shows its header band and the band plates section
    where the design puts them. Other test programs may open windows over it for a moment, so
    callers wait for it with a deadline. */
bool showsEditorAt (const juce::Image& capture, double zoom)
{
    const auto& c = freshSkin().colours;
    const auto at = [&] (double x, double y) { return pixelAt (capture, juce::roundToInt (x * zoom), juce::roundToInt (y * zoom)); };
    // The host's window may round the height the other way than the editor does.
    return capture.getWidth() == juce::roundToInt (1000 * zoom) && std::abs (capture.getHeight() - juce::roundToInt (782 * zoom)) <= 1
           && coloursNear (at (420, 22), c[1], 3) && coloursNear (at (600, 180), c[2], 3) && coloursNear (at (588, 300), c[0], 3);
}

TEST (ReverbEditorHost, TheHostOpensResizesAndClosesTheReverbsOwnEditor)
{
    const auto bundle = juce::File (KESTRILON_REVERB_VST3_BINARY_DIR).getParentDirectory().getParentDirectory();
    juce::String error;
    auto host = VstHost::load (bundle, error);
    ASSERT_NE (host, nullptr) << error;
    ASSERT_TRUE (host->prepare (48000.0, 256));

    auto window = PluginEditorWindow::open (host->plugin(), error);
    ASSERT_NE (window, nullptr) << error;

    juce::Image shown;
    pumpMessagesUntil ([&] { shown = window->capture(); return showsEditorAt (shown, 1.0); }, 20000);
    ImageOnFailure keepShown (shown, "zoom100");
    EXPECT_TRUE (showsEditorAt (shown, 1.0)) << "the editor at 1000 x 782 in its skin, not a generic one";
    EXPECT_NEAR (storedEditorZoom (host->plugin()), 1.0, 1e-9);

    for (const double zoom : { 1.25, 0.7 })
    {
        SCOPED_TRACE (zoom);
        const auto size = window->resizeTo (juce::roundToInt (1000 * zoom), juce::roundToInt (782 * zoom));
        EXPECT_EQ (size.getWidth(), juce::roundToInt (1000 * zoom));
        EXPECT_NEAR (size.getHeight(), juce::roundToInt (782 * zoom), 1);
        juce::Image resized;
        pumpMessagesUntil ([&] { resized = window->capture(); return showsEditorAt (resized, zoom); }, 20000);
        ImageOnFailure keepResized (resized, "zoom" + juce::String (juce::roundToInt (zoom * 100)));
        EXPECT_TRUE (showsEditorAt (resized, zoom));
        EXPECT_NEAR (storedEditorZoom (host->plugin()), zoom, 1e-9) << "the editor laid itself out at the new size";
    }

    window.reset();
    const auto out = host->render (2048);
    EXPECT_TRUE (SampleCensus::of (out).allFinite()) << "audio runs on after the editor closed";
}

TEST (ReverbEditorHost, TheStandaloneProgramShowsTheReverbsOwnEditor)
{
    if (std::getenv ("DISPLAY") == nullptr)
        GTEST_SKIP() << "needs a display (the test script runs the tests under Xvfb)";

    StandaloneProcess program (KESTRILON_REVERB_STANDALONE);
    ASSERT_TRUE (program.running());

    // The editor's header band and section surfaces, each a large area of one colour of its skin.
    const auto& c = freshSkin().colours;
    juce::Image capture;
    const bool shown = pumpMessagesUntil ([&] {
        const auto area = findProcessWindow ((int) program.processId());
        if (area.getWidth() < 1000 || area.getHeight() < 782)
            return false;
        capture = captureScreenArea (area);
        return countPixelsNear (capture, c[1]) > 1000 * 30 && countPixelsNear (capture, c[2]) > 100000;
    }, 30000);
    ImageOnFailure keep (capture, "standalone");
    EXPECT_TRUE (shown) << "the standalone window shows the reverb's editor";
    EXPECT_EQ (program.quit(), 0);
}

} // namespace
} // namespace kestrilon::test
