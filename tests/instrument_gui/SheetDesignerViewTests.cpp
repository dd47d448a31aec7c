// The scrape designer: ids, tooltips and layout, the readout, "Reset path", the typed duration,
// Play following the engine's snapshots (hand-made and from a running engine), the stop sent on
// destruction, slot changes that keep playback, and slot buttons that never take the focus.

#include "tests/instrument_gui/DesignerTestSupport.h"

#include <gtest/gtest.h>

#include <limits>

namespace kestrilon
{
namespace
{

using test::DesignerRig;
using test::findChild;

// Fixes the ids the other tests look children up by, along with the layout for a designer 440 px
// wide.
TEST (SheetDesignerView, ChildrenIdsTooltipsAndLayout)
{
    DesignerRig rig;
    auto& designer = *rig.designer;
    EXPECT_EQ (designer.getComponentID(), "scrapeDesigner");

    struct Row
    {
        const char* id;
        juce::Rectangle<int> bounds;
        const char* tooltip;
    };
    const char* slotTip = "Three stored scrapes, on keys C2, D2 and E2 of the articulation map.";
    // The top row adds up to the full width: Play ends at 54 and the slots start after a 6 px gap,
    // run side by side from 60 to 132, then Reset takes 138 to 236, the "Duration" label 240 to
    // 302 and the slider 302 to 440. The readout and the timeline follow below, each 4 px under
    // the one above.
    const Row rows[] = {
        { "scrapePlay", { 0, 0, 54, 26 },
          "Plays your designed scrape: the tool follows your path while the pressure follows the timeline. Click Stop "
          "to lift the tool." },
        { "scrapeSlot1", { 60, 0, 24, 26 }, slotTip },
        { "scrapeSlot2", { 84, 0, 24, 26 }, slotTip },
        { "scrapeSlot3", { 108, 0, 24, 26 }, slotTip },
        { "scrapeReset", { 138, 0, 98, 26 },
          "Returns the path to its two default ends while keeping your duration and pressure points." },
        { "scrapeDuration", { 302, 0, 138, 26 },
          "Sets how long your designed scrape lasts. A longer duration moves the tool more slowly along your path." },
        { "scrapeReadout", { 0, 30, 440, 24 },
          "Shows the distance on your current sheet and the requested hand speed, including any speed limit warning." },
        { "scrapeTimeline", { 0, 58, 440, 110 }, nullptr },
    };
    for (const auto& row : rows)
    {
        auto* child = test::findChildById (designer, row.id);
        ASSERT_NE (child, nullptr) << row.id;
        EXPECT_EQ (child->getParentComponent(), &designer) << row.id;
        EXPECT_TRUE (child->isVisible()) << row.id;
        EXPECT_EQ (child->getBounds(), row.bounds) << row.id;
        // The timeline has no tooltip here because its text is checked together with its geometry
        // in the timeline's own tests.
        if (row.tooltip != nullptr)
        {
            EXPECT_EQ (dynamic_cast<juce::SettableTooltipClient*> (child)->getTooltip(), juce::String (row.tooltip)) << row.id;
        }
    }
    for (int i = 1; i <= 3; ++i)
        EXPECT_EQ (findChild<juce::TextButton> (designer, "scrapeSlot" + juce::String (i))->getButtonText(), juce::String (i));
    EXPECT_EQ (findChild<juce::TextButton> (designer, "scrapePlay")->getButtonText(), "Play");
    EXPECT_EQ (findChild<juce::TextButton> (designer, "scrapeReset")->getButtonText(), "Reset path");

    // This label is looked up by its text, since the readout is also a juce::Label among the same
    // children.
    juce::Label* durationLabel = nullptr;
    for (auto* child : designer.getChildren())
        if (auto* label = dynamic_cast<juce::Label*> (child); label != nullptr && label->getText() == "Duration")
            durationLabel = label;
    ASSERT_NE (durationLabel, nullptr);
    EXPECT_EQ (durationLabel->getBounds(), juce::Rectangle<int> (240, 0, 62, 26));
    EXPECT_FLOAT_EQ (durationLabel->getFont().getHeight(), 13.0f);
    // Comparing typeface pointers proves the label uses the very typeface embedded in the
    // look-and-feel, not a system font that happens to look alike.
    EXPECT_EQ (durationLabel->getFont().getTypefacePtr(), rig.laf.getEmbeddedTypeface());

    auto* slider = findChild<juce::Slider> (designer, "scrapeDuration");
    EXPECT_EQ (slider->getSliderStyle(), juce::Slider::LinearHorizontal);
    EXPECT_EQ (slider->getTextBoxPosition(), juce::Slider::TextBoxRight);
    EXPECT_TRUE (slider->isTextBoxEditable());
    EXPECT_EQ (slider->getTextBoxWidth(), 68);
    EXPECT_EQ (slider->getTextBoxHeight(), 24);
    // These limits decide what a typed duration becomes, so the typed-duration test relies on 0.25
    // and 30 as well.
    EXPECT_EQ (slider->getMinimum(), 0.25);
    EXPECT_EQ (slider->getMaximum(), 30.0);
    EXPECT_EQ (slider->getInterval(), 0.01);
    EXPECT_EQ (slider->getTextFromValue (10.0), "10.00 s");
}

// The three buttons act as one choice: the one for the processor's edited slot is on and the
// others are off. They must refuse the keyboard focus both by request and by mouse click.
TEST (SheetDesignerView, SlotButtonsNeverTakeTheFocusAndShowTheActiveSlot)
{
    DesignerRig rig ("neonGrid86");
    const auto fill = tavo_ui::accentFillForWhiteText (rig.laf.skin);
    // The order visits every slot and moves both up and down, so a button left on from the
    // previous choice would be noticed.
    for (int active : { 0, 2, 1 })
    {
        rig.designer->selectSlot (active);
        EXPECT_EQ (rig.processor.getDesignerEditedSlot(), active);
        for (int i = 0; i < 3; ++i)
        {
            auto* button = findChild<juce::TextButton> (*rig.designer, "scrapeSlot" + juce::String (i + 1));
            EXPECT_FALSE (button->getWantsKeyboardFocus());
            EXPECT_FALSE (button->getMouseClickGrabsKeyboardFocus());
            EXPECT_EQ (button->getToggleState(), i == active) << active << " " << i;
            EXPECT_EQ (button->findColour (juce::TextButton::buttonOnColourId), fill);
            EXPECT_EQ (button->findColour (juce::TextButton::textColourOnId), juce::Colours::white);
        }
    }
    // A click on a slot button selects it (and never toggles it off).
    auto* third = findChild<juce::TextButton> (*rig.designer, "scrapeSlot3");
    // The second round clicks a button that is already on. A plain toggle would switch it off
    // there and leave no slot shown as active.
    for (int n = 0; n < 2; ++n)
    {
        // triggerClick only posts the click as a message, so the queue has to be run before the
        // result can be checked.
        third->triggerClick();
        test::dispatchPendingMessages();
        EXPECT_EQ (rig.processor.getDesignerEditedSlot(), 2);
        EXPECT_TRUE (third->getToggleState());
    }
    // Indices outside 0 .. 2 end at the nearest valid slot: 7 gives 2 and -3 gives 0.
    rig.designer->selectSlot (7);
    EXPECT_EQ (rig.processor.getDesignerEditedSlot(), 2);
    rig.designer->selectSlot (-3);
    EXPECT_EQ (rig.processor.getDesignerEditedSlot(), 0);
}

TEST (SheetDesignerView, ReadoutTextWithBothWarnings)
{
    EXPECT_EQ (SheetDesignerView::readoutText (0, 0.6, 10.0), "Scrape 1: path 0.60 m, 0.060 m/s");
    EXPECT_EQ (SheetDesignerView::readoutText (0, 0.6, 1.0), "Scrape 1: path 0.60 m, 0.600 m/s - too fast");
    EXPECT_EQ (SheetDesignerView::readoutText (2, 0.05, 10.0),
               "Scrape 3: path 0.05 m, 0.005 m/s - too slow, the tool stops early");
    EXPECT_EQ (SheetDesignerView::readoutText (1, 5.0, 10.0), "Scrape 2: path 5.00 m, 0.500 m/s"); // 0.5 is not too fast
    EXPECT_EQ (SheetDesignerView::readoutText (1, 0.1, 10.0), "Scrape 2: path 0.10 m, 0.010 m/s"); // 0.01 is not too slow
}

// Path points are fractions of the sheet, so the length in metres depends on the width and height
// parameters as well as on the programme. Selecting a slot refreshes the readout at once, while
// changes made elsewhere arrive with the next timer tick.
TEST (SheetDesignerView, ReadoutMeasuresThePathOnTheCurrentSheet)
{
    DesignerRig rig;
    test::setParameter (rig.processor, "width", 0.6f);
    test::setParameter (rig.processor, "height", 1.2f);

    // Slot 2: across the sheet and back up a quarter of its height: 0.6 m + 0.3 m.
    auto program = rig.stored (2);
    program.pointCount = 3;
    program.x[0] = 0.0f, program.y[0] = 0.5f;
    program.x[1] = 1.0f, program.y[1] = 0.5f;
    program.x[2] = 1.0f, program.y[2] = 0.25f;
    program.duration = 10.0f;
    rig.processor.setScrapeProgram (2, program);
    rig.designer->selectSlot (2);
    EXPECT_EQ (rig.readoutText(), "Scrape 3: path 0.90 m, 0.090 m/s");

    // The sheet grows: the same path is longer on the next tick.
    test::setParameter (rig.processor, "width", 2.0f);
    // The tick is called by hand, so the test does not wait for a real timer. Only the horizontal
    // part grows: 2.0 m + 0.3 m = 2.30 m, still over 10 s.
    rig.designer->timerCallback();
    EXPECT_EQ (rig.readoutText(), "Scrape 3: path 2.30 m, 0.230 m/s");

    program.duration = 1.0f;
    // Stored straight in the processor, past the designer, as a change from outside would be. The
    // tick has to bring both the readout and the duration slider up to date.
    rig.processor.setScrapeProgram (2, program);
    rig.designer->timerCallback();
    EXPECT_EQ (rig.readoutText(), "Scrape 3: path 2.30 m, 2.300 m/s - too fast");
    EXPECT_EQ (findChild<juce::Slider> (*rig.designer, "scrapeDuration")->getValue(), 1.0);

    const auto& skin = rig.laf.skin;
    const auto ink = tavo_ui::pickContrastingColour (skin.colours[0], 4.5, skin.colours[7], { skin.colours[6] });
    auto* slider = findChild<juce::Slider> (*rig.designer, "scrapeDuration");
    EXPECT_EQ (findChild<juce::Label> (*rig.designer, "scrapeReadout")->findColour (juce::Label::textColourId), ink);
    EXPECT_EQ (slider->findColour (juce::Slider::textBoxTextColourId), ink);
    EXPECT_EQ (slider->findColour (juce::Slider::thumbColourId), ink);
    // The track and the background use the same ink at about 60 and 20 per cent opacity (0x99 and
    // 0x33 of 255), so both follow the skin along with the text.
    EXPECT_EQ (slider->findColour (juce::Slider::trackColourId), ink.withAlpha ((juce::uint8) 0x99));
    EXPECT_EQ (slider->findColour (juce::Slider::backgroundColourId), ink.withAlpha ((juce::uint8) 0x33));
}

// A NaN size would make the path length, the speed and both warning comparisons meaningless, so
// the readout falls back to the default width and height.
TEST (SheetDesignerView, ASheetSizeThatIsNotANumberMeasuresTheDefaultSheet)
{
    // A host can send a NaN that JUCE's clamp lets through into the raw value.
    DesignerRig rig;
    // Taken before the sizes are spoiled, so the expected text comes from the designer itself and
    // needs no copy of the default sizes.
    rig.designer->timerCallback();
    const auto withDefaults = rig.readoutText();
    ASSERT_TRUE (withDefaults.startsWith ("Scrape 1: path "));
    // Writing to the raw value skips the parameter's own conversion and range, which is how the
    // NaN gets to the designer unchanged.
    for (const char* id : { "width", "height" })
        rig.processor.parameterTree().getRawParameterValue (id)->store (std::numeric_limits<float>::quiet_NaN());
    rig.designer->timerCallback();
    EXPECT_EQ (rig.readoutText(), withDefaults);
}

// Slot 0 has its two path ends mirrored in four parameters, so a reset there has to move them too.
// The other slots have no parameters, and resetting them must not disturb those of slot 0.
TEST (SheetDesignerView, ResetPathMovesTheParametersOnlyForSlotZero)
{
    const char* pathIds[] = { "scrapeX0", "scrapeY0", "scrapeX1", "scrapeY1" };
    for (int slot : { 0, 1, 2 })
    {
        DesignerRig rig;
        auto program = rig.stored (slot);
        // Four points, none on a default end, so the test sees both the drop to two points and the
        // new positions.
        program.pointCount = 4;
        const float xs[] = { 0.1f, 0.3f, 0.6f, 0.9f }, ys[] = { 0.2f, 0.8f, 0.4f, 0.1f };
        for (int i = 0; i < 4; ++i)
            program.x[i] = xs[i], program.y[i] = ys[i];
        program.duration = 4.5f;
        rig.processor.setScrapeProgram (slot, program);
        rig.storeCurve (slot, { { 0.0f, 0.3f }, { 0.7f, 0.9f }, { 1.0f, 0.2f } }, 4.5f);
        rig.designer->selectSlot (slot);
        // Read after the slot has been filled and selected, so that for slots 1 and 2 any later
        // difference is due to the reset.
        float before[4];
        for (int k = 0; k < 4; ++k)
            before[k] = test::rawParameter (rig.processor, pathIds[k]);

        findChild<juce::TextButton> (*rig.designer, "scrapeReset")->triggerClick();
        test::dispatchPendingMessages();

        const auto after = rig.stored (slot);
        EXPECT_EQ (after.pointCount, 2u) << slot;
        EXPECT_FLOAT_EQ (after.x[0], 0.2f);
        EXPECT_FLOAT_EQ (after.y[0], 0.55f);
        EXPECT_FLOAT_EQ (after.x[1], 0.8f);
        EXPECT_FLOAT_EQ (after.y[1], 0.7f);
        // The entries behind the two remaining points are cleared, so nothing of the old path is
        // left in the arrays.
        EXPECT_EQ (after.x[2], 0.0f);
        EXPECT_EQ (after.duration, 4.5f);
        EXPECT_EQ (after.pressureCount, 3u);
        EXPECT_FLOAT_EQ (after.p[1], 0.9f);
        // The reset counts as one change, even for slot 0, where four parameters move along with
        // it.
        EXPECT_EQ (rig.changes, 1);
        const float expected[] = { 0.2f, 0.55f, 0.8f, 0.7f };
        for (int k = 0; k < 4; ++k)
        {
            const float now = test::rawParameter (rig.processor, pathIds[k]);
            // Slot 0 is compared with a small tolerance, as a parameter may round the value it is
            // given. For the other slots the values must be exactly the ones read before.
            if (slot == 0)
                EXPECT_NEAR (now, expected[k], 1e-6f) << pathIds[k];
            else
                EXPECT_EQ (now, before[k]) << slot << " " << pathIds[k];
        }
    }
}

// Typed text passes through the slider, which reads the number and limits it to its range, before
// the duration is stored in the selected slot.
TEST (SheetDesignerView, TypedDurationIsStoredWithinItsRange)
{
    DesignerRig rig;
    rig.designer->selectSlot (1);
    auto* slider = findChild<juce::Slider> (*rig.designer, "scrapeDuration");
    juce::Label* box = nullptr;
    // JUCE builds the slider's text box as a Label child without a public accessor, so it is
    // picked out by its type.
    for (auto* child : slider->getChildren())
        if (auto* label = dynamic_cast<juce::Label*> (child))
            box = label;
    ASSERT_NE (box, nullptr);
    ASSERT_TRUE (box->isEditable());

    struct Case
    {
        const char* typed;
        float stored;
    };
    for (const auto& c : { Case { "45", 30.0f }, Case { "0.1", 0.25f }, Case { "12.5 s", 12.5f }, Case { "-3", 0.25f },
                           Case { "30.004", 30.0f }, Case { "7", 7.0f } })
    {
        // The synchronous notification makes the slider take the text as if it had been typed and
        // confirmed, so the stored value can be checked right away. "45" and "30.004" stop at 30,
        // "0.1" and "-3" at 0.25, and the unit in "12.5 s" is accepted.
        box->setText (c.typed, juce::sendNotificationSync);
        EXPECT_FLOAT_EQ (rig.stored (1).duration, c.stored) << c.typed;
        EXPECT_FLOAT_EQ ((float) slider->getValue(), c.stored) << c.typed;
    }
    // Slot 1 is the selected one, so slot 0 has to keep its 10 s.
    EXPECT_FLOAT_EQ (rig.stored (0).duration, 10.0f);
    EXPECT_GE (rig.changes, 4);
}

// The button text and the play request are two separate states. The text follows the latest new
// snapshot, while the request lasts from the press until a snapshot has shown the scrape running
// and a later one shows it stopped. That keeps a snapshot from before the start from being taken
// for the end.
TEST (SheetDesignerView, PlayFollowsTheSnapshotsTheSheetViewShows)
{
    DesignerRig rig;
    // The request log belongs to the processor, so this reference can still be read after the
    // designer has been destroyed.
    const auto& requests = rig.processor.editorRequests();
    rig.designer->selectSlot (1);
    const int before = requests.designerPlaybackCount();

    rig.designer->togglePlay();
    EXPECT_EQ (rig.playText(), "Stop"); // at once
    EXPECT_EQ (requests.designerPlaybackCount(), before + 1);
    EXPECT_TRUE (requests.lastDesignerPlayback().playing);
    EXPECT_EQ (requests.lastDesignerPlayback().slot, 1);

    rig.designer->timerCallback(); // no new snapshot: the press stands
    EXPECT_EQ (rig.playText(), "Stop");

    rig.showSnapshot (1, false); // the request is still on its way
    rig.designer->timerCallback();
    // The text drops back to "Play" because the snapshot says nothing is running, but the request
    // stands, since no running snapshot has been seen yet.
    EXPECT_EQ (rig.playText(), "Play");
    EXPECT_TRUE (rig.designer->isPlayRequested());

    rig.showSnapshot (2, true, 0.5f);
    rig.designer->timerCallback();
    EXPECT_EQ (rig.playText(), "Stop");
    EXPECT_TRUE (rig.designer->isPlayRequested());

    rig.showSnapshot (3, false); // the programme ended by itself
    rig.designer->timerCallback();
    EXPECT_EQ (rig.playText(), "Play");
    // Running and then stopped has now been seen, which ends the request. The destructor sends a
    // stop only while a request stands, so the count below must not move.
    EXPECT_FALSE (rig.designer->isPlayRequested());

    const int count = requests.designerPlaybackCount();
    rig.designer.reset(); // nothing left to stop
    EXPECT_EQ (requests.designerPlaybackCount(), count);
}

// A scrape started from the designer must not go on after its Stop button is gone, so the
// destructor stops it unless its end has already been seen.
TEST (SheetDesignerView, DestroyingAfterAPlayNotSeenToEndSendsOneStop)
{
    struct Case
    {
        const char* what;
        std::vector<std::pair<uint64_t, bool>> snapshots;
    };
    // In the last case the second snapshot says stopped but carries the same id as the first, so
    // the tick treats it as already seen and the request stands.
    for (const auto& c : { Case { "no snapshot yet", {} }, Case { "not yet running", { { 1, false } } },
                           Case { "running", { { 1, false }, { 2, true } } },
                           Case { "running, same snapshot again", { { 1, true }, { 1, false } } } })
    {
        DesignerRig rig;
        const auto& requests = rig.processor.editorRequests();
        rig.designer->selectSlot (2);
        rig.designer->togglePlay();
        for (const auto& [id, running] : c.snapshots)
        {
            rig.showSnapshot (id, running);
            rig.designer->timerCallback();
        }
        // Taken just before the destruction, so the play request itself is not counted and exactly
        // one stop has to follow.
        const int count = requests.designerPlaybackCount();
        rig.designer.reset();
        EXPECT_EQ (requests.designerPlaybackCount(), count + 1) << c.what;
        EXPECT_FALSE (requests.lastDesignerPlayback().playing) << c.what;
        // The stop carries slot 0 although slot 2 was playing, so the slot of a stop request says
        // nothing about which scrape it ends.
        EXPECT_EQ (requests.lastDesignerPlayback().slot, 0) << c.what;
        // The sheet view outlives the designer, so the callback has to be cleared or a later path
        // edit would call into a destroyed object.
        EXPECT_FALSE ((bool) rig.view.onPathChanged) << c.what;
    }
}

// The second press has already sent the stop, so the destructor must not send another.
TEST (SheetDesignerView, StopSendsTheStopAndClearsTheRequest)
{
    DesignerRig rig;
    const auto& requests = rig.processor.editorRequests();
    rig.designer->togglePlay();
    rig.designer->togglePlay();
    EXPECT_EQ (rig.playText(), "Play");
    EXPECT_FALSE (requests.lastDesignerPlayback().playing);
    EXPECT_FALSE (rig.designer->isPlayRequested());
    const int count = requests.designerPlaybackCount();
    rig.designer.reset();
    EXPECT_EQ (requests.designerPlaybackCount(), count);
}

// A running scrape that the designer did not start still turns the button into Stop. The press is
// judged by what is running, not by whether a request stands, so it sends a stop instead of
// starting a second scrape.
TEST (SheetDesignerView, AScrapePlayedFromAKeyShowsStopAndPressingItStops)
{
    DesignerRig rig;
    const auto& requests = rig.processor.editorRequests();
    rig.showSnapshot (5, true, 1.0f);
    rig.designer->timerCallback();
    EXPECT_EQ (rig.playText(), "Stop");

    findChild<juce::TextButton> (*rig.designer, "scrapePlay")->triggerClick();
    test::dispatchPendingMessages();
    EXPECT_EQ (rig.playText(), "Play");
    EXPECT_FALSE (requests.lastDesignerPlayback().playing);
    EXPECT_FALSE (rig.designer->isPlayRequested());
}

// Selecting a slot changes what is shown and edited, not what is heard. No playback request may be
// sent, and the request already standing must survive, so that the end of the scrape is still
// recognised.
TEST (SheetDesignerView, ASlotChangeKeepsPlayback)
{
    DesignerRig rig;
    const auto& requests = rig.processor.editorRequests();
    // Four points and 3 s set slot 2 apart from the other slots' defaults, so the checks below can
    // tell that its contents are really shown.
    rig.storeCurve (2, { { 0.0f, 0.1f }, { 0.5f, 0.9f }, { 0.75f, 0.2f }, { 1.0f, 0.4f } }, 3.0f);
    rig.designer->togglePlay();
    rig.showSnapshot (1, true, 0.2f);
    rig.designer->timerCallback();
    const int count = requests.designerPlaybackCount();

    rig.designer->selectSlot (2);
    EXPECT_EQ (requests.designerPlaybackCount(), count);
    EXPECT_EQ (rig.playText(), "Stop");
    EXPECT_TRUE (rig.designer->isPlayRequested());
    EXPECT_TRUE (rig.readoutText().startsWith ("Scrape 3: "));
    EXPECT_EQ (findChild<juce::Slider> (*rig.designer, "scrapeDuration")->getValue(), 3.0);
    EXPECT_EQ (rig.designer->readActiveProgram().pressureCount, 4u);
}

// A drag holds only a point index, which would mean a different point once another slot is shown.
// Both drags therefore end on a slot change, or the next mouse move would edit the new slot by
// accident. Path editing itself stays switched on.
TEST (SheetDesignerView, ASlotChangeEndsThePressOnTheSheetAndTheTimelinesDrag)
{
    DesignerRig rig;
    // The view needs a size before its markers have positions that a press can hit.
    rig.view.setBounds (0, 0, 300, 300);
    rig.view.setPathEditMode (true);
    rig.view.handlePress (rig.view.markerPosition (SheetView2D::pathEndMarker), {});
    auto& timeline = rig.timeline();
    timeline.mouseDown (test::makeMouseEvent (timeline, timeline.pointPosition (0.1f, 1.0f),
                                              juce::ModifierKeys::leftButtonModifier));
    ASSERT_EQ (timeline.getDragIndex(), 1);

    rig.designer->selectSlot (1);
    EXPECT_FALSE (rig.view.isPressActive());
    EXPECT_EQ (rig.view.getDraggedPathPoint(), -1);
    EXPECT_TRUE (rig.view.isPathEditMode());
    EXPECT_EQ (timeline.getDragIndex(), -1);
}

// The designer installs this callback on the sheet view, and calling it directly stands for a
// finished path edit there. It has to reach the designer's own listener exactly once.
TEST (SheetDesignerView, APathEditOnTheSheetIsAnnounced)
{
    DesignerRig rig;
    ASSERT_TRUE ((bool) rig.view.onPathChanged);
    rig.view.onPathChanged();
    EXPECT_EQ (rig.changes, 1);
}

// Runs the whole loop on the test's thread: the press becomes a request, processBlock acts on it
// and publishes a snapshot, the view shows it and the tick updates the button. Nothing runs in
// parallel, so the result does not depend on timing.
TEST (SheetDesignerView, PlayFollowsARunningEngine)
{
    DesignerRig rig;
    auto& processor = rig.processor;
    test::setParameter (processor, "width", 0.4f);
    test::setParameter (processor, "height", 0.4f);
    rig.storeCurve (1, { { 0.0f, 1.0f }, { 1.0f, 1.0f } }, 0.25f);
    rig.designer->selectSlot (1);
    processor.prepareToPlay (48000.0, 512);

    juce::AudioBuffer<float> audio (2, 512);
    juce::MidiBuffer midi;
    // One block, then what the engine published reaches the display as the sheet view frame would
    // bring it, and the designer ticks.
    auto block = [&] {
        processor.processBlock (audio, midi);
        sheet::SheetModeSnapshot snapshot;
        // When there is nothing new to read, the view keeps its last frame and the designer ticks
        // anyway, as it would between two published snapshots.
        if (processor.modeSnapshots().read (snapshot))
        {
            DisplayFrame frame;
            frame.snapshot = snapshot;
            rig.view.setDisplayFrame (frame);
        }
        rig.designer->timerCallback();
    };
    // Runs blocks until the display shows the wanted state and stops at the first match. The limit
    // turns an engine that never gets there into a failed test instead of an endless loop, and a
    // frame with id 0 does not count as an answer.
    auto engineShows = [&] (bool running, int blocks) {
        for (int b = 0; b < blocks; ++b)
        {
            block();
            const auto& shown = rig.view.shownFrame().snapshot;
            if (shown.id != 0 && shown.programmePlaying == running)
                return true;
        }
        return false;
    };

    rig.designer->togglePlay();
    ASSERT_TRUE (engineShows (true, 40));
    EXPECT_EQ (rig.playText(), "Stop");
    EXPECT_TRUE (rig.designer->isPlayRequested());
    EXPECT_GT (rig.view.shownFrame().snapshot.programmeTime, 0.0f);

    // A quarter of a second is about 24 blocks: the scrape ends by itself and the button follows.
    ASSERT_TRUE (engineShows (false, 200));
    EXPECT_EQ (rig.playText(), "Play");
    EXPECT_FALSE (rig.designer->isPlayRequested());

    // Play, then Stop while it runs: the engine stops and the button stays at "Play".
    rig.designer->togglePlay();
    ASSERT_TRUE (engineShows (true, 40));
    rig.designer->togglePlay();
    EXPECT_EQ (rig.playText(), "Play");
    ASSERT_TRUE (engineShows (false, 40));
    // 40 blocks are longer than the whole programme, so a stopped engine alone would prove little.
    // A programme time below 0.25 s shows that it was cut short by the stop and did not run to its
    // end.
    EXPECT_LT (rig.view.shownFrame().snapshot.programmeTime, 0.25f);
    EXPECT_EQ (rig.playText(), "Play");
    processor.releaseResources();
}

} // namespace
} // namespace kestrilon
