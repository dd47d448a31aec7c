// The articulation map over the whole keyboard, with note 48 as C2.
#include "instrument/ArticulationMap.h"
#include "instrument/SheetParameterTable.h"
#include "sheet/strike/KeySlotHardness.h"

#include <gtest/gtest.h>

#include <map>

namespace
{

using kestrilon::ArticulationKind;
using kestrilon::articulationForNote;

TEST (ArticulationMap, EveryNoteOfTheKeyboard)
{
    using K = ArticulationKind;
    // The gaps count too: 49 and 51 lie between the scrapes and are left out, so they must map to
    // nothing.
    const std::map<int, std::pair<K, int>> mapped = {
        { 36, { K::keyStrike, 0 } },  { 37, { K::keyStrike, 1 } },  { 38, { K::keyStrike, 2 } },
        { 39, { K::keyStrike, 3 } },  { 40, { K::keyStrike, 4 } },  { 41, { K::keyStrike, 5 } },
        { 42, { K::keyStrike, 6 } },  { 43, { K::keyStrike, 7 } },  { 44, { K::keyStrike, 8 } },
        { 45, { K::keyStrike, 9 } },  { 46, { K::keyStrike, 10 } }, { 47, { K::keyStrike, 11 } },
        { 48, { K::storedScrape, 0 } }, { 50, { K::storedScrape, 1 } }, { 52, { K::storedScrape, 2 } },
        { 60, { K::pluck, 0 } }, { 62, { K::pinch, 0 } }, { 64, { K::palm, 0 } },
    };
    for (int note = 0; note < 128; ++note)
    {
        const auto a = articulationForNote (note);
        const auto it = mapped.find (note);
        // A note missing from the table must give kind none and also index 0, so a stale index
        // fails the test.
        const auto expected = it != mapped.end() ? it->second : std::pair<K, int> { K::none, 0 };
        EXPECT_EQ ((int) a.kind, (int) expected.first) << "note " << note;
        EXPECT_EQ (a.index, expected.second) << "note " << note;
    }
    // The last value is the smallest int, written as a subtraction because 2147483648 alone does
    // not fit an int.
    for (const int outside : { -1, 128, 1000, -2147483647 - 1 })
        EXPECT_EQ ((int) articulationForNote (outside).kind, (int) K::none) << "note " << outside;
}

// C1 and C#1 are the stick soft and hard, up to B1, the hand played hard.
TEST (ArticulationMap, KeySlotsPairBeatersSoftThenHard)
{
    const char* beaters[] = { "Stick", "Felt mallet", "Rubber mallet", "Superball", "Metal rod", "Hand" };
    for (int note = 36; note <= 47; ++note)
    {
        // Two neighbouring slots share a beater through integer division: note 41 has slot 5, and
        // 5 / 2 gives beater 2, the rubber mallet, while the odd offset makes it the hard one.
        const int slot = articulationForNote (note).index;
        EXPECT_STREQ (kestrilon::sheetBeaterNames[slot / 2], beaters[(note - 36) / 2]) << "note " << note;
        const bool hard = (note - 36) % 2 == 1;
        // Exact comparison works here because 26/32 and 6/32 have exact binary float values.
        EXPECT_EQ (kestrilon::sheet::keySlotHardness (slot, 0.5f), hard ? 26.0f / 32 : 6.0f / 32) << "note " << note;
    }
}

} // namespace
