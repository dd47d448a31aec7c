// The instrument's own editor as a host and a user meet it: the VST3's editor created by the host,
// put into the host's window, resized by the host to two zoom steps and read back from the X
// server, then closed; and the standalone program's window showing the same editor.
#include "tests/host/PluginEditorHost.h"
#include "tests/host/StandaloneProcess.h"
#include "tests/support/GuiTestSupport.h"
#include "tests/support/VstHost.h"

#include "tavo_ui/skins/SkinRegistry.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

namespace kestrilon::test
{
namespace
{

// A fresh home gives the editor its preferred skin.
const tavo_ui::SkinRecord& freshSkin() { return tavo_ui::findSkin ("tavoSteel"); }

/** Whether a capture of the editor at this zoom shows its header band over the window colour in
    the skin, with the band's rule where the design puts it: the instrument's editor at that size,
    not a generic one. */
bool showsInstrumentEditorAt (const juce::Image& capture, double zoom, const tavo_ui::SkinRecord& skin)
{
    if (! capture.isValid() || capture.getWidth() != juce::roundToInt (940 * zoom)
        || std::abs (capture.getHeight() - juce::roundToInt (772 * zoom)) > 1)
        return false;
    const auto at = [&] (double x, double y) {
        return pixelAt (capture, juce::roundToInt (x * zoom), juce::roundToInt (y * zoom));
    };
    // The band's one-unit rule covers whole pixels from zoom 1 up.
    const bool ruleShown = zoom < 1.0 || coloursNear (pixelAt (capture, 600, (int) std::floor (43.5 * zoom)), skin.colours[3], 3);
    return coloursNear (at (600, 2), skin.colours[1], 3)     // header band, clear of any control
           && ruleShown
           && coloursNear (at (464, 300), skin.colours[0], 3); // the window, between sheet and groups
}

TEST (InstrumentEditorHost, TheHostOpensResizesAndClosesTheInstrumentsOwnEditor)
{
    const auto bundle = juce::File (KESTRILON_INSTRUMENT_VST3_BINARY_DIR).getParentDirectory().getParentDirectory();
    juce::String error;
    auto host = VstHost::load (bundle, error);
    ASSERT_NE (host, nullptr) << error;
    ASSERT_TRUE (host->prepare (48000.0, 512));
    const auto& skin = freshSkin();

    for (int opening = 0; opening < 2; ++opening)
    {
        SCOPED_TRACE (opening == 0 ? "first opening" : "opened again");
        auto window = PluginEditorWindow::open (host->plugin(), error, 30000);
        ASSERT_NE (window, nullptr) << error;
        juce::Image shown;
        pumpMessagesUntil ([&] { shown = window->capture(); return showsInstrumentEditorAt (shown, 1.0, skin); }, 20000);
        ImageOnFailure keepShown (shown, "instrument-host-shown");
        EXPECT_TRUE (showsInstrumentEditorAt (shown, 1.0, skin)) << "940 x 772 in its skin";
        writeShot (shown, "vst3-editor-zoom-1", {}); // with KESTRILON_SHOTS set
        EXPECT_NEAR (storedEditorZoom (host->plugin()), 1.0, 1e-9);

        // The host's window resized to two zoom steps: the editor follows and draws at each.
        for (const double zoom : { 1.25, 0.7 })
        {
            SCOPED_TRACE (zoom);
            const auto size = window->resizeTo (juce::roundToInt (940 * zoom), juce::roundToInt (772 * zoom), 30000);
            EXPECT_EQ (size.getWidth(), juce::roundToInt (940 * zoom));
            EXPECT_NEAR (size.getHeight(), juce::roundToInt (772 * zoom), 1);
            juce::Image resized;
            pumpMessagesUntil ([&] { resized = window->capture(); return showsInstrumentEditorAt (resized, zoom, skin); }, 20000);
            ImageOnFailure keepResized (resized, "instrument-host-zoom-" + juce::String (zoom));
            EXPECT_TRUE (showsInstrumentEditorAt (resized, zoom, skin));
            writeShot (resized, "vst3-editor-zoom-" + juce::String (zoom), {});
            EXPECT_NEAR (storedEditorZoom (host->plugin()), size.getWidth() / 940.0, 1e-9) << "laid out at the new size";
        }
        window->resizeTo (940, 772, 30000);
    }

    // Audio runs on after the editor came and went twice.
    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::noteOn (1, 40, (juce::uint8) 100), 0);
    const auto out = host->render (48000, midi);
    const auto census = SampleCensus::of (out);
    EXPECT_TRUE (census.allFinite());
    EXPECT_GT (census.peak, 0.0f);
}

TEST (InstrumentEditorHost, TheStandaloneProgramShowsTheInstrumentsOwnEditor)
{
    if (std::getenv ("DISPLAY") == nullptr)
        GTEST_SKIP() << "needs a display (the test script runs the tests under Xvfb)";

    StandaloneProcess program (KESTRILON_INSTRUMENT_STANDALONE);
    ASSERT_TRUE (program.running());

    // The header band and the window colour of its skin, each a large area.
    const auto& c = freshSkin().colours;
    juce::Image capture;
    const bool shown = pumpMessagesUntil ([&] {
        const auto area = findProcessWindow ((int) program.processId());
        if (area.getWidth() < 940 || area.getHeight() < 772)
            return false;
        capture = captureScreenArea (area);
        return countPixelsNear (capture, c[1]) > 900 * 30 && countPixelsNear (capture, c[0]) > 100000;
    }, 30000);
    ImageOnFailure keep (capture, "standalone");
    writeShot (capture, "standalone-window", {});
    EXPECT_TRUE (shown) << "the standalone window shows the instrument's editor";
    EXPECT_EQ (program.quit(), 0);
}

} // namespace
} // namespace kestrilon::test
