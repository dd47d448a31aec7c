// The shake model as the engine drives it: the parameter hand-off and its retry, stale and
// wrong-rate models, the retired-model ring, the controls and the drive, the render loop with its
// wake-up, silence and block boundaries, the default hung sheet, and the compile thread.
#include "ShakeTestsSupport.h"
#include "tests/support/AllocationGuard.h"
#include "tests/support/WaitFor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <limits>
#include <thread>
#include <vector>

using namespace kestrilon::sheet;
using Access = ShakeModelTestAccess;
using kestrilon::test::AllocationGuard;
using kestrilon::test::waitFor;

namespace
{
// Plays both sides of the model hand-off, mostly on the test's own thread: postParams and
// beginBlock act for the audio side, Access::compilePass for the compile thread, so each exchange
// happens in a known order. Tests that need sound but no real compile put a hand-made one-mode
// model into the published slot, where the next beginBlock adopts it or retires it. Rendering then
// goes through renderSeconds, which repeats the engine's beginBlock and render pair. A ShakeModel
// is prepared before it is used, because models are matched against its rate. The fixture at the
// default sheet shares one real compile, and one later test starts the actual compile service.
const double infinity = std::numeric_limits<double>::infinity();
const double notANumber = std::numeric_limits<double>::quiet_NaN();

ShakeModelParams defaultParams (double rate = 48000.0)
{
    return makeShakeModelParams (kestrilon::SheetSettings {}, rate);
}

/** A decaying one-mode model with a high mode, for render tests. */
OneModeTables ringingTables()
{
    // With bowSecond set, the bracket gains a term linear in the displacement, so the membrane
    // couples back even at small amplitudes. The Ritz mode decays at 30 per second, while the
    // added high mode decays at 5 per second and decides how long the tail lasts.
    OneModeTables t;
    t.sigma = 30.0;
    t.highMode = true;
    t.kappa = 2.0e7;
    t.bowSecond = -0.01;
    return t;
}

/** Hands a model to the audio side the way the compile thread does, and lets it adopt it. */
void publishAndAdopt (ShakeModel& shake, std::unique_ptr<ShakeRuntimeModel> model)
{
    // The slot owns what it holds, so release() hands the new model over and the exchange returns
    // a predecessor that was never adopted, which is deleted here. Deleting null is fine when the
    // slot was empty.
    delete Access::published (shake).exchange (model.release());
    shake.beginBlock();
}

struct Rendered
{
    std::vector<float> left, right;
    // A NaN sample never wins the comparison inside std::max, since p stands first in the list and
    // a comparison with NaN is false. A peak can thus look normal on broken output, which is why
    // tests check finite() as well.
    double peak() const
    {
        double p = 0.0;
        for (size_t i = 0; i < left.size(); ++i)
            p = std::max ({ p, (double) std::abs (left[i]), (double) std::abs (right[i]) });
        return p;
    }
    bool finite() const
    {
        for (size_t i = 0; i < left.size(); ++i)
            if (! std::isfinite (left[i]) || ! std::isfinite (right[i]))
                return false;
        return true;
    }
};

/** Renders seconds of audio in blocks of blockSize, each block starting with beginBlock. */
Rendered renderSeconds (ShakeModel& shake, double seconds, int blockSize = 256)
{
    Rendered r;
    // The sample count is rounded and the last block takes what is left: 0.25 s at 48 kHz is 12000
    // samples, rendered in blocks of 4096 as 4096, 4096 and 3808.
    const int total = (int) std::lround (seconds * shake.getSampleRate());
    r.left.assign ((size_t) total, 0.0f);
    r.right.assign ((size_t) total, 0.0f);
    for (int start = 0; start < total; start += blockSize)
    {
        const int n = std::min (blockSize, total - start);
        shake.beginBlock();
        shake.render (r.left.data() + start, r.right.data() + start, n);
    }
    return r;
}

} // namespace

TEST (ShakeParams, HashCoversWhatCompilesDifferently)
{
    const ShakeModelParams p = defaultParams();
    ShakeModelParams q = p;
    // The serial tells posts apart and has no influence on the compiled result, so two records
    // that differ in it must hash alike.
    q.serial = 17;
    q.rateDivisor = 4; // the effective divisor at 48 kHz anyway
    EXPECT_EQ (hashShakeModelParams (p), hashShakeModelParams (q));
    // The unary plus turns each captureless lambda into a plain function pointer. Without it the
    // lambdas have five different types and the braced list would have no common element type to
    // loop over.
    for (auto change : { +[] (ShakeModelParams& r) { r.width = 0.61; }, +[] (ShakeModelParams& r) { r.pickupRY = 0.5; },
                         +[] (ShakeModelParams& r) { r.useMaterialLoss = false; }, +[] (ShakeModelParams& r) { r.rateDivisor = 3; },
                         +[] (ShakeModelParams& r) { r.damping = 2; } })
    {
        ShakeModelParams r = p;
        change (r);
        EXPECT_NE (hashShakeModelParams (p), hashShakeModelParams (r));
    }
}

TEST (ShakeHandOff, SameRecordPostsOnceAndAFailedCompileIsRetriedOnce)
{
    ShakeModel shake;
    shake.prepare (48000.0);
    ShakeModelParams bad = defaultParams();
    bad.thickness = -1.0; // refused by the compiler (a NaN would count as new in every block)
    // Repeating the post is how the engine behaves, once per block. Equal content must be
    // recognised, so ten calls count as one post.
    for (int block = 0; block < 10; ++block)
        shake.postParams (bad);
    EXPECT_EQ (Access::postCount (shake), 1u);

    // True means that the pass had work to do, not that the compile succeeded; the failure shows
    // in the counter. The failure is also what lets the next block post the same record once more.
    EXPECT_TRUE (Access::compilePass (shake));
    EXPECT_EQ (shake.getFailedCompileCount(), 1u);
    for (int block = 0; block < 10; ++block)
        shake.postParams (bad);
    EXPECT_EQ (Access::postCount (shake), 2u); // one repost
    EXPECT_TRUE (Access::compilePass (shake));
    EXPECT_EQ (shake.getFailedCompileCount(), 2u);
    for (int block = 0; block < 10; ++block)
        shake.postParams (bad);
    EXPECT_EQ (Access::postCount (shake), 2u); // never a third time
    EXPECT_FALSE (Access::compilePass (shake));

    // A record with new content is accepted although the previous one has used up its retry.
    // Mounting 1 yields a model flagged empty, which is published and adopted like a sounding one
    // and leaves the failure count at 2.
    ShakeModelParams corners = defaultParams();
    corners.mounting = 1; // valid and inactive: compiles at once
    shake.postParams (corners);
    EXPECT_EQ (Access::postCount (shake), 3u);
    EXPECT_TRUE (Access::compilePass (shake));
    shake.beginBlock();
    ASSERT_NE (shake.getCurrentModel(), nullptr);
    EXPECT_TRUE (shake.getCurrentModel()->empty);
    EXPECT_EQ (shake.getFailedCompileCount(), 2u);
}

TEST (ShakeHandOff, StaleResultsAreRecognised)
{
    ShakeModel shake;
    shake.prepare (48000.0);
    ShakeModelParams a = defaultParams(), b = defaultParams();
    a.mounting = 1;
    b.mounting = 2;
    shake.postParams (a);
    shake.postParams (b);
    // The two posts were numbered 1 and 2. A result is stale when its serial is older than the
    // newest post and its content differs from it, so a is stale, while b under serial 1 is still
    // good. Serial 0 marks a record that never went through postParams and is not judged.
    ShakeModelParams olderA = a, newestB = b, olderButSame = b, unsent = a;
    olderA.serial = 1;
    newestB.serial = 2;
    olderButSame.serial = 1;
    unsent.serial = 0;
    EXPECT_TRUE (Access::isStale (shake, olderA));
    EXPECT_FALSE (Access::isStale (shake, newestB));
    EXPECT_FALSE (Access::isStale (shake, olderButSame)); // same content as the newest post
    EXPECT_FALSE (Access::isStale (shake, unsent));

    // Only the newest of two posts is compiled.
    EXPECT_TRUE (Access::compilePass (shake));
    shake.beginBlock();
    ASSERT_NE (shake.getCurrentModel(), nullptr);
    EXPECT_EQ (shake.getCurrentModel()->params.mounting, 2);
    // Passes if the second pass finds nothing to do, or if it runs but leaves the slot empty.
    // Either way no model of the superseded record a turns up afterwards.
    EXPECT_FALSE (Access::compilePass (shake) && Access::published (shake).load() != nullptr);
}

TEST (ShakeHandOff, ARecordOutsideTheCompilersRangesIsStillAdopted)
{
    // The compiler clamps the thickness to 3 mm; the model must still count as the posted record's.
    ShakeModel shake;
    shake.prepare (48000.0);
    ShakeModelParams thick = defaultParams();
    thick.mounting = 1;
    thick.thickness = 5.0;
    shake.postParams (thick);
    EXPECT_TRUE (Access::compilePass (shake));
    shake.beginBlock();
    ASSERT_NE (shake.getCurrentModel(), nullptr);
    // The model carries the record as it was posted, 5.0, and not the clamped 3.0, so comparing it
    // with the newest post still finds them equal.
    EXPECT_EQ (shake.getCurrentModel()->params.thickness, 5.0);
}

TEST (ShakeHandOff, ModelsForAnotherRateDivisorOrRecordAreRefused)
{
    ShakeModel shake;
    shake.prepare (48000.0);

    // Both variants differ from what the prepared model expects, 48000 Hz with divisor 4: one in
    // the sample rate, the other in the divisor, which would give a model rate of 16000 instead of
    // 12000.
    OneModeTables otherRate = ringingTables();
    otherRate.sampleRate = 44100.0;
    OneModeTables otherDivisor = ringingTables();
    otherDivisor.rateDivisor = 3;
    for (const OneModeTables& t : { otherRate, otherDivisor })
    {
        // A refused model is not deleted by beginBlock, which runs on the audio side. It goes into
        // the retired ring, and the next compile pass frees it, hence one queued entry before the
        // pass and none after.
        publishAndAdopt (shake, buildShakeRuntimeModel (makeOneModeModel (t)));
        EXPECT_EQ (shake.getCurrentModel(), nullptr);
        EXPECT_EQ (Access::retiredQueued (shake), 1u);
        Access::compilePass (shake); // frees it
        EXPECT_EQ (Access::retiredQueued (shake), 0u);
    }

    // A model of an older record than the newest post.
    ShakeModelParams posted = defaultParams();
    posted.mounting = 3;
    shake.postParams (posted);
    publishAndAdopt (shake, buildShakeRuntimeModel (makeOneModeModel (ringingTables())));
    EXPECT_EQ (shake.getCurrentModel(), nullptr);

    // The right one is adopted.
    ShakeModel fresh;
    fresh.prepare (48000.0);
    publishAndAdopt (fresh, buildShakeRuntimeModel (makeOneModeModel (ringingTables())));
    ASSERT_NE (fresh.getCurrentModel(), nullptr);
    EXPECT_TRUE (fresh.getCurrentModel()->ready);
}

TEST (ShakeHandOff, RetiredModelsWaitForTheCompileThreadAndTheRingNeverOverflows)
{
    // Runs under the sanitizers too, where the leak checker sees any model the ring dropped; the
    // heap counts are checked where they are built in.
    ShakeModel shake;
    shake.prepare (48000.0);
    const auto prototype = makeOneModeModel (ringingTables());
    long frees = 0, allocations = 0;
    int adopted = 0;
    for (int i = 0; i < 80; ++i)
    {
        // Refills the slot only once it is empty, so a model that beginBlock leaves waiting is
        // neither overwritten nor leaked. No compile pass runs in this loop, hence the ring only
        // fills.
        if (Access::published (shake).load() == nullptr)
            Access::published (shake).store (buildShakeRuntimeModel (prototype).release());
        const auto* before = shake.getCurrentModel();
        {
            // The guard's scope holds beginBlock alone, because building the next model and the
            // test's own checks may use the heap. Its counts have to be read before the closing
            // brace ends it.
            AllocationGuard guard;
            shake.beginBlock();
            frees += guard.frees();
            allocations += guard.allocations();
        }
        adopted += shake.getCurrentModel() != before ? 1 : 0;
        ASSERT_LE (Access::retiredQueued (shake), 64u);
    }
    if (AllocationGuard::available())
    {
        EXPECT_EQ (frees, 0);
        EXPECT_EQ (allocations, 0);
    }
    // Of the 80 rounds 63 switch models; in the other 17 the 64th model stays in the slot, as
    // there is no longer enough room to retire what it would replace.
    EXPECT_EQ (adopted, 63);                          // the ring keeps room for what the audio side may give up
    EXPECT_NE (Access::published (shake).load(), nullptr); // the 64th waits
    // Nothing was posted here, so the true result comes from freeing the retired models. With the
    // ring empty again, the next beginBlock can take the waiting model.
    EXPECT_TRUE (Access::compilePass (shake));
    EXPECT_EQ (Access::retiredQueued (shake), 0u);
    shake.beginBlock();
    EXPECT_EQ (Access::published (shake).load(), nullptr);
}

TEST (ShakeControls, ClampsAndGainModes)
{
    ShakeModel shake;
    shake.prepare (48000.0);
    struct Case
    {
        double amount, rate, shake, shakeRate;
    };
    // Finite values are clamped, the amount to 0..1 and the rate to 3..10, but values that are not
    // finite fall back to amount 0 and rate 6 instead of the nearest limit. An infinite amount
    // therefore gives 0, not 1. The target amplitude is the amount times 0.4, so 0.5 aims at 0.2.
    for (const Case& c : { Case { 2.0, 1.0, 1.0, 3.0 }, Case { infinity, notANumber, 0.0, 6.0 }, Case { -1.0, 20.0, 0.0, 10.0 },
                           Case { 0.5, 7.5, 0.5, 7.5 }, Case { notANumber, -infinity, 0.0, 6.0 } })
    {
        shake.setShake (c.amount, c.rate);
        EXPECT_EQ (shake.getShake(), c.shake);
        EXPECT_EQ (shake.getShakeRate(), c.shakeRate);
        EXPECT_EQ (Access::targetAmplitude (shake), c.shake * 0.4);
        EXPECT_EQ (Access::targetRate (shake), c.shakeRate);
    }
    shake.setShake (0.25, 6.0);
    shake.setHoldLevel (0.75);
    EXPECT_EQ (Access::targetAmplitude (shake), 0.75 * 0.4); // the larger of the two
    shake.setHoldLevel (notANumber);
    EXPECT_EQ (shake.getHoldLevel(), 0.0);
    shake.setHoldLevel (3.0);
    EXPECT_EQ (shake.getHoldLevel(), 1.0);
    shake.setHeld (false);
    EXPECT_EQ (Access::targetAmplitude (shake), 0.0);
    shake.setHeld (true);

    // The hold level is still 1.0 from above and exceeds the shake of 0.25, so the target is the
    // full maximum of the mode. The louder drive of 0.9 comes with a smaller output gain, and both
    // return to their former values when the mode is switched off.
    shake.setGainMode (true);
    EXPECT_EQ (shake.getMaxDriveAmplitude(), 0.9);
    EXPECT_NEAR (shake.getOutputGain(), 0.0501187, 1e-7);
    EXPECT_EQ (Access::targetAmplitude (shake), 0.9);
    shake.setGainMode (false);
    EXPECT_EQ (shake.getMaxDriveAmplitude(), 0.4);
    EXPECT_NEAR (shake.getOutputGain(), 0.11220184543019636, 1e-15);
}

TEST (ShakeControls, DriveSlewsRateAndAmplitude)
{
    ShakeModel shake;
    shake.prepare (48000.0);
    shake.setShake (1.0, 3.0);
    const double dt = 1e-3;
    // The drive starts at 6 Hz and amplitude 0. Ten steps of 1 ms bring it to 4.6 Hz and 0.08,
    // still short of the targets 3 Hz and 0.4, so the ramps stay linear throughout the loop; many
    // more steps would reach the targets and break the formulas.
    for (int n = 1; n <= 10; ++n)
    {
        Access::advanceDrive (shake, dt);
        EXPECT_NEAR (Access::driveRate (shake), 6.0 - 0.14 * n, 1e-12);        // 140 Hz per second
        EXPECT_NEAR (Access::driveAmplitude (shake), 0.008 * n, 1e-12);         // 20 x 0.4 per second
    }
    EXPECT_LE (std::abs (shake.getDriveVelocity()), 0.4);
}

TEST (ShakeRender, SoundsOnlyWhileHeldAndIdlesAfterSilence)
{
    ShakeModel shake;
    shake.prepare (48000.0);
    // Not being held forces the target amplitude to 0 whatever the shake says, so the adopted
    // model is never excited and the output is exactly zero.
    shake.setHeld (false);
    shake.setShake (1.0, 6.0);
    publishAndAdopt (shake, buildShakeRuntimeModel (makeOneModeModel (ringingTables())));
    Rendered r = renderSeconds (shake, 0.3);
    EXPECT_EQ (r.peak(), 0.0);
    EXPECT_TRUE (shake.isIdle());

    shake.setHeld (true);
    r = renderSeconds (shake, 1.0);
    EXPECT_FALSE (shake.isIdle());
    EXPECT_TRUE (r.finite());
    EXPECT_GT (r.peak(), 1e-4);

    // Shaking stops: the drive winds down, the sheet rings out, 100 ms of quiet starts the fade.
    shake.setShake (0.0, 6.0);
    // Four seconds cover the whole way down: the drive amplitude falls by 8 per second and is gone
    // within 50 ms, then the high mode, the slowest part, shrinks by exp(-5 t) to about 2e-9. The
    // last 4800 samples must be exactly zero, which shows that the model went idle instead of
    // rendering a tiny residue.
    r = renderSeconds (shake, 4.0);
    EXPECT_TRUE (shake.isIdle());
    EXPECT_EQ (shake.getDrivePosition(), 0.0);
    const size_t tail = r.left.size() - 4800;
    for (size_t i = tail; i < r.left.size(); ++i)
        ASSERT_EQ (r.left[i], 0.0f);

    // A render of nothing changes nothing; a zero-length block does not wake the model either.
    shake.setShake (1.0, 6.0);
    // The shake is up again at this point, so the call shows that zero samples touch neither the
    // null buffers nor the idle state. The hold is dropped before beginBlock, which would
    // otherwise have a reason to wake the model.
    shake.render (nullptr, nullptr, 0);
    shake.setHeld (false);
    shake.beginBlock();
    EXPECT_TRUE (shake.isIdle());
}

TEST (ShakeRender, ModelStepsFallOnTheSameSamplesWhateverTheBlocks)
{
    Rendered reference;
    // With divisor 4 a model step spans four samples, so blocks of 1, 3 and 1023 end in the middle
    // of steps and the position within a step has to survive from block to block. 4096 must stay
    // first in the list, because its run fills the reference that the others are compared with,
    // bit for bit.
    for (int blockSize : { 4096, 1, 3, 64, 1023 })
    {
        ShakeModel shake;
        shake.prepare (48000.0);
        shake.setShake (0.8, 7.0);
        publishAndAdopt (shake, buildShakeRuntimeModel (makeOneModeModel (ringingTables())));
        Rendered r = renderSeconds (shake, 0.25, blockSize);
        if (blockSize == 4096)
        {
            reference = r;
            EXPECT_GT (reference.peak(), 0.0);
            continue;
        }
        for (size_t i = 0; i < r.left.size(); ++i)
        {
            ASSERT_EQ (r.left[i], reference.left[i]) << "block " << blockSize << " sample " << i;
            ASSERT_EQ (r.right[i], reference.right[i]);
        }
    }
}

TEST (ShakeRender, AudioThreadCallsAllocateNothing)
{
    KESTRILON_REQUIRE_ALLOCATION_COUNTING();
    ShakeModel shake;
    shake.prepare (48000.0);
    // Both models are built ahead of the guard, since building allocates. The second differs in a
    // pickup value only, so it keeps the layout and can take over the running state at block 100.
    auto first = buildShakeRuntimeModel (makeOneModeModel (ringingTables()));
    OneModeTables otherPickups = ringingTables();
    otherPickups.pickupL = -0.2;
    auto second = buildShakeRuntimeModel (makeOneModeModel (otherPickups));
    ShakeModelParams params = defaultParams();
    std::vector<float> left (512), right (512);

    long allocations = 0, frees = 0, locks = 0;
    double peak = 0.0;
    {
    AllocationGuard guard;
    shake.postParams (params);
    shake.postParams (params);
    // Nothing was published before, so the exchange returns null and the delete frees nothing that
    // the guard would count.
    delete Access::published (shake).exchange (first.release());
    shake.setShake (1.0, 5.0);
    shake.setHoldLevel (0.3);
    shake.setGainMode (true);
    shake.setHeld (true);
    for (int block = 0; block < 200; ++block)
    {
        if (block == 100)
            Access::published (shake).store (second.release()); // carry-over while running
        shake.beginBlock();
        shake.render (left.data(), right.data(), 512);
        // Resetting in the middle of the run puts reset under the guard too, and the 49 blocks
        // after it show that rendering on from there needs no heap either.
        if (block == 150)
            shake.reset();
        for (float x : left)
            peak = std::max (peak, (double) std::abs (x));
    }
    // Read while the guard is still alive; the checks themselves wait until it has ended, so that
    // whatever the test framework allocates is not counted.
    allocations = guard.allocations();
    frees = guard.frees();
    locks = guard.locks();
    }
    EXPECT_EQ (allocations, 0);
    EXPECT_EQ (frees, 0);
    EXPECT_EQ (locks, 0);
    EXPECT_GT (peak, 0.0); // it did render
}

//==============================================================================
/** The default hung sheet, compiled once for the suite. */
class ShakeDefaultSheet : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        shake = new ShakeModel();
        shake->prepare (48000.0);
        const auto start = std::chrono::steady_clock::now();
        // compileNow works on the calling thread and installs the model itself, so the tests find
        // a current model without a beginBlock.
        compiled = shake->compileNow (defaultParams());
        compileSeconds = std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
    }
    static void TearDownTestSuite() { delete shake; }
    static inline ShakeModel* shake = nullptr;
    static inline bool compiled = false;
    static inline double compileSeconds = 0.0;
};

TEST_F (ShakeDefaultSheet, CompilesCalibratesAndPublishesShapes)
{
    ASSERT_TRUE (compiled);
    const ShakeRuntimeModel* m = shake->getCurrentModel();
    ASSERT_NE (m, nullptr);
    ASSERT_TRUE (m->ready);
    EXPECT_GT (m->ritzCount, 0);
    EXPECT_EQ (m->modelRate, 12000.0);
    EXPECT_GT (m->displacementLimit, 0.0);
    EXPECT_GE (m->amplitudeScale, 0.05);
    EXPECT_LE (m->amplitudeScale, 1.0);
    EXPECT_TRUE (shake->isIdle());
    // The shapes are filed under the basis version of the model, which is the key a view uses to
    // find them. Kind 1 marks shake shapes, and at most 48 modes are stored however many the model
    // has.
    const auto shapes = shake->getShapesStore().get (m->basisVersion);
    ASSERT_NE (shapes, nullptr);
    EXPECT_EQ (shapes->kind, 1);
    EXPECT_EQ (shapes->modeCount, std::min (m->ritzCount, 48));
    std::printf ("default hung sheet: R %d, H %d (E %d), displacement limit %g, amplitude scale %g, compile %.2f s\n",
                 m->ritzCount, m->highModeCount, m->highRitzCount, m->displacementLimit, m->amplitudeScale, compileSeconds);
}

TEST_F (ShakeDefaultSheet, LongDriveStaysBoundedAndRingsOut)
{
    ASSERT_TRUE (compiled);
    shake->reset();
    shake->setHeld (true);
    shake->setShake (1.0, 6.0);
    Rendered r = renderSeconds (*shake, 1.5, 512);
    EXPECT_TRUE (r.finite());
    EXPECT_GT (r.peak(), 1e-3);
    EXPECT_LT (r.peak(), 20.0);
    EXPECT_EQ (Access::blowUps (*shake), 0);
    EXPECT_GT (Access::savRatio (*shake), 0.5);
}

TEST (ShakeCompileNow, ARaisedCancelStopsTheCompileAndKeepsNoModel)
{
    ShakeModel shake;
    shake.prepare (48000.0);
    std::atomic<bool> cancel { true };
    // The flag is up before the call, so this covers a compile that is cancelled from the outset.
    EXPECT_FALSE (shake.compileNow (defaultParams(), &cancel));
    EXPECT_EQ (shake.getCurrentModel(), nullptr);

    // Raised while the compile runs (it takes far longer than the moment the flag waits).
    cancel = false;
    std::thread raiser ([&cancel] {
        std::this_thread::sleep_for (std::chrono::milliseconds (20));
        cancel = true;
    });
    // EXPECT lets the test go on after a failure, so the join below is reached either way. A fatal
    // check here could return with the thread still joinable, which ends the program, and with the
    // lambda still holding a reference to cancel.
    EXPECT_FALSE (shake.compileNow (defaultParams(), &cancel));
    raiser.join();
    EXPECT_EQ (shake.getCurrentModel(), nullptr);
    EXPECT_EQ (shake.getFailedCompileCount(), 0u); // a cancel is no failure
}

//==============================================================================
TEST (ShakeCompileThread, CompilesOncePublishesAndCarriesOver)
{
    ShakeModel shake;
    shake.prepare (48000.0);
    shake.compileService().start();
    shake.compileService().start(); // no-op while running
    // A small thick sheet compiles quickly.
    ShakeModelParams params = defaultParams();
    params.width = 0.3;
    params.height = 0.4;
    params.thickness = 2.0;
    shake.setShake (1.0, 6.0);
    // Each poll behaves like one audio block. Posting the same record again is harmless, as the
    // post count of 1 below confirms, and beginBlock is what picks up the model once the other
    // thread has published it.
    const bool adopted = waitFor ([&] {
        shake.postParams (params);
        shake.beginBlock();
        return shake.getCurrentModel() != nullptr;
    }, 120.0);
    ASSERT_TRUE (adopted);
    EXPECT_EQ (Access::postCount (shake), 1u);
    EXPECT_EQ (shake.getFailedCompileCount(), 0u);
    ASSERT_TRUE (shake.getCurrentModel()->ready);
    EXPECT_TRUE (sameShakeModelParams (shake.getCurrentModel()->params, params));

    // Running, a pickup move keeps the layout: the new model takes over the state without a fade.
    std::vector<float> left (512), right (512);
    for (int block = 0; block < 20; ++block)
    {
        shake.beginBlock();
        shake.render (left.data(), right.data(), 512);
    }
    ASSERT_FALSE (shake.isIdle());
    // Kept for comparing addresses only. After the switch the old model goes to the compile thread
    // to be freed, so the pointer must not be followed then. The replacement is built while the
    // old model is still alive, so the two addresses differ.
    const ShakeRuntimeModel* first = shake.getCurrentModel();
    ShakeModelParams moved = params;
    moved.pickupLX = 0.3;
    const bool carried = waitFor ([&] {
        shake.postParams (moved);
        shake.beginBlock();
        shake.render (left.data(), right.data(), 512);
        return shake.getCurrentModel() != first;
    }, 120.0);
    ASSERT_TRUE (carried);
    // Checked straight after the block that switched models, with the sheet still sounding; a
    // crossfade count above 0 here would mean that the state was not simply carried over.
    EXPECT_EQ (Access::crossfadeRemaining (shake), 0);
    EXPECT_FALSE (shake.isIdle());
    EXPECT_EQ (shake.getCurrentModel()->params.pickupLX, 0.3);
    EXPECT_TRUE (waitFor ([&] { return Access::retiredQueued (shake) == 0; }, 5.0)); // freed over there

    shake.compileService().stop();
    shake.compileService().stop(); // harmless twice
}

TEST (ShakeCompileThread, PrepareDiscardsWhatWasPostedBefore)
{
    ShakeModel shake;
    shake.prepare (48000.0);
    ShakeModelParams corners = defaultParams();
    corners.mounting = 1;
    shake.postParams (corners);
    shake.prepare (48000.0);
    // False shows that the second prepare dropped the waiting record, so there is nothing left to
    // compile.
    EXPECT_FALSE (Access::compilePass (shake));

    // A model published before prepare is freed by it (the leak checker watches).
    Access::published (shake).store (buildShakeRuntimeModel (makeOneModeModel (ringingTables())).release());
    shake.prepare (48000.0);
    EXPECT_EQ (Access::published (shake).load(), nullptr);
}
