// The per-block settings record read from the reverb's parameters: pass-through fields, the read
// rule for corrupted values, solo and mute across bands, plate count, crossover repair, and that
// the read takes no lock and allocates nothing.
#include "reverb/KestrilonProcessor.h"
#include "tests/support/AllocationGuard.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace
{

using kestrilon::PlateSettings;

// Offers two ways to change a parameter before a read: set() goes through the range as a host
// does, and corrupt() goes round it. GoogleTest builds a new fixture for each test, so a value
// left behind by one test can't reach another.
class PlateSettingsRead : public testing::Test
{
protected:
    kestrilon::KestrilonProcessor processor;

    /** Moves a parameter as a host would, in its own units. */
    void set (const std::string& id, float value)
    {
        auto* p = processor.parameters.getParameter (id);
        ASSERT_NE (p, nullptr) << id;
        // The host call takes a position from 0 to 1, so the value is converted first. For a
        // choice the unit is the index: set ("plates", 1) picks the second entry, two plates.
        p->setValueNotifyingHost (p->convertTo0to1 (value));
    }

    /** Writes straight into the tree's value, as a corrupted state or a faulty host could. */
    void corrupt (const std::string& id, float value)
    {
        auto* raw = processor.parameters.getRawParameterValue (id);
        ASSERT_NE (raw, nullptr) << id;
        // This is the tree's atomic float, in the parameter's own units. Storing to it skips range
        // limiting, snapping and the parameter object itself, which is how NaN or 1e30 gets in.
        raw->store (value);
    }

    PlateSettings read() const { return kestrilon::readPlateSettings (processor.plateParameterRefs()); }
};

std::string bandId (size_t band, const char* suffix) { return "band" + std::to_string (band + 1) + suffix; }

TEST_F (PlateSettingsRead, DefaultsGiveTheEnginesStartingRecordButForMixAndAir)
{
    const auto s = read();
    // A default-constructed record. Comparing the band geometry with it ties two separate sets of
    // defaults together: if one changes without the other, the engine would start from settings
    // that the first read then alters.
    const PlateSettings fresh;
    EXPECT_FLOAT_EQ (s.mix, 0.35f);
    EXPECT_FLOAT_EQ (s.decay, 3.0f);
    // Air arrives inverted and scaled as 1 - 0.9 * air, so the default of 0.5 gives 0.55.
    EXPECT_FLOAT_EQ (s.airTerm, 0.55f);
    EXPECT_FLOAT_EQ (s.lowCutHz, 35.0f);
    EXPECT_FLOAT_EQ (s.sidechainFollow, 0.5f);
    EXPECT_EQ (s.plateCount, 4);
    EXPECT_FALSE (s.sidechainOn);
    EXPECT_FALSE (s.midiOn);
    for (size_t b = 0; b < 4; ++b)
    {
        SCOPED_TRACE (b);
        EXPECT_FLOAT_EQ (s.bandLevel[b], 1.0f);
        EXPECT_FLOAT_EQ (s.bandDecay[b], 1.0f);
        EXPECT_EQ (s.material[b], 0);
        EXPECT_FLOAT_EQ (s.bands[b].sizeTerm, fresh.bands[b].sizeTerm);
        EXPECT_FLOAT_EQ (s.bands[b].pickRY, fresh.bands[b].pickRY);
        EXPECT_FLOAT_EQ (s.bands[b].driverX, fresh.bands[b].driverX);
    }
    // The tree keeps each value snapped to its 0.001 step in single precision: 250 Hz reads as
    // 250.0000153, which the repair leaves alone.
    for (size_t i = 0; i < 3; ++i)
        EXPECT_NEAR (s.crossovers[i], fresh.crossovers[i], fresh.crossovers[i] * 1e-7) << i;
}

// Each parameter moved on its own reaches its field, unchanged or in the engine's terms.
TEST_F (PlateSettingsRead, EachParameterReachesItsField)
{
    struct Case
    {
        std::string id;
        float value;
        // A type-erased getter, because the band lambdas carry their index and each lambda has its
        // own type, yet they share one vector. Switches and whole numbers convert to double, so
        // "On" compares as 1.0.
        std::function<double (const PlateSettings&)> field;
        double expected;
    };
    // Air is listed at both ends, since a single point couldn't show both its direction and its
    // floor: 1 gives 0.1 and 0 gives 1.0.
    std::vector<Case> cases {
        { "mix", 0.8f, [] (auto& s) { return s.mix; }, 0.8 },
        { "decay", 7.5f, [] (auto& s) { return s.decay; }, 7.5 },
        { "air", 1.0f, [] (auto& s) { return s.airTerm; }, 0.1 },
        { "air", 0.0f, [] (auto& s) { return s.airTerm; }, 1.0 },
        { "sloshRate", 2.5f, [] (auto& s) { return s.sloshRate; }, 2.5 },
        { "orbitRate", 0.02f, [] (auto& s) { return s.orbitRate; }, 0.02 },
        { "inGain", 1.7f, [] (auto& s) { return s.drive; }, 1.7 },
        { "tilt", -0.6f, [] (auto& s) { return s.tilt; }, -0.6 },
        { "predelay", 123.0f, [] (auto& s) { return s.predelayMs; }, 123.0 },
        { "wetLoCut", 180.0f, [] (auto& s) { return s.lowCutHz; }, 180.0 },
        { "sc_on", 1.0f, [] (auto& s) { return s.sidechainOn; }, 1.0 },
        { "sc_whoop", 0.3f, [] (auto& s) { return s.sidechainWhoop; }, 0.3 },
        { "sc_slosh", 0.4f, [] (auto& s) { return s.sidechainSlosh; }, 0.4 },
        { "sc_follow", 0.9f, [] (auto& s) { return s.sidechainFollow; }, 0.9 },
        { "sc_bloom", 0.6f, [] (auto& s) { return s.sidechainBloom; }, 0.6 },
        { "midi_on", 1.0f, [] (auto& s) { return s.midiOn; }, 1.0 },
    };
    for (size_t b = 0; b < 4; ++b)
    {
        const auto add = [&] (const char* suffix, float value, std::function<double (const PlateSettings&)> f, double e) {
            cases.push_back ({ bandId (b, suffix), value, std::move (f), e });
        };
        // The getters capture b by value because they run in the loop further down, after this one
        // has finished.
        add ("Decay", 2.5f, [b] (auto& s) { return s.bandDecay[b]; }, 2.5);
        add ("Level", 1.5f, [b] (auto& s) { return s.bandLevel[b]; }, 1.5);
        add ("Size", 0.0f, [b] (auto& s) { return s.bands[b].sizeTerm; }, 8.0);
        add ("Size", 1.0f, [b] (auto& s) { return s.bands[b].sizeTerm; }, 2.0);
        // A quarter of the way shows that Size is exponential, 8 * 0.25^size: 0.25 gives about
        // 5.657, where a straight line from 8 to 2 would give 6.5.
        add ("Size", 0.25f, [b] (auto& s) { return s.bands[b].sizeTerm; }, 8.0 * std::pow (0.25, 0.25));
        add ("Stiffness", 0.2f, [b] (auto& s) { return s.bands[b].stiffness; }, 0.2);
        add ("Shape", 2.7f, [b] (auto& s) { return s.bands[b].shape; }, 2.7);
        // The eight coordinates get eight different values, none of them a default, so two swapped
        // fields can't pass unnoticed.
        add ("DriverX", 0.1f, [b] (auto& s) { return s.bands[b].driverX; }, 0.1);
        add ("DriverY", 0.2f, [b] (auto& s) { return s.bands[b].driverY; }, 0.2);
        add ("PickLX", 0.3f, [b] (auto& s) { return s.bands[b].pickLX; }, 0.3);
        add ("PickLY", 0.4f, [b] (auto& s) { return s.bands[b].pickLY; }, 0.4);
        add ("PickRX", 0.6f, [b] (auto& s) { return s.bands[b].pickRX; }, 0.6);
        add ("PickRY", 0.7f, [b] (auto& s) { return s.bands[b].pickRY; }, 0.7);
        add ("WaterX", 0.8f, [b] (auto& s) { return s.bands[b].waterX; }, 0.8);
        add ("WaterY", 0.9f, [b] (auto& s) { return s.bands[b].waterY; }, 0.9);
        add ("Water", 0.45f, [b] (auto& s) { return s.bandWater[b]; }, 0.45);
        add ("Orbit", 0.55f, [b] (auto& s) { return s.bandOrbit[b]; }, 0.55);
        add ("Whoop", 0.65f, [b] (auto& s) { return s.bandWhoop[b]; }, 0.65);
        add ("Drift", 0.75f, [b] (auto& s) { return s.bandDrift[b]; }, 0.75);
        add ("Material", 4.0f, [b] (auto& s) { return s.material[b]; }, 4.0);
        // Mute has no field of its own in these checks. It shows as a level of 0, although Level
        // itself is at its default of 1.
        add ("Mute", 1.0f, [b] (auto& s) { return s.bandLevel[b]; }, 0.0);
    }

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.id + " = " + std::to_string (c.value));
        auto* p = processor.parameters.getParameter (c.id);
        ASSERT_NE (p, nullptr);
        set (c.id, c.value);
        EXPECT_NEAR (c.field (read()), c.expected, 1e-5);
        // Putting the default back leaves one parameter moved at a time. A value that landed in
        // the wrong band would then show up as a default in the band being checked.
        p->setValueNotifyingHost (p->getDefaultValue());
    }
}

TEST_F (PlateSettingsRead, CorruptedValuesReadAsTheParametersDefaults)
{
    // Legal values away from the defaults go in first, so the checks can tell a fall back to the
    // default from a return to the last good value.
    set ("decay", 9.0f);
    set ("plates", 1.0f);
    set ("band2Level", 0.5f);
    for (const float bad : { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                             -std::numeric_limits<float>::infinity() })
    {
        SCOPED_TRACE (bad);
        corrupt ("decay", bad);
        corrupt ("plates", bad);
        corrupt ("band2Level", bad);
        // If a corrupted solo counted as on, bands 1, 2 and 4 would fall silent. The check on
        // bandLevel[0] catches that.
        corrupt ("band3Solo", bad);
        corrupt ("xover1", bad);
        corrupt ("mix", bad);
        const auto s = read();
        EXPECT_FLOAT_EQ (s.decay, 3.0f);
        EXPECT_EQ (s.plateCount, 4);
        EXPECT_FLOAT_EQ (s.bandLevel[1], 1.0f);
        EXPECT_FLOAT_EQ (s.bandLevel[0], 1.0f) << "a corrupted solo is no solo";
        EXPECT_FLOAT_EQ (s.crossovers[0], 250.0f);
        EXPECT_FLOAT_EQ (s.mix, 0.35f);
    }

    // The tree still holds the last bad value, negative infinity, in "decay", so this lookup by id
    // has to apply the same rule as the block read. An untouched parameter gives its value, and an
    // unknown id gives 0.
    EXPECT_FLOAT_EQ (kestrilon::readRawParameter (processor.parameters, "decay"), 3.0f);
    EXPECT_FLOAT_EQ (kestrilon::readRawParameter (processor.parameters, "band4Shape"), 2.0f);
    EXPECT_FLOAT_EQ (kestrilon::readRawParameter (processor.parameters, "decaySlope"), 0.0f) << "no such parameter";
}

TEST_F (PlateSettingsRead, MaterialIsRoundedAndKeptToTheSixMetals)
{
    struct Case { float raw; int metal; };
    // Halves round up, so 2.5 gives 3, and 7 is held to the last metal, 5. A value as large as
    // 1e30 gives metal 0 and not 5, unlike the plate count, where 1e30 gives the maximum.
    for (const auto& c : { Case { 2.4f, 2 }, Case { 2.5f, 3 }, Case { 4.6f, 5 }, Case { 7.0f, 5 }, Case { 1e30f, 0 },
                           Case { -0.4f, 0 }, Case { -3.0f, 0 }, Case { -1e30f, 0 },
                           Case { std::numeric_limits<float>::quiet_NaN(), 0 } })
    {
        SCOPED_TRACE (c.raw);
        corrupt ("band3Material", c.raw);
        EXPECT_EQ (read().material[2], c.metal);
    }
}

TEST_F (PlateSettingsRead, SoloAndMuteAcrossBands)
{
    struct Case
    {
        const char* what;
        std::vector<std::string> on;  // switches set to "On"
        int plateChoice;              // 0..3
        // Factors of 0 or 1 applied to each band's own level, not the levels themselves.
        std::array<float, 4> levels;
    };
    // An active solo silences the bands that are not soloed, and a mute silences its band even
    // when that band is soloed. With band 4 soloed and two plates, bands 1 to 3 still go silent,
    // because the solo counts although its band lies beyond the plate count.
    const Case cases[] = {
        { "nothing", {}, 3, { 1, 1, 1, 1 } },
        { "one mute", { "band3Mute" }, 3, { 1, 1, 0, 1 } },
        { "solo and another band muted", { "band2Solo", "band3Mute" }, 3, { 0, 1, 0, 0 } },
        { "two solos both sound", { "band1Solo", "band4Solo" }, 3, { 1, 0, 0, 1 } },
        { "mute wins over solo", { "band2Solo", "band2Mute" }, 3, { 0, 0, 0, 0 } },
        { "solo beyond the plate count", { "band4Solo" }, 1, { 0, 0, 0, 1 } },
        { "every band muted", { "band1Mute", "band2Mute", "band3Mute", "band4Mute" }, 3, { 0, 0, 0, 0 } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // The rows share one processor, so switches left on by the previous row must be cleared
        // first.
        for (auto* p : processor.getParameters())
            p->setValueNotifyingHost (p->getDefaultValue());
        // The bands get 0.5, 0.75, 1.0 and 1.25, so a level from the wrong band is visible. With
        // band 2 soloed the expected result is 0, 0.75, 0, 0.
        for (size_t b = 0; b < 4; ++b)
            set (bandId (b, "Level"), 0.5f + 0.25f * (float) b);
        for (const auto& id : c.on)
            set (id, 1.0f);
        set ("plates", (float) c.plateChoice);

        const auto s = read();
        EXPECT_EQ (s.plateCount, c.plateChoice + 1);
        for (size_t b = 0; b < 4; ++b)
            EXPECT_FLOAT_EQ (s.bandLevel[b], c.levels[b] * (0.5f + 0.25f * (float) b)) << "band " << b;
    }
}

TEST_F (PlateSettingsRead, PlateCountFollowsTheChoiceWithinOneToFour)
{
    struct Case { float raw; int plates; };
    // The count is the rounded index plus one, kept within 1 to 4: 1.4 rounds to 1 and gives 2,
    // 1.5 rounds to 2 and gives 3, and -7 gives 1.
    for (const auto& c : { Case { 0, 1 }, Case { 1, 2 }, Case { 2, 3 }, Case { 3, 4 }, Case { 1.4f, 2 },
                           Case { 1.5f, 3 }, Case { -7, 1 }, Case { 99, 4 }, Case { 1e30f, 4 } })
    {
        SCOPED_TRACE (c.raw);
        corrupt ("plates", c.raw);
        EXPECT_EQ (read().plateCount, c.plates);
    }
}

TEST_F (PlateSettingsRead, CrossoversAreOrderedAndSpacedWithTheLowerOnesGivingWay)
{
    struct Case { float a, b, c, x1, x2, x3; };
    // Neighbours must be at least a ratio of 1.5874 apart, which is two thirds of an octave. From
    // 1000, 1100, 1200 the first stays and the others rise to 1587.4 and 2519.8. At the top the
    // highest stops at 15874.01, so the lower two come down to 10000 and 6299.6. The outer limits
    // lie a third of an octave inside 20 Hz and 20 kHz.
    const Case cases[] = {
        { 250, 1000, 4000, 250, 1000, 4000 },
        { 20, 21, 22, 25.198421f, 40.0f, 63.496f },
        { 19000, 19500, 20000, 6299.6f, 10000, 15874.01f },
        { 1000, 1100, 1200, 1000, 1587.4f, 2519.8f },
        { 4000, 1000, 250, 4000, 6349.6f, 10079.4f },   // reversed: pushed up in order
        { 20000, 20000, 20000, 6299.6f, 10000, 15874.01f },
        { 20, 20, 20000, 25.198421f, 40.0f, 15874.01f },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (std::to_string (c.a) + ", " + std::to_string (c.b) + ", " + std::to_string (c.c));
        // These go through set() because each value is legal by itself. It is only the combination
        // that needs repair.
        set ("xover1", c.a);
        set ("xover2", c.b);
        set ("xover3", c.c);
        const auto x = read().crossovers;
        EXPECT_NEAR (x[0], c.x1, c.x1 * 2e-5);
        EXPECT_NEAR (x[1], c.x2, c.x2 * 2e-5);
        EXPECT_NEAR (x[2], c.x3, c.x3 * 2e-5);
        // The spacing is checked apart from the expected numbers, with a little slack for single
        // precision rounding.
        EXPECT_GE (x[1] / x[0], 1.5874f * 0.99999f);
        EXPECT_GE (x[2] / x[1], 1.5874f * 0.99999f);
    }
}

TEST_F (PlateSettingsRead, TakesNoLockAndAllocatesNothing)
{
    KESTRILON_REQUIRE_ALLOCATION_COUNTING();
    set ("band2Solo", 1.0f);
    // The references are fetched and the record is built before the guard exists, so the counts
    // cover the read alone.
    const auto& refs = processor.plateParameterRefs();
    PlateSettings s;
    {
        kestrilon::test::AllocationGuard guard;
        for (int i = 0; i < 100; ++i)
            s = kestrilon::readPlateSettings (refs);
        EXPECT_EQ (guard.allocations(), 0);
        EXPECT_EQ (guard.frees(), 0);
        EXPECT_EQ (guard.locks(), 0);
    }
    // Band 1 is silent because band 2 is soloed, which shows that the measured reads took the solo
    // path and gave a real result.
    EXPECT_FLOAT_EQ (s.bandLevel[0], 0.0f);
}

} // namespace
