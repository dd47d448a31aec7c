#pragma once

#include "core/SheetSettings.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>

namespace kestrilon
{

/** Where the parameter tree keeps the raw (real-unit) current value of each of the 27 parameters,
    in host order. A pointer is null when the tree has no parameter of that id. Filled once when the
    processor is built; valid for the tree's life. */
struct SheetParameterRefs
{
    using Value = const std::atomic<float>*;

    Value material = nullptr;
    Value thickness = nullptr;
    Value width = nullptr;
    Value height = nullptr;
    Value mounting = nullptr;
    Value damping = nullptr;
    Value beater = nullptr;
    Value hardness = nullptr;
    Value gesture = nullptr;
    Value strikeX = nullptr;
    Value strikeY = nullptr;
    Value pickupLX = nullptr;
    Value pickupLY = nullptr;
    Value pickupRX = nullptr;
    Value pickupRY = nullptr;
    Value outputLevel = nullptr;
    Value scrapePressure = nullptr;
    Value scrapeSpeed = nullptr;
    Value malletGive = nullptr;
    Value grip = nullptr;
    Value scrapeX0 = nullptr;
    Value scrapeY0 = nullptr;
    Value scrapeX1 = nullptr;
    Value scrapeY1 = nullptr;
    Value shake = nullptr;
    Value shakeRate = nullptr;
    Value keyMode = nullptr;
};

/** Looks each parameter id up in the tree once and keeps the address of its raw value (null for an
    id the tree lacks). Message thread, at construction; the lookups are by string. */
SheetParameterRefs cacheSheetParameters (const juce::AudioProcessorValueTreeState& tree);

/** One cleaned snapshot of the 27 parameters: a missing or non-finite value gives the field's
    default; choices are rounded and clamped to their lists, the rest quantised to their steps and
    clamped to their ranges. Each value is read once; fields may straddle an automation step, but
    every field is in range on its own. `scrapeProgram` keeps its default. Any thread, audio thread
    included: takes no lock and allocates nothing. */
SheetSettings readSheetSettings (const SheetParameterRefs& refs);

} // namespace kestrilon
