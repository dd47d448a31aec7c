// The reverb editor's band operations: focusing a band rebuilds its nine knobs, linked geometry
// edits copied to every band (the user's own edits only), apply-metal, the plate count, and the
// crossovers read back, clamped and written into the dividers and the cards.
#include "tests/reverb/PlateEditorTestSupport.h"
#include "tests/reverb/PlateViewTestSupport.h"

namespace
{

using namespace kestrilon;
using namespace kestrilon::test;
using namespace kestrilon::test::editor;

using EditorBands = EditorTest;

// Bands count from 0 in the code and from 1 in the parameter ids, so band 2 with "Size" gives
// "band3Size".
juce::String bandId (int band, const char* suffix) { return "band" + juce::String (band + 1) + suffix; }

// The position in this list is the knob's kind: 0 is Size, 3 is Decay, 8 is Drift. The captions in
// the test below and PlateEditor::focusedParameterId have to keep the same order, since they are
// compared index by index.
const char* const focusedSuffixes[] = { "Size", "Stiffness", "Shape", "Decay", "Level", "Water", "Orbit", "Whoop", "Drift" };

TEST_F (EditorBands, FocusRebuildsTheNineKnobsOnTheBandsParameters)
{
    auto& e = open();
    EXPECT_EQ (e.getFocusedBand(), 0);
    EXPECT_EQ (e.getPlateView().getBand(), 0);
    EXPECT_TRUE (e.getThumbnail (0).isFocused());

    // These two values are written while band 0 still has the focus, so the knobs built for band 2
    // must fetch them from the parameters when they are made. They are checked by number further
    // down, at kinds 0 and 7.
    setRaw (bandId (2, "Size"), 0.81f);
    setRaw (bandId (2, "Whoop"), 0.37f);
    // A SafePointer turns null when its component is deleted. Comparing plain addresses would not
    // prove a rebuild, because a new knob may be allocated where an old one stood.
    std::array<juce::Component::SafePointer<PlateEditor::Knob>, 9> before;
    for (int k = 0; k < 9; ++k)
        before[(size_t) k] = &e.getFocusedKnob (k);

    e.focusBand (2);
    EXPECT_EQ (e.getFocusedBand(), 2);
    EXPECT_EQ (e.getPlateLabel().getText(), "PLATE: HI-MID");
    EXPECT_EQ (e.getPlateView().getBand(), 2);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ (e.getThumbnail (i).isFocused(), i == 2);

    const char* captions[] = { "SIZE", "STIFFNESS", "SHAPE", "DECAY X", "LEVEL X", "WATER", "ORBIT", "WHOOP", "DRIFT" };
    for (int k = 0; k < 9; ++k)
    {
        auto& knob = e.getFocusedKnob (k);
        EXPECT_EQ (before[(size_t) k].getComponent(), nullptr) << "the old knob is gone: a new one, not a re-pointed one";
        EXPECT_TRUE (knob.isAttached()) << k;
        EXPECT_TRUE (knob.isFocusedLayout());
        EXPECT_EQ (knob.label.getText(), captions[k]);
        EXPECT_EQ (knob.getParentComponent(), &e.getCanvas());
        EXPECT_TRUE (knob.isVisible());
        EXPECT_EQ (PlateEditor::focusedParameterId (k, 2), bandId (2, focusedSuffixes[k]));
        // The slider works in the parameter's real units, so it is compared with the raw value and
        // not with the 0 to 1 value a host sees.
        EXPECT_NEAR (knob.slider.getValue(), raw (bandId (2, focusedSuffixes[k])), 1e-4) << k;
    }
    EXPECT_NEAR (e.getFocusedKnob (0).slider.getValue(), 0.81, 1e-4);
    EXPECT_NEAR (e.getFocusedKnob (7).slider.getValue(), 0.37, 1e-4);
    EXPECT_TRUE (e.getFocusedKnob (0).slider.getTooltip().startsWith ("Plate size for this band."));
    EXPECT_TRUE (e.getFocusedKnob (8).slider.getTooltip().startsWith ("Lets the plate age"));
    EXPECT_EQ (PlateEditor::focusedParameterId (12, 1), "band2Size") << "unknown kinds name the size";

    // Turning the new knob moves the new band only.
    e.getFocusedKnob (1).slider.setValue (0.2, juce::sendNotificationSync);
    // The synchronous notification runs the slider's listeners before setValue returns, so the
    // parameter can be read straight away without pumping messages.
    EXPECT_NEAR (raw (bandId (2, "Stiffness")), 0.2f, 1e-4);
    EXPECT_NE (raw (bandId (0, "Stiffness")), 0.2f);
}

// Keeping the same knob object matters as much as keeping the band: a needless rebuild would
// destroy a slider that the user may be holding.
TEST_F (EditorBands, FocusIgnoresBandsOutsideThePlateCountAndRebuildsNothingForTheSameBand)
{
    auto& e = open();
    auto* sizeKnob = &e.getFocusedKnob (0);
    e.focusBand (0);
    EXPECT_EQ (&e.getFocusedKnob (0), sizeKnob) << "the band already focused is not rebuilt";

    // One band below the range, the first one past the end, and one far past it.
    for (const int band : { -1, 4, 17 })
    {
        e.focusBand (band);
        EXPECT_EQ (e.getFocusedBand(), 0);
        EXPECT_EQ (&e.getFocusedKnob (0), sizeKnob);
    }

    // The parameter stores the plate count less one, so 1.0 means two plates, bands 0 and 1. Band
    // 3 is then a valid index for the arrays but not for the focus.
    setRaw ("plates", 1.0f);   // two plates
    e.focusBand (3);
    EXPECT_EQ (e.getFocusedBand(), 0);
    EXPECT_TRUE (e.getThumbnail (0).isFocused());

    // A click on a card focuses it.
    e.getThumbnail (1).onClick();
    EXPECT_EQ (e.getFocusedBand(), 1);
}

TEST_F (EditorBands, LinkedGeometryEditsGoToEveryBandOneGesturePerBand)
{
    auto& e = open();
    e.focusBand (1);
    // The log is opened after the focus change, so its counts start with the first drag.
    GestureLog gestures (processor);

    // Unlinked: a drag on the focused Size moves band 2 alone.
    const auto before = std::array<float, 4> { raw ("band1Size"), raw ("band2Size"), raw ("band3Size"), raw ("band4Size") };
    auto& size = e.getFocusedKnob (0).slider;
    dragOn (size, { 30.0f, 30.0f }, { 30.0f, 0.0f }, 3);
    EXPECT_NE (raw ("band2Size"), before[1]);
    EXPECT_EQ (raw ("band1Size"), before[0]);
    EXPECT_EQ (raw ("band3Size"), before[2]);
    // Counts cannot be negative, so a sum of zero means that none of the three bands had a gesture
    // begun.
    EXPECT_EQ (gestures.begun["band1Size"] + gestures.begun["band3Size"] + gestures.begun["band4Size"], 0);

    // Linked: each value change of the drag goes to the three other bands, in a gesture of its own.
    e.getLinkToggle().setToggleState (true, juce::sendNotificationSync);
    EXPECT_TRUE (e.getPlateView().isLinked());
    EXPECT_TRUE (e.getThumbnail (3).isLinked());
    int changes = 0;
    // The capture copies the installed callback before the assignment replaces it, and the wrapper
    // calls that copy after counting. Without the call, the work the editor had hung on this
    // slider would stop.
    size.onValueChange = [&, copy = size.onValueChange] { ++changes; copy(); };
    dragOn (size, { 30.0f, 30.0f }, { 30.0f, 60.0f }, 3);
    // With no value change the gesture counts below would be compared with zero and prove nothing.
    ASSERT_GT (changes, 0);
    const float v = raw ("band2Size");
    for (const char* other : { "band1Size", "band3Size", "band4Size" })
    {
        EXPECT_FLOAT_EQ (raw (other), v) << other;
        // The earlier unlinked drag began no gesture on these bands, so the whole count belongs to
        // this drag: three value changes would mean three begun gestures on each of them.
        EXPECT_EQ (gestures.begun[other], changes) << other;
    }
    EXPECT_TRUE (gestures.allPaired());
    // One comes from the unlinked drag and one from the linked drag. The copying must add none to
    // the band being dragged.
    EXPECT_EQ (gestures.begun["band2Size"], 2) << "the focused knob's own gesture, once per drag";

    // The other six kinds never travel.
    const float decayOfBand1 = raw ("band1Decay");
    // Kind 3 is Decay, which is dragged here with the link still on.
    dragOn (e.getFocusedKnob (3).slider, { 30.0f, 30.0f }, { 30.0f, 5.0f }, 3);
    EXPECT_NE (raw ("band2Decay"), decayOfBand1);
    EXPECT_FLOAT_EQ (raw ("band1Decay"), decayOfBand1);

    // A double-click back to the default is a user edit too.
    setRaw ("band2Shape", 3.0f);
    // Writing the parameters directly is not a user edit, so the link leaves bands 2 and 4 at 3.0
    // and 1.2. Their equal values after the double-click can therefore only come from the copy.
    setRaw ("band4Shape", 1.2f);
    e.getFocusedKnob (2).slider.mouseDoubleClick (makeMouseEvent (e.getFocusedKnob (2).slider, { 30.0f, 30.0f }));
    const float shape = raw ("band2Shape");
    EXPECT_NE (shape, 3.0f);
    EXPECT_FLOAT_EQ (raw ("band4Shape"), shape);
}

TEST_F (EditorBands, HostAutomationAndProgrammesWithLinkOnMoveEachBandAlone)
{
    auto& e = open();
    e.focusBand (3);
    e.getLinkToggle().setToggleState (true, juce::sendNotificationSync);

    // The focused knob follows this change through its attachment, so its slider moves too. The
    // link has to tell that movement from a drag, or automation of one band would overwrite the
    // other three.
    setRaw ("band4Size", 0.9f);   // automation of the focused band
    EXPECT_FLOAT_EQ (raw ("band4Size"), 0.9f);
    EXPECT_NE (raw ("band1Size"), 0.9f);

    // A factory programme whose bands differ keeps its own values.
    KestrilonProcessor reference;
    // A second processor without an editor gives the expected values, so any difference comes from
    // the open, linked editor.
    reference.setCurrentProgram (1);
    processor.setCurrentProgram (1);
    for (int band = 0; band < 4; ++band)
        for (const char* suffix : { "Size", "Stiffness", "Shape" })
            EXPECT_FLOAT_EQ (parameter (bandId (band, suffix)).getValue(),
                             reference.parameters.getParameter (bandId (band, suffix))->getValue())
                << bandId (band, suffix);
    // If the sizes were equal, a wrong copy from the focused band to the others would go unnoticed
    // in the loop above.
    EXPECT_NE (raw ("band1Size"), raw ("band4Size")) << "programme 1 gives its bands different sizes";

    // A state load with the editor open.
    juce::MemoryBlock state;
    reference.setCurrentProgram (5);
    reference.getStateInformation (state);
    // Loading a state changes many parameters in a row, band 4 among them. A copy made on the way
    // could overwrite a band that had already been restored.
    processor.setStateInformation (state.getData(), (int) state.getSize());
    for (int band = 0; band < 4; ++band)
        EXPECT_FLOAT_EQ (parameter (bandId (band, "Size")).getValue(),
                         reference.parameters.getParameter (bandId (band, "Size"))->getValue());
}

TEST_F (EditorBands, ApplyMetalCopiesTheFocusedPlatesMetalWithAGestureEach)
{
    auto& e = open();
    e.focusBand (1);
    setRaw ("band2Material", 3.0f);
    GestureLog gestures (processor);
    clickOn (e.getApplyMetalButton(), { 5.0f, 5.0f });
    for (int band = 0; band < 4; ++band)
        EXPECT_FLOAT_EQ (raw (bandId (band, "Material")), 3.0f) << band;
    EXPECT_TRUE (gestures.allPaired());
    for (const char* other : { "band1Material", "band3Material", "band4Material" })
        EXPECT_EQ (gestures.begun[other], 1) << other;
    // The source band already has its metal and gets no gesture. The test uses count here because
    // the index operator would insert an entry for the id it looks up.
    EXPECT_EQ (gestures.begun.count ("band2Material"), 0u);
}

TEST_F (EditorBands, PlateCountSetsCardsDividersAndMovesTheFocusDown)
{
    auto& e = open();
    e.focusBand (3);
    // Band 3 disappears while it has the focus, so the focus must drop to the highest band left,
    // which is 1.
    setRaw ("plates", 1.0f);   // two plates with HIGH focused

    EXPECT_EQ (e.getPlateCount(), 2);
    // N plates show N - 1 dividers: two plates leave only divider 0, between bands 0 and 1.
    EXPECT_TRUE (e.getDivider (0).isVisible());
    EXPECT_FALSE (e.getDivider (1).isVisible());
    EXPECT_FALSE (e.getDivider (2).isVisible());
    EXPECT_TRUE (e.getThumbnail (1).isActive());
    EXPECT_FALSE (e.getThumbnail (2).isActive());
    EXPECT_FALSE (e.getThumbnail (3).isActive());
    EXPECT_EQ (e.getFocusedBand(), 1);
    EXPECT_EQ (e.getPlateLabel().getText(), "PLATE: LO-MID");
    EXPECT_NEAR (e.getFocusedKnob (0).slider.getValue(), raw ("band2Size"), 1e-4);
    // The last sounding plate takes everything up to 20 kHz, whatever the hidden crossovers are
    // set to.
    EXPECT_TRUE (e.getThumbnail (1).getRangeText().endsWith ("20 kHz"));
    EXPECT_TRUE (e.getThumbnail (2).getRangeText().isEmpty());

    setRaw ("plates", 3.0f);
    EXPECT_EQ (e.getPlateCount(), 4);
    for (int k = 0; k < 3; ++k)
        EXPECT_TRUE (e.getDivider (k).isVisible());
    EXPECT_EQ (e.getFocusedBand(), 1) << "more plates leave the focus where it is";

    // setPlateCount takes the count itself, not the stored index, and holds it to 1 to 4: 9
    // becomes 4 and 0 becomes 1.
    e.setPlateCount (9);
    EXPECT_EQ (e.getPlateCount(), 4);
    e.setPlateCount (0);
    EXPECT_EQ (e.getPlateCount(), 1);
    EXPECT_EQ (e.getFocusedBand(), 0);
}

TEST_F (EditorBands, CrossoversAreReadBackApartAndWrittenIntoDividersAndCards)
{
    auto& e = open();
    // Neighbours must stay at least a factor of 1.5874 apart, two thirds of an octave. From 30 Hz
    // that pushes 35 up to 47.62 and 40 up to 75.60. Three crossovers at 20 Hz start from the
    // lower limit of 25.2, and three at 20 kHz are pushed down from 15874 to 10000 and 6299.6. The
    // last row is already wide enough and passes unchanged.
    const struct { float a, b, c; float ea, eb, ec; const char* ta; const char* tb; const char* tc; } cases[] = {
        { 30.0f, 35.0f, 40.0f, 30.0f, 47.62f, 75.60f, "30 Hz", "47.6 Hz", "75.6 Hz" },
        { 20.0f, 20.0f, 20.0f, 25.20f, 40.00f, 63.50f, "25.2 Hz", "40 Hz", "63.5 Hz" },
        { 20000.0f, 20000.0f, 20000.0f, 6299.6f, 10000.0f, 15874.0f, "6.3 kHz", "10 kHz", "15.9 kHz" },
        { 250.0f, 1000.0f, 4000.0f, 250.0f, 1000.0f, 4000.0f, "250 Hz", "1 kHz", "4 kHz" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.ta);
        setRaw ("xover1", c.a);
        setRaw ("xover2", c.b);
        setRaw ("xover3", c.c);
        const auto v = e.readCrossovers();
        // The tolerance grows with the frequency, as the expected numbers are rounded: 0.006 Hz at
        // 30 Hz, about 3 Hz at 15.9 kHz.
        EXPECT_NEAR (v[0], c.ea, c.ea * 2e-4);
        EXPECT_NEAR (v[1], c.eb, c.eb * 2e-4);
        EXPECT_NEAR (v[2], c.ec, c.ec * 2e-4);

        // Called by hand, so the labels are brought up to date without waiting for the timer.
        e.timerCallback();
        EXPECT_EQ (e.getDivider (0).valueLabel.getText(), c.ta);
        EXPECT_EQ (e.getDivider (1).valueLabel.getText(), c.tb);
        EXPECT_EQ (e.getDivider (2).valueLabel.getText(), c.tc);
        // The divider holds the value after spacing, not the raw parameter: 47.62 in the first
        // row, where xover2 is 35.
        EXPECT_FLOAT_EQ (e.getDivider (1).frequency, v[1]);
        EXPECT_EQ (e.getThumbnail (0).getRangeText(), juce::String ("20 Hz-") + c.ta);
        EXPECT_EQ (e.getThumbnail (1).getRangeText(), juce::String (c.ta) + "-" + c.tb);
        EXPECT_EQ (e.getThumbnail (3).getRangeText(), juce::String (c.tc) + "-20 kHz");
    }

    // The dividers' clamp: the room the neighbours leave, inside 25.2 Hz .. 15.9 kHz.
    setRaw ("xover1", 100.0f);
    setRaw ("xover2", 1000.0f);
    setRaw ("xover3", 5000.0f);
    // The lower neighbour at 100 Hz sets the floor, 100 x 1.5874 = 158.74. The upper one at 5000
    // Hz sets the ceiling, 5000 / 1.5874 = 3149.80.
    EXPECT_NEAR (e.clampCrossover (1, 10.0f), 158.74f, 0.01f);
    EXPECT_NEAR (e.clampCrossover (1, 9000.0f), 3149.80f, 0.01f);
    EXPECT_FLOAT_EQ (e.clampCrossover (1, 2000.0f), 2000.0f);
    // The first and last dividers have a neighbour on one side only, so the outer limit stops them
    // on the other. These limits lie a third of an octave inside 20 Hz and 20 kHz: 20 x 1.26 =
    // 25.2 and 20000 / 1.26 = 15874.
    EXPECT_NEAR (e.clampCrossover (0, 1.0f), 25.198421f, 1e-4f);
    EXPECT_NEAR (e.clampCrossover (2, 30000.0f), 15874.01f, 0.01f);

    // A host value that is no number reads as the crossover's default.
    parameter ("xover2").setValueNotifyingHost (std::numeric_limits<float>::quiet_NaN());
    // Comparisons with NaN are false, so an ordinary clamp could let it through to the layout and
    // the labels. The check asks for a finite number.
    EXPECT_TRUE (std::isfinite (e.readCrossovers()[1]));
}

TEST_F (EditorBands, ADividerBeingTypedIntoKeepsItsTextWhileTheTimerRuns)
{
    auto& e = open();
    auto& divider = e.getDivider (0);
    divider.showTextEditor();
    ASSERT_TRUE (divider.valueLabel.isBeingEdited());
    // The false argument keeps the text editor from announcing the change, so "31" stays half
    // typed and nothing is committed.
    divider.valueLabel.getCurrentTextEditor()->setText ("31", false);
    setRaw ("xover1", 300.0f);
    e.timerCallback();
    EXPECT_EQ (divider.valueLabel.getCurrentTextEditor()->getText(), "31");
    // Only the text is held back: the divider's frequency still follows the host while the user
    // types.
    EXPECT_FLOAT_EQ (divider.frequency, 300.0f);
    // Passing true throws away the typed text, so closing the editor does not send 31 to the
    // parameter.
    divider.valueLabel.hideEditor (true);
}

} // namespace
