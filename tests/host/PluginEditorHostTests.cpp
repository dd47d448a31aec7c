// Each product's editor as a host shows it: asked for by the host, drawn into its own window on the
// desktop, resized, closed and opened again.
#include "tests/host/PluginEditorHost.h"
#include "tests/support/GuiTestSupport.h"
#include "tests/support/VstHost.h"

#include <gtest/gtest.h>

namespace kestrilon::test
{
namespace
{

struct EditorCase
{
    const char* label;
    const char* binaryDir;
};

void PrintTo (const EditorCase& c, std::ostream* os) { *os << c.label; }

class PluginEditorHost : public testing::TestWithParam<EditorCase>
{
};

TEST_P (PluginEditorHost, OpensDrawsResizesAndClosesAsAHostDoes)
{
    const auto bundle = juce::File (GetParam().binaryDir).getParentDirectory().getParentDirectory();
    juce::String error;
    auto host = VstHost::load (bundle, error);
    ASSERT_NE (host, nullptr) << error;
    ASSERT_TRUE (host->prepare (48000.0, 256));

    for (int opening = 0; opening < 2; ++opening)
    {
        SCOPED_TRACE (opening == 0 ? "first opening" : "opened again");
        auto window = PluginEditorWindow::open (host->plugin(), error);
        ASSERT_NE (window, nullptr) << error;

        const auto shown = window->waitForSettledCapture();
        ImageOnFailure keepShown (shown, "shown");
        ASSERT_TRUE (shown.isValid());
        EXPECT_EQ (shown.getBounds().getWidth(), window->editorBounds().getWidth());
        EXPECT_GE (shown.getWidth(), 100);
        EXPECT_GE (shown.getHeight(), 100);
        EXPECT_TRUE (hasContent (shown)) << "the plug-in drew into its window";

        // A host's window made larger: the editor takes the size if it can, and draws at it.
        const auto before = window->editorBounds();
        const auto after = window->resizeTo (before.getWidth() + 80, before.getHeight() + 60);
        const auto resized = window->waitForSettledCapture();
        ImageOnFailure keepResized (resized, "resized");
        EXPECT_TRUE (hasContent (resized));
        EXPECT_EQ (resized.getWidth(), after.getWidth());
        EXPECT_GE (after.getWidth(), before.getWidth()) << "never smaller than asked";
    }

    // Audio still runs after the editor has come and gone.
    const auto out = host->render (1024);
    EXPECT_TRUE (SampleCensus::of (out).allFinite());
}

INSTANTIATE_TEST_SUITE_P (Products, PluginEditorHost,
                          testing::Values (EditorCase { "Instrument", KESTRILON_INSTRUMENT_VST3_BINARY_DIR },
                                           EditorCase { "Reverb", KESTRILON_REVERB_VST3_BINARY_DIR }),
                          [] (const testing::TestParamInfo<EditorCase>& info) { return std::string (info.param.label); });

} // namespace
} // namespace kestrilon::test
