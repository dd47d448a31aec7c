// The reverb's captioned knob: caption text and height, value box sizes, unit suffixes in the
// value text and in typed text, default on double-click and Alt-click, and an id the tree lacks.
#include "reverb/Knob.h"
#include "reverb/KestrilonProcessor.h"
#include "tests/support/GuiTestSupport.h"
#include "tavo_ui/lookandfeel/TavoLookAndFeel.h"

#include <gtest/gtest.h>

#include <memory>

namespace
{

using kestrilon::Knob;
using namespace kestrilon::test;

// Each test gets its own fixture from googletest, so it starts from a fresh processor with default
// parameter values and no test sees another's changes. Tests build a Knob on the processor's
// parameter tree, act on its slider or on the parameter, and then read the other side. A Knob is a
// local of the test body, so it is destroyed before the processor and the tree it listens to.
struct KnobTest : ::testing::Test
{
    kestrilon::KestrilonProcessor processor;
    // This reference is bound to a member of processor, so processor has to be declared above it.
    juce::AudioProcessorValueTreeState& tree = processor.parameters;

    // Returns the parameter in its own units, such as Hz or ms, not the 0 to 1 value a host sees.
    // The tree returns null for an unknown id, so pass only ids that exist.
    float raw (const char* id) { return tree.getRawParameterValue (id)->load(); }
};

TEST_F (KnobTest, CaptionIsTheLabelInCapitalsAboveTheSlider)
{
    // The captions are spelled out rather than computed from the labels, so the test does not
    // repeat the knob's own conversion. "Decay x" shows that a lone letter is raised too.
    const struct { const char* id; const char* label; const char* caption; } cases[] = {
        { "predelay", "Pre-Delay", "PRE-DELAY" },
        { "band1Decay", "Decay x", "DECAY X" },
        { "mix", "Mix", "MIX" },
        { "sc_whoop", "Whoop", "WHOOP" },
    };
    for (const auto& c : cases)
    {
        Knob knob (tree, c.id, c.label, false);
        EXPECT_EQ (knob.label.getText(), c.caption);
        EXPECT_EQ (knob.slider.getTitle(), c.label);
        EXPECT_EQ (knob.slider.getDescription(), juce::String (c.label) + " parameter");
        EXPECT_EQ (knob.slider.getTooltip(), c.label);
        EXPECT_EQ (knob.label.getJustificationType(), juce::Justification::centred);
        // Both flags start true, so the expectations below can pass only if the call really writes
        // false into them.
        bool self = true, children = true;
        knob.label.getInterceptsMouseClicks (self, children);
        EXPECT_FALSE (self);
        EXPECT_FALSE (children);
        // No look-and-feel is set here, so the caption must fall back to the default skin.
        EXPECT_EQ (knob.label.findColour (juce::Label::textColourId), tavo_ui::defaultSkin().colours[6]);
        EXPECT_TRUE (knob.slider.isVisible());
        EXPECT_EQ (knob.getNumChildComponents(), 2);
    }
}

TEST_F (KnobTest, CaptionHeightAndValueBoxFollowTheFocusedFlag)
{
    // The caption takes 15 pixels, or 13 when focused, but never more than the knob has. A height
    // of 40 leaves the slider 25 or 27, a height of 10 goes wholly to the caption, and a height of
    // 0 must not give a negative slider height.
    const struct { bool focused; int height, caption, boxW, boxH; } cases[] = {
        { false, 40, 15, 58, 18 }, { true, 40, 13, 50, 16 },
        { false, 80, 15, 58, 18 }, { true, 72, 13, 50, 16 },
        { false, 10, 10, 58, 18 }, { true, 10, 10, 50, 16 },
        { false, 0, 0, 58, 18 },
    };
    for (const auto& c : cases)
    {
        Knob knob (tree, "mix", "Mix", c.focused);
        knob.setBounds (0, 0, 104, c.height);
        EXPECT_EQ (knob.label.getBounds(), juce::Rectangle<int> (0, 0, 104, c.caption)) << c.height;
        EXPECT_EQ (knob.slider.getBounds(), juce::Rectangle<int> (0, c.caption, 104, c.height - c.caption)) << c.height;
        EXPECT_EQ (knob.slider.getTextBoxWidth(), c.boxW);
        EXPECT_EQ (knob.slider.getTextBoxHeight(), c.boxH);
        EXPECT_EQ (knob.slider.getTextBoxPosition(), juce::Slider::TextBoxBelow);
        EXPECT_TRUE (knob.slider.isTextBoxEditable());
        EXPECT_EQ (knob.slider.getSliderStyle(), juce::Slider::RotaryHorizontalVerticalDrag);
        EXPECT_EQ (knob.label.getFont().getHeight(), 10.0f);
        EXPECT_TRUE (knob.label.getFont().isBold());
    }
}

TEST_F (KnobTest, TimeAndFrequencyUnitsFollowTheValueAndTypedTextMayOmitThem)
{
    // The last three rows are parameters without a unit; their suffix must be empty, not a single
    // space.
    const struct { const char* id; const char* suffix; } cases[] = {
        { "decay", " s" }, { "predelay", " ms" }, { "xover1", " Hz" }, { "wetLoCut", " Hz" }, { "sloshRate", " Hz" },
        { "band1Decay", "" }, { "mix", "" }, { "sc_follow", "" },
    };
    for (const auto& c : cases)
    {
        Knob knob (tree, c.id, "Any", false);
        EXPECT_EQ (knob.slider.getTextValueSuffix(), c.suffix) << c.id;
        auto* parameter = tree.getParameter (c.id);
        // The slider holds the value in real units while the parameter's getText wants 0 to 1,
        // hence the conversion in the comparison below.
        const auto value = knob.slider.getValue();
        EXPECT_EQ (knob.slider.getTextFromValue (value),
                   parameter->getText (parameter->convertTo0to1 ((float) value), 0) + c.suffix) << c.id;
    }

    Knob crossover (tree, "xover1", "Xover Low", false);
    EXPECT_TRUE (crossover.slider.getTextFromValue (250.0).endsWith (" Hz"));
    // The unit is optional when typing, and the last of these three checks feeds the slider's own
    // text back in. If the parser did not accept the suffix, confirming an untouched value box
    // would change the value.
    EXPECT_NEAR (crossover.slider.getValueFromText ("1200 Hz"), 1200.0, 1.0e-3);
    EXPECT_NEAR (crossover.slider.getValueFromText ("1200"), 1200.0, 1.0e-3);
    EXPECT_NEAR (crossover.slider.getValueFromText (crossover.slider.getTextFromValue (4000.0)), 4000.0, 1.0e-3);

    // Typing into the value box writes the parameter.
    crossover.slider.setValue (crossover.slider.getValueFromText ("800 Hz"), juce::sendNotificationSync);
    EXPECT_NEAR (raw ("xover1"), 800.0f, 1.0e-3f);
}

TEST_F (KnobTest, TakesTheParametersRangeAndValueAndWritesItBack)
{
    // setValueNotifyingHost takes a 0 to 1 value, so 120 ms is converted first. It is set before
    // the knob exists, which shows that attaching reads the current value and does not push the
    // slider's own start value into the parameter.
    tree.getParameter ("predelay")->setValueNotifyingHost (tree.getParameter ("predelay")->convertTo0to1 (120.0f));
    Knob knob (tree, "predelay", "Pre-Delay", false);
    EXPECT_TRUE (knob.isAttached());
    EXPECT_EQ (knob.slider.getMinimum(), 0.0);
    // A linear slider would have 125 at mid travel of this range; the 60 expected below shows that
    // the parameter's skew reaches the slider too.
    EXPECT_EQ (knob.slider.getMaximum(), 250.0);
    EXPECT_NEAR (knob.slider.getValue(), 120.0, 1.0e-3);
    // Mid travel of the pre-delay is 60 ms.
    EXPECT_NEAR (knob.slider.proportionOfLengthToValue (0.5), 60.0, 0.05);
    // The synchronous notification makes the attachment write the parameter before setValue
    // returns, so the raw value can be read on the next line without running the message loop.
    knob.slider.setValue (30.0, juce::sendNotificationSync);
    EXPECT_NEAR (raw ("predelay"), 30.0f, 1.0e-3f);
}

TEST_F (KnobTest, DoubleClickAndAltClickReturnToTheDefault)
{
    for (const bool alt : { false, true })
    {
        SCOPED_TRACE (alt ? "Alt-click" : "double-click");
        auto* parameter = tree.getParameter ("mix");
        // The start value lies well away from the default of 0.35, so a reset that does nothing
        // cannot pass.
        parameter->setValueNotifyingHost (0.9f);
        Knob knob (tree, "mix", "Mix", false);
        knob.setBounds (0, 0, 106, 80);
        ASSERT_NEAR (knob.slider.getValue(), 0.9, 1.0e-6);

        // At this size the caption takes 15 of the 80 pixels and the value box 18, which leaves 47
        // for the dial. Half the width and a y of 30 therefore land on the dial and not on the
        // value box.
        const juce::Point<float> centre (53.0f, 30.0f);
        if (alt)
        {
            auto press = makeMouseEvent (knob.slider, centre, juce::ModifierKeys (juce::ModifierKeys::altModifier
                                                                                  | juce::ModifierKeys::leftButtonModifier));
            // With Alt held, the reset has to come from the plain press and release; no
            // double-click callback is called in this branch.
            knob.slider.mouseDown (press);
            knob.slider.mouseUp (press);
        }
        else
        {
            auto press = makeMouseEvent (knob.slider, centre, juce::ModifierKeys::leftButtonModifier, 2);
            knob.slider.mouseDown (press);
            knob.slider.mouseUp (press);
            // No real mouse source is running here, so the double-click callback is called by hand
            // after the press and release that would come before it.
            knob.slider.mouseDoubleClick (press);
        }
        EXPECT_NEAR (raw ("mix"), 0.35f, 1.0e-6f);
        EXPECT_NEAR (knob.slider.getValue(), 0.35, 1.0e-6);
    }
}

TEST_F (KnobTest, DraggingOneHundredEightyUnitsSweepsTheWholeRange)
{
    // Starting at the bottom of the range makes the final value equal to the distance swept.
    tree.getParameter ("mix")->setValueNotifyingHost (0.0f);
    Knob knob (tree, "mix", "Mix", false);
    knob.setBounds (0, 0, 106, 80);
    EXPECT_EQ (knob.slider.getMouseDragSensitivity(), 180);
    // The drag covers 90 of the 180 units, so the value should go from 0 to about 0.5.
    dragOn (knob.slider, { 53.0f, 30.0f }, { 53.0f + 90.0f, 30.0f }, 6, juce::ModifierKeys::leftButtonModifier);
    EXPECT_NEAR (raw ("mix"), 0.5f, 0.02f);
}

TEST_F (KnobTest, AnIdTheTreeLacksLeavesAnUnboundSliderWithItsCaption)
{
    Knob knob (tree, "noSuchParameter", "Nothing", true);
    EXPECT_FALSE (knob.isAttached());
    EXPECT_EQ (knob.label.getText(), "NOTHING");
    // Without an attachment the slider keeps JUCE's default range of 0 to 10. It must still lay
    // out and hold a value, as the last lines check.
    EXPECT_EQ (knob.slider.getMinimum(), 0.0);
    EXPECT_EQ (knob.slider.getMaximum(), 10.0);
    EXPECT_EQ (knob.slider.getTextValueSuffix(), "");
    knob.setBounds (0, 0, 100, 60);
    knob.slider.setValue (4.0);
    EXPECT_EQ (knob.slider.getValue(), 4.0);
}

TEST_F (KnobTest, TheAttachmentGoesBeforeTheSlider)
{
    // After the knob is gone, a parameter change must reach no slider (a dangling attachment
    // would write into freed memory, which the sanitizer build and the leak detector report).
    {
        // The inner scope destroys the knob, and with it the attachment and the slider, while the
        // processor lives on.
        Knob knob (tree, "mix", "Mix", false);
        knob.slider.setValue (0.7, juce::sendNotificationSync);
    }
    tree.getParameter ("mix")->setValueNotifyingHost (0.2f);
    // Parameter changes can reach a slider through queued messages, so the queue is run here to
    // bring any late update to light.
    dispatchPendingMessages();
    EXPECT_NEAR (raw ("mix"), 0.2f, 1.0e-6f);
}

TEST_F (KnobTest, LabelFontComesFromTheSkinsEmbeddedFace)
{
    // The look-and-feel is set on the parent only, so the knob has to inherit it when it is added.
    tavo_ui::TavoLookAndFeel lf (tavo_ui::findSkin ("tavoSteel"));
    juce::Component parent;
    parent.setLookAndFeel (&lf);
    Knob knob (tree, "mix", "Mix", false);
    parent.addAndMakeVisible (knob);
    knob.setBounds (0, 0, 106, 80);
    // Comparing typeface pointers requires the same loaded face, not just one with the same name.
    EXPECT_EQ (knob.label.getFont().getTypefacePtr(), lf.getEmbeddedFont (10.0f, true).getTypefacePtr());
    parent.removeChildComponent (&knob);
    parent.setLookAndFeel (nullptr);
}

} // namespace

namespace
{

// JUCE's Slider keeps its value box as a direct child of type Label. This returns the first such
// child, or null when the slider has no text box.
juce::Label* valueBoxOf (juce::Slider& slider)
{
    for (auto* child : slider.getChildren())
        if (auto* label = dynamic_cast<juce::Label*> (child))
            return label;
    return nullptr;
}

TEST_F (KnobTest, AKnobBuiltForASkinnedEditorTakesTheSkinsColours)
{
    // The editor rebuilds its focused knobs while it already has its look-and-feel.
    for (const auto* id : { "tavoSteel", "driftwood77" })
    {
        tavo_ui::TavoLookAndFeel lf (tavo_ui::findSkin (id));
        juce::Component editor;
        editor.setLookAndFeel (&lf);
        // The knob sits two levels below the component that owns the look-and-feel, so the colours
        // must come through the whole parent chain.
        juce::Component section;
        editor.addAndMakeVisible (section);

        Knob knob (tree, "decay", "Decay", true);
        section.addAndMakeVisible (knob);
        // Look the box up only after the knob has been added: JUCE's Slider builds a new value box
        // when its look-and-feel changes, so a pointer fetched earlier would dangle.
        auto* box = valueBoxOf (knob.slider);
        ASSERT_NE (box, nullptr);
        EXPECT_EQ (box->findColour (juce::Label::textColourId), lf.skin.colours[4]) << id;
        EXPECT_EQ (knob.label.findColour (juce::Label::textColourId), lf.skin.colours[6]) << id;
        EXPECT_TRUE (box->getText().endsWith (" s"));
        // A value box that leaves room for the value and its unit.
        EXPECT_EQ (box->getFont().getHeight(), 11.0f);
        EXPECT_EQ (box->getBorderSize(), juce::BorderSize<int> (0, 2, 0, 2));
        // The components are taken apart from the inside out and the look-and-feel is cleared
        // while lf still exists.
        section.removeChildComponent (&knob);
        editor.removeChildComponent (&section);
        editor.setLookAndFeel (nullptr);
    }
}

} // namespace
