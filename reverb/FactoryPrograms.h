#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>

namespace kestrilon
{

/** One parameter setting of a factory programme, in the parameter's own units. */
struct ProgramSetting
{
    const char* id;
    float value;
};

/** A factory programme: its name and the settings it lays over the defaults, in the order they
    are applied. */
struct FactoryProgram
{
    const char* name;
    const ProgramSetting* settings;
    int settingCount;
};

constexpr int factoryProgramCount = 23;

/** The reverb's factory programmes in index order; constant for the program's life. Any thread. */
const std::array<FactoryProgram, factoryProgramCount>& factoryPrograms();

/** Returns every ranged parameter of the processor to its default, in parameter order, then sets
    the programme's parameters (snapped to their ranges; unknown ids are skipped), each as one
    host gesture. Message thread. */
void applyFactoryProgram (juce::AudioProcessor& processor, juce::AudioProcessorValueTreeState& tree,
                          const FactoryProgram& program);

} // namespace kestrilon
