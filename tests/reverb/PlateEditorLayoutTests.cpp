// The reverb editor as built and laid out: its component ids and texts, the canvas at every zoom
// step, the size limits, the about box, what it paints itself, which dividers a stored plate count
// shows, and opening and closing it on the desktop.
#include "tests/reverb/PlateEditorTestSupport.h"

#include "tavo_ui/about/AboutPanel.h"
#include "tavo_ui/layout/ScaledPanel.h"

#include <set>

namespace
{

using namespace kestrilon;
using namespace kestrilon::test;
using namespace kestrilon::test::editor;

using EditorLayout = EditorTest;

// A multiset keeps repeated ids, so a second component with an id already in use fails the
// comparison. A plain set would hide it.
TEST_F (EditorLayout, GivesExactlyFiveComponentIds)
{
    auto& e = open();
    std::vector<juce::Component*> all;
    collectComponents (e, all);

    std::multiset<juce::String> ids;
    for (auto* c : all)
        if (c->getComponentID().isNotEmpty())
            ids.insert (c->getComponentID());

    const std::multiset<juce::String> expected { "helpButton", "presetBar", "updateButton", "limitLed", "outputAnalyzer" };
    EXPECT_EQ (ids, expected);
    EXPECT_EQ (findChildById (e, "helpButton"), &e.getHelpButton());
    EXPECT_EQ (findChildById (e, "updateButton"), &e.getUpdateButton());
    EXPECT_EQ (findChildById (e, "presetBar"), e.getPresetBar());
    EXPECT_EQ (findChildById (e, "limitLed"), e.getLimitLed());
    // The analyser belongs to the sidechain panel and not directly to the editor, so the search
    // has to go down through the tree to find it.
    EXPECT_EQ (findChildById (e, "outputAnalyzer"), &e.getSidechainPanel()->analyser);
}

TEST_F (EditorLayout, ShowsItsTextsTitlesAndTooltips)
{
    auto& e = open();
    EXPECT_EQ (e.getTitleLabel().getText(), "Kestrilon Reverb");
    for (juce::Component* text : { (juce::Component*) &e.getTitleLabel(), (juce::Component*) &e.getHintLabel(),
                                   (juce::Component*) &e.getUpdateStatusLabel() })
    {
        // Both flags start as true, so the check passes only if the label itself reports that it
        // takes no clicks. A click on such text reaches whatever lies beneath it.
        bool self = true, children = true;
        text->getInterceptsMouseClicks (self, children);
        EXPECT_FALSE (self) << text->getName();
    }

    auto& help = e.getHelpButton();
    EXPECT_EQ (help.getButtonText(), "?");
    EXPECT_EQ (help.getTitle(), "About Kestrilon");
    EXPECT_EQ (help.getDescription(), "About Kestrilon Reverb and contact information");
    EXPECT_EQ (help.getTooltip(), "About Kestrilon Reverb, and how to reach us.");

    auto& update = e.getUpdateButton();
    EXPECT_EQ (update.getButtonText(), "Check for Updates");
    EXPECT_EQ (update.getTitle(), "Check for updates");
    EXPECT_EQ (update.getTooltip(), "Check online whether a newer version of Kestrilon exists, now or automatically about "
                                    "once a day. Nothing is checked until you choose to.");
    // The status text is empty at open, as no check has been asked for.
    EXPECT_TRUE (e.getUpdateStatusLabel().getText().isEmpty());

    EXPECT_TRUE (e.getInMeter()->getTooltip().startsWith ("Input feeding the plates: the filled bar is average (RMS) level"));
    EXPECT_TRUE (e.getOutMeter()->getTooltip().startsWith ("Final output after the mix: the filled bar is average (RMS) level"));
    EXPECT_TRUE (e.getOutMeter()->getTooltip().endsWith ("A red tick means the peak went above -0.5 dBFS."));
    EXPECT_EQ (e.getLimitLed()->getTooltip(), "Wet safety limiter. Dark = not affecting your sound (normal). Amber = "
                                              "clamping a runaway resonant build-up on the reverb bus.");
    EXPECT_EQ (e.getLimitLed()->level, 0.0f);

    const auto captions = e.getSectionCaptions();
    EXPECT_EQ (captions[0]->getText(), "BAND PLATES");
    EXPECT_EQ (captions[1]->getText(), "PLATE: LOW") << "band 0 is focused at open";
    EXPECT_EQ (captions[2]->getText(), "FOCUSED CONTROLS");
    EXPECT_EQ (captions[3]->getText(), "GLOBAL");
    EXPECT_EQ (e.getHintLabel().getText(), "drag driver / pickups / water pool");

    auto& link = e.getLinkToggle();
    EXPECT_EQ (link.getButtonText(), "LINK PLATES");
    EXPECT_EQ (link.getTitle(), "Link plate edits");
    EXPECT_EQ (link.getDescription(), "Apply geometry and placement changes to every plate");
    EXPECT_TRUE (link.getTooltip().startsWith ("Link the plates so size, shape, and placement move together."));
    EXPECT_FALSE (link.getToggleState());

    auto& metal = e.getApplyMetalButton();
    EXPECT_EQ (metal.getName(), "Apply metal to all plates");
    EXPECT_EQ (metal.getButtonText(), "Apply metal to all plates");
    EXPECT_EQ (metal.getTitle(), "Apply metal to all plates");
    EXPECT_EQ (metal.getDescription(), "Copy the focused plate's metal onto every other plate.");
    EXPECT_EQ (metal.getTooltip(), "Copy the focused plate's metal onto every other plate.");

    const char* thumbnailTips[] = { "Low plate. Click to focus and edit it.", "Lo-mid plate. Click to focus and edit it.",
                                    "Hi-mid plate. Click to focus and edit it.", "High plate. Click to focus and edit it." };
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ (e.getThumbnail (i).getTooltip(), thumbnailTips[i]);

    const char* dividerNames[] = { "Low to lo-mid boundary", "Lo-mid to hi-mid boundary", "Hi-mid to high boundary" };
    for (int k = 0; k < 3; ++k)
        EXPECT_EQ (e.getDivider (k).getTitle(), dividerNames[k]);

    // The rows follow the index of getGlobalKnob, which also runs from left to right on the
    // canvas. There must be a row for each of the globalKnobCount knobs, or the loop below reads
    // past the end of the table.
    const struct { const char* id; const char* caption; const char* tooltipStart; } globals[] = {
        { "decay", "DECAY", "How long the plates ring out" }, { "air", "AIR", "How long the highs ring" },
        { "inGain", "DRIVE", "How hard the input drives" }, { "tilt", "TILT", "Spectral tilt of the wet signal" },
        { "predelay", "PRE-DELAY", "Delay before the reverb begins, up to 250 ms." },
        { "wetLoCut", "LOW CUT", "Rolls low rumble off" }, { "mix", "MIX", "Wet / dry balance. This is your reverb amount." },
        { "sloshRate", "SLOSH RATE", "How fast the water moves" }, { "orbitRate", "ORBIT RATE", "How fast the pickups circle." },
    };
    for (int i = 0; i < PlateEditor::globalKnobCount; ++i)
    {
        auto& knob = e.getGlobalKnob (i);
        EXPECT_EQ (knob.label.getText(), globals[i].caption);
        EXPECT_TRUE (knob.slider.getTooltip().startsWith (globals[i].tooltipStart)) << globals[i].id;
        EXPECT_TRUE (knob.isAttached()) << globals[i].id;
        EXPECT_FALSE (knob.isFocusedLayout());
        auto& p = parameter (globals[i].id);
        // getValue returns the host's 0 to 1 value, so it is converted to real units before it is
        // compared with the slider.
        EXPECT_NEAR (knob.slider.getValue(), p.convertFrom0to1 (p.getValue()), 1e-4) << globals[i].id;
    }
}

// The children are laid out once on a 1000 x 782 canvas, and the zoom is a transform on that
// canvas. The rectangles below are therefore the same numbers at each step, and only the window
// size, the transform and the popup scale change.
TEST_F (EditorLayout, ScalesOneDesignCanvasAtEveryZoomStep)
{
    for (const double zoom : { 0.7, 0.85, 1.0, 1.25, 1.5, 2.0 })
    {
        SCOPED_TRACE (zoom);
        // The zoom is stored before the editor is opened, because the editor takes its starting
        // size from it.
        setStateProperty ("editorZoom", zoom);
        auto& e = open();

        // At 0.85 the window is 850 x 665, the height being 664.7 rounded.
        EXPECT_EQ (e.getWidth(), juce::roundToInt (1000 * zoom));
        EXPECT_EQ (e.getHeight(), juce::roundToInt (782 * zoom));
        EXPECT_EQ (e.getCanvas().getBounds(), juce::Rectangle<int> (0, 0, 1000, 782));
        const auto t = e.getCanvas().getTransform();
        // The scale comes from the width the window really has, since that is a whole number of
        // pixels and may differ a little from the zoom asked for.
        const auto s = (float) e.getWidth() / 1000.0f;
        EXPECT_FLOAT_EQ (t.mat00, s);
        EXPECT_FLOAT_EQ (t.mat11, s);
        // The two shear and two translation terms: the canvas is scaled from the top left corner
        // and neither moved nor skewed.
        EXPECT_FLOAT_EQ (t.mat01 + t.mat10 + t.mat02 + t.mat12, 0.0f);
        // Popups never shrink below their own size: a zoom of 0.7 still gives 1.0, while 1.5 gives
        // 1.5.
        EXPECT_FLOAT_EQ (e.getUiScale(), juce::jmax (1.0f, s));
        EXPECT_EQ (e.getMenuCatcher()->getBounds(), e.getLocalBounds());
        EXPECT_TRUE (e.isResizable());
        // The editor writes back the zoom that matches its real width, so reopening gives the same
        // window.
        EXPECT_NEAR ((double) processor.parameters.state.getProperty ("editorZoom"), e.getWidth() / 1000.0, 1e-12);

        // Children keep their design rectangles, whatever the zoom.
        EXPECT_EQ (e.getHelpButton().getBounds(), juce::Rectangle<int> (966, 11, 22, 22));
        EXPECT_EQ (e.getPresetBar()->getBounds(), juce::Rectangle<int> (764, 8, 192, 28));
        EXPECT_EQ (e.getLimitLed()->getBounds(), juce::Rectangle<int> (702, 10, 56, 24));
        EXPECT_EQ (e.getPlateView().getBounds(), juce::Rectangle<int> (20, 218, 556, 224));
        EXPECT_EQ (e.getSidechainPanel()->getBounds(), juce::Rectangle<int> (12, 596, 976, 150));
        EXPECT_EQ (e.getPlateCountSelector()->getBounds(), juce::Rectangle<int> (254, 54, 139, 20));
        // The sections share a left edge at 12 and a right edge at 988. In the middle row an 8
        // pixel gap separates the plate section, ending at 584, from the controls, starting at
        // 592.
        const std::array<juce::Rectangle<int>, 4> sections { { { 12, 52, 976, 136 }, { 12, 196, 572, 276 },
                                                              { 592, 196, 396, 276 }, { 12, 480, 976, 108 } } };
        EXPECT_EQ (e.getSectionRects(), sections);
        for (int i = 0; i < 4; ++i)
        {
            // Cards are 234 wide with a gap of 8, hence the step of 242. The fourth one ends at 20
            // + 726 + 234 = 980.
            EXPECT_EQ (e.getThumbnailRects()[(size_t) i], juce::Rectangle<int> (20 + 242 * i, 77, 234, 100));
            EXPECT_EQ (e.getThumbnail (i).getBounds(), e.getThumbnailRects()[(size_t) i]);
        }
        // Each divider is centred on the gap between two cards: the first spans 222 to 294, so its
        // middle is 258, halfway between 254 and 262.
        for (int k = 0; k < 3; ++k)
            EXPECT_EQ (e.getDivider (k).getBounds(), juce::Rectangle<int> (222 + 242 * k, 173, 72, 22));
        // Three rows of three. The columns start at 600, 726 and 852, and the last is 2 wider so
        // that the row ends at 980, in line with the cards.
        for (int k = 0; k < 9; ++k)
            EXPECT_EQ (e.getFocusedKnob (k).getBounds(),
                       juce::Rectangle<int> (600 + 126 * (k % 3), 220 + 80 * (k / 3), k % 3 == 2 ? 128 : 126, 72));
        // The ninth knob is 6 wider for the same reason: 20 + 848 + 112 = 980.
        for (int i = 0; i < 9; ++i)
            EXPECT_EQ (e.getGlobalKnob (i).getBounds(), juce::Rectangle<int> (20 + 106 * i, 502, i == 8 ? 112 : 106, 80));

        // The help button, seen from the window, sits where the zoom puts it.
        const auto helpInWindow = e.getLocalArea (&e.getHelpButton(), e.getHelpButton().getLocalBounds());
        // Areas converted through the transform come back in whole pixels, so each edge may be off
        // by up to one.
        EXPECT_NEAR (helpInWindow.getX(), 966 * s, 1.0);
        EXPECT_NEAR (helpInWindow.getWidth(), 22 * s, 1.0);

        // The about panel is drawn at the window's zoom when that is above 100 %.
        auto about = e.createAboutPanel();
        // The small margin keeps a scale of 1 from counting as enlarged through float rounding. At
        // 1.5 the wrapped panel is 780 x 441; at 100 % and below the plain panel is returned at
        // 520 x 294.
        if (s > 1.001f)
        {
            ASSERT_NE (dynamic_cast<tavo_ui::ScaledPanel*> (about.get()), nullptr);
            EXPECT_EQ (about->getWidth(), juce::roundToInt (520 * s));
            EXPECT_EQ (about->getHeight(), juce::roundToInt (294 * s));
        }
        else
        {
            ASSERT_NE (dynamic_cast<tavo_ui::AboutPanel*> (about.get()), nullptr);
            EXPECT_EQ (about->getBounds(), juce::Rectangle<int> (0, 0, 520, 294));
        }
        // Closing the editor lets the next pass open a new one that reads the next stored zoom.
        // The reference e is dangling from here on.
        editor.reset();
    }
}

TEST_F (EditorLayout, KeepsItsAspectAndLimitsWhenResized)
{
    auto& e = open();
    auto* constrainer = e.getConstrainer();
    ASSERT_NE (constrainer, nullptr);
    EXPECT_NEAR (constrainer->getFixedAspectRatio(), 1000.0 / 782.0, 1e-12);
    EXPECT_EQ (constrainer->getMinimumWidth(), 700);
    // The limits are the design size at 0.7 and 2.0: 782 x 0.7 = 547.4 gives 547, and 782 x 2 =
    // 1564.
    EXPECT_EQ (constrainer->getMinimumHeight(), 547);
    EXPECT_EQ (constrainer->getMaximumWidth(), 2000);
    EXPECT_EQ (constrainer->getMaximumHeight(), 1564);

    // One request under the minimum, one over the maximum, and one that already fits: 1400 wide is
    // a scale of 1.4, and 782 x 1.4 = 1094.8 gives 1095.
    const struct { int w, h, expectW, expectH; } asks[] = {
        { 300, 200, 700, 547 }, { 5000, 4000, 2000, 1564 }, { 1400, 1095, 1400, 1095 } };
    for (const auto& a : asks)
    {
        // setBoundsConstrained passes through the constrainer as a user's resize does. A plain
        // setSize would skip the limits.
        e.setBoundsConstrained ({ 0, 0, a.w, a.h });
        // One pixel of slack, because keeping the aspect ratio in whole pixels may round either
        // side.
        EXPECT_NEAR (e.getWidth(), a.expectW, 1) << a.w;
        EXPECT_NEAR (e.getHeight(), a.expectH, 1) << a.w;
        EXPECT_EQ (e.getMenuCatcher()->getBounds(), e.getLocalBounds()) << "the catcher covers the window after every resize";
    }
    // The window still has the size of the last request in the table.
    EXPECT_FLOAT_EQ (e.getUiScale(), 1.4f) << "a window 1400 wide scales popups and tooltips by 1.4";
}

TEST_F (EditorLayout, AStoredZoomOpensAtItsSize)
{
    // The file is written before the editor opens, and no zoom has been put into the processor's
    // state yet.
    writeSettings ([] (juce::PropertiesFile& f) { f.setValue ("zoom", 1.5); });
    EXPECT_EQ (open().getBounds().getWidth(), 1500) << "from the settings file when the state has none";
    editor.reset();

    // The settings file was given 1.5 above, so opening at 700 shows that the zoom in the state
    // comes before the one in the file.
    setStateProperty ("editorZoom", 0.7);
    auto& e = open();
    EXPECT_EQ (e.getWidth(), 700);
    EXPECT_EQ (e.getHeight(), 547);
    EXPECT_FLOAT_EQ (e.getUiScale(), 1.0f) << "below 100 % popups stay at their own size";
}

TEST_F (EditorLayout, AWindowWithoutWidthLeavesTheLayoutAlone)
{
    auto& e = open();
    // A width of 0 would give a scale of 0. Such a transform has no inverse, so mouse positions
    // could not be mapped back onto the canvas.
    e.setSize (0, 0);
    EXPECT_FALSE (e.getCanvas().getTransform().isSingularity());
    // The stored zoom has to survive too: saving 0 would make the next editor open without a size.
    EXPECT_NEAR ((double) processor.parameters.state.getProperty ("editorZoom"), 1.0, 1e-9);
    // 782 x 1.25 = 977.5 gives 978. A normal size after the empty one must bring the scaling back
    // to life.
    e.setSize (1250, 978);
    EXPECT_FLOAT_EQ (e.getCanvas().getTransform().mat00, 1.25f);
}

TEST_F (EditorLayout, AboutBoxFollowsSmallResizesAndClosesOnAScaleChange)
{
    auto& e = open();
    // The button is 22 x 22, so this is a click in its middle.
    clickOn (e.getHelpButton(), { 11.0f, 11.0f });
    // Checked at once: under Xvfb the box closes itself soon, as the process is never in front.
    auto* box = dynamic_cast<juce::CallOutBox*> (e.getAboutBox());
    ASSERT_NE (box, nullptr);
    EXPECT_EQ (box->getParentComponent(), &e);
    EXPECT_NE (dynamic_cast<tavo_ui::AboutPanel*> (box->getChildComponent (0)), nullptr) << "at 100 % the panel itself";

    // 800 wide is a canvas scale of 0.8, but the popup scale is held at 1. The panel therefore
    // still has the right size, and the same box may stay open.
    e.setSize (800, 626);   // the UI scale stays 1: the box points at the help button's new place
    ASSERT_EQ (e.getAboutBox(), box);
    const auto help = e.getLocalArea (&e.getHelpButton(), e.getHelpButton().getLocalBounds());
    EXPECT_LE (box->getBottom(), e.getHeight());
    // The box may be pushed sideways to stay inside the window, so its centre need not match the
    // button's. Half its width, plus a pixel for rounding, still keeps the button within its span.
    EXPECT_LE (std::abs (box->getBounds().getCentreX() - help.getCentreX()), box->getWidth() / 2 + 1)
        << "the box sits around the help button";

    e.setSize (1400, 1095);
    // Dismissing a call-out box is finished by later messages, so they have to be pumped. The
    // editor is asked for the box each time, because the pointer taken above may belong to a
    // deleted object by now.
    pumpMessagesUntil ([&] { return e.getAboutBox() == nullptr || ! e.getAboutBox()->isVisible(); });
    EXPECT_TRUE (e.getAboutBox() == nullptr || ! e.getAboutBox()->isVisible());
}

TEST_F (EditorLayout, PaintsHeaderSectionsFocusMarkLinkBarAndBaseline)
{
    auto& e = open();
    const auto& skin = e.getTavoLookAndFeel().skin;
    const auto& c = skin.colours;
    // At scale 1 and 100 % zoom, image pixels and design coordinates are the same, so the points
    // below can be checked against the layout rectangles.
    auto image = paintToImage (e, 1.0f);
    ImageOnFailure keep (image, "zoom1");

    // The point lies under the preset bar, which ends at y 36, and above the separator, so no
    // child covers what the editor paints there.
    EXPECT_TRUE (coloursNear (pixelAt (image, 760, 40), c[1])) << "header band";
    EXPECT_TRUE (coloursNear (pixelAt (image, 500, 43), c[3])) << "header separator";
    // x 588 is the middle of the gap between the plate section and the focused controls.
    EXPECT_TRUE (coloursNear (pixelAt (image, 588, 300), c[0])) << "window background between sections";
    // The four section points sit just above the bottom edge of their section, below the cards,
    // knobs and plate view that would cover the fill.
    EXPECT_TRUE (coloursNear (pixelAt (image, 600, 186), c[2])) << "band plates section";
    EXPECT_TRUE (coloursNear (pixelAt (image, 300, 468), c[2])) << "plate section";
    EXPECT_TRUE (coloursNear (pixelAt (image, 790, 468), c[2])) << "focused controls section";
    EXPECT_TRUE (coloursNear (pixelAt (image, 500, 585), c[2])) << "global section";
    // y 184 is below the cards, which end at 177. x 300 lies between the first divider, ending at
    // 294, and the second, starting at 464.
    EXPECT_TRUE (coloursNear (pixelAt (image, 300, 184), c[3].brighter (0.12f))) << "baseline under the cards";
    EXPECT_TRUE (coloursNear (pixelAt (image, 26, 207), skin.accents[0])) << "focus mark of the low band";
    // x 400 is just right of the plate count selector, which ends at 393, and y 73 is above the
    // cards, which start at 77.
    EXPECT_TRUE (coloursNear (pixelAt (image, 400, 73), c[2])) << "no link bar while unlinked";

    e.focusBand (2);
    e.getLinkToggle().setToggleState (true, juce::sendNotificationSync);
    image = paintToImage (e, 1.0f);
    ImageOnFailure keepLinked (image, "zoom1-linked");
    // The bar is translucent, so the expected colour is colour 9 at alpha 166 of 255 blended over
    // the section fill, not colour 9 itself.
    const auto bar = c[2].overlaidWith (c[9].withAlpha ((juce::uint8) 166));
    EXPECT_TRUE (coloursNear (pixelAt (image, 26, 207), skin.accents[2])) << "focus mark in the focused band's accent";
    EXPECT_TRUE (coloursNear (pixelAt (image, 400, 73), bar)) << "link bar";
    EXPECT_TRUE (coloursNear (pixelAt (image, 800, 73), bar)) << "link bar reaches the last card";
    // 137 is the centre of the first card, 20 + 234 / 2, and the step of 242 leads to the next. y
    // 75 lies between the bar and the top of the cards.
    for (int i = 0; i < 4; ++i)
        EXPECT_TRUE (coloursNear (pixelAt (image, 137 + 242 * i, 75), bar)) << "link tick above card " << i;

    setRaw ("plates", 0.0f);   // one plate: only its tick, no bar
    image = paintToImage (e, 1.0f);
    ImageOnFailure keepOne (image, "zoom1-one-plate-linked");
    EXPECT_TRUE (coloursNear (pixelAt (image, 400, 73), c[2]));
    EXPECT_TRUE (coloursNear (pixelAt (image, 137, 75), bar));
    // 379 is the centre of the second card, which no longer sounds and so has lost its tick.
    EXPECT_TRUE (coloursNear (pixelAt (image, 379, 75), c[2]));
    EXPECT_TRUE (coloursNear (pixelAt (image, 300, 184), c[3].brighter (0.12f))) << "the baseline still spans all four";
}

TEST_F (EditorLayout, AStoredPlateCountOpensWithOnlyTheDividersBetweenSoundingPlates)
{
    for (int plates = 1; plates <= 4; ++plates)
    {
        SCOPED_TRACE (plates);
        // The parameter holds the count less one and is set before opening, so this covers the
        // editor's first layout and not a change made while it is open.
        setRaw ("plates", (float) (plates - 1));
        auto& e = open();
        EXPECT_EQ (e.getPlateCount(), plates);
        // Divider k separates bands k and k + 1, so it needs at least k + 2 plates: with three
        // plates, dividers 0 and 1 show and 2 does not.
        for (int k = 0; k < 3; ++k)
            EXPECT_EQ (e.getDivider (k).isVisible(), plates >= k + 2) << "divider " << k;
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ (e.getThumbnail (i).isActive(), i < plates);
        editor.reset();
    }
}

// Audio is prepared once and runs on while editors come and go, as in a host. Each round opens a
// window, processes a block, updates the editor, delivers its messages and closes it.
TEST_F (EditorLayout, OpensAndClosesOnTheDesktopTwentyTimes)
{
    processor.prepareToPlay (48000.0, 256);
    juce::AudioBuffer<float> audio (2, 256);
    juce::MidiBuffer midi;
    for (int i = 0; i < 20; ++i)
    {
        auto& e = open();
        // This gives the editor a native window of its own, so opening and closing also cover the
        // window's creation and removal.
        e.addToDesktop (0);
        e.setVisible (true);
        // processBlock works in place and leaves its output in the buffer, so the input is written
        // anew each round: a sine on the left and silence on the right.
        for (int s = 0; s < audio.getNumSamples(); ++s)
            audio.setSample (0, s, (float) std::sin (0.05 * s)), audio.setSample (1, s, 0.0f);
        processor.processBlock (audio, midi);
        // The timer's work is done directly, so each round includes one update after fresh audio,
        // however quickly the loop runs.
        e.timerCallback();
        dispatchPendingMessages();
        editor.reset();
    }
    // Closing the last editor may leave messages queued. Delivering them now, with the editor
    // gone, makes a callback that still refers to it fail inside this test and not in a later one.
    dispatchPendingMessages();
    processor.releaseResources();
}

} // namespace
