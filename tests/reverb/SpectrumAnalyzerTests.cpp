// The output spectrum: windows taken only through the ready flag, the band-to-bin table at several
// rates, both channels combined, the bars' instant rise and 35 % fall, the falling peak line, a pure
// tone against a direct DFT computed here, no allocation per tick, and the plot's pixels.
#include "reverb/SpectrumAnalyzer.h"
#include "reverb/KestrilonProcessor.h"
#include "tests/support/AllocationGuard.h"
#include "tests/support/GuiTestSupport.h"
#include "tavo_ui/lookandfeel/TavoLookAndFeel.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <functional>
#include <limits>
#include <vector>

namespace
{

using kestrilon::AnalyserHandoff;
using kestrilon::analyserBandBins;
using kestrilon::SpectrumAnalyzer;
using namespace kestrilon::test;

// The bin numbers written out in the tests below need 2048 here: 1024 is n / 2, the Nyquist bin,
// and at 48 kHz one bin is 48000 / 2048 = 23.4375 Hz wide, which puts 20 kHz in bin 853.
constexpr int n = SpectrumAnalyzer::fftSize;
constexpr int bands = SpectrumAnalyzer::bandCount;
const double twoPi = 2.0 * juce::MathConstants<double>::pi;

using Signal = std::function<double (int i)>;

// The phase is in radians. The lambda captures by value, so the signal outlives the arguments; it
// computes in double, and whoever fills a buffer rounds to float.
Signal sine (double amplitude, double hz, double rate, double phase = 0.0)
{
    return [=] (int i) { return amplitude * std::sin (twoPi * hz * i / rate + phase); };
}

Signal silence() { return [] (int) { return 0.0; }; }

struct AnalyserTest : ::testing::Test
{
    // Declared before the analyser, which is built on it: members are destroyed in reverse order,
    // so the processor is still there while the analyser goes away.
    kestrilon::KestrilonProcessor processor;
    SpectrumAnalyzer analyser { processor };

    /** Leaves one window in the hand-off as the audio thread does: buffers first, then the flag. */
    void handOver (const Signal& left, const Signal& right, double rate = 48000.0)
    {
        auto& a = processor.analyser;
        a.sampleRate.store (rate);
        for (int i = 0; i < n; ++i)
        {
            a.handoffLeft[(size_t) i] = (float) left (i);
            a.handoffRight[(size_t) i] = (float) right (i);
        }
        // The release store publishes the plain float buffers written above, and the rate, to a
        // reader that loads the flag with acquire.
        a.ready.store (true, std::memory_order_release);
    }

    // Returned by value, so a test can keep the levels of one tick while later ticks change the
    // analyser.
    std::array<float, bands> bars() const { return analyser.getBars(); }
};

// The band levels from a direct DFT in double precision of the same Hann-windowed samples.
std::array<double, bands> directBars (const Signal& left, const Signal& right, double rate)
{
    std::vector<double> w ((size_t) n);
    double sum = 0.0;
    for (int i = 0; i < n; ++i)
        sum += (w[(size_t) i] = 0.5 - 0.5 * std::cos (twoPi * i / (n - 1)));
    // After this scaling the window sums to n. A sine of amplitude 1 centred on a bin then has
    // magnitude n / 2 there, and the division by n / 2 further down turns that into level 1, or 0
    // dB.
    for (auto& v : w)
        v *= n / sum;

    std::vector<std::complex<double>> twiddle ((size_t) n);
    for (int i = 0; i < n; ++i)
        twiddle[(size_t) i] = std::polar (1.0, -twoPi * i / n);
    std::vector<double> xl ((size_t) n), xr ((size_t) n);
    for (int i = 0; i < n; ++i)
    {
        // The round trip through float reproduces the rounding of the samples in the hand-off, so
        // the comparison measures the transform and not the input.
        xl[(size_t) i] = (double) (float) left (i) * w[(size_t) i];
        xr[(size_t) i] = (double) (float) right (i) * w[(size_t) i];
    }

    std::vector<double> combined (n / 2 + 1);
    for (int k = 1; k <= n / 2; ++k)
    {
        std::complex<double> sl, sr;
        for (int i = 0; i < n; ++i)
        {
            // The factor repeats every n steps, so the index wraps with a modulo. The largest
            // product, 1024 x 2047, fits an int easily.
            const auto e = twiddle[(size_t) ((k * i) % n)];
            sl += xl[(size_t) i] * e;
            sr += xr[(size_t) i] * e;
        }
        combined[(size_t) k] = std::hypot (std::abs (sl), std::abs (sr));
    }

    // Edges written out here: 96 log-spaced bands from 20 Hz to min (rate / 2, 20 kHz).
    std::array<double, bands> result {};
    // Rates under 8 kHz are treated as 8 kHz. The top is 20 kHz at 44.1 kHz and above, but 16 kHz
    // at a rate of 32 kHz.
    const double fs = std::max (rate, 8000.0), bin = fs / n, top = std::min (fs / 2, 20000.0);
    for (int b = 0; b < bands; ++b)
    {
        // Dividing by 95 makes band 95 start at the top frequency rather than end there. At 48 kHz
        // its upper edge is 20000 x 1000^(1/95), about 21508 Hz, hence bins 853 to 917.
        const double lo = 20.0 * std::pow (top / 20.0, b / 95.0), hi = 20.0 * std::pow (top / 20.0, (b + 1) / 95.0);
        // At 48 kHz 20 Hz falls in bin 0 (20 / 23.4 = 0.85) and is raised to 1, so DC is not read.
        // The next line keeps at least one bin in a band narrower than a bin.
        const int k0 = std::clamp ((int) (lo / bin), 1, n / 2);
        const int k1 = std::max (k0, std::min ((int) (hi / bin), n / 2));
        double m = 0.0;
        for (int k = k0; k <= k1; ++k)
            m = std::max (m, combined[(size_t) k]);
        const double level = m / (n / 2);
        // Zero is tested first because its logarithm is minus infinity. As an example, level 0.25
        // is -12.04 dB and becomes (90 - 12.04) / 90 = 0.866 on the 0 to 1 scale.
        const double db = level > 0.0 ? std::max (20.0 * std::log10 (level), -90.0) : -90.0;
        result[(size_t) b] = std::clamp ((db + 90.0) / 90.0, 0.0, 1.0);
    }
    return result;
}

// Finds the band holding the bin nearest to hz; 1 kHz at 48 kHz is 42.67, so bin 43. Neighbouring
// bands share an edge bin, and the lower one wins. The callers use the result as an index
// unchecked, so hz must lie within the bands, or they get -1.
int bandOf (double hz, double rate)
{
    const int bin = (int) std::lround (hz / (rate / n));
    for (int b = 0; b < bands; ++b)
        if (analyserBandBins (rate, b).first <= bin && bin <= analyserBandBins (rate, b).last)
            return b;
    return -1;
}

//==============================================================================
TEST (SpectrumAnalyserBands, BinsAtSeveralRates)
{
    // Rates of 4000, 0, -1 and NaN give the bins of 8 kHz, where a bin is 3.90625 Hz: 20 Hz is at
    // 5.12, so bin 5, and the top of 4 kHz is bin 1024.
    const struct { double rate; int band, first, last; } cases[] = {
        { 48000.0, 0, 1, 1 },      { 48000.0, 95, 853, 917 },
        { 44100.0, 0, 1, 1 },      { 44100.0, 95, 928, 998 },
        { 32000.0, 95, 1024, 1024 }, // the top band starts at 16 kHz = Nyquist and is cut there
        { 8000.0, 0, 5, 5 },       { 8000.0, 95, 1024, 1024 },
        { 4000.0, 0, 5, 5 },       { 0.0, 0, 5, 5 },         { -1.0, 95, 1024, 1024 },
        { std::numeric_limits<double>::quiet_NaN(), 0, 5, 5 },
        { 192000.0, 0, 1, 1 },     { 192000.0, 95, 213, 229 },
    };
    for (const auto& c : cases)
    {
        const auto bins = analyserBandBins (c.rate, c.band);
        EXPECT_EQ (bins.first, c.first) << c.rate << " band " << c.band;
        EXPECT_EQ (bins.last, c.last) << c.rate << " band " << c.band;
    }
}

TEST (SpectrumAnalyserBands, BandsClimbWithoutGapsAndNeverReadBinZero)
{
    for (const double rate : { 8000.0, 22050.0, 32000.0, 44100.0, 48000.0, 88200.0, 96000.0, 192000.0 })
    {
        SCOPED_TRACE (rate);
        int previousLast = 1;
        for (int b = 0; b < bands; ++b)
        {
            const auto bins = analyserBandBins (rate, b);
            EXPECT_GE (bins.first, 1);
            EXPECT_LE (bins.last, 1024);
            EXPECT_LE (bins.first, bins.last);
            if (b > 0)
            {
                EXPECT_EQ (bins.first, previousLast) << b;   // neighbours share their edge bin, none is left out
            }
            previousLast = bins.last;
        }
        // The top band covers the bin of min (rate / 2, 20 kHz).
        const double top = std::min (rate / 2.0, 20000.0);
        // The bin is cut down to a whole number as in the table itself: 20 kHz at 44.1 kHz is
        // 928.8, so bin 928 must lie in the last band.
        EXPECT_LE (analyserBandBins (rate, 95).first, (int) (top / (rate / n)));
        EXPECT_GE (analyserBandBins (rate, 95).last, std::min ((int) (top / (rate / n)), 1024));
    }
}

TEST (SpectrumAnalyserBands, MarksPlaceTwentyHertzLeftAndTwentyKilohertzRight)
{
    EXPECT_EQ (SpectrumAnalyzer::frequencyToX (20.0f), 0.0f);
    EXPECT_NEAR (SpectrumAnalyzer::frequencyToX (20000.0f), 1.0f, 1.0e-6f);
    // The axis is logarithmic, so its middle is the geometric mean of the ends: the square root of
    // 20 x 20000 is 632.455 Hz. The two checks after this one show that frequencies beyond the
    // ends are held at 0 and 1.
    EXPECT_NEAR (SpectrumAnalyzer::frequencyToX (632.455f), 0.5f, 1.0e-5f);
    EXPECT_EQ (SpectrumAnalyzer::frequencyToX (10.0f), 0.0f);
    EXPECT_EQ (SpectrumAnalyzer::frequencyToX (40000.0f), 1.0f);
}

//==============================================================================
TEST_F (AnalyserTest, BuildsItsTimerTooltipAndIgnoresTheMouse)
{
    EXPECT_TRUE (analyser.isTimerRunning());
    EXPECT_EQ (analyser.getTimerInterval(), 33);
    // Both start as true, so the two false results can only have been written by the call.
    bool self = true, children = true;
    analyser.getInterceptsMouseClicks (self, children);
    EXPECT_FALSE (self);
    EXPECT_FALSE (children);
    EXPECT_TRUE (analyser.getTooltip().startsWith ("Live output spectrum (post-processing)."));
    for (int b = 0; b < bands; ++b)
        EXPECT_EQ (bars()[(size_t) b], 0.0f);
}

TEST_F (AnalyserTest, TakesAWindowOnlyWhileTheReadyFlagIsSet)
{
    auto& a = processor.analyser;
    a.sampleRate.store (48000.0);
    const auto tone = sine (0.5, 1000.0, 48000.0);
    for (int i = 0; i < n; ++i)
        kestrilon::pushAnalyserSample (a, (float) tone (i), (float) tone (i));
    ASSERT_FALSE (a.ready.load());
    analyser.timerCallback();
    const int band = bandOf (1000.0, 48000.0);
    EXPECT_EQ (bars()[(size_t) band], 0.0f) << "a window still in the FIFO is not the analyser's";

    kestrilon::pushAnalyserSample (a, 0.0f, 0.0f);   // the next window's first sample hands this one over
    ASSERT_TRUE (a.ready.load());
    analyser.timerCallback();
    EXPECT_FALSE (a.ready.load());
    // A 0.5 tone is -6.02 dB. 1 kHz lies a third of a bin off bin 43, which costs the Hann window
    // about 0.63 dB more, so the bar is near (90 - 6.65) / 90 = 0.926.
    EXPECT_GT (bars()[(size_t) band], 0.9f);
}

TEST_F (AnalyserTest, APureToneMatchesADirectTransform)
{
    for (const double rate : { 44100.0, 48000.0, 96000.0 })
    {
        SCOPED_TRACE (rate);
        // Each rate gets a new analyser: its bars start at zero and rise at once, so the first
        // window shows the bare target without any remainder of the previous rate.
        kestrilon::KestrilonProcessor p;
        SpectrumAnalyzer fresh (p);
        const auto left = sine (0.25, 1234.5, rate), right = sine (0.1, 1234.5, rate, 1.0);
        auto& a = p.analyser;
        a.sampleRate.store (rate);
        for (int i = 0; i < n; ++i)
        {
            a.handoffLeft[(size_t) i] = (float) left (i);
            a.handoffRight[(size_t) i] = (float) right (i);
        }
        a.ready.store (true);
        fresh.timerCallback();

        const auto expected = directBars (left, right, rate);
        for (int b = 0; b < bands; ++b)
            EXPECT_NEAR (fresh.getBars()[(size_t) b], expected[(size_t) b], 1.0e-3) << "band " << b;
        const int toneBand = bandOf (1234.5, rate);
        EXPECT_GT (fresh.getBars()[(size_t) toneBand], 0.8f);
        // Eight bands down is a factor of 1.79 in frequency where the top is 20 kHz. The 0.2 asked
        // for is 18 dB, which shows that the window keeps the tone's leakage local.
        EXPECT_LT (fresh.getBars()[(size_t) toneBand - 8], fresh.getBars()[(size_t) toneBand] - 0.2f);
    }
}

TEST_F (AnalyserTest, FullScaleToneReachesTheTopAndQuietSignalsStayAtTheBottom)
{
    handOver (sine (1.0, 1000.0, 48000.0), sine (1.0, 1000.0, 48000.0));
    analyser.timerCallback();
    const int band = bandOf (1000.0, 48000.0);
    // Either channel alone would read about -0.63 dB, or 0.993, for this off-centre tone. The two
    // together add 3.01 dB, which goes past 0 dB and is clamped to exactly 1.
    EXPECT_EQ (bars()[(size_t) band], 1.0f);
    EXPECT_LT (bars()[(size_t) band - 4], 1.0f);
    EXPECT_LT (bars()[(size_t) band + 4], 1.0f);
    EXPECT_LT (bars()[0], 0.3f);

    kestrilon::KestrilonProcessor p;
    SpectrumAnalyzer quiet (p);
    // The Hann window spreads DC into bin 1, which the lowest band can read. The level there is
    // 1e-6, or -120 dB, below the -90 dB floor, so even that bar is exactly zero.
    for (auto& v : p.analyser.handoffLeft)
        v = 1.0e-6f;   // -120 dBFS of DC and nothing else
    p.analyser.ready.store (true);
    quiet.timerCallback();
    for (int b = 0; b < bands; ++b)
        EXPECT_EQ (quiet.getBars()[(size_t) b], 0.0f) << b;
}

TEST_F (AnalyserTest, BothChannelsCombineAsTheHypotenuseOfTheirMagnitudes)
{
    const int band = bandOf (2000.0, 48000.0);
    handOver (sine (0.1, 2000.0, 48000.0), silence());
    analyser.timerCallback();
    const float one = bars()[(size_t) band];

    kestrilon::KestrilonProcessor p;
    SpectrumAnalyzer both (p);
    auto& a = p.analyser;
    for (int i = 0; i < n; ++i)
    {
        a.handoffLeft[(size_t) i] = (float) sine (0.1, 2000.0, 48000.0) (i);
        a.handoffRight[(size_t) i] = (float) sine (0.1, 2000.0, 48000.0, 1.3) (i);   // any phase: magnitudes add as a hypotenuse
    }
    a.ready.store (true);
    both.timerCallback();
    // Two equal channels give sqrt (2) times the magnitude: 3.01 dB, or 0.0334 of the 90 dB scale.
    // An amplitude of 0.1 keeps both bars well under 1, so the clamp cannot hide the difference.
    EXPECT_NEAR (both.getBars()[(size_t) band] - one, 20.0 * std::log10 (std::sqrt (2.0)) / 90.0, 2.0e-4);
}

TEST_F (AnalyserTest, BarsRiseAtOnceAndFallThirtyFivePercentPerWindow)
{
    const int band = bandOf (1000.0, 48000.0);
    handOver (sine (0.5, 1000.0, 48000.0), sine (0.5, 1000.0, 48000.0));
    analyser.timerCallback();
    const float loud = bars()[(size_t) band];
    const float loudPeak = analyser.getPeaks()[(size_t) band];
    // The peak is raised to the bar and then falls within the same tick, so it already stands one
    // step below the bar after the first window.
    EXPECT_NEAR (loudPeak, loud - SpectrumAnalyzer::peakFallPerTick, 1.0e-6f);

    // Quiet windows: 65 % of the gap to the new target remains after each.
    handOver (sine (0.001, 1000.0, 48000.0), sine (0.001, 1000.0, 48000.0));
    // A new analyser jumps from zero straight to its target, which supplies the level the falling
    // bar heads for. The window just handed over is only copied here; no tick takes it before the
    // loop overwrites it with the same samples.
    kestrilon::KestrilonProcessor p;
    SpectrumAnalyzer reference (p);
    std::copy (processor.analyser.handoffLeft.begin(), processor.analyser.handoffLeft.end(), p.analyser.handoffLeft.begin());
    std::copy (processor.analyser.handoffRight.begin(), processor.analyser.handoffRight.end(), p.analyser.handoffRight.begin());
    p.analyser.ready.store (true);
    reference.timerCallback();
    const float quietTarget = reference.getBars()[(size_t) band];
    ASSERT_LT (quietTarget, loud - 0.2f);

    float expected = loud;
    for (int w = 0; w < 3; ++w)
    {
        handOver (sine (0.001, 1000.0, 48000.0), sine (0.001, 1000.0, 48000.0));
        analyser.timerCallback();
        // With a loud bar near 0.960 and a target near 0.360, the first window gives 0.960 - 0.600
        // x 0.35 = 0.750 and the second 0.613. The peak has fallen w + 2 times because the loud
        // tick itself counts as one.
        expected = expected + (quietTarget - expected) * 0.35f;
        EXPECT_NEAR (bars()[(size_t) band], expected, 1.0e-5f) << "window " << w;
        // The peak line keeps the loud maximum and falls by 0.012 per tick.
        EXPECT_NEAR (analyser.getPeaks()[(size_t) band], loud - 0.012f * (float) (w + 2), 1.0e-5f);
    }

    // A louder window again: the bar jumps straight to it.
    handOver (sine (0.5, 1000.0, 48000.0), sine (0.5, 1000.0, 48000.0));
    analyser.timerCallback();
    EXPECT_FLOAT_EQ (bars()[(size_t) band], loud);
}

TEST_F (AnalyserTest, WithoutNewWindowsBarsShrinkAndPeaksFallToZero)
{
    handOver (sine (1.0, 500.0, 48000.0), sine (1.0, 500.0, 48000.0));
    analyser.timerCallback();
    const auto start = bars();
    const auto startPeaks = analyser.getPeaks();
    for (int tick = 1; tick <= 10; ++tick)
    {
        analyser.timerCallback();
        for (int b = 0; b < bands; ++b)
        {
            // Without a window a bar keeps 90 % of its height per tick, 0.349 of it after ten,
            // while the peak falls by a fixed step and stops at zero.
            EXPECT_NEAR (bars()[(size_t) b], start[(size_t) b] * std::pow (0.9f, (float) tick), 1.0e-5f);
            EXPECT_NEAR (analyser.getPeaks()[(size_t) b], std::max (startPeaks[(size_t) b] - 0.012f * (float) tick, 0.0f), 1.0e-5f);
        }
    }
    // From the top the peak line is gone after about 2.75 s.
    for (int tick = 0; tick < 80; ++tick)
        analyser.timerCallback();
    // 90 ticks have passed since the window. A peak that starts at 1 - 0.012 = 0.988 needs 83 of
    // them to reach zero.
    for (int b = 0; b < bands; ++b)
        EXPECT_EQ (analyser.getPeaks()[(size_t) b], 0.0f);
}

TEST_F (AnalyserTest, ARateChangeTakesEffectOnTheNextWindow)
{
    // A 3 kHz tone sits in one band at 48 kHz; at 16 kHz the bands end at 8 kHz and the same tone
    // (now in bin 384) belongs to a higher band, which only a table rebuilt for the new rate finds.
    handOver (sine (0.5, 3000.0, 48000.0), sine (0.5, 3000.0, 48000.0), 48000.0);
    analyser.timerCallback();
    const int at48 = bandOf (3000.0, 48000.0);
    EXPECT_GT (bars()[(size_t) at48], 0.8f);

    handOver (sine (0.5, 3000.0, 16000.0), sine (0.5, 3000.0, 16000.0), 16000.0);
    analyser.timerCallback();
    // This is band 79, against band 68 at 48 kHz: with the top at 8 kHz the 96 bands cover a
    // smaller range, so 3 kHz lies further to the right.
    const int at16 = bandOf (3000.0, 16000.0);
    EXPECT_GT (at16, at48 + 5);
    EXPECT_GT (bars()[(size_t) at16], 0.8f);
    EXPECT_LT (bars()[(size_t) at48], 0.8f);
}

TEST_F (AnalyserTest, TickWithAWindowAllocatesNothing)
{
    KESTRILON_REQUIRE_ALLOCATION_COUNTING();
    analyser.setBounds (0, 0, 372, 96);
    handOver (sine (0.5, 1000.0, 48000.0), sine (0.3, 400.0, 48000.0));
    analyser.timerCallback();   // the first tick builds the band table for the rate
    for (int i = 0; i < 3; ++i)
    {
        handOver (sine (0.5, 1000.0 + i, 48000.0), sine (0.3, 400.0, 48000.0));
        // The guard starts after the window is made, because building the signals may itself
        // allocate. Only the two ticks are counted.
        AllocationGuard guard;
        analyser.timerCallback();
        analyser.timerCallback();   // and one without a window
        EXPECT_EQ (guard.allocations(), 0);
        EXPECT_EQ (guard.frees(), 0);
        EXPECT_EQ (guard.locks(), 0);
    }
}

//==============================================================================
TEST_F (AnalyserTest, PaintsTheSpectrumAboveItsBackground)
{
    // This object dies at the end of the test but the analyser is a fixture member and lives
    // longer, so the look and feel must be taken off it before the test returns.
    tavo_ui::TavoLookAndFeel lf (tavo_ui::findSkin ("tavoSteel"));
    analyser.setLookAndFeel (&lf);
    analyser.setBounds (0, 0, 372, 96);
    const auto& colours = lf.skin.colours;

    auto empty = paintToImage (analyser);
    ImageOnFailure keepEmpty (empty, "empty");
    EXPECT_TRUE (coloursNear (pixelAt (empty, 150, 40), colours[0])) << pixelAt (empty, 150, 40).toString();

    // A loud 1 kHz tone: the area under the trace is filled at the tone's x and not at 40 Hz.
    handOver (sine (1.0, 1000.0, 48000.0), sine (1.0, 1000.0, 48000.0));
    analyser.timerCallback();
    auto tone = paintToImage (analyser);
    ImageOnFailure keepTone (tone, "tone");
    const int band = bandOf (1000.0, 48000.0);
    // The plot runs from x = 6 to 366, with band 0 at the left edge and band 95 at the right. 1
    // kHz is in band 53, so x = 6 + 53 / 95 x 360, rounded to 207. The pixel tested at y = 30
    // stands for a level of (90 - 30) / 72 = 0.83.
    const int x = juce::roundToInt (6.0f + (float) band / 95.0f * 360.0f);
    // Plot: y = 18 .. 90. The bar at the top fills the column from the top of the plot down.
    EXPECT_FALSE (coloursNear (pixelAt (tone, x, 30), colours[0], 3)) << pixelAt (tone, x, 30).toString();
    EXPECT_TRUE (coloursNear (pixelAt (tone, 30, 30), colours[0], 3)) << pixelAt (tone, 30, 30).toString();
    analyser.setLookAndFeel (nullptr);
}

} // namespace
