// The IN and OUT meters and the limiter lamp: the dB scale, the bar's and the peak's ballistics
// tick by tick, readings that are no level, and the pixels of track, bar, peak tick and glow.
#include "reverb/LevelMeter.h"
#include "reverb/LimitLed.h"
#include "tests/support/GuiTestSupport.h"
#include "tavo_ui/lookandfeel/TavoLookAndFeel.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace
{

using kestrilon::LevelMeter;
using kestrilon::LimitLed;
using kestrilon::meterFraction;
using namespace kestrilon::test;

// The fraction is (dB + 60) / 60, held to 0 to 1. An input of 0.1 is -20 dB and gives 40 / 60, and
// 0.5011872 is -6 dB and gives 54 / 60. Zero, negative and NaN inputs have no usable logarithm and
// must give 0, while positive infinity fills the bar.
TEST (LevelMeter, FractionSpansMinusSixtyToZeroDbfs)
{
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    const struct { float x, fraction; } cases[] = {
        { 1.0f, 1.0f },    { 2.0f, 1.0f },        { inf, 1.0f },           { 0.001f, 0.0f },
        { 0.0005f, 0.0f }, { 0.0f, 0.0f },        { -0.5f, 0.0f },         { nan, 0.0f },
        { 1.0e-30f, 0.0f }, { 0.0316227766f, 0.5f }, { 0.1f, 2.0f / 3.0f }, { 0.5011872f, 0.9f },
    };
    for (const auto& c : cases)
        EXPECT_NEAR (meterFraction (c.x), c.fraction, 1.0e-5f) << c.x;
}

// Stands in for the audio side: a test sets rms and peak, and the meter copies them through its
// callback on each tick. The callback captures this, so a MeterFixture must stay where it was
// built and must not be copied.
struct MeterFixture
{
    float rms = 0.0f, peak = 0.0f;
    int reads = 0;
    LevelMeter meter { "IN", "Input tip", [this] (float& r, float& p) { r = rms; p = peak; ++reads; } };
};

TEST (LevelMeter, NamesItselfAndPollsEveryThirtyThreeMilliseconds)
{
    MeterFixture f;
    EXPECT_EQ (f.meter.getTitle(), "IN level meter");
    EXPECT_EQ (f.meter.getDescription(), "Input tip");
    EXPECT_EQ (f.meter.getTooltip(), "Input tip");
    EXPECT_TRUE (f.meter.isTimerRunning());
    EXPECT_EQ (f.meter.getTimerInterval(), 33);
    // The tests call the tick by hand. JUCE delivers timer callbacks through the message loop,
    // which does not run here, so the count is exactly one.
    f.meter.timerCallback();
    EXPECT_EQ (f.reads, 1);
}

TEST (LevelMeter, BarRisesWithFiftyAndFallsWithThreeHundredMilliseconds)
{
    MeterFixture f;
    f.rms = 1.0f;
    float expected = 0.0f;
    // These are the shares of the gap that remain after one tick, taking a tick as 1/30 second:
    // about 0.513 on the way up and 0.895 on the way down.
    const float kUp = std::exp (-(1.0f / 30.0f) / 0.05f), kDown = std::exp (-(1.0f / 30.0f) / 0.3f);
    for (int i = 0; i < 6; ++i)
    {
        f.meter.timerCallback();
        // One-pole smoothing: the distance to the target shrinks by the same factor on each tick.
        // The expected value starts at 0 as the meter does and is carried on through the fall
        // below, so both must stay in step.
        expected = 1.0f + (expected - 1.0f) * kUp;
        EXPECT_NEAR (f.meter.getDisplayedRms(), expected, 1.0e-6f);
    }
    // After 50 ms of rise (1.5 ticks) about 63 % of the step is reached: tick 1 gives 49 %, tick 2 74 %.
    f.rms = 0.25f;
    for (int i = 0; i < 9; ++i)
    {
        f.meter.timerCallback();
        expected = 0.25f + (expected - 0.25f) * kDown;
        EXPECT_NEAR (f.meter.getDisplayedRms(), expected, 1.0e-6f);
    }
    // 300 ms (9 ticks) of fall closes 1 - 1/e of the gap.
    EXPECT_NEAR ((f.meter.getDisplayedRms() - 0.25f) / (0.9996f - 0.25f), std::exp (-1.0f), 0.01f);

    // Silence falls to exactly zero once below 0.00001.
    f.rms = 0.0f;
    // The fall starts near 0.52 and needs about 98 ticks to get below 0.00001, which is why 120 is
    // enough. The cap of 1000 in the loop ends the test if the meter never reaches zero.
    int ticks = 0;
    while (f.meter.getDisplayedRms() > 0.0f && ticks < 1000)
    {
        f.meter.timerCallback();
        ++ticks;
    }
    // An exact comparison is right here, because the meter has to snap to zero; the exponential
    // alone would go on creeping towards it.
    EXPECT_EQ (f.meter.getDisplayedRms(), 0.0f);
    EXPECT_LT (ticks, 120);
}

TEST (LevelMeter, PeakHoldsOneSecondThenFallsWithAFortyFiveHundredthsTimeConstant)
{
    MeterFixture f;
    f.peak = 1.0f;
    f.meter.timerCallback();
    // Unlike the bar, the peak is not smoothed on the way up: one tick takes it to the full
    // reading and sets the hold to one second.
    EXPECT_EQ (f.meter.getDisplayedPeak(), 1.0f);
    EXPECT_FLOAT_EQ (f.meter.getPeakHold(), 1.0f);

    f.peak = 0.0f;
    for (int i = 0; i < 30; ++i)
    {
        // Each tick takes 1/30 second off the hold, and the shown peak must not move at all during
        // these 30 ticks.
        f.meter.timerCallback();
        EXPECT_EQ (f.meter.getDisplayedPeak(), 1.0f) << "tick " << i;
    }
    EXPECT_NEAR (f.meter.getPeakHold(), 0.0f, 1.0e-5f);
    // Float steps of 1/30 leave the hold either just at or just above zero after 30 ticks;
    // at most one more tick holds before the fall.
    float previous = 1.0f;
    // Counts the ticks on which the peak still stands, so the test accepts either outcome of the
    // rounding.
    int held = 0;
    for (int i = 0; i < 10; ++i)
    {
        f.meter.timerCallback();
        if (f.meter.getDisplayedPeak() == previous)
        {
            ++held;
            continue;
        }
        // The factor is exp(-(1/30) / 0.45), about 0.9286. It is checked as a ratio to the tick
        // before, so it does not matter on which tick the fall began.
        EXPECT_NEAR (f.meter.getDisplayedPeak() / previous, 0.9286f, 1.0e-4f);
        previous = f.meter.getDisplayedPeak();
    }
    EXPECT_LE (held, 1);

    // A new higher peak takes over at once and restarts the hold.
    f.peak = 0.5f;
    // After nine or ten falling ticks the shown peak is near 0.5, so the 0.9 that follows is
    // higher whichever way the rounding went.
    f.meter.timerCallback();
    f.peak = 0.9f;
    f.meter.timerCallback();
    EXPECT_EQ (f.meter.getDisplayedPeak(), 0.9f);
    EXPECT_FLOAT_EQ (f.meter.getPeakHold(), 1.0f);
}

TEST (LevelMeter, ReadingsThatAreNoLevelCountAsSilence)
{
    // Infinity counts as silence here although meterFraction maps it to a full bar, so the meter
    // has to reject it before it reaches the scale.
    for (const float bad : { std::numeric_limits<float>::quiet_NaN(), -0.5f, -std::numeric_limits<float>::infinity(),
                             std::numeric_limits<float>::infinity() })
    {
        // A new meter for each bad value keeps one case from hiding or spoiling the next.
        MeterFixture f;
        f.rms = bad;
        f.peak = bad;
        // Several ticks are run because a NaN that once got into the smoothing would stay there;
        // comparing with zero would then fail.
        for (int i = 0; i < 5; ++i)
            f.meter.timerCallback();
        EXPECT_EQ (f.meter.getDisplayedRms(), 0.0f) << bad;
        EXPECT_EQ (f.meter.getDisplayedPeak(), 0.0f) << bad;
    }

    // A meter may be built without a reader. Its tick must then not call anything and must leave
    // the level at zero.
    LevelMeter noSource ("OUT", "tip", nullptr);
    noSource.timerCallback();
    EXPECT_EQ (noSource.getDisplayedRms(), 0.0f);
}

//==============================================================================
// Pixels, painted in a skin at 1x and 2x.
struct PaintedMeter
{
    // lf is declared before the meter, so it is destroyed after it. The destructor still clears
    // the meter's pointer first.
    tavo_ui::TavoLookAndFeel lf { tavo_ui::findSkin ("tavoSteel") };
    float rms = 0.0f, peak = 0.0f;
    LevelMeter meter { "OUT", "tip", [this] (float& r, float& p) { r = rms; p = peak; } };

    PaintedMeter() { meter.setLookAndFeel (&lf); meter.setBounds (0, 0, 100, 24); }
    ~PaintedMeter() { meter.setLookAndFeel (nullptr); }
    const std::array<juce::Colour, 15>& colours() const { return lf.skin.colours; }

    // Sixty ticks are two seconds, which brings the bar very close to its target. A higher peak
    // arrives on the first tick, but a lower one is not fully reached: the hold uses up about half
    // the ticks, and roughly a tenth of the old peak is left.
    void settle (float r, float p)
    {
        rms = r;
        peak = p;
        for (int i = 0; i < 60; ++i)
            meter.timerCallback();
    }
};

TEST (LevelMeter, PaintsTrackBarAndPeakTick)
{
    PaintedMeter m;
    // The track is a darkened skin colour, computed here in the same way so that the check holds
    // if the skin changes.
    const auto track = m.colours()[0].darker (0.35f);
    for (const float scale : { 1.0f, 2.0f })
    {
        SCOPED_TRACE (scale);
        // Silence: an empty track.
        m.settle (0.0f, 0.0f);
        auto empty = paintToImage (m.meter, scale);
        ImageOnFailure keepEmpty (empty, "silent");
        // Turns a position at 1x into a pixel of the scaled image, so the same coordinates serve
        // both scales.
        const auto s = [scale] (float v) { return juce::roundToInt (v * scale); };
        EXPECT_TRUE (coloursNear (pixelAt (empty, s (60), s (12)), track)) << pixelAt (empty, s (60), s (12)).toString();

        // -30 dBFS RMS fills half the bar (the bar spans x = 24 .. 24 + 75 at 1x); the peak at
        // -6 dBFS sits at 90 % of the track.
        m.settle (0.0316227766f, 0.5011872f);
        auto half = paintToImage (m.meter, scale);
        ImageOnFailure keepHalf (half, "half");
        // Taken from what the meter really shows, not from the ideal 0.5, so a small rest of
        // smoothing cannot shift the sample points. It comes to about 61.5, with samples at 57.5
        // inside the bar and 67.5 beyond it.
        const float barEnd = 24.0f + 75.0f * meterFraction (m.meter.getDisplayedRms());
        EXPECT_NEAR (meterFraction (m.meter.getDisplayedRms()), 0.5f, 0.01f);
        EXPECT_FALSE (coloursNear (pixelAt (half, s (30), s (12)), track, 8));
        EXPECT_FALSE (coloursNear (pixelAt (half, s (barEnd - 4.0f), s (12)), track, 8));
        EXPECT_TRUE (coloursNear (pixelAt (half, s (barEnd + 6.0f), s (12)), track));
        // The tick is placed over 77 pixels from x = 23, slightly wider than the bar's span, so -6
        // dBFS lands at 92.3.
        const float tickX = 23.0f + 77.0f * 0.9f;
        const auto tick = pixelAt (half, s (tickX), s (6));
        EXPECT_GT (tick.getAlpha(), 150);
        // The tick may be partly transparent at its edges, so alpha is checked on its own and then
        // forced to opaque to compare the colour alone.
        EXPECT_TRUE (coloursNear (tick.withAlpha ((juce::uint8) 255), m.colours()[7].withAlpha ((juce::uint8) 255), 8)) << tick.toString();
        EXPECT_EQ (pixelAt (half, s (tickX + 4.0f), s (6)).getAlpha(), 0);

        // A peak above -0.5 dBFS turns the tick to the warning colour.
        m.settle (0.0316227766f, 0.99f);
        auto hot = paintToImage (m.meter, scale);
        ImageOnFailure keepHot (hot, "hot");
        // 0.99 is about -0.09 dB, which puts the tick at 99.9. That rounds to 100, one past the
        // last column of a 100 pixel image, so the sample below steps back by one pixel.
        const float hotX = 23.0f + 77.0f * meterFraction (0.99f);
        const auto hotTick = pixelAt (hot, s (hotX) - 1, s (5.5f));
        EXPECT_GT (hotTick.getAlpha(), 150);
        EXPECT_TRUE (coloursNear (hotTick.withAlpha ((juce::uint8) 255), m.colours()[11].withAlpha ((juce::uint8) 255), 8)) << hotTick.toString();
    }
}

TEST (LevelMeter, NarrowOrLowMetersDrawOnlyWhatFits)
{
    PaintedMeter m;
    // The level is at full scale, so a bar would certainly show if the size allowed one.
    m.settle (1.0f, 1.0f);
    m.meter.setBounds (0, 0, 20, 24);   // caption only
    auto narrow = paintToImage (m.meter);
    for (int x = 0; x < 20; ++x)
        EXPECT_FALSE (coloursNear (pixelAt (narrow, x, 12), m.colours()[0].darker (0.35f), 3)) << x;

    m.meter.setBounds (0, 0, 100, 14);  // no track height: no bar
    auto low = paintToImage (m.meter);
    // The bar's two shades, searched for over the whole area right of the caption. The alpha limit
    // in the loop skips faint pixels, whose colour says little.
    const auto barLeft = m.colours()[10].darker (0.12f), barRight = m.colours()[10].brighter (0.24f);
    for (int y = 0; y < 14; ++y)
        for (int x = 24; x < 100; ++x)
        {
            const auto p = pixelAt (low, x, y).withAlpha ((juce::uint8) 255);
            EXPECT_FALSE (pixelAt (low, x, y).getAlpha() > 200 && (coloursNear (p, barLeft, 6) || coloursNear (p, barRight, 6)))
                << x << "," << y;
        }
}

//==============================================================================
TEST (LimitLed, GlowAlphaGrowsWithTheLevel)
{
    // The values fit 255 * (0.25 + 0.75 * level): 0.5 gives about 159 and 0.01 about 66, so even
    // slight limiting is visible. Levels above 1 stop at 255, and a negative level gives no glow
    // at all.
    EXPECT_EQ (LimitLed::glowAlpha (0.5f), 159);
    EXPECT_EQ (LimitLed::glowAlpha (1.0f), 255);
    EXPECT_EQ (LimitLed::glowAlpha (2.0f), 255);
    EXPECT_EQ (LimitLed::glowAlpha (0.01f), 66);
    EXPECT_EQ (LimitLed::glowAlpha (-1.0f), 0);
}

TEST (LimitLed, LitLampGlowsAmberAndDarkLampShowsOnlyItsRing)
{
    for (const auto& skin : tavo_ui::skinRegistry())
    {
        SCOPED_TRACE (skin.id.toStdString());
        tavo_ui::TavoLookAndFeel lf (skin);
        LimitLed led;
        led.setLookAndFeel (&lf);
        led.setBounds (0, 0, 56, 24);
        const auto background = skin.colours[1];

        // Painting over an opaque background lets the unlit centre be recognised as the background
        // itself and makes the blended colour below predictable.
        auto dark = paintToImage (led, 1.0f, background);
        ImageOnFailure keepDark (dark, "dark");
        EXPECT_TRUE (coloursNear (pixelAt (dark, 5, 12), background)) << "dark lamp centre";

        led.level = 1.0f;
        auto lit = paintToImage (led, 1.0f, background);
        ImageOnFailure keepLit (lit, "lit");
        EXPECT_TRUE (coloursNear (pixelAt (lit, 5, 12), juce::Colour (LimitLed::amber), 3)) << pixelAt (lit, 5, 12).toString();

        led.level = 0.5f;
        // This one is painted at 2x, so the lamp centre at (5, 12) is now pixel (10, 24).
        auto half = paintToImage (led, 2.0f, background);
        ImageOnFailure keepHalf (half, "half");
        // At half level the amber is laid over the background with the alpha that glowAlpha gives
        // for 0.5.
        const auto expected = background.overlaidWith (juce::Colour (LimitLed::amber).withAlpha ((juce::uint8) 159));
        EXPECT_TRUE (coloursNear (pixelAt (half, 10, 24), expected, 3)) << pixelAt (half, 10, 24).toString();

        // The caption "LIMIT" is painted to the right of the lamp in both states.
        int captionPixels = 0;
        // Counts the pixels in the caption's area that clearly differ from the background. The
        // threshold asks only that text is there and does not depend on exact glyph shapes.
        for (int y = 6; y < 18; ++y)
            for (int x = 14; x < 50; ++x)
                captionPixels += coloursNear (pixelAt (lit, x, y), background, 10) ? 0 : 1;
        EXPECT_GT (captionPixels, 20);
        // lf ends with this pass of the loop, so the lamp lets go of it first.
        led.setLookAndFeel (nullptr);
    }
}

} // namespace
