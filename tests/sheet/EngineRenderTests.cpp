/*
 * Checks what render puts out for a list of timed events (strikes, scrapes, shakes, damping
 * changes and resets), along with the strike count, snapshots and limiter gain that go with the
 * sound. Most tests start from a rig whose engine already plays a small model, version 1; a test
 * that needs odd values refills that model as version 2 and installs it in place. Engine state
 * runs on from call to call, so events are often sent in one call and judged by the sound of a
 * later one. Tests that compare whole sounds render each on a fresh engine.
 */
#include "tests/sheet/EngineTestRig.h"
#include "tests/support/AllocationGuard.h"
#include "tests/support/SampleStats.h"

#include "core/FlushDenormals.h"
#include "sheet/shake/ShakeModelCompiler.h"
#include "sheet/scrape/ScrapeTool.h"
#include "sheet/shake/ShakeModel.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace kestrilon;
using namespace kestrilon::sheet;
using namespace kestrilon::sheet::test;
using kestrilon::test::peakOf;

namespace
{

// The offsets in these tests are chosen around this length: 300 has to lie past the block, and
// blockLength - 1 is its last sample.
constexpr int blockLength = 256;

/** Renders `blocks` blocks of 256 with the events in the first block, left channel only. */
std::vector<float> renderLeft (const std::vector<SheetEvent>& events, int blocks = 24)
{
    // A new engine for each call means that two results can differ only through their events, with
    // no ringing left over from an earlier render.
    SmallEngine rig;
    std::vector<float> l, r;
    renderStereo (*rig.engine, l, r, blocks * blockLength, blockLength, events);
    return l;
}

} // namespace

TEST (EngineRender, AStrikeStartsAtItsOffsetSampleForSample)
{
    const std::vector<float> ref = renderLeft ({ strikeAt (0) });
    const double peak = peakOf (ref);
    ASSERT_GT (peak, 1e-4);
    // The offsets include the block's second sample, both sides of 64 and the last sample. For
    // each one the output is exactly zero before the strike, then follows the reference delayed by
    // k samples, within a small rounding margin.
    for (int k : { 1, 2, 63, 64, 200, blockLength - 1 })
    {
        const std::vector<float> shifted = renderLeft ({ strikeAt (k) });
        for (int i = 0; i < k; ++i)
            ASSERT_EQ (shifted[(size_t) i], 0.0f) << "offset " << k << ", sample " << i;
        double worst = 0.0;
        for (size_t i = (size_t) k; i < ref.size(); ++i)
            worst = std::max (worst, (double) std::fabs (shifted[i] - ref[i - (size_t) k]));
        EXPECT_LT (worst, 1e-5 * peak) << "offset " << k;
    }

    // Two strikes in one block are the sum of each alone.
    const std::vector<float> a = renderLeft ({ strikeAt (17, 0.6f) });
    const std::vector<float> b = renderLeft ({ strikeAt (150, 0.9f) });
    const std::vector<float> both = renderLeft ({ strikeAt (17, 0.6f), strikeAt (150, 0.9f) });
    double worst = 0.0;
    for (size_t i = 0; i < both.size(); ++i)
        worst = std::max (worst, (double) std::fabs (both[i] - a[i] - b[i]));
    EXPECT_LT (worst, 1e-5 * peak);
}

TEST (EngineRender, OffsetsOutOfOrderOrRangeAreClamped)
{
    // Each case pairs a list with the list it must be treated as. An offset never goes back behind
    // the event before it, so 10 after 100 becomes 100; -40 becomes 0; 300 becomes 256, the end of
    // the block.
    struct Case { const char* name; std::vector<SheetEvent> events; std::vector<SheetEvent> same; };
    const Case cases[] = {
        { "earlier offset after a later one", { strikeAt (100), strikeAt (10, 0.5f) }, { strikeAt (100), strikeAt (100, 0.5f) } },
        { "negative offset", { strikeAt (-40) }, { strikeAt (0) } },
        { "offset past the block", { strikeAt (300) }, { strikeAt (blockLength) } },
    };
    for (const auto& c : cases)
    {
        const auto got = renderLeft (c.events, 8);
        const auto want = renderLeft (c.same, 8);
        // The clamped offsets lead to the same work on a fresh engine, so the samples must be
        // equal, not just close.
        EXPECT_EQ (got, want) << c.name;
    }
    // An event past the block sounds from the start of the next block.
    const auto late = renderLeft ({ strikeAt (300) }, 8);
    for (int i = 0; i < blockLength; ++i)
        ASSERT_EQ (late[(size_t) i], 0.0f);
    EXPECT_GT (peakOf (late), 1e-4);
}

TEST (EngineRender, SixtyFourStrikesACallAndWhatDoesNotCount)
{
    SmallEngine rig;
    SheetEngine& e = *rig.engine;
    std::vector<float> l (blockLength), r (blockLength);
    std::vector<SheetEvent> many ((size_t) 65, strikeAt (5, 0.1f));
    // The limit counts strikes within one call, so 65 events add 64 to the count, and the next
    // call starts again from zero: 64 + 64 = 128.
    e.render (l.data(), r.data(), blockLength, many.data(), 65);
    EXPECT_EQ (e.getStrikeCount(), 64) << "the 65th strike of one call is dropped";
    e.render (l.data(), r.data(), blockLength, many.data(), 64);
    EXPECT_EQ (e.getStrikeCount(), 128) << "the next call takes 64 again";

    // Kind 2 starts the designed scrape through the strike fields, which is why the count stays at
    // 128 although the event has a velocity.
    SheetEvent startScrape = strikeAt (0, 0.7f, -1, 2);
    e.render (l.data(), r.data(), blockLength, &startScrape, 1);
    EXPECT_EQ (e.getStrikeCount(), 128) << "starting the designed scrape is not a strike";
    EXPECT_TRUE (e.scrapeTool().motionState().programPlaying);

    // This event carries both a strike and a flag to set. The flag wins and the strike is dropped,
    // so a caller who wants both must send two events.
    SheetEvent dampAndStrike = strikeAt (0);
    dampAndStrike.setFlags = palmFlag;
    e.render (l.data(), r.data(), blockLength, &dampAndStrike, 1);
    EXPECT_EQ (e.getStrikeCount(), 128) << "a damping change takes the whole event";
    EXPECT_EQ (e.getDampingFlags(), palmFlag);
    EXPECT_FALSE (e.scrapeTool().motionState().programPlaying) << "setting a damping flag stops the scrape";

    // The palm set above is still down here; it does not keep a later strike from sounding or
    // counting.
    SheetEvent pluck = strikeAt (0, 0.5f, -1, 1);
    e.render (l.data(), r.data(), blockLength, &pluck, 1);
    EXPECT_EQ (e.getStrikeCount(), 129);
    EXPECT_EQ (e.getLastStrikeKind(), 1);

    // This engine is prepared but has no model installed, and the strike is thrown away before the
    // counter is reached.
    auto unprepared = std::make_unique<SheetEngine>();
    unprepared->prepare (48000.0, blockLength);
    SheetEvent hit = strikeAt (0);
    unprepared->render (l.data(), r.data(), blockLength, &hit, 1);
    EXPECT_EQ (unprepared->getStrikeCount(), 0) << "no model: the strike does nothing, not even count";
}

TEST (EngineRender, ResetSilencesExactlyFromItsOffset)
{
    SmallEngine rig;
    SheetEngine& e = *rig.engine;
    std::vector<float> l, r;
    renderStereo (e, l, r, 4096, blockLength, { strikeAt (0, 1.0f), strikeAt (3, 0.5f, -1, 1) });
    // Makes sure that the sheet still rings just before the reset; on a silent engine the zeros
    // below would prove nothing.
    ASSERT_GT (peakOf (l, 3000), 1e-4);

    SheetEvent reset;
    reset.reset = true;
    reset.offset = 100;
    std::vector<float> bl (blockLength), br (blockLength);
    e.render (bl.data(), br.data(), blockLength, &reset, 1);
    // Samples before offset 100 may still ring and are not checked. From there on the output must
    // be exactly zero, so no mode or filter may keep a remainder that leaks out in the later
    // blocks.
    for (int i = 100; i < blockLength; ++i)
    {
        ASSERT_EQ (bl[(size_t) i], 0.0f) << i;
        ASSERT_EQ (br[(size_t) i], 0.0f) << i;
    }
    renderStereo (e, l, r, 8192, blockLength);
    for (size_t i = 0; i < l.size(); ++i)
        ASSERT_EQ (l[i], 0.0f) << i;

    // Events after a reset in the same list still apply, and the model stays.
    std::vector<SheetEvent> resetThenStrike { reset, strikeAt (120) };
    e.render (bl.data(), br.data(), blockLength, resetThenStrike.data(), 2);
    renderStereo (e, l, r, 4096, blockLength);
    EXPECT_GT (peakOf (l), 1e-4);
}

TEST (EngineRender, ZeroSamplesStillApplyEventsAndTheSoundComesNext)
{
    SmallEngine rig;
    SheetEngine& e = *rig.engine;
    float dummy = 123.0f;
    SheetEvent hit = strikeAt (0);
    // With a length of zero the buffers must not be written, which the odd value 123 shows, but
    // the strike still excites the modes and counts.
    e.render (&dummy, &dummy, 0, &hit, 1);
    EXPECT_EQ (dummy, 123.0f);
    EXPECT_EQ (e.getStrikeCount(), 1);
    const auto ref = renderLeft ({ strikeAt (0) }, 8);
    std::vector<float> l, r;
    renderStereo (e, l, r, 8 * blockLength, blockLength);
    // The sound matches a strike at offset 0 sample for sample, so the empty call neither loses
    // nor advances any time.
    EXPECT_EQ (l, ref);
}

TEST (EngineRender, KeySlotStrikesFallBackToTheTable)
{
    // The velocity is the same in both renders, leaving the slot number as the only difference.
    // Equal samples show that the strike took its values from the table for each of these slots.
    const auto table = renderLeft ({ strikeAt (0, 0.7f) }, 8);
    for (int slot : { -1, 3, 12 })
        EXPECT_EQ (renderLeft ({ strikeAt (0, 0.7f, slot) }, 8), table) << "slot " << slot;
}

TEST (EngineRender, SnapshotsComeAboutThirtyTimesASecond)
{
    SmallEngine rig;
    SheetEngine& e = *rig.engine;
    std::vector<float> l (512), r (512);
    std::vector<int> published;
    SheetModeSnapshot s;
    initModeDisplay (s);
    SheetEvent hit = strikeAt (0);
    // Only the first call strikes. read returns true just when a new snapshot has come, so the
    // list holds the calls that published one.
    for (int call = 1; call <= 10; ++call)
    {
        e.render (l.data(), r.data(), 512, call == 1 ? &hit : nullptr, call == 1 ? 1 : 0);
        if (e.snapshotRing.read (s))
            published.push_back (call);
    }
    // At 30 a second a snapshot is due every 48000 / 30 = 1600 samples. Four calls give 2048, and
    // the 448 left over count towards the next: 448 + 3 * 512 = 1984, so call 7 publishes, then
    // call 10. Dropping the remainder would give 4, 8 instead.
    EXPECT_EQ (published, (std::vector<int> { 4, 7, 10 }));
    EXPECT_EQ (s.id, 3u);
    EXPECT_EQ (s.modelVersion, 1);
    // The display counts the four low modes and leaves out the high ones. Entries past the count
    // hold -1 as their index, as the check on entry 4 shows.
    EXPECT_EQ (s.modeCount, 4);
    EXPECT_EQ (s.strikeCount, 1);
    EXPECT_EQ (s.lastStrikeKind, 0);
    EXPECT_FLOAT_EQ (s.frequency[0], 110.0f);
    EXPECT_EQ (s.eigenIndex[4], -1);
    EXPECT_FLOAT_EQ (s.strikeX, 0.72f);
    EXPECT_GT (s.lowModeEnergy, 0.0);
    EXPECT_GT (s.peakLeft, 0.0f);
    EXPECT_FALSE (s.shakeValid);
}

TEST (EngineRender, ProgrammeSlotsClampAndFallBack)
{
    SmallEngine rig;
    SheetEngine& e = *rig.engine;
    std::vector<float> l (blockLength), r (blockLength);
    SheetEvent designed;
    designed.type = (int32_t) SheetEventType::DesignedScrape;
    designed.value = 0.8f;
    // 7 is above the highest slot and is clamped to 2. The -1 further down goes to slot 0 instead.
    designed.slot = 7;
    e.render (l.data(), r.data(), blockLength, &designed, 1);
    EXPECT_EQ (e.getActiveProgrammeSlot(), 2);
    EXPECT_TRUE (e.scrapeTool().motionState().programPlaying);
    EXPECT_TRUE (e.scrapeTool().motionState().useProgramPath);

    SheetEvent stop;
    stop.type = (int32_t) SheetEventType::ScrapeStop;
    // The stop does not switch slots at once, since the scrape still needs its path while it ramps
    // down; hence the second of rendering before slot 0 is expected.
    e.render (l.data(), r.data(), blockLength, &stop, 1);
    std::vector<float> ll, rr;
    renderStereo (e, ll, rr, 48000, blockLength); // the stop ramps away; then slot 0 returns
    EXPECT_EQ (e.getActiveProgrammeSlot(), 0);
    EXPECT_FALSE (e.scrapeTool().motionState().useProgramPath);

    designed.slot = -1;
    e.render (l.data(), r.data(), blockLength, &designed, 1);
    EXPECT_EQ (e.getActiveProgrammeSlot(), 0);
}

TEST (EngineRender, LimiterHoldsTheCeiling)
{
    SmallEngine rig;
    SheetEngine& e = *rig.engine;
    fillSmallModel (e.incomingModel(), 2);
    for (int k = 0; k < e.incomingModel().highCount; ++k)
        e.incomingModel().highStrikeCoef[k] = 1e-5f; // far too loud
    ASSERT_EQ (e.installModel(), 2);
    // The level is at its top of 12 dB and applied at once, so the strike meets the limiter with
    // full gain from its first sample.
    e.setOutputLevel (12.0, true);
    std::vector<float> l, r;
    renderStereo (e, l, r, 9600, blockLength, { strikeAt (0, 1.0f) });
    int atCeiling = 0;
    for (size_t i = 0; i < l.size(); ++i)
    {
        ASSERT_LE (std::fabs ((double) l[i]), 0.8413951416451951) << i;
        ASSERT_LE (std::fabs ((double) r[i]), 0.8413951416451951) << i;
        // Counts samples close under the ceiling. Without this the test would also pass on a sound
        // too quiet to reach the limiter.
        atCeiling += std::fabs ((double) l[i]) > 0.84;
    }
    EXPECT_GT (atCeiling, 0);
    // The gain must be well down before the reset, or finding 1.0 afterwards would say nothing.
    ASSERT_LT (e.getLimiterGain(), 0.1);
    e.reset();
    EXPECT_EQ (e.getLimiterGain(), 1.0) << "reset puts the limiter back";
}

TEST (EngineRender, LimiterReleaseRate)
{
    SmallEngine rig;
    SheetEngine& e = *rig.engine;
    fillSmallModel (e.incomingModel(), 2);
    for (int k = 0; k < e.incomingModel().highCount; ++k)
    {
        e.incomingModel().highStrikeCoef[k] = 1e-5f;
        // A decay of 10 ms and low modes with no pickup gain leave silence long before the second
        // has passed. Any sound still loud enough to hold the limiter down would spoil the pure
        // release measured below.
        e.incomingModel().highT60[k] = 0.01;
    }
    for (int i = 0; i < 4; ++i)
        e.incomingModel().lowPickupLGain[i] = e.incomingModel().lowPickupRGain[i] = 0.0;
    ASSERT_EQ (e.installModel(), 2);
    std::vector<float> l, r;
    renderStereo (e, l, r, 48000, blockLength, { strikeAt (0, 1.0f) }); // rings out in a fraction of this
    const double g1 = e.getLimiterGain();
    // The release nears 1 without reaching it in this time: a second shrinks the gap by about
    // e^-12.5, which still leaves a gap that a double can show.
    ASSERT_LT (g1, 1.0);
    renderStereo (e, l, r, 4800, blockLength);
    const double c = 1.0 - std::exp (-12.5 / 48000.0);
    // The gap to 1 shrinks by exp(-12.5/48000) a sample, so by e^-1.25 = 0.287 over 4800 samples.
    // A gain of 0.9 would rise to about 0.971.
    const double expected = 1.0 - (1.0 - g1) * std::pow (1.0 - c, 4800);
    EXPECT_NEAR (e.getLimiterGain(), expected, 1e-9);
}

TEST (EngineRender, NonFiniteStateNeverLeavesTheEngine)
{
    SmallEngine rig;
    SheetEngine& e = *rig.engine;
    fillSmallModel (e.incomingModel(), 2);
    e.incomingModel().lowPickupLGain[1] = std::numeric_limits<double>::infinity();
    e.incomingModel().lowStrikeGain[2] = std::numeric_limits<double>::quiet_NaN();
    e.incomingModel().highStrikeCoef[3] = std::numeric_limits<float>::infinity();
    e.incomingModel().highT60[4] = std::numeric_limits<double>::quiet_NaN();
    // The bad numbers do not make the install fail, so they really reach the engine, each by its
    // own way: a low pickup, a low strike gain, a high strike coefficient and a high decay time.
    // Keeping them out of the output is left to what happens after the install.
    ASSERT_EQ (e.installModel(), 2);
    std::vector<float> l, r;
    renderStereo (e, l, r, 24000, blockLength, { strikeAt (0, 1.0f), strikeAt (9, 1.0f, -1, 1) });
    for (size_t i = 0; i < l.size(); ++i)
    {
        ASSERT_TRUE (std::isfinite (l[i])) << i;
        ASSERT_TRUE (std::isfinite (r[i])) << i;
    }
}

TEST (EngineRender, LowModesNeverDecayIntoSubnormalsWhateverTheCallersFloatingPointState)
{
    // A thread that leaves subnormals on, as the export's own render thread does.
    volatile float smallest = std::numeric_limits<float>::min();
    if (! ScopedFlushDenormals::supported() || smallest * 0.5f == 0.0f)
        GTEST_SKIP() << "subnormals are already off on this thread, or cannot be switched off";

    // Low modes that decay from a strike to below the smallest normal double within a second and a
    // half; in double precision they would then spend many blocks as subnormal numbers.
    SmallEngine rig;
    SheetEngine& e = *rig.engine;
    fillSmallModel (e.incomingModel(), 2);
    for (int i = 0; i < e.incomingModel().lowCount; ++i)
        e.incomingModel().lowSigma[i] = 500.0;
    ASSERT_EQ (e.installModel(), (int) SheetEngine::installInPlace);

    std::vector<float> l (64), r (64);
    const SheetEvent strike = strikeAt (0, 1.0f);
    bool rang = false;
    for (int block = 0; block < 48000 * 2 / 64; ++block)
    {
        e.render (l.data(), r.data(), 64, block == 0 ? &strike : nullptr, block == 0 ? 1 : 0);
        const EngineBank& b = e.activeEngineBank();
        for (int j = 0; j < b.lowCount; ++j)
        {
            // Records that the modes moved at all; states that stayed at zero would pass the two
            // checks below without testing anything.
            rang = rang || b.v[j] != 0.0;
            ASSERT_NE (std::fpclassify (b.x[j]), FP_SUBNORMAL) << "block " << block << ", mode " << j;
            ASSERT_NE (std::fpclassify (b.v[j]), FP_SUBNORMAL) << "block " << block << ", mode " << j;
        }
    }
    EXPECT_TRUE (rang);
    // The caller's own state comes back after each render.
    EXPECT_NE (smallest * 0.5f, 0.0f);
}

TEST (EngineRender, RenderNeitherAllocatesNorLocks)
{
    KESTRILON_REQUIRE_ALLOCATION_COUNTING();
    SmallEngine rig;
    SheetEngine& e = *rig.engine;
    std::vector<float> l (blockLength), r (blockLength);

    // The list is built before the guard exists, because push_back allocates. The three strikes
    // come first, so that sending only the first three events gives a plain strike block.
    std::vector<SheetEvent> events;
    events.push_back (strikeAt (0, 0.9f));
    events.push_back (strikeAt (10, 0.4f, -1, 1));
    events.push_back (strikeAt (11, 0.4f, 5));
    SheetEvent ev;
    ev.offset = 20; ev.type = 1; ev.value = 0.7f; events.push_back (ev);      // wheel scrape
    // Clearing ev each time matters: a shake value or flag left from an earlier event would take
    // over the whole of a later one, and the path meant to run would be missed.
    ev = {}; ev.offset = 30; ev.type = 3; ev.value = 0.6f; ev.x = 0.3f; ev.y = 0.4f; events.push_back (ev); // drag
    ev = {}; ev.offset = 90; ev.type = 3; ev.value = 0.6f; ev.x = 0.5f; ev.y = 0.6f; events.push_back (ev);
    ev = {}; ev.offset = 120; ev.shake = 2; ev.value = 0.5f; events.push_back (ev);
    ev = {}; ev.offset = 130; ev.shake = 1; ev.value = 0.5f; events.push_back (ev);
    ev = {}; ev.offset = 140; ev.type = 6; ev.slot = 1; ev.value = 0.9f; events.push_back (ev);
    ev = {}; ev.offset = 150; ev.setFlags = palmFlag; events.push_back (ev);
    ev = {}; ev.offset = 160; ev.clearFlags = palmFlag; ev.setFlags = 0; events.push_back (ev);
    ev = {}; ev.offset = 170; ev.type = 5; ev.value = 0.5f; events.push_back (ev);
    ev = {}; ev.offset = 200; ev.setFlags = pinchFlag; events.push_back (ev);
    ev = {}; ev.offset = 210; ev.clearFlags = pinchFlag; events.push_back (ev);
    ev = {}; ev.offset = 220; ev.type = 7; events.push_back (ev);
    SheetEvent resetEvent; resetEvent.reset = true; resetEvent.offset = 250;

    // Warm up once, then count.
    e.render (l.data(), r.data(), blockLength, events.data(), (int) events.size());
    // Counting starts here, so filling and installing models, filling strike tables and changing
    // the level are held to the same rule as render. The frees count as well: a replaced model may
    // not be released on this thread.
    kestrilon::test::AllocationGuard guard;
    for (int block = 0; block < 400; ++block)
    {
        if (block == 100)
        {
            fillSmallModel (e.incomingModel(), 2, 48000.0, 0.5, 1);
            e.installModel(); // in place
        }
        if (block == 200)
        {
            fillSmallModel (e.incomingModel(), 3, 48000.0, 0.7);
            e.installModel(); // cross-fade
        }
        e.requestStrikeTable (2, 0.3f);
        e.updateKeySlots (0.6f);
        e.setOutputLevel (-3.0, false);
        // Every 40th block sends the whole list and the others only the three strikes, so each
        // kind of event also runs during and after the model changes.
        e.render (l.data(), r.data(), blockLength, events.data(), block % 40 == 0 ? (int) events.size() : 3);
        if (block == 300)
            e.render (l.data(), r.data(), blockLength, &resetEvent, 1);
    }
    EXPECT_EQ (guard.allocations(), 0);
    EXPECT_EQ (guard.frees(), 0);
    EXPECT_EQ (guard.locks(), 0);
}

TEST (EngineRender, ShakeControlsShakeTheSheetWithoutAllocating)
{
    SmallEngine rig;
    SheetEngine& e = *rig.engine;
    // A small thick sheet keeps the shake model's compile short.
    SheetSettings small;
    small.width = 0.25;
    small.height = 0.4;
    small.thickness = 2.0;
    // The compile runs to its end here, before the guard, so the render calls find a finished
    // shake model and the counts cover rendering alone.
    ASSERT_TRUE (e.shakeModel().compileNow (makeShakeModelParams (small, 48000.0)));
    e.shakeModel().setHeld (true);

    std::vector<SheetEvent> events (3);
    events[0].shake = (int32_t) ShakeControl::amount;
    events[0].value = 0.8f;
    events[0].strike.velocity = 1.0f; // a shake control takes the whole event: no strike
    events[1].offset = 10;
    events[1].shake = (int32_t) ShakeControl::rate;
    events[1].value = 5.0f;
    events[2].offset = 20;
    events[2].shake = (int32_t) ShakeControl::bendLevel;
    events[2].value = 0.3f;
    std::vector<float> l (512), r (512);
    e.render (l.data(), r.data(), 512, events.data(), 3);
    EXPECT_EQ (e.getStrikeCount(), 0);
    // The control arrives as a float, and 0.8f widened to double is not 0.8 (it is off by about
    // 1e-8), so the expected value takes the same route. 5.0 is exact in both types.
    EXPECT_DOUBLE_EQ (e.shakeModel().getShake(), (double) 0.8f);
    EXPECT_DOUBLE_EQ (e.shakeModel().getShakeRate(), 5.0);
    EXPECT_DOUBLE_EQ (e.shakeModel().getHoldLevel(), (double) 0.3f);

    // Without counting the test still goes on, since the checks on the sound and the snapshots do
    // not depend on it.
    bool counting = kestrilon::test::AllocationGuard::available();
    kestrilon::test::AllocationGuard guard;
    double peak = 0.0;
    bool sawShake = false;
    SheetModeSnapshot s;
    // 94 * 512 = 48128 samples, just over a second. No events are sent, so the held shake alone
    // must keep the sheet sounding.
    for (int block = 0; block < 94; ++block) // 1 s
    {
        e.render (l.data(), r.data(), 512, nullptr, 0);
        for (int i = 0; i < 512; ++i)
        {
            ASSERT_TRUE (std::isfinite (l[(size_t) i]) && std::isfinite (r[(size_t) i]));
            peak = std::max (peak, (double) std::fabs (l[(size_t) i]));
        }
        if (e.snapshotRing.read (s) && s.shakeValid)
            sawShake = true;
    }
    if (counting)
    {
        EXPECT_EQ (guard.allocations(), 0);
        EXPECT_EQ (guard.locks(), 0);
    }
    EXPECT_GT (peak, 1e-5) << "the shaken sheet sounds";
    EXPECT_TRUE (sawShake);
    EXPECT_GT (s.shakeBasisVersion, 0);
}

TEST (EngineRender, ScrapeSoundsAndThePalmStopsIt)
{
    // The scrape needs the real sheet's mode shapes: the default sheet with its basis.
    auto builder = std::make_unique<SheetModelBuilder>();
    auto engine = std::make_unique<SheetEngine>();
    SheetEngine& e = *engine;
    e.prepare (48000.0, blockLength);
    ASSERT_TRUE (buildDefaultSheet (e, *builder, true));
    ASSERT_EQ (e.installModel(), 1);
    SheetEvent hold;
    hold.type = (int32_t) SheetEventType::Hold;
    hold.value = 0.8f;
    std::vector<float> l, r;
    renderStereo (e, l, r, 24000, blockLength, { hold });
    // Only the second half is measured, from 0.25 s on, so a short noise at the start of the hold
    // is not enough to pass.
    EXPECT_GT (peakOf (l, 12000), 1e-6) << "the scrape sounds";
    SheetModeSnapshot s;
    ASSERT_TRUE (e.snapshotRing.read (s));
    EXPECT_TRUE (s.scrapeActive);
    {
        // The scrape's drive path on a real sheet takes no allocation or lock either.
        std::vector<float> gl (blockLength), gr (blockLength);
        SheetEvent drag;
        drag.type = (int32_t) SheetEventType::Drag;
        drag.value = 0.7f;
        kestrilon::test::AllocationGuard guard;
        // The drag moves x from 0.3 to 0.3 + 0.004 * 99 = 0.696, one step a block, so the contact
        // point keeps changing while allocations are counted.
        for (int block = 0; block < 100; ++block)
        {
            drag.x = 0.3f + 0.004f * block;
            e.render (gl.data(), gr.data(), blockLength, &drag, 1);
        }
        if (kestrilon::test::AllocationGuard::available())
        {
            EXPECT_EQ (guard.allocations(), 0);
            EXPECT_EQ (guard.locks(), 0);
        }
    }

    SheetEvent palm;
    palm.setFlags = palmFlag;
    SheetEvent release;
    release.offset = 10;
    release.clearFlags = palmFlag;
    std::vector<float> bl (blockLength), br (blockLength);
    // The palm goes down at sample 0 and up at sample 10 of the same block. The flags end at 0 as
    // if nothing had happened, so the lost drive is the only trace that the palm was there.
    std::vector<SheetEvent> both { palm, release };
    e.render (bl.data(), br.data(), blockLength, both.data(), 2);
    EXPECT_EQ (e.getDampingFlags(), 0u);
    EXPECT_EQ (e.scrapeTool().motionState().params[3], 0.0) << "the palm took the scrape's drive away";
    renderStereo (e, l, r, 96000, blockLength);
    // The last snapshot read into s had scrapeActive set, so the check passes only if this read
    // brings a newer one. Two seconds of rendering publish plenty of them and give the scrape time
    // to die away.
    e.snapshotRing.read (s);
    EXPECT_FALSE (s.scrapeActive) << "releasing the palm does not start it again";
}
