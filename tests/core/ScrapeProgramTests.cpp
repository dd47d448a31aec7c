// Every designed scrape that enters the instrument is repaired first; the scrape player relies on
// the counts, ranges, time order and duration that the repair guarantees.
#include "core/ScrapeProgram.h"
#include "core/SheetEvent.h"
#include "core/SheetSettings.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

using kestrilon::ScrapeProgram;
using kestrilon::sanitiseScrapeProgram;

namespace
{
// Every comparison with NaN is false, so a clamp built on comparisons cannot be relied on to catch
// it. The cases using it check that the repair puts defaults in its place.
constexpr float notANumber = std::numeric_limits<float>::quiet_NaN();

// Five usable points with three values outside 0 to 1: x[0] = -0.5, x[4] = 1.5 and y[2] = 2.0. All
// are finite, so they call for clamping, not for dropping the path. The pressure curve and
// duration keep their defaults.
ScrapeProgram withFivePoints()
{
    ScrapeProgram p;
    p.pointCount = 5;
    const float xs[] = { -0.5f, 0.2f, 0.4f, 0.6f, 1.5f };
    const float ys[] = { 0.1f, 0.3f, 2.0f, 0.7f, 0.9f };
    for (int i = 0; i < 5; ++i)
    {
        p.x[i] = xs[i];
        p.y[i] = ys[i];
    }
    return p;
}

// Compares every slot, not just the two in use, so leftovers past the count fail it too. A NaN
// left in any slot also fails, since NaN != x is true.
bool hasDefaultPath (const ScrapeProgram& p)
{
    const ScrapeProgram d;
    for (int i = 0; i < ScrapeProgram::maxPoints; ++i)
        if (p.x[i] != d.x[i] || p.y[i] != d.y[i])
            return false;
    return p.pointCount == 2;
}

// Works like hasDefaultPath, so in PressureCurveRepair the stale t[10] must also return to its
// default value.
bool hasDefaultCurve (const ScrapeProgram& p)
{
    const ScrapeProgram d;
    for (int i = 0; i < ScrapeProgram::maxPressurePoints; ++i)
        if (p.t[i] != d.t[i] || p.p[i] != d.p[i])
            return false;
    return p.pressureCount == 3;
}
} // namespace

TEST (ScrapeProgram, DefaultIsCleanAndStaysUnchanged)
{
    ScrapeProgram p = kestrilon::defaultScrapeProgram();
    // True means the repair found nothing to change; false means it altered something.
    EXPECT_TRUE (sanitiseScrapeProgram (p));
    EXPECT_EQ (p, ScrapeProgram {});
    EXPECT_EQ (p.pointCount, 2u);
    EXPECT_FLOAT_EQ (p.x[1], 0.8f);
    EXPECT_FLOAT_EQ (p.t[1], 0.1f);
    EXPECT_FLOAT_EQ (p.duration, 10.0f);
}

TEST (ScrapeProgram, BrokenPathsFallBackToTheDefaultPath)
{
    // Counts of 9 and 1 lie just outside what is accepted. 0xffffffff turns into -1 when converted
    // to a signed int, where a check for "too many" alone would miss it. A single non-finite
    // coordinate discards the whole path: infinity is not clamped to 1.
    const std::function<void (ScrapeProgram&)> breakages[] = {
        [] (ScrapeProgram& p) { p.pointCount = 9; },
        [] (ScrapeProgram& p) { p.pointCount = 1; },
        [] (ScrapeProgram& p) { p.pointCount = 0xffffffffu; },
        [] (ScrapeProgram& p) { p = withFivePoints(); p.y[3] = notANumber; },
        [] (ScrapeProgram& p) { p.x[1] = std::numeric_limits<float>::infinity(); },
    };
    for (const auto& breakIt : breakages)
    {
        ScrapeProgram p;
        p.x[0] = 0.3f; // so that the repair has something to change in every case
        // The fourth breakage replaces p entirely, losing the 0.3 set above, but its five points
        // differ from the default anyway.
        breakIt (p);
        EXPECT_FALSE (sanitiseScrapeProgram (p));
        EXPECT_TRUE (hasDefaultPath (p));
        EXPECT_TRUE (hasDefaultCurve (p)) << "the pressure curve was fine and must stay";
        EXPECT_TRUE (sanitiseScrapeProgram (p)) << "a repaired programme needs no second repair";
    }
}

TEST (ScrapeProgram, UsedPointsAreClampedAndUnusedOnesZeroed)
{
    ScrapeProgram p = withFivePoints();
    p.x[6] = 0.5f; // stale entry past the count
    EXPECT_FALSE (sanitiseScrapeProgram (p));
    EXPECT_EQ (p.pointCount, 5u);
    // Slots 0 to 4 hold the clamped points: -0.5 becomes 0, 1.5 becomes 1 and the y of 2.0 becomes
    // 1. Slots 5 to 7 must be zero, including the stale x[6].
    const float xs[] = { 0.0f, 0.2f, 0.4f, 0.6f, 1.0f, 0.0f, 0.0f, 0.0f };
    const float ys[] = { 0.1f, 0.3f, 1.0f, 0.7f, 0.9f, 0.0f, 0.0f, 0.0f };
    for (int i = 0; i < ScrapeProgram::maxPoints; ++i)
    {
        EXPECT_FLOAT_EQ (p.x[i], xs[i]) << i;
        EXPECT_FLOAT_EQ (p.y[i], ys[i]) << i;
    }
}

TEST (ScrapeProgram, PressureCurveRepair)
{
    // The expected arrays are read only when keepsCurve is true; otherwise the whole curve must
    // equal the default. A count may exceed the four entries given, because only four are ever
    // copied.
    struct Case
    {
        uint32_t count;
        float t[4];
        float p[4];
        bool keepsCurve;
        float expectT[4];
        float expectP[4];
    };
    // Clamping comes before the check for rising times. { -0.2, 0.4 } becomes { 0, 0.4 } and is
    // kept, while { -0.5, -0.1, 0.5 } rises as given but becomes { 0, 0, 0.5 }, a tie, and is
    // dropped.
    const Case cases[] = {
        { 3, { 0.0f, 0.5f, 0.5f }, { 0.0f, 1.0f, 1.0f }, false, {}, {} },            // not strictly rising
        { 2, { -0.2f, 0.4f }, { 0.5f, 1.7f }, true, { 0.0f, 0.4f }, { 0.5f, 1.0f } }, // clamps, then rises
        { 3, { -0.5f, -0.1f, 0.5f }, { 0, 0, 0 }, false, {}, {} },                  // both clamp to 0
        { 2, { 0.0f, notANumber }, { 0.0f, 1.0f }, false, {}, {} },
        { 1, { 0.0f }, { 0.0f }, false, {}, {} },
        { 17, { 0.0f, 0.5f }, { 0.0f, 1.0f }, false, {}, {} },
        { 4, { 0.0f, 0.2f, 0.6f, 1.0f }, { 0.1f, 0.9f, 0.4f, 0.0f }, true, { 0.0f, 0.2f, 0.6f, 1.0f }, { 0.1f, 0.9f, 0.4f, 0.0f } },
    };
    for (const auto& c : cases)
    {
        ScrapeProgram prog;
        prog.pressureCount = c.count;
        for (int i = 0; i < 4; ++i)
        {
            prog.t[i] = c.t[i];
            prog.p[i] = c.p[i];
        }
        prog.t[10] = 0.3f; // stale
        sanitiseScrapeProgram (prog);
        if (! c.keepsCurve)
        {
            EXPECT_TRUE (hasDefaultCurve (prog)) << "count " << c.count;
            continue;
        }
        EXPECT_EQ (prog.pressureCount, c.count);
        for (uint32_t i = 0; i < c.count; ++i)
        {
            EXPECT_FLOAT_EQ (prog.t[i], c.expectT[i]);
            EXPECT_FLOAT_EQ (prog.p[i], c.expectP[i]);
        }
        // Index 10 lies past every count that is kept here, so this loop meets the stale 0.3 and
        // requires it to be gone.
        for (int i = (int) c.count; i < ScrapeProgram::maxPressurePoints; ++i)
            EXPECT_EQ (prog.t[i], 0.0f);
    }
}

TEST (ScrapeProgram, DurationIsKeptInRange)
{
    // Finite durations are clamped to 0.25 to 30, while non-finite ones take the default of 10.
    // Negative infinity therefore gives 10, not the lower limit.
    const std::pair<float, float> cases[] = { { 0.1f, 0.25f }, { 45.0f, 30.0f }, { notANumber, 10.0f },
                                              { -std::numeric_limits<float>::infinity(), 10.0f }, { 3.5f, 3.5f } };
    for (const auto& [in, out] : cases)
    {
        ScrapeProgram p;
        p.duration = in;
        const bool clean = sanitiseScrapeProgram (p);
        EXPECT_FLOAT_EQ (p.duration, out);
        // The rest of p is at its defaults, so the duration alone decides the result. Only 3.5
        // comes through equal; NaN equals nothing, so it rightly expects false.
        EXPECT_EQ (clean, in == out);
    }
}

TEST (SheetRecords, DefaultsAreTheInstrumentsStartingPoint)
{
    const kestrilon::SheetEvent e;
    EXPECT_EQ (e.offset, 0);
    EXPECT_FALSE (e.reset);
    EXPECT_EQ (e.strike.kind, 0);
    EXPECT_EQ (e.strike.beater, 1);
    EXPECT_FLOAT_EQ (e.strike.velocity, 0.8f);
    EXPECT_EQ (e.strike.keySlot, -1);
    EXPECT_FLOAT_EQ (e.x, 0.5f);
    // The OR is zero only if both masks are zero.
    EXPECT_EQ (e.setFlags | e.clearFlags, 0u);

    const kestrilon::SheetSettings s;
    EXPECT_EQ (s.material, 0);
    // Checked at double precision: a default that had passed through a float would read about
    // 1.20000005 and fail.
    EXPECT_DOUBLE_EQ (s.height, 1.2);
    EXPECT_DOUBLE_EQ (s.pickupRY, 0.92);
    EXPECT_DOUBLE_EQ (s.scrape.malletGive, 360.0);
    EXPECT_DOUBLE_EQ (s.scrape.scrapeY1, 0.7);
    EXPECT_EQ (s.keyMode, 1);
    EXPECT_EQ (s.scrapeProgram, ScrapeProgram {});
}
