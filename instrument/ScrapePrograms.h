#pragma once

#include "core/ScrapeProgram.h"
#include "core/SheetSettings.h"

#include <juce_data_structures/juce_data_structures.h>

#include <cstdint>

namespace kestrilon
{

inline constexpr int scrapeProgramSlotCount = 3;

/** The three designed scrapes as the audio thread receives them, with the revision of the store
    that made the set. A plain value, copied whole. */
struct ScrapeProgramSet
{
    ScrapeProgram programs[scrapeProgramSlotCount];
    int32_t revision = 0;
};

/** Slot clamped to 0..2. */
int clampScrapeSlot (int slot);

/** Name of a slot's child in the state tree: "ScrapeProgram", "ScrapeProgram2", "ScrapeProgram3"
    for slots 0, 1, 2 (slot clamped). */
juce::Identifier scrapeProgramChildName (int slot);

/** A state child of the given name holding the programme: property "duration", then one "Point"
    child ("x", "y") per used path point and one "Pressure" child ("t", "p") per used pressure
    point, every value written from its 32-bit field. */
juce::ValueTree scrapeProgramToTree (const ScrapeProgram& program, const juce::Identifier& name);

/** Removes every child of the slot's name from the state and appends the programme's child at the
    end of the state's children. */
void replaceScrapeProgramChild (juce::ValueTree& state, int slot, const ScrapeProgram& program);

/** The programme of a slot as the state tree holds it, repaired. Slots 1 and 2 without a child
    read as slot 0. The path starts from the free scrape's ends (`scrape`); slot 0's first and last
    points are put at those ends after the repair. Too many points or pressure points reset the
    path or the curve. Message thread; reads the tree only. */
ScrapeProgram readScrapeProgramFromState (const juce::ValueTree& state, int slot, const ScrapeControls& scrape);

} // namespace kestrilon
