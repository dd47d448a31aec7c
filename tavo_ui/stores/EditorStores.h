#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_data_structures/juce_data_structures.h>

#include <memory>
#include <vector>

namespace tavo_ui
{

/** Options of the editor settings file <user application data>/<name>/<name> UI.settings
    (on Linux ~/.config/<name>, given as an absolute folder). Keys: "theme", "zoom",
    "autoUpdateCheck", "lastUpdateCheck". */
juce::PropertiesFile::Options uiSettingsOptions (const juce::String& settingsName);

/** Opens the editor settings file for reading and writing; the caller owns it and closing it saves
    any change. A damaged file that JUCE's parser must not read (too large, nested too deeply, a
    document type, text that would hang the parser) is first moved aside to "<file name>.bad" in
    the same folder (replacing an older one; never read back) and so reads as empty, as any other
    unreadable settings file does. Message thread. */
std::unique_ptr<juce::PropertiesFile> openUiSettings (const juce::String& settingsName);

/** The editor's skin: the state tree's "theme" first, then the settings file's, then the
    preferred id when it names a skin, then the first skin. Message thread; holds nothing. */
class EditorThemeStore
{
public:
    EditorThemeStore (juce::AudioProcessorValueTreeState& state, juce::String settingsName, juce::String preferredSkinId);

    juce::String getSkinId() const;

    /** Sets the state tree's "theme" when it differs; does not write the settings file. */
    void setSkinId (const juce::String& id);

    juce::PropertiesFile::Options uiSettingsOptions() const;
    std::unique_ptr<juce::PropertiesFile> openUiSettings() const;

private:
    juce::AudioProcessorValueTreeState& state;
    juce::String settingsName;
    juce::String preferredSkinId;
};

/** The editor's zoom: the state tree's "editorZoom" when above 0, else the settings file's "zoom"
    (1.0 when absent or not finite), clamped to the first and last step. Message thread. */
class EditorZoomStore
{
public:
    /** An empty step list means the default steps 0.7, 0.85, 1.0, 1.25, 1.5, 2.0. */
    EditorZoomStore (juce::AudioProcessorValueTreeState& state, juce::String settingsName, std::vector<double> steps);

    double getZoom() const;

    /** Writes "zoom" to the settings file and saves it at once; leaves the state tree alone. */
    void setZoom (double zoom);

    const std::vector<double>& getSteps() const noexcept { return steps; }

    juce::PropertiesFile::Options uiSettingsOptions() const;
    std::unique_ptr<juce::PropertiesFile> openUiSettings() const;

    static const std::vector<double>& defaultZoomSteps();

private:
    juce::AudioProcessorValueTreeState& state;
    juce::String settingsName;
    std::vector<double> steps;
};

} // namespace tavo_ui
