#include "tavo_ui/menus/VersionMenu.h"

#include "tavo_ui/skins/SkinRegistry.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <cmath>

namespace tavo_ui
{
namespace
{

/** index = id - first when that lies in 0..count-1; unsigned, so ids below first never match. */
bool indexInRange (int id, int first, size_t count, size_t& index)
{
    index = (size_t) ((unsigned int) id - (unsigned int) first);
    return index < count;
}

} // namespace

juce::PopupMenu VersionMenu::buildMenu (const Config& config)
{
    juce::PopupMenu menu;
    bool anyUpdateItem = false;

    if (config.onToggle)
    {
        menu.addItem (toggleItemId, config.toggleText, true, config.toggleTicked);
        anyUpdateItem = true;
    }
    if (config.onCheckNow)
    {
        menu.addItem (checkNowItemId, "Check now");
        anyUpdateItem = true;
    }
    if (config.updateAvailable && config.onDownload)
    {
        menu.addItem (downloadItemId, "Download update...");
        anyUpdateItem = true;
    }

    if (anyUpdateItem && (config.themeStore != nullptr || config.zoomStore != nullptr))
        menu.addSeparator();

    if (config.themeStore != nullptr)
        menu.addSubMenu ("Skin", skinMenu (config.themeStore->getSkinId()));

    if (config.zoomStore != nullptr)
    {
        juce::PopupMenu zoomMenu;
        addZoomItems (zoomMenu, config.zoomStore->getSteps(), config.currentZoom);
        menu.addSubMenu ("Zoom", zoomMenu);
    }

    if (config.onAbout)
    {
        if (menu.getNumItems() > 0)
            menu.addSeparator();
        menu.addItem (aboutItemId, "About...");
    }

    return menu;
}

bool VersionMenu::handleResult (const Config& config, int itemId)
{
    switch (itemId)
    {
        case toggleItemId:
            if (! config.onToggle)
                return false;
            config.onToggle (! config.toggleTicked);
            return true;

        case checkNowItemId:
            if (! config.onCheckNow)
                return false;
            config.onCheckNow();
            return true;

        case downloadItemId:
            if (! (config.updateAvailable && config.onDownload))
                return false;
            config.onDownload();
            return true;

        case aboutItemId:
            if (! config.onAbout)
                return false;
            config.onAbout();
            return true;

        default:
            break;
    }

    if (config.zoomStore != nullptr)
    {
        if (const double step = zoomForItem (itemId, config.zoomStore->getSteps()); step > 0.0)
        {
            if (config.onZoom)
                config.onZoom (step);
            return true;
        }
    }

    if (config.themeStore == nullptr)
        return false;

    const auto skinId = skinForItem (itemId);
    if (skinId.isEmpty())
        return false;

    if (config.onSkin)
        config.onSkin (skinId);
    return true;
}

void VersionMenu::addZoomItems (juce::PopupMenu& menu, const std::vector<double>& steps, double currentZoom)
{
    for (size_t i = 0; i < steps.size(); ++i)
        menu.addItem (firstZoomItemId + (int) i, juce::String (juce::roundToInt (steps[i] * 100.0)) + "%", true,
                      std::abs (steps[i] - currentZoom) < 0.01);
}

juce::PopupMenu VersionMenu::skinMenu (const juce::String& currentSkinId)
{
    const auto& skins = skinRegistry();
    juce::PopupMenu menu;
    for (size_t i = 0; i < skins.size(); ++i)
        menu.addItem (firstSkinItemId + (int) i, skins[i].displayName, true, skins[i].id == currentSkinId);
    return menu;
}

juce::PopupMenu VersionMenu::zoomAndSkinMenu (const std::vector<double>& steps, double currentZoom,
                                              const juce::String& currentSkinId)
{
    juce::PopupMenu menu;
    menu.addSectionHeader ("Zoom");
    addZoomItems (menu, steps, currentZoom);
    menu.addSubMenu ("Skin", skinMenu (currentSkinId));
    return menu;
}

double VersionMenu::zoomForItem (int itemId, const std::vector<double>& steps)
{
    size_t index = 0;
    return indexInRange (itemId, firstZoomItemId, steps.size(), index) && steps[index] > 0.0 ? steps[index] : 0.0;
}

juce::String VersionMenu::skinForItem (int itemId)
{
    const auto& skins = skinRegistry();
    size_t index = 0;
    return indexInRange (itemId, firstSkinItemId, skins.size(), index) ? skins[index].id : juce::String();
}

void VersionMenu::show (juce::Component& target, Config config)
{
    auto menu = buildMenu (config);
    menu.setLookAndFeel (config.lookAndFeel != nullptr ? config.lookAndFeel : &target.getLookAndFeel());

    auto options = juce::PopupMenu::Options().withTargetComponent (&target);
    auto* editor = dynamic_cast<juce::AudioProcessorEditor*> (&target);
    if (editor == nullptr)
        editor = target.findParentComponentOfClass<juce::AudioProcessorEditor>();
    if (editor != nullptr)
        options = options.withParentComponent (editor);

    menu.showMenuAsync (options,
                        [safeTarget = juce::Component::SafePointer<juce::Component> (&target),
                         config = std::move (config)] (int result)
                        {
                            if (safeTarget == nullptr || result == 0)
                                return;
                            handleResult (config, result);
                        });
}

} // namespace tavo_ui
