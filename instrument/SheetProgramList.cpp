/*
 * Sorts the processor's programmes by name for the preset bar and translates between list
 * positions and programme numbers, so a pick in the bar reaches the right programme and a
 * programme change marks the right row.
 */
#include "instrument/SheetProgramList.h"

#include "tavo_ui/presets/PresetBar.h"

#include <algorithm>
#include <numeric>

namespace kestrilon
{

SheetProgramList::SheetProgramList (juce::AudioProcessor& owner)
    : processor (owner)
{
    const int n = juce::jmax (0, processor.getNumPrograms());
    std::vector<juce::String> programNames;
    for (int i = 0; i < n; ++i)
        programNames.push_back (processor.getProgramName (i));

    // Names C, A, B for programmes 0, 1, 2 give programOrder {1, 2, 0} and, inverted below,
    // programPosition {2, 0, 1}. Equal names may land in either order, but both tables still
    // agree.
    programOrder.resize ((size_t) n);
    std::iota (programOrder.begin(), programOrder.end(), 0);
    std::sort (programOrder.begin(), programOrder.end(),
               [&] (int a, int b) { return programNames[(size_t) a].compare (programNames[(size_t) b]) < 0; });

    programPosition.resize ((size_t) n);
    for (int p = 0; p < n; ++p)
        programPosition[(size_t) programOrder[(size_t) p]] = p;
}

juce::StringArray SheetProgramList::names() const
{
    juce::StringArray list;
    for (int index : programOrder)
        list.add (processor.getProgramName (index));
    return list;
}

void SheetProgramList::pick (int position) const
{
    if (position < 0 || position >= size())
        return;
    // The programme is set before the host is told, so a host that asks at once gets the new
    // number.
    processor.setCurrentProgram (programOrder[(size_t) position]);
    processor.updateHostDisplay (juce::AudioProcessor::ChangeDetails().withProgramChanged (true));
}

void SheetProgramList::show (tavo_ui::PresetBar* bar, int index) const
{
    if (bar == nullptr || index < 0 || index >= size())
        return;
    bar->setCurrentFactoryPreset (programPosition[(size_t) index]);
}

void SheetProgramList::clearSelection (tavo_ui::PresetBar& bar)
{
    bar.setCurrentFactoryPreset (-1);
    // Item id 0 is JUCE's value for no selection.
    for (auto* child : bar.getChildren())
        if (auto* box = dynamic_cast<juce::ComboBox*> (child))
            box->setSelectedId (0, juce::dontSendNotification);
}

} // namespace kestrilon
