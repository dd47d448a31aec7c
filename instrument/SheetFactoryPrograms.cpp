/*
 * Holds the table of factory programmes and applies one of them to the parameter tree.
 * applyFactoryProgram first shifts the output level by the difference between two table offsets,
 * then walks the design parameters in a fixed order and gives each one its override or its
 * default. Changes pass through setAsGesture, so the host sees a separate gesture for each
 * parameter that moves. A row's override count bounds the search for overrides, so it has to match
 * the entries written in that row.
 */
#include "instrument/SheetFactoryPrograms.h"

#include "instrument/SheetParameterTable.h"

#include <cmath>
#include <cstring>

namespace kestrilon
{

namespace ids = sheetParameterIds;

// Level offsets even out the loudness of the programmes: a big thin sheet rings louder than a
// small thick one for the same strike.
const SheetFactoryProgram sheetFactoryPrograms[sheetFactoryProgramCount] = {
    { "Thunder Sheet", {}, 0, 0.0f },
    { "Big Thunder",
      { { ids::width, 1.6f }, { ids::height, 2.0f }, { ids::thickness, 0.4f }, { ids::beater, 2.0f }, { ids::hardness, 0.3f } },
      5, 5.5f },
    { "Brass Sheet",
      { { ids::material, 1.0f }, { ids::width, 0.7f }, { ids::height, 1.0f }, { ids::thickness, 0.8f }, { ids::beater, 2.0f } },
      5, 4.0f },
    { "Aluminium Shimmer",
      { { ids::material, 3.0f }, { ids::width, 0.8f }, { ids::height, 1.2f }, { ids::thickness, 0.8f }, { ids::beater, 0.0f },
        { ids::hardness, 0.9f } },
      6, 0.0f },
    { "Thick Steel Plate",
      { { ids::width, 0.5f }, { ids::height, 0.7f }, { ids::thickness, 2.5f }, { ids::mounting, 1.0f }, { ids::beater, 0.0f },
        { ids::hardness, 0.8f } },
      6, 4.0f },
    { "Felt-Damped Panel",
      { { ids::width, 0.45f }, { ids::height, 0.5f }, { ids::thickness, 1.2f }, { ids::mounting, 2.0f }, { ids::damping, 2.0f },
        { ids::beater, 2.0f } },
      6, 1.5f },
    { "Small Bright Panel",
      { { ids::material, 6.0f }, { ids::width, 0.3f }, { ids::height, 0.4f }, { ids::thickness, 1.0f }, { ids::mounting, 3.0f },
        { ids::beater, 0.0f }, { ids::hardness, 0.7f } },
      7, -7.0f },
    { "Corner-Hung Gong Sheet",
      { { ids::material, 2.0f }, { ids::width, 0.8f }, { ids::height, 0.8f }, { ids::thickness, 1.5f }, { ids::mounting, 1.0f },
        { ids::hardness, 0.3f } },
      6, 11.5f },
};

namespace
{

// The parameters a programme sets, in the order it sets them.
constexpr const char* designParameterIds[] = { ids::material, ids::mounting, ids::damping, ids::thickness,
                                               ids::width,    ids::height,   ids::beater,  ids::hardness };

bool isProgramIndex (int index) { return index >= 0 && index < sheetFactoryProgramCount; }

float levelOffset (int index) { return isProgramIndex (index) ? sheetFactoryPrograms[index].levelOffsetDb : 0.0f; }

/** Sets a normalised value as one host gesture when it moved by at least 1e-6. */
void setAsGesture (juce::RangedAudioParameter& parameter, float normalised)
{
    // Compared in normalised units, so reapplying a programme opens no empty gestures in the host.
    if (std::abs (normalised - parameter.getValue()) < 1.0e-6f)
        return;
    parameter.beginChangeGesture();
    parameter.setValueNotifyingHost (normalised);
    parameter.endChangeGesture();
}

} // namespace

void applyFactoryProgram (juce::AudioProcessorValueTreeState& tree, int index, int previous)
{
    if (! isProgramIndex (index))
        return;
    const auto& program = sheetFactoryPrograms[index];

    // Relative, not absolute: from "Big Thunder" (5.5) to "Small Bright Panel" (-7) the level
    // drops by 12.5 dB from wherever the user left it.
    const float levelChange = levelOffset (index) - levelOffset (previous);
    if (levelChange != 0.0f)
        if (auto* level = tree.getParameter (ids::outputLevel))
        {
            // The offsets are in dB while getValue is normalised, so the sum is made in real
            // units.
            const float current = level->convertFrom0to1 (level->getValue());
            setAsGesture (*level, level->convertTo0to1 (current + levelChange)); // clamps to the range
        }

    for (const char* id : designParameterIds)
    {
        auto* parameter = tree.getParameter (id);
        if (parameter == nullptr)
            continue;
        // Starting from the default clears what an earlier programme set.
        float target = parameter->convertFrom0to1 (parameter->getDefaultValue());
        for (int i = 0; i < program.overrideCount; ++i)
            if (std::strcmp (program.overrides[i].id, id) == 0)
                target = program.overrides[i].value;
        // Snapped in real units first, so setAsGesture compares a value that lies on the
        // parameter's own steps.
        const float legal = parameter->getNormalisableRange().snapToLegalValue (target);
        setAsGesture (*parameter, parameter->convertTo0to1 (legal));
    }
}

} // namespace kestrilon
