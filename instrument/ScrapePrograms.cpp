/*
 * Stores designed scrapes in the state tree and reads them back repaired. Writing replaces a
 * slot's child; reading starts from the default programme, lays the stored values over it and
 * passes the result to sanitiseScrapeProgram. Slot 0 is tied to the free scrape, so its end points
 * follow those controls whatever the tree holds, and the other slots borrow it while they have no
 * child of their own.
 */
#include "instrument/ScrapePrograms.h"

#include <algorithm>

namespace kestrilon
{

namespace
{

// These names are the stored format. After a rename, existing states would lose the value: a
// property falls back to its default and a child of an unknown type is skipped.
const juce::Identifier durationId ("duration");
const juce::Identifier pointType ("Point");
const juce::Identifier pressureType ("Pressure");
const juce::Identifier xId ("x");
const juce::Identifier yId ("y");
const juce::Identifier tId ("t");
const juce::Identifier pId ("p");

float numberOf (const juce::ValueTree& tree, const juce::Identifier& name, float fallback)
{
    return tree.hasProperty (name) ? (float) (double) tree.getProperty (name) : fallback;
}

/** Appends `count` children of one type, child i holding a[i] and b[i] under their names. */
void appendPairs (juce::ValueTree& tree, const juce::Identifier& type, uint32_t count, const juce::Identifier& aName,
                  const float* a, const juce::Identifier& bName, const float* b)
{
    for (uint32_t i = 0; i < count; ++i)
    {
        juce::ValueTree child (type);
        child.setProperty (aName, (double) a[i], nullptr);
        child.setProperty (bName, (double) b[i], nullptr);
        tree.appendChild (child, nullptr);
    }
}

/** Puts the path's first and last points at the free scrape's start and end. */
void tieEnds (ScrapeProgram& program, const ScrapeControls& scrape)
{
    // pointCount is unsigned and must be at least 1 here; with 0, last would wrap round to a huge
    // index.
    const auto last = program.pointCount - 1;
    program.x[0] = (float) scrape.scrapeX0;
    program.y[0] = (float) scrape.scrapeY0;
    program.x[last] = (float) scrape.scrapeX1;
    program.y[last] = (float) scrape.scrapeY1;
}

} // namespace

int clampScrapeSlot (int slot) { return std::clamp (slot, 0, scrapeProgramSlotCount - 1); }

juce::Identifier scrapeProgramChildName (int slot)
{
    static const juce::Identifier names[scrapeProgramSlotCount] = { "ScrapeProgram", "ScrapeProgram2", "ScrapeProgram3" };
    return names[clampScrapeSlot (slot)];
}

juce::ValueTree scrapeProgramToTree (const ScrapeProgram& program, const juce::Identifier& name)
{
    juce::ValueTree tree (name);
    tree.setProperty (durationId, (double) program.duration, nullptr);
    // The counts are capped so that an oversized one cannot read past the arrays.
    appendPairs (tree, pointType, std::min<uint32_t> (program.pointCount, ScrapeProgram::maxPoints), xId, program.x, yId,
                 program.y);
    appendPairs (tree, pressureType, std::min<uint32_t> (program.pressureCount, ScrapeProgram::maxPressurePoints), tId,
                 program.t, pId, program.p);
    return tree;
}

void replaceScrapeProgramChild (juce::ValueTree& state, int slot, const ScrapeProgram& program)
{
    const auto name = scrapeProgramChildName (slot);
    // The name is looked up again after each removal, so duplicates go too. One left behind would
    // come before the child appended below and be read in its place.
    for (auto old = state.getChildWithName (name); old.isValid(); old = state.getChildWithName (name))
        state.removeChild (old, nullptr);
    state.appendChild (scrapeProgramToTree (program, name), nullptr);
}

ScrapeProgram readScrapeProgramFromState (const juce::ValueTree& state, int slot, const ScrapeControls& scrape)
{
    slot = clampScrapeSlot (slot);
    const auto child = state.getChildWithName (scrapeProgramChildName (slot));
    // The recursion is one level deep, because slot 0 fails this test. A borrowed programme
    // therefore has the free scrape's ends as well.
    if (slot > 0 && ! child.isValid())
        return readScrapeProgramFromState (state, 0, scrape);

    ScrapeProgram program = defaultScrapeProgram();
    tieEnds (program, scrape);

    if (child.isValid())
    {
        program.duration = numberOf (child, durationId, 10.0f);
        uint32_t points = 0, pressures = 0;
        for (const auto& item : child)
        {
            if (item.hasType (pointType))
            {
                if (points < (uint32_t) ScrapeProgram::maxPoints)
                {
                    program.x[points] = numberOf (item, xId, 0.5f);
                    program.y[points] = numberOf (item, yId, 0.5f);
                }
                ++points;
            }
            else if (item.hasType (pressureType))
            {
                if (pressures < (uint32_t) ScrapeProgram::maxPressurePoints)
                {
                    program.t[pressures] = numberOf (item, tId, 0.0f);
                    program.p[pressures] = numberOf (item, pId, 0.0f);
                }
                ++pressures;
            }
        }
        // Counts beyond the capacity are kept so that the repair below resets that part.
        program.pointCount = points;
        program.pressureCount = pressures;
    }

    sanitiseScrapeProgram (program);
    // Stored points may have overwritten the ends tied above, so slot 0 is tied again; slots 1 and
    // 2 keep the ends from their own children.
    if (slot == 0)
        tieEnds (program, scrape);
    return program;
}

} // namespace kestrilon
