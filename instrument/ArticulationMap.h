#pragma once

#include <cstdint>

namespace kestrilon
{

/** What a key does under the articulation map. */
enum class ArticulationKind : int32_t
{
    none = 0,
    keyStrike = 1,    // strike through key slot `index` (0..11): beater index / 2, even slots soft, odd hard
    storedScrape = 2, // designed scrape of slot `index` (0..2) while held
    pluck = 3,        // pluck with the panel's beater and hardness
    palm = 4,         // palm damping while held
    pinch = 5,        // pinch damping while held
};

struct Articulation
{
    ArticulationKind kind = ArticulationKind::none;
    int32_t index = 0;
};

/** The articulation map, with note 48 as C2: C1..B1 (36..47) strike through the twelve key slots,
    C2, D2 and E2 (48, 50, 52) play the three designed scrapes, C3 (60) plucks, D3 (62) pinches and
    E3 (64) palms; every other note, and any number outside 0..127, does nothing. Any thread; pure. */
Articulation articulationForNote (int note);

} // namespace kestrilon
