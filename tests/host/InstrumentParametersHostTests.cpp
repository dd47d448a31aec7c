// The instrument's parameters as a VST3 host sees them: the built bundle loaded through JUCE's own
// VST3 hosting lists the 27 parameters in order, with names, units and default texts.
#include "tests/host/InstrumentHost.h"

#include <gtest/gtest.h>

namespace
{

struct HostRow
{
    const char* id;
    const char* name;
    const char* label;
    const char* defaultText;
    int states; // choices: number of entries; floats: 0
};

const HostRow hostRows[] = {
    { "material", "Material", "", "Steel", 7 },
    { "thickness", "Thickness", "mm", "0.50", 0 },
    { "width", "Width", "m", "0.60", 0 },
    { "height", "Height", "m", "1.20", 0 },
    { "mounting", "Mounting", "", "Hung (bar)", 4 },
    { "damping", "Damping", "", "None", 3 },
    { "beater", "Beater", "", "Felt mallet", 6 },
    { "hardness", "Hardness", "", "0.500", 0 },
    { "gesture", "Gesture", "", "Strike", 3 },
    { "strikeX", "Strike X", "", "0.720", 0 },
    { "strikeY", "Strike Y", "", "0.390", 0 },
    { "pickupLX", "Pickup L X", "", "0.250", 0 },
    { "pickupLY", "Pickup L Y", "", "0.380", 0 },
    { "pickupRX", "Pickup R X", "", "0.830", 0 },
    { "pickupRY", "Pickup R Y", "", "0.920", 0 },
    { "outputLevel", "Output Level", "dB", "0.0", 0 },
    { "scrapePressure", "Scrape Pressure", "N", "2.00", 0 },
    { "scrapeSpeed", "Scrape Speed", "m/s", "0.150", 0 },
    { "malletGive", "Mallet Give", "Hz", "360.0", 0 },
    { "grip", "Grip", "", "0.850", 0 },
    { "scrapeX0", "Scrape Start X", "", "0.200", 0 },
    { "scrapeY0", "Scrape Start Y", "", "0.550", 0 },
    { "scrapeX1", "Scrape End X", "", "0.800", 0 },
    { "scrapeY1", "Scrape End Y", "", "0.700", 0 },
    { "shake", "Shake", "%", "0", 0 },
    { "shakeRate", "Shake Rate", "Hz", "6.00", 0 },
    { "keyMode", "Key Mode", "", "Articulation map", 2 },
};

using kestrilon::test::loadInstrument;

// A VST3 host knows a parameter by a number: the wrapper's hash of the parameter's string id.
juce::String vst3IdOf (const char* id) { return juce::String (juce::String (id).hashCode() & 0x7fffffff); }

TEST (InstrumentParametersInHost, ListsTheParametersInOrderWithTheirDefaultTexts)
{
    auto host = loadInstrument();
    ASSERT_NE (host, nullptr);
    const auto& params = host->plugin().getParameters();
    ASSERT_GE (params.size(), (int) std::size (hostRows));

    for (int i = 0; i < (int) std::size (hostRows); ++i)
    {
        const auto& row = hostRows[i];
        SCOPED_TRACE (row.id);
        auto* p = dynamic_cast<juce::HostedAudioProcessorParameter*> (params[i]);
        ASSERT_NE (p, nullptr);
        EXPECT_EQ (p->getParameterID(), vst3IdOf (row.id));
        EXPECT_EQ (p->getName (100), row.name);
        EXPECT_EQ (p->getLabel(), row.label);
        EXPECT_EQ (p->getCurrentValueAsText(), row.defaultText);
        EXPECT_TRUE (p->isAutomatable());
        if (row.states > 0)
        {
            EXPECT_EQ (p->getNumSteps(), row.states);
        }
    }

    // Beyond them the host finds only what the wrapper adds: its bypass switch, its programme
    // switch, and the MIDI controller stand-ins, which are not automatable.
    int automatable = 0;
    for (auto* p : params)
        automatable += p->isAutomatable() ? 1 : 0;
    EXPECT_EQ (automatable, (int) std::size (hostRows) + 2);
    EXPECT_EQ (params[(int) std::size (hostRows)]->getName (100), "Bypass");
    EXPECT_EQ (params[(int) std::size (hostRows) + 1]->getName (100), "Program");
}

TEST (InstrumentParametersInHost, ShakeTakesAPercentageTypedInTheHost)
{
    auto host = loadInstrument();
    ASSERT_NE (host, nullptr);
    auto* shake = host->parameter (vst3IdOf ("shake"));
    ASSERT_NE (shake, nullptr);
    shake->setValueNotifyingHost (shake->getValueForText ("33"));
    EXPECT_NEAR (shake->getValue(), 0.33f, 1e-6f);
    EXPECT_EQ (shake->getCurrentValueAsText(), "33");
}

} // namespace
