#pragma once

// The engine's hardest ordinary blocks at the 64-sample buffers musicians play live with: model
// installs, a palm key toggled every 10 ms, a host's 16-channel all-notes-off every 100 ms, 50
// strikes a second, and 16 soft-beater strikes in one block. Each scenario says which events a
// block carries and when a new model arrives; the benchmark times every block.
#include "core/SheetEvent.h"
#include "core/SheetSettings.h"
#include "sheet/model/SheetModel.h"
#include "sheet/model/SheetModelBuilder.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace kestrilon::sheet::bench
{

constexpr int liveBlock = 64;

enum class BlockScenario
{
    installs,        // a new model every 30 blocks: in place and cross-fading in turn, each struck
    palmToggle,      // palm on or off every 10 ms, a strike every second
    allNotesOff,     // controllers 120 and 123 on all 16 channels every 100 ms, a strike between
    strikes50,       // 50 strikes a second with the panel's beater
    softStrikes16,   // 16 felt-mallet strikes at hardness 0 in one block, twice a second
};

inline const char* scenarioName (BlockScenario s)
{
    switch (s)
    {
        case BlockScenario::installs: return "installs";
        case BlockScenario::palmToggle: return "palmToggle";
        case BlockScenario::allNotesOff: return "allNotesOff";
        case BlockScenario::strikes50: return "strikes50";
        case BlockScenario::softStrikes16: return "softStrikes16";
    }
    return "";
}

/** The panel's beater and hardness for a scenario's strike table. */
inline int scenarioBeater (BlockScenario) { return 1; }
inline float scenarioHardness (BlockScenario s) { return s == BlockScenario::softStrikes16 ? 0.0f : 0.5f; }

/** Four models of the default sheet at one rate: the sheet, the sheet struck elsewhere (same
    modes: installed in place), a thicker sheet (new modes: a cross-fade) and the thicker sheet
    struck elsewhere. Built once per rate. */
struct ScenarioModels
{
    std::unique_ptr<SheetModel> models[4];

    explicit ScenarioModels (double rate)
    {
        SheetModelBuilder builder;
        SheetSettings settings;
        for (int i = 0; i < 4; ++i)
        {
            models[i] = std::make_unique<SheetModel>();
            SheetModelParams p = makeSheetModelParams (settings, rate);
            p.thickness = i >= 2 ? 0.6 : 0.5;
            p.strikeX = (i % 2) == 1 ? 0.4 : 0.72;
            p.version = 1;
            buildSheetModel (builder, p, *models[i], nullptr);
        }
    }
};

inline SheetEvent strikeEvent (int offset, float velocity)
{
    SheetEvent e;
    e.offset = offset;
    e.strike.velocity = velocity;
    return e;
}

/** The events of block `index` (64 samples at `rate`) into out (room for 64); returns the count.
    installModel is set when the block starts with a new model, and modelIndex says which of the
    four (the version rises by one with every install). */
inline int scenarioBlock (BlockScenario s, double rate, int64_t index, SheetEvent* out, bool& installModel,
                          int& modelIndex)
{
    const int64_t first = index * liveBlock, last = first + liveBlock; // samples [first, last)
    auto every = [&] (double seconds, int64_t& at) {
        const int64_t period = (int64_t) (seconds * rate + 0.5);
        const int64_t k = (last - 1) / period * period;
        at = k - first;
        return k >= first;
    };
    int count = 0;
    installModel = false;
    int64_t at = 0;
    switch (s)
    {
        case BlockScenario::installs:
            if (index % 30 == 0 && index > 0)
            {
                installModel = true;
                modelIndex = (int) ((index / 30) % 4);
                out[count++] = strikeEvent (5, 0.8f);
            }
            break;
        case BlockScenario::palmToggle:
            if (every (1.0, at))
                out[count++] = strikeEvent ((int) at, 0.9f);
            if (every (0.01, at))
            {
                SheetEvent e;
                e.offset = (int) at;
                const bool on = ((first + at) / (int64_t) (0.01 * rate + 0.5)) % 2 == 1;
                (on ? e.setFlags : e.clearFlags) = 1u;
                out[count++] = e;
            }
            break;
        case BlockScenario::allNotesOff:
            if (every (0.1, at))
            {
                for (int c = 0; c < 32; ++c)
                {
                    SheetEvent e;
                    e.offset = (int) at;
                    e.reset = true;
                    out[count++] = e;
                }
            }
            {
                // A strike halfway between two resets, so every reset clears a ringing sheet.
                const int64_t period = (int64_t) (0.1 * rate + 0.5);
                const int64_t k = (last - 1 - period / 2) / period * period + period / 2;
                if (k >= first && k < last)
                    out[count++] = strikeEvent ((int) (k - first), 0.9f);
            }
            break;
        case BlockScenario::strikes50:
            if (every (0.02, at))
                out[count++] = strikeEvent ((int) at, 0.8f);
            break;
        case BlockScenario::softStrikes16:
            if (every (0.5, at))
                for (int i = 0; i < 16; ++i)
                    out[count++] = strikeEvent ((int) at, 0.3f + 0.04f * (float) i);
            break;
    }
    return count;
}

} // namespace kestrilon::sheet::bench
