// The modal bank against the two-pole resonator's closed form, and its control behaviour:
// silencing, gliding gains, frame timing, sleep and wake, repair of non-finite state.
#include "sheet/bank/ModeBank.h"
#include "tests/support/AllocationGuard.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

using kestrilon::sheet::ModeBank;
using kestrilon::sheet::ModeBankConfig;

namespace
{
// Shared by the configuration and by the expected values, so decay times in seconds and sample
// counts stay in step.
constexpr double fs = 48000.0;

// Several expectations below are worked out from these numbers: the usable band ends at 0.47 *
// 48000 = 22560 Hz, a glide covers 5 percent of the remaining way per 64-sample frame, and 256
// modes are checked for repair per frame. Changing one means reworking those tests.
ModeBankConfig engineConfig (int maxModes = 64)
{
    ModeBankConfig c;
    c.sampleRate = fs;
    c.maxModes = maxModes;
    c.inputs = 2;
    c.outputs = 2;
    c.modesPerStep = 256;
    c.gainSmoothing = 0.05f;
    c.maxFrequencyRatio = 0.47;
    c.sleepWhenSilent = true;
    return c;
}

// Renders n samples with the given input 0 (input 1 silent) in blocks of `block`.
struct Render
{
    std::vector<float> left, right;
};

// The bank is not cleared first, so ringing state and frame position carry over from one call to
// the next. Tests rely on this: rendering 64 samples and then 1 leaves the bank one sample into
// its second frame.
Render render (ModeBank& bank, const std::vector<float>& in0, int block = 64, bool reference = false)
{
    const int n = (int) in0.size();
    std::vector<float> in1 (n, 0.0f);
    Render r { std::vector<float> (n, 0.0f), std::vector<float> (n, 0.0f) };
    for (int s = 0; s < n; s += block)
    {
        // The last block is cut to what is left: 1000 samples in blocks of 7 end with a block of
        // 6.
        const int len = std::min (block, n - s);
        const float* in[] = { in0.data() + s, in1.data() + s };
        float* out[] = { r.left.data() + s, r.right.data() + s };
        if (reference)
            bank.processReference (in, out, len);
        else
            bank.process (in, out, len);
    }
    return r;
}

std::vector<float> impulse (int n, float height = 1.0f)
{
    std::vector<float> x (n, 0.0f);
    x[0] = height;
    return x;
}

// The caller keeps from + count within the vector and count above zero; neither is checked.
double rms (const std::vector<float>& x, int from, int count)
{
    double e = 0.0;
    for (int i = from; i < from + count; ++i)
        e += (double) x[i] * x[i];
    return std::sqrt (e / count);
}
} // namespace

TEST (BankResonator, ImpulseResponseMatchesTwoPoleClosedForm)
{
    const struct { double hz, t60; } cases[] = { { 440.0, 1.0 }, { 3000.0, 0.3 }, { 120.0, 2.5 }, { 15000.0, 0.08 } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.hz);
        ModeBank bank;
        bank.prepare (engineConfig());
        bank.resize (1);
        const float inGains[] = { 0.5f, 0.0f };
        const float outGains[] = { 2.0f, -1.0f };
        bank.setMode (0, c.hz, c.t60, inGains, outGains);

        // The decay time in samples. The 4800 samples rendered beyond it leave room for the second
        // RMS window, which starts at N and is at most 480 samples long in these cases.
        const int N = (int) std::lround (c.t60 * fs);
        const Render r = render (bank, impulse (N + 4800), 64);

        // y[n] = r^n sin((n + 1) theta) / sin(theta): the closed form of a unit impulse.
        const double theta = 2.0 * M_PI * c.hz / fs;
        // Chosen so that radius to the power N is 1/1000, which is 60 dB down after N samples.
        const double radius = std::pow (1000.0, -1.0 / N);
        // Float coefficients put the pole within about 1e-7 of its place: a slow phase drift.
        const int early = 480;
        // The gains multiply to 0.5 * 2 = 1 on the left and 0.5 * -1 = -0.5 on the right, hence
        // the halved tolerance there. Dividing by sin(theta) scales the tolerance with the
        // response, which is larger for low frequencies.
        for (int n = 0; n < early; ++n)
        {
            const double y = std::pow (radius, n) * std::sin ((n + 1) * theta) / std::sin (theta);
            ASSERT_NEAR (r.left[n], 2.0 * 0.5 * y, 5e-3 / std::sin (theta)) << n;
            ASSERT_NEAR (r.right[n], -0.5 * y, 2.5e-3 / std::sin (theta)) << n;
        }

        // Decay: the level a T60 later is 60 dB down (RMS over whole periods around each point).
        const int period = (int) std::lround (fs / c.hz);
        // Whole periods keep the phase from biasing the RMS. At 440 Hz a period rounds to 109
        // samples and four of them give 436; at 120 Hz one period of 400 is the whole window.
        const int window = period * std::max (1, 480 / period);
        const double drop = 20.0 * std::log10 (rms (r.left, 0, window) / rms (r.left, N, window));
        EXPECT_NEAR (drop, 60.0, 0.3);

        // Frequency: the zero-crossing rate over the first half of the decay.
        int crossings = 0;
        double first = -1.0, last = 0.0;
        for (int n = 1; n < N / 2; ++n)
            if ((r.left[n - 1] < 0.0f) != (r.left[n] < 0.0f))
            {
                // Linear interpolation places the crossing between two samples: 0.3 followed by
                // -0.1 gives 0.3 / 0.4 = 0.75 of a sample after the first. The divisor cannot be
                // zero because the signs differ.
                const double t = n - 1 + r.left[n - 1] / (r.left[n - 1] - r.left[n]);
                if (first < 0.0)
                    first = t;
                last = t;
                ++crossings;
            }
        // A sine crosses zero twice per cycle, and n crossings enclose n - 1 half cycles, so the
        // count is reduced by one and the time doubled.
        const double measured = (crossings - 1) / (2.0 * (last - first) / fs);
        EXPECT_NEAR (measured / c.hz, 1.0, 5e-4);
    }
}

TEST (BankResonator, EnergyFallsSixtyDecibelsPerDecayTimeTwice)
{
    ModeBank bank;
    bank.prepare (engineConfig());
    EXPECT_EQ (bank.energy(), 0.0);
    bank.resize (2);
    const float in[] = { 1.0f, 0.0f };
    const float out[] = { 1.0f, 1.0f };
    bank.setMode (0, 700.0, 0.5, in, out);
    bank.setMode (1, 1900.0, 0.5, in, out);
    // Clearing removes ringing but keeps the loaded modes, so the impulse that follows still
    // excites both.
    bank.clear();
    std::vector<float> x = impulse (64);
    render (bank, x);
    const double e0 = bank.energy();
    // 24000 samples are 0.5 s, the decay time of both modes. Because the two share it, their
    // summed energy falls by one common factor: amplitude by 1e-3, energy by 1e-6.
    render (bank, std::vector<float> (24000, 0.0f));
    // Energy is the square of the amplitude: 120 dB in one decay time.
    EXPECT_NEAR (std::log10 (bank.energy() / e0), -6.0, 0.01);
}

TEST (BankModes, InvalidFrequencyOrDecaySilencesTheMode)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // 22559 and 22561 Hz sit on either side of the 22560 Hz limit, so the cut-off itself is tested
    // and not only values far outside it.
    const struct { double hz, t60; bool audible; } cases[] = {
        { 24000.0, 1.0, false }, { 22561.0, 1.0, false }, { 22559.0, 1.0, true }, { 0.0, 1.0, false },
        { -5.0, 1.0, false },    { nan, 1.0, false },     { inf, 1.0, false },    { 440.0, 0.0, false },
        { 440.0, -2.0, false },  { 440.0, nan, false },   { 440.0, inf, false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.hz << " Hz, " << c.t60 << " s");
        ModeBank bank;
        bank.prepare (engineConfig());
        bank.resize (1);
        const float in[] = { 1.0f, 0.5f };
        const float out[] = { 1.0f, 1.0f };
        bank.setMode (0, 440.0, 1.0, in, out);
        // Without ringing, the zero checks on y1 and y2 below would hold even if setMode left the
        // state alone.
        render (bank, impulse (64)); // ringing before the change
        bank.setMode (0, c.hz, c.t60, in, out);
        const ModeBank::ModeState m = bank.modeState (0);
        if (c.audible)
        {
            EXPECT_NE (m.a1, 0.0f);
            EXPECT_EQ (m.decayTime, (float) c.t60);
            continue;
        }
        // Silencing zeroes the coefficients, the state and the input gains, and the decay time
        // reads back as 0. The requested frequency is still reported.
        EXPECT_EQ (m.a1, 0.0f);
        EXPECT_EQ (m.a2, 0.0f);
        EXPECT_EQ (m.y1, 0.0f);
        EXPECT_EQ (m.y2, 0.0f);
        EXPECT_EQ (bank.inputGain (0, 0), 0.0f);
        EXPECT_EQ (bank.inputGain (1, 0), 0.0f);
        EXPECT_EQ (m.decayTime, 0.0f);
        // NaN never equals itself, so that case cannot be compared; infinity can.
        if (! std::isnan (c.hz))
        {
            EXPECT_EQ (m.frequency, (float) c.hz);
        }
        // A silenced mode takes its output gains at once and adds nothing.
        EXPECT_EQ (bank.outputGain (0, 0), 1.0f);
        const Render r = render (bank, impulse (256));
        for (float y : r.left)
            ASSERT_EQ (y, 0.0f);
    }
}

TEST (BankModes, NullGainsAndIndicesOutsideTheBank)
{
    ModeBank bank;
    bank.prepare (engineConfig());
    bank.resize (2);
    // Null gains load as zeros here, yet the mode gets its coefficients: it is a valid resonator
    // that nothing feeds or hears.
    bank.setMode (0, 440.0, 1.0, nullptr, nullptr);
    EXPECT_EQ (bank.inputGain (0, 0), 0.0f);
    EXPECT_EQ (bank.inputGain (1, 0), 0.0f);
    EXPECT_EQ (bank.outputTarget (0, 0), 0.0f);
    EXPECT_EQ (bank.outputTarget (1, 0), 0.0f);
    EXPECT_NE (bank.modeState (0).a1, 0.0f);

    const float g[] = { 1.0f, 1.0f };
    // With two modes the valid indices are 0 and 1. Both calls are ignored, and reading the state
    // of index 2 yields zeros.
    bank.setMode (2, 440.0, 1.0, g, g);
    bank.setMode (-1, 440.0, 1.0, g, g);
    EXPECT_EQ (bank.modeState (2).a1, 0.0f);
    EXPECT_EQ (bank.modeCount(), 2);
}

TEST (BankModes, ResizeClearsEveryModeItCrosses)
{
    ModeBank bank;
    bank.prepare (engineConfig (128));
    bank.resize (10);
    const float g[] = { 1.0f, 1.0f };
    for (int k = 0; k < 10; ++k)
        bank.setMode (k, 200.0 + 100.0 * k, 1.0, g, g);
    render (bank, impulse (64));

    bank.resize (4);
    EXPECT_EQ (bank.modeCount(), 4);
    // Mode 3 lies below the smaller size, so shrinking leaves it ringing. Modes 4 to 9 were
    // dropped and must come back empty when the bank grows again, not with their old state.
    EXPECT_NE (bank.modeState (3).y1, 0.0f);
    bank.resize (10);
    for (int k = 4; k < 10; ++k)
    {
        const ModeBank::ModeState m = bank.modeState (k);
        EXPECT_EQ (m.a1, 0.0f);
        EXPECT_EQ (m.y1, 0.0f);
        EXPECT_EQ (m.frequency, 0.0f);
        EXPECT_EQ (bank.inputGain (0, k), 0.0f);
        EXPECT_EQ (bank.outputTarget (1, k), 0.0f);
    }
    // Sizes are clamped: a negative one becomes 0 and an oversized one becomes the maxModes given
    // to prepare, here 128.
    bank.resize (-1);
    EXPECT_EQ (bank.modeCount(), 0);
    EXPECT_EQ (bank.energy(), 0.0);
    bank.resize (100000);
    EXPECT_EQ (bank.modeCount(), 128);

    // A bank that was never prepared must accept process and leave the output at zero.
    ModeBank unprepared;
    float x[4] = { 1, 1, 1, 1 }, y[4] = {};
    const float* in[] = { x, x };
    float* out[] = { y, y };
    unprepared.process (in, out, 4);
    EXPECT_EQ (y[0], 0.0f);
}

TEST (BankModes, PrepareClampsTheConfiguration)
{
    // Every field is out of range. Numbers beyond a limit go to the nearest one, such as 12
    // outputs to 8, while the NaN sample rate becomes 48000 and the NaN smoothing becomes 0.
    ModeBankConfig c;
    c.sampleRate = std::numeric_limits<double>::quiet_NaN();
    c.maxModes = 70000;
    c.inputs = 0;
    c.outputs = 12;
    c.modesPerStep = 100000;
    c.gainSmoothing = std::numeric_limits<float>::quiet_NaN();
    c.maxFrequencyRatio = 0.7;
    ModeBank bank;
    bank.prepare (c);
    EXPECT_EQ (bank.config().sampleRate, 48000.0);
    EXPECT_EQ (bank.config().maxModes, 65536);
    EXPECT_EQ (bank.config().inputs, 1);
    EXPECT_EQ (bank.config().outputs, 8);
    EXPECT_EQ (bank.config().modesPerStep, 65536);
    EXPECT_EQ (bank.config().gainSmoothing, 0.0f);
    EXPECT_EQ (bank.config().maxFrequencyRatio, 0.47);
    // Too large a smoothing ends at 1, unlike NaN, which ends at 0, so the two cases are tested
    // apart.
    c.gainSmoothing = 3.0f;
    bank.prepare (c);
    EXPECT_EQ (bank.config().gainSmoothing, 1.0f);
}

TEST (BankGains, RingingModeGlidesSilentModeJumps)
{
    ModeBank bank;
    bank.prepare (engineConfig());
    bank.resize (2);
    const float in[] = { 1.0f, 0.0f };
    const float start[] = { 1.0f, 0.0f };
    bank.setMode (0, 500.0, 2.0, in, start);
    bank.setMode (1, 900.0, 2.0, in, start);
    render (bank, impulse (64));
    // The new gains must arrive exactly on a frame boundary, so that the single sample rendered
    // later starts a frame and computes the slopes.
    ASSERT_EQ (bank.framePosition(), 0);

    // Mode 1 is silenced by clearing; only mode 0 rings when the new gains arrive.
    bank.setMode (1, 0.0, 2.0, in, start);
    const float next[] = { 0.2f, 0.8f };
    bank.setMode (0, 500.0, 2.0, in, next);
    bank.setMode (1, 900.0, 2.0, in, next);
    // Mode 1 is at rest, so a jump in its gain cannot be heard and it takes the new values at
    // once. Mode 0 rings, so only its target moves and its gain stays at 1.
    EXPECT_EQ (bank.outputGain (0, 1), 0.2f);
    EXPECT_EQ (bank.outputGain (1, 1), 0.8f);
    EXPECT_EQ (bank.outputGain (0, 0), 1.0f);
    EXPECT_EQ (bank.outputTarget (0, 0), 0.2f);

    const std::vector<float> silence (64, 0.0f);
    render (bank, std::vector<float> (1, 0.0f)); // the frame start sets the slopes
    // The slope is a per-sample step: 0.05 * (0.2 - 1.0) / 64 = -0.000625 on the left, and the
    // same size upwards on the right.
    EXPECT_FLOAT_EQ (bank.outputSlope (0, 0), 0.05f * (0.2f - 1.0f) / 64.0f);
    EXPECT_FLOAT_EQ (bank.outputSlope (1, 0), 0.05f * (0.8f - 0.0f) / 64.0f);
    EXPECT_EQ (bank.outputSlope (0, 1), 0.0f);
    // These 64 samples run from position 1 to position 1 of the next frame. The expected value is
    // the gain at the boundary between them, 0.96.
    render (bank, std::vector<float> (64, 0.0f));
    // After one whole frame the gain has covered 5 percent of the way.
    EXPECT_NEAR (bank.outputGain (0, 0), 1.0f - 0.05f * 0.8f, 1e-6);

    // Many frames later the gain lands exactly on its target.
    render (bank, std::vector<float> (64 * 600, 0.0f));
    // Each frame leaves 95 percent of the distance, which alone never reaches zero, so exact
    // equality needs a final snap. The 600 frames last 0.8 s, and with a 2 s decay the mode is
    // still ringing then.
    EXPECT_EQ (bank.outputGain (0, 0), 0.2f);
    EXPECT_EQ (bank.outputSlope (0, 0), 0.0f);
}

TEST (BankGains, TinyRemainingDistanceSnapsToTarget)
{
    ModeBankConfig c = engineConfig();
    c.sleepWhenSilent = false;
    ModeBank bank;
    bank.prepare (c);
    bank.resize (1);
    const float in[] = { 1.0f, 0.0f };
    const float zero[] = { 0.0f, 0.0f };
    bank.setMode (0, 500.0, 5.0, in, zero);
    render (bank, impulse (64));
    // The two targets lie on either side of the snap distance: from a gain of 0, 5e-10 is taken at
    // the next frame start, while 2e-8 still gets a slope.
    const float tiny[] = { 5e-10f, 2e-8f };
    bank.setMode (0, 500.0, 5.0, in, tiny);
    render (bank, std::vector<float> (1, 0.0f));
    EXPECT_EQ (bank.outputGain (0, 0), 5e-10f);
    EXPECT_EQ (bank.outputSlope (0, 0), 0.0f);
    EXPECT_NE (bank.outputSlope (1, 0), 0.0f);
    // After about 72 frames the distance has shrunk from 2e-8 to 5e-10, the size that snapped
    // above, so 100 frames are enough.
    render (bank, std::vector<float> (64 * 100, 0.0f));
    EXPECT_EQ (bank.outputGain (1, 0), 2e-8f);
    EXPECT_EQ (bank.outputSlope (1, 0), 0.0f);
}

TEST (BankFrames, ControlStepsFallOnTheFrameGridWhateverTheBlockSize)
{
    ModeBank bank;
    bank.prepare (engineConfig());
    bank.resize (1);
    std::vector<float> x (100, 0.0f), y (100, 0.0f);
    const float* in[] = { x.data(), x.data() };
    float* out[] = { y.data(), y.data() };
    bank.process (in, out, 100);
    // 100 samples are one frame of 64 plus 36, and 28 more complete the second frame. Empty and
    // negative lengths must not move the position.
    EXPECT_EQ (bank.framePosition(), 36);
    bank.process (in, out, 28);
    EXPECT_EQ (bank.framePosition(), 0);
    bank.process (in, out, 0);
    bank.process (in, out, -5);
    EXPECT_EQ (bank.framePosition(), 0);

    // A glide and a repeated strike rendered with any block size gives the same samples.
    const auto play = [] (int block) {
        ModeBank b;
        b.prepare (engineConfig());
        b.resize (3);
        const float in2[] = { 1.0f, 0.0f };
        const float a[] = { 1.0f, 0.5f }, c[] = { -0.5f, 2.0f };
        for (int k = 0; k < 3; ++k)
            b.setMode (k, 300.0 * (k + 1), 0.4, in2, a);
        std::vector<float> drive (4000, 0.0f);
        drive[0] = 1.0f;
        drive[1500] = -0.7f;
        // The split at sample 1000 puts the gain change at the same sample for every block size.
        // That is 40 samples into a frame, so the glide has to wait for the next frame start in
        // each run.
        Render first = render (b, std::vector<float> (drive.begin(), drive.begin() + 1000), block);
        for (int k = 0; k < 3; ++k)
            b.setMode (k, 300.0 * (k + 1), 0.4, in2, c);
        Render second = render (b, std::vector<float> (drive.begin() + 1000, drive.end()), block);
        first.left.insert (first.left.end(), second.left.begin(), second.left.end());
        first.right.insert (first.right.end(), second.right.begin(), second.right.end());
        return first;
    };
    const Render base = play (64);
    for (int block : { 1, 7, 100, 256 })
    {
        const Render r = play (block);
        SCOPED_TRACE (block);
        for (size_t i = 0; i < base.left.size(); ++i)
        {
            // Exact equality is intended: block edges may divide the work differently but must not
            // change the arithmetic of a sample.
            ASSERT_EQ (r.left[i], base.left[i]) << i;
            ASSERT_EQ (r.right[i], base.right[i]) << i;
        }
    }
}

TEST (BankSleep, SilentBankSleepsAndWakesWithinTheSubBlock)
{
    ModeBank bank;
    bank.prepare (engineConfig());
    bank.resize (4);
    const float in[] = { 1.0f, 1.0f };
    const float out[] = { 1.0f, 1.0f };
    for (int k = 0; k < 4; ++k)
        bank.setMode (k, 1000.0 + 500.0 * k, 0.01, in, out);
    render (bank, impulse (64));
    EXPECT_FALSE (bank.isAsleep());
    // 1e-9 is about 180 dB down: 30 ms at a 10 ms decay time, well inside 0.2 s.
    render (bank, std::vector<float> (9600, 0.0f));
    EXPECT_TRUE (bank.isAsleep());
    // Exactly zero, not merely small: going to sleep also drops the residue left in the states.
    EXPECT_EQ (bank.energy(), 0.0);

    std::vector<float> x (64, 0.0f), y0 (64, 0.0f), y1 (64, 0.0f), scrape (64, 0.0f);
    const float* ins[] = { x.data(), scrape.data() };
    float* outs[] = { y0.data(), y1.data() };
    bank.process (ins, outs, 20);
    for (float v : y0)
        EXPECT_EQ (v, 0.0f);
    // A non-zero sample on the second input wakes the bank at once.
    scrape[30] = 0.25f;
    const float* ins2[] = { x.data() + 20, scrape.data() + 20 };
    float* outs2[] = { y0.data() + 20, y1.data() + 20 };
    bank.process (ins2, outs2, 44);
    EXPECT_FALSE (bank.isAsleep());
    // Sample 30 is the eleventh of this call, so the bank wakes in the middle of a block. The
    // response has no delay: four modes with unit gains each add 0.25, giving 1.0 on the very
    // sample of the input.
    EXPECT_FLOAT_EQ (y0[30], 4 * 0.25f);
    EXPECT_EQ (y0[29], 0.0f);

    // A bank that may not sleep keeps ringing down.
    ModeBankConfig awake = engineConfig();
    awake.sleepWhenSilent = false;
    ModeBank b2;
    b2.prepare (awake);
    b2.resize (1);
    b2.setMode (0, 1000.0, 0.01, in, out);
    render (b2, impulse (64));
    render (b2, std::vector<float> (9600, 0.0f));
    EXPECT_FALSE (b2.isAsleep());
}

TEST (BankRepair, NonFiniteStateIsClearedRoundRobin)
{
    const int modes = 1024;
    ModeBankConfig c = engineConfig (8192);
    c.sleepWhenSilent = false; // the sleep test would clear the bank by itself
    ModeBank bank;
    bank.prepare (c);
    bank.resize (modes);
    const float in[] = { 1.0f, 0.0f };
    const float out[] = { 0.001f, 0.001f };
    for (int k = 0; k < modes; ++k)
        bank.setMode (k, 100.0 + 10.0 * k, 2.0, in, out);
    std::vector<float> x (64, 0.0f);
    // Input 0 feeds every mode with gain 1, so this one sample spoils all 1024 states.
    x[5] = std::numeric_limits<float>::quiet_NaN();
    render (bank, x);
    ASSERT_TRUE (std::isnan (bank.modeState (0).y1));

    // setMode repairs the mode it loads.
    bank.setMode (7, 170.0, 2.0, in, out);
    EXPECT_EQ (bank.modeState (7).y1, 0.0f);
    EXPECT_EQ (bank.modeState (7).y2, 0.0f);

    // 256 modes are checked per frame, in turn: four frames reach every one of the 1024.
    // The frame of the NaN sample checked modes 0..255 before it; the next one checks 256..511.
    render (bank, std::vector<float> (1, 0.0f));
    EXPECT_TRUE (std::isnan (bank.modeState (0).y1));
    EXPECT_TRUE (std::isfinite (bank.modeState (256).y1));
    EXPECT_TRUE (std::isfinite (bank.modeState (511).y1));
    EXPECT_TRUE (std::isnan (bank.modeState (512).y1));
    // 63 samples finish the current frame. The three frames after it check 512 to 767, 768 to 1023
    // and then 0 to 255, so the turn wraps at the number of modes in use, not at the capacity of
    // 8192.
    render (bank, std::vector<float> (63 + 64 * 3, 0.0f));
    for (int k = 0; k < modes; ++k)
    {
        ASSERT_TRUE (std::isfinite (bank.modeState (k).y1)) << k;
        ASSERT_TRUE (std::isfinite (bank.modeState (k).y2)) << k;
    }
    const Render r = render (bank, impulse (512));
    for (float v : r.left)
        ASSERT_TRUE (std::isfinite (v));
    // Finite output alone would also come from a dead bank; this shows that repaired modes still
    // respond.
    EXPECT_NE (r.left[10], 0.0f);
}

TEST (BankRealtime, ProcessAndModeChangesDoNotAllocate)
{
    KESTRILON_REQUIRE_ALLOCATION_COUNTING();
    ModeBank bank;
    bank.prepare (engineConfig (8192));
    std::vector<float> x (256, 0.0f), y (256, 0.0f), z (256, 0.0f);
    x[3] = 1.0f;
    const float* in[] = { x.data(), x.data() };
    float* out[] = { y.data(), z.data() };
    const float g[] = { 1.0f, 0.5f };

    // Preparation and the buffers come before the guard because they may allocate. Everything
    // after it is counted, including resizing, which stays within the prepared 8192 modes.
    kestrilon::test::AllocationGuard guard;
    bank.resize (8144);
    for (int k = 0; k < 8144; ++k)
        bank.setMode (k, 50.0 + k * 2.5, 1.0, g, g);
    bank.process (in, out, 256);
    // The pointer reaches x[2] and x[3], so the new output gains are 0 and 1. They differ from the
    // old ones while the modes ring, which brings the gliding path under the guard.
    for (int k = 0; k < 8144; ++k)
        bank.setMode (k, 50.0 + k * 2.5, 0.5, g, in[0] + 2);
    bank.process (in, out, 100);
    bank.processReference (in, out, 37);
    bank.clear();
    bank.process (in, out, 256);
    // The volatile target keeps the result in use, so the call cannot be optimised away.
    volatile double e = bank.energy();
    (void) e;
    bank.resize (0);
    EXPECT_EQ (guard.allocations(), 0);
    EXPECT_EQ (guard.frees(), 0);
    EXPECT_EQ (guard.locks(), 0);
}

namespace
{
// Six modes: ringing ones, one silenced by its frequency (3), one whose state has overflowed (4),
// one at rest (5); with `pending`, mode 1 still glides towards new output gains.
void loadGainCases (ModeBank& bank, bool pending)
{
    bank.prepare (engineConfig());
    bank.resize (6);
    const float out[] = { 1.0f, 0.5f };
    for (int k = 0; k < 6; ++k)
    {
        // Mode 5 gets no input at all and stays at rest. For mode 4, 3e38 times the 1e10 impulse
        // on input 1 exceeds the float range and becomes infinite.
        const float in[] = { k == 5 ? 0.0f : 0.5f, k == 4 ? 3e38f : 0.0f };
        bank.setMode (k, 300.0 + 250.0 * k, 1.0 + 0.1 * k, in, out);
    }
    bank.setMode (3, 30000.0, 1.0, nullptr, out); // above the usable band: silenced
    // Within the first frame, before the round-robin repair reaches the overflowed mode.
    const std::vector<float> in0 = impulse (60), in1 = impulse (60, 1e10f);
    std::vector<float> l (60), r (60);
    const float* in[] = { in0.data(), in1.data() };
    float* outs[] = { l.data(), r.data() };
    bank.process (in, outs, 60);
    if (pending)
    {
        const float moved[] = { 0.3f, 0.9f };
        const float in1Zero[] = { 0.5f, 0.0f };
        // Frequency, decay and input gains repeat mode 1's own values, so only the output targets
        // change. With 60 of 64 samples done, the glide has not started when the caller takes
        // over.
        bank.setMode (1, 550.0, 1.1, in1Zero, moved);
    }
}
} // namespace

TEST (BankGains, SettingOneInputGainIsSetModeWithTheModesOwnValues)
{
    // The scrape tool rewrites input 1 of single modes while they ring; the short form must leave
    // the bank exactly as setMode with the mode's own frequency, decay and other gains does.
    const double hz[] = { 300.0, 550.0, 800.0, 30000.0, 1300.0, 1550.0 };
    // Both tables must match what loadGainCases loaded, including mode 3's later 30000 Hz and 1.0
    // s, or the long form would change more than the input gain.
    const double t60[] = { 1.0, 1.1, 1.2, 1.0, 1.4, 1.5 };
    for (const bool pending : { false, true })
    {
        ModeBank full, quick;
        loadGainCases (full, pending);
        loadGainCases (quick, pending);
        // Guards the setup: without an overflowed state in mode 4, the repair comparison would
        // prove nothing.
        ASSERT_FALSE (std::isfinite (full.modeState (4).y1));
        for (int k = -1; k < 7; ++k)
        {
            const float w = 0.125f * (float) (k + 2);
            // Indices -1 and 6 go to the short form alone, which must ignore them; the tables have
            // no entries there.
            if (k >= 0 && k < 6)
            {
                const float in[] = { full.inputGain (0, k), w };
                // Targets, not current gains, are passed on: for the gliding mode 1 they are 0.3
                // and 0.9, and passing the gains would cancel the glide.
                const float out[] = { full.outputTarget (0, k), full.outputTarget (1, k) };
                full.setMode (k, hz[k], t60[k], in, out);
            }
            // The setter takes the mode first and then the input, while inputGain takes the input
            // first and then the mode.
            quick.setInputGain (k, 1, w);
        }
        quick.setInputGain (0, 2, 9.0f); // no such input: ignored
        for (int k = 0; k < 6; ++k)
        {
            const ModeBank::ModeState a = full.modeState (k), b = quick.modeState (k);
            EXPECT_EQ (a.a1, b.a1) << k;
            EXPECT_EQ (a.a2, b.a2) << k;
            EXPECT_EQ (a.y1, b.y1) << k;
            EXPECT_EQ (a.y2, b.y2) << k;
            for (int c = 0; c < 2; ++c)
            {
                EXPECT_EQ (full.inputGain (c, k), quick.inputGain (c, k)) << k;
                EXPECT_EQ (full.outputGain (c, k), quick.outputGain (c, k)) << k;
                EXPECT_EQ (full.outputTarget (c, k), quick.outputTarget (c, k)) << k;
                EXPECT_EQ (full.outputSlope (c, k), quick.outputSlope (c, k)) << k;
            }
        }
        EXPECT_EQ (quick.inputGain (1, 3), 0.0f); // the silenced mode takes no gain
        EXPECT_EQ (quick.modeState (4).y1, 0.0f); // the overflowed state is repaired
        // Starting at frame position 60, 200 samples cross four frame starts, so slopes, glides
        // and repair all run in both banks before the exact comparison.
        const Render a = render (full, impulse (200)), b = render (quick, impulse (200));
        EXPECT_EQ (a.left, b.left) << pending;
        EXPECT_EQ (a.right, b.right) << pending;
        EXPECT_EQ (full.outputSlope (0, 1), quick.outputSlope (0, 1));
    }
}
