/*
 * Pins down the starting state of the plate reverb's data: the model, the metal table and the
 * settings records. The model test builds one object normally and another by overwriting memory
 * and initialising in place, then requires both to match in their checked fields and in their raw
 * bytes. The settings test likewise holds the constructor and the band initialiser to the same
 * defaults. Expected numbers are written out as literals, so changing a default in the engine
 * means changing it here too.
 */
#include "reverb/engine/PlateModel.h"
#include "reverb/engine/PlateSettings.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

namespace kestrilon
{
namespace
{

// Shared by the constructed and the reinitialised case. A failed ASSERT here returns from this
// helper only, so the calling test carries on.
void expectFreshModel (const PlateModel& model)
{
    EXPECT_EQ (model.modeCount, 0);
    EXPECT_EQ (model.generation, 0);
    EXPECT_EQ (model.plateCount, 4);
    EXPECT_EQ (model.gain, 1.0f);
    EXPECT_EQ (model.crossovers, (std::array<float, 3> { 250.0f, 1000.0f, 4000.0f }));
    // ASSERT rather than EXPECT stops at the first wrong mode and prints its index, instead of
    // repeating the failure for up to maxModes entries.
    for (int m = 0; m < PlateModel::maxModes; ++m)
    {
        const auto i = static_cast<size_t> (m);
        ASSERT_EQ (model.modes[i].quarterFrequency, 1.0f) << m;
        ASSERT_EQ (model.modes[i].driverGain, 0.0f) << m;
        ASSERT_EQ (model.modes[i].leftGain, 0.0f) << m;
        ASSERT_EQ (model.modes[i].rightGain, 0.0f) << m;
        ASSERT_EQ (model.waterCentre[i], 0.0f) << m;
        ASSERT_EQ (model.waterShifted[i], 0.0f) << m;
        ASSERT_EQ (model.modeI[i], 0) << m;
        ASSERT_EQ (model.modeJ[i], 0) << m;
        ASSERT_EQ (model.modeBand[i], 0) << m;
    }
    // These shape and pickup values equal the band defaults in the settings test below, so the two
    // sets need to change together.
    for (const PlateBandGeometry& g : model.bandGeometry)
    {
        EXPECT_EQ (g.shape, 2.0f);
        EXPECT_EQ (g.pickLX, 0.23f);
        EXPECT_EQ (g.pickLY, 0.38f);
        EXPECT_EQ (g.pickRX, 0.87f);
        EXPECT_EQ (g.pickRY, 0.54f);
    }
}

TEST (PlateModel, FreshAndReinitialisedModelsHoldTheInitialValues)
{
    auto model = std::make_unique<PlateModel>();
    expectFreshModel (*model);

    // Scribble over every byte, then initialise in place.
    std::memset (static_cast<void*> (model.get()), 0x5A, sizeof (PlateModel));
    // Any checked field this call skips keeps the 0x5A pattern and fails the second pass.
    initPlateModel (*model);
    expectFreshModel (*model);

    auto constructed = std::make_unique<PlateModel>();
    // The byte comparison also covers padding and members the helper does not look at, so
    // initialising in place has to leave the same bytes as construction.
    EXPECT_EQ (std::memcmp (model.get(), constructed.get(), sizeof (PlateModel)), 0);
}

TEST (PlateMaterialTable, RowsInChoiceOrderAndClampedIndices)
{
    const char* names[] = { "Steel", "Aluminum", "Titanium", "Brass", "Copper", "Bronze" };
    for (int m = 0; m < plateMetalCount; ++m)
        EXPECT_EQ (std::string (plateMaterial (m).name), names[m]);

    // Comparing addresses proves that the lookup returns the table's own row. Index 7 clamps to
    // the last row, 5, and -1 clamps to 0.
    EXPECT_EQ (&plateMaterial (7), &PlateMaterialTable[5]);
    EXPECT_EQ (&plateMaterial (-1), &PlateMaterialTable[0]);
    EXPECT_EQ (&plateMaterial (1 << 30), &PlateMaterialTable[5]);

    // Aluminum rings 1.8 times as long as steel; brass sounds at 0.68 of steel's pitch.
    EXPECT_FLOAT_EQ (plateMaterial (1).decayFactor / plateMaterial (0).decayFactor, 1.8f);
    // Division can round, so the ratios get a few units of tolerance, while stored literals are
    // compared exactly.
    EXPECT_FLOAT_EQ (plateMaterial (3).frequencyScale / plateMaterial (0).frequencyScale, 0.68f);

    // The longest ring of the table sets the processor's tail length.
    float longest = 0.0f;
    for (const PlateMaterial& metal : PlateMaterialTable)
        longest = std::max (longest, metal.decayFactor);
    EXPECT_EQ (longest, 1.8f);

    // Checking a full row catches values that have slipped into a neighbouring column.
    const PlateMaterial& bronze = PlateMaterialTable[5];
    const float bronzeRow[] = { bronze.frequencyScale, bronze.decayFactor, bronze.colourR, bronze.colourG, bronze.colourB,
                                bronze.roughness, bronze.shine, bronze.patina, bronze.patinaR, bronze.patinaG, bronze.patinaB };
    const float expected[] = { 0.70f, 0.70f, 0.70f, 0.54f, 0.33f, 0.68f, 0.32f, 0.46f, 0.30f, 0.27f, 0.15f };
    for (int c = 0; c < 11; ++c)
        EXPECT_EQ (bronzeRow[c], expected[c]) << "column " << c + 1;
}

TEST (PlateSettings, RecordsStartFromTheEngineDefaults)
{
    // With eleven floats and no padding, the memcmp at the end of this test compares field values
    // only.
    static_assert (sizeof (BandSettings) == 11 * sizeof (float), "eleven floats");
    static_assert (std::is_trivially_copyable_v<PlateSettings>, "copied by value into the engine");

    BandSettings band;
    // Two fields are spoiled first to show that the initialiser overwrites old values: 99 must
    // become 4 and -3 must become 0.5.
    band.sizeTerm = 99.0f;
    band.waterY = -3.0f;
    initBandDefaults (band);
    const float values[] = { band.sizeTerm, band.stiffness, band.shape, band.driverX, band.driverY, band.pickLX,
                             band.pickLY, band.pickRX, band.pickRY, band.waterX, band.waterY };
    const float expected[] = { 4.0f, 1.0f, 2.0f, 0.53f, 0.71f, 0.23f, 0.38f, 0.87f, 0.54f, 0.5f, 0.5f };
    for (int f = 0; f < 11; ++f)
        EXPECT_EQ (values[f], expected[f]) << "field " << f;

    const PlateSettings settings;
    EXPECT_EQ (settings.mix, 0.0f);
    EXPECT_EQ (settings.decay, 3.0f);
    EXPECT_EQ (settings.airTerm, 0.55f);
    EXPECT_EQ (settings.sloshRate, 0.8f);
    EXPECT_EQ (settings.orbitRate, 0.5f);
    EXPECT_FALSE (settings.sidechainOn);
    EXPECT_EQ (settings.sidechainFollow, 0.5f);
    EXPECT_FALSE (settings.midiOn);
    EXPECT_EQ (settings.drive, 1.0f);
    EXPECT_EQ (settings.tilt, 0.0f);
    EXPECT_EQ (settings.predelayMs, 0.0f);
    EXPECT_EQ (settings.lowCutHz, 35.0f);
    EXPECT_EQ (settings.crossovers, (std::array<float, 3> { 250.0f, 1000.0f, 4000.0f }));
    EXPECT_EQ (settings.plateCount, 4);
    for (size_t b = 0; b < 4; ++b)
    {
        EXPECT_EQ (settings.bandDecay[b], 1.0f);
        EXPECT_EQ (settings.bandLevel[b], 1.0f);
        EXPECT_EQ (settings.bandWater[b], 0.0f);
        EXPECT_EQ (settings.bandOrbit[b], 0.0f);
        EXPECT_EQ (settings.bandWhoop[b], 0.0f);
        EXPECT_EQ (settings.bandDrift[b], 0.0f);
        EXPECT_EQ (settings.material[b], 0);
        // Here band holds the output of initBandDefaults, so a default-constructed PlateSettings
        // must give each band those same bytes.
        EXPECT_EQ (std::memcmp (&settings.bands[b], &band, sizeof (BandSettings)), 0);
    }
}

} // namespace
} // namespace kestrilon
