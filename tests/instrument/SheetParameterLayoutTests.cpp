// The instrument's parameters as the processor's tree holds them: order, versioned ids, names,
// units, ranges, steps, skews, defaults and texts, and which settings field each one drives.
#include "instrument/SheetProcessor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <vector>

namespace
{

using kestrilon::SheetSettings;

// Picks the checks a row gets in HostSeesTheTableInOrder: choice rows must be an
// AudioParameterChoice, the rest an AudioParameterFloat, and only linear rows have their curve
// checked there. The curves of thickness (skewed) and malletGive (logarithmic) have tests of their
// own.
enum class Kind { linear, skewed, logarithmic, choice };

// One expected parameter, with its limits in the units the parameter stores. A choice row counts
// indices, so its max is the number of names minus one (seven materials give 0 to 6) and its
// default is an index.
struct Row
{
    const char* id;
    // Compared with JUCE's version hint. The hints never fall from one row to the next, so
    // parameters with a higher hint stand after those with a lower one.
    int version;
    const char* name;
    const char* label;
    Kind kind;
    double min, max, step, defaultValue;
    std::vector<const char*> choices;
    // Reads the settings field this parameter must drive. It is a plain function pointer, so only
    // lambdas without captures fit.
    double (*field) (const SheetSettings&);
};

// The argument is pasted after "s.", which lets it reach nested fields such as scrape.grip. The
// cast brings fields of different types to one double for comparison.
#define FIELD(expr) [] (const SheetSettings& s) { return (double) s.expr; }

// The expected table in host order: row i describes the processor's parameter i, so a row moved or
// inserted here must match the order in the processor's layout.
const std::vector<Row>& hostOrder()
{
    // Built once and returned by reference, so a row keeps its address between calls. The field
    // test relies on this to tell rows apart.
    static const std::vector<Row> rows = {
        { "material", 1, "Material", "", Kind::choice, 0, 6, 1, 0,
          { "Steel", "Brass", "Bronze", "Aluminium", "Copper", "Zinc", "Titanium" }, FIELD (material) },
        { "thickness", 1, "Thickness", "mm", Kind::skewed, 0.3, 3, 0.01, 0.5, {}, FIELD (thickness) },
        { "width", 1, "Width", "m", Kind::linear, 0.2, 2, 0.01, 0.6, {}, FIELD (width) },
        { "height", 1, "Height", "m", Kind::linear, 0.2, 2, 0.01, 1.2, {}, FIELD (height) },
        { "mounting", 1, "Mounting", "", Kind::choice, 0, 3, 1, 0,
          { "Hung (bar)", "Hung (corners)", "Simply supported", "Free" }, FIELD (mounting) },
        { "damping", 1, "Damping", "", Kind::choice, 0, 2, 1, 0, { "None", "Hand", "Felt" }, FIELD (damping) },
        { "beater", 1, "Beater", "", Kind::choice, 0, 5, 1, 1,
          { "Stick", "Felt mallet", "Rubber mallet", "Superball", "Metal rod", "Hand" }, FIELD (beater) },
        { "hardness", 1, "Hardness", "", Kind::linear, 0, 1, 0.001, 0.5, {}, FIELD (hardness) },
        { "gesture", 1, "Gesture", "", Kind::choice, 0, 2, 1, 0, { "Strike", "Pluck", "Designed scrape" }, FIELD (gesture) },
        { "strikeX", 1, "Strike X", "", Kind::linear, 0, 1, 0.001, 0.72, {}, FIELD (strikeX) },
        { "strikeY", 1, "Strike Y", "", Kind::linear, 0, 1, 0.001, 0.39, {}, FIELD (strikeY) },
        { "pickupLX", 1, "Pickup L X", "", Kind::linear, 0, 1, 0.001, 0.25, {}, FIELD (pickupLX) },
        { "pickupLY", 1, "Pickup L Y", "", Kind::linear, 0, 1, 0.001, 0.38, {}, FIELD (pickupLY) },
        { "pickupRX", 1, "Pickup R X", "", Kind::linear, 0, 1, 0.001, 0.83, {}, FIELD (pickupRX) },
        { "pickupRY", 1, "Pickup R Y", "", Kind::linear, 0, 1, 0.001, 0.92, {}, FIELD (pickupRY) },
        { "outputLevel", 1, "Output Level", "dB", Kind::linear, -24, 12, 0.1, 0, {}, FIELD (outputLevel) },
        { "scrapePressure", 2, "Scrape Pressure", "N", Kind::linear, 0.5, 10, 0.01, 2, {}, FIELD (scrape.scrapePressure) },
        { "scrapeSpeed", 2, "Scrape Speed", "m/s", Kind::linear, 0.05, 0.5, 0.001, 0.15, {}, FIELD (scrape.scrapeSpeed) },
        { "malletGive", 2, "Mallet Give", "Hz", Kind::logarithmic, 15, 400, 0.1, 360, {}, FIELD (scrape.malletGive) },
        { "grip", 2, "Grip", "", Kind::linear, 0, 1, 0.001, 0.85, {}, FIELD (scrape.grip) },
        { "scrapeX0", 2, "Scrape Start X", "", Kind::linear, 0, 1, 0.001, 0.2, {}, FIELD (scrape.scrapeX0) },
        { "scrapeY0", 2, "Scrape Start Y", "", Kind::linear, 0, 1, 0.001, 0.55, {}, FIELD (scrape.scrapeY0) },
        { "scrapeX1", 2, "Scrape End X", "", Kind::linear, 0, 1, 0.001, 0.8, {}, FIELD (scrape.scrapeX1) },
        { "scrapeY1", 2, "Scrape End Y", "", Kind::linear, 0, 1, 0.001, 0.7, {}, FIELD (scrape.scrapeY1) },
        { "shake", 3, "Shake", "%", Kind::linear, 0, 1, 0.001, 0, {}, FIELD (shake) },
        { "shakeRate", 3, "Shake Rate", "Hz", Kind::linear, 3, 10, 0.01, 6, {}, FIELD (shakeRate) },
        { "keyMode", 4, "Key Mode", "", Kind::choice, 0, 1, 1, 1, { "Same on all keys", "Articulation map" }, FIELD (keyMode) },
    };
    return rows;
}

#undef FIELD

class SheetParameterLayout : public testing::Test
{
protected:
    // GoogleTest makes a new fixture for each test, so each one starts with untouched defaults.
    // The processor is never prepared here.
    kestrilon::SheetProcessor processor;

    juce::RangedAudioParameter& param (const char* id)
    {
        auto* p = processor.parameterTree().getParameter (id);
        EXPECT_NE (p, nullptr) << id;
        return *p;
    }
};

TEST_F (SheetParameterLayout, HostSeesTheTableInOrder)
{
    const auto& params = processor.getParameters();
    // Must stop the test on a mismatch, because the loop below uses the parameter's index to read
    // the table.
    ASSERT_EQ (params.size(), (int) hostOrder().size());
    EXPECT_EQ (processor.parameterTree().state.getType().toString(), "KestrilonSheetState");

    // Duplicates collapse in the set, so a repeated id would leave it smaller than the table.
    std::set<juce::String> ids;
    for (int i = 0; i < params.size(); ++i)
    {
        const auto& row = hostOrder()[(size_t) i];
        SCOPED_TRACE (row.id);
        auto* p = dynamic_cast<juce::RangedAudioParameter*> (params[i]);
        ASSERT_NE (p, nullptr);
        ids.insert (p->getParameterID());

        EXPECT_EQ (p->getParameterID(), row.id);
        EXPECT_EQ (p->getVersionHint(), row.version);
        EXPECT_EQ (p->getName (100), row.name);
        EXPECT_EQ (p->getLabel(), row.label);
        EXPECT_TRUE (p->isAutomatable());

        const auto& range = p->getNormalisableRange();
        EXPECT_FLOAT_EQ (range.start, (float) row.min);
        EXPECT_FLOAT_EQ (range.end, (float) row.max);
        EXPECT_FLOAT_EQ (range.interval, (float) row.step);
        // getDefaultValue is normalised, so it is converted back to the row's units first: for
        // outputLevel, 0 dB sits at 24 / 36 = 0.667 of the range from -24 to 12.
        EXPECT_NEAR (p->convertFrom0to1 (p->getDefaultValue()), row.defaultValue, 1e-6);

        if (row.kind == Kind::choice)
        {
            auto* choice = dynamic_cast<juce::AudioParameterChoice*> (p);
            ASSERT_NE (choice, nullptr);
            ASSERT_EQ (choice->choices.size(), (int) row.choices.size());
            for (int c = 0; c < choice->choices.size(); ++c)
                EXPECT_EQ (choice->choices[c], row.choices[(size_t) c]);
        }
        else
        {
            ASSERT_NE (dynamic_cast<juce::AudioParameterFloat*> (p), nullptr);
            if (row.kind == Kind::linear)
            {
                EXPECT_EQ (range.skew, 1.0f);
                // The result is snapped to the step, hence a tolerance of one step: a quarter of
                // the way along scrapeSpeed is 0.1625, which is no multiple of 0.001.
                EXPECT_NEAR (p->convertFrom0to1 (0.25f), row.min + 0.25 * (row.max - row.min), row.step);
            }
        }
    }
    EXPECT_EQ (ids.size(), hostOrder().size()) << "ids are unique";
}

TEST_F (SheetParameterLayout, ThicknessHasOneMillimetreAtTheMiddle)
{
    auto& p = param ("thickness");
    // The skew that puts 1 mm half-way: log (0.5) / log ((1 - 0.3) / (3 - 0.3)) = 0.5135.
    EXPECT_NEAR (p.getNormalisableRange().skew, 0.5135, 1e-4);
    EXPECT_NEAR (p.convertFrom0to1 (0.5f), 1.0, 1e-5);
    EXPECT_NEAR (p.convertTo0to1 (1.0f), 0.5, 1e-5);
    EXPECT_FLOAT_EQ (p.convertFrom0to1 (0.0f), 0.3f);
    EXPECT_FLOAT_EQ (p.convertFrom0to1 (1.0f), 3.0f);
}

TEST_F (SheetParameterLayout, MalletGiveMovesByEqualRatios)
{
    auto& p = param ("malletGive");
    // Half-way is the geometric mean of 15 Hz and 400 Hz, about 77.46 Hz, snapped to 77.5.
    EXPECT_NEAR (p.convertFrom0to1 (0.5f), 77.5, 1e-4);
    EXPECT_EQ (p.getText (0.5f, 0), "77.5");
    EXPECT_FLOAT_EQ (p.convertFrom0to1 (0.0f), 15.0f);
    EXPECT_FLOAT_EQ (p.convertFrom0to1 (1.0f), 400.0f);
    // The position is log (value / 15) / log (400 / 15). For the default of 360 Hz the first ratio
    // is 24, which gives about 0.968.
    EXPECT_NEAR (p.convertTo0to1 (360.0f), std::log (24.0) / std::log (400.0 / 15.0), 1e-6);
    EXPECT_NEAR (p.convertTo0to1 (30.0f), std::log (2.0) / std::log (400.0 / 15.0), 1e-6); // one octave up
    // Legal values are multiples of 0.1 within the range.
    const auto& range = p.getNormalisableRange();
    EXPECT_NEAR (range.snapToLegalValue (123.456f), 123.5, 1e-4);
    // Values outside the range go to the nearer end.
    EXPECT_FLOAT_EQ (range.snapToLegalValue (3.0f), 15.0f);
    EXPECT_FLOAT_EQ (range.snapToLegalValue (999.0f), 400.0f);
}

TEST_F (SheetParameterLayout, ShakeReadsAsAWholePercentage)
{
    auto& p = param ("shake");
    // The parameter stores 0 to 1 and only its text is in percent: 0.456 is 45.6 %, shown as 46.
    EXPECT_EQ (p.getText (0.456f, 0), "46");
    EXPECT_EQ (p.getText (0.0f, 0), "0");
    EXPECT_EQ (p.getText (1.0f, 0), "100");
    // Typed text takes the way back: "33" becomes a normalised value, then 0.33 in the parameter's
    // own units.
    EXPECT_NEAR (p.convertFrom0to1 (p.getValueForText ("33")), 0.33, 1e-6);
    EXPECT_NEAR (p.convertFrom0to1 (p.getValueForText ("100")), 1.0, 1e-6);
}

TEST_F (SheetParameterLayout, ValueTextsAreTheParameterClassesOwn)
{
    // The decimals follow the step: 0.01 gives two, 0.001 three and 0.1 one. Choices show the name
    // at their index.
    EXPECT_EQ (param ("thickness").getCurrentValueAsText(), "0.50");
    EXPECT_EQ (param ("strikeX").getCurrentValueAsText(), "0.720");
    EXPECT_EQ (param ("outputLevel").getCurrentValueAsText(), "0.0");
    EXPECT_EQ (param ("beater").getCurrentValueAsText(), "Felt mallet");
    EXPECT_EQ (param ("keyMode").getCurrentValueAsText(), "Articulation map");
}

// Each parameter, moved by a host, changes its own settings field and no other.
TEST_F (SheetParameterLayout, EachParameterDrivesItsOwnSettingsField)
{
    const SheetSettings defaults;
    for (const auto& row : hostOrder())
    {
        SCOPED_TRACE (row.id);
        auto& p = param (row.id);
        // The target must differ from the default, or a parameter that drives nothing would pass.
        // Most rows go to their max; keyMode already defaults to its max of 1, so it goes to 0.
        const double moved = row.defaultValue == row.max ? row.min : row.max;
        p.setValueNotifyingHost (p.convertTo0to1 ((float) moved));

        // Read straight from the parameters, with no block processed in between.
        const auto read = kestrilon::readSheetSettings (processor.sheetParameterRefs());
        EXPECT_NEAR (row.field (read), moved, 1e-6);
        for (const auto& other : hostOrder())
        {
            if (&other != &row)
            {
                // The comparison is with a default-constructed SheetSettings, so this also holds
                // the struct's defaults and the parameters' defaults together.
                EXPECT_NEAR (other.field (read), other.field (defaults), 1e-6) << "moved by " << row.id;
            }
        }

        // Puts the default back, since the next row expects every field but its own to be at its
        // default.
        p.setValueNotifyingHost (p.getDefaultValue());
    }
}

} // namespace
