// The plate count segments: which segment a parameter value shows, clicks as complete gestures
// that only write the parameter, toggles and onChange that follow the parameter, and the layout.
#include "reverb/PlateCountSelector.h"
#include "reverb/KestrilonProcessor.h"
#include "tests/support/GestureLog.h"
#include "tests/support/GuiTestSupport.h"
#include "tavo_ui/lookandfeel/TavoLookAndFeel.h"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

namespace
{

using kestrilon::PlateCountSelector;
using kestrilon::plateCountIndexFor;
using namespace kestrilon::test;

// Ties go to the even neighbour: 0.5 gives 0, while 1.5 and 2.5 both give 2. A 3.5 rounds to 4 and
// is then limited to the last segment. Values that are not finite select segment 3, so negative
// infinity gives 3 although -7 gives 0.
TEST (PlateCountSelector, ValuesRoundHalvesToEvenAndStayInRange)
{
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    const struct { float value; int index; } cases[] = {
        { 0.0f, 0 }, { 1.0f, 1 }, { 2.0f, 2 }, { 3.0f, 3 },
        { 2.4f, 2 }, { 2.5f, 2 }, { 2.6f, 3 }, { 1.5f, 2 }, { 0.5f, 0 }, { 3.5f, 3 },
        { -0.4f, 0 }, { -7.0f, 0 }, { 4.0f, 3 }, { 1.0e9f, 3 },
        { nan, 3 }, { inf, 3 }, { -inf, 3 },
    };
    for (const auto& c : cases)
        EXPECT_EQ (plateCountIndexFor (c.value), c.index) << c.value;
}

// Holds a selector on a fresh processor and records each count it reports. The order of the
// members matters: the selector calls its callback while it is being constructed, so reported must
// already exist, and the processor must outlive everything bound to it.
struct SelectorTest : ::testing::Test
{
    kestrilon::KestrilonProcessor processor;
    // The lookup is dereferenced at once, so the "plates" parameter must exist in the tree.
    juce::RangedAudioParameter& plates = *processor.parameters.getParameter ("plates");
    std::vector<int> reported;
    PlateCountSelector selector { processor.parameters, [this] (int count) { reported.push_back (count); } };

    // Checks each of the four segments, so a second one left on fails as well as a wrong one.
    void expectSelected (int index)
    {
        EXPECT_EQ (selector.getSelectedIndex(), index);
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ (selector.button (i).getToggleState(), i == index) << "segment " << i;
    }
};

TEST_F (SelectorTest, ShowsTheParameterAndReportsItDuringConstruction)
{
    // The parameter holds an index from 0 and the callback gets a count from 1, so the default
    // index of 3 is reported as 4.
    EXPECT_EQ (reported, std::vector<int> { 4 });
    expectSelected (3);

    EXPECT_EQ (selector.getTitle(), "Active plate count");
    EXPECT_EQ (selector.getTooltip(), "Choose how many plates voice the sound: one full-range plate up to four independent band plates.");
    EXPECT_EQ (selector.getDescription(), selector.getTooltip());
    const char* titles[] = { "Voice sound with 1 plate", "Voice sound with 2 plates", "Voice sound with 3 plates",
                             "Voice sound with 4 plates" };
    for (int i = 0; i < 4; ++i)
    {
        auto& b = selector.button (i);
        EXPECT_EQ (b.getButtonText(), juce::String (i + 1));
        EXPECT_EQ (b.getTitle(), titles[i]);
        EXPECT_EQ (b.getTooltip(), selector.getTooltip());
        // A click must not flip the button by itself. The toggle follows the parameter, so the two
        // cannot disagree.
        EXPECT_FALSE (b.getClickingTogglesState());
        // In JUCE a group id of 0 means no group. The shared id makes the four exclusive.
        EXPECT_NE (b.getRadioGroupId(), 0);
        EXPECT_EQ (b.getRadioGroupId(), selector.button (0).getRadioGroupId());
        EXPECT_TRUE (b.isVisible());
    }

    // A value stored before the selector is built is shown and reported at once.
    plates.setValueNotifyingHost (plates.convertTo0to1 (1.0f));
    std::vector<int> second;
    PlateCountSelector another (processor.parameters, [&] (int count) { second.push_back (count); });
    EXPECT_EQ (second, std::vector<int> { 2 });
    EXPECT_EQ (another.getSelectedIndex(), 1);
}

TEST_F (SelectorTest, AClickWritesTheParameterAsOneGestureAndTheTogglesFollow)
{
    // The log has to be listening before the click, or it would miss the start of the gesture.
    GestureLog gestures (processor);
    // Removes the report made during construction, so what remains comes from the click.
    reported.clear();
    selector.button (0).triggerClick();
    // triggerClick only posts a message; nothing has happened until the queue is run.
    dispatchPendingMessages();
    EXPECT_EQ (processor.parameters.getRawParameterValue ("plates")->load(), 0.0f);
    EXPECT_EQ (reported, std::vector<int> { 1 });
    EXPECT_EQ (gestures.begins ("plates"), 1);
    EXPECT_EQ (gestures.ends ("plates"), 1);
    expectSelected (0);

    // Clicking the segment already shown changes nothing and opens no gesture.
    selector.button (0).triggerClick();
    dispatchPendingMessages();
    EXPECT_EQ (reported, std::vector<int> { 1 });
    EXPECT_EQ (gestures.begins ("plates"), 1);
    expectSelected (0);
}

TEST_F (SelectorTest, HostChangesMoveTheSegments)
{
    reported.clear();
    // Each index differs from the one before it, starting from the default of 3, so each step must
    // produce exactly one report.
    for (const int index : { 2, 1, 3, 0 })
    {
        plates.setValueNotifyingHost (plates.convertTo0to1 ((float) index));
        dispatchPendingMessages();
        expectSelected (index);
    }
    EXPECT_EQ (reported, (std::vector<int> { 3, 2, 4, 1 }));
}

TEST_F (SelectorTest, SegmentsShareTheWidthRightOfTheCaption)
{
    // The caption takes 43 pixels and the rest is divided by four, with the remainder going to the
    // last segment. A width of 150 leaves 107, which makes 26 each and 29 for the last. At a width
    // of 30 the caption takes everything and the segments get zero width at the right edge, never
    // a negative one.
    const struct { int width; std::array<int, 4> x, w; } cases[] = {
        { 139, { 43, 67, 91, 115 }, { 24, 24, 24, 24 } },
        { 150, { 43, 69, 95, 121 }, { 26, 26, 26, 29 } },
        { 50, { 43, 44, 45, 46 }, { 1, 1, 1, 4 } },
        { 30, { 30, 30, 30, 30 }, { 0, 0, 0, 0 } },
    };
    for (const auto& c : cases)
    {
        selector.setBounds (0, 0, c.width, 20);
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ (selector.button (i).getBounds(), juce::Rectangle<int> (c.x[(size_t) i], 0, c.w[(size_t) i], 20))
                << c.width << " segment " << i;
    }
    // Neighbours join where they touch, and the two outer ends stay free, so the four draw as one
    // bar.
    EXPECT_TRUE (selector.button (0).isConnectedOnRight());
    EXPECT_FALSE (selector.button (0).isConnectedOnLeft());
    EXPECT_TRUE (selector.button (1).isConnectedOnLeft() && selector.button (1).isConnectedOnRight());
    EXPECT_TRUE (selector.button (2).isConnectedOnLeft() && selector.button (2).isConnectedOnRight());
    EXPECT_TRUE (selector.button (3).isConnectedOnLeft());
    EXPECT_FALSE (selector.button (3).isConnectedOnRight());
}

TEST_F (SelectorTest, ColoursComeFromTheSkinOnEveryRefresh)
{
    tavo_ui::TavoLookAndFeel lf (tavo_ui::findSkin ("tavoSteel"));
    selector.setLookAndFeel (&lf);
    for (const auto* id : { "tavoSteel", "driftwood77" })
    {
        // The skin changes inside the same look-and-feel object, which the selector keeps. The
        // colours are therefore fetched again by an explicit refreshColours.
        lf.setSkin (tavo_ui::findSkin (id));
        selector.refreshColours();
        for (int i = 0; i < 4; ++i)
        {
            auto& b = selector.button (i);
            EXPECT_EQ (b.findColour (juce::TextButton::buttonColourId), lf.skin.colours[2]) << id;
            // The text of a selected segment is white in both skins, so its fill is the accent
            // adjusted to carry white text and not a plain skin colour.
            EXPECT_EQ (b.findColour (juce::TextButton::buttonOnColourId), tavo_ui::accentFillForWhiteText (lf.skin)) << id;
            EXPECT_EQ (b.findColour (juce::TextButton::textColourOffId), lf.skin.colours[4]) << id;
            EXPECT_EQ (b.findColour (juce::TextButton::textColourOnId), juce::Colours::white) << id;
        }
    }
    // The selector belongs to the fixture and outlives the local lf, so it must drop the pointer
    // before this function returns.
    selector.setLookAndFeel (nullptr);
}

} // namespace
