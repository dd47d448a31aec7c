// The designer's pressure timeline: plot geometry, the hit test, removal, drags that keep the times
// strictly increasing, double-click insertion, the play-head, and every edit stored in the
// processor's active slot.

#include "tests/instrument_gui/DesignerTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace kestrilon
{
namespace
{

using test::DesignerRig;
using test::makeMouseEvent;

const juce::ModifierKeys left { juce::ModifierKeys::leftButtonModifier };
const juce::ModifierKeys right { juce::ModifierKeys::rightButtonModifier };

// The braces pick the iterator-range constructor, since a pointer cannot become a float, so the
// vector copies the first pressureCount entries and no unused tail of the array reaches a
// comparison.
std::vector<float> timesOf (const ScrapeProgram& p)
{
    return { p.t, p.t + p.pressureCount };
}

std::vector<float> pressuresOf (const ScrapeProgram& p)
{
    return { p.p, p.p + p.pressureCount };
}

// Checks both directions of the mapping between curve values and pixels, because the other tests
// place their mouse events and expected values with the same numbers.
TEST (ScrapeTimeline, PlotGeometry)
{
    struct Case
    {
        int w, h;
        juce::Rectangle<float> plot;
    };
    // The plot leaves 10 px at each side, 26 px above and 22 px below: 440 x 110 gives 440 - 20 =
    // 420 by 110 - 48 = 62. At 48 px high nothing is left, and for smaller sizes the width and
    // height stop at 0 instead of going negative, while the corner stays at (10, 26).
    for (const auto& c : { Case { 440, 110, { 10, 26, 420, 62 } }, Case { 440, 48, { 10, 26, 420, 0 } },
                           Case { 440, 60, { 10, 26, 420, 12 } }, Case { 20, 30, { 10, 26, 0, 0 } },
                           Case { 5, 10, { 10, 26, 0, 0 } }, Case { 0, 0, { 10, 26, 0, 0 } } })
        EXPECT_EQ (ScrapeTimeline::plotArea (c.w, c.h), c.plot) << c.w << " x " << c.h;

    DesignerRig rig;
    auto& timeline = rig.timeline();
    ASSERT_EQ (timeline.getBounds(), juce::Rectangle<int> (0, 58, 440, 110));
    // Pressure grows upwards, so zero pressure lies on the bottom edge at 26 + 62 = 88 and full
    // pressure on the top edge at 26. The middle is 10 + 210 = 220 across and 26 + 31 = 57 down.
    EXPECT_EQ (timeline.pointPosition (0.0f, 0.0f), juce::Point<float> (10, 88));
    EXPECT_EQ (timeline.pointPosition (1.0f, 1.0f), juce::Point<float> (430, 26));
    EXPECT_EQ (timeline.pointPosition (0.5f, 0.5f), juce::Point<float> (220, 57));
    EXPECT_FLOAT_EQ (timeline.timeAt (220.0f), 0.5f);
    EXPECT_FLOAT_EQ (timeline.timeAt (0.0f), -10.0f / 420.0f); // times are not clamped
    EXPECT_FLOAT_EQ (timeline.pressureAt (57.0f), 0.5f);
    // Unlike times, pressures are limited to 0 .. 1: y = 0 would work out at 88 / 62, about 1.42,
    // and y = 200 at about -1.8.
    EXPECT_FLOAT_EQ (timeline.pressureAt (0.0f), 1.0f);
    EXPECT_FLOAT_EQ (timeline.pressureAt (200.0f), 0.0f);

    // A plot with no size gives finite values (a curve with a NaN would be thrown away whole).
    timeline.setSize (15, 30);
    // 15 - 20 and 30 - 48 are both below zero, so the plot collapses to 0 by 0. Both conversions
    // must then answer 0 instead of dividing by that size.
    EXPECT_EQ (timeline.timeAt (12.0f), 0.0f);
    EXPECT_EQ (timeline.pressureAt (5.0f), 0.0f);
    EXPECT_EQ (timeline.getComponentID(), "scrapeTimeline");
    EXPECT_EQ (timeline.getTooltip(), "Shape the pressure over time: double-click to add a point, drag to change it, "
                                      "or right-click to remove it. Higher points press harder.");
}

// A press stores the index of the point it grabs and the release puts it back to -1. Drags and
// removals depend on this choice, so its limit and its tie rule are pinned here.
TEST (ScrapeTimeline, APressSelectsTheNearestPointCloserThanTenPixels)
{
    DesignerRig rig;
    auto& timeline = rig.timeline();
    timeline.setSize (276, 110); // a 256-px plot: point 1 at t = 1/32 sits 8 px right of point 0
    // With 256 px, t = 1/32 lands on exactly x = 18 with no rounding, which makes the tie between
    // points 0 and 1 at x = 14 a true one: 4 px each way.
    rig.storeCurve (0, { { 0.0f, 0.5f }, { 0.03125f, 0.5f }, { 1.0f, 1.0f } });
    const float y = 26.0f + 62.0f * 0.5f;

    struct Case
    {
        juce::Point<float> at;
        int hit;
    };
    // The limit is strict: 9.9 px below point 0 still selects it, 10.0 px does not. The last point
    // sits at (266, 26), so x = 256.5 is 9.5 px away and hits, while x = 256 is exactly 10 px away
    // and misses.
    for (const auto& c : { Case { { 14.0f, y }, 0 },              // equally near both: the lower index
                           Case { { 14.5f, y }, 1 }, Case { { 10.0f, y + 9.9f }, 0 },
                           Case { { 10.0f, y + 10.0f }, -1 },     // 10 px away selects none
                           Case { { 266.0f, 26.0f }, 2 }, Case { { 256.5f, 26.0f }, 2 }, Case { { 256.0f, 26.0f }, -1 },
                           Case { { 150.0f, 40.0f }, -1 } })
    {
        timeline.mouseDown (makeMouseEvent (timeline, c.at, left));
        EXPECT_EQ (timeline.getDragIndex(), c.hit) << c.at.x << ", " << c.at.y;
        timeline.mouseUp (makeMouseEvent (timeline, c.at));
        EXPECT_EQ (timeline.getDragIndex(), -1);
    }
    EXPECT_EQ (rig.changes, 0); // a press alone edits nothing
}

// A removal must leave at least two points, and the curve must still run from 0 to 1 afterwards.
// When an end point goes, its neighbour becomes the new end and has its time moved there, keeping
// its own pressure.
TEST (ScrapeTimeline, RightClickRemovesAPointAndResetsTheEndTimes)
{
    struct Case
    {
        const char* what;
        std::vector<std::pair<float, float>> curve;
        int click; // index of the point clicked, -1 for empty space
        std::vector<float> times, pressures;
    };
    // In "first of three" the point at 0.4 becomes the first and its time is set to 0, with its
    // pressure still 1.0. In "last of three" the same point moves to time 1 instead. Removing an
    // inner point leaves the times of the others alone.
    const Case cases[] = {
        { "two points keep both", { { 0.0f, 0.2f }, { 1.0f, 0.8f } }, 0, { 0.0f, 1.0f }, { 0.2f, 0.8f } },
        { "two points keep both (last)", { { 0.0f, 0.2f }, { 1.0f, 0.8f } }, 1, { 0.0f, 1.0f }, { 0.2f, 0.8f } },
        { "first of three", { { 0.0f, 0.0f }, { 0.4f, 1.0f }, { 1.0f, 0.5f } }, 0, { 0.0f, 1.0f }, { 1.0f, 0.5f } },
        { "last of three", { { 0.0f, 0.0f }, { 0.4f, 1.0f }, { 1.0f, 0.5f } }, 2, { 0.0f, 1.0f }, { 0.0f, 1.0f } },
        { "inner of four", { { 0.0f, 0.0f }, { 0.3f, 1.0f }, { 0.6f, 0.4f }, { 1.0f, 0.5f } }, 1,
          { 0.0f, 0.6f, 1.0f }, { 0.0f, 0.4f, 0.5f } },
        { "empty space", { { 0.0f, 0.0f }, { 0.4f, 1.0f }, { 1.0f, 0.5f } }, -1, { 0.0f, 0.4f, 1.0f }, { 0.0f, 1.0f, 0.5f } },
    };
    for (const auto& c : cases)
    {
        DesignerRig rig;
        auto& timeline = rig.timeline();
        // Starting from the stored programme and replacing just the curve leaves the slot's path
        // and duration as they were.
        auto program = rig.stored (1);
        program.pressureCount = (uint32_t) c.curve.size();
        for (size_t i = 0; i < c.curve.size(); ++i)
            std::tie (program.t[i], program.p[i]) = c.curve[i];
        rig.processor.setScrapeProgram (1, program);
        rig.designer->selectSlot (1);
        // Read after the setup has stored the curve and chosen the slot, so the difference checked
        // below comes from the click alone.
        const int revision = rig.processor.scrapeProgramRevision();

        // The click is aimed through pointPosition, so it lands exactly on the point. The empty
        // spot at (300, 80) is about time 0.69, far more than 10 px from the points of its curve.
        const auto at = c.click >= 0 ? timeline.pointPosition (c.curve[(size_t) c.click].first, c.curve[(size_t) c.click].second)
                                     : juce::Point<float> (300.0f, 80.0f);
        timeline.mouseDown (makeMouseEvent (timeline, at, right));
        // A right press removes at once and must not start a drag, or the next mouse move would
        // shift whichever point took over the index.
        EXPECT_EQ (timeline.getDragIndex(), -1) << c.what;
        timeline.mouseUp (makeMouseEvent (timeline, at));

        const auto after = rig.stored (1);
        EXPECT_EQ (timesOf (after), c.times) << c.what;
        EXPECT_EQ (pressuresOf (after), c.pressures) << c.what;
        const bool removed = c.times.size() < c.curve.size();
        // A removal is stored once and announced once. A refused one, with two points left or
        // nothing under the mouse, must store nothing, so the revision stays put.
        EXPECT_EQ (rig.processor.scrapeProgramRevision(), revision + (removed ? 1 : 0)) << c.what;
        EXPECT_EQ (rig.changes, removed ? 1 : 0) << c.what;
        // Indexing with pressureCount reads the first entry behind the live ones. That stays
        // inside the array, as these curves have four points at most.
        EXPECT_EQ (after.t[after.pressureCount], 0.0f) << "the freed entry is cleared: " << c.what;
        EXPECT_EQ (pressuresOf (rig.stored (0)), (std::vector<float> { 0.0f, 1.0f, 1.0f })) << "slot 0 untouched";
    }
}

// Follows one press through several moves. Each move is limited by the neighbours' times as they
// are stored, so the dragged point can never reach or pass them and its index stays valid for the
// whole drag.
TEST (ScrapeTimeline, DraggingKeepsTimesStrictlyIncreasing)
{
    DesignerRig rig;
    auto& timeline = rig.timeline();
    rig.storeCurve (0, { { 0.0f, 0.0f }, { 0.3f, 0.5f }, { 0.6f, 0.5f }, { 1.0f, 1.0f } });
    const int revision = rig.processor.scrapeProgramRevision();

    // Point 1 dragged far past point 2 stops one float short of it, at the mouse's pressure.
    const auto from = timeline.pointPosition (0.3f, 0.5f);
    timeline.mouseDown (makeMouseEvent (timeline, from, left));
    ASSERT_EQ (timeline.getDragIndex(), 1);
    // x = 200 is time 190 / 420, about 0.45, which fits between the neighbours at 0 and 0.6. The
    // next move asks for about 0.93 and has to be held back, and its y = 0 lies above the plot, so
    // the pressure becomes 1.
    timeline.mouseDrag (makeMouseEvent (timeline, { 200.0f, 57.0f }, left, 1, from, true));
    timeline.mouseDrag (makeMouseEvent (timeline, { 400.0f, 0.0f }, left, 1, from, true));
    auto program = rig.stored (0);
    // Compared exactly: the largest float below 0.6 is the closest time that still keeps the order
    // strict. Landing on 0.6 itself would give two points the same time.
    EXPECT_EQ (program.t[1], std::nextafter (0.6f, 0.0f));
    EXPECT_EQ (program.p[1], 1.0f);
    EXPECT_EQ (program.pressureCount, 4u) << "the curve survived storing";
    // Every move is stored.
    EXPECT_EQ (rig.processor.scrapeProgramRevision(), revision + 2);
    EXPECT_EQ (rig.changes, 2);

    // And back past point 0, to one float above it.
    timeline.mouseDrag (makeMouseEvent (timeline, { -50.0f, 200.0f }, left, 1, from, true));
    program = rig.stored (0);
    // The mouse asks for -60 / 420, about -0.14. The smallest float above 0 is used instead, so
    // point 1 stays behind point 0 even though both draw at the same x.
    EXPECT_EQ (program.t[1], std::nextafter (0.0f, 1.0f));
    EXPECT_EQ (program.p[1], 0.0f);
    timeline.mouseUp (makeMouseEvent (timeline, { -50.0f, 200.0f }));
    EXPECT_EQ (timesOf (rig.stored (0)).size(), 4u);

    // A drag after the release moves nothing.
    timeline.mouseDrag (makeMouseEvent (timeline, { 300.0f, 30.0f }, left, 1, from, true));
    // The release has set the drag index to -1, so this late move finds no point to change and the
    // whole programme compares equal.
    EXPECT_EQ (rig.stored (0), program);
}

// The ends fix where the curve starts and stops, so a sideways drag of one must have no effect on
// time, while the vertical part still works.
TEST (ScrapeTimeline, DraggingAnEndPointChangesOnlyItsPressure)
{
    DesignerRig rig;
    auto& timeline = rig.timeline();
    for (int end : { 0, 2 })
    {
        // Stored again for each end, because the first round leaves point 0 at pressure 0.5 and
        // the second needs the original curve to compare with.
        rig.storeCurve (0, { { 0.0f, 0.0f }, { 0.1f, 1.0f }, { 1.0f, 1.0f } });
        const auto before = rig.stored (0);
        const auto from = timeline.pointPosition (before.t[end], before.p[end]);
        timeline.mouseDown (makeMouseEvent (timeline, from, left));
        ASSERT_EQ (timeline.getDragIndex(), end);
        // The mouse goes to the middle of the plot, time 0.5 and pressure (88 - 57) / 62 = 0.5.
        // Only the pressure may arrive: for end 0 a time of 0.5 would also jump past the point at
        // 0.1.
        timeline.mouseDrag (makeMouseEvent (timeline, { 220.0f, 57.0f }, left, 1, from, true));
        timeline.mouseUp (makeMouseEvent (timeline, { 220.0f, 57.0f }));
        const auto after = rig.stored (0);
        EXPECT_EQ (timesOf (after), timesOf (before)) << end;
        EXPECT_EQ (after.p[end], 0.5f) << end;
        for (int i = 0; i < 3; ++i)
        {
            if (i != end)
            {
                EXPECT_EQ (after.p[i], before.p[i]) << end;
            }
        }
    }
}

// A new point needs a time strictly between the first and last points and different from every
// existing one, a position inside the plot, and the left button. The limits come from the curve's
// own ends, here 0.2 and 0.8, not from 0 and 1.
TEST (ScrapeTimeline, DoubleClickInsertionRules)
{
    struct Case
    {
        const char* what;
        juce::Point<float> at;
        juce::ModifierKeys mods;
        bool added;
    };
    // The curve spans 0.2 .. 0.8 with an inner point at 0.5 (x = 220).
    const Case cases[] = {
        { "between two points", { 150.0f, 57.0f }, left, true },
        { "left of the first point", { 60.0f, 57.0f }, left, false },
        { "right of the last point", { 400.0f, 57.0f }, left, false },
        { "exactly on a point's time", { 220.0f, 40.0f }, left, false },
        { "above the plot", { 150.0f, 25.0f }, left, false },
        { "on the plot's top edge", { 150.0f, 26.0f }, left, true },
        { "below the plot", { 150.0f, 88.0f }, left, false },
        { "right mouse button", { 150.0f, 57.0f }, right, false },
    };
    // x = 150 is time 140 / 420, about 0.33, inside the curve, while 60 gives about 0.12 and 400
    // about 0.93, both outside it. The plot's top edge at 26 counts as inside and its bottom edge
    // at 88 as outside.
    for (const auto& c : cases)
    {
        DesignerRig rig;
        auto& timeline = rig.timeline();
        rig.storeCurve (0, { { 0.2f, 0.0f }, { 0.5f, 1.0f }, { 0.8f, 0.0f } });
        const auto before = rig.stored (0);
        // Sent without a press before it, so the drag index checked at the end is set by the
        // insertion itself.
        timeline.mouseDoubleClick (makeMouseEvent (timeline, c.at, c.mods, 2));
        const auto after = rig.stored (0);
        if (! c.added)
        {
            EXPECT_EQ (after, before) << c.what;
            EXPECT_EQ (rig.changes, 0) << c.what;
            continue;
        }
        // Time 0.33 falls between 0.2 and 0.5, so the new point takes index 1 and the two behind
        // it move up to 2 and 3 with their times unchanged.
        ASSERT_EQ (after.pressureCount, 4u) << c.what;
        EXPECT_FLOAT_EQ (after.t[1], timeline.timeAt (c.at.x)) << c.what;
        EXPECT_FLOAT_EQ (after.p[1], timeline.pressureAt (c.at.y)) << c.what;
        EXPECT_EQ (after.t[2], 0.5f);
        EXPECT_EQ (after.t[3], 0.8f);
        EXPECT_EQ (timeline.getDragIndex(), 1) << "the new point is the one a held second click drags";
        EXPECT_EQ (rig.changes, 1);
    }
}

// A curve holds sixteen points at most. At that limit a double-click must leave the programme
// exactly as it was, neither replacing a point nor dropping one.
TEST (ScrapeTimeline, TheSeventeenthPointCannotBeAdded)
{
    DesignerRig rig;
    auto& timeline = rig.timeline();
    // The clicks run from x = 39 to x = 403 in steps of 28 px, each between the point added before
    // it and the end at x = 430, so none is refused for sharing a time.
    rig.storeCurve (0, { { 0.0f, 0.0f }, { 1.0f, 1.0f } });
    // Fourteen double-clicks fill 2 .. 16, each in the widest gap left.
    for (int k = 0; k < 14; ++k)
        timeline.mouseDoubleClick (makeMouseEvent (timeline, { 11.0f + 28.0f * (float) (k + 1), 57.0f }, left, 2));
    ASSERT_EQ (rig.stored (0).pressureCount, 16u);
    const auto full = rig.stored (0);
    // x = 425 is about time 0.99, between the last inner point at about 0.94 and the end at 1, so
    // there is a free gap for it and the full curve is what turns it down.
    timeline.mouseDoubleClick (makeMouseEvent (timeline, { 425.0f, 57.0f }, left, 2));
    EXPECT_EQ (rig.stored (0), full);
    const auto times = timesOf (full);
    for (size_t i = 1; i < times.size(); ++i)
        EXPECT_LT (times[i - 1], times[i]);
}

// The timeline has no slot of its own: it edits whichever slot the designer has selected. The
// other two are copied beforehand and compared whole, so a stray write to them shows up.
TEST (ScrapeTimeline, EditsGoToTheActiveSlot)
{
    DesignerRig rig;
    auto& timeline = rig.timeline();
    rig.designer->selectSlot (2);
    const auto slot0 = rig.stored (0), slot1 = rig.stored (1);
    timeline.mouseDoubleClick (makeMouseEvent (timeline, { 200.0f, 40.0f }, left, 2));
    EXPECT_EQ (rig.stored (2).pressureCount, 4u);
    EXPECT_EQ (rig.stored (0), slot0);
    EXPECT_EQ (rig.stored (1), slot1);
}

// The head is drawn from the snapshot's running flag and programme time, placed as a share of the
// shown programme's duration. Pixels are sampled where the curve leaves the background free, so
// ink there can only be the head.
TEST (ScrapeTimeline, PlayHeadOnlyWhileADesignedScrapeRuns)
{
    DesignerRig rig ("tavoModern");
    auto& timeline = rig.timeline();
    const auto& skin = rig.laf.skin;
    const auto ink = tavo_ui::pickContrastingColour (skin.colours[0], 4.5, skin.colours[7], { skin.colours[6] });
    const auto background = skin.colours[0];
    // From x = 52 on, the curve runs flat at y = 57. The samples at y = 60 therefore miss its
    // line, and those at y = 23 are above the plot.
    rig.storeCurve (0, { { 0.0f, 0.0f }, { 0.1f, 0.5f }, { 1.0f, 0.5f } }); // no dot near the head's cap

    auto paint = [&] { return test::paintToImage (timeline); };
    // Idle: nothing at x = 220 inside the plot, nor where the head's cap would sit.
    auto image = paint();
    test::ImageOnFailure keepIdle (image, "idle");
    EXPECT_TRUE (test::coloursNear (test::pixelAt (image, 220, 60), background));
    EXPECT_TRUE (test::coloursNear (test::pixelAt (image, 219, 23), background));

    // 5 s into a 10 s programme: a 2-px line at x = 220 and its cap above the plot.
    rig.showSnapshot (1, true, 5.0f);
    // 5 / 10 of 420 px plus the left margin gives x = 220. The line covers columns 219 and 220,
    // and the cap is wider, reaching at least from 218 to 221.
    image = paint();
    test::ImageOnFailure keepHalf (image, "half");
    EXPECT_TRUE (test::coloursNear (test::pixelAt (image, 219, 60), ink));
    EXPECT_TRUE (test::coloursNear (test::pixelAt (image, 220, 60), ink));
    EXPECT_TRUE (test::coloursNear (test::pixelAt (image, 223, 60), background));
    EXPECT_TRUE (test::coloursNear (test::pixelAt (image, 218, 23), ink));
    EXPECT_TRUE (test::coloursNear (test::pixelAt (image, 221, 24), ink));

    // Running longer than the shown programme: the head stays at the right edge.
    rig.showSnapshot (2, true, 25.0f);
    // 25 / 10 would put the head at 2.5 plot widths, so it is held at x = 430. The cap is sampled
    // at 428, and x = 220 must be background again because the head has moved.
    image = paint();
    test::ImageOnFailure keepLate (image, "late");
    EXPECT_TRUE (test::coloursNear (test::pixelAt (image, 428, 23), ink));
    EXPECT_TRUE (test::coloursNear (test::pixelAt (image, 220, 60), background));

    // The time is still 25 s and only the running flag has changed, so it is the flag that decides
    // whether the head is drawn.
    rig.showSnapshot (3, false, 25.0f);
    image = paint();
    test::ImageOnFailure keepStopped (image, "stopped");
    EXPECT_TRUE (test::coloursNear (test::pixelAt (image, 428, 23), background));
}

TEST (ScrapeTimeline, PaintsTheCurveItsPointsAndTexts)
{
    DesignerRig rig ("spaceAge66");
    auto& timeline = rig.timeline();
    // The 12.5 s duration is there for the text at the right end, which has to show two decimals.
    rig.storeCurve (0, { { 0.0f, 0.0f }, { 0.5f, 1.0f }, { 1.0f, 0.0f } }, 12.5f);
    const auto image = test::paintToImage (timeline);
    test::ImageOnFailure keep (image, "curve");
    const auto& skin = rig.laf.skin;
    const auto ink = tavo_ui::pickContrastingColour (skin.colours[0], 4.5, skin.colours[7], { skin.colours[6] });

    // Lines are anti-aliased: a point on one has ink within a pixel of it.
    auto inkAround = [&] (int x, int y) {
        for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx)
                if (test::coloursNear (test::pixelAt (image, x + dx, y + dy), ink))
                    return true;
        return false;
    };
    // The samples follow the plot's geometry: the peak is at (220, 26), and halfway up each slope
    // is time 0.25 or 0.75 at y = 57, so x = 115 and x = 325.
    EXPECT_TRUE (test::coloursNear (test::pixelAt (image, 220, 26), ink));  // the peak's dot
    EXPECT_TRUE (inkAround (115, 57));                                       // on the rising line
    EXPECT_TRUE (inkAround (325, 57));                                       // on the falling line
    EXPECT_TRUE (test::coloursNear (test::pixelAt (image, 12, 86), ink));   // the first dot
    // This spot is well below the line and must be background, which shows that the area under the
    // curve is not filled.
    EXPECT_TRUE (test::coloursNear (test::pixelAt (image, 200, 80), skin.colours[0]));
    // At x = 100 the curve is down at about y = 61, so ink on the top edge belongs to the outline.
    EXPECT_TRUE (test::coloursNear (test::pixelAt (image, 100, 26), ink));  // the plot's outline
    // Counts the pixels close to the ink in an area. The checks ask for a minimum count and not
    // for exact glyphs, so small differences in text rendering do not matter.
    auto inkIn = [&] (juce::Rectangle<int> area) {
        int n = 0;
        for (int y = area.getY(); y < area.getBottom(); ++y)
            for (int x = area.getX(); x < area.getRight(); ++x)
                n += test::coloursNear (test::pixelAt (image, x, y), ink, 60) ? 1 : 0;
        return n;
    };
    EXPECT_GT (inkIn ({ 0, 0, 80, 20 }), 20);     // "x Pressure"
    EXPECT_GT (inkIn ({ 0, 92, 30, 18 }), 5);     // "0 s"
    EXPECT_GT (inkIn ({ 380, 92, 60, 18 }), 20);  // "12.50 s"
    // Nothing may be drawn between the two time labels, so a text that grew or moved into the
    // middle would fail here.
    EXPECT_EQ (inkIn ({ 100, 92, 200, 18 }), 0);
}

} // namespace
} // namespace kestrilon
