// The hardness a strike table is built for, and the soft and hard hardness of the twelve key slots.
#include "sheet/strike/KeySlotHardness.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace
{

using kestrilon::sheet::keySlotHardness;
using kestrilon::sheet::quantiseHardness;

constexpr float nan = std::numeric_limits<float>::quiet_NaN();
constexpr float inf = std::numeric_limits<float>::infinity();

TEST (QuantiseHardness, SnapsToThirtySecondsWithinRange)
{
    struct Case { float in, out; };
    const Case cases[] = {
        { 0.51f, 16.0f / 32 },
        { 1.0f / 64, 1.0f / 32 },  // a half step rounds up
        { 3.0f / 64, 2.0f / 32 },
        { 0.0f, 0.0f },
        { 1.0f, 1.0f },
        { 1.7f, 1.0f },
        { -0.2f, 0.0f },
        { nan, 0.5f },
        { inf, 0.5f },
        { -inf, 0.5f },
    };
    for (const auto& c : cases)
        EXPECT_EQ (quantiseHardness (c.in), c.out) << "hardness " << c.in;
}

TEST (KeySlotHardness, EvenSlotsSoftOddSlotsHard)
{
    struct Case { int slot; float panel, out; };
    const Case cases[] = {
        { 0, 0.1f, 0.0f },            // 0.1 - 0.3 clamps to 0
        { 1, 0.1f, 13.0f / 32 },      // 0.4 -> 12.8 / 32
        { 11, 0.9f, 1.0f },           // 1.2 clamps to 1
        { 10, 0.9f, 19.0f / 32 },     // 0.6 -> 19.2 / 32
        { 6, 0.55f, 8.0f / 32 },      // 0.25 exactly
        { 7, 0.55f, 27.0f / 32 },     // 0.85 -> 27.2 / 32
        { 4, -1.0f, 0.0f },           // panel clamped to 0 first
        { 5, 2.0f, 1.0f },            // panel clamped to 1 first
        { 3, 0.0f, 10.0f / 32 },      // 0.3 -> 9.6 / 32
        { 8, 1.0f, 22.0f / 32 },      // 0.7 -> 22.4 / 32
        { 2, nan, 6.0f / 32 },        // a broken panel value plays as 0.5
        { 9, inf, 26.0f / 32 },
    };
    for (const auto& c : cases)
        EXPECT_EQ (keySlotHardness (c.slot, c.panel), c.out) << "slot " << c.slot << ", panel " << c.panel;
}

TEST (KeySlotHardness, AllTwelveSlotsAtTheMiddlePanelHardness)
{
    for (int slot = 0; slot < 12; ++slot)
        EXPECT_EQ (keySlotHardness (slot, 0.5f), slot % 2 == 0 ? 6.0f / 32 : 26.0f / 32) << "slot " << slot;
}

} // namespace
