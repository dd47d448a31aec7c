#pragma once

#include "tavo_ui/stores/EditorStores.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <vector>

namespace tavo_ui
{

/** The small menu an editor opens from its version label: the update items, the "Skin" and
    "Zoom" submenus and "About...", each only when its callback (or store) is given. Holds no
    state: every show carries its own Config until the menu closes. Message thread only. */
class VersionMenu
{
public:
    struct Config
    {
        /** The menu's look-and-feel; null means the target component's. */
        juce::LookAndFeel* lookAndFeel = nullptr;

        bool toggleTicked = false;
        juce::String toggleText { "Check for updates automatically" };
        /** Item 1 exists only when set; receives the negation of toggleTicked. */
        std::function<void (bool)> onToggle;

        /** Item 2 "Check now" exists only when set. */
        std::function<void()> onCheckNow;

        /** Item 3 "Download update..." exists only when true and onDownload is set. */
        bool updateAvailable = false;
        std::function<void()> onDownload;

        /** When set, the "Skin" submenu lists the registry's skins and ticks the store's one. */
        EditorThemeStore* themeStore = nullptr;
        std::function<void (const juce::String& skinId)> onSkin;

        /** When set, the "Zoom" submenu lists the store's steps; the one within 0.01 of
            currentZoom is ticked. */
        EditorZoomStore* zoomStore = nullptr;
        double currentZoom = 1.0;
        std::function<void (double zoom)> onZoom;

        /** Item 4 "About..." exists only when set. */
        std::function<void()> onAbout;
    };

    static constexpr int toggleItemId = 1;
    static constexpr int checkNowItemId = 2;
    static constexpr int downloadItemId = 3;
    static constexpr int aboutItemId = 4;
    static constexpr int firstSkinItemId = 0x5400;  // + registry index
    static constexpr int firstZoomItemId = 0x5A00;  // + zoom step index

    /** Builds the menu, shows it asynchronously at the target and returns at once; the result is
        handled only while the target still exists. */
    static void show (juce::Component& target, Config config);

    /** The menu the config describes. */
    static juce::PopupMenu buildMenu (const Config& config);

    /** Calls the callback a chosen item id stands for; false when the id stands for nothing the
        config offers. */
    static bool handleResult (const Config& config, int itemId);

    /** Adds one item per zoom step ("70%", "85%", ...) as firstZoomItemId + step index, the step
        within 0.01 of currentZoom ticked. */
    static void addZoomItems (juce::PopupMenu& menu, const std::vector<double>& steps, double currentZoom);

    /** The registry's skins as firstSkinItemId + registry index, the skin currentSkinId ticked. */
    static juce::PopupMenu skinMenu (const juce::String& currentSkinId);

    /** The editors' right-click menu: the "Zoom" heading and its steps, then the "Skin" submenu. */
    static juce::PopupMenu zoomAndSkinMenu (const std::vector<double>& steps, double currentZoom,
                                            const juce::String& currentSkinId);

    /** The zoom step an item id stands for; 0 when it stands for none. */
    static double zoomForItem (int itemId, const std::vector<double>& steps);

    /** The id of the skin an item id stands for; empty when it stands for none. */
    static juce::String skinForItem (int itemId);
};

} // namespace tavo_ui
