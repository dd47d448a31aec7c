// The offline hit renderer: one Play event of the snapshot's gesture at time 0 on a private engine,
// progress and cancel between blocks, no sound when no model builds, the shake model only when it
// is wanted and the sheet hangs from its bar, and "Full thunder" touching nothing but the shake.
// The true-peak meter against closed forms and an independent meter, the ceiling that never
// raises, and the 24-bit writer byte by byte.
#include "instrument/HitRenderer.h"
#include "sheet/host/SheetHost.h"

#include "tests/instrument/ExportTestSheets.h"
#include "tests/support/SampleStats.h"

#include <gtest/gtest.h>
#include <juce_audio_formats/juce_audio_formats.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace kestrilon
{
namespace
{

constexpr double fs = 48000.0;
constexpr double pi = 3.14159265358979323846;

using test::allFinite;
using test::peakOf;
using test::smallSheet;

/** The same small sheet hung from its bar, which can shake. */
SheetSettings smallHungSheet()
{
    SheetSettings s = smallSheet();
    s.mounting = 0;
    return s;
}

struct Render
{
    std::vector<float> left, right;
    bool ok = false;
};

Render hit (const SheetSettings& settings, double seconds, bool fullThunder = false, float velocity = 0.8f)
{
    Render r;
    r.ok = renderHit (settings, fs, seconds, velocity, r.left, r.right, {}, fullThunder, {});
    return r;
}

/** A sine faded in and out over fade samples with raised cosines, so the signal has no edges and
    its continuous peak is the amplitude. */
std::vector<float> fadedSine (int n, double cyclesPerSample, double phase, double amplitude, int fade)
{
    std::vector<float> v ((size_t) n);
    for (int i = 0; i < n; ++i)
    {
        double w = 1.0;
        if (i < fade)
            w = 0.5 - 0.5 * std::cos (pi * i / fade);
        else if (i >= n - fade)
            w = 0.5 - 0.5 * std::cos (pi * (n - 1 - i) / fade);
        v[(size_t) i] = (float) (amplitude * w * std::sin (2.0 * pi * cyclesPerSample * i + phase));
    }
    return v;
}

/** An independent meter: band-limited interpolation by a 257-tap Blackman-windowed sinc at 32
    points between samples, around every sample near the largest. */
double referenceTruePeak (const std::vector<float>& x)
{
    const double top = peakOf (x);
    const int n = (int) x.size();
    const int half = 128;
    double peak = top;
    for (int i = 0; i < n; ++i)
    {
        if (std::fabs (x[(size_t) i]) < 0.5 * top)
            continue;
        for (int k = -16; k < 16; ++k)
        {
            const double t = i + k / 32.0;
            double sum = 0.0;
            for (int j = (int) std::floor (t) - half; j <= (int) std::floor (t) + half; ++j)
            {
                if (j < 0 || j >= n)
                    continue;
                const double d = t - j;
                const double sinc = d == 0.0 ? 1.0 : std::sin (pi * d) / (pi * d);
                const double r = d / (half + 1);
                const double w = std::fabs (r) >= 1.0 ? 0.0 : 0.42 + 0.5 * std::cos (pi * r) + 0.08 * std::cos (2 * pi * r);
                sum += x[(size_t) j] * sinc * w;
            }
            peak = std::max (peak, std::fabs (sum));
        }
    }
    return peak;
}

TEST (HitRenderer, PlaysOnePlayEventOfTheSnapshotsGestureAtTimeZero)
{
    // A host driven by hand as the renderer documents it: the same private set-up and one Play
    // event at offset 0 with the gesture, beater, hardness and velocity of the snapshot.
    for (int gesture : { 0, 1, 2 })
    {
        SCOPED_TRACE (gesture);
        SheetSettings settings = smallSheet();
        settings.gesture = gesture;
        settings.beater = 3;
        settings.hardness = 0.7;
        settings.scrapeProgram.duration = 0.5f;
        const Render rendered = hit (settings, 0.3);
        ASSERT_TRUE (rendered.ok);
        ASSERT_EQ (rendered.left.size(), 14400u);

        sheet::SheetHost host;
        sheet::SheetHostSetup setup;
        setup.offline = true;
        setup.startThreads = false;
        setup.prepareShake = false;
        setup.coupledModes = 300;
        setup.programmes[0] = settings.scrapeProgram;
        SheetSettings prepared = settings;
        prepared.keyMode = 0;
        host.prepare (prepared, setup);
        std::vector<float> left (14400), right (14400);
        for (int pos = 0; pos < 14400; pos += 512)
        {
            SheetEvent play;
            play.strike.kind = gesture;
            play.strike.beater = 3;
            play.strike.hardness = 0.7f;
            play.strike.velocity = 0.8f;
            play.strike.keySlot = -1;
            host.render (left.data() + pos, right.data() + pos, std::min (512, 14400 - pos), &play, pos == 0 ? 1 : 0);
        }
        EXPECT_EQ (rendered.left, left);
        EXPECT_EQ (rendered.right, right);
        EXPECT_GT (peakOf (rendered.left), 1.0e-4);
        EXPECT_TRUE (allFinite (rendered.left) && allFinite (rendered.right));
    }
}

TEST (HitRenderer, TheSnapshotDecidesWhatSounds)
{
    const SheetSettings base = smallSheet();
    const Render strike = hit (base, 0.25);
    ASSERT_TRUE (strike.ok);

    // The articulation map plays keys; the hit plays the panel, so the key mode changes nothing.
    SheetSettings keys = base;
    keys.keyMode = 1 - base.keyMode;
    EXPECT_EQ (hit (keys, 0.25).left, strike.left);

    // The beater and hardness make the strike table; the gesture what is played; the designed
    // scrape of slot 0 is the snapshot's own programme.
    SheetSettings rod = base;
    rod.beater = 4;
    SheetSettings pluck = base;
    pluck.gesture = 1;
    SheetSettings scrape = base;
    scrape.gesture = 2;
    SheetSettings otherPath = scrape; // a gentler pressure curve (the path's ends follow the controls)
    otherPath.scrapeProgram.p[1] = otherPath.scrapeProgram.p[2] = 0.2f;
    const Render scraped = hit (scrape, 0.25);
    for (const auto& [name, changed] : { std::pair { "beater", rod }, std::pair { "pluck", pluck },
                                         std::pair { "scrape", scrape } })
    {
        SCOPED_TRACE (name);
        EXPECT_NE (hit (changed, 0.25).left, strike.left);
    }
    EXPECT_NE (hit (otherPath, 0.25).left, scraped.left);

    // Half the velocity: a softer hit.
    EXPECT_LT (peakOf (hit (base, 0.25, false, 0.4f).left), 0.9 * peakOf (strike.left));
}

TEST (HitRenderer, ReportsProgressAfterEveryBlockRisingToOne)
{
    std::vector<double> seen;
    std::vector<float> left, right;
    ASSERT_TRUE (renderHit (smallSheet(), fs, 0.1, 0.8f, left, right, {}, false,
                            [&] (double done) { seen.push_back (done); }));
    // 4800 samples: nine blocks of 512 and one of 192.
    ASSERT_EQ (seen.size(), 10u);
    EXPECT_DOUBLE_EQ (seen.front(), 512.0 / 4800.0);
    for (size_t i = 1; i < seen.size(); ++i)
        EXPECT_GT (seen[i], seen[i - 1]);
    EXPECT_EQ (seen.back(), 1.0);
}

TEST (HitRenderer, ACancelStopsAtTheNextBlockAndTheRestStaysSilent)
{
    int asked = 0;
    std::vector<float> left, right;
    const bool ok = renderHit (smallSheet(), fs, 0.2, 0.8f, left, right, [&] { return ++asked > 3; }, false, {});
    EXPECT_FALSE (ok);
    EXPECT_EQ (asked, 4);
    ASSERT_EQ (left.size(), 9600u);
    EXPECT_GT (peakOf (std::vector<float> (left.begin(), left.begin() + 3 * 512)), 0.0);
    for (size_t i = 3 * 512; i < left.size(); ++i)
        ASSERT_TRUE (left[i] == 0.0f && right[i] == 0.0f) << i;
}

TEST (HitRenderer, FalseWhenNoModelBuilds)
{
    SheetSettings broken = smallSheet();
    broken.width = std::numeric_limits<double>::quiet_NaN();
    std::vector<float> left, right;
    int progressCalls = 0;
    EXPECT_FALSE (renderHit (broken, fs, 0.1, 0.8f, left, right, {}, false, [&] (double) { ++progressCalls; }));
    EXPECT_TRUE (left.empty() && right.empty());
    EXPECT_EQ (progressCalls, 0);

    // A build abandoned through its flag is no model either.
    std::atomic<bool> abandon { true };
    EXPECT_FALSE (renderHit (smallSheet(), fs, 0.1, 0.8f, left, right, {}, false, {}, &abandon));
    EXPECT_TRUE (left.empty());
}

TEST (HitRenderer, NoLengthRendersNothingAndSucceeds)
{
    for (double seconds : { 0.0, -1.0, std::numeric_limits<double>::quiet_NaN() })
    {
        std::vector<float> left (7, 1.0f), right (3, 1.0f);
        EXPECT_TRUE (renderHit (smallSheet(), fs, seconds, 0.8f, left, right, {}, false, {}));
        EXPECT_TRUE (left.empty() && right.empty());
    }
}

TEST (HitRenderer, CompilesAShakeModelOnlyWhenWantedAndOnlyForTheBar)
{
    struct Case
    {
        const char* name;
        double shake;
        int mounting;
        int shakeControl;
        bool fullThunder;
        double rate;
        bool compiled;
        int divisor;
        bool noCostBackoff;
    };
    const Case cases[] = {
        { "no shake", 0.0, 0, 0, false, fs, false, 0, false },
        { "no shake, full thunder", 0.0, 0, 0, true, fs, false, 0, false },
        { "shake on corners", 0.5, 1, 0, false, fs, false, 0, false },
        { "shake, supported", 0.5, 2, 0, true, fs, false, 0, false },
        { "shake, free", 0.5, 3, 0, false, fs, false, 0, false },
        { "shake from the bar", 0.5, 0, 0, false, fs, true, 0, false },
        { "a shake control", 0.0, 0, 2, false, fs, true, 0, false },
        { "full thunder", 0.5, 0, 0, true, fs, true, 1, true },
        { "full thunder at 96 kHz", 0.5, 0, 0, true, 96000.0, true, 2, true },
        { "full thunder at 44.1 kHz", 0.5, 0, 0, true, 44100.0, true, 1, true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        HitRenderJob job;
        job.settings = smallSheet();
        job.settings.shake = c.shake;
        job.settings.mounting = c.mounting;
        job.fullThunder = c.fullThunder;
        job.sampleRate = c.rate;
        if (c.shakeControl != 0)
        {
            TimedSheetEvent e;
            e.shake = c.shakeControl;
            e.value = 0.5f;
            job.events.push_back (e);
        }
        const auto params = hitShakeParams (job);
        ASSERT_EQ (params.has_value(), c.compiled);
        if (! params)
            continue;
        EXPECT_EQ (params->rateDivisor, c.divisor);
        EXPECT_EQ (params->noCostBackoff, c.noCostBackoff);
        EXPECT_EQ (params->sampleRate, c.rate);
        EXPECT_EQ (params->mounting, 0);
    }
}

TEST (HitRenderer, ShakesTheBarInEveryRenderAndFullThunderChangesOnlyTheShake)
{
    const SheetSettings still = smallHungSheet();
    SheetSettings shaken = still;
    shaken.shake = 0.8;
    shaken.shakeRate = 8.0;

    const Render quiet = hit (still, 0.2);
    const Render loud = hit (shaken, 0.2);
    ASSERT_TRUE (quiet.ok && loud.ok);
    // The shake sounds in the export whatever the live playing does on this platform.
    EXPECT_NE (loud.left, quiet.left);
    EXPECT_TRUE (allFinite (loud.left) && allFinite (loud.right));

    // Without a shake "Full thunder" has nothing to change.
    EXPECT_EQ (hit (still, 0.2, true).left, quiet.left);
    const Render thunder = hit (shaken, 0.2, true);
    ASSERT_TRUE (thunder.ok);
    EXPECT_NE (thunder.left, loud.left);
    EXPECT_TRUE (allFinite (thunder.left) && allFinite (thunder.right));

    // A sheet that does not hang from its bar never shakes.
    SheetSettings freeSheet = smallSheet();
    const Render freeStill = hit (freeSheet, 0.3);
    freeSheet.shake = 0.8;
    EXPECT_EQ (hit (freeSheet, 0.3, true).left, freeStill.left);
}

TEST (TruePeak, FindsThePeakBetweenSamples)
{
    // A quarter-rate sine at 45 degrees: every sample sits at 0.7071 of the amplitude, the
    // interpolated points halfway between them on the crest.
    const auto sine = fadedSine (8000, 0.25, pi / 4.0, 0.9, 1500);
    EXPECT_NEAR (peakOf (sine), 0.9 * std::sqrt (0.5), 1.0e-6);
    EXPECT_NEAR (measureTruePeak (sine, {}), 0.9, 0.9 * 2.0e-4);
    EXPECT_NEAR (measureTruePeak ({}, sine), 0.9, 0.9 * 2.0e-4);

    // Each channel counts; the larger wins.
    const auto quieter = fadedSine (3000, 0.1, 0.3, 0.5, 500);
    EXPECT_NEAR (measureTruePeak (quieter, sine), 0.9, 0.9 * 2.0e-4);
    EXPECT_EQ (measureTruePeak ({}, {}), 0.0);
}

TEST (TruePeak, NaNNeverBecomesThePeak)
{
    auto signal = fadedSine (8000, 0.25, pi / 4.0, 0.5, 1500);
    auto clean = signal;
    for (size_t i = 7800; i < 8000; ++i)
        signal[i] = clean[i] = 0.0f;
    signal[7900] = std::numeric_limits<float>::quiet_NaN();
    clean[7900] = 0.0f;
    EXPECT_EQ (measureTruePeak (signal, {}), measureTruePeak (clean, {}));

    const std::vector<float> nothingButNaN (100, std::numeric_limits<float>::quiet_NaN());
    EXPECT_EQ (measureTruePeak (nothingButNaN, nothingButNaN), 0.0);
}

TEST (TruePeak, ARenderedHitAgreesWithAnIndependentMeter)
{
    SheetSettings settings = smallSheet();
    settings.beater = 0; // a stick: bright, with peaks between samples
    settings.hardness = 1.0;
    settings.outputLevel = 12.0;
    const Render r = hit (settings, 0.25);
    ASSERT_TRUE (r.ok);
    const double measured = measureTruePeak (r.left, r.right);
    const double reference = std::max (referenceTruePeak (r.left), referenceTruePeak (r.right));
    EXPECT_GE (measured, std::max (peakOf (r.left), peakOf (r.right)) * 0.999);
    // The 4x grid and the interpolator's cut-off at 0.9 of Nyquist may miss a little of the very top.
    EXPECT_NEAR (20.0 * std::log10 (measured / reference), 0.0, 0.1);
}

TEST (Ceiling, BringsALoudRenderJustUnderTheCeiling)
{
    auto left = fadedSine (8000, 0.25, pi / 4.0, 0.98, 1500);
    auto right = fadedSine (8000, 0.1, 0.0, 0.5, 1500);
    const double before = measureTruePeak (left, right);
    const double reduction = normaliseToCeiling (left, right, -1.0);
    const double target = std::pow (10.0, -1.0 / 20.0);
    EXPECT_NEAR (reduction, 20.0 * std::log10 (before / (target * 0.9999)), 1.0e-9);
    const double after = measureTruePeak (left, right);
    EXPECT_LT (after, target);
    EXPECT_GT (after, target * 0.9995);
}

TEST (Ceiling, NeverRaisesARender)
{
    const auto quiet = fadedSine (4000, 0.2, 0.0, 0.3, 500);
    auto atCeilingSignal = fadedSine (4000, 0.25, pi / 4.0, 0.8, 500);
    // A ceiling whose level equals the signal's true peak exactly (or lies a rounding above it).
    const double peak = measureTruePeak (atCeilingSignal, {});
    double ceilingDb = 20.0 * std::log10 (peak);
    while (std::pow (10.0, ceilingDb / 20.0) < peak)
        ceilingDb = std::nextafter (ceilingDb, 1.0);

    std::vector<float> withInfinity = quiet;
    withInfinity[2000] = std::numeric_limits<float>::infinity();

    struct Case
    {
        const char* name;
        std::vector<float> signal;
        double ceilingDb;
    };
    const Case cases[] = {
        { "below the ceiling", quiet, -1.0 },
        { "exactly at the ceiling", atCeilingSignal, ceilingDb },
        { "silent", std::vector<float> (1000, 0.0f), -1.0 },
        { "empty", {}, -1.0 },
        { "an infinite peak", withInfinity, -1.0 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto left = c.signal;
        auto right = c.signal;
        EXPECT_EQ (normaliseToCeiling (left, right, c.ceilingDb), 0.0);
        EXPECT_TRUE (std::equal (left.begin(), left.end(), c.signal.begin(), c.signal.end(),
                                 [] (float a, float b) { return a == b || (std::isnan (a) && std::isnan (b)); }));
        EXPECT_EQ (right.size(), c.signal.size());
    }
}

//==============================================================================
class WavFile : public ::testing::Test
{
protected:
    juce::TemporaryFile temp { ".wav" };
    juce::File file = temp.getFile();

    juce::MemoryBlock bytes() const
    {
        juce::MemoryBlock block;
        file.loadFileAsData (block);
        return block;
    }
};

uint32_t le32 (const juce::MemoryBlock& b, size_t at)
{
    const auto* p = static_cast<const uint8_t*> (b.getData()) + at;
    return (uint32_t) p[0] | ((uint32_t) p[1] << 8) | ((uint32_t) p[2] << 16) | ((uint32_t) p[3] << 24);
}

uint16_t le16 (const juce::MemoryBlock& b, size_t at)
{
    const auto* p = static_cast<const uint8_t*> (b.getData()) + at;
    return (uint16_t) (p[0] | (p[1] << 8));
}

int32_t le24 (const juce::MemoryBlock& b, size_t at)
{
    const auto* p = static_cast<const uint8_t*> (b.getData()) + at;
    int32_t v = (int32_t) p[0] | ((int32_t) p[1] << 8) | ((int32_t) p[2] << 16);
    return (v & 0x800000) != 0 ? v - 0x1000000 : v;
}

std::string tag (const juce::MemoryBlock& b, size_t at)
{
    return std::string (static_cast<const char*> (b.getData()) + at, 4);
}

void expectHeader (const juce::MemoryBlock& b, uint32_t frames)
{
    ASSERT_EQ (b.getSize(), 104u + 6u * frames);
    EXPECT_EQ (tag (b, 0), "RIFF");
    EXPECT_EQ (le32 (b, 4), b.getSize() - 8);
    EXPECT_EQ (tag (b, 8), "WAVE");
    EXPECT_EQ (tag (b, 12), "JUNK");
    EXPECT_EQ (le32 (b, 16), 52u);
    for (size_t i = 20; i < 72; ++i)
        ASSERT_EQ (static_cast<const uint8_t*> (b.getData())[i], 0) << i;
    EXPECT_EQ (tag (b, 72), "fmt ");
    EXPECT_EQ (le32 (b, 76), 16u);
    EXPECT_EQ (le16 (b, 80), 1);
    EXPECT_EQ (le16 (b, 82), 2);
    EXPECT_EQ (le32 (b, 84), 48000u);
    EXPECT_EQ (le32 (b, 88), 288000u);
    EXPECT_EQ (le16 (b, 92), 6);
    EXPECT_EQ (le16 (b, 94), 24);
    EXPECT_EQ (tag (b, 96), "data");
    EXPECT_EQ (le32 (b, 100), 6u * frames);
}

TEST_F (WavFile, WritesTheHeaderAndFramesOfTheShorterChannel)
{
    const std::vector<float> left { 0.5f, -0.25f, 0.123456f, -0.999f, 0.0f, 0.75f, 1.0f / 8388608.0f };
    const std::vector<float> right { -0.5f, 0.3333f, -0.7f, 0.999f, 1.0e-3f };
    ASSERT_TRUE (writeStereoWav (file, left, right, 48000.0));
    const auto b = bytes();
    expectHeader (b, 5);
    for (size_t i = 0; i < 5; ++i)
    {
        EXPECT_NEAR (le24 (b, 104 + 6 * i) / 8388608.0, left[i], 1.0 / 8388608.0) << i;
        EXPECT_NEAR (le24 (b, 107 + 6 * i) / 8388608.0, right[i], 1.0 / 8388608.0) << i;
    }
}

TEST_F (WavFile, AnEmptyRenderIsAValidHeaderOnlyFile)
{
    file.replaceWithText ("an older, longer file that must go entirely");
    ASSERT_TRUE (writeStereoWav (file, {}, { 0.5f }, 48000.0));
    expectHeader (bytes(), 0);

    // JUCE's own reader takes it as a stereo 24-bit file of no frames.
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (file.createInputStream().release(), true));
    ASSERT_NE (reader, nullptr);
    EXPECT_EQ (reader->numChannels, 2u);
    EXPECT_EQ (reader->bitsPerSample, 24u);
    EXPECT_EQ (reader->lengthInSamples, 0);
}

TEST_F (WavFile, FalseWhenTheFileCannotBeOpened)
{
    // A path below a regular file can never be opened.
    const juce::File impossible = file.getChildFile ("hit.wav");
    file.replaceWithText ("not a folder");
    EXPECT_FALSE (writeStereoWav (impossible, { 0.1f }, { 0.1f }, 48000.0));
    EXPECT_FALSE (impossible.exists());
}

} // namespace
} // namespace kestrilon
