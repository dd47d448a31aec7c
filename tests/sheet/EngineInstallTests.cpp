/*
 * Checks how the sheet engine takes on a new model, and the state around it: rate, block size,
 * fade length, damping, output gain and tail time. A test writes a model into the slot that
 * incomingModel returns, then calls installModel, whose number tells the outcome: 0 refused, 1
 * first model, 2 updated in place, 3 cross-fade started, 4 still fading, so offer it again.
 * prepare comes first, because a model must match its sample rate. Fades and glides move on with
 * rendered samples, so a test that follows one renders between the change and the check.
 */
#include "tests/sheet/EngineTestRig.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace kestrilon;
using namespace kestrilon::sheet;
using namespace kestrilon::sheet::test;

TEST (EngineInstall, PrepareRepairsRateAndBlockAndSizesTheFade)
{
    // The fade lasts 30 ms at the repaired rate: 44100 * 0.03 = 1323 and 96000 * 0.03 = 2880. Rate
    // and block are repaired separately, so the NaN rate becomes 48000 while its block of 512
    // stays.
    struct Case { double rate; int block; double wantRate; int wantBlock; int wantFade; };
    const Case cases[] = {
        { 0.0, 0, 48000.0, 1, 1440 },
        { std::nan (""), 512, 48000.0, 512, 1440 },
        { -44100.0, -3, 48000.0, 1, 1440 },
        { 44100.0, 256, 44100.0, 256, 1323 },
        { 96000.0, 64, 96000.0, 64, 2880 },
    };
    auto engine = std::make_unique<SheetEngine>();
    // One engine runs all cases, so each prepare has to replace what the one before it left.
    for (const auto& c : cases)
    {
        engine->prepare (c.rate, c.block);
        EXPECT_EQ (engine->getSampleRate(), c.wantRate);
        EXPECT_EQ (engine->getMaxBlock(), c.wantBlock);
        EXPECT_EQ (engine->getFadeLength(), c.wantFade);
        EXPECT_FALSE (engine->hasModel());
        EXPECT_EQ (engine->getTailTime(), 0.0);
    }
}

TEST (EngineInstall, RefusesModelsThatDoNotFitAndKeepsThemInTheSlot)
{
    auto engine = std::make_unique<SheetEngine>();
    engine->prepare (48000.0, 512);

    fillSmallModel (engine->incomingModel(), 5, 44100.0);
    EXPECT_EQ (engine->installModel(), 0) << "another sample rate";
    EXPECT_EQ (engine->incomingModel().sampleRate, 44100.0) << "the slot keeps the refused model";

    // The refused model is still in the slot, so it is filled afresh; otherwise the wrong rate
    // would go on causing the refusal and hide the check on the count.
    fillSmallModel (engine->incomingModel(), 5);
    engine->incomingModel().highCount = -1;
    EXPECT_EQ (engine->installModel(), 0) << "negative count";

    fillSmallModel (engine->incomingModel(), 5);
    // 48 + 8145 = 8193, just one mode over the limit.
    engine->incomingModel().lowCount = 48;
    engine->incomingModel().highCount = 8145;
    EXPECT_EQ (engine->installModel(), 0) << "more than 8192 modes";

    fillSmallModel (engine->incomingModel(), 5);
    ASSERT_EQ (engine->installModel(), 1);
    // Version 5 has to be active first, since age is judged against the installed model. The
    // refusal must leave that model playing.
    fillSmallModel (engine->incomingModel(), 4);
    EXPECT_EQ (engine->installModel(), 0) << "an older version";
    EXPECT_EQ (engine->activeEngineBank().model->version, 5);
}

TEST (EngineInstall, ResultSequenceFirstInPlaceCrossFadeBusyAndLater)
{
    auto engine = std::make_unique<SheetEngine>();
    engine->prepare (48000.0, 64);
    std::vector<float> l (64), r (64);

    fillSmallModel (engine->incomingModel(), 1);
    EXPECT_EQ (engine->installModel(), 1);
    EXPECT_GT (engine->getTailTime(), 0.0);

    fillSmallModel (engine->incomingModel(), 2, 48000.0, 0.5, 1); // only the damping differs
    EXPECT_EQ (engine->installModel(), 2);
    EXPECT_FALSE (engine->isCrossFading());

    fillSmallModel (engine->incomingModel(), 3, 48000.0, 0.8); // another thickness
    EXPECT_EQ (engine->installModel(), 3);
    EXPECT_TRUE (engine->isCrossFading());

    fillSmallModel (engine->incomingModel(), 4, 48000.0, 1.1);
    int blocks = 0;
    // Each turn offers the same version 4 again and renders one block if the fade to version 3
    // still runs. The call that ends the loop has already installed the model, so no further
    // install follows.
    while (engine->installModel() == 4)
    {
        engine->render (l.data(), r.data(), 64, nullptr, 0);
        ++blocks;
        ASSERT_LT (blocks, 100);
    }
    // 1440 samples of fade in blocks of 64 end inside the 23rd block.
    EXPECT_EQ (blocks, 23);
    EXPECT_EQ (engine->activeEngineBank().model->version, 4);
    EXPECT_TRUE (engine->isCrossFading()) << "the model offered later started its own cross-fade";
}

TEST (EngineInstall, UpdateInPlaceKeepsEveryModeStateAndGlidesThePickups)
{
    SmallEngine rig;
    SheetEngine& e = *rig.engine;
    std::vector<float> l, r;
    renderStereo (e, l, r, 2000, 512, { strikeAt (0) });

    const EngineBank& b = e.activeEngineBank();
    // b is a live view of the engine's bank, so the state is copied out before the install;
    // without copies the checks below would compare it with itself.
    double x[4], v[4];
    std::copy (b.x, b.x + 4, x);
    std::copy (b.v, b.v + 4, v);
    std::vector<ModeBank::ModeState> high;
    for (int k = 0; k < 12; ++k)
        high.push_back (b.bank.modeState (k));
    ASSERT_NE (x[0], 0.0);

    fillSmallModel (e.incomingModel(), 2, 48000.0, 0.5, 2);
    e.incomingModel().lowPickupLGain[0] = 0.9;
    ASSERT_EQ (e.installModel(), 2);
    // Equality is exact because a ringing sheet must go on from the very same state; any rescaling
    // would put a step in the sound.
    for (int i = 0; i < 4; ++i)
    {
        EXPECT_EQ (b.x[i], x[i]);
        EXPECT_EQ (b.v[i], v[i]);
    }
    for (int k = 0; k < 12; ++k)
    {
        EXPECT_EQ (b.bank.modeState (k).y1, high[(size_t) k].y1);
        EXPECT_EQ (b.bank.modeState (k).y2, high[(size_t) k].y2);
    }
    EXPECT_TRUE (b.pickupGlide);
    EXPECT_EQ (b.pickupL[0], 0.5) << "the pickup gain moves only while rendering";
    renderStereo (e, l, r, 48000, 512);
    EXPECT_NEAR (b.pickupL[0], 0.9, 1e-9);
}

TEST (EngineInstall, CrossFadeLetsTheOldSheetDieAwayWithARaisedCosine)
{
    // Two engines strike the same sheet; one changes to another sheet at sample 4800. The old
    // sheet's sound fades out over 1440 samples with 0.5 + 0.5 cos (pi t / 1440) and then stops;
    // the new sheet is silent until it is struck.
    SmallEngine a, b;
    std::vector<float> la, ra, lb, rb;
    renderStereo (*a.engine, la, ra, 4800, 480, { strikeAt (0, 1.0f) });
    renderStereo (*b.engine, lb, rb, 4800, 480, { strikeAt (0, 1.0f) });
    fillSmallModel (b.engine->incomingModel(), 2, 48000.0, 0.9);
    ASSERT_EQ (b.engine->installModel(), 3);

    // Engine a gets no new model and so gives the unfaded sound. Both engines had the same strike
    // and block sizes until now, and these buffers start at the install, so index i is also the
    // fade's time t.
    std::vector<float> refL (4000), refR (4000), fadeL (4000), fadeR (4000);
    a.engine->render (refL.data(), refR.data(), 4000, nullptr, 0);
    b.engine->render (fadeL.data(), fadeR.data(), 4000, nullptr, 0);
    EXPECT_FALSE (b.engine->isCrossFading());

    // The fade acts before the 20 Hz high-pass, which barely touches sounds of 100 Hz and more.
    double peakRef = 0.0;
    for (float s : refL)
        peakRef = std::max (peakRef, (double) std::fabs (s));
    for (int i = 0; i < 1440; i += 60)
    {
        const double g = 0.5 + 0.5 * std::cos (M_PI * i / 1440.0);
        // The tolerance is a share of the peak, not of the sample, because the reference crosses
        // zero. Halfway, at i = 720, g is 0.5.
        EXPECT_NEAR (fadeL[(size_t) i], g * refL[(size_t) i], 0.02 * peakRef) << i;
    }
    double after = 0.0, before = 0.0;
    for (int i = 1600; i < 4000; ++i)
    {
        after = std::max (after, (double) std::fabs (fadeL[(size_t) i]));
        before = std::max (before, (double) std::fabs (refL[(size_t) i]));
    }
    EXPECT_LT (after, 1e-3 * before) << "only the high-pass's own tail remains after the fade";

    // A strike after the change sounds at full level through the new sheet at once.
    std::vector<SheetEvent> hit { strikeAt (0, 1.0f) };
    b.engine->render (fadeL.data(), fadeR.data(), 4000, hit.data(), 1);
    double peak = 0.0;
    for (float s : fadeL)
        peak = std::max (peak, (double) std::fabs (s));
    EXPECT_GT (peak, 0.1 * peakRef);
}

TEST (EngineInstall, PalmDampingOverdampsALowModeWithoutOscillation)
{
    SmallEngine rig;
    SheetEngine& e = *rig.engine;
    // Make the palm's extra decay exceed the lowest mode's frequency.
    fillSmallModel (e.incomingModel(), 2);
    // With the palm on, the total decay is lowSigma + 2 * omega, which is above omega, so the
    // square root further down is of a positive number.
    e.incomingModel().palmDamping[0] = (float) (2.0 * e.incomingModel().lowOmega[0]);
    ASSERT_EQ (e.installModel(), 2);
    e.setDampingFlags (palmFlag);

    const EngineBank& b = e.activeEngineBank();
    // Released from a displacement, the overdamped mode's step creeps back without crossing zero.
    double x = 1.0, v = 0.0;
    for (int n = 0; n < 4800; ++n)
    {
        // The new x waits in xn because the line for v still needs the old x. The 4800 steps cover
        // 100 ms.
        const double xn = b.a11[0] * x + b.a12[0] * v;
        v = b.a21[0] * x + b.a22[0] * v;
        x = xn;
        ASSERT_GT (x, 0.0) << n;
    }
    // The step matches the closed form of a critically-or-over damped oscillator.
    const SheetModel& m = *b.model;
    const double sigma = m.lowSigma[0] + m.palmDamping[0], om = m.lowOmega[0], T = 1.0 / 48000.0;
    const double beta = std::sqrt (sigma * sigma - om * om);
    const double r1 = -sigma + beta, r2 = -sigma - beta;
    const double x1 = (r2 * std::exp (r1 * T) - r1 * std::exp (r2 * T)) / (r2 - r1); // x(T) from x=1, v=0
    // From x = 1 and v = 0, a single step gives x = a11, so the coefficient itself can be held
    // against the closed form.
    EXPECT_NEAR (b.a11[0], x1, 1e-12);
}

TEST (EngineInstall, OutputLevelClampsAndGlides)
{
    SmallEngine rig;
    SheetEngine& e = *rig.engine;
    // A NaN level counts as 0 dB, a gain of 0.15, and true makes the gain jump there at once.
    e.setOutputLevel (std::nan (""), true);
    EXPECT_DOUBLE_EQ (e.getCurrentGain(), 0.15);
    // 30 dB is clamped to 12 dB: 0.15 * 10^(12/20) is about 0.597. With false only the target
    // changes, and rendering moves the current gain.
    e.setOutputLevel (30.0, false);
    EXPECT_DOUBLE_EQ (e.getTargetGain(), 0.15 * std::pow (10.0, 0.6));
    EXPECT_DOUBLE_EQ (e.getCurrentGain(), 0.15);
    std::vector<float> l, r;
    renderStereo (e, l, r, 960, 480); // 20 ms: 1 - e^-1 of the way
    // The gap to the target shrinks by exp(-50/48000) a sample, so by e^-1 = 0.368 over 960
    // samples: 0.597 - 0.447 * 0.368 is about 0.433.
    const double expected = 0.15 * std::pow (10.0, 0.6)
                          + (0.15 - 0.15 * std::pow (10.0, 0.6)) * std::pow (std::exp (-50.0 / 48000.0), 960);
    EXPECT_NEAR (e.getCurrentGain(), expected, 1e-9);
}

TEST (EngineInstall, TailOfTheDefaultSheet)
{
    auto builder = std::make_unique<SheetModelBuilder>();
    auto engine = std::make_unique<SheetEngine>();
    engine->prepare (48000.0, 512);
    ASSERT_TRUE (buildDefaultSheet (*engine, *builder, false));
    // The engine caps the tail at 60 s. The estimate is read before the install, while the slot
    // surely holds the model just built. The 45 s check below also pins the default sheet's own
    // decay.
    const double expected = std::min (60.0, estimateTail (engine->incomingModel()));
    ASSERT_EQ (engine->installModel(), 1);
    EXPECT_DOUBLE_EQ (engine->getTailTime(), expected);
    EXPECT_NEAR (engine->getTailTime(), 45.0, 1.0);
}
