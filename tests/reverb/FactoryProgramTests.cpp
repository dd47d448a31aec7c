// The reverb's factory programmes through the processor's program interface: names, values laid
// over a full reset, one host gesture per parameter, the programme fields, and the tail length.
#include "reverb/FactoryPrograms.h"
#include "reverb/KestrilonProcessor.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <map>
#include <memory>
#include <set>
#include <string>

namespace
{

// The order is the programme index: NamesAndCount compares entry i with getProgramName (i), and
// the tests below choose programmes by the same numbers, so index 14 is "Single Plate".
const char* const programNames[] = {
    "Default Plate", "Four Plates", "Vintage Dark", "Bright Sheen", "Small Plate", "Membrane Wash",
    "Long Bloom", "Water Bowl", "Inverted Sky", "Waterphone Ghost", "Subterranean", "Nodal Comb",
    "Formant Choir", "Glass Gong", "Single Plate", "Haunted Foundry", "Aluminum Air", "Titanium Glass",
    "Brass Parlor", "Copper Muted", "Bronze Temple", "Aluminum Slosh", "Alloy Stack",
};

// googletest builds a new fixture for each test, so each starts from a newly constructed processor
// and no test sees another's edits.
class FactoryPrograms : public testing::Test
{
protected:
    std::unique_ptr<kestrilon::KestrilonProcessor> processor = std::make_unique<kestrilon::KestrilonProcessor>();

    // Parameters hold a normalised 0 to 1 value; this converts it to the parameter's own units. An
    // unknown id records a failure and yields 0, so the test runs on instead of dereferencing
    // null.
    float value (const std::string& id)
    {
        auto* p = processor->parameters.getParameter (id);
        EXPECT_NE (p, nullptr) << id;
        return p == nullptr ? 0.0f : p->convertFrom0to1 (p->getValue());
    }

    /** Every parameter's value in its own units, by id. */
    std::map<std::string, float> allValues()
    {
        std::map<std::string, float> values;
        for (auto* p : processor->getParameters())
        {
            // Relies on each parameter being a RangedAudioParameter: the cast result is used
            // without a null check, here and in the loops below.
            auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (p);
            values[ranged->getParameterID().toStdString()] = ranged->convertFrom0to1 (ranged->getValue());
        }
        return values;
    }

    /** Moves every parameter away from its default, as a session in progress would. */
    void scramble()
    {
        // Steps of 0.37 wrapped at 1 give 0.37, 0.74, 0.11 and so on: a fixed, repeatable spread.
        // The increment comes first so that the first parameter does not get 0.
        int i = 0;
        for (auto* p : processor->getParameters())
            p->setValueNotifyingHost (std::fmod (0.37f * (float) ++i, 1.0f));
    }
};

TEST_F (FactoryPrograms, NamesAndCount)
{
    ASSERT_EQ (processor->getNumPrograms(), 23);
    for (int i = 0; i < 23; ++i)
        EXPECT_EQ (processor->getProgramName (i), programNames[i]) << i;
    // -1 and 23 lie just past either end of the valid range 0 to 22.
    for (const int outside : { -1, 23, 1000, std::numeric_limits<int>::min() })
        EXPECT_EQ (processor->getProgramName (outside), "") << outside;

    processor->changeProgramName (3, "Mine");
    EXPECT_EQ (processor->getProgramName (3), "Bright Sheen") << "renaming does nothing";
}

TEST_F (FactoryPrograms, AFreshProcessorStandsAsTheDefaultPlate)
{
    EXPECT_EQ (processor->getCurrentProgram(), 0);
    EXPECT_TRUE (processor->programSelected.load());
    // Taken before programme 0 is applied, so the exact comparison below shows that choosing it
    // changes nothing in a new processor.
    const auto fresh = allValues();
    processor->setCurrentProgram (0);
    EXPECT_EQ (allValues(), fresh);
}

// Every programme, applied over a scrambled session, leaves the parameters it names at its values
// (snapped to their ranges) and every other parameter at its default; twice gives the same.
TEST_F (FactoryPrograms, EachProgrammeIsItsValuesOverTheDefaults)
{
    // Read from each parameter's declared default, not its current value, so the expectation does
    // not depend on what the constructor set.
    std::map<std::string, float> defaults;
    for (auto* p : processor->getParameters())
    {
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (p);
        defaults[ranged->getParameterID().toStdString()] = ranged->convertFrom0to1 (ranged->getDefaultValue());
    }

    const auto& table = kestrilon::factoryPrograms();
    for (int index = 0; index < 23; ++index)
    {
        const auto& program = table[(size_t) index];
        SCOPED_TRACE (program.name);
        // Begins as a copy of the defaults; only the named ids are overwritten, which leaves the
        // full reset as the expectation for the rest.
        auto expected = defaults;
        std::set<std::string> named;
        for (int i = 0; i < program.settingCount; ++i)
        {
            const std::string id = program.settings[i].id;
            // Must be an assertion: the id is looked up and dereferenced two lines below.
            ASSERT_EQ (defaults.count (id), 1u) << id << " is not a parameter";
            EXPECT_TRUE (named.insert (id).second) << id << " is named twice";
            const auto& range = processor->parameters.getParameter (id)->getNormalisableRange();
            // The parameter stores a normalised value, so the expected one makes the same trip to
            // 0..1 and back after snapping and picks up similar rounding.
            expected[id] = range.convertFrom0to1 (range.convertTo0to1 (range.snapToLegalValue (program.settings[i].value)));
        }

        // Repeated for each programme, so a parameter the reset misses keeps a scrambled value
        // instead of passing on an earlier programme's reset.
        scramble();
        processor->setCurrentProgram (index);
        EXPECT_EQ (processor->getCurrentProgram(), index);
        const auto once = allValues();
        // The tolerance is absolute up to 1 and relative above it: 0.0001 for a value of 0.6, but
        // 0.0385 for 385.
        for (const auto& [id, v] : expected)
            EXPECT_NEAR (once.at (id), v, 1e-4f * std::max (1.0f, std::abs (v))) << id;

        processor->setCurrentProgram (index);
        EXPECT_EQ (allValues(), once) << "applying twice is applying once";
    }
}

// A few values read from the product's programme list, not from the table in the code.
TEST_F (FactoryPrograms, SpotValues)
{
    processor->setCurrentProgram (14); // Single Plate
    EXPECT_EQ (kestrilon::readPlateSettings (processor->plateParameterRefs()).plateCount, 1);
    EXPECT_FLOAT_EQ (value ("mix"), 0.35f);
    EXPECT_NEAR (value ("band1Size"), 0.6f, 1e-6f);
    EXPECT_NEAR (value ("band2Size"), 0.5f, 1e-6f);

    // Applied only to leave another programme's values behind, so the checks that follow see
    // programme 10 laid over them.
    processor->setCurrentProgram (12); // Formant Choir
    processor->setCurrentProgram (10); // Subterranean
    const auto x = kestrilon::readPlateSettings (processor->plateParameterRefs()).crossovers;
    EXPECT_NEAR (x[0], 60.0f, 1e-3f);
    EXPECT_NEAR (x[1], 152.0f, 1e-3f);
    EXPECT_NEAR (x[2], 385.0f, 1e-3f);
    EXPECT_NEAR (value ("band1Level"), 1.6f, 1e-5f);
    EXPECT_NEAR (value ("tilt"), -0.6f, 1e-5f);

    processor->setCurrentProgram (22); // Alloy Stack
    // One material index per band: the second entry, 3, is the one band2Material shows as "Brass"
    // below.
    const auto metals = kestrilon::readPlateSettings (processor->plateParameterRefs()).material;
    EXPECT_EQ (metals, (std::array<int32_t, 4> { 5, 3, 0, 2 })) << "Bronze, Brass, Steel, Titanium";
    EXPECT_EQ (processor->parameters.getParameter ("band2Material")->getCurrentValueAsText(), "Brass");

    processor->setCurrentProgram (9); // Waterphone Ghost
    EXPECT_NEAR (value ("band2Shape"), 2.718f, 1e-5f);
    EXPECT_NEAR (value ("band4PickRX"), 0.93f, 1e-5f);
    EXPECT_NEAR (value ("band4PickLY"), 0.38f, 1e-5f) << "not named: default";
    EXPECT_NEAR (value ("predelay"), 20.0f, 1e-4f);

    processor->setCurrentProgram (21); // Aluminum Slosh
    EXPECT_NEAR (value ("sloshRate"), 0.5f, 1e-5f);
    EXPECT_NEAR (value ("band3WaterY"), 0.55f, 1e-5f);
    EXPECT_EQ (processor->parameters.getParameter ("band4Material")->getCurrentValueAsText(), "Aluminum");
}

TEST_F (FactoryPrograms, OutOfRangeIndicesChangeNothing)
{
    processor->setCurrentProgram (5);
    // The hand edit and the lowered flag make a state that reapplying programme 5 would disturb,
    // so a call that clamps or reselects cannot pass unnoticed.
    processor->parameters.getParameter ("mix")->setValueNotifyingHost (0.9f);
    processor->programSelected.store (false);
    const auto before = allValues();
    for (const int outside : { -1, 23, 99, std::numeric_limits<int>::min() })
    {
        processor->setCurrentProgram (outside);
        EXPECT_EQ (processor->getCurrentProgram(), 5) << outside;
        EXPECT_FALSE (processor->programSelected.load()) << outside;
        EXPECT_EQ (allValues(), before) << outside;
    }
}

TEST_F (FactoryPrograms, ChoosingAProgrammeSelectsItAndHandEditsLeaveTheFields)
{
    // A new processor already has the flag set; lowering it first proves that setCurrentProgram
    // raises it.
    processor->programSelected.store (false);
    processor->setCurrentProgram (7);
    EXPECT_EQ (processor->getCurrentProgram(), 7);
    EXPECT_TRUE (processor->programSelected.load());

    processor->parameters.getParameter ("decay")->setValueNotifyingHost (0.9f);
    EXPECT_EQ (processor->getCurrentProgram(), 7);
    EXPECT_TRUE (processor->programSelected.load());
}

struct GestureCounter : juce::AudioProcessorListener
{
    // Keyed by parameter index. The first increment creates the entry, so the size of begins is
    // the number of distinct parameters touched.
    std::map<int, int> begins, ends;
    void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
    void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int index) override { ++begins[index]; }
    void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int index) override { ++ends[index]; }
};

TEST_F (FactoryPrograms, TheHostSeesOneGesturePerResetAndOneMorePerNamedParameter)
{
    GestureCounter counter;
    processor->addListener (&counter);
    processor->setCurrentProgram (3); // Bright Sheen: mix, decay, air, band4Level
    // The counter is a local and dies before the fixture's processor, so it must be unregistered
    // here.
    processor->removeListener (&counter);

    const std::set<juce::String> named { "mix", "decay", "air", "band4Level" };
    ASSERT_EQ ((int) counter.begins.size(), 99);
    for (const auto& [index, count] : counter.begins)
    {
        const auto id = dynamic_cast<juce::RangedAudioParameter*> (processor->getParameters()[index])->getParameterID();
        // "mix" is named, so it counts 2, one for the reset and one for its value; an unnamed
        // parameter counts 1.
        EXPECT_EQ (count, named.count (id) ? 2 : 1) << id;
        // A missing end reads as 0 through operator[], so a gesture left open fails here.
        EXPECT_EQ (counter.ends[index], count) << id;
    }
}

TEST (ReverbTail, LastsAsLongAsTheSlowestMetalCanRing)
{
    kestrilon::KestrilonProcessor processor;
    // The metal table keeps its decay factors in single precision: 1.8f is 1.79999995, which
    // puts the tail 3 microseconds short of 48 * 10^0.1 * 1.8 + 0.25 = 109.02115557901605 s.
    EXPECT_NEAR (processor.getTailLengthSeconds(), 109.02115557901605, 1e-5);
}

} // namespace
