// The crossover divider: one host gesture per drag, an octave per 72 units, arrows with and
// without Shift, Return or Space opening the text field, a double-click that never drags, typed
// entry through the frequency parser and the divider's clamp, the gesture a destructor closes,
// and the active state's pixels.
#include "reverb/CrossoverDivider.h"
#include "reverb/FrequencyText.h"
#include "reverb/KestrilonProcessor.h"
#include "tests/support/GestureLog.h"
#include "tests/support/GuiTestSupport.h"
#include "tavo_ui/lookandfeel/TavoLookAndFeel.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

namespace
{

using kestrilon::CrossoverDivider;
using namespace kestrilon::test;

// Default bounds for the fixture's clamp, wide enough that only the typed-entry cases "3" and
// "20k" run into them; the other tests either stay inside or narrow the bounds themselves.
constexpr float lowest = 25.198421f, highest = 15874.01f;

// Member order matters here. The divider is declared last, so it is destroyed first, while the
// processor, the gesture log and the bounds its clamp reads are still alive; its destructor can
// then still close a host gesture and have it logged.
struct DividerTest : ::testing::Test
{
    kestrilon::KestrilonProcessor processor;
    juce::RangedAudioParameter& xover = *processor.parameters.getParameter ("xover2");
    GestureLog gestures { processor };
    // The clamp lambda captures the fixture and reads these at each call, so a test can move a
    // bound after the divider has been built and the next drag, key or typed entry obeys it.
    float lower = lowest, upper = highest;
    int clampCalls = 0, changes = 0;
    std::unique_ptr<CrossoverDivider> divider;

    DividerTest()
    {
        // A stand-in for the editor's clamp: keeps the value between two bounds the test moves.
        divider = std::make_unique<CrossoverDivider> (processor.parameters, "xover2", "Lo-mid to hi-mid boundary",
                                                      [this] (float hz) { ++clampCalls; return juce::jlimit (lower, upper, hz); });
        // Installed after construction, so nothing the constructor does is counted. Tests that
        // check the count still set it to zero first, to measure from a known point.
        divider->onChange = [this] { ++changes; };
        // The size fixes the geometry used below: the value label becomes 54 x 18, and (36, 11),
        // where the mouse tests press, is the centre.
        divider->setBounds (0, 0, 72, 22);
        show (1000.0f);
    }

    /** What the editor's timer does: show the parameter's frequency. */
    void show (float hz)
    {
        // Only the divider's display changes; the parameter keeps its old value. A test that needs
        // both to agree must also set the parameter. The label text is set without notification so
        // that it is not taken for a typed entry.
        divider->frequency = hz;
        divider->valueLabel.setText (kestrilon::formatFrequency (hz), juce::dontSendNotification);
    }

    float value() const { return processor.parameters.getRawParameterValue ("xover2")->load(); }

    juce::MouseEvent event (juce::Point<float> at, juce::Point<float> down, int clicks = 1)
    {
        return makeMouseEvent (*divider, at, juce::ModifierKeys::leftButtonModifier, clicks, down, at != down);
    }

    // Sends one press, evenly spaced moves and a release, each position measured from the press:
    // with dx = 72 and four steps the moves lie at 18, 36, 54 and 72. The constant 3 units of
    // vertical travel must not affect the result.
    void drag (float dx, int steps = 4)
    {
        const juce::Point<float> from (36.0f, 11.0f);
        divider->mouseDown (event (from, from));
        for (int i = 1; i <= steps; ++i)
            divider->mouseDrag (event (from + juce::Point<float> (dx * (float) i / (float) steps, 3.0f), from));
        divider->mouseUp (event (from + juce::Point<float> (dx, 3.0f), from));
    }

    bool press (int key, juce::ModifierKeys mods = {}) { return divider->keyPressed (juce::KeyPress (key, mods, 0)); }

    /** Types into the open text field and commits it as Return would. */
    void type (const juce::String& text)
    {
        auto* editor = divider->valueLabel.getCurrentTextEditor();
        // A failed assertion leaves only this helper, not the calling test, so the caller's later
        // checks still run.
        ASSERT_NE (editor, nullptr);
        editor->setText (text, false);
        // The argument means "discard", so false keeps the typed text and sends it through the
        // label's normal commit path.
        divider->valueLabel.hideEditor (false);
    }
};

TEST_F (DividerTest, DescribesItselfAndItsValueLabel)
{
    EXPECT_EQ (divider->getTitle(), "Lo-mid to hi-mid boundary");
    EXPECT_EQ (divider->getDescription(), "Drag horizontally or press Return to type the crossover frequency");
    EXPECT_EQ (divider->getTooltip(),
               "Where one plate hands over to the next. Drag left or right, or double-click to type a frequency.");
    EXPECT_TRUE (divider->getWantsKeyboardFocus());
    EXPECT_EQ (divider->getMouseCursor(), juce::MouseCursor (juce::MouseCursor::LeftRightResizeCursor));

    auto& label = divider->valueLabel;
    EXPECT_EQ (label.getBounds(), juce::Rectangle<int> (9, 2, 54, 18));
    EXPECT_EQ (label.getJustificationType(), juce::Justification::centred);
    EXPECT_EQ (label.getBorderSize(), juce::BorderSize<int>());
    EXPECT_FALSE (label.isEditableOnSingleClick());
    EXPECT_TRUE (label.isEditableOnDoubleClick());
    // Both flags start as the opposite of what is expected, so the checks cannot pass unless the
    // label really fills them in. Clicks on the label's own area fall through to the divider and
    // can start a drag, while its child text editor still receives the mouse.
    bool self = true, children = false;
    label.getInterceptsMouseClicks (self, children);
    EXPECT_FALSE (self);
    EXPECT_TRUE (children);
    EXPECT_EQ (label.getFont().getHeight(), 9.0f);
    EXPECT_TRUE (label.getFont().isBold());
    const auto& colours = tavo_ui::defaultSkin().colours;
    EXPECT_EQ (label.findColour (juce::Label::textColourId), colours[6].withAlpha ((juce::uint8) 199));
    EXPECT_EQ (label.findColour (juce::Label::outlineWhenEditingColourId), colours[9]);

    // Taking the margins from 10 x 3 would give -8 x -1; the label's size must stop at zero
    // instead of going negative.
    divider->setBounds (0, 0, 10, 3);
    EXPECT_EQ (label.getBounds(), juce::Rectangle<int> (9, 2, 0, 0));
}

TEST_F (DividerTest, ADragIsOneGestureAnOctavePerSeventyTwoUnits)
{
    changes = 0;
    drag (72.0f);
    // 72 units are one octave, so 1000 Hz becomes 1000 * 2^(72/72) = 2000 Hz.
    EXPECT_NEAR (value(), 2000.0f, 0.01f);
    EXPECT_NEAR (divider->frequency, 2000.0f, 0.01f);
    EXPECT_EQ (divider->valueLabel.getText(), "2 kHz");
    EXPECT_EQ (gestures.begins ("xover2"), 1);
    EXPECT_EQ (gestures.ends ("xover2"), 1);
    EXPECT_GE (gestures.changes ("xover2"), 4);
    EXPECT_FALSE (divider->isDragging());
    EXPECT_GE (changes, 5);   // every step and the release

    show (2000.0f);
    // Two octaves down from the shown 2000 Hz: 2000 * 2^(-144/72) = 500 Hz. The gesture counts are
    // running totals, hence 2 after the second drag.
    drag (-144.0f);
    EXPECT_NEAR (value(), 500.0f, 0.01f);
    EXPECT_EQ (gestures.begins ("xover2"), 2);
    EXPECT_EQ (gestures.ends ("xover2"), 2);

    // The distance is rounded to whole units and the drag starts from the frequency at the press.
    show (500.0f);
    // 36.4 units round to 36, half an octave, giving about 707.11 Hz. Without the rounding the
    // result would be about 709.8 Hz, well outside the tolerance.
    drag (36.4f, 1);
    EXPECT_NEAR (value(), 500.0f * std::sqrt (2.0f), 0.01f);
}

TEST_F (DividerTest, DragsAndKeysPassThroughTheClamp)
{
    // The drag asks for 1000 * 2^2 = 4000 Hz and has to stop at this bound.
    upper = 1587.4f;
    drag (144.0f);
    EXPECT_NEAR (value(), 1587.4f, 0.01f);
    EXPECT_EQ (divider->valueLabel.getText(), "1.59 kHz");

    // The divider now sits exactly on the lower bound. A semitone down would be about 755 Hz, so
    // the clamp returns 800 Hz, and the key still counts as handled. The parameter was left at
    // 1587.4 Hz by the drag, so reading 800 proves that the press wrote it.
    lower = 800.0f;
    show (800.0f);
    EXPECT_TRUE (press (juce::KeyPress::leftKey));
    EXPECT_NEAR (value(), 800.0f, 0.01f);
    EXPECT_EQ (divider->valueLabel.getText(), "800 Hz");
}

TEST_F (DividerTest, ArrowsMoveASemitoneOrATenthWithShift)
{
    // A semitone is a factor of 2^(1/12), about 1.05946, and a tenth of one is 2^(1/120), about
    // 1.00579; the left arrow divides by the same factor. Ctrl does not change the step.
    const struct { int key; juce::ModifierKeys mods; float expected; } cases[] = {
        { juce::KeyPress::rightKey, {}, 1059.46f },
        { juce::KeyPress::rightKey, juce::ModifierKeys::shiftModifier, 1005.79f },
        { juce::KeyPress::leftKey, {}, 943.87f },
        { juce::KeyPress::leftKey, juce::ModifierKeys::shiftModifier, 994.24f },
        { juce::KeyPress::rightKey, juce::ModifierKeys::ctrlModifier, 1059.46f },
    };
    int gestureCount = 0;
    for (const auto& c : cases)
    {
        show (1000.0f);
        // Puts the parameter back as well, since show() moves only the divider. This write opens
        // no gesture, so the count taken next isolates the key press.
        xover.setValueNotifyingHost (xover.convertTo0to1 (1000.0f));
        const int begins = gestures.begins ("xover2");
        EXPECT_TRUE (press (c.key, c.mods));
        EXPECT_NEAR (value(), c.expected, 0.01f);
        EXPECT_NEAR (divider->frequency, c.expected, 0.01f);
        EXPECT_EQ (divider->valueLabel.getText(), kestrilon::formatFrequency (divider->frequency));
        EXPECT_EQ (gestures.begins ("xover2"), begins + 1);   // a complete gesture per press
        EXPECT_EQ (gestures.ends ("xover2"), gestures.begins ("xover2"));
        ++gestureCount;
    }
    EXPECT_EQ (gestures.begins ("xover2"), gestureCount);
    // Keys the divider does not use must return false, which lets JUCE offer them to parent
    // components.
    EXPECT_FALSE (press (juce::KeyPress::upKey));
    EXPECT_FALSE (press ('a'));
}

TEST_F (DividerTest, ReturnOrSpaceWithoutModifiersOpensTheTextFieldWithItsTextSelected)
{
    for (const int key : { (int) juce::KeyPress::returnKey, (int) juce::KeyPress::spaceKey })
        for (const auto mods : { juce::ModifierKeys (juce::ModifierKeys::shiftModifier),
                                 juce::ModifierKeys (juce::ModifierKeys::ctrlModifier),
                                 juce::ModifierKeys (juce::ModifierKeys::altModifier) })
        {
            EXPECT_FALSE (press (key, mods));
            EXPECT_FALSE (divider->valueLabel.isBeingEdited());
        }

    EXPECT_TRUE (press (juce::KeyPress::returnKey));
    ASSERT_TRUE (divider->valueLabel.isBeingEdited());
    auto* editor = divider->valueLabel.getCurrentTextEditor();
    ASSERT_NE (editor, nullptr);
    EXPECT_EQ (editor->getText(), "1 kHz");
    // The range 0 to 5 covers all five characters of "1 kHz", so the first key typed replaces the
    // whole value.
    EXPECT_EQ (editor->getHighlightedRegion(), juce::Range<int> (0, 5));
    // Closing with true discards the edit, so the second key starts from a closed field and no
    // value is written; the gesture count at the end relies on this.
    divider->valueLabel.hideEditor (true);

    EXPECT_TRUE (press (juce::KeyPress::spaceKey));
    EXPECT_TRUE (divider->valueLabel.isBeingEdited());
    divider->valueLabel.hideEditor (true);
    EXPECT_EQ (gestures.begins ("xover2"), 0);
}

TEST_F (DividerTest, ADoubleClickOpensTheFieldAndNeverDrags)
{
    const juce::Point<float> at (36.0f, 11.0f);
    // Replays the order in which JUCE delivers a double-click: press, release, a second press with
    // a click count of 2, the double-click callback, then the last release.
    divider->mouseDown (event (at, at, 1));
    divider->mouseUp (event (at, at, 1));
    divider->mouseDown (event (at, at, 2));
    EXPECT_FALSE (divider->isDragging()) << "the second press of a double-click";
    divider->mouseDoubleClick (event (at, at, 2));
    divider->mouseUp (event (at, at, 2));
    EXPECT_TRUE (divider->valueLabel.isBeingEdited());
    // The first press may open a gesture, so only the balance is checked: whatever was begun must
    // have ended, without any value being written.
    EXPECT_EQ (gestures.begins ("xover2"), gestures.ends ("xover2"));
    EXPECT_EQ (gestures.changes ("xover2"), 0);

    // While the field is open a press does not start a drag.
    const int begins = gestures.begins ("xover2");
    // The field is still open from the double-click above. Outside editing, this 72-unit move
    // would double the frequency.
    divider->mouseDown (event (at, at, 1));
    divider->mouseDrag (event (at + juce::Point<float> (72.0f, 0.0f), at));
    EXPECT_FALSE (divider->isDragging());
    EXPECT_EQ (gestures.begins ("xover2"), begins);
    EXPECT_EQ (gestures.changes ("xover2"), 0);
    divider->valueLabel.hideEditor (true);
}

TEST_F (DividerTest, TypedTextIsParsedClampedAndWrittenAsOneGesture)
{
    // Covers the suffix in either case, surrounding spaces, a plain number and exponent notation.
    // The last two are readable but out of range, so they land on the bounds instead of being
    // rejected.
    const struct { const char* text; float hz; const char* shown; } accepted[] = {
        { "1.2k", 1200.0f, "1.2 kHz" },  { " 1.2KHZ ", 1200.0f, "1.2 kHz" }, { "1200", 1200.0f, "1.2 kHz" },
        { "250hz", 250.0f, "250 Hz" },    { "1e3", 1000.0f, "1 kHz" },        { "20k", highest, "15.9 kHz" },
        { "3", lowest, "25.2 Hz" },
    };
    for (const auto& c : accepted)
    {
        show (500.0f);
        xover.setValueNotifyingHost (xover.convertTo0to1 (500.0f));
        const int begins = gestures.begins ("xover2");
        divider->showTextEditor();
        type (c.text);
        EXPECT_NEAR (value(), c.hz, 0.01f) << c.text;
        EXPECT_EQ (divider->valueLabel.getText(), c.shown) << c.text;
        EXPECT_EQ (gestures.begins ("xover2"), begins + 1) << c.text;
        EXPECT_EQ (gestures.ends ("xover2"), gestures.begins ("xover2")) << c.text;
    }

    // A value beyond the neighbour is read and then held at the clamp.
    upper = 4000.0f;
    show (1000.0f);
    divider->showTextEditor();
    type ("6k");
    EXPECT_NEAR (value(), 4000.0f, 0.01f);
    EXPECT_EQ (divider->valueLabel.getText(), "4 kHz");
}

TEST_F (DividerTest, UnreadableTextRestoresTheLabelAndChangesNothing)
{
    xover.setValueNotifyingHost (xover.convertTo0to1 (1000.0f));
    show (1000.0f);
    // Both baselines are taken after the parameter is set, so that write is not mistaken for one
    // made by the rejected text.
    const int begins = gestures.begins ("xover2"), parameterChanges = gestures.changes ("xover2");
    // Zero, negative and non-finite values, a suffix without a number, stray letters, a decimal
    // comma and empty text must all be refused before the clamp can turn them into a valid
    // frequency.
    for (const char* text : { "0", "-250", "abc", "12x", "k", "hz", "", "1,5k", "inf", "nan" })
    {
        divider->showTextEditor();
        type (text);
        EXPECT_EQ (divider->valueLabel.getText(), "1 kHz") << text;
        EXPECT_FALSE (divider->valueLabel.isBeingEdited());
        EXPECT_EQ (divider->frequency, 1000.0f);
    }
    EXPECT_NEAR (value(), 1000.0f, 0.01f);
    EXPECT_EQ (gestures.begins ("xover2"), begins);
    EXPECT_EQ (gestures.changes ("xover2"), parameterChanges);
}

TEST_F (DividerTest, DestroyingItMidDragClosesTheHostGesture)
{
    const juce::Point<float> from (36.0f, 11.0f);
    divider->mouseDown (event (from, from));
    divider->mouseDrag (event (from + juce::Point<float> (20.0f, 0.0f), from));
    ASSERT_TRUE (divider->isDragging());
    EXPECT_EQ (gestures.begins ("xover2"), 1);
    EXPECT_EQ (gestures.ends ("xover2"), 0);
    // Destroys the divider with no mouse release sent, so the end counted below can come only from
    // its destructor. An unclosed gesture would leave the host believing the control is still
    // held.
    divider.reset();
    EXPECT_EQ (gestures.ends ("xover2"), 1);
}

TEST_F (DividerTest, ParameterChangesReachTheEditorsCallback)
{
    changes = 0;
    xover.setValueNotifyingHost (xover.convertTo0to1 (1500.0f));
    // Runs callbacks waiting on the message queue before the count is read. One parameter change
    // must give exactly one callback.
    dispatchPendingMessages();
    EXPECT_EQ (changes, 1);
    // The divider leaves showing the new value to the editor's timer.
    EXPECT_EQ (divider->frequency, 1000.0f);
}

TEST_F (DividerTest, HoverOrDragBrightensTheTicksAndOutline)
{
    tavo_ui::TavoLookAndFeel lf (tavo_ui::findSkin ("tavoSteel"));
    divider->setLookAndFeel (&lf);
    const auto& colours = lf.skin.colours;
    auto idle = paintToImage (*divider);
    ImageOnFailure keepIdle (idle, "idle");
    // Rows 1 and 20 of the centre column hit the upper and lower tick, which must match exactly;
    // the outline pixel at (30, 6) is allowed a small difference.
    EXPECT_EQ (pixelAt (idle, 36, 1), colours[3].brighter (0.22f));
    EXPECT_EQ (pixelAt (idle, 36, 20), colours[3].brighter (0.22f));
    EXPECT_TRUE (coloursNear (pixelAt (idle, 30, 6), colours[2], 3));

    divider->mouseEnter (event ({ 36.0f, 11.0f }, { 36.0f, 11.0f }));
    EXPECT_TRUE (divider->isHovered());
    auto hover = paintToImage (*divider);
    ImageOnFailure keepHover (hover, "hover");
    EXPECT_EQ (pixelAt (hover, 36, 1), colours[3].brighter (0.45f));
    EXPECT_TRUE (coloursNear (pixelAt (hover, 30, 6), colours[2].brighter (0.08f), 3));
    divider->mouseExit (event ({ 80.0f, 11.0f }, { 80.0f, 11.0f }));
    EXPECT_FALSE (divider->isHovered());
    // The look-and-feel is local to this test while the divider lives on in the fixture, so it
    // must be detached before it goes out of scope.
    divider->setLookAndFeel (nullptr);
}

} // namespace
