// Groups of modes that have died away sleep on their own while the rest of the bank rings; what
// they leave out of the output stays below the bank's own silence threshold.
#include "sheet/bank/ModeBank.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

namespace kestrilon::sheet
{
namespace
{

TEST (BankGroupSleep, DeadGroupsSleepAndTheOutputMovesOnlyBelowTheSilenceThreshold)
{
    constexpr int modes = 1024, total = 96000;
    std::mt19937 rng (7);
    std::uniform_real_distribution<float> u (-1.0f, 1.0f);
    std::vector<float> gin (2), gout (2);
    double outputGainSum = 0.0;

    ModeBank banks[2];
    for (int b = 0; b < 2; ++b)
    {
        ModeBankConfig cfg;
        cfg.maxModes = modes;
        cfg.inputs = 2;
        cfg.outputs = 2;
        cfg.groupsSleep = b == 1;
        banks[b].prepare (cfg);
        banks[b].resize (modes);
    }
    for (int k = 0; k < modes; ++k)
    {
        // Like a damped sheet: the higher the mode, the sooner it dies.
        const double f = 60.0 + 18000.0 * k / modes, t60 = 3.0 / (1.0 + 0.2 * k);
        for (float& g : gin)
            g = u (rng);
        for (float& g : gout)
            g = 0.05f * u (rng);
        outputGainSum += std::fabs (gout[0]) + std::fabs (gout[1]);
        for (auto& bank : banks)
            bank.setMode (k, f, t60, gin.data(), gout.data());
    }

    std::vector<float> in0 (total, 0.0f), in1 (total, 0.0f);
    in0[10] = 1.0f;
    in1[48000] = 0.5f; // a second hit wakes every group
    std::vector<float> out[2][2];
    int mostAsleep = 0;
    bool wokeAgain = false;
    for (int b = 0; b < 2; ++b)
    {
        out[b][0].assign (total, 0.0f);
        out[b][1].assign (total, 0.0f);
        for (int s = 0; s < total; s += 64)
        {
            const float* in[2] = { in0.data() + s, in1.data() + s };
            float* o[2] = { out[b][0].data() + s, out[b][1].data() + s };
            banks[b].process (in, o, 64);
            if (b == 1)
            {
                mostAsleep = std::max (mostAsleep, banks[1].sleepingGroupCount());
                wokeAgain = wokeAgain || (s >= 48000 && s < 48064 && banks[1].sleepingGroupCount() == 0);
            }
        }
    }
    EXPECT_GT (mostAsleep, modes / ModeBank::sleepGroupModes / 2) << "most groups fall asleep";
    EXPECT_TRUE (wokeAgain) << "an input wakes every group";
    EXPECT_EQ (banks[0].sleepingGroupCount(), 0) << "without group sleep none sleeps";

    // A group falls asleep when none of its states exceeds 1e-9: what it would still have added is
    // at most that times its output gains, and it only decays from there.
    double largest = 0.0, peak = 0.0;
    for (int c = 0; c < 2; ++c)
        for (int s = 0; s < total; ++s)
        {
            largest = std::max (largest, (double) std::fabs (out[0][c][(size_t) s] - out[1][c][(size_t) s]));
            peak = std::max (peak, (double) std::fabs (out[0][c][(size_t) s]));
        }
    EXPECT_GT (peak, 1e-3);
    EXPECT_LT (largest, 2e-9 * outputGainSum + 1e-6 * peak);
}

} // namespace
} // namespace kestrilon::sheet
