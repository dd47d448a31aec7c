#pragma once

namespace kestrilon::sheet
{

/** The hardness a strike table is built for: a non-finite value gives 0.5, then clamped to 0..1 and
    rounded to the nearest 1/32, so nearby panel settings share one table. Any thread; pure. */
float quantiseHardness (float hardness);

/** Hardness of one of the twelve key slots of the articulation map for the panel's hardness: the
    panel's value (0.5 when not finite, else clamped 0..1) made 0.3 softer for even slots and 0.3
    harder for odd ones, clamped 0..1 and rounded to 1/32. Key slot i plays beater i / 2. Any thread;
    pure. */
float keySlotHardness (int slot, float hardness);

} // namespace kestrilon::sheet
