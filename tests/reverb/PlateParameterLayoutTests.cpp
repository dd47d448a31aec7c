// The reverb's parameters as the processor's tree holds them: host order, versioned ids, names,
// units, ranges, steps, skews, defaults and texts.
#include "reverb/KestrilonProcessor.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace
{

// One expected parameter. Rows are filled by position, so the order of these fields is part of
// each table entry. Whether choices is empty decides which parameter class the test demands.
struct Row
{
    std::string id;
    int version;
    std::string name;
    std::string label;
    float min, max, defaultValue;
    // For a control with a chosen centre the skew is ln 0.5 / ln ((centre - min) / (max - min)).
    // Decay is centred on 3 s within 0.2 to 12, so ln 0.5 / ln (2.8 / 11.8) gives 0.481861.
    double skew;                       // 1 for linear ranges and choices
    std::vector<std::string> choices;  // empty for floats
};

const char* const bandNames[] = { "Low", "Lo-Mid", "Hi-Mid", "High" };
const std::vector<std::string> offOn { "Off", "On" };

// Bands are indexed from 0 here but numbered from 1 in ids, while names use a word: index 1 with
// the pickup suffixes gives "band2PickLY" as the id and "Lo-Mid Pickup L Y" as the name.
std::string bandId (int band, const char* suffix) { return "band" + std::to_string (band + 1) + suffix; }
std::string bandName (int band, const char* suffix) { return std::string (bandNames[band]) + suffix; }

// The layout as a host must see it, written out from the product's parameter list.
const std::vector<Row>& hostOrder()
{
    // Built on the first call and kept until the program ends, so the test can call hostOrder()
    // once per parameter and the references it takes stay valid.
    static const std::vector<Row> rows = [] {
        std::vector<Row> r {
            { "mix", 1, "Mix", "", 0, 1, 0.35f, 1, {} },
            { "decay", 1, "Decay", "s", 0.2f, 12, 3, 0.481861, {} },
            { "air", 2, "Air", "", 0, 1, 0.5f, 1, {} },
            { "xover1", 1, "Xover Low", "Hz", 20, 20000, 250, 0.155261, {} },
            { "xover2", 1, "Xover Mid", "Hz", 20, 20000, 1000, 0.229905, {} },
            { "xover3", 1, "Xover High", "Hz", 20, 20000, 4000, 0.429606, {} },
        };
        // Decay and Level alternate within a band: band1Decay, band1Level, band2Decay and so on.
        // Splitting this into two loops would describe a different host order.
        for (int b = 0; b < 4; ++b)
        {
            r.push_back ({ bandId (b, "Decay"), 1, bandName (b, " Decay"), "x", 0.25f, 4, 1, 0.430677, {} });
            r.push_back ({ bandId (b, "Level"), 1, bandName (b, " Level"), "", 0, 2, 1, 1, {} });
        }
        r.push_back ({ "inGain", 1, "Drive", "", 0, 2, 1, 1, {} });
        r.push_back ({ "tilt", 1, "Tilt", "", -1, 1, 0, 1, {} });
        r.push_back ({ "predelay", 1, "Pre-Delay", "ms", 0, 250, 0, 0.485698, {} });
        r.push_back ({ "wetLoCut", 1, "Low Cut", "Hz", 20, 250, 35, 0.396265, {} });
        struct BandRow { const char* id; const char* name; float min, max, defaultValue; };
        const BandRow perBand[] = {
            { "Size", " Size", 0, 1, 0.5f },           { "Stiffness", " Stiffness", 0, 1, 1 },
            { "Shape", " Shape", 1, 3, 2 },            { "DriverX", " Driver X", 0.05f, 0.95f, 0.53f },
            { "DriverY", " Driver Y", 0.05f, 0.95f, 0.71f }, { "PickLX", " Pickup L X", 0.05f, 0.95f, 0.23f },
            { "PickLY", " Pickup L Y", 0.05f, 0.95f, 0.38f }, { "PickRX", " Pickup R X", 0.05f, 0.95f, 0.87f },
            { "PickRY", " Pickup R Y", 0.05f, 0.95f, 0.54f }, { "WaterX", " Water X", 0.05f, 0.95f, 0.5f },
            { "WaterY", " Water Y", 0.05f, 0.95f, 0.5f }, { "Water", " Water", 0, 1, 0 },
            { "Orbit", " Orbit", 0, 1, 0 },            { "Whoop", " Whoop", 0, 1, 0 },
            { "Drift", " Drift", 0, 1, 0 },
        };
        // Here the fifteen entries of one band stay together before the next band starts, which
        // adds 60 rows.
        for (int b = 0; b < 4; ++b)
            for (const auto& p : perBand)
                r.push_back ({ bandId (b, p.id), 1, bandName (b, p.name), "", p.min, p.max, p.defaultValue, 1, {} });
        r.push_back ({ "sloshRate", 1, "Slosh Rate", "Hz", 0.1f, 3, 0.8f, 0.487656, {} });
        r.push_back ({ "orbitRate", 1, "Orbit Rate", "Hz", 0.02f, 5, 0.5f, 0.296293, {} });
        // The range and default of a choice are indices, not labels. Index 3 carries the text "4",
        // so the default is four plates.
        r.push_back ({ "plates", 1, "Plates", "", 0, 3, 3, 1, { "1", "2", "3", "4" } });
        r.push_back ({ "sc_on", 2, "Sidechain Modulation", "", 0, 1, 0, 1, offOn });
        r.push_back ({ "sc_whoop", 2, "Sidechain Whoop", "", 0, 1, 0, 1, {} });
        r.push_back ({ "sc_slosh", 2, "Sidechain Slosh", "", 0, 1, 0, 1, {} });
        r.push_back ({ "sc_follow", 2, "Sidechain Follow", "", 0, 1, 0.5f, 1, {} });
        r.push_back ({ "sc_bloom", 2, "Sidechain Bloom", "", 0, 1, 0, 1, {} });
        r.push_back ({ "midi_on", 2, "MIDI Control", "", 0, 1, 0, 1, offOn });
        // The four materials come before the Mute and Solo pairs, which bring the table to 99
        // rows: 6 + 8 + 4 + 60 + 3 + 6 + 4 + 8.
        for (int b = 0; b < 4; ++b)
            r.push_back ({ bandId (b, "Material"), 2, bandName (b, " Material"), "", 0, 5, 0, 1,
                           { "Steel", "Aluminum", "Titanium", "Brass", "Copper", "Bronze" } });
        for (int b = 0; b < 4; ++b)
        {
            r.push_back ({ bandId (b, "Mute"), 2, bandName (b, " Mute"), "", 0, 1, 0, 1, offOn });
            r.push_back ({ bandId (b, "Solo"), 2, bandName (b, " Solo"), "", 0, 1, 0, 1, offOn });
        }
        return r;
    }();
    return rows;
}

class PlateParameterLayout : public testing::Test
{
protected:
    kestrilon::KestrilonProcessor processor;

    // The id must exist in the tree. The processor owns the parameter, so the reference is good
    // for as long as the fixture lives.
    juce::RangedAudioParameter& param (const char* id)
    {
        auto* p = processor.parameters.getParameter (id);
        EXPECT_NE (p, nullptr) << id;
        return *p;
    }
};

TEST_F (PlateParameterLayout, HostSeesTheTableInOrder)
{
    const auto& params = processor.getParameters();
    // Both counts are checked fatally because the loop indexes the table with the host's index,
    // and a longer host list would run past the table's end.
    ASSERT_EQ (hostOrder().size(), 99u);
    ASSERT_EQ (params.size(), 99);
    EXPECT_EQ (processor.parameters.state.getType().toString(), "Kestrilon");
    EXPECT_EQ (processor.parameters.undoManager, nullptr);

    std::set<juce::String> ids;
    for (int i = 0; i < params.size(); ++i)
    {
        const auto& row = hostOrder()[(size_t) i];
        SCOPED_TRACE (row.id);
        // The host's list holds plain processor parameters. The id, range and unit conversions
        // checked below need the ranged type.
        auto* p = dynamic_cast<juce::RangedAudioParameter*> (params[i]);
        ASSERT_NE (p, nullptr);
        ids.insert (p->getParameterID());

        EXPECT_EQ (p->getParameterID(), juce::String (row.id));
        EXPECT_EQ (p->getVersionHint(), row.version);
        EXPECT_EQ (p->getName (100), juce::String (row.name));
        EXPECT_EQ (p->getLabel(), juce::String (row.label));
        EXPECT_TRUE (p->isAutomatable());
        EXPECT_FALSE (p->isMetaParameter());

        const auto& range = p->getNormalisableRange();
        EXPECT_FLOAT_EQ (range.start, row.min);
        EXPECT_FLOAT_EQ (range.end, row.max);
        // The table gives skews to six decimals, so the comparison allows for that rounding.
        EXPECT_NEAR (range.skew, row.skew, 1e-6);
        // The default is held as a position from 0 to 1, so it goes back through the skewed range
        // before it is compared in units.
        EXPECT_FLOAT_EQ (p->convertFrom0to1 (p->getDefaultValue()), row.defaultValue);

        if (row.choices.empty())
        {
            ASSERT_NE (dynamic_cast<juce::AudioParameterFloat*> (p), nullptr);
            EXPECT_FLOAT_EQ (range.interval, 0.001f);
            EXPECT_FALSE (range.symmetricSkew);
        }
        else
        {
            auto* choice = dynamic_cast<juce::AudioParameterChoice*> (p);
            ASSERT_NE (choice, nullptr);
            // The sizes must agree before the loop, which indexes the row by the parameter's own
            // count. The order of the texts matters too, because the index is what the parameter
            // stores.
            ASSERT_EQ (choice->choices.size(), (int) row.choices.size());
            for (int c = 0; c < choice->choices.size(); ++c)
                EXPECT_EQ (choice->choices[c], juce::String (row.choices[(size_t) c]));
        }
    }
    EXPECT_EQ (ids.size(), hostOrder().size()) << "ids are unique";
}

TEST_F (PlateParameterLayout, CentredControlsHaveTheirCentreAtMidTravel)
{
    struct Centre { const char* id; float centre; };
    // Pre-delay shows the sum: its skew 0.485698 turns 0.5 into 0.5^(1 / 0.485698) = 0.24, and
    // 0.24 of 250 ms is 60 ms.
    for (const auto& c : { Centre { "decay", 3 }, Centre { "xover1", 250 }, Centre { "xover2", 1000 },
                           Centre { "xover3", 4000 }, Centre { "band3Decay", 1 }, Centre { "predelay", 60 },
                           Centre { "wetLoCut", 60 }, Centre { "sloshRate", 0.8f }, Centre { "orbitRate", 0.5f } })
    {
        SCOPED_TRACE (c.id);
        auto& p = param (c.id);
        // Snapped to the 0.001 step, mid travel lands on the centre itself.
        EXPECT_NEAR (p.convertFrom0to1 (0.5f), c.centre, 0.0015f);
        // The skew is a power of the position, which leaves 0 and 1 where they are, so the ends
        // stay exact however strong the bend.
        EXPECT_FLOAT_EQ (p.convertFrom0to1 (0.0f), p.getNormalisableRange().start);
        EXPECT_FLOAT_EQ (p.convertFrom0to1 (1.0f), p.getNormalisableRange().end);
    }
}

TEST_F (PlateParameterLayout, ValueTextsAreTheFrameworksOwn)
{
    // The three decimals follow from the 0.001 step.
    EXPECT_EQ (param ("mix").getCurrentValueAsText(), "0.350");
    EXPECT_EQ (param ("xover2").getCurrentValueAsText(), "1000.000");
    EXPECT_EQ (param ("tilt").getCurrentValueAsText(), "0.000");
    EXPECT_EQ (param ("plates").getCurrentValueAsText(), "4");
    EXPECT_EQ (param ("band3Material").getCurrentValueAsText(), "Steel");
    EXPECT_EQ (param ("band4Solo").getCurrentValueAsText(), "Off");
    EXPECT_EQ (param ("band2PickLY").getName (100), "Lo-Mid Pickup L Y");

    // Text entry snaps to thousandths of the unit.
    auto& predelay = param ("predelay");
    // Text is parsed to a position from 0 to 1, so the result is converted back to milliseconds
    // before the check.
    EXPECT_FLOAT_EQ (predelay.convertFrom0to1 (predelay.getValueForText ("12.34567")), 12.346f);
    auto& metal = param ("band1Material");
    EXPECT_FLOAT_EQ (metal.convertFrom0to1 (metal.getValueForText ("Copper")), 4.0f);
}

} // namespace
