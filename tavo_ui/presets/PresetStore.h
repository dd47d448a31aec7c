#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

namespace tavo_ui
{

/** The user's own presets of one product: one ".tavopreset" XML file a preset in
    <root>/TavoAudio/<product>/Presets. Failures come back as a juce::Result whose message is shown
    to the user as it stands. Message thread only. */
class PresetStore
{
public:
    /** rootOverride is the base folder; the empty file means the user's application-data folder. */
    PresetStore (juce::AudioProcessor& processor, juce::String productName, juce::File rootOverride = {});

    /** The processor whose state the presets hold. */
    juce::AudioProcessor& getProcessor() const noexcept { return processor; }

    /** <root>/TavoAudio/<product>/Presets. */
    juce::File getPresetsFolder() const;

    /** The preset file for a name, always directly inside the presets folder; the empty file when
        the name sanitises to nothing. Checks and creates nothing. */
    juce::File fileFor (const juce::String& name) const;

    /** Names of the preset files in the folder, sorted ignoring case. */
    juce::StringArray listPresets() const;

    juce::Result loadPreset (const juce::String& name);
    juce::Result savePreset (const juce::String& name, bool overwrite);
    juce::Result renamePreset (const juce::String& oldName, const juce::String& newName);
    juce::Result deletePreset (const juce::String& name);
    bool presetExists (const juce::String& name) const;

    /** The one naming rule: a legal file name, trimmed, without leading dots, single spaces. */
    static juce::String sanitisePresetName (const juce::String& name);

    static constexpr int maxPresetBytes = 65536;
    static constexpr const char* fileExtension = ".tavopreset";

private:
    juce::AudioProcessor& processor;
    juce::String productName;
    juce::File root;

    JUCE_DECLARE_NON_COPYABLE (PresetStore)
};

} // namespace tavo_ui
