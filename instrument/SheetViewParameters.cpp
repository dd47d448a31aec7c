#include "instrument/SheetViewParameters.h"

#include "instrument/SheetParameterTable.h"

#include <cmath>

namespace kestrilon
{

namespace
{
namespace ids = sheetParameterIds;

constexpr const char* viewIds[SheetViewParameters::count] = {
    ids::width,    ids::height,   ids::material, ids::mounting, ids::strikeX,  ids::strikeY,  ids::pickupLX,
    ids::pickupLY, ids::pickupRX, ids::pickupRY, ids::scrapeX0, ids::scrapeY0, ids::scrapeX1, ids::scrapeY1,
};
} // namespace

const char* SheetViewParameters::idOf (Index index)
{
    return index >= 0 && index < count ? viewIds[index] : "";
}

SheetViewParameters::SheetViewParameters (juce::AudioProcessorValueTreeState& tree)
{
    for (int i = 0; i < count; ++i)
    {
        raw[(size_t) i] = tree.getRawParameterValue (viewIds[i]);
        auto* p = tree.getParameter (viewIds[i]);
        parameters[(size_t) i] = p;
        defaults[(size_t) i] = p != nullptr ? p->convertFrom0to1 (p->getDefaultValue()) : 0.0f;
    }
}

float SheetViewParameters::get (Index index) const
{
    const auto* value = raw[(size_t) index];
    const float v = value != nullptr ? value->load (std::memory_order_relaxed) : defaults[(size_t) index];
    return std::isfinite (v) ? v : defaults[(size_t) index];
}

SheetViewParameters::Values SheetViewParameters::readAll() const
{
    Values values {};
    for (int i = 0; i < count; ++i)
        values[(size_t) i] = get ((Index) i);
    return values;
}

} // namespace kestrilon
