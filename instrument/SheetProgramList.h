#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <vector>

namespace tavo_ui
{
class PresetBar;
}

namespace kestrilon
{

/** The factory programmes as the preset bar lists them: by name, in the order of
    juce::String::compare, with the mapping between list positions and programme numbers both ways.
    Built once from the processor, whose programme names and count never change. Message thread. */
class SheetProgramList
{
public:
    explicit SheetProgramList (juce::AudioProcessor& processor);

    int size() const noexcept { return (int) programOrder.size(); }

    /** List position -> programme index. */
    const std::vector<int>& order() const noexcept { return programOrder; }
    /** Programme index -> list position; position (order()[p]) == p for every position p. */
    const std::vector<int>& positions() const noexcept { return programPosition; }

    /** The programme names in list order: the preset bar's factory preset names. */
    juce::StringArray names() const;

    /** The bar's factory-preset callback: the user picked list position `position`. Sets the
        processor's programme and tells the host its programme changed; a position outside the
        list does nothing. */
    void pick (int position) const;

    /** Marks programme `index` current in the bar (no notification); nothing without a bar or for
        an index outside the list. */
    void show (tavo_ui::PresetBar* bar, int index) const;

    /** Leaves the bar with nothing selected: no current factory preset, and every combo box among
        its direct children at item id 0, without notification. */
    static void clearSelection (tavo_ui::PresetBar& bar);

private:
    juce::AudioProcessor& processor;
    std::vector<int> programOrder;
    std::vector<int> programPosition;
};

} // namespace kestrilon
