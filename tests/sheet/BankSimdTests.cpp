// The SIMD bank against the scalar reference loop, on every instruction set this machine can run.
#include "sheet/bank/ModeBank.h"

#include <gtest/gtest.h>
#include <hwy/targets.h>

#include <algorithm>
#include <cmath>
#include <iostream>
#include <ostream>
#include <string>
#include <random>
#include <vector>

using kestrilon::sheet::ModeBank;
using kestrilon::sheet::ModeBankConfig;

namespace
{
// One session layout; the reference run and the run on each target share it, so channel counts,
// mode counts and lengths match.
struct Scenario
{
    int inputs, outputs, modes;
    double seconds;
};

// What a run leaves to compare: the channels within a tolerance, finalY1 and energy exactly.
struct Output
{
    std::vector<std::vector<float>> channels;
    std::vector<float> finalY1;
    double energy = 0.0;
};

// A playing session: strikes and noise on the first input, a scrape-like force on and off on
// the others, gains gliding to new pickups, decays changing, a reset, more playing. Block sizes
// vary so that sub-blocks of every length occur.
Output play (const Scenario& sc, bool reference)
{
    const double fs = 48000.0;
    const int total = (int) (sc.seconds * fs);
    ModeBankConfig cfg;
    cfg.sampleRate = fs;
    cfg.maxModes = 8192;
    cfg.inputs = sc.inputs;
    cfg.outputs = sc.outputs;
    ModeBank bank;
    bank.prepare (cfg);
    bank.resize (sc.modes);

    // The fixed seed gives each call the same numbers. Draws happen only while gains and inputs
    // are prepared, so both kinds of run get identical data; a draw made on one path alone would
    // shift all later ones.
    std::mt19937 rng (1234);
    std::uniform_real_distribution<float> u (-1.0f, 1.0f);
    std::vector<float> gin (sc.inputs), gout (sc.outputs);
    const auto load = [&] (double decayScale) {
        for (int k = 0; k < sc.modes; ++k)
        {
            for (float& g : gin)
                g = u (rng);
            for (float& g : gout)
                g = u (rng) * 0.05f;
            bank.setMode (k, 40.0 + 21000.0 * k / sc.modes, decayScale * (0.05 + 4.0 * (k % 17) / 17.0), gin.data(), gout.data());
        }
    };
    load (1.0);

    std::vector<std::vector<float>> in (sc.inputs, std::vector<float> (total, 0.0f));
    for (int s = 0; s < total; s += 9000)
        in[0][s] = u (rng);
    for (int s = 0; s < total; ++s)
    {
        // Noise is added, not assigned, so a strike inside a noisy stretch survives: samples 20000
        // to 39999 are noisy and one strike falls at 27000.
        if ((s / 20000) % 3 == 1)
            in[0][s] += 0.01f * u (rng);
        for (int i = 1; i < sc.inputs; ++i)
            if ((s / 15000) % 2 == 1)
                in[i][s] = 0.02f * u (rng);
    }

    Output o;
    o.channels.assign (sc.outputs, std::vector<float> (total, 0.0f));
    static const int blocks[] = { 64, 37, 256, 1, 100, 64, 200, 13 };
    int s = 0, b = 0;
    bool changed = false, decays = false, reset = false;
    while (s < total)
    {
        // Each change waits for the first block boundary at or after its mark. With 96000 samples
        // the marks are 28800 for the output gains, 48000 for the decays and 57600 for the reset.
        if (! changed && s >= total * 3 / 10)
        {
            for (int k = 0; k < sc.modes; ++k)
            {
                for (float& g : gout)
                    g = u (rng) * 0.05f;
                const ModeBank::ModeState m = bank.modeState (k);
                bank.setMode (k, m.frequency, m.decayTime, nullptr, gout.data());
            }
            changed = true;
        }
        if (! decays && s >= total / 2)
        {
            load (0.5);
            decays = true;
        }
        if (! reset && s >= total * 6 / 10)
        {
            bank.clear();
            reset = true;
        }
        // One cycle of lengths adds up to 735, an odd number, so successive cycles start at
        // shifting offsets within a 64-sample frame.
        const int len = std::min (blocks[b++ % 8], total - s);
        std::vector<const float*> ip (sc.inputs);
        std::vector<float*> op (sc.outputs);
        for (int i = 0; i < sc.inputs; ++i)
            ip[i] = in[i].data() + s;
        for (int c = 0; c < sc.outputs; ++c)
            op[c] = o.channels[c].data() + s;
        if (reference)
            bank.processReference (ip.data(), op.data(), len);
        else
            bank.process (ip.data(), op.data(), len);
        s += len;
    }
    for (int k = 0; k < sc.modes; ++k)
        o.finalY1.push_back (bank.modeState (k).y1);
    o.energy = bank.energy();
    return o;
}

// GoogleTest finds this by argument-dependent lookup, so it must stay in Scenario's namespace.
void PrintTo (const Scenario& s, std::ostream* os)
{
    *os << s.inputs << " in, " << s.outputs << " out, " << s.modes << " modes, " << s.seconds << " s";
}

class BankSimd : public testing::TestWithParam<Scenario>
{
protected:
    // The forced target is process-wide. Resetting it here restores normal detection even when an
    // ASSERT leaves the test body early.
    void TearDown() override { hwy::SetSupportedTargetsForTest (0); }
};
} // namespace

TEST_P (BankSimd, MatchesScalarReferenceOnEveryTarget)
{
    const Scenario sc = GetParam();
    const Output ref = play (sc, true);

    // The list is taken before the loop forces a target, since forcing one narrows what Highway
    // reports as supported.
    const std::vector<int64_t> targets = hwy::SupportedAndGeneratedTargets();
    ASSERT_FALSE (targets.empty());
    std::string names;
    for (int64_t target : targets)
        names += std::string (names.empty() ? "" : " ") + hwy::TargetName (target);
    RecordProperty ("targets", names);
    std::cout << "[ targets  ] " << names << "\n";
    for (int64_t target : targets)
    {
        hwy::SetSupportedTargetsForTest (target);
        SCOPED_TRACE (hwy::TargetName (target));
        // Proves the bank really dispatches to the forced target; otherwise the loop could compare
        // the same code several times and still pass.
        ASSERT_STREQ (ModeBank::simdTargetName(), hwy::TargetName (target));

        const Output simd = play (sc, false);
        // Every mode's state is the reference's: only the order of the output sums differs.
        for (int k = 0; k < sc.modes; ++k)
            ASSERT_EQ (simd.finalY1[k], ref.finalY1[k]) << "mode " << k;
        EXPECT_EQ (simd.energy, ref.energy);

        for (int c = 0; c < sc.outputs; ++c)
        {
            // Relative to the level of the surrounding second of output.
            const std::vector<float>& r = ref.channels[c];
            const std::vector<float>& v = simd.channels[c];
            const size_t second = 48000;
            double worst = 0.0;
            for (size_t start = 0; start < r.size(); start += second)
            {
                const size_t end = std::min (r.size(), start + second);
                float level = 0.0f;
                // The peak of the window is the yardstick, because dividing by single samples
                // would blow up near zero crossings. A level of 0.5 allows a difference just under
                // 1e-6.
                for (size_t i = start; i < end; ++i)
                    level = std::max (level, std::fabs (r[i]));
                for (size_t i = start; i < end; ++i)
                {
                    // Needed before the maximum below: std::max keeps its first argument when the
                    // second is NaN, so a NaN would go unnoticed.
                    ASSERT_TRUE (std::isfinite (v[i]));
                    if (level > 0.0f)
                        worst = std::max (worst, std::fabs ((double) v[i] - r[i]) / level);
                    else
                        ASSERT_EQ (v[i], 0.0f);
                }
            }
            EXPECT_LT (worst, 2e-6) << "output " << c;
        }
    }
}

// None of the mode counts is a multiple of 4, 8 or 16, so vectors of those widths leave a
// remainder: 515 modes in eights leave 3, and 77 leave 5.
INSTANTIATE_TEST_SUITE_P (Layouts, BankSimd,
                          testing::Values (Scenario { 2, 2, 515, 10.0 }, Scenario { 1, 1, 203, 2.0 },
                                           Scenario { 1, 2, 130, 2.0 }, Scenario { 3, 3, 77, 2.0 }),
                          [] (const testing::TestParamInfo<Scenario>& info) {
                              // Test names must be unique within the suite. The mode count is not
                              // part of the name, so two scenarios with equal channel counts would
                              // clash.
                              return std::to_string (info.param.inputs) + "in" + std::to_string (info.param.outputs) + "out";
                          });
