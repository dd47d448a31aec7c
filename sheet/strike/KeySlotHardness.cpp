/*
 * Turns a panel hardness into the 1/32 steps that strike tables are built for, first shifting it
 * softer or harder by the slot's parity.
 */
#include "sheet/strike/KeySlotHardness.h"

#include <algorithm>
#include <cmath>

namespace kestrilon::sheet
{

namespace
{
constexpr float hardnessSteps = 32.0f;
constexpr float keySlotHardnessOffset = 0.3f;

float clampedHardness (float hardness)
{
    return std::isfinite (hardness) ? std::clamp (hardness, 0.0f, 1.0f) : 0.5f;
}
} // namespace

float quantiseHardness (float hardness)
{
    // lroundf rounds halves away from zero.
    return (float) std::lroundf (hardnessSteps * clampedHardness (hardness)) / hardnessSteps;
}

float keySlotHardness (int slot, float hardness)
{
    const float h = clampedHardness (hardness);
    const bool hard = (slot % 2) != 0;
    const float shifted = hard ? h + keySlotHardnessOffset : h - keySlotHardnessOffset;
    // At hardness 0.5, slot 0 gets 0.2, rounded to 6/32, and slot 1 gets 0.8, rounded to 26/32.
    return quantiseHardness (std::clamp (shifted, 0.0f, 1.0f));
}

} // namespace kestrilon::sheet
