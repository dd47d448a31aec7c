#include "tavo_ui/stores/EditorStores.h"

#include "tavo_ui/skins/SkinRegistry.h"
#include "tavo_ui/state/HardenedStateReader.h"

#include <cmath>

namespace tavo_ui
{
namespace
{

constexpr int maxSettingsFileBytes = 65536;

const juce::Identifier themeProperty ("theme");
const juce::Identifier zoomProperty ("editorZoom");

bool isRegisteredSkin (const juce::String& id)
{
    for (const auto& skin : skinRegistry())
        if (skin.id == id)
            return true;
    return false;
}

/** Moves a settings file that must not be parsed to "<file name>.bad" beside it, replacing an
    older one, so the user's choices in it are not lost; nothing reads that file again. Only when
    the move fails is the file removed, so JUCE's parser never sees it. */
void moveAside (const juce::File& file)
{
    const auto aside = file.getSiblingFile (file.getFileName() + ".bad");
    if (! file.moveFileTo (aside))
        file.deleteFile();
}

} // namespace

juce::PropertiesFile::Options uiSettingsOptions (const juce::String& settingsName)
{
    juce::PropertiesFile::Options options;
    options.applicationName = settingsName + " UI";
    options.filenameSuffix = "settings";
   #if JUCE_LINUX || JUCE_BSD
    // JUCE would put a relative folder name straight into the home folder.
    options.folderName = juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory)
                             .getChildFile (settingsName).getFullPathName();
   #else
    options.folderName = settingsName;
   #endif
    options.osxLibrarySubFolder = "Application Support";
    options.commonToAllUsers = false;
    options.ignoreCaseOfKeyNames = false;
    options.doNotSave = false;
    options.millisecondsBeforeSaving = 3000;
    options.storageFormat = juce::PropertiesFile::storeAsXML;
    options.processLock = nullptr;
    return options;
}

std::unique_ptr<juce::PropertiesFile> openUiSettings (const juce::String& settingsName)
{
    const auto options = uiSettingsOptions (settingsName);
    const auto file = options.getDefaultFile();

    if (file.existsAsFile())
    {
        bool readable = file.getSize() <= maxSettingsFileBytes;
        if (readable)
        {
            const auto text = file.loadFileAsString();
            readable = text.isEmpty() || hardenedXmlParse (text, maxSettingsFileBytes) != nullptr;
        }
        if (! readable)
            moveAside (file);
    }

    return std::make_unique<juce::PropertiesFile> (options);
}

EditorThemeStore::EditorThemeStore (juce::AudioProcessorValueTreeState& stateToUse, juce::String name, juce::String preferred)
    : state (stateToUse), settingsName (std::move (name)), preferredSkinId (std::move (preferred))
{
}

juce::String EditorThemeStore::getSkinId() const
{
    const auto fromState = state.state.getProperty (themeProperty).toString();
    if (fromState.isNotEmpty())
        return fromState;

    const auto fromFile = openUiSettings()->getValue ("theme", {});
    if (fromFile.isNotEmpty())
        return fromFile;

    if (preferredSkinId.isNotEmpty() && isRegisteredSkin (preferredSkinId))
        return preferredSkinId;

    return defaultSkin().id;
}

void EditorThemeStore::setSkinId (const juce::String& id)
{
    if (state.state.getProperty (themeProperty).toString() != id)
        state.state.setProperty (themeProperty, id, nullptr);
}

juce::PropertiesFile::Options EditorThemeStore::uiSettingsOptions() const
{
    return tavo_ui::uiSettingsOptions (settingsName);
}

std::unique_ptr<juce::PropertiesFile> EditorThemeStore::openUiSettings() const
{
    return tavo_ui::openUiSettings (settingsName);
}

const std::vector<double>& EditorZoomStore::defaultZoomSteps()
{
    static const std::vector<double> steps { 0.7, 0.85, 1.0, 1.25, 1.5, 2.0 };
    return steps;
}

EditorZoomStore::EditorZoomStore (juce::AudioProcessorValueTreeState& stateToUse, juce::String name, std::vector<double> zoomSteps)
    : state (stateToUse), settingsName (std::move (name)), steps (std::move (zoomSteps))
{
    if (steps.empty())
        steps = defaultZoomSteps();
}

double EditorZoomStore::getZoom() const
{
    double zoom = state.state.getProperty (zoomProperty);

    // NaN and infinities fail "above 0 and finite" and fall through, like an absent value.
    if (! (zoom > 0.0 && std::isfinite (zoom)))
    {
        // A damaged file may hold "nan" or "inf", which would pass the clamp below.
        const auto text = openUiSettings()->getValue ("zoom", "1.0");
        zoom = numberTextIsFinite (text) ? text.getDoubleValue() : 1.0;
    }

    if (zoom < steps.front())
        return steps.front();
    return juce::jmin (zoom, steps.back());
}

void EditorZoomStore::setZoom (double zoom)
{
    auto settings = openUiSettings();
    settings->setValue ("zoom", zoom);
    settings->saveIfNeeded();
}

juce::PropertiesFile::Options EditorZoomStore::uiSettingsOptions() const
{
    return tavo_ui::uiSettingsOptions (settingsName);
}

std::unique_ptr<juce::PropertiesFile> EditorZoomStore::openUiSettings() const
{
    return tavo_ui::openUiSettings (settingsName);
}

} // namespace tavo_ui
