// The model's records: what the processor's comparisons decide (post, rebuild, update in place).
#include "core/SheetMaterialTable.h"
#include "sheet/model/SheetModel.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <type_traits>

using namespace kestrilon::sheet;

// Out-of-range sizes pass through unchanged, as the width of 5.0 shows, while the material index
// is held to 0..6: -3 becomes 0 and 9 becomes 6.
TEST (ModelParams, MadeFromSettingsWithOnlyTheMetalClamped)
{
    kestrilon::SheetSettings settings;
    settings.material = -3;
    settings.width = 5.0;
    settings.damping = 2;
    settings.pickupRY = 0.1;
    SheetModelParams p = makeSheetModelParams (settings, 96000.0);
    EXPECT_EQ (p.material, 0);
    EXPECT_EQ (p.width, 5.0);
    EXPECT_EQ (p.damping, 2);
    EXPECT_EQ (p.pickupRY, 0.1);
    // The rate comes from the second argument, not from the settings.
    EXPECT_EQ (p.sampleRate, 96000.0);
    EXPECT_EQ (p.useMaterialLoss, 1);
    EXPECT_EQ (p.longDecay, 1);
    EXPECT_EQ (p.version, 0);
    settings.material = 9;
    EXPECT_EQ (makeSheetModelParams (settings, 48000.0).material, 6);

    // The default settings give the default parameters.
    const SheetModelParams defaults = makeSheetModelParams (kestrilon::SheetSettings {}, 48000.0);
    // Ties the defaults of the two structs together: changing a compared default in one but not
    // the other fails here.
    EXPECT_TRUE (sameSheetModelParams (defaults, SheetModelParams {}));
}

TEST (ModelParams, ComparisonsDecidePostRebuildAndUpdate)
{
    const SheetModelParams base;
    SheetModelParams versioned = base;
    versioned.version = 17;
    // The version takes no part in either comparison, so records that differ only in their number
    // count as the same sheet.
    EXPECT_TRUE (sameSheetModelParams (base, versioned));
    EXPECT_TRUE (sameModalLayout (base, versioned));

    SheetModelParams nan = base;
    nan.strikeX = std::numeric_limits<double>::quiet_NaN();
    // NaN is unequal even to itself, so a record holding one never compares as unchanged, not even
    // against itself. A bytewise comparison would call these two equal.
    EXPECT_FALSE (sameSheetModelParams (nan, nan));

    // Each change makes the records differ; only some of them change the modes themselves.
    struct Change { const char* name; std::function<void (SheetModelParams&)> apply; bool layoutKept; };
    // Each value has to differ from the field's default, or the first check in the loop fails.
    // layoutKept is the expected result of sameModalLayout.
    const Change changes[] = {
        { "width", [] (SheetModelParams& p) { p.width = 0.7; }, false },
        { "height", [] (SheetModelParams& p) { p.height = 1.0; }, false },
        { "mounting", [] (SheetModelParams& p) { p.mounting = 1; }, false },
        { "material", [] (SheetModelParams& p) { p.material = 2; }, false },
        { "thickness", [] (SheetModelParams& p) { p.thickness = 0.6; }, false },
        { "sampleRate", [] (SheetModelParams& p) { p.sampleRate = 44100.0; }, false },
        { "damping", [] (SheetModelParams& p) { p.damping = 1; }, true },
        { "strikeX", [] (SheetModelParams& p) { p.strikeX = 0.5; }, true },
        { "strikeY", [] (SheetModelParams& p) { p.strikeY = 0.5; }, true },
        { "pickupLX", [] (SheetModelParams& p) { p.pickupLX = 0.5; }, true },
        { "pickupLY", [] (SheetModelParams& p) { p.pickupLY = 0.5; }, true },
        { "pickupRX", [] (SheetModelParams& p) { p.pickupRX = 0.5; }, true },
        { "pickupRY", [] (SheetModelParams& p) { p.pickupRY = 0.5; }, true },
        { "useMaterialLoss", [] (SheetModelParams& p) { p.useMaterialLoss = 0; }, true },
        { "longDecay", [] (SheetModelParams& p) { p.longDecay = 0; }, true },
    };
    for (const Change& c : changes)
    {
        // Starting again from base keeps the changes from adding up, so a failure points to the
        // one field named.
        SheetModelParams changed = base;
        c.apply (changed);
        EXPECT_FALSE (sameSheetModelParams (base, changed)) << c.name;
        EXPECT_EQ (sameModalLayout (base, changed), c.layoutKept) << c.name;
    }
}

TEST (ModelRecord, FreshModelIsEmpty)
{
    auto model = std::make_unique<SheetModel>();
    EXPECT_EQ (model->modeCount(), 0);
    EXPECT_EQ (model->freeBeams, 1);
    EXPECT_EQ (model->lengthX, 0.6);
    EXPECT_EQ (model->lengthY, 1.2);
    EXPECT_EQ (model->sampleWeight, 1.0);
    EXPECT_EQ (model->sampleRate, 48000.0);
    EXPECT_FLOAT_EQ (model->thicknessMetres, 0.0005f);
    for (int m = 0; m < SheetModel::lowCapacity; ++m)
    {
        EXPECT_EQ (model->lowOmega[m], 0.0);
        // Empty entries hold -1 because 0 is a valid index: the small test model gives its first
        // low mode index 0.
        EXPECT_EQ (model->lowEigenIndex[m], -1);
    }
    // The last element shows that the array is cleared to its end. Low and high modes share it,
    // the high ones following at lowCount.
    EXPECT_EQ (model->palmDamping[SheetModel::modeCapacity - 1], 0.0f);

    // A member such as a std::vector or std::string would stop this from compiling.
    static_assert (std::is_trivially_copyable_v<SheetModel>, "models are copied as bytes between threads");
    static_assert (std::is_trivially_copyable_v<SheetModelParams>);
}

TEST (MaterialTable, NamesInChoiceOrder)
{
    // The position in this list is the material number that settings carry, so reordering the
    // table would change the metal of existing settings.
    const char* names[] = { "Steel", "Brass", "Bronze", "Aluminium", "Copper", "Zinc", "Titanium" };
    // Stops the test here on a mismatch, before the loop could read past a shorter table.
    ASSERT_EQ (kestrilon::sheetMaterialCount, 7);
    for (int i = 0; i < 7; ++i)
        EXPECT_EQ (std::string (kestrilon::SheetMaterialTable[i].name), names[i]);
    // Comparing addresses shows that the lookup returns the table's own entry, with -1 clamped to
    // 0 and 12 to 6.
    EXPECT_EQ (&kestrilon::sheetMaterial (-1), &kestrilon::SheetMaterialTable[0]);
    EXPECT_EQ (&kestrilon::sheetMaterial (12), &kestrilon::SheetMaterialTable[6]);
}
