// Renders the whole instrument editor to PNG files for a person to look at (not run in CI):
//   KESTRILON_SHOTS=/tmp/shots/ieditor instrument_gui_tests --gtest_also_run_disabled_tests --gtest_filter='*EditorShots*'
// KESTRILON_SHOT_SKINS and KESTRILON_SHOT_ZOOMS (comma-separated) narrow the set.
#include "tests/instrument_gui/EditorTestSupport.h"

#include "tavo_ui/skins/SkinRegistry.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace kestrilon::test
{
namespace
{

juce::StringArray listFromEnvironment (const char* name, const juce::StringArray& fallback)
{
    const char* value = std::getenv (name);
    if (value == nullptr || *value == 0)
        return fallback;
    return juce::StringArray::fromTokens (value, ",", "");
}

void save (const juce::Image& image, const juce::String& name)
{
    writeShot (image, name, "/tmp/shots/ieditor");
}

/** Ticks the views and the editor while the audio runs, as the timers would. */
void play (EditorRig& rig, int ticks)
{
    for (int t = 0; t < ticks; ++t)
    {
        rig.blocks (3);
        rig.editor->getSheetView().timerCallback();
        rig.editor->getDesigner().timerCallback();
        rig.tick (33);
        dispatchPendingMessages();
    }
}

juce::Image shot (EditorRig& rig)
{
    return paintToImage (*rig.editor, 1.0f);
}

TEST (DISABLED_EditorShots, WholeEditor)
{
    const auto skins = listFromEnvironment ("KESTRILON_SHOT_SKINS", { "tavoSteel", "tavoModern", "driftwood77", "neonGrid86", "tavoRosewood" });
    const auto zooms = listFromEnvironment ("KESTRILON_SHOT_ZOOMS", { "0.7", "1", "2" });

    for (const auto& skinId : skins)
        for (const auto& zoomText : zooms)
        {
            const double zoom = zoomText.getDoubleValue();
            const auto name = skinId + "-" + zoomText;
            EditorRig::Options options;
            options.skinId = skinId;
            options.zoom = zoom;
            EditorRig rig (options);
            setParameter (rig.processor, "keyMode", 1.0f);

            // A fresh editor while its first render runs, then ready to drag.
            rig.tick();
            save (shot (rig), name + "-01-opened");
            rig.waitForCurrentRender();
            rig.tick();

            // The sheet struck where its model is struck and left ringing for a few frames.
            rig.processor.requestStrikeAt (0.72f, 0.39f, 1.0f);
            pumpMessagesUntil ([&] {
                play (rig, 1);
                return rig.editor->getSheetView().getLastFrame().snapshot.strikeCount > 0;
            }, 20000);
            play (rig, 3);
            save (shot (rig), name + "-02-ringing");

            // A designed scrape playing from the designer, with the path shown for editing.
            auto& editPath = rig.child<juce::ToggleButton> ("scrapeDesign");
            editPath.setToggleState (true, juce::sendNotificationSync);
            rig.child<juce::TextButton> ("scrapePlay").triggerClick();
            dispatchPendingMessages();
            play (rig, 20);
            save (shot (rig), name + "-03-scrape-playing");
            editPath.setToggleState (false, juce::sendNotificationSync);

            // Update statuses and the export states.
            rig.editor->checkNow();
            rig.tick();
            save (shot (rig), name + "-04-checking");
            rig.processor.updateChecker().injectResult (UpdateStatus::updateAvailable, "2.0.0");
            rig.tick();
            // An edit, so the render is stale and runs again.
            setParameter (rig.processor, "width", 0.8f);
            rig.tick (600);
            pumpMessagesUntil ([&] {
                rig.editor->refreshExportStatus();
                return rig.editor->getExporter().state.load() == exportRendering
                       && rig.editor->getExporter().progress.load() > 0.05f;
            }, 20000);
            rig.editor->refreshExportStatus();
            save (shot (rig), name + "-05-update-available-rendering");
            rig.waitForCurrentRender();
            auto target = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("ieditor-shot.wav");
            rig.editor->copyRenderedExport (target);
            rig.editor->refreshExportStatus();
            rig.processor.updateChecker().injectResult (UpdateStatus::failed);
            rig.tick();
            save (shot (rig), name + "-06-exported-check-failed");
            target.deleteFile();
            rig.editor->copyRenderedExport (juce::File ("/proc/no-such-folder/x.wav"));
            rig.editor->refreshExportStatus();
            rig.processor.updateChecker().injectResult (UpdateStatus::upToDate, "1.1.1");
            rig.tick();
            save (shot (rig), name + "-07-export-failed-up-to-date");

            // The menus, open in the editor.
            rig.editor->showZoomMenu (rig.editor->localPointToGlobal (juce::Point<int> (juce::roundToInt (200 * zoom),
                                                                                          juce::roundToInt (300 * zoom))));
            dispatchPendingMessages();
            save (shot (rig), name + "-08-zoom-menu");
            if (auto* modal = juce::ModalComponentManager::getInstance()->getModalComponent (0))
            {
                for (int k = 0; k < 7; ++k)
                    modal->keyPressed (juce::KeyPress (juce::KeyPress::downKey));
                modal->keyPressed (juce::KeyPress (juce::KeyPress::rightKey));
                dispatchPendingMessages();
                save (shot (rig), name + "-09-skin-menu");
            }
            juce::PopupMenu::dismissAllActiveMenus();
            dispatchPendingMessages();

            rig.editor->showVersionMenu();
            dispatchPendingMessages();
            if (auto* modal = juce::ModalComponentManager::getInstance()->getModalComponent (0))
            {
                modal->keyPressed (juce::KeyPress (juce::KeyPress::downKey));
                modal->keyPressed (juce::KeyPress (juce::KeyPress::downKey));
                modal->keyPressed (juce::KeyPress (juce::KeyPress::rightKey));
                dispatchPendingMessages();
            }
            save (shot (rig), name + "-10-version-menu");
            juce::PopupMenu::dismissAllActiveMenus();
            dispatchPendingMessages();

            // The about call-out, at the editor's zoom.
            rig.editor->showAboutCallout();
            save (shot (rig), name + "-11-about");
            if (auto* box = rig.editor->getAboutCallout())
                box->dismiss();
            dispatchPendingMessages();

            // "Same on all keys": the key strip's sentence.
            setParameter (rig.processor, "keyMode", 0.0f);
            rig.tick();
            save (shot (rig), name + "-12-same-on-all-keys");
        }
}

} // namespace
} // namespace kestrilon::test
