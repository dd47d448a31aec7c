// The placement view: picking and dragging handles inside host gestures (alone and linked across
// the bands), following a band, the stiffness flash, the slosh and orbit animation only while
// showing, the plate cache across animation frames, parameters that are not numbers, and what it
// paints: handles, the water pool, its line and drop, and orbit rings kept on the plate.
#include "reverb/PlateView.h"
#include "tests/reverb/PlateViewTestSupport.h"
#include "tests/support/GuiTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{

using namespace kestrilon;
using namespace kestrilon::test;
using namespace kestrilon::test::plates;
using juce::Point;

// Each test gets a fresh processor, skin and view, and drives the view by calling its mouse
// handlers and timerCallback directly, so the number of events and frames is exact. State goes in
// through raw parameter writes or the view's setters. It comes back out through the view's
// getters, the raw values, a GestureLog of host gestures, or a painted image. Animation needs
// showOnDesktop first, because ticks on a view that is not showing leave its animation alone.
// Expected points are computed from the plate's current bounds, so they stay right when a test
// changes size or band.
class PlateViewTest : public testing::Test
{
protected:
    // The size is what the numbers in the tests rest on: 556 x 224 leaves 532 x 200 for the plate
    // after a 12 px margin on each side, centred on (278, 112).
    PlateViewTest()
    {
        view.setLookAndFeel (&laf);
        view.setSize (556, 224);
    }

    ~PlateViewTest() override
    {
        // Takes the native window away while the view is still whole; tests that never called
        // showOnDesktop skip this.
        if (view.isOnDesktop())
            view.removeFromDesktop();
        // JUCE requires that no component still uses a look-and-feel when it is destroyed, so the
        // view lets go of laf here, while both exist.
        view.setLookAndFeel (nullptr);
    }

    // Both steps are needed, since JUCE counts a component as showing only when it is visible and
    // sits in a window. The helper returns void because ASSERT_TRUE demands it.
    void showOnDesktop()
    {
        view.addToDesktop (0);
        view.setVisible (true);
        ASSERT_TRUE (view.isShowing());
    }

    void press (Point<float> at) { view.mouseDown (makeMouseEvent (view, at, juce::ModifierKeys::leftButtonModifier)); }
    // The point where the button went down is passed along with the current one, so callers hand
    // in the same start for every step of one drag.
    void dragTo (Point<float> at, Point<float> from)
    {
        view.mouseDrag (makeMouseEvent (view, at, juce::ModifierKeys::leftButtonModifier, 1, from, true));
    }
    // No modifiers are set, as the button is already up when a release arrives.
    void release (Point<float> at) { view.mouseUp (makeMouseEvent (view, at, {}, 1, at, true)); }

    /** Puts band 1's driver, pickups and pool at fractions of the plate. */
    void placeHandles (Point<float> driver, Point<float> left, Point<float> right, Point<float> pool)
    {
        const std::pair<const char*, Point<float>> handles[] = {
            { "Driver", driver }, { "PickL", left }, { "PickR", right }, { "Water", pool } };
        // Joins the pieces into parameter ids such as "band1PickLX", one for each axis.
        for (auto [name, at] : handles)
        {
            setRaw (processor, juce::String ("band1") + name + "X", at.x);
            setRaw (processor, juce::String ("band1") + name + "Y", at.y);
        }
    }

    /** A point of the view at fractions of the plate. */
    Point<float> onPlate (float fx, float fy) const
    {
        // Reads the bounds on every call. For the default plate, (0.53, 0.71) gives x = 112 + 332
        // * 0.53 = 287.96 and y = 29 + 166 * 0.71 = 146.86.
        const auto r = view.plateBounds();
        return { r.getX() + r.getWidth() * fx, r.getY() + r.getHeight() * fy };
    }

    juce::Image paintAt (float scale = 1.0f) { return paintToImage (view, scale); }

    /** The view's handle against a point computed here, to a rounding step. */
    static bool near (Point<float> a, Point<float> b) { return a.getDistanceFrom (b) < 1e-3f; }

    // The order of these three matters: the view is bound to the processor's parameters and
    // borrows the skin, so it comes last and is destroyed first.
    KestrilonProcessor processor;
    tavo_ui::TavoLookAndFeel laf { tavo_ui::findSkin ("tavoSteel") };
    PlateView view { processor.parameters };
};

//==============================================================================
TEST_F (PlateViewTest, SaysWhatItIsForAndFollowsBandZero)
{
    EXPECT_EQ (view.getTitle(), "Plate placement");
    EXPECT_EQ (view.getDescription(), "Drag the driver, stereo pickup, and water pool handles across the plate");
    EXPECT_EQ (view.getTooltip(),
               "Drag D (driver), L and R (pickups) or W (water pool) around the plate. Where they sit changes which "
               "resonances are driven, which are heard, and which the water bends most.");
    EXPECT_EQ (view.getMouseCursor(), juce::MouseCursor (juce::MouseCursor::PointingHandCursor));
    EXPECT_EQ (view.getBand(), 0);
    EXPECT_TRUE (view.isTimerRunning());
    // In milliseconds, so about 30 ticks a second.
    EXPECT_EQ (view.getTimerInterval(), 33);
    EXPECT_EQ (view.getFlash(), 0.0f);   // band 0 starts at the view's own stiffness

    // The default plate of the 556 x 224 view: 332 x 166, centred.
    const auto plate = view.plateBounds();
    // Centring gives the corner: (556 - 332) / 2 = 112 and (224 - 166) / 2 = 29.
    EXPECT_NEAR (plate.getX(), 112.0f, 1e-3f);
    EXPECT_NEAR (plate.getY(), 29.0f, 1e-3f);
    EXPECT_NEAR (plate.getWidth(), 332.0f, 1e-3f);
    EXPECT_NEAR (plate.getHeight(), 166.0f, 1e-3f);
    EXPECT_TRUE (near (view.handlePosition (PlateView::driverHandle), onPlate (0.53f, 0.71f)));
    EXPECT_TRUE (near (view.handlePosition (PlateView::waterHandle), onPlate (0.5f, 0.5f)));
    // Numbers that name none of the four handles answer with the plate's centre instead of
    // failing.
    EXPECT_TRUE (near (view.handlePosition (0), onPlate (0.5f, 0.5f)));
    EXPECT_TRUE (near (view.handlePosition (9), onPlate (0.5f, 0.5f)));

    // The view counts bands from 0 while the ids count from 1, so band 0 is "band1". The handle
    // position follows the raw value with no tick or repaint between.
    setRaw (processor, "band1PickRX", 0.25f);
    EXPECT_TRUE (near (view.handlePosition (PlateView::rightPickupHandle), onPlate (0.25f, 0.54f)));
    setRaw (processor, "band2PickRX", 0.75f);   // another band's handle
    EXPECT_TRUE (near (view.handlePosition (PlateView::rightPickupHandle), onPlate (0.25f, 0.54f)));
}

TEST_F (PlateViewTest, PressPicksTheNearestHandleWithinTwentyPixels)
{
    // The handles are at least 83 px apart (half of the plate's 166 px height), so an offset from
    // one handle never comes within reach of another.
    placeHandles ({ 0.2f, 0.3f }, { 0.5f, 0.3f }, { 0.8f, 0.3f }, { 0.5f, 0.8f });

    struct Case
    {
        const char* what;
        int near;
        Point<float> offset;
        int expected;
    };
    // The radius is tested from both sides: 19.99 px hits and 20.01 px misses. The diagonal case
    // shows that the distance is a true one: (11.99, 15.99) is about 19.99 px long, though its two
    // parts add up to nearly 28.
    const Case cases[] = {
        { "on the driver", PlateView::driverHandle, { 0, 0 }, PlateView::driverHandle },
        { "just inside 20 px", PlateView::driverHandle, { 19.99f, 0 }, PlateView::driverHandle },
        { "just outside 20 px", PlateView::driverHandle, { 0, -20.01f }, PlateView::noHandle },
        { "diagonal 12, 16", PlateView::leftPickupHandle, { -11.99f, 15.99f }, PlateView::leftPickupHandle },
        { "nearer the right pickup", PlateView::rightPickupHandle, { -5, 3 }, PlateView::rightPickupHandle },
        { "water", PlateView::waterHandle, { 2, -2 }, PlateView::waterHandle },
        { "far from all", PlateView::waterHandle, { 60, 0 }, PlateView::noHandle },
    };
    for (const auto& c : cases)
    {
        // A new log for each case, so a gesture left open by one press cannot be hidden or blamed
        // on the next.
        GestureLog gestures (processor);
        press (view.handlePosition (c.near) + c.offset);
        EXPECT_EQ (view.getDraggedHandle(), c.expected) << c.what;
        EXPECT_EQ (view.getMouseCursor(), juce::MouseCursor (c.expected == PlateView::noHandle
                                                                 ? juce::MouseCursor::PointingHandCursor
                                                                 : juce::MouseCursor::DraggingHandCursor))
            << c.what;
        // A hit opens two gestures, one for X and one for Y; a miss must open none.
        EXPECT_EQ (gestures.open().size(), c.expected == PlateView::noHandle ? 0u : 2u) << c.what;
        release (view.handlePosition (c.near) + c.offset);
        EXPECT_EQ (view.getDraggedHandle(), PlateView::noHandle);
        EXPECT_EQ (view.getMouseCursor(), juce::MouseCursor (juce::MouseCursor::PointingHandCursor));
        EXPECT_TRUE (gestures.allPaired()) << c.what;
    }
}

// With equal distances the choice cannot depend on rounding, so the tie rule decides: driver,
// pickups, water, the last one winning. That way the user grabs the handle seen on top.
TEST_F (PlateViewTest, HandlesOnOneSpotGoToTheOneDrawnLater)
{
    setRaw (processor, "band1DriverX", 0.4f);
    setRaw (processor, "band1DriverY", 0.4f);
    setRaw (processor, "band1PickLX", 0.4f);
    setRaw (processor, "band1PickLY", 0.4f);
    press (view.handlePosition (PlateView::driverHandle));
    EXPECT_EQ (view.getDraggedHandle(), PlateView::leftPickupHandle);
    release (view.handlePosition (PlateView::driverHandle));

    // Now three handles share the spot. Until here the pool was at its default (0.5, 0.5), about
    // 37 px away and out of reach.
    setRaw (processor, "band1WaterX", 0.4f);
    setRaw (processor, "band1WaterY", 0.4f);
    press (view.handlePosition (PlateView::driverHandle));
    EXPECT_EQ (view.getDraggedHandle(), PlateView::waterHandle);
    release (view.handlePosition (PlateView::driverHandle));
}

TEST_F (PlateViewTest, DragWritesBothPositionsInOneGestureAndPinsAtTheEdges)
{
    // Created before the press, since it has to witness the gestures being opened.
    GestureLog gestures (processor);
    const auto start = view.handlePosition (PlateView::driverHandle);
    press (start);
    EXPECT_EQ (gestures.open(), (std::set<juce::String> { "band1DriverX", "band1DriverY" }));

    // The pointer is turned back into a fraction of the plate, the inverse of onPlate: x =
    // (pointer - 112) / 332.
    dragTo (onPlate (0.3f, 0.6f), start);
    EXPECT_NEAR (rawOf (processor, "band1DriverX"), 0.3f, 1e-3f);
    EXPECT_NEAR (rawOf (processor, "band1DriverY"), 0.6f, 1e-3f);
    EXPECT_TRUE (near (view.handlePosition (PlateView::driverHandle), onPlate (0.3f, 0.6f)));

    // Far outside, the fraction would be (2000 - 112) / 332, about 5.7; it is held at 0.95, and at
    // 0.05 on the other side, so a handle never reaches the rim.
    dragTo ({ 2000.0f, 2000.0f }, start);
    EXPECT_FLOAT_EQ (rawOf (processor, "band1DriverX"), 0.95f);
    EXPECT_FLOAT_EQ (rawOf (processor, "band1DriverY"), 0.95f);
    dragTo ({ -50.0f, -50.0f }, start);
    EXPECT_FLOAT_EQ (rawOf (processor, "band1DriverX"), 0.05f);
    EXPECT_FLOAT_EQ (rawOf (processor, "band1DriverY"), 0.05f);
    // Each axis is limited by itself: X is pinned while Y still follows the pointer.
    dragTo ({ 2000.0f, onPlate (0.0f, 0.5f).y }, start);
    EXPECT_FLOAT_EQ (rawOf (processor, "band1DriverX"), 0.95f);
    EXPECT_NEAR (rawOf (processor, "band1DriverY"), 0.5f, 1e-3f);

    release ({ 2000.0f, 0.0f });
    EXPECT_TRUE (gestures.open().empty());
    // Four drag steps and still one begin for each parameter, so the host sees the whole drag as a
    // single edit.
    EXPECT_EQ (gestures.begun, (std::map<juce::String, int> { { "band1DriverX", 1 }, { "band1DriverY", 1 } }));
    EXPECT_TRUE (gestures.allPaired());
    EXPECT_FLOAT_EQ (rawOf (processor, "band2DriverX"), 0.53f);   // unlinked: the other bands stay

    // A drag after the release moves nothing.
    dragTo (onPlate (0.5f, 0.5f), start);
    EXPECT_FLOAT_EQ (rawOf (processor, "band1DriverX"), 0.95f);
}

TEST_F (PlateViewTest, LinkedDragMovesTheHandleOnEveryBandInsideTheirOwnGestures)
{
    // Starts from a band other than the first, to show that linking reaches the bands on both
    // sides of the one in view.
    view.setBand (1);
    view.setLinked (true);
    GestureLog gestures (processor);
    const auto start = view.handlePosition (PlateView::leftPickupHandle);
    press (start);
    std::set<juce::String> all;
    // Four bands with two axes each make the eight gestures that must be open before the first
    // linked write.
    for (int b = 0; b < 4; ++b)
        all.insert ({ bandParam (b, "PickLX"), bandParam (b, "PickLY") });
    EXPECT_EQ (gestures.open(), all);

    dragTo (onPlate (0.7f, 0.2f), start);
    for (int b = 0; b < 4; ++b)
    {
        EXPECT_NEAR (rawOf (processor, bandParam (b, "PickLX")), 0.7f, 1e-3f) << b;
        EXPECT_NEAR (rawOf (processor, bandParam (b, "PickLY")), 0.2f, 1e-3f) << b;
        // Only the dragged handle is linked; the right pickup keeps its default X of 0.87 on each
        // band.
        EXPECT_FLOAT_EQ (rawOf (processor, bandParam (b, "PickRX")), 0.87f) << b;
    }
    release (onPlate (0.7f, 0.2f));
    EXPECT_TRUE (gestures.open().empty());
    EXPECT_TRUE (gestures.allPaired());
    EXPECT_EQ (gestures.begun.size(), 8u);
}

TEST_F (PlateViewTest, LinkingSwitchedDuringADragOpensAndClosesTheOtherBandsAtOnce)
{
    GestureLog gestures (processor);
    const auto start = view.handlePosition (PlateView::waterHandle);
    press (start);
    EXPECT_EQ (gestures.open().size(), 2u);

    view.setLinked (true);
    // The dragged band's two gestures stay open and six join them, two for each of the other three
    // bands. Linking opens them straight away because the next drag step writes to those bands.
    EXPECT_EQ (gestures.open().size(), 8u);
    EXPECT_FLOAT_EQ (rawOf (processor, "band3WaterX"), 0.5f);   // they follow from the next step
    dragTo (onPlate (0.8f, 0.4f), start);
    EXPECT_NEAR (rawOf (processor, "band3WaterX"), 0.8f, 1e-3f);
    EXPECT_NEAR (rawOf (processor, "band4WaterY"), 0.4f, 1e-3f);

    view.setLinked (false);
    // Unlinking ends the six others and must leave the dragged band's pair open, or the rest of
    // the drag would write outside a gesture.
    EXPECT_EQ (gestures.open(), (std::set<juce::String> { "band1WaterX", "band1WaterY" }));
    dragTo (onPlate (0.2f, 0.6f), start);
    EXPECT_NEAR (rawOf (processor, "band1WaterX"), 0.2f, 1e-3f);
    // The unlinked band keeps the value of the last linked step, 0.8; it is not put back to where
    // it was before the drag.
    EXPECT_NEAR (rawOf (processor, "band3WaterX"), 0.8f, 1e-3f);

    view.setLinked (false);   // unchanged: nothing happens
    release (onPlate (0.2f, 0.6f));
    EXPECT_TRUE (gestures.open().empty());
    EXPECT_TRUE (gestures.allPaired());

    // Linking while idle opens nothing.
    view.setLinked (true);
    EXPECT_TRUE (gestures.open().empty());
}

// The open gestures belong to the handle being dragged and the bands written so far, so they have
// to be ended before the view turns to another band. The drag is dropped with them rather than
// carried over.
TEST_F (PlateViewTest, ChangingBandDuringADragClosesItsGesturesFirst)
{
    view.setLinked (true);
    GestureLog gestures (processor);
    const auto start = view.handlePosition (PlateView::rightPickupHandle);
    press (start);
    dragTo (onPlate (0.6f, 0.6f), start);
    EXPECT_EQ (gestures.open().size(), 8u);

    view.setBand (2);
    EXPECT_TRUE (gestures.open().empty());
    EXPECT_TRUE (gestures.allPaired());
    EXPECT_EQ (view.getDraggedHandle(), PlateView::noHandle);
    EXPECT_EQ (view.getBand(), 2);

    // The view now follows band 3's parameters.
    setRaw (processor, "band3DriverX", 0.1f);
    EXPECT_NEAR (view.handlePosition (PlateView::driverHandle).x, onPlate (0.1f, 0.0f).x, 1e-3f);
    setRaw (processor, "band1DriverX", 0.9f);
    EXPECT_NEAR (view.handlePosition (PlateView::driverHandle).x, onPlate (0.1f, 0.0f).x, 1e-3f);

    // The rest of the old drag writes nothing.
    dragTo (onPlate (0.3f, 0.3f), start);
    release (onPlate (0.3f, 0.3f));
    // 0.6 came from the linked drag before the switch. A value of 0.3 would mean that the old drag
    // had gone on in the new band.
    EXPECT_NEAR (rawOf (processor, "band3PickRX"), 0.6f, 1e-3f);
    EXPECT_TRUE (gestures.allPaired());
}

TEST_F (PlateViewTest, BandsOutsideZeroToThreeAreIgnored)
{
    view.setBand (1);
    // Gives band 2 a size of its own, so that the plate's bounds can show at the end which band
    // the view is bound to.
    setRaw (processor, "band2Size", 1.0f);
    const auto bounds = view.plateBounds();
    press (view.handlePosition (PlateView::driverHandle));
    // Made after the press on purpose: it is here to catch a gesture being ended by one of the bad
    // calls.
    GestureLog gestures (processor);
    // 4 and -1 are the nearest values on either side of the valid range.
    for (int bad : { 4, -1, 100 })
    {
        view.setBand (bad);
        EXPECT_EQ (view.getBand(), 1);
        EXPECT_EQ (view.getDraggedHandle(), PlateView::driverHandle) << "the drag goes on";
    }
    EXPECT_TRUE (gestures.ended.empty());
    release (view.handlePosition (PlateView::driverHandle));
    setRaw (processor, "band2Size", 0.0f);
    EXPECT_NE (view.plateBounds(), bounds) << "still bound to band 2";
}

TEST_F (PlateViewTest, StiffnessChangesFlashAndTheFlashDecays)
{
    showOnDesktop();
    // The flash starts as soon as the parameter changes, before any tick.
    setRaw (processor, "band1Stiffness", 0.3f);
    EXPECT_EQ (view.getFlash(), 1.0f);
    view.timerCallback();
    // The flash keeps 0.88 of its strength after one tick. At that rate the 41 ticks up to the
    // next check leave about 0.005, below the 0.01 that counts as gone here.
    EXPECT_FLOAT_EQ (view.getFlash(), 0.88f);
    for (int i = 0; i < 40; ++i)
        view.timerCallback();
    EXPECT_LT (view.getFlash(), 0.01f);

    // Band 2 is at stiffness 1, not 0.3: following it flashes; its wobble starts over.
    view.setBand (1);
    EXPECT_EQ (view.getFlash(), 1.0f);
    EXPECT_EQ (view.getWobblePhase(), 0.0f);
    // Lets the flash die away again, so that a new one, which starts at 1, cannot be mistaken for
    // what is left of the old.
    for (int i = 0; i < 40; ++i)
        view.timerCallback();

    // Band 3 has the same stiffness as band 2: no flash.
    view.setBand (2);
    EXPECT_LT (view.getFlash(), 0.01f);

    // The same value again, or one a rounding step away, does not flash either.
    setRaw (processor, "band3Stiffness", 1.0f);
    EXPECT_LT (view.getFlash(), 0.01f);
}

TEST_F (PlateViewTest, SloshIsSmoothedTowardsTheWaterSourceWhileThereIsWater)
{
    showOnDesktop();
    int waterCalls = 0, orbitCalls = 0;
    float sourceX = 1.0f, sourceY = 1.0f;
    // The two references work both ways: the source is handed the current smoothed values and
    // overwrites them with its targets. A source that leaves one alone therefore asks for no
    // movement on that axis.
    view.setWaterSource ([&] (float& x, float& y)
    {
        ++waterCalls;
        EXPECT_EQ (Point<float> (x, y), view.getSmoothedSlosh());   // handed the smoothed values
        x = sourceX;
        y = sourceY;
    });
    float phase = 0.25f;
    view.setOrbitSource ([&] { ++orbitCalls; return phase; });
    EXPECT_EQ (orbitCalls, 1);                // read at once
    EXPECT_EQ (view.getOrbitPhase(), 0.25f);

    // Both amounts start at zero, so this tick calls neither source and the slosh keeps its
    // resting value of (0.5, 0.75).
    view.timerCallback();                      // no water and no orbit yet: the sources rest
    EXPECT_EQ (waterCalls, 0);
    EXPECT_EQ (orbitCalls, 1);
    EXPECT_EQ (view.getSmoothedSlosh(), Point<float> (0.5f, 0.75f));

    setRaw (processor, "band1Water", 0.5f);
    setRaw (processor, "band1Orbit", 0.4f);
    view.timerCallback();
    EXPECT_EQ (waterCalls, 1);
    // Each tick covers 0.35 of the distance left: x goes from 0.5 to 0.675 and y from 0.75 to
    // 0.8375, both heading for 1.
    EXPECT_NEAR (view.getSmoothedSlosh().x, 0.5f + 0.5f * 0.35f, 1e-6f);
    EXPECT_NEAR (view.getSmoothedSlosh().y, 0.75f + 0.25f * 0.35f, 1e-6f);
    phase = 2.0f;
    view.timerCallback();
    // After two ticks 0.65 * 0.65 of the first distance remains, so x = 1 - 0.5 * 0.4225 =
    // 0.78875.
    EXPECT_NEAR (view.getSmoothedSlosh().x, 1.0f - 0.5f * 0.65f * 0.65f, 1e-6f);
    // The orbit phase is taken over as it is, from 0.25 to 2 in one tick, with no smoothing.
    EXPECT_EQ (view.getOrbitPhase(), 2.0f);

    // A source value that is not a number leaves the smoothing where it was.
    const auto before = view.getSmoothedSlosh();
    // NaN and infinity are both tried, as either would stay in a running average for good once it
    // got in.
    sourceX = std::numeric_limits<float>::quiet_NaN();
    sourceY = std::numeric_limits<float>::infinity();
    phase = std::numeric_limits<float>::quiet_NaN();
    view.timerCallback();
    EXPECT_EQ (view.getSmoothedSlosh(), before);
    EXPECT_EQ (view.getOrbitPhase(), 2.0f);

    // Each tick moves the sheen and the wobble.
    const float sheen = view.getSheenPhase(), wobble = view.getWobblePhase();
    view.timerCallback();
    EXPECT_NEAR (view.getSheenPhase(), sheen + 0.012f, 1e-5f);
    // The wobble is an angle and wraps at a full turn, about 18 ticks of 0.35, hence the fmod on
    // the expected value.
    EXPECT_NEAR (view.getWobblePhase(), std::fmod (wobble + 0.35f, juce::MathConstants<float>::twoPi), 1e-5f);
}

TEST_F (PlateViewTest, AHiddenViewKeepsItsTimerButNeitherAnimatesNorReadsTheSources)
{
    int calls = 0;
    view.setWaterSource ([&] (float& x, float&) { ++calls; x = 1.0f; });
    setRaw (processor, "band1Water", 1.0f);
    // A stiffness change sets the flash even while the view is hidden. As only ticks of a showing
    // view fade it, it is still at 1 after the five ticks below.
    setRaw (processor, "band1Stiffness", 0.0f);
    ASSERT_FALSE (view.isShowing());
    for (int i = 0; i < 5; ++i)
        view.timerCallback();
    EXPECT_EQ (calls, 0);
    EXPECT_EQ (view.getSheenPhase(), 0.0f);
    EXPECT_EQ (view.getFlash(), 1.0f);
    EXPECT_TRUE (view.isTimerRunning());

    showOnDesktop();
    // In a window but not visible: being on the desktop alone is not enough to animate.
    view.setVisible (false);
    view.timerCallback();
    EXPECT_EQ (calls, 0);
    view.setVisible (true);
    view.timerCallback();
    // Exactly one call: of all the ticks so far, only the last found the view showing.
    EXPECT_EQ (calls, 1);
    EXPECT_GT (view.getSheenPhase(), 0.0f);
}

TEST_F (PlateViewTest, AnimationFramesReuseThePlateAndChangesRebuildIt)
{
    showOnDesktop();
    float t = 0.0f;
    // One variable moves both sources, so each pass of the loop below gives a new slosh and a new
    // orbit phase.
    view.setWaterSource ([&] (float& x, float& y) { x = 0.5f + 0.4f * std::sin (t); y = 0.75f; });
    view.setOrbitSource ([&] { return t; });
    setRaw (processor, "band1Water", 0.7f);
    setRaw (processor, "band1Orbit", 0.7f);
    setRaw (processor, "band1Stiffness", 0.2f);   // flashing too

    // The first paint builds the plate. The image after it is the reference for the check that the
    // frames really change.
    paintAt();
    const int built = view.getPlateBuildCount();
    EXPECT_EQ (built, 1);
    auto first = paintAt();
    for (int i = 0; i < 100; ++i)
    {
        t += 0.1f;
        view.timerCallback();
        paintAt();
    }
    EXPECT_EQ (view.getPlateBuildCount(), built);
    // Without this check the build count would also stay put if the animation had stopped
    // altogether.
    EXPECT_GT (countDifferingPixels (first, paintAt()), 50) << "the frames move";

    // Paints twice after the change: the first paint has to rebuild the plate and the second has
    // to reuse it. A count of exactly one more rules out both a stale plate and one that is
    // rebuilt on every paint.
    const auto rebuiltBy = [&] (const char* what, auto&& change)
    {
        const int before = view.getPlateBuildCount();
        change();
        paintAt();
        paintAt();
        EXPECT_EQ (view.getPlateBuildCount(), before + 1) << what;
    };
    // The skin is changed on the look-and-feel and not through the view, yet the next paint must
    // not use the plate drawn in the old colours.
    rebuiltBy ("a skin", [&] { laf.setSkin (tavo_ui::findSkin ("tavoModern")); });
    rebuiltBy ("a stiffness", [&] { setRaw (processor, "band1Stiffness", 0.6f); });
    rebuiltBy ("a metal", [&] { setRaw (processor, "band1Material", 4.0f); });
    rebuiltBy ("a size", [&] { setRaw (processor, "band1Size", 0.9f); });
    // Band 4 has not been touched, so it differs from band 1 in stiffness, metal and size after
    // the changes above.
    rebuiltBy ("a band", [&] { view.setBand (3); });
    rebuiltBy ("a view size", [&] { view.setSize (500, 200); });
}

TEST_F (PlateViewTest, ParametersThatAreNotNumbersDrawTheDefaultPlate)
{
    // Painted before the parameters are spoilt, while they still hold their defaults.
    const auto reference = paintAt();
    for (const char* suffix : { "Size", "Shape", "Stiffness", "Decay", "DriverX", "DriverY", "PickLX", "PickLY",
                                "PickRX", "PickRY", "Water", "WaterX", "WaterY", "Orbit", "Material" })
        setNotANumber (processor, bandParam (0, suffix));
    setNotANumber (processor, "decay");

    for (int h = PlateView::driverHandle; h <= PlateView::waterHandle; ++h)
    {
        const auto p = view.handlePosition (h);
        EXPECT_TRUE (std::isfinite (p.x) && std::isfinite (p.y)) << h;
    }
    // The area is the view less 12 px on each side, 556 - 24 by 224 - 24, around the view's
    // centre.
    EXPECT_EQ (view.plateBounds(), fitPlate (532, 200, { 278, 112 }, 0.5f, 2.0f, 0.66f, 0.34f));
    const auto image = paintAt();
    ImageOnFailure keep (image);
    EXPECT_EQ (countDifferingPixels (image, reference), 0);
    // NaN compares unequal to everything, itself included, so a plain test for a changed stiffness
    // would flash here.
    EXPECT_EQ (view.getFlash(), 0.0f);

    // Dragging still writes numbers.
    press (view.handlePosition (PlateView::driverHandle));
    dragTo (onPlate (0.4f, 0.4f), view.handlePosition (PlateView::driverHandle));
    release (onPlate (0.4f, 0.4f));
    EXPECT_NEAR (rawOf (processor, "band1DriverX"), 0.4f, 1e-3f);
}

TEST_F (PlateViewTest, AViewWithNoRoomForThePlateDrawsAndWritesNothing)
{
    // The 12 px margins use up the whole 24 px, which leaves a plate of zero width and height.
    view.setSize (24, 24);
    const auto image = paintAt();
    EXPECT_EQ (countDifferingPixels (image, juce::Image (juce::Image::ARGB, 24, 24, true)), 0);

    // Every handle sits on the empty plate's centre; a drag there must not write a NaN.
    GestureLog gestures (processor);
    press ({ 12, 12 });
    // All four handles are at distance zero here, so the tie goes to the pool as the last one
    // drawn.
    EXPECT_EQ (view.getDraggedHandle(), PlateView::waterHandle);
    dragTo ({ 20, 20 }, { 12, 12 });
    release ({ 20, 20 });
    // Dividing the pointer's offset by a width of zero gives infinity or NaN, so the value has to
    // stay at its default.
    EXPECT_FLOAT_EQ (rawOf (processor, "band1WaterX"), 0.5f);
    EXPECT_TRUE (gestures.allPaired());
}

//==============================================================================
// Pixels, painted at twice the size; each probe sits inside a fill, away from its edges and glyphs.

class PlateViewPixels : public PlateViewTest
{
protected:
    // The base constructor has already set the skin and size. The pool lands on (211.6, 112), and
    // its whole-number y keeps the water line level with the pixel rows.
    PlateViewPixels()
    {
        // Handles spread out on a flat, stiff plate, the pool in the middle at a whole pixel row.
        placeHandles ({ 0.2f, 0.3f }, { 0.8f, 0.3f }, { 0.8f, 0.8f }, { 0.3f, 0.5f });
    }

    /** The pixel 4.5 units below a handle's centre: on its fill, under its label. */
    static juce::Colour fillBelow (const juce::Image& image, Point<float> centre)
    {
        // The factor 2 matches the paint scale. The pool at (211.6, 112) is probed at pixel (423,
        // 233).
        return pixelAt (image, (int) std::floor (2 * centre.x), (int) std::floor (2 * (centre.y + 4.5f)));
    }

    juce::Colour waterColour() const { return laf.skin.colours[14]; }
};

TEST_F (PlateViewPixels, HandlesAreFilledInTheirColours)
{
    const auto image = paintAt (2.0f);
    ImageOnFailure keep (image);
    EXPECT_TRUE (coloursNear (fillBelow (image, view.handlePosition (PlateView::driverHandle)), juce::Colour (0xffd08a4a), 3));
    EXPECT_TRUE (coloursNear (fillBelow (image, view.handlePosition (PlateView::leftPickupHandle)), juce::Colour (0xff5a8dbf), 3));
    EXPECT_TRUE (coloursNear (fillBelow (image, view.handlePosition (PlateView::rightPickupHandle)), juce::Colour (0xff5a8dbf), 3));

    // A dragged handle gets a halo in its colour at 0.35.
    const auto halo = view.handlePosition (PlateView::driverHandle) + Point<float> (0.0f, -10.0f);
    // Taken from the image without a drag, so the halo can be checked as a blend over what was
    // really there, here 10 units above the centre.
    const auto before = pixelAt (image, (int) (2 * halo.x), (int) (2 * halo.y));
    press (view.handlePosition (PlateView::driverHandle));
    // Painted while the button is still held; after the release the halo would be gone. The alpha
    // of 89 below is 0.35 of 255.
    const auto dragged = paintAt (2.0f);
    EXPECT_TRUE (coloursNear (pixelAt (dragged, (int) (2 * halo.x), (int) (2 * halo.y)),
                              before.overlaidWith (juce::Colour (0xffd08a4a).withAlpha ((juce::uint8) 89)), 3));
    release (view.handlePosition (PlateView::driverHandle));
}

TEST_F (PlateViewPixels, WithoutWaterThePoolIsAFaintHandleWithNoLine)
{
    const auto pool = view.handlePosition (PlateView::waterHandle);
    const auto dry = paintAt (2.0f);
    // Moves the pool 0.4 of the width, about 133 units, away, which uncovers the spot where the
    // faint handle was.
    setRaw (processor, "band1WaterX", 0.7f);   // the plate without the handle, for comparison
    const auto bare = paintAt (2.0f);
    setRaw (processor, "band1WaterX", 0.3f);
    ImageOnFailure keep (dry);

    const auto under = fillBelow (bare, pool);
    EXPECT_TRUE (coloursNear (fillBelow (dry, pool), under.overlaidWith (waterColour().withAlpha (0.3f)), 3));

    // Where the line would run there is only plate.
    const int lineX = (int) std::floor (2 * onPlate (0.44f, 0.5f).x), lineY = (int) std::floor (2 * pool.y) - 1;
    EXPECT_TRUE (coloursNear (pixelAt (dry, lineX, lineY), pixelAt (bare, lineX, lineY), 1));
}

TEST_F (PlateViewPixels, WaterDrawsAnOpaqueHandleALineAndTheDrop)
{
    setRaw (processor, "band1Water", 1.0f);
    const auto image = paintAt (2.0f);
    ImageOnFailure keep (image);
    const auto pool = view.handlePosition (PlateView::waterHandle);
    EXPECT_TRUE (coloursNear (fillBelow (image, pool), waterColour(), 3));

    // The line runs 0.18 of the width to the right; its 1-unit core is the water colour.
    const int lineY = (int) std::floor (2 * pool.y) - 1;
    EXPECT_TRUE (coloursNear (pixelAt (image, (int) std::floor (2 * onPlate (0.44f, 0.5f).x), lineY), waterColour(), 3));
    // The line ends at 0.3 + 0.18 = 0.48, so 0.44 is on it and 0.52 is beyond it.
    EXPECT_FALSE (coloursNear (pixelAt (image, (int) std::floor (2 * onPlate (0.52f, 0.5f).x), lineY), waterColour(), 30));

    // At rest the drop sits halfway along the line.
    const auto drop = onPlate (0.39f, 0.5f);
    // Built up in painting order: the line, a faint glow over it, then the nearly opaque, brighter
    // drop.
    const auto expected = waterColour().overlaidWith (waterColour().withAlpha (0.28f))
                              .overlaidWith (waterColour().brighter (0.25f).withAlpha (0.9f));
    EXPECT_TRUE (coloursNear (pixelAt (image, (int) std::floor (2 * drop.x), (int) std::floor (2 * drop.y) - 1), expected, 3));

    // Near the right edge the line turns to the left.
    setRaw (processor, "band1WaterX", 0.85f);
    const auto left = paintAt (2.0f);
    EXPECT_TRUE (coloursNear (pixelAt (left, (int) std::floor (2 * onPlate (0.72f, 0.5f).x), lineY), waterColour(), 3));
}

TEST_F (PlateViewPixels, OrbitRingsStayOnThePlate)
{
    // The left pickup close to the plate's left edge: its ring would reach past it.
    setRaw (processor, "band1PickLX", 0.06f);
    setRaw (processor, "band1PickLY", 0.5f);
    const auto still = paintAt();
    setRaw (processor, "band1Orbit", 1.0f);
    const auto orbiting = paintAt();
    ImageOnFailure keep (orbiting);

    const auto changed = changedPixels (still, orbiting, wholePixels (view.plateBounds()));
    // Shows that rings were painted at all; without them the check for changes outside would pass
    // with nothing drawn.
    EXPECT_GT (changed.inside, 200);
    EXPECT_EQ (changed.outside, 0);
}

} // namespace
