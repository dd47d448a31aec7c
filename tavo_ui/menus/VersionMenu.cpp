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
    {
        const auto currentSkin = config.themeStore->getSkinId();
        const auto& skins = skinRegistry();
        juce::PopupMenu skinMenu;
        for (size_t i = 0; i < skins.size(); ++i)
            skinMenu.addItem (firstSkinItemId + (int) i, skins[i].displayName, true, skins[i].id == currentSkin);
        menu.addSubMenu ("Skin", skinMenu);
    }

    if (config.zoomStore != nullptr)
    {
        const auto& steps = config.zoomStore->getSteps();
        juce::PopupMenu zoomMenu;
        for (size_t i = 0; i < steps.size(); ++i)
            zoomMenu.addItem (firstZoomItemId + (int) i, juce::String (juce::roundToInt (steps[i] * 100.0)) + "%",
                              true, std::abs (steps[i] - config.currentZoom) < 0.01);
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

    size_t index = 0;
    if (config.zoomStore != nullptr && indexInRange (itemId, firstZoomItemId, config.zoomStore->getSteps().size(), index))
    {
        const double step = config.zoomStore->getSteps()[index];
        if (step > 0.0)
        {
            if (config.onZoom)
                config.onZoom (step);
            return true;
        }
    }

    if (config.themeStore == nullptr)
        return false;

    const auto& skins = skinRegistry();
    const auto skinId = indexInRange (itemId, firstSkinItemId, skins.size(), index) ? skins[index].id : juce::String();
    if (skinId.isEmpty())
        return false;

    if (config.onSkin)
        config.onSkin (skinId);
    return true;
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
