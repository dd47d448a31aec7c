// The helpers every editor test leans on, and the JUCE build they run against.
#include "tests/support/BareProcessor.h"
#include "tests/support/GuiTestSupport.h"

#include <gtest/gtest.h>
#include <juce_audio_processors/juce_audio_processors.h>

namespace kestrilon::test
{
namespace
{

struct Recorder : juce::Component
{
    std::vector<juce::String> events;
    void paint (juce::Graphics& g) override { g.fillAll (juce::Colours::red); }
    void mouseDown (const juce::MouseEvent& e) override { events.push_back ("down " + e.position.toString()); }
    void mouseDrag (const juce::MouseEvent& e) override { events.push_back ("drag " + e.position.toString()); }
    void mouseUp (const juce::MouseEvent& e) override
    {
        // The suffix tells a drag's release from a click's, which shows that the helpers carry the
        // press position and movement through to the last event.
        events.push_back ("up " + e.position.toString() + (e.mouseWasDraggedSinceMouseDown() ? " dragged" : ""));
    }
};

TEST (GuiTestSupport, PaintsAComponentTreeAtAScale)
{
    juce::Component root;
    root.setSize (20, 10);
    Recorder child;
    child.setBounds (10, 0, 10, 10);
    root.addAndMakeVisible (child);

    // The 20 x 10 root at scale 2 gives 40 x 20 pixels. The child starts at x = 10, so it covers
    // pixel columns 20 to 39.
    const auto image = paintToImage (root, 2.0f, juce::Colours::blue);
    EXPECT_EQ (image.getWidth(), 40);
    EXPECT_EQ (image.getHeight(), 20);
    EXPECT_EQ (pixelAt (image, 5, 10), juce::Colours::blue);
    EXPECT_EQ (pixelAt (image, 30, 10), juce::Colours::red);
    // A position outside the image reads as transparent black instead of failing.
    EXPECT_EQ (pixelAt (image, 99, 99), juce::Colours::transparentBlack);
    EXPECT_EQ (countDifferingPixels (image, paintToImage (root, 2.0f, juce::Colours::blue)), 0);
    // Only the background differs between blue and green: the left 20 x 20 pixels, 400 in all.
    EXPECT_EQ (countDifferingPixels (image, paintToImage (root, 2.0f, juce::Colours::green)), 400);
}

TEST (GuiTestSupport, FindsChildrenByComponentId)
{
    juce::Component root, panel, knob;
    panel.setComponentID ("panel");
    knob.setComponentID ("decayKnob");
    // addChildComponent leaves both children hidden, so the search must not depend on visibility.
    // The knob is a grandchild of the root, so it must also go deeper than one level.
    root.addChildComponent (panel);
    panel.addChildComponent (knob);
    EXPECT_EQ (findChildById (root, "decayKnob"), &knob);
    EXPECT_EQ (findChildById (root, "panel"), &panel);
    EXPECT_EQ (findChildById (root, "missing"), nullptr);
    EXPECT_EQ (findChild<juce::Slider> (root, "decayKnob"), nullptr) << "wrong type";
}

TEST (GuiTestSupport, MouseEventsReachTheTarget)
{
    Recorder target;
    target.setSize (50, 50);
    clickOn (target, { 3.0f, 4.0f });
    // Two steps split the way from 0, 0 to 10, 20 into drags at 5, 10 and 10, 20; the release
    // repeats the end point.
    dragOn (target, { 0.0f, 0.0f }, { 10.0f, 20.0f }, 2);
    const std::vector<juce::String> expected { "down 3, 4", "up 3, 4", "down 0, 0", "drag 5, 10", "drag 10, 20", "up 10, 20 dragged" };
    EXPECT_EQ (target.events, expected);

    const auto e = makeMouseEvent (target, { 1.0f, 2.0f }, juce::ModifierKeys::shiftModifier, 2);
    EXPECT_TRUE (e.mods.isShiftDown());
    EXPECT_EQ (e.getNumberOfClicks(), 2);
    EXPECT_EQ (e.eventComponent, &target);
}

TEST (GuiTestSupport, ThePumpDeliversPostedMessagesAndTimers)
{
    bool called = false;
    // The callback is only queued here and runs once messages are pumped. It captures a local by
    // reference, so the pump must finish with it before the test returns.
    juce::MessageManager::callAsync ([&] { called = true; });
    EXPECT_TRUE (pumpMessagesUntil ([&] { return called; }));

    struct Ticker : juce::Timer
    {
        int ticks = 0;
        void timerCallback() override { ++ticks; }
    } ticker;
    ticker.startTimer (5);
    // Waiting for two ticks shows that the timer repeats under the pump and does not just fire
    // once.
    EXPECT_TRUE (pumpMessagesUntil ([&] { return ticker.ticks >= 2; }));
    ticker.stopTimer();

    EXPECT_FALSE (pumpMessagesUntil ([] { return false; }, 20)) << "gives up at the deadline";
}

TEST (GuiTestSupport, AFailedImageGoesToTheBuildTree)
{
    juce::Image image (juce::Image::ARGB, 4, 4, true);
    const auto file = writeFailedImage (image, "GuiTestSupport self test");
    EXPECT_TRUE (file.existsAsFile());
    EXPECT_TRUE (file.isAChildOf (failedImageFolder()));
    EXPECT_TRUE (juce::ImageFileFormat::loadFrom (file).isValid());
    // Removed again so that a passing run leaves no picture among the failed ones.
    file.deleteFile();
}

// The project is GPL v3 and turns JUCE's start-up logo off: no editor shows it.
TEST (JuceBuild, EditorsCarryNoSplashScreen)
{
    // Declared before the editor, which refers to it, so that the editor is destroyed first.
    BareProcessor processor;
    juce::GenericAudioProcessorEditor editor (processor);
    for (auto* child : editor.getChildren())
        EXPECT_EQ (dynamic_cast<juce::JUCESplashScreen*> (child), nullptr);
}

} // namespace
} // namespace kestrilon::test
