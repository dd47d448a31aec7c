// The built products as a host and a user meet them: each VST3 bundle loaded through JUCE's own
// VST3 hosting, each standalone program started and closed.
#include "tests/host/StandaloneProcess.h"
#include "tests/support/VstHost.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace
{

struct BusExpectation
{
    const char* name;
    bool isInput;
    int channels;
    bool enabledByDefault;
};

struct Product
{
    const char* label;
    const char* binaryDir; // the bundle's Contents/<architecture> folder
    const char* standalone;
    const char* name;
    const char* category;
    bool isInstrument;
    std::vector<BusExpectation> buses;

    juce::File bundle() const { return juce::File (binaryDir).getParentDirectory().getParentDirectory(); }
};

void PrintTo (const Product& p, std::ostream* os) { *os << p.label; }

std::vector<Product> products()
{
    return {
        { "Instrument", KESTRILON_INSTRUMENT_VST3_BINARY_DIR, KESTRILON_INSTRUMENT_STANDALONE, "Kestrilon Instrument", "Instrument", true,
          { { "Output", false, 2, true } } },
        { "Reverb", KESTRILON_REVERB_VST3_BINARY_DIR, KESTRILON_REVERB_STANDALONE, "Kestrilon Reverb", "Fx|Reverb", false,
          { { "Input", true, 2, true }, { "Sidechain", true, 2, false }, { "Output", false, 2, true } } },
    };
}

class ProductHost : public testing::TestWithParam<Product>
{
protected:
    std::unique_ptr<kestrilon::test::VstHost> loadOrFail()
    {
        juce::String error;
        auto host = kestrilon::test::VstHost::load (GetParam().bundle(), error);
        EXPECT_NE (host, nullptr) << error;
        return host;
    }
};

TEST_P (ProductHost, ReportsIdentity)
{
    auto host = loadOrFail();
    ASSERT_NE (host, nullptr);
    const auto& d = host->description();
    const auto& p = GetParam();
    EXPECT_EQ (d.name, p.name);
    EXPECT_EQ (d.manufacturerName, "Tavo Audio");
    EXPECT_EQ (d.version, "1.1.1");
    EXPECT_EQ (d.category, p.category);
    EXPECT_EQ (d.isInstrument, p.isInstrument);
    EXPECT_EQ (d.pluginFormatName, "VST3");
    EXPECT_EQ (host->plugin().getName(), p.name);
    EXPECT_TRUE (host->plugin().acceptsMidi());
    EXPECT_FALSE (host->plugin().producesMidi());
}

TEST_P (ProductHost, ReportsBuses)
{
    auto host = loadOrFail();
    ASSERT_NE (host, nullptr);
    auto& plugin = host->plugin();

    int inputs = 0, outputs = 0;
    for (const auto& bus : GetParam().buses)
    {
        const int index = bus.isInput ? inputs++ : outputs++;
        auto* b = plugin.getBus (bus.isInput, index);
        ASSERT_NE (b, nullptr) << bus.name;
        EXPECT_EQ (b->getName(), bus.name);
        EXPECT_EQ (b->getDefaultLayout().size(), bus.channels) << bus.name;
        EXPECT_EQ (b->isEnabledByDefault(), bus.enabledByDefault) << bus.name;
    }
    EXPECT_EQ (plugin.getBusCount (true), inputs);
    EXPECT_EQ (plugin.getBusCount (false), outputs);
}

TEST_P (ProductHost, PlaysBlocksOfEverySize)
{
    auto host = loadOrFail();
    ASSERT_NE (host, nullptr);
    for (const int blockSize : { 1, 64, 333, 1024 })
    {
        ASSERT_TRUE (host->prepare (48000.0, blockSize));
        juce::MidiBuffer midi;
        midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 10);
        midi.addEvent (juce::MidiMessage::noteOff (1, 60), 20000);
        const auto out = host->render (48000, midi);
        const auto census = kestrilon::test::SampleCensus::of (out);
        EXPECT_TRUE (census.allFinite()) << "block size " << blockSize;
        EXPECT_LE (census.peak, 1.0f) << "block size " << blockSize;
    }
}

// Starts the program under the test's display with a scratch home folder, lets it run, then asks it
// to quit as a window manager or a terminal would.
int runStandaloneFor (const char* program, int seconds)
{
    kestrilon::test::StandaloneProcess process (program);
    if (! process.running())
        return -1000;
    if (const int early = process.waitForExit (seconds * 1000))
        return early;
    return process.quit();
}

TEST_P (ProductHost, StandaloneStartsAndQuitsCleanly)
{
    if (std::getenv ("DISPLAY") == nullptr)
        GTEST_SKIP() << "needs a display (the test script runs the tests under Xvfb)";

    // 0: ran for the whole time, then quit with status 0 when asked.
    // 1000 + s: left early with status s; negative: killed by a signal; -2000: did not quit.
    EXPECT_EQ (runStandaloneFor (GetParam().standalone, 3), 0);
}

INSTANTIATE_TEST_SUITE_P (Products, ProductHost, testing::ValuesIn (products()),
                          [] (const testing::TestParamInfo<Product>& info) { return std::string (info.param.label); });

} // namespace
