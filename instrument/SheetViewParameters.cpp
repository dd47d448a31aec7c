/*
 * Looks up the sheet views' parameters by id once and then serves their raw values and parameter
 * objects by index.
 */
#include "instrument/SheetViewParameters.h"

#include "instrument/SheetParameterTable.h"

namespace kestrilon
{

namespace
{
namespace ids = sheetParameterIds;

// The order must match SheetViewParameters::Index, because one index picks the id, the raw value
// and the parameter object; a swapped pair would compile and silently draw the wrong value.
constexpr const char* viewIds[SheetViewParameters::count] = {
    ids::width,    ids::height,   ids::material, ids::mounting, ids::strikeX,  ids::strikeY,  ids::pickupLX,
    ids::pickupLY, ids::pickupRX, ids::pickupRY, ids::scrapeX0, ids::scrapeY0, ids::scrapeX1, ids::scrapeY1,
};
} // namespace

const char* SheetViewParameters::idOf (Index index)
{
    // Negative indexes and count itself give an empty string instead of reading outside the table.
    return index >= 0 && index < count ? viewIds[index] : "";
}

SheetViewParameters::SheetViewParameters (juce::AudioProcessorValueTreeState& tree)
{
    for (int i = 0; i < count; ++i)
    {
        raw[(size_t) i] = tavo_ui::RawParameter::find (tree, viewIds[i]);
        parameters[(size_t) i] = tree.getParameter (viewIds[i]);
    }
}

float SheetViewParameters::get (Index index) const
{
    return raw[(size_t) index].read();
}

SheetViewParameters::Values SheetViewParameters::readAll() const
{
    Values values {};
    for (int i = 0; i < count; ++i)
        values[(size_t) i] = get ((Index) i);
    return values;
}

} // namespace kestrilon
