// What the mouse does on the mode display: a click strikes where it was pressed inside the strike
// point's host gestures, a drag beyond 4 px scrapes, markers drag in hit order, path points are
// added, dragged and removed within 2..8, the path ends move the scrape-path parameters only for
// slot 0, presses off the sheet are ignored, and the destructor closes what is open. Requests are
// read from the processor, host gestures through a processor listener.
#include "SheetViewTestSupport.h"

#include <gtest/gtest.h>

#include <memory>

namespace
{

using kestrilon::ScrapeProgram;
using kestrilon::SheetProcessor;
using kestrilon::SheetView2D;
using namespace kestrilon::test;
using Strings = std::vector<juce::String>;

const juce::ModifierKeys rightButton { juce::ModifierKeys::rightButtonModifier };

struct Rig
{
    SheetProcessor processor;
    GestureLog gestures { processor };
    std::unique_ptr<SheetView2D> view = std::make_unique<SheetView2D> (processor);
    int pathChanges = 0;

    Rig()
    {
        view->setSize (440, 440);
        view->onPathChanged = [this] { ++pathChanges; };
    }

    const kestrilon::EditorRequests& requests() const { return processor.editorRequests(); }
    /** A press, drag and release at pixel positions through the view's own mouse handlers. */
    void drag (juce::Point<float> from, juce::Point<float> to, juce::ModifierKeys mods = {}, int steps = 4)
    {
        dragOn (*view, from, to, steps, mods);
    }
    juce::Point<float> px (float x, float y) const { return view->toScreen ({ x, y }); }
    ScrapeProgram scrape (int slot) const { return processor.readScrapeProgramLocked (slot); }
    void setPath (int slot, std::initializer_list<juce::Point<float>> points)
    {
        ScrapeProgram program = scrape (slot);
        program.pointCount = (uint32_t) points.size();
        int i = 0;
        for (auto p : points)
        {
            program.x[i] = p.x;
            program.y[i++] = p.y;
        }
        processor.setScrapeProgram (slot, program);
    }
};

TEST (SheetViewGestures, AClickMovesTheStrikePointInsideGesturesAndRequestsOneStrikeAtThePress)
{
    struct Row
    {
        juce::ModifierKeys mods;
        float velocity;
    };
    const Row rows[] = {
        { {}, 0.8f },
        { juce::ModifierKeys::altModifier, 0.4f },
        { juce::ModifierKeys::commandModifier, 1.0f },
        { juce::ModifierKeys (juce::ModifierKeys::commandModifier | juce::ModifierKeys::altModifier), 1.0f },
    };
    for (const auto& row : rows)
    {
        Rig rig;
        const int before = rig.requests().strikeRequestCount();
        // Pressed at (0.4, 0.6), released 3 px away: still a click, struck where it was pressed.
        rig.drag (rig.px (0.4f, 0.6f), rig.px (0.4f, 0.6f) + juce::Point<float> (3.0f, 0.0f), row.mods);
        EXPECT_EQ (rig.requests().strikeRequestCount(), before + 1);
        const auto strike = rig.requests().lastStrikeRequest();
        EXPECT_NEAR (strike.x, 0.4f, 1e-5);
        EXPECT_NEAR (strike.y, 0.6f, 1e-5);
        EXPECT_FLOAT_EQ (strike.velocity, row.velocity);
        EXPECT_NEAR (rawParameter (rig.processor, "strikeX"), 0.4f, 1e-3);
        EXPECT_NEAR (rawParameter (rig.processor, "strikeY"), 0.6f, 1e-3);
        EXPECT_EQ (rig.gestures.events, (Strings { "+strikeX", "+strikeY", "-strikeX", "-strikeY" }));
        EXPECT_EQ (rig.requests().viewGestureCount(), 0); // no scrape
        EXPECT_FALSE (rig.view->isPressActive());
    }
}

TEST (SheetViewGestures, ADragBeyondFourPixelsScrapesAndEndsWithPressureZero)
{
    Rig rig;
    const auto from = rig.px (0.4f, 0.6f);
    rig.view->handlePress (rig.view->toSheet (from), {});
    rig.view->handleDrag (rig.view->toSheet (from + juce::Point<float> (4.0f, 0.0f))); // 4 px: not yet
    EXPECT_FALSE (rig.view->isScraping());
    EXPECT_EQ (rig.requests().viewGestureCount(), 0);

    rig.view->handleDrag (rig.view->toSheet (from + juce::Point<float> (4.5f, 0.0f)));
    EXPECT_TRUE (rig.view->isScraping());
    auto g = rig.requests().lastViewGesture();
    EXPECT_TRUE (g.active);
    EXPECT_FLOAT_EQ (g.pressure, 1.0f);
    EXPECT_TRUE (rig.view->wantsEveryFrame());

    // Back within 4 px the scrape goes on; off the sheet it is clamped to the edge.
    rig.view->handleDrag (rig.view->toSheet (from));
    rig.view->handleDrag ({ 1.5f, -0.2f });
    g = rig.requests().lastViewGesture();
    EXPECT_TRUE (g.active);
    EXPECT_FLOAT_EQ (g.x, 1.0f);
    EXPECT_FLOAT_EQ (g.y, 0.0f);
    const int drags = rig.requests().viewGestureCount();
    EXPECT_EQ (drags, 3);

    rig.view->handleRelease ({ 0.7f, 0.2f });
    g = rig.requests().lastViewGesture();
    EXPECT_FALSE (g.active);
    EXPECT_FLOAT_EQ (g.pressure, 0.0f);
    EXPECT_NEAR (g.x, 0.7f, 1e-6);
    EXPECT_EQ (rig.requests().viewGestureCount(), drags + 1);
    EXPECT_EQ (rig.requests().strikeRequestCount(), 0); // a scrape strikes nothing
    EXPECT_TRUE (rig.gestures.events.empty());
    EXPECT_FALSE (rig.view->isPressActive());
    EXPECT_FALSE (rig.view->isScraping());
}

TEST (SheetViewGestures, MarkersAreHitWithinEightPixelsLowestIndexFirst)
{
    Rig rig;
    // The left pickup 5 px from the strike point: both within reach, the strike point wins.
    setParameter (rig.processor, "strikeX", 0.5f);
    setParameter (rig.processor, "strikeY", 0.5f);
    const auto strike = rig.px (0.5f, 0.5f);
    const auto pickup = strike + juce::Point<float> (5.0f, 0.0f);
    setParameter (rig.processor, "pickupLX", rig.view->toSheet (pickup).x);
    setParameter (rig.processor, "pickupLY", 0.5f);
    rig.gestures.events.clear();

    struct Row
    {
        juce::Point<float> offset; // from the strike point, px
        int marker;
    };
    const Row rows[] = {
        { { 0.0f, 0.0f }, 0 }, { { 3.0f, 0.0f }, 0 }, { { 0.0f, 8.0f }, 0 }, { { 12.5f, 0.0f }, 1 },
        { { 0.0f, 8.5f }, -1 }, { { -8.5f, 0.0f }, -1 },
    };
    for (const auto& row : rows)
    {
        rig.view->handlePress (rig.view->toSheet (strike + row.offset), {});
        EXPECT_EQ (rig.view->getDraggedMarker(), row.marker) << row.offset.toString();
        EXPECT_EQ (rig.view->isPressActive(), row.marker < 0);
        rig.view->setPathEditMode (false); // ends the press (a click when it was no marker)
        EXPECT_EQ (rig.view->getDraggedMarker(), -1);
    }
}

TEST (SheetViewGestures, DraggingAMarkerMovesItsParametersInsideOneGesture)
{
    Rig rig;
    const int strikes = rig.requests().strikeRequestCount();
    rig.drag (rig.px (0.25f, 0.38f), rig.px (0.1f, 0.9f)); // the left pickup
    EXPECT_NEAR (rawParameter (rig.processor, "pickupLX"), 0.1f, 1e-3);
    EXPECT_NEAR (rawParameter (rig.processor, "pickupLY"), 0.9f, 1e-3);
    EXPECT_EQ (rig.gestures.events, (Strings { "+pickupLX", "+pickupLY", "-pickupLX", "-pickupLY" }));
    EXPECT_EQ (rig.requests().strikeRequestCount(), strikes);

    // Dragged off the sheet, a marker stops at the edge.
    rig.gestures.events.clear();
    rig.drag (rig.px (0.83f, 0.92f), rig.px (1.3f, 1.2f));
    EXPECT_NEAR (rawParameter (rig.processor, "pickupRX"), 1.0f, 1e-6);
    EXPECT_NEAR (rawParameter (rig.processor, "pickupRY"), 1.0f, 1e-6);
    EXPECT_EQ (rig.gestures.events.size(), 4u);
}

TEST (SheetViewGestures, PathEndsMoveTheScrapeParametersInsideGesturesOnlyForSlotZero)
{
    {
        Rig rig;
        rig.drag (rig.px (0.8f, 0.7f), rig.px (0.6f, 0.3f)); // the path's end
        EXPECT_NEAR (rawParameter (rig.processor, "scrapeX1"), 0.6f, 1e-3);
        EXPECT_NEAR (rawParameter (rig.processor, "scrapeY1"), 0.3f, 1e-3);
        const auto program = rig.scrape (0);
        EXPECT_NEAR (program.x[program.pointCount - 1], 0.6f, 1e-3);
        EXPECT_EQ (rig.gestures.events, (Strings { "+scrapeX1", "+scrapeY1", "-scrapeX1", "-scrapeY1" }));
        EXPECT_GT (rig.pathChanges, 0);
    }
    {
        Rig rig;
        rig.setPath (1, { { 0.1f, 0.1f }, { 0.5f, 0.9f } });
        rig.processor.setDesignerEditedSlot (1);
        const float x0 = rawParameter (rig.processor, "scrapeX0");
        rig.drag (rig.px (0.1f, 0.1f), rig.px (0.3f, 0.2f)); // slot 1's start
        const auto program = rig.scrape (1);
        EXPECT_NEAR (program.x[0], 0.3f, 1e-5);
        EXPECT_NEAR (program.y[0], 0.2f, 1e-5);
        EXPECT_FLOAT_EQ (rawParameter (rig.processor, "scrapeX0"), x0);
        EXPECT_TRUE (rig.gestures.events.empty());
        EXPECT_NEAR (rig.scrape (0).x[0], 0.2f, 1e-5); // slot 0 untouched
    }
}

TEST (SheetViewGestures, PathPointsAreInsertedOnTheNearestSegmentDraggedAndRemoved)
{
    Rig rig;
    rig.view->setPathEditMode (true);
    rig.setPath (0, { { 0.2f, 0.2f }, { 0.8f, 0.2f }, { 0.8f, 0.8f } });
    const int revision = rig.processor.scrapeProgramRevision();

    // Beside the second segment (0.8, 0.2) - (0.8, 0.8): inserted as point 2, then dragged.
    rig.view->handlePress ({ 0.75f, 0.5f }, {});
    EXPECT_EQ (rig.view->getDraggedPathPoint(), 2);
    auto program = rig.scrape (0);
    ASSERT_EQ (program.pointCount, 4u);
    EXPECT_NEAR (program.x[2], 0.75f, 1e-5);
    EXPECT_NEAR (program.x[3], 0.8f, 1e-3);
    rig.view->handleDrag ({ 0.6f, 1.4f });
    program = rig.scrape (0);
    EXPECT_NEAR (program.x[2], 0.6f, 1e-5);
    EXPECT_FLOAT_EQ (program.y[2], 1.0f); // clamped to the sheet
    rig.view->handleRelease ({ 0.6f, 1.4f });
    EXPECT_EQ (rig.view->getDraggedPathPoint(), -1);
    EXPECT_EQ (rig.pathChanges, 2);

    // A press on a point only picks it up: nothing is written until it moves.
    const int picked = rig.processor.scrapeProgramRevision();
    EXPECT_GT (picked, revision);
    rig.view->handlePress ({ 0.6f, 1.0f }, {});
    EXPECT_EQ (rig.view->getDraggedPathPoint(), 2);
    EXPECT_EQ (rig.processor.scrapeProgramRevision(), picked);
    rig.view->handleRelease ({ 0.6f, 1.0f });

    // A right-click removes the point under it; later points move down.
    rig.view->handlePress ({ 0.6f, 1.0f }, rightButton);
    rig.view->handleRelease ({ 0.6f, 1.0f });
    program = rig.scrape (0);
    ASSERT_EQ (program.pointCount, 3u);
    EXPECT_NEAR (program.x[2], 0.8f, 1e-3);
    EXPECT_NEAR (program.y[2], 0.8f, 1e-3);
    EXPECT_TRUE (rig.requests().strikeRequestCount() == 0 && rig.requests().viewGestureCount() == 0);
}

TEST (SheetViewGestures, PathEditsStayWithinTwoToEightPoints)
{
    Rig rig;
    rig.view->setPathEditMode (true);

    // Two points: a right-click on one changes nothing.
    int revision = rig.processor.scrapeProgramRevision();
    rig.view->handlePress ({ 0.2f, 0.55f }, rightButton);
    rig.view->handleRelease ({ 0.2f, 0.55f });
    EXPECT_EQ (rig.scrape (0).pointCount, 2u);
    EXPECT_EQ (rig.processor.scrapeProgramRevision(), revision);

    // Eight points: a left click near none of them changes nothing.
    rig.setPath (0, { { 0.1f, 0.1f }, { 0.2f, 0.1f }, { 0.3f, 0.1f }, { 0.4f, 0.1f },
                      { 0.5f, 0.1f }, { 0.6f, 0.1f }, { 0.7f, 0.1f }, { 0.8f, 0.1f } });
    revision = rig.processor.scrapeProgramRevision();
    rig.view->handlePress ({ 0.5f, 0.8f }, {});
    rig.view->handleRelease ({ 0.5f, 0.8f });
    EXPECT_EQ (rig.scrape (0).pointCount, 8u);
    EXPECT_EQ (rig.processor.scrapeProgramRevision(), revision);
    EXPECT_EQ (rig.pathChanges, 0);
}

TEST (SheetViewGestures, PressesOffTheSheetAreIgnored)
{
    Rig rig;
    const auto r = rig.view->getSheetBounds();
    for (auto p : { juce::Point<float> (r.getX() - 2.0f, r.getCentreY()), juce::Point<float> (r.getCentreX(), r.getBottom() + 3.0f),
                    juce::Point<float> (5.0f, 5.0f) })
        clickOn (*rig.view, p);
    for (auto s : { juce::Point<float> (std::nanf (""), 0.5f), juce::Point<float> (0.5f, -0.001f) })
        rig.view->handlePress (s, {});
    EXPECT_FALSE (rig.view->isPressActive());
    rig.view->setPathEditMode (true);
    rig.view->handlePress ({ 1.01f, 0.5f }, {});
    EXPECT_EQ (rig.scrape (0).pointCount, 2u);
    EXPECT_EQ (rig.requests().strikeRequestCount(), 0);
    EXPECT_TRUE (rig.gestures.events.empty());

    // A press too small to hold a sheet is off the sheet, too.
    rig.view->setPathEditMode (false);
    rig.view->setSize (20, 20);
    clickOn (*rig.view, { 10.0f, 10.0f });
    EXPECT_EQ (rig.requests().strikeRequestCount(), 0);
}

TEST (SheetViewGestures, SwitchingPathEditDuringAPressStrikesAtThePress)
{
    Rig rig;
    rig.view->handlePress ({ 0.3f, 0.3f }, juce::ModifierKeys::altModifier);
    rig.view->setPathEditMode (true);
    EXPECT_EQ (rig.requests().strikeRequestCount(), 1);
    EXPECT_NEAR (rig.requests().lastStrikeRequest().x, 0.3f, 1e-6);
    EXPECT_FLOAT_EQ (rig.requests().lastStrikeRequest().velocity, 0.4f);
    EXPECT_TRUE (rig.view->isPathEditMode());
    rig.view->handleDrag ({ 0.9f, 0.9f }); // the mouse still down: nothing more
    rig.view->handleRelease ({ 0.9f, 0.9f });
    EXPECT_EQ (rig.scrape (0).pointCount, 2u);
}

TEST (SheetViewGestures, TheDestructorClosesAMarkerGestureAndEndsARunningScrape)
{
    {
        Rig rig;
        rig.view->handlePress ({ 0.72f, 0.39f }, {}); // the strike point
        EXPECT_EQ (rig.gestures.events, (Strings { "+strikeX", "+strikeY" }));
        rig.view.reset();
        EXPECT_EQ (rig.gestures.events, (Strings { "+strikeX", "+strikeY", "-strikeX", "-strikeY" }));
    }
    {
        Rig rig;
        rig.view->handlePress ({ 0.8f, 0.7f }, {}); // the path end, slot 0
        rig.view->handleDrag ({ 0.7f, 0.7f });
        rig.view.reset();
        EXPECT_EQ (rig.gestures.events, (Strings { "+scrapeX1", "+scrapeY1", "-scrapeX1", "-scrapeY1" }));
    }
    {
        Rig rig;
        rig.view->handlePress ({ 0.4f, 0.6f }, {});
        rig.view->handleDrag ({ 0.5f, 0.6f });
        ASSERT_TRUE (rig.requests().lastViewGesture().active);
        rig.view.reset();
        const auto g = rig.requests().lastViewGesture();
        EXPECT_FALSE (g.active);
        EXPECT_NEAR (g.x, 0.4f, 1e-6);
        EXPECT_FLOAT_EQ (g.pressure, 0.0f);
        EXPECT_EQ (rig.requests().strikeRequestCount(), 0);
    }
    {
        Rig rig; // a plain press neither strikes nor scrapes when the view goes
        rig.view->handlePress ({ 0.4f, 0.6f }, {});
        rig.view.reset();
        EXPECT_EQ (rig.requests().strikeRequestCount(), 0);
        EXPECT_EQ (rig.requests().viewGestureCount(), 0);
    }
}

} // namespace
