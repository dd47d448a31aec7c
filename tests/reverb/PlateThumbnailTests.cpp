// The band cards: what they say in every state, the metal box and the "M" and "S" toggles on their
// parameters, activation by click and key, the inactive state, the colours taken from the skin,
// the plate cache, parameters that are not numbers, and what the card paints.
#include "reverb/PlateThumbnail.h"
#include "tests/reverb/PlateViewTestSupport.h"
#include "tests/support/GuiTestSupport.h"

#include <gtest/gtest.h>

namespace
{

using namespace kestrilon;
using namespace kestrilon::test;
using namespace kestrilon::test::plates;

// The fixture puts four cards, one for each band, on one processor's parameters and one look and
// feel. Tests write a parameter with setRaw or call a setter on a card, then read the result back
// from the card, from the parameter or from a painted image. GoogleTest builds a new fixture for
// each test, so changes to parameters, skin and click counts don't leak from one test to the next.
class PlateThumbnailTest : public testing::Test
{
protected:
    // The look and feel has to be attached before refreshColours, which takes the card's colours
    // from the current skin. The size of 234 x 100 is what the bounds and pixel probes below are
    // measured on. The click callback captures b by value because the loop variable is gone by the
    // time a card calls it.
    PlateThumbnailTest()
    {
        for (int b = 0; b < 4; ++b)
        {
            cards[b] = std::make_unique<PlateThumbnail> (processor.parameters, b);
            cards[b]->setLookAndFeel (&laf);
            cards[b]->refreshColours();
            cards[b]->setSize (234, 100);
            cards[b]->setVisible (true);
            cards[b]->onClick = [this, b] { ++clicks[b]; };
        }
    }

    // Detaches the cards while laf still exists, because JUCE expects no component to refer to a
    // LookAndFeel that is being destroyed.
    ~PlateThumbnailTest() override
    {
        for (auto& card : cards)
            card->setLookAndFeel (nullptr);
    }

    PlateThumbnail& card (int b) { return *cards[b]; }

    // Declaration order matters: members are destroyed in reverse, so the cards go before the look
    // and feel and the parameters they were built on.
    KestrilonProcessor processor;
    tavo_ui::TavoLookAndFeel laf { tavo_ui::findSkin ("tavoSteel") };
    std::unique_ptr<PlateThumbnail> cards[4];
    // Counts onClick calls by band index, starting at zero, so a test can tell which card was
    // activated and how often.
    int clicks[4] {};
};

// The three strings that change with a card's state, grouped so that one expected value describes
// a whole state.
struct Texts
{
    juce::String title, description, tooltip;
};

Texts textsOf (PlateThumbnail& c) { return { c.getTitle(), c.getDescription(), c.getTooltip() }; }

// Compares field by field instead of as a whole, so that a failure names both the wrong text and
// the state it occurred in.
void expectTexts (PlateThumbnail& c, const Texts& expected, const char* state)
{
    const auto t = textsOf (c);
    EXPECT_EQ (t.title, expected.title) << state;
    EXPECT_EQ (t.description, expected.description) << state;
    EXPECT_EQ (t.tooltip, expected.tooltip) << state;
}

//==============================================================================
TEST_F (PlateThumbnailTest, SaysWhichPlateItIsInEveryState)
{
    const char* names[] = { "LOW", "LO-MID", "HI-MID", "HIGH" };
    // The steps build on one another: each state starts from the range text and activity left by
    // the step before, so reordering them changes what is tested.
    for (int b = 0; b < 4; ++b)
    {
        auto& c = card (b);
        const juce::String name (names[b]);
        EXPECT_EQ (c.getBand(), b);
        expectTexts (c, { "Edit " + name + " plate", "Focus the " + name + " plate for editing", "" }, "built");

        c.setRangeText ("250 Hz - 1.00 kHz");
        expectTexts (c, { "Edit " + name + " plate", "Focus the " + name + " plate for editing (250 Hz - 1.00 kHz)", "" },
                     "with a range");

        c.setActive (false);
        const Texts off { "Inactive " + name + " plate", "This plate is off at the current Plates setting",
                          name + " plate is off because the active plate count is lower." };
        expectTexts (c, off, "inactive");
        c.setRangeText ("");   // the editor clears the range of a band that is off
        expectTexts (c, off, "inactive, range cleared");
        EXPECT_EQ (c.getRangeText(), "");
        // A range set while the card is off is stored but not shown. This same string is also what
        // makes the later repeated call after reactivation count as unchanged.
        c.setRangeText ("4.00 kHz - 20.0 kHz");
        expectTexts (c, off, "inactive, range stored");
        EXPECT_EQ (c.getRangeText(), "4.00 kHz - 20.0 kHz");

        // Reactivation gives the "sounding" description, not the stored range. The range returns
        // to the description once a different text is set, as the last step checks.
        c.setActive (true);
        expectTexts (c, { "Edit " + name + " plate", "Focus this sounding plate for editing",
                          name + " plate. Click to focus and edit it." }, "active again");
        c.setRangeText ("4.00 kHz - 20.0 kHz");   // the same text: nothing changes
        EXPECT_EQ (c.getDescription(), "Focus this sounding plate for editing");
        c.setRangeText ("1 kHz - 2 kHz");
        EXPECT_EQ (c.getDescription(), "Focus the " + name + " plate for editing (1 kHz - 2 kHz)");
    }
}

TEST_F (PlateThumbnailTest, MetalBoxAndTogglesDriveTheBandsParameters)
{
    // Card indices start at 0 and parameter names at 1, so card 2 belongs to the "band3"
    // parameters.
    auto& c = card (2);
    auto& box = c.getMaterialBox();
    ASSERT_EQ (box.getNumItems(), 6);
    const char* metals[] = { "Steel", "Aluminum", "Titanium", "Brass", "Copper", "Bronze" };
    for (int i = 0; i < 6; ++i)
    {
        EXPECT_EQ (box.getItemText (i), metals[i]);
        // Item ids are the metal's index plus one, since JUCE reserves id 0 for "nothing
        // selected". Steel, index 0, therefore has id 1.
        EXPECT_EQ (box.getItemId (i), i + 1);
    }
    EXPECT_EQ (box.getTitle(), "HI-MID plate material");
    EXPECT_EQ (box.getTooltip(), "The metal this plate is made of: it retunes and re-damps this plate's pitch and decay, "
                                 "and sets how it looks.");
    EXPECT_EQ (box.getSelectedId(), 1);

    // Checks both directions with that offset: parameter value 3 (Brass) selects id 4, and
    // choosing id 6 (Bronze) writes 5. The synchronous notification makes the parameter change
    // before the next line reads it.
    setRaw (processor, "band3Material", 3.0f);
    EXPECT_EQ (box.getSelectedId(), 4);
    box.setSelectedId (6, juce::sendNotificationSync);
    EXPECT_FLOAT_EQ (rawOf (processor, "band3Material"), 5.0f);

    // One row for each toggle, so both buttons go through the same checks. The tip is expected
    // twice, as tooltip and as accessible description.
    struct Toggle
    {
        juce::TextButton& button;
        const char* text;
        const char* title;
        const char* tip;
        const char* id;
    };
    const Toggle toggles[] = {
        { c.getMuteButton(), "M", "Mute this plate", "Mute this plate: silence it while you audition the others.", "band3Mute" },
        { c.getSoloButton(), "S", "Solo this plate", "Solo this plate: hear only the soloed plates.", "band3Solo" },
    };
    for (const auto& t : toggles)
    {
        EXPECT_EQ (t.button.getButtonText(), t.text);
        EXPECT_EQ (t.button.getTitle(), t.title);
        EXPECT_EQ (t.button.getDescription(), t.tip);
        EXPECT_EQ (t.button.getTooltip(), t.tip);
        EXPECT_TRUE (t.button.getClickingTogglesState());
        EXPECT_EQ (t.button.getParentComponent(), &c);
        EXPECT_TRUE (t.button.isVisible());

        // A new log for each toggle lets the count below start from zero. It must exist before the
        // click to see the gesture begin.
        GestureLog gestures (processor);
        // triggerClick posts a message instead of clicking at once, so messages have to be
        // dispatched before the parameter can be expected to read 1.
        t.button.triggerClick();
        dispatchPendingMessages();
        EXPECT_TRUE (pumpMessagesUntil ([&] { return rawOf (processor, t.id) == 1.0f; }));
        EXPECT_TRUE (t.button.getToggleState());
        // One click must be one host gesture, begun once and ended, so that a host can record it
        // as a single edit.
        EXPECT_EQ (gestures.begun[t.id], 1);
        EXPECT_TRUE (gestures.allPaired());

        // The other direction: a change to the parameter must release the button without a click.
        setRaw (processor, t.id, 0.0f);
        EXPECT_FALSE (t.button.getToggleState());
    }
    EXPECT_FLOAT_EQ (rawOf (processor, "band1Mute"), 0.0f);   // other bands untouched
}

TEST_F (PlateThumbnailTest, ControlsSitWhereTheCardPutsThem)
{
    auto& c = card (0);
    // The three controls share a right edge: 209 + 17 and 134 + 92 both give 226, 8 pixels inside
    // the 234 wide card. Mute ends at 22 + 14 = 36, which leaves 2 pixels before Solo at 38.
    EXPECT_EQ (c.getMuteButton().getBounds(), juce::Rectangle<int> (209, 22, 17, 14));
    EXPECT_EQ (c.getSoloButton().getBounds(), juce::Rectangle<int> (209, 38, 17, 14));
    EXPECT_EQ (c.getMaterialBox().getBounds(), juce::Rectangle<int> (134, 78, 92, 17));
}

TEST_F (PlateThumbnailTest, ReturnOrSpaceWithoutModifiersActivatesTheCard)
{
    auto& c = card (1);
    EXPECT_TRUE (c.getWantsKeyboardFocus());
    using juce::KeyPress;
    using juce::ModifierKeys;
    struct Case
    {
        KeyPress key;
        bool consumed;
    };
    // Covers both activating keys bare, then with a modifier, then keys that do nothing. A refused
    // key must return false so that JUCE can offer it to other handlers.
    const Case cases[] = {
        { KeyPress (KeyPress::returnKey), true },
        { KeyPress (KeyPress::spaceKey), true },
        { KeyPress (KeyPress::returnKey, ModifierKeys::ctrlModifier, 0), false },
        { KeyPress (KeyPress::spaceKey, ModifierKeys::shiftModifier, 0), false },
        { KeyPress (KeyPress::returnKey, ModifierKeys::altModifier, 0), false },
        { KeyPress ('a'), false },
        { KeyPress (KeyPress::escapeKey), false },
    };
    // A running total, not a count for each case: it reaches 2 after the first two rows and must
    // stay there, so a refused key that still fires the callback is caught.
    int expectedClicks = 0;
    for (const auto& k : cases)
    {
        EXPECT_EQ (c.keyPressed (k.key), k.consumed) << k.key.getTextDescription();
        expectedClicks += k.consumed ? 1 : 0;
        EXPECT_EQ (clicks[1], expectedClicks) << k.key.getTextDescription();
    }

    c.onClick = nullptr;   // no callback: still consumed, nothing called
    EXPECT_TRUE (c.keyPressed (KeyPress (KeyPress::returnKey)));
}

TEST_F (PlateThumbnailTest, AClickActivatesAndADraggedClickDoesNot)
{
    auto& c = card (0);
    clickOn (c, { 50, 50 });
    EXPECT_EQ (clicks[0], 1);
    dragOn (c, { 50, 50 }, { 80, 60 });
    EXPECT_EQ (clicks[0], 1);
    // This release lands on 50, 50, the same point as the press, and still adds no click, so
    // comparing the two positions is not enough to recognise a click.
    c.mouseUp (makeMouseEvent (c, { 50, 50 }, {}, 1, juce::Point<float> (50, 50), true));
    EXPECT_EQ (clicks[0], 1);
}

TEST_F (PlateThumbnailTest, AnInactiveCardLosesFocusAndTakesNoClicksOrKeys)
{
    auto& c = card (3);
    // Focus is set first so that the loss caused by setActive (false) can be observed.
    c.setFocused (true);
    c.setActive (false);
    EXPECT_FALSE (c.isActive());
    EXPECT_FALSE (c.isFocused());
    EXPECT_FALSE (c.getWantsKeyboardFocus());
    // Both flags start as true, so reading false afterwards shows that the card turned them off.
    bool self = true, children = true;
    c.getInterceptsMouseClicks (self, children);
    EXPECT_FALSE (self);
    EXPECT_FALSE (children);
    EXPECT_EQ (c.getMouseCursor(), juce::MouseCursor (juce::MouseCursor::NormalCursor));

    clickOn (c, { 50, 50 });
    // Calls the handler directly, past keyboard focus, so the card itself has to refuse the key.
    EXPECT_FALSE (c.keyPressed (juce::KeyPress (juce::KeyPress::returnKey)));
    EXPECT_EQ (clicks[3], 0);

    // A click on its toggles goes nowhere either.
    EXPECT_EQ (c.getComponentAt (c.getMuteButton().getBounds().getCentre()), nullptr);
    EXPECT_EQ (c.getComponentAt (c.getMaterialBox().getBounds().getCentre()), nullptr);

    // Reactivation must restore mouse interception, keyboard focus, the cursor and hits on the
    // child buttons.
    c.setActive (true);
    EXPECT_FALSE (c.isFocused()) << "activation does not bring the focus back";
    c.getInterceptsMouseClicks (self, children);
    EXPECT_TRUE (self && children);
    EXPECT_TRUE (c.getWantsKeyboardFocus());
    EXPECT_EQ (c.getMouseCursor(), juce::MouseCursor (juce::MouseCursor::PointingHandCursor));
    EXPECT_EQ (c.getComponentAt (c.getMuteButton().getBounds().getCentre()), &c.getMuteButton());
    clickOn (c, { 50, 50 });
    EXPECT_EQ (clicks[3], 1);
}

TEST_F (PlateThumbnailTest, RefreshingColoursFollowsTheSkin)
{
    for (const auto& skin : tavo_ui::skinRegistry())
    {
        // Changing the skin on the look and feel is followed by refreshColours on each card, which
        // updates the colours stored on its buttons and box.
        laf.setSkin (skin);
        for (int b = 0; b < 4; ++b)
        {
            auto& c = card (b);
            c.refreshColours();
            EXPECT_EQ (c.getBandColour(), skin.accents[(size_t) b]) << skin.id;

            const auto surface = skin.colours[2], text = skin.colours[4];
            // The expected "off" text starts at alpha 168, with 204, 230 and the full text colour
            // as further candidates, judged against the surface with a contrast figure of 5.0.
            const auto offText = tavo_ui::pickContrastingColour (surface, 5.0, text.withAlpha ((juce::uint8) 168),
                                                                 { text.withAlpha ((juce::uint8) 204),
                                                                   text.withAlpha ((juce::uint8) 230), text });
            // The "on" colours are fixed values, the same under each skin, while the other button
            // colours are derived from the skin.
            for (auto [button, on] : { std::pair { &c.getMuteButton(), juce::Colour (0xffc0504b) },
                                       std::pair { &c.getSoloButton(), juce::Colour (0xffcf9b34) } })
            {
                EXPECT_EQ (button->findColour (juce::TextButton::buttonColourId), surface) << skin.id;
                EXPECT_EQ (button->findColour (juce::TextButton::buttonOnColourId), on);
                EXPECT_EQ (button->findColour (juce::TextButton::textColourOffId), offText) << skin.id;
                const auto onText = button->findColour (juce::TextButton::textColourOnId);
                EXPECT_TRUE (onText == juce::Colours::white || onText == juce::Colour (0xff15181c)
                             || onText == juce::Colours::black);
                // Contrast is measured against the "on" colour at nine tenths of its saturation,
                // the factor JUCE's stock V4 look applies to the background of an unfocused
                // button.
                EXPECT_GE (tavo_ui::contrastRatio (onText, on.withSaturation (on.getSaturation() * 0.9f)), 4.0);
            }
            auto& box = c.getMaterialBox();
            EXPECT_EQ (box.findColour (juce::ComboBox::backgroundColourId), surface);
            EXPECT_EQ (box.findColour (juce::ComboBox::textColourId), text);
            EXPECT_EQ (box.findColour (juce::ComboBox::outlineColourId), text.withAlpha ((juce::uint8) 64));
            EXPECT_EQ (box.findColour (juce::ComboBox::arrowColourId), text.withAlpha ((juce::uint8) 168));
        }
    }
}

TEST_F (PlateThumbnailTest, ThePlateIsBuiltOnceUntilAKeyChanges)
{
    auto& c = card (0);
    paintToImage (c);
    EXPECT_EQ (c.getPlateBuildCount(), 1);
    // Level cycles through 0, 0.5 and 1 while the driver moves from 0.1 to 0.892, so each repaint
    // has new values to draw but must reuse the plate from the first paint.
    for (int i = 0; i < 100; ++i)
    {
        setRaw (processor, "band1Level", (float) (i % 3) * 0.5f);   // meters and markers change, not the plate
        setRaw (processor, "band1DriverX", 0.1f + 0.008f * (float) i);
        paintToImage (c);
    }
    EXPECT_EQ (c.getPlateBuildCount(), 1);

    // Stiffness, skin and shape are each changed alone and followed by one paint, so each must add
    // exactly one build. The skin change has to be noticed without a call to refreshColours.
    setRaw (processor, "band1Stiffness", 0.4f);
    paintToImage (c);
    EXPECT_EQ (c.getPlateBuildCount(), 2);
    laf.setSkin (tavo_ui::findSkin ("nightwire"));
    paintToImage (c);
    EXPECT_EQ (c.getPlateBuildCount(), 3);
    setRaw (processor, "band1Shape", 3.0f);
    paintToImage (c);
    EXPECT_EQ (c.getPlateBuildCount(), 4);
}

TEST_F (PlateThumbnailTest, ParametersThatAreNotNumbersDrawTheDefaultCard)
{
    auto& c = card (1);
    // Painted before any parameter is touched, so this is the card at its default values.
    const auto reference = paintToImage (c);
    // Band index 1 gives the "band2" names, matching card 1. All values are spoiled before the one
    // repaint, so a failure shows that some parameter leaks through, not which one.
    for (const char* suffix : { "Size", "Shape", "Stiffness", "Decay", "Level", "DriverX", "DriverY", "PickLX",
                                "PickLY", "PickRX", "PickRY", "Water", "WaterX", "WaterY", "Orbit" })
        setNotANumber (processor, bandParam (1, suffix));
    const auto image = paintToImage (c);
    ImageOnFailure keep (image);
    EXPECT_EQ (countDifferingPixels (image, reference), 0);
}

//==============================================================================
// Pixels of the 234 x 100 card, each probe inside a fill and away from its edges and texts.

juce::Colour at (const juce::Image& image, int x, int y) { return pixelAt (image, x, y); }

TEST_F (PlateThumbnailTest, BandMarkAndFocusBorderAreInTheBandsAccent)
{
    for (const char* skinId : { "tavoSteel", "tavoModern", "spaceAge66" })
    {
        laf.setSkin (tavo_ui::findSkin (skinId));
        for (int b = 0; b < 4; ++b)
        {
            auto& c = card (b);
            c.refreshColours();
            const auto& skin = laf.skin;
            const auto accent = skin.accents[(size_t) b];

            // Needed from the second skin on, because the previous round left this card focused.
            c.setFocused (false);
            auto image = paintToImage (c);
            ImageOnFailure keep (image, juce::String (skinId) + "-unfocused");
            EXPECT_TRUE (coloursNear (at (image, 10, 12), accent, 2)) << skinId << " band " << b;
            // Unfocused, the border is one pixel thick: row 0 has the border colour and row 1 is
            // already surface. Row 99 is the card's last.
            EXPECT_TRUE (coloursNear (at (image, 117, 0), skin.colours[3], 2)) << skinId;
            EXPECT_TRUE (coloursNear (at (image, 117, 1), skin.colours[2], 2)) << skinId;
            EXPECT_TRUE (coloursNear (at (image, 117, 99), skin.colours[3], 2)) << skinId;

            c.setFocused (true);
            image = paintToImage (c);
            ImageOnFailure keepFocused (image, juce::String (skinId) + "-focused");
            // Focused, the accent border is two pixels thick, so the probes include the second row
            // and column, and row 98, one in from the bottom.
            for (auto [x, y] : { std::pair { 117, 0 }, { 117, 1 }, { 0, 50 }, { 1, 50 }, { 233, 50 }, { 117, 98 } })
                EXPECT_TRUE (coloursNear (at (image, x, y), accent, 2)) << skinId << " " << x << ", " << y;
        }
    }
}

TEST_F (PlateThumbnailTest, MetersShowDecayAndLevelAroundTheirCentreTick)
{
    auto& c = card (0);
    const auto& skin = laf.skin;
    const auto accent = skin.accents[0];
    // DEC track runs from x 33 to 126 at rows 80..82, LVL at rows 90..92; the half-way tick sits at x 80, just past a half fill.
    const auto image = paintToImage (c);
    ImageOnFailure keep (image);
    // At the default values both meters are half full. The track is 93 pixels wide, so half ends
    // near 33 + 46.5 = 79.5: x 78 is filled and x 110 is bare track.
    EXPECT_TRUE (coloursNear (at (image, 50, 81), accent, 2));
    EXPECT_TRUE (coloursNear (at (image, 78, 81), accent, 2));
    EXPECT_TRUE (coloursNear (at (image, 110, 81), skin.colours[3], 2));
    EXPECT_TRUE (coloursNear (at (image, 80, 81), skin.colours[3].overlaidWith (skin.colours[6].withAlpha ((juce::uint8) 204)), 2));
    EXPECT_TRUE (coloursNear (at (image, 50, 91), accent, 2));
    EXPECT_TRUE (coloursNear (at (image, 110, 91), skin.colours[3], 2));

    struct Case
    {
        const char* id;
        float value;
        int row;
        bool startFilled, endFilled;
    };
    // Each meter is tried at a low and a high value. Probes at x 36 and 122 sit just inside the
    // track's ends, so the low value must leave even the start empty and the high one must fill to
    // the end.
    const Case cases[] = {
        { "band1Decay", 0.25f, 81, false, false },
        { "band1Decay", 4.0f, 81, true, true },
        { "band1Level", 0.0f, 91, false, false },
        { "band1Level", 2.0f, 91, true, true },
    };
    for (const auto& k : cases)
    {
        // Values carry over between cases, so decay is still 4 while level is tested. That is
        // harmless because each case probes its own meter's row.
        setRaw (processor, k.id, k.value);
        const auto meters = paintToImage (c);
        ImageOnFailure keepMeters (meters, k.id);
        EXPECT_EQ (coloursNear (at (meters, 36, k.row), accent, 2), k.startFilled) << k.id << " " << k.value;
        EXPECT_EQ (coloursNear (at (meters, 122, k.row), accent, 2), k.endFilled) << k.id << " " << k.value;
    }
}

TEST_F (PlateThumbnailTest, AnInactiveCardShowsTheOffBadgeInsteadOfTheMeters)
{
    auto& c = card (2);
    const auto& skin = laf.skin;
    const auto badge = skin.colours[3].brighter (0.12f);
    const auto active = paintToImage (c);
    // Shows that the probe does not have the badge's colour on an active card, so the match below
    // can be credited to the badge.
    EXPECT_FALSE (coloursNear (at (active, 198, 7), badge, 2));

    c.setActive (false);
    const auto image = paintToImage (c);
    ImageOnFailure keep (image);
    EXPECT_TRUE (coloursNear (at (image, 198, 7), badge, 2));
    EXPECT_TRUE (coloursNear (at (image, 224, 17), badge, 2));
    EXPECT_TRUE (coloursNear (at (image, 50, 81), skin.colours[2], 2)) << "no meters";
    EXPECT_TRUE (coloursNear (at (image, 110, 91), skin.colours[2], 2)) << "no meters";
}

TEST_F (PlateThumbnailTest, MarkersRingsAndDropStayOnThePlate)
{
    auto& c = card (0);
    const auto plate = c.plateBounds();
    // Turns a position given as fractions of the plate into the image pixel that contains it.
    const auto onPlate = [&] (float fx, float fy) {
        return juce::Point<int> ((int) std::floor (plate.getX() + plate.getWidth() * fx),
                                 (int) std::floor (plate.getY() + plate.getHeight() * fy));
    };
    const auto dry = paintToImage (c);
    setRaw (processor, "band1Water", 1.0f);
    setRaw (processor, "band1WaterX", 0.3f);
    setRaw (processor, "band1WaterY", 0.4f);
    const auto wet = paintToImage (c);
    ImageOnFailure keep (wet);
    const auto dropCentre = onPlate (0.3f, 0.4f) + juce::Point<int> (0, 1);
    EXPECT_TRUE (coloursNear (at (wet, dropCentre.x, dropCentre.y), laf.skin.colours[14], 3));
    // The dry card must differ by more than 20, far beyond the 3 allowed above, so the drop's
    // colour cannot come from the plate beneath it.
    EXPECT_FALSE (coloursNear (at (dry, dropCentre.x, dropCentre.y), laf.skin.colours[14], 20));

    // Rings reach past the plate's edges only as far as its rectangle.
    setRaw (processor, "band1PickLX", 0.05f);
    // A pickup at 0.05 sits close to the left edge, where rings would spill over if they were not
    // clipped. Water goes back to 0 before the still picture, so Orbit is the one difference
    // between the two images.
    setRaw (processor, "band1Water", 0.0f);
    const auto still = paintToImage (c);
    setRaw (processor, "band1Orbit", 1.0f);
    const auto orbiting = paintToImage (c);
    const auto changed = changedPixels (still, orbiting, wholePixels (plate));
    // The lower bound shows that rings were really drawn; without it, the zero outside would also
    // pass for a card that draws none.
    EXPECT_GT (changed.inside, 30);
    EXPECT_EQ (changed.outside, 0);

    // Markers are drawn at every setting: the driver's fill under its label.
    const auto driver = c.plateBounds().getRelativePoint (0.53f, 0.71f);
    // Painting at twice the size doubles the card coordinates. The extra 5 image pixels are 2.5
    // card units below the driver's centre.
    const auto twice = paintToImage (c, 2.0f);
    EXPECT_TRUE (coloursNear (at (twice, (int) std::floor (2 * driver.x), (int) std::floor (2 * driver.y + 5.0f)),
                              juce::Colour (0xffd08a4a), 3));
}

} // namespace
