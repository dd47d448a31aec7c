#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

namespace kestrilon
{

/** One parameter of a factory programme: its id and its value in real units (choices by index). */
struct SheetProgramOverride
{
    const char* id;
    float value;
};

/** A factory programme: a name, the sheet-design values it sets (every design parameter it does
    not name goes back to its default) and its output-level offset, in dB, relative to the others. */
struct SheetFactoryProgram
{
    const char* name;
    SheetProgramOverride overrides[7];
    int overrideCount;
    float levelOffsetDb;
};

inline constexpr int sheetFactoryProgramCount = 8;
extern const SheetFactoryProgram sheetFactoryPrograms[sheetFactoryProgramCount];

/** Applies programme `index` to the tree: moves the output level by the difference between this
    programme's level offset and the previous one's (none when `previous` is outside 0..7), so a
    level set by hand survives, then sets the eight design parameters. Each change is one host
    gesture; values already in place are left untouched. An index outside 0..7 changes nothing.
    Message thread. */
void applyFactoryProgram (juce::AudioProcessorValueTreeState& tree, int index, int previous);

} // namespace kestrilon
