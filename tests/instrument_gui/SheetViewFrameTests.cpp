// The sheet view frame: the display frame's shapes invariant, the animator (peak hold over four
// snapshots, seven shimmer rates, slow modes left alone, signed amplitudes frozen after three
// stale ticks), the change bounds, and when a tick pushes a frame: the view sits on the desktop
// (a tick does nothing unless it is showing), and a tick allocates nothing. Last, a real processor
// struck through the view rings on screen and falls quiet, and a hard strike visibly moves the
// light over the sheet while a sheet never struck stays flat.
#include "SheetViewTestSupport.h"
#include "instrument/ModeAnimator.h"
#include "tests/support/AllocationGuard.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{

using kestrilon::DisplayFrame;
using kestrilon::ModeAnimator;
using kestrilon::SheetProcessor;
using kestrilon::SheetView3D;
using kestrilon::sheet::SheetModeSnapshot;
using namespace kestrilon::test;

constexpr double pi = 3.141592653589793;

/** Shapes whose every mode reaches a displacement of 1 somewhere (a peak of 1). */
kestrilon::sheet::SharedVisualShapes unitShapes (int kind, int version, int modes, float frequencyHz = 200.0f)
{
    return makeShapes (kind, version, modes, 9, 17, [] (int, int i, int j) {
        return NodeValue { (i == 4 && j == 8) ? 1.0f : 0.25f, 0.5f, -0.5f };
    }, frequencyHz);
}

TEST (SheetViewFrame, AFrameKeepsOnlyTheShapesOfItsSnapshot)
{
    struct Row
    {
        int kind, version, modes; // of the offered sheet shapes
        int shakeKind, shakeVersion, snapshotShakeId;
        bool keepA, keepB;
    };
    const Row rows[] = {
        { 0, 7, 12, 1, 3, 3, true, true },
        { 1, 7, 12, 1, 3, 3, false, true },  // set A of the wrong kind
        { 0, 6, 12, 1, 3, 3, false, true },  // an older model version
        { 0, 7, 48, 1, 3, 3, false, true },  // another mode count
        { 0, 7, 12, 0, 3, 3, true, false },  // set B of the wrong kind
        { 0, 7, 12, 1, 4, 3, true, false },  // set B of another id
        { 0, 7, 12, 1, 0, 0, true, false },  // the snapshot names no engine shapes
    };
    for (const auto& row : rows)
    {
        DisplayFrame f;
        f.snapshot = snapshotFor (1, 7, 12);
        f.snapshot.shakeBasisVersion = row.snapshotShakeId;
        f.shapesA = unitShapes (row.kind, row.version, row.modes);
        f.shapesB = unitShapes (row.shakeKind, row.shakeVersion, 30);
        kestrilon::enforceDisplayFrameInvariant (f);
        EXPECT_EQ (f.shapesA != nullptr, row.keepA);
        EXPECT_EQ (f.shapesB != nullptr, row.keepB);
    }

    const DisplayFrame fresh;
    EXPECT_EQ (fresh.snapshot.id, 0u);
    EXPECT_EQ (fresh.snapshot.lastStrikeKind, -1);
    EXPECT_DOUBLE_EQ (fresh.gainA, 1.39720495335);
    EXPECT_DOUBLE_EQ (fresh.gainB, 1.35049519253);
    EXPECT_TRUE (fresh.saturate);
}

TEST (SheetViewFrame, TheAnimatorHoldsTheLargestOfFourSnapshotsAndShimmersAtSevenRates)
{
    ModeAnimator animator;
    const auto shapes = unitShapes (0, 1, 8);
    const double magnitudes[] = { 0.5, -0.2, 0.1, 0.05, 0.02, 0.01 };
    for (int n = 0; n < 6; ++n)
    {
        auto s = snapshotFor ((uint64_t) n + 1, 1, 8);
        for (int i = 0; i < 8; ++i)
            s.amplitude[i] = magnitudes[n];
        const double phase = animator.phaseTime; // the phase this frame is drawn at
        const auto f = kestrilon::prepareDisplayFrame (animator, s, shapes, nullptr);
        ASSERT_NE (f.shapesA, nullptr);
        double held = 0.0;
        for (int k = std::max (0, n - 3); k <= n; ++k)
            held = std::max (held, std::abs (magnitudes[k]));
        for (int i = 0; i < 8; ++i)
        {
            const double rate = 0.5 + 0.37 * (i % 7); // 0.5, 0.87, ... 2.72 Hz; mode 7 again 0.5
            EXPECT_NEAR (animator.envelopeA.held[i], held, 1e-15);
            EXPECT_NEAR (f.snapshot.amplitude[i], held * std::cos (rate * 2.0 * pi * phase), 1e-12) << n << " " << i;
        }
        EXPECT_EQ (animator.staleTicks, 0);
        EXPECT_NEAR (animator.phaseTime, (n + 1) / 30.0, 1e-12);
    }
    // Modes without shapes keep their signed values.
    auto s = snapshotFor (7, 1, 8);
    s.amplitude[20] = -0.3;
    EXPECT_DOUBLE_EQ (kestrilon::prepareDisplayFrame (animator, s, shapes, nullptr).snapshot.amplitude[20], -0.3);
}

TEST (SheetViewFrame, ModesAtTwelveHertzOrBelowAreShownAsTheyAre)
{
    for (const float hz : { 0.0f, 6.0f, 12.0f })
    {
        ModeAnimator animator;
        animator.phaseTime = 0.3;
        auto s = snapshotFor (1, 1, 4);
        s.amplitude[2] = -0.25;
        const auto f = kestrilon::prepareDisplayFrame (animator, s, unitShapes (0, 1, 4, hz), nullptr);
        EXPECT_DOUBLE_EQ (f.snapshot.amplitude[2], -0.25) << hz;
    }
    ModeAnimator animator;
    animator.phaseTime = 0.3;
    auto s = snapshotFor (1, 1, 4);
    s.amplitude[2] = -0.25;
    const auto f = kestrilon::prepareDisplayFrame (animator, s, unitShapes (0, 1, 4, 12.01f), nullptr);
    EXPECT_NEAR (f.snapshot.amplitude[2], 0.25 * std::cos ((0.5 + 0.74) * 2.0 * pi * 0.3), 1e-12);
}

TEST (SheetViewFrame, ThreeStaleTicksFreezeTheSignedAmplitudes)
{
    ModeAnimator animator;
    const auto shapes = unitShapes (0, 1, 4);
    const auto shake = unitShapes (1, 9, 4);
    auto s = snapshotFor (5, 1, 4);
    s.shakeBasisVersion = 9;
    s.amplitude[1] = -0.125;
    s.shakeAmplitude[3] = 0.0625;
    kestrilon::prepareDisplayFrame (animator, s, shapes, shake);
    for (int tick = 1; tick <= 4; ++tick)
    {
        const double phase = animator.phaseTime;
        const auto f = kestrilon::prepareDisplayFrame (animator, s, shapes, shake); // the same snapshot again
        EXPECT_EQ (animator.staleTicks, std::min (tick, 3));
        if (tick < 3)
        {
            EXPECT_NEAR (f.snapshot.amplitude[1], 0.125 * std::cos (0.87 * 2.0 * pi * phase), 1e-12);
            EXPECT_GT (animator.phaseTime, phase);
        }
        else
        {
            EXPECT_DOUBLE_EQ (f.snapshot.amplitude[1], -0.125);
            EXPECT_DOUBLE_EQ (f.snapshot.shakeAmplitude[3], 0.0625);
            EXPECT_DOUBLE_EQ (animator.phaseTime, phase); // the clock stops
        }
    }
    s.id = 6; // a new snapshot resumes at once
    kestrilon::prepareDisplayFrame (animator, s, shapes, shake);
    EXPECT_EQ (animator.staleTicks, 0);
}

TEST (SheetViewFrame, BoundsSumTheModesPeaksAndSaturate)
{
    ModeAnimator animator;
    const auto shapes = unitShapes (0, 1, 3);
    auto s = snapshotFor (1, 1, 3);
    s.amplitude[0] = 0.01;
    s.amplitude[1] = -0.02;
    s.amplitude[2] = 0.0;
    const auto f = kestrilon::prepareDisplayFrame (animator, s, shapes, nullptr);
    EXPECT_DOUBLE_EQ (animator.envelopeA.peak[0], 1.0);
    // Held magnitudes 0.01 and 0.02 over peaks of 1, times the gain.
    const double a = 0.03 * DisplayFrame::sheetGain;
    EXPECT_NEAR (kestrilon::displacementBound (animator.envelopeA, f.snapshot.amplitude, f.shapesA, f.gainA), a, 1e-12);
    EXPECT_DOUBLE_EQ (kestrilon::displacementBound (animator.envelopeB, f.snapshot.shakeAmplitude, nullptr, 1.0), 0.0);
    EXPECT_NEAR (kestrilon::frameDisplacementBound (animator, f, 1.2), std::tanh (a / 0.096) * 0.096, 1e-12);
    DisplayFrame unsaturated = f;
    unsaturated.saturate = false;
    EXPECT_NEAR (kestrilon::frameDisplacementBound (animator, unsaturated, 1.2), a, 1e-12);

    DisplayFrame older = f;
    older.snapshot.amplitude[1] += 0.001;
    older.snapshot.shakeDrivePosition = 0.5;
    EXPECT_NEAR (kestrilon::displayChangeBound (animator, f, older),
                 0.001 * DisplayFrame::sheetGain + 0.5 * DisplayFrame::shakeGain, 1e-12);
    EXPECT_DOUBLE_EQ (kestrilon::displayChangeBound (animator, f, f), 0.0);
}

//==================================================================================================

/** A frame of the editor's size on the desktop, over a processor that is not playing: the test
    publishes the snapshots and shapes itself and ticks the frame by hand. */
struct FrameRig
{
    SheetProcessor processor;
    SheetView3D view { processor };
    ViewLook look { view };
    kestrilon::sheet::SharedVisualShapes shapes = unitShapes (0, 3, 4);
    uint64_t id = 0;

    FrameRig()
    {
        view.stopTimer(); // ticks come from the test alone
        view.setSize (440, 440);
        view.addToDesktop (0);
        view.setVisible (true);
        processor.sheetModelShapes().publish (shapes);
    }
    ~FrameRig() { view.removeFromDesktop(); }

    void publish (double amplitude, bool contact = false)
    {
        auto s = snapshotFor (++id, 3, 4);
        for (int i = 0; i < 4; ++i)
            s.amplitude[i] = amplitude;
        s.scrapeActive = contact;
        processor.modeSnapshots().publish (s);
    }
    /** Ticks once; true when the tick pushed a frame. */
    bool tick()
    {
        const auto before = view.getPushCount();
        view.timerCallback();
        return view.getPushCount() != before;
    }
    int pushesOver (int ticks, const std::function<void()>& before = {})
    {
        int pushes = 0;
        for (int t = 0; t < ticks; ++t)
        {
            if (before)
                before();
            pushes += tick() ? 1 : 0;
        }
        return pushes;
    }
};

TEST (SheetViewFrame, TheFrameIsBuiltAsItsDisplaysDriver)
{
    SheetProcessor processor;
    SheetView3D view (processor);
    EXPECT_EQ (view.getComponentID(), "sheetView");
    EXPECT_EQ (view.display.getComponentID(), "sheetViewFallback");
    EXPECT_TRUE (view.getTooltip().startsWith ("The motion is the engine's own, magnified so you can see it."));
    EXPECT_EQ (view.display.getTooltip(), view.getTooltip());
    EXPECT_TRUE (view.display.isDrivenByFrame());
    EXPECT_FALSE (view.display.isTimerRunning());
    EXPECT_TRUE (view.isTimerRunning());
    EXPECT_EQ (view.display.getParentComponent(), &view);
    view.setBounds (16, 60, 300, 200);
    EXPECT_EQ (view.display.getBounds(), juce::Rectangle<int> (0, 0, 300, 200));

    // The marker colour goes down to the display with the look-and-feel.
    view.setColour (juce::Slider::thumbColourId, juce::Colours::red);
    view.sendLookAndFeelChange();
    EXPECT_EQ (view.display.findColour (juce::Slider::thumbColourId), juce::Colours::red);

    // Off the desktop the frame is not showing: its ticks do nothing.
    view.timerCallback();
    EXPECT_EQ (view.getPushCount(), 0u);
}

TEST (SheetViewFrame, TheFirstTickPushesAndAnIdleSheetThenStaysQuiet)
{
    FrameRig rig;
    EXPECT_TRUE (rig.tick()); // nothing published yet: the flat sheet, once
    EXPECT_EQ (rig.view.getLastFrame().snapshot.id, 0u);
    EXPECT_EQ (rig.pushesOver (3), 1); // and once more when the animator counts it stale
    EXPECT_EQ (rig.pushesOver (10), 0);

    // A marker moved by the host pushes one frame on the next tick, though nothing rings.
    setParameter (rig.processor, "strikeX", 0.1f);
    EXPECT_TRUE (rig.tick());
    EXPECT_FALSE (rig.tick());
    for (const char* id : { "width", "material", "mounting" })
    {
        setParameter (rig.processor, id, 1.0f);
        EXPECT_TRUE (rig.tick()) << id;
        EXPECT_FALSE (rig.tick()) << id;
    }

    // So does a stored designed scrape, and another edited slot.
    rig.processor.setScrapeProgram (1, kestrilon::defaultScrapeProgram());
    EXPECT_TRUE (rig.tick());
    rig.processor.setDesignerEditedSlot (2);
    EXPECT_TRUE (rig.tick());
    EXPECT_FALSE (rig.tick());

    // Hidden, the frame does no work; shown again, it pushes at once.
    rig.view.setVisible (false);
    setParameter (rig.processor, "strikeY", 0.1f);
    EXPECT_FALSE (rig.tick());
    rig.view.setVisible (true);
    EXPECT_TRUE (rig.tick());
    EXPECT_FALSE (rig.tick());
}

TEST (SheetViewFrame, ARingingSheetPushesEveryTickAndAQuietOneStops)
{
    FrameRig rig;
    rig.tick();

    // Loud: every tick moves the picture by pixels.
    EXPECT_EQ (rig.pushesOver (8, [&] { rig.publish (0.05); }), 8);
    EXPECT_EQ (rig.view.getQuietTicks(), 0);
    ASSERT_NE (rig.view.getLastFrame().shapesA, nullptr);

    // Barely ringing: under a quarter of a pixel. Once the loud snapshots leave the four-snapshot
    // hold, two quiet ticks stop the pushes.
    int lastPush = -1;
    for (int t = 0; t < 12; ++t)
    {
        rig.publish (1e-6);
        if (rig.tick())
            lastPush = t;
    }
    EXPECT_LE (lastPush, 5);
    EXPECT_GE (rig.view.getQuietTicks(), 2);

    // The engine stops publishing: the change to the frozen state pushes one frame, then quiet.
    EXPECT_EQ (rig.pushesOver (6), 1);
    EXPECT_EQ (rig.view.getAnimator().staleTicks, 3);

    // A scrape contact pushes on every tick, however quiet the sheet.
    EXPECT_EQ (rig.pushesOver (4, [&] { rig.publish (0.0, true); }), 4);
    EXPECT_TRUE (rig.view.display.shownFrame().snapshot.scrapeActive);
    EXPECT_GE (rig.pushesOver (3, [&] { rig.publish (0.0); }), 1); // the last contact frame is replaced
    EXPECT_EQ (rig.pushesOver (4, [&] { rig.publish (0.0); }), 0);
}

TEST (SheetViewFrame, DraggingOrEditingThePathPushesEveryTick)
{
    FrameRig rig;
    rig.tick();
    auto& display = rig.view.display;

    display.handlePress ({ 0.72f, 0.39f }, {}); // the strike marker
    EXPECT_EQ (rig.pushesOver (5), 5);
    display.handleRelease ({ 0.5f, 0.5f });
    rig.tick(); // the moved marker
    EXPECT_EQ (rig.pushesOver (3), 0);

    display.setPathEditMode (true);
    EXPECT_EQ (rig.pushesOver (5), 5);
    display.setPathEditMode (false);
    rig.tick();
    EXPECT_EQ (rig.pushesOver (3), 0);
}

TEST (SheetViewFrame, ATickAllocatesNothing)
{
    KESTRILON_REQUIRE_ALLOCATION_COUNTING();
    FrameRig rig;
    // The shake store holds shapes too, as while the shake model compiles in the background.
    rig.processor.shakeModelShapes().publish (unitShapes (1, 4, 4));
    // Two pushes first: the window's repaint region reaches the size it keeps.
    for (double a : { 0.05, -0.05 })
    {
        rig.publish (a);
        rig.tick();
    }
    // Showing the view again makes the next tick ask the window system whether the window is
    // minimised (an X11 property read, which allocates); the ticks after it ask nobody.
    rig.view.setVisible (false);
    rig.view.setVisible (true);
    rig.tick();

    long allocations = 0, frees = 0;
    int pushes = 0;
    for (int t = 0; t < 29; ++t)
    {
        if (t < 20)
            rig.publish (t % 2 == 0 ? 0.04 : -0.04); // then the engine stops: stale and quiet ticks
        kestrilon::test::AllocationGuard guard;
        pushes += rig.tick() ? 1 : 0;
        allocations += guard.allocations();
        frees += guard.frees();
    }
    EXPECT_EQ (allocations, 0);
    EXPECT_EQ (frees, 0);
    EXPECT_GE (pushes, 20);
    EXPECT_LT (pushes, 29);
}

//==================================================================================================

/** The default sheet playing through a real processor, its frame on the desktop in a skin: the
    test renders the audio blocks and ticks the frame by hand. */
struct PlayingSheet
{
    SheetProcessor processor;
    juce::AudioBuffer<float> audio { 2, 512 };
    juce::MidiBuffer midi;
    std::unique_ptr<SheetView3D> view;
    std::unique_ptr<ViewLook> look;

    explicit PlayingSheet (const char* skin)
    {
        setParameter (processor, "keyMode", 0.0f);
        processor.prepareToPlay (48000.0, 512);
        view = std::make_unique<SheetView3D> (processor);
        look = std::make_unique<ViewLook> (*view, skin);
        view->stopTimer();
        view->setSize (440, 440);
        view->addToDesktop (0);
        view->setVisible (true);
    }
    ~PlayingSheet()
    {
        view->removeFromDesktop();
        look.reset();
        view.reset();
        processor.releaseResources();
    }

    void blocks (int n)
    {
        for (int i = 0; i < n; ++i)
            processor.processBlock (audio, midi);
    }
    /** Plays about a tick of audio and ticks the frame, until done() holds (false after 20 s). */
    bool playUntil (const std::function<bool()>& done)
    {
        return pumpMessagesUntil ([&] {
            blocks (3);
            view->timerCallback();
            return done();
        }, 20000);
    }
};

TEST (SheetViewFrame, AStruckSheetRingsOnScreenAndFallsQuiet)
{
    PlayingSheet rig ("tavoSteel");
    auto& view = *rig.view;
    rig.blocks (4);
    view.timerCallback();
    const auto flat = paintToImage (view);

    // A hard strike where the installed model is struck (a click elsewhere would first wait for
    // the model of its point; the gesture tests cover that road).
    rig.processor.requestStrikeAt (0.72f, 0.39f, 1.0f);
    ASSERT_TRUE (rig.playUntil ([&] {
        const auto& f = view.getLastFrame();
        return f.snapshot.strikeCount > 0 && f.shapesA != nullptr;
    }));
    const auto pushes = view.getPushCount();
    for (int t = 0; t < 4; ++t)
    {
        rig.blocks (3);
        view.timerCallback();
    }
    EXPECT_EQ (view.getPushCount(), pushes + 4); // it rings: every tick moves the picture
    EXPECT_TRUE (view.display.isFlashActive() || view.display.hasRealFrame());

    const auto ringing = paintToImage (view);
    ImageOnFailure keepFlat (flat, "flat"), keepRinging (ringing, "ringing");
    // The light moves over most of the sheet (about 86000 pixels).
    EXPECT_GT (countDifferingPixels (flat, ringing, 0), 20000);
    EXPECT_GT (countDifferingPixels (flat, ringing, 1), 2000);

    // The audio stops. Once the strike's flash has ended (at the first paint after 300 ms) and the
    // animator has frozen, nothing more is pushed.
    ASSERT_TRUE (pumpMessagesUntil ([&] {
        view.timerCallback();
        paintToImage (view);
        return ! view.display.isFlashActive();
    }));
    for (int t = 0; t < 4; ++t)
        view.timerCallback();
    const auto frozen = view.getPushCount();
    for (int t = 0; t < 5; ++t)
        view.timerCallback();
    EXPECT_EQ (view.getPushCount(), frozen);
}

TEST (SheetViewFrame, AHardStrikeVisiblyMovesTheShadingAndAQuietSheetStaysFlat)
{
    PlayingSheet rig ("tavoSteel"); // dark text: the narrowest shading ramp of the skins
    auto& view = *rig.view;
    const auto unlit = paintToImage (view);

    // The default sheet, its model and shapes shown, never struck: exactly the flat sheet.
    ASSERT_TRUE (rig.playUntil ([&] { return view.getLastFrame().shapesA != nullptr; }));
    const auto quiet = paintToImage (view);
    ImageOnFailure keepQuiet (quiet, "quiet");
    EXPECT_EQ (countDifferingPixels (unlit, quiet, 0), 0);

    rig.processor.requestStrikeAt (0.72f, 0.39f, 1.0f);
    ASSERT_TRUE (rig.playUntil ([&] { return view.getLastFrame().snapshot.strikeCount > 0; }));

    // Struck hard, the light and shade move by more than five grey levels over a quarter of the
    // sheet or more (not just at its steepest points) within the first half second.
    const auto sheet = view.display.getSheetBounds();
    const int sheetPixels = (int) (sheet.getWidth() * sheet.getHeight());
    int mostMoved = 0;
    juce::Image liveliest = quiet;
    for (int t = 0; t < 15; ++t)
    {
        rig.blocks (3);
        view.timerCallback();
        const auto ringing = paintToImage (view);
        const int moved = countDifferingPixels (quiet, ringing, 5);
        if (moved > mostMoved)
        {
            mostMoved = moved;
            liveliest = ringing;
        }
    }
    ImageOnFailure keepRinging (liveliest, "ringing");
    EXPECT_GT (mostMoved, sheetPixels / 4) << "of " << sheetPixels << " sheet pixels";
}

} // namespace
