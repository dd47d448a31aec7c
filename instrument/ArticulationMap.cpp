/*
 * Turns a note number into an action with a range test for the strike keys, then a switch for six
 * single notes; no state is kept between calls.
 */
#include "instrument/ArticulationMap.h"

namespace kestrilon
{

namespace
{
constexpr int firstKeySlotNote = 36; // C1
constexpr int keySlotCount = 12;
} // namespace

Articulation articulationForNote (int note)
{
    // Slots count up from note 36, so 41 gives slot 5 and 47 the last, 11.
    if (note >= firstKeySlotNote && note < firstKeySlotNote + keySlotCount)
        return { ArticulationKind::keyStrike, note - firstKeySlotNote };

    switch (note)
    {
        case 48: return { ArticulationKind::storedScrape, 0 }; // C2
        case 50: return { ArticulationKind::storedScrape, 1 }; // D2
        case 52: return { ArticulationKind::storedScrape, 2 }; // E2
        case 60: return { ArticulationKind::pluck, 0 };        // C3
        case 62: return { ArticulationKind::pinch, 0 };        // D3
        case 64: return { ArticulationKind::palm, 0 };         // E3
        default: return {};
    }
}

} // namespace kestrilon
