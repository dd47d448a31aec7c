// The sidechain panel: when its knobs act (bus layouts and "sc_on"), the drive bars' limits, the
// texts and ids it gives its controls, its layout and the bars' pixels.
#include "reverb/SidechainPanel.h"
#include "reverb/KestrilonProcessor.h"
#include "tests/reverb/ReverbBusLayouts.h"
#include "tests/support/BareProcessor.h"
#include "tests/support/GuiTestSupport.h"
#include "tavo_ui/lookandfeel/TavoLookAndFeel.h"

#include <gtest/gtest.h>

#include <limits>

namespace
{

using kestrilon::SidechainPanel;
using namespace kestrilon::test;
using Set = juce::AudioChannelSet;

// State reaches the panel when it is told to refresh: the tests change the bus layout, a parameter
// or the telemetry, call refresh, and then read the knobs or the bars. The rule for when the
// sidechain acts is a free function and is tested first by itself, on processors with differing
// sidechain buses. Traffic the other way, from a click or a slider to its parameter, is checked
// too, and a triggered click needs the pending messages dispatched before it counts. The drive
// bars are also painted alone, with their values set by hand and no processor behind them.
TEST (SidechainPanel, ActsOnlyWithASidechainBusThatHasChannelsAndTheSwitchOn)
{
    BareProcessor noSidechainBus;   // a processor without a second input bus
    EXPECT_FALSE (kestrilon::isSidechainActive (noSidechainBus, 1.0f));

    // The sidechain acts only if both conditions hold: the bus has channels, and the switch value
    // is at least 0.5. NaN must count as off, which a plain "at least" comparison gives, since it
    // is false for NaN.
    const struct { const char* name; Set side; float scOn; bool active; } cases[] = {
        { "disabled, on", Set::disabled(), 1.0f, false },
        { "mono, on", Set::mono(), 1.0f, true },
        { "stereo, on", Set::stereo(), 1.0f, true },
        { "stereo, off", Set::stereo(), 0.0f, false },
        { "stereo, exactly half", Set::stereo(), 0.5f, true },
        { "stereo, just below half", Set::stereo(), 0.49999f, false },
        { "stereo, no number", Set::stereo(), std::numeric_limits<float>::quiet_NaN(), false },
        { "disabled, off", Set::disabled(), 0.0f, false },
    };
    for (const auto& c : cases)
    {
        kestrilon::KestrilonProcessor processor;
        // Stops the test if the layout is refused, because the check below would then judge some
        // other bus.
        ASSERT_TRUE (processor.setBusesLayout (reverbLayout (Set::stereo(), Set::stereo(), c.side))) << c.name;
        EXPECT_EQ (kestrilon::isSidechainActive (processor, c.scOn), c.active) << c.name;
    }
}

// The processor belongs to the fixture and each panel is local to its test, so a panel is always
// gone before the processor it refers to.
struct PanelTest : ::testing::Test
{
    kestrilon::KestrilonProcessor processor;

    void setSidechain (const Set& side) { ASSERT_TRUE (processor.setBusesLayout (reverbLayout (Set::stereo(), Set::stereo(), side))); }
    // Takes the value in the parameter's own units and converts it, because the JUCE setter
    // expects 0 to 1. Notifying the host is also what lets an attached button follow.
    void setParameter (const char* id, float value)
    {
        auto* p = processor.parameters.getParameter (id);
        p->setValueNotifyingHost (p->convertTo0to1 (value));
    }
};

TEST_F (PanelTest, GreysTheFourKnobsUntilTheSidechainCanAct)
{
    SidechainPanel panel (processor);   // the reverb starts with its sidechain bus disabled and sc_on off
    // Checks the state and its look together: a knob that cannot act is disabled and drawn at 0.4
    // alpha. The two switches must stay usable throughout, or the user could never turn the
    // sidechain on.
    auto expectKnobs = [&] (bool active, const char* what)
    {
        for (auto* knob : panel.knobs())
        {
            EXPECT_EQ (knob->isEnabled(), active) << what;
            EXPECT_FLOAT_EQ (knob->getAlpha(), active ? 1.0f : 0.4f) << what;
        }
        EXPECT_TRUE (panel.sidechainButton.isEnabled()) << what;
        EXPECT_TRUE (panel.midiButton.isEnabled()) << what;
    };
    expectKnobs (false, "at construction");

    // "SIDECHAIN ON" pressed in a standalone program without a sidechain bus: still greyed.
    panel.sidechainButton.triggerClick();
    // triggerClick only posts a message; the click and its parameter write happen when the queue
    // is run.
    dispatchPendingMessages();
    EXPECT_EQ (processor.parameters.getRawParameterValue ("sc_on")->load(), 1.0f);
    panel.refresh();
    expectKnobs (false, "switch on, bus disabled");

    setSidechain (Set::mono());
    panel.refresh();
    expectKnobs (true, "switch on, mono bus");

    setParameter ("sc_on", 0.0f);
    panel.refresh();
    expectKnobs (false, "switch off, mono bus");
    // The button follows a change that did not come from a click.
    EXPECT_FALSE (panel.sidechainButton.getToggleState());

    // Written straight into the raw value, past the parameter's own conversion, so the panel meets
    // exactly 0.5 at its next refresh.
    processor.parameters.getRawParameterValue ("sc_on")->store (0.5f);
    panel.refresh();
    expectKnobs (true, "switch at exactly 0.5");
}

TEST_F (PanelTest, DriveBarsAreLimitedToTheirTrack)
{
    SidechainPanel panel (processor);
    // The limits are 0 and 1. Values outside go to the nearer end, so 1.7 shows as 1, -0.3 as 0
    // and infinity as 1. NaN has no nearer end and shows as an empty bar.
    const struct { float whoop, slosh, shownWhoop, shownWater; } cases[] = {
        { 0.25f, 0.75f, 0.25f, 0.75f },
        { 1.7f, -0.3f, 1.0f, 0.0f },
        { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(), 0.0f, 1.0f },
    };
    for (const auto& c : cases)
    {
        processor.telemetry.sidechainWhoopDrive.store (c.whoop);
        processor.telemetry.sidechainSloshDrive.store (c.slosh);
        panel.refresh();
        // Compared exactly: a value already in range must pass through unchanged.
        EXPECT_EQ (panel.feedback.whoop, c.shownWhoop) << c.whoop;
        EXPECT_EQ (panel.feedback.water, c.shownWater) << c.slosh;
    }
}

TEST_F (PanelTest, ControlsCarryTheirTextsAndBindings)
{
    SidechainPanel panel (processor);
    EXPECT_EQ (panel.sidechainButton.getButtonText(), "SIDECHAIN ON");
    EXPECT_EQ (panel.midiButton.getButtonText(), "MIDI CONTROL");
    EXPECT_EQ (panel.sidechainButton.getTitle(), "Sidechain Modulation");
    EXPECT_EQ (panel.midiButton.getTitle(), "MIDI Control");
    EXPECT_TRUE (panel.sidechainButton.getTooltip().startsWith ("For sidechain, route a source"));
    EXPECT_TRUE (panel.midiButton.getTooltip().startsWith ("Play the plate with MIDI"));

    const struct { kestrilon::Knob* knob; const char* caption; const char* title; const char* tip; } knobs[] = {
        { &panel.whoopKnob, "WHOOP", "Sidechain Whoop", "How much the sidechain's level bends" },
        { &panel.sloshKnob, "SLOSH", "Sidechain Slosh", "How much the sidechain's level speeds" },
        { &panel.followKnob, "FOLLOW", "Sidechain Follow", "Follower speed: low = punchy" },
        { &panel.bloomKnob, "BLOOM", "Sidechain Bloom", "Concentrate the Whoop into the tail" },
    };
    // Tooltips are compared by their opening words only, so their later text can change without
    // breaking this test.
    for (const auto& k : knobs)
    {
        EXPECT_EQ (k.knob->label.getText(), k.caption);
        EXPECT_EQ (k.knob->slider.getTitle(), k.title);
        EXPECT_TRUE (k.knob->slider.getTooltip().startsWith (k.tip)) << k.title;
        EXPECT_TRUE (k.knob->isAttached());
        EXPECT_FALSE (k.knob->isFocusedLayout());
    }
    EXPECT_TRUE (panel.feedback.getTooltip().startsWith ("Live plate motion the sidechain is driving"));
    // The analyser can be found by its component id, so changing that id breaks any lookup that
    // uses it.
    EXPECT_EQ (findChildById (panel, "outputAnalyzer"), &panel.analyser);

    // The switches write their parameters.
    panel.midiButton.triggerClick();
    dispatchPendingMessages();
    EXPECT_EQ (processor.parameters.getRawParameterValue ("midi_on")->load(), 1.0f);
    // The synchronous notification writes the parameter before setValue returns, so no dispatch is
    // needed here, unlike after the click.
    panel.followKnob.slider.setValue (0.8, juce::sendNotificationSync);
    EXPECT_NEAR (processor.parameters.getRawParameterValue ("sc_follow")->load(), 0.8f, 1.0e-6f);
}

TEST_F (PanelTest, LaysOutItsChildrenInDesignUnits)
{
    SidechainPanel panel (processor);
    // Children are placed relative to the panel, so the origin (12, 596) must not show up in any
    // of the bounds below.
    panel.setBounds (12, 596, 976, 150);
    EXPECT_EQ (panel.sidechainButton.getBounds(), juce::Rectangle<int> (12, 36, 132, 28));
    EXPECT_EQ (panel.midiButton.getBounds(), juce::Rectangle<int> (12, 66, 132, 28));
    int i = 0;
    for (auto* knob : panel.knobs())
    {
        // A step of 106 for a width of 104 leaves gaps of 2. The last knob starts at 152 + 318 =
        // 470 and ends at 574, short of the analyser at 592.
        EXPECT_EQ (knob->getBounds(), juce::Rectangle<int> (152 + 106 * i, 20, 104, 80));
        ++i;
    }
    EXPECT_EQ (panel.analyser.getBounds(), juce::Rectangle<int> (592, 14, 372, 96));
    EXPECT_EQ (panel.feedback.getBounds(), juce::Rectangle<int> (12, 116, 964, 28));
}

TEST_F (PanelTest, DriveBarsFillTheirShareOfTheTrack)
{
    tavo_ui::TavoLookAndFeel lf (tavo_ui::findSkin ("tavoSteel"));
    SidechainPanel::Feedback feedback;
    feedback.setLookAndFeel (&lf);
    // The same size the panel gives it in its layout, so the bar positions below hold there as
    // well.
    feedback.setBounds (0, 0, 964, 28);
    feedback.whoop = 0.5f;
    feedback.water = 0.0f;
    const auto& colours = lf.skin.colours;
    // Painted over a known background colour, so a pixel outside both bars can be told from an
    // empty track.
    auto image = paintToImage (feedback, 1.0f, colours[2]);
    ImageOnFailure keep (image, "bars");

    // WHOOP's bar runs from x = 164 to 308, WATER's from 384 to 528, both at y = 10 .. 18.
    EXPECT_TRUE (coloursNear (pixelAt (image, 170, 14), colours[9])) << pixelAt (image, 170, 14).toString();
    // Half of the 144 px track is 72, so the fill ends at 164 + 72 = 236. The probes at 230 and
    // 240 sit just before and just after that edge.
    EXPECT_TRUE (coloursNear (pixelAt (image, 230, 14), colours[9]));
    EXPECT_TRUE (coloursNear (pixelAt (image, 240, 14), colours[3])) << pixelAt (image, 240, 14).toString();
    // A drive of 0 must leave the track empty from its very start, with no sliver of fill.
    EXPECT_TRUE (coloursNear (pixelAt (image, 390, 14), colours[3]));
    EXPECT_TRUE (coloursNear (pixelAt (image, 520, 14), colours[3]));
    EXPECT_TRUE (coloursNear (pixelAt (image, 600, 14), colours[2]));
    feedback.setLookAndFeel (nullptr);
}

} // namespace
