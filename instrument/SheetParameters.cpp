/*
 * Turns the live parameter values into a SheetSettings that is within range. cacheSheetParameters
 * looks each id up once and keeps pointers to the tree's atomics; readSheetSettings then loads
 * through those pointers with no string lookups. The pointers belong to the tree, so the tree must
 * outlive the refs. On the way each value gets a default if it is missing or not finite, is
 * rounded to a step or an index where its control has one, and is clamped.
 */
#include "instrument/SheetParameters.h"

#include "instrument/SheetParameterTable.h"

#include <algorithm>
#include <cmath>
#include <iterator>

namespace kestrilon
{

namespace
{

namespace ids = sheetParameterIds;
using Refs = SheetParameterRefs;

// Pairs an id with a pointer to the member that holds its value, so one loop can fill the whole
// struct.
struct RefSlot
{
    const char* id;
    Refs::Value Refs::*field;
};

// The row order does not matter for the lookup, but each id must stand beside its own field: the
// assertions below check the counts, not the pairing.
constexpr RefSlot refSlots[] = {
    { ids::material, &Refs::material },
    { ids::thickness, &Refs::thickness },
    { ids::width, &Refs::width },
    { ids::height, &Refs::height },
    { ids::mounting, &Refs::mounting },
    { ids::damping, &Refs::damping },
    { ids::beater, &Refs::beater },
    { ids::hardness, &Refs::hardness },
    { ids::gesture, &Refs::gesture },
    { ids::strikeX, &Refs::strikeX },
    { ids::strikeY, &Refs::strikeY },
    { ids::pickupLX, &Refs::pickupLX },
    { ids::pickupLY, &Refs::pickupLY },
    { ids::pickupRX, &Refs::pickupRX },
    { ids::pickupRY, &Refs::pickupRY },
    { ids::outputLevel, &Refs::outputLevel },
    { ids::scrapePressure, &Refs::scrapePressure },
    { ids::scrapeSpeed, &Refs::scrapeSpeed },
    { ids::malletGive, &Refs::malletGive },
    { ids::grip, &Refs::grip },
    { ids::scrapeX0, &Refs::scrapeX0 },
    { ids::scrapeY0, &Refs::scrapeY0 },
    { ids::scrapeX1, &Refs::scrapeX1 },
    { ids::scrapeY1, &Refs::scrapeY1 },
    { ids::shake, &Refs::shake },
    { ids::shakeRate, &Refs::shakeRate },
    { ids::keyMode, &Refs::keyMode },
};

static_assert (std::size (refSlots) == (size_t) sheetParameterIds::count, "one slot per parameter");
// Refs may hold nothing but value pointers. A new parameter therefore needs its id, a higher
// count, a field and a slot together, or the build stops.
static_assert (sizeof (Refs) == sizeof (Refs::Value) * sheetParameterIds::count, "one pointer per parameter");

/** The parameter's value as a 32-bit float widened to double; the default stands in for a missing
    parameter and for a NaN or an infinity. */
double rawValue (Refs::Value ref, double fallback)
{
    // The fallback passes through float too, so a missing parameter gives the same number as one
    // resting at its default. Relaxed order is enough because each value is used on its own.
    float value = ref != nullptr ? ref->load (std::memory_order_relaxed) : (float) fallback;
    if (! std::isfinite (value))
        value = (float) fallback;
    return (double) value;
}

// std::round rounds halves away from zero.
double quantised (double value, double step) { return std::round (value / step) * step; }

/** Quantised to the range's step, then clamped to it. */
double stepped (Refs::Value ref, double fallback, SheetParameterRange range)
{
    // The clamp comes last, so a rounding error in the multiplication cannot push the result past
    // a limit.
    return std::clamp (quantised (rawValue (ref, fallback), range.step), range.min, range.max);
}

/** Clamped to the range and kept between steps: these controls move smoothly. */
double clamped (Refs::Value ref, double fallback, SheetParameterRange range)
{
    // rawValue has already replaced a NaN, which std::clamp would let through.
    return std::clamp (rawValue (ref, fallback), range.min, range.max);
}

// Rounds to the nearest index and keeps it in 0..count - 1: with seven materials, 2.6 gives 3, 9
// gives 6 and -1 gives 0.
int32_t choiceIndex (Refs::Value ref, int32_t fallback, int32_t count)
{
    // Clamped while still a double, so that a huge value never overflows the integer.
    return (int32_t) std::clamp (std::round (rawValue (ref, (double) fallback)), 0.0, (double) (count - 1));
}

} // namespace

SheetParameterRefs cacheSheetParameters (const juce::AudioProcessorValueTreeState& tree)
{
    SheetParameterRefs refs;
    // getRawParameterValue returns null for an id the tree does not have; rawValue later reads
    // that as the default.
    for (const auto& slot : refSlots)
        refs.*slot.field = tree.getRawParameterValue (slot.id);
    return refs;
}

SheetSettings readSheetSettings (const SheetParameterRefs& refs)
{
    namespace range = sheetParameterRanges;
    // d supplies the fallbacks and s receives the results. Each value is loaded separately, so a
    // change made during the read may appear in some fields and not yet in others.
    const SheetSettings d;
    SheetSettings s;
    // The limits come from the choice text arrays, so an added choice is accepted here without
    // further edits.
    s.material = choiceIndex (refs.material, d.material, choiceCount (sheetMaterialNames));
    s.thickness = stepped (refs.thickness, d.thickness, range::thickness);
    s.width = stepped (refs.width, d.width, range::width);
    s.height = stepped (refs.height, d.height, range::height);
    s.mounting = choiceIndex (refs.mounting, d.mounting, choiceCount (sheetMountingNames));
    s.damping = choiceIndex (refs.damping, d.damping, choiceCount (sheetDampingNames));
    s.beater = choiceIndex (refs.beater, d.beater, choiceCount (sheetBeaterNames));
    // Hardness, output level and grip skip the rounding, so automation moves them without steps.
    s.hardness = clamped (refs.hardness, d.hardness, range::unit);
    s.gesture = choiceIndex (refs.gesture, d.gesture, choiceCount (sheetGestureNames));
    s.strikeX = stepped (refs.strikeX, d.strikeX, range::unit);
    s.strikeY = stepped (refs.strikeY, d.strikeY, range::unit);
    s.pickupLX = stepped (refs.pickupLX, d.pickupLX, range::unit);
    s.pickupLY = stepped (refs.pickupLY, d.pickupLY, range::unit);
    s.pickupRX = stepped (refs.pickupRX, d.pickupRX, range::unit);
    s.pickupRY = stepped (refs.pickupRY, d.pickupRY, range::unit);
    s.outputLevel = clamped (refs.outputLevel, d.outputLevel, range::outputLevel);

    const auto& ds = d.scrape;
    auto& sc = s.scrape;
    sc.scrapePressure = stepped (refs.scrapePressure, ds.scrapePressure, range::scrapePressure);
    sc.scrapeSpeed = stepped (refs.scrapeSpeed, ds.scrapeSpeed, range::scrapeSpeed);
    // Rounded in plain 0.1 Hz steps, as in the layout; the logarithmic curve shapes only the
    // control's travel.
    sc.malletGive = stepped (refs.malletGive, ds.malletGive, range::malletGive);
    sc.grip = clamped (refs.grip, ds.grip, range::unit);
    sc.scrapeX0 = stepped (refs.scrapeX0, ds.scrapeX0, range::unit);
    sc.scrapeY0 = stepped (refs.scrapeY0, ds.scrapeY0, range::unit);
    sc.scrapeX1 = stepped (refs.scrapeX1, ds.scrapeX1, range::unit);
    sc.scrapeY1 = stepped (refs.scrapeY1, ds.scrapeY1, range::unit);

    // A fraction, not a percentage: a control that shows "46" may arrive here as 0.456.
    s.shake = stepped (refs.shake, d.shake, range::unit);
    s.shakeRate = stepped (refs.shakeRate, d.shakeRate, range::shakeRate);
    s.keyMode = choiceIndex (refs.keyMode, d.keyMode, choiceCount (sheetKeyModeNames));
    return s;
}

} // namespace kestrilon
