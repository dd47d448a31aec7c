// Renders the "Drag to DAW" handle to PNG files for a person to look at (not run in CI):
//   KESTRILON_SHOTS=/tmp/shots/export instrument_tests --gtest_also_run_disabled_tests --gtest_filter='*Shots*'
#include "instrument/DragHandle.h"

#include "tavo_ui/lookandfeel/TavoLookAndFeel.h"
#include "tests/support/GuiTestSupport.h"

#include <gtest/gtest.h>

namespace kestrilon
{
namespace
{

TEST (DISABLED_Shots, DragHandle)
{
    juce::TemporaryFile rendered (".wav");
    rendered.getFile().replaceWithText ("RIFF");

    for (const char* skinId : { "tavoModern", "tavoSteel", "driftwood77", "tavoMineral" })
    {
        tavo_ui::TavoLookAndFeel lookAndFeel (tavo_ui::findSkin (skinId));
        for (float zoom : { 1.0f, 2.0f })
        {
            // Three handles of the editor's size on the window background: no file, a file, hovered.
            juce::Component panel;
            panel.setLookAndFeel (&lookAndFeel);
            panel.setSize (3 * 160, 52);
            DragHandle handles[3];
            for (int i = 0; i < 3; ++i)
            {
                panel.addAndMakeVisible (handles[i]);
                handles[i].setBounds (10 + 160 * i, 10, 140, 32);
                if (i > 0)
                    handles[i].fileProvider = [&rendered] { return rendered.getFile(); };
            }
            handles[2].mouseEnter (test::makeMouseEvent (handles[2], { 20.0f, 16.0f }));

            const auto image = test::paintToImage (panel, zoom, lookAndFeel.skin.colours[0]);
            test::writeShot (image, juce::String ("drag-handle-") + skinId + "-zoom" + juce::String (zoom, 0),
                             "/tmp/shots/export");
            panel.setLookAndFeel (nullptr);
        }
    }
}

} // namespace
} // namespace kestrilon
