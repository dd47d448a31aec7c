// What keeps the engine's worst 64-sample blocks cheap must not change a sample: transitions made
// ahead by the builder against the engine's own, running strikes added a block at a time against
// any other block size, and a reset that follows a reset, all bit for bit.
#include "core/SheetEvent.h"
#include "core/SheetSettings.h"
#include "sheet/engine/SheetEngine.h"
#include "sheet/model/ModeTransitions.h"
#include "sheet/model/SheetModelBuilder.h"
#include "tests/sheet/EngineTestRig.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <vector>

namespace kestrilon::sheet
{
namespace
{

const SheetModel& builtModel()
{
    static const std::unique_ptr<SheetModel> model = [] {
        auto m = std::make_unique<SheetModel>();
        SheetModelBuilder builder;
        kestrilon::SheetSettings settings;
        settings.width = 0.5;
        settings.height = 0.7;
        auto p = makeSheetModelParams (settings, 48000.0);
        p.version = 1;
        EXPECT_TRUE (buildSheetModel (builder, p, *m, nullptr));
        return m;
    }();
    return *model;
}

using test::strikeAt;

kestrilon::SheetEvent dampingAt (int offset, uint32_t set, uint32_t clear)
{
    kestrilon::SheetEvent e;
    e.offset = offset;
    e.setFlags = set;
    e.clearFlags = clear;
    return e;
}

/** An engine on the model (its tables kept or dropped), rendering `total` samples in blocks of
    `block` with events at absolute sample times. */
std::vector<float> render (const SheetModel& source, bool keepTables, int block, int total,
                           const std::vector<std::pair<int, kestrilon::SheetEvent>>& timed)
{
    auto engine = std::make_unique<SheetEngine>();
    engine->prepare (48000.0, std::max (block, 64));
    engine->incomingModel() = source;
    if (! keepTables)
        engine->incomingModel().transitionsReady = 0;
    EXPECT_EQ (engine->installModel(), SheetEngine::installFirst);
    engine->setOutputLevel (0.0, true);
    engine->buildStrikeTableNow (1, 0.0f); // the felt mallet at its softest: the longest pulses

    std::vector<float> out;
    std::vector<float> left ((size_t) block), right ((size_t) block);
    std::vector<kestrilon::SheetEvent> events;
    for (int pos = 0; pos < total; pos += block)
    {
        events.clear();
        for (const auto& [time, e] : timed)
            if (time >= pos && time < pos + block)
            {
                events.push_back (e);
                events.back().offset = time - pos;
            }
        engine->render (left.data(), right.data(), block, events.data(), (int) events.size());
        for (int i = 0; i < block; ++i)
        {
            out.push_back (left[(size_t) i]);
            out.push_back (right[(size_t) i]);
        }
    }
    return out;
}

TEST (EngineWorstBlocks, TransitionsMadeAheadRingExactlyAsTheEngineComputesThem)
{
    ASSERT_TRUE (hasModeTransitions (builtModel(), 48000.0));
    EXPECT_FALSE (hasModeTransitions (builtModel(), 44100.0)) << "tables belong to the model's own rate";
    // A strike, then palm, pinch and both on and off again while it rings.
    const std::vector<std::pair<int, kestrilon::SheetEvent>> timed = {
        { 0, strikeAt (0, 0.8f) },           { 4800, dampingAt (0, 1, 0) },  { 9600, dampingAt (0, 2, 0) },
        { 14400, dampingAt (0, 0, 1) },      { 19200, dampingAt (0, 0, 2) }, { 20000, strikeAt (0, 0.5f) },
        { 24000, dampingAt (0, 3, 0) },      { 28800, dampingAt (0, 0, 3) },
    };
    const auto copied = render (builtModel(), true, 64, 38400, timed);
    const auto computed = render (builtModel(), false, 64, 38400, timed);
    EXPECT_GT (*std::max_element (copied.begin(), copied.end()), 1e-3f);
    EXPECT_EQ (copied, computed);
}

TEST (EngineWorstBlocks, RunningStrikesSoundTheSameInBlocksOfAnySize)
{
    // Strikes close together and more than the pool holds at once (16 in one block, several
    // blocks running): the force rows added block by block add up as if written at once.
    std::vector<std::pair<int, kestrilon::SheetEvent>> timed;
    for (int burst = 0; burst < 6; ++burst)
        for (int i = 0; i < 16; ++i)
            timed.push_back ({ 37 + burst * 400, strikeAt (0, 0.2f + 0.05f * (float) i) });
    const auto in64 = render (builtModel(), true, 64, 24000, timed);
    for (const int block : { 1, 7, 256, 480 })
    {
        const auto other = render (builtModel(), true, block, 24000, timed);
        const size_t n = std::min (in64.size(), other.size());
        EXPECT_TRUE (std::equal (in64.begin(), in64.begin() + (long) n, other.begin())) << block;
    }
}

TEST (EngineWorstBlocks, ResetsThatFollowAResetChangeNothing)
{
    auto reset = [] (int offset) {
        kestrilon::SheetEvent e;
        e.offset = offset;
        e.reset = true;
        return e;
    };
    std::vector<std::pair<int, kestrilon::SheetEvent>> once = { { 0, strikeAt (0, 0.9f) }, { 3000, reset (0) },
                                                                { 3100, strikeAt (0, 0.7f) } };
    std::vector<std::pair<int, kestrilon::SheetEvent>> thirtyTwo = once;
    for (int i = 0; i < 31; ++i)
        thirtyTwo.insert (thirtyTwo.begin() + 2, { 3000, reset (0) });
    const auto a = render (builtModel(), true, 64, 9600, once);
    const auto b = render (builtModel(), true, 64, 9600, thirtyTwo);
    EXPECT_GT (*std::max_element (a.begin() + 3100 * 2, a.end()), 1e-3f);
    EXPECT_EQ (a, b);
    // Silence right after the reset, until the second strike.
    for (int i = 3000 * 2; i < 3100 * 2; ++i)
        ASSERT_EQ (b[(size_t) i], 0.0f) << i;
}

} // namespace
} // namespace kestrilon::sheet
