// Reading the parameter tree into a clean settings snapshot: what a raw value becomes, what a
// missing or broken value falls back to, and that the read is fit for the audio thread.
#include "instrument/SheetParameterLayout.h"
#include "instrument/SheetProcessor.h"
#include "tests/support/AllocationGuard.h"
#include "tests/support/BareProcessor.h"

#include <gtest/gtest.h>

#include <limits>

namespace
{

using kestrilon::SheetParameterRefs;
using kestrilon::SheetSettings;
using kestrilon::readSheetSettings;

// The broken raw values of the tests below. Either of them, and minus infinity too, has to read as
// the field's default and not as the nearest end of its range: height at inf gives 1.2, while
// thickness at a finite 3.5 is clamped to 3.0.
constexpr float nan = std::numeric_limits<float>::quiet_NaN();
constexpr float inf = std::numeric_limits<float>::infinity();

// Every field of the record but the designed scrape, compared within float widening.
void expectSameSettings (const SheetSettings& a, const SheetSettings& b)
{
    // Choices must match exactly. The continuous fields get 1e-6 because a float parameter widened
    // to double misses the double default by a little: 0.3f widens to about 0.30000001.
    EXPECT_EQ (a.material, b.material);
    EXPECT_NEAR (a.thickness, b.thickness, 1e-6);
    EXPECT_NEAR (a.width, b.width, 1e-6);
    EXPECT_NEAR (a.height, b.height, 1e-6);
    EXPECT_EQ (a.mounting, b.mounting);
    EXPECT_EQ (a.damping, b.damping);
    EXPECT_EQ (a.beater, b.beater);
    EXPECT_NEAR (a.hardness, b.hardness, 1e-6);
    EXPECT_EQ (a.gesture, b.gesture);
    EXPECT_NEAR (a.strikeX, b.strikeX, 1e-6);
    EXPECT_NEAR (a.strikeY, b.strikeY, 1e-6);
    EXPECT_NEAR (a.pickupLX, b.pickupLX, 1e-6);
    EXPECT_NEAR (a.pickupLY, b.pickupLY, 1e-6);
    EXPECT_NEAR (a.pickupRX, b.pickupRX, 1e-6);
    EXPECT_NEAR (a.pickupRY, b.pickupRY, 1e-6);
    EXPECT_NEAR (a.outputLevel, b.outputLevel, 1e-6);
    EXPECT_NEAR (a.scrape.scrapePressure, b.scrape.scrapePressure, 1e-6);
    EXPECT_NEAR (a.scrape.scrapeSpeed, b.scrape.scrapeSpeed, 1e-6);
    EXPECT_NEAR (a.scrape.malletGive, b.scrape.malletGive, 1e-6);
    EXPECT_NEAR (a.scrape.grip, b.scrape.grip, 1e-6);
    EXPECT_NEAR (a.scrape.scrapeX0, b.scrape.scrapeX0, 1e-6);
    EXPECT_NEAR (a.scrape.scrapeY0, b.scrape.scrapeY0, 1e-6);
    EXPECT_NEAR (a.scrape.scrapeX1, b.scrape.scrapeX1, 1e-6);
    EXPECT_NEAR (a.scrape.scrapeY1, b.scrape.scrapeY1, 1e-6);
    EXPECT_NEAR (a.shake, b.shake, 1e-6);
    EXPECT_NEAR (a.shakeRate, b.shakeRate, 1e-6);
    EXPECT_EQ (a.keyMode, b.keyMode);
}

class ReadSheetSettings : public testing::Test
{
protected:
    // gtest builds the fixture anew for each test, so a raw value stored in one test can't reach
    // the next. Within a test it stays until it is overwritten.
    kestrilon::SheetProcessor processor;

    // The tree's raw value, written as the tree itself would (or as a corrupt host might).
    void storeRaw (const char* id, float value) { processor.parameterTree().getRawParameterValue (id)->store (value); }
};

TEST_F (ReadSheetSettings, FreshTreeReadsAsTheDefaultRecord)
{
    const auto read = readSheetSettings (processor.sheetParameterRefs());
    // Ties the tree's parameter defaults to the record's own. A default changed on one side only
    // fails here.
    expectSameSettings (read, SheetSettings {});
    // expectSameSettings leaves the designed scrape out, so it needs a check of its own.
    EXPECT_EQ (read.scrapeProgram, kestrilon::defaultScrapeProgram());
}

TEST_F (ReadSheetSettings, RawValuesBecomeCleanFields)
{
    struct Case
    {
        const char* id;
        float raw;
        double expected;
        // A lambda without captures converts to this plain function pointer, so one table can hold
        // choices and continuous fields alike. Everything is widened to double, and a choice is
        // compared by its number.
        double (*field) (const SheetSettings&);
    };
// The argument is pasted after "s.", which is why a nested path such as scrape.grip works as well.
#define FIELD(expr) [] (const SheetSettings& s) { return (double) s.expr; }
    // A finite value is rounded to its field's step and held to its range. Steps differ: pickupRY
    // takes 0.5554 to 0.555, height takes 1.234 to 1.23, and grip keeps 0.4321. The halves 0.5,
    // 2.5 and 4.5 are there on purpose, since rounding halves to even would give 0, 2 and 4
    // instead of 1, 3 and 5.
    const Case cases[] = {
        { "thickness", 0.304f, 0.3, FIELD (thickness) },          // between steps
        { "thickness", 0.306f, 0.31, FIELD (thickness) },
        { "thickness", 3.5f, 3.0, FIELD (thickness) },            // out of range
        { "thickness", nan, 0.5, FIELD (thickness) },             // broken: the default
        { "width", 0.1f, 0.2, FIELD (width) },
        { "height", 1.234f, 1.23, FIELD (height) },
        { "height", inf, 1.2, FIELD (height) },
        { "material", 6.6f, 6, FIELD (material) },                // rounds to 7, clamped
        { "material", -0.6f, 0, FIELD (material) },               // rounds to -1, clamped
        { "material", 2.5f, 3, FIELD (material) },                // halves away from zero
        { "material", 1.0e30f, 6, FIELD (material) },             // far out, no overflow
        { "mounting", 3.49f, 3, FIELD (mounting) },
        { "damping", -1.0e30f, 0, FIELD (damping) },
        { "beater", 4.5f, 5, FIELD (beater) },
        { "beater", nan, 1, FIELD (beater) },
        { "gesture", 9.0f, 2, FIELD (gesture) },
        { "keyMode", 0.5f, 1, FIELD (keyMode) },
        { "keyMode", 0.49f, 0, FIELD (keyMode) },
        { "keyMode", -inf, 1, FIELD (keyMode) },
        { "hardness", 1.2f, 1.0, FIELD (hardness) },
        { "hardness", 0.1234f, 0.1234, FIELD (hardness) },        // smooth: not stepped
        { "strikeX", 0.12345f, 0.123, FIELD (strikeX) },
        { "strikeY", -0.2f, 0.0, FIELD (strikeY) },
        { "pickupLX", 0.9996f, 1.0, FIELD (pickupLX) },
        { "pickupLY", nan, 0.38, FIELD (pickupLY) },
        { "pickupRX", 1.5f, 1.0, FIELD (pickupRX) },
        { "pickupRY", 0.5554f, 0.555, FIELD (pickupRY) },
        { "outputLevel", -30.0f, -24.0, FIELD (outputLevel) },
        { "outputLevel", 13.0f, 12.0, FIELD (outputLevel) },
        { "outputLevel", -3.33f, -3.33, FIELD (outputLevel) },    // smooth: not stepped
        { "outputLevel", inf, 0.0, FIELD (outputLevel) },
        { "scrapePressure", 0.1f, 0.5, FIELD (scrape.scrapePressure) },
        { "scrapePressure", 2.345f, 2.35, FIELD (scrape.scrapePressure) },
        { "scrapeSpeed", 0.6f, 0.5, FIELD (scrape.scrapeSpeed) },
        { "scrapeSpeed", 0.1234f, 0.123, FIELD (scrape.scrapeSpeed) },
        { "malletGive", 12.34f, 15.0, FIELD (scrape.malletGive) },
        { "malletGive", 77.46f, 77.5, FIELD (scrape.malletGive) },
        { "malletGive", 1000.0f, 400.0, FIELD (scrape.malletGive) },
        { "grip", -inf, 0.85, FIELD (scrape.grip) },
        { "grip", 0.4321f, 0.4321, FIELD (scrape.grip) },
        { "scrapeX0", 0.2224f, 0.222, FIELD (scrape.scrapeX0) },
        { "scrapeY0", 2.0f, 1.0, FIELD (scrape.scrapeY0) },
        { "scrapeX1", nan, 0.8, FIELD (scrape.scrapeX1) },
        { "scrapeY1", -1.0f, 0.0, FIELD (scrape.scrapeY1) },
        { "shake", 0.4567f, 0.457, FIELD (shake) },
        { "shake", 1.1f, 1.0, FIELD (shake) },
        { "shakeRate", 2.0f, 3.0, FIELD (shakeRate) },
        { "shakeRate", 7.777f, 7.78, FIELD (shakeRate) },
        { "shakeRate", 12.0f, 10.0, FIELD (shakeRate) },
    };
#undef FIELD

    for (const auto& c : cases)
    {
        // All rows share one expectation, so the trace is what names the row that failed.
        SCOPED_TRACE (testing::Message() << c.id << " = " << c.raw);
        // The tree returns null for an id it doesn't know, so a row's id must be spelt exactly as
        // in the layout.
        auto& raw = *processor.parameterTree().getRawParameterValue (c.id);
        const float before = raw.load();
        // Written straight into the atomic, past the parameter's own range conversion. That is how
        // a value out of range or not a number gets in at all.
        raw.store (c.raw);
        EXPECT_NEAR (c.field (readSheetSettings (processor.sheetParameterRefs())), c.expected, 1e-6);
        // Puts the old value back, so that a row changes one parameter only and the rows stay
        // independent of their order.
        raw.store (before);
    }
}

// A tree that lacks some ids (a partial layout, as a future or a broken build might make) leaves
// those pointers null, and their fields read as the defaults.
TEST (ReadSheetSettingsFromPartialTree, MissingParametersReadAsDefaults)
{
    // Declared before the tree, which keeps a reference to it and so has to be destroyed first.
    kestrilon::test::BareProcessor processor;

    juce::AudioProcessorValueTreeState::ParameterLayout layout;
    layout.add (std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { "width", 1 }, "Width",
                                                             juce::NormalisableRange<float> (0.2f, 2.0f, 0.01f), 1.5f));
    // The null pointer means no undo manager. The layout owns its parameters and can't be copied,
    // hence the move.
    juce::AudioProcessorValueTreeState tree (processor, nullptr, "KestrilonSheetState", std::move (layout));

    const auto refs = kestrilon::cacheSheetParameters (tree);
    EXPECT_NE (refs.width, nullptr);
    EXPECT_EQ (refs.material, nullptr);
    EXPECT_EQ (refs.malletGive, nullptr);
    EXPECT_EQ (refs.keyMode, nullptr);

    auto expected = SheetSettings {};
    // Width alone comes from the tree, where the fresh parameter sits at its default of 1.5. The
    // other fields must keep the record's defaults.
    expected.width = 1.5;
    expectSameSettings (readSheetSettings (refs), expected);
    // The extreme case: with no pointer set at all, the read still gives a full default record.
    expectSameSettings (readSheetSettings (SheetParameterRefs {}), SheetSettings {});
}

TEST_F (ReadSheetSettings, TakesNoLockAndAllocatesNothing)
{
    KESTRILON_REQUIRE_ALLOCATION_COUNTING();
    // One value that falls back to its default and one that is clamped, so that the guarded loop
    // runs the repair paths and not just the plain read.
    storeRaw ("thickness", nan);
    storeRaw ("material", 6.6f);
    const auto& refs = processor.sheetParameterRefs();

    double sink = 0.0;
    // Made after the setup, so that only the reads fall within its life.
    kestrilon::test::AllocationGuard guard;
    for (int i = 0; i < 100; ++i)
        sink += readSheetSettings (refs).thickness;
    EXPECT_EQ (guard.allocations(), 0);
    EXPECT_EQ (guard.frees(), 0);
    EXPECT_EQ (guard.locks(), 0);
    // Using the sum keeps the reads from being optimised away, and it shows that the broken
    // thickness read as 0.5 each time: 100 reads add up to 50.
    EXPECT_NEAR (sink, 100 * 0.5, 1e-9);
}

} // namespace
