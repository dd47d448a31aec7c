// The plate engine: settings and smoothing, the input stage measured with sines, the pre-delay,
// the side high-pass, the wet limiter, the mix layouts, block sizes, crossfades to new models from
// the worker, sidechain and MIDI drives, and real-time safety.
#include "core/FlushDenormals.h"
#include "reverb/engine/PlateEngine.h"
#include "reverb/engine/PlateBankKernel.h"
#include "tests/support/AllocationGuard.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <complex>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <thread>
#include <vector>

namespace kestrilon
{
namespace
{

constexpr double fs = 48000.0;
constexpr double pi = 3.141592653589793;

std::unique_ptr<PlateEngine> preparedEngine (const PlateSettings& settings = PlateSettings())
{
    auto engine = std::make_unique<PlateEngine>();
    engine->prepare (fs, settings);
    return engine;
}

std::vector<float> sine (double frequency, int n, float amplitude = 0.5f)
{
    std::vector<float> x (static_cast<size_t> (n));
    for (int k = 0; k < n; ++k)
        x[static_cast<size_t> (k)] = amplitude * static_cast<float> (std::sin (2.0 * pi * frequency * k / fs));
    return x;
}

std::vector<float> noise (int n, float amplitude = 0.5f, unsigned seed = 7)
{
    std::mt19937 gen (seed);
    std::uniform_real_distribution<float> u (-amplitude, amplitude);
    std::vector<float> x (static_cast<size_t> (n));
    for (float& v : x)
        v = u (gen);
    return x;
}

/** Amplitude of the sinusoid at `frequency` in x[from..], by projection onto sine and cosine. */
double amplitudeAt (const std::vector<float>& x, double frequency, size_t from)
{
    double s = 0.0, c = 0.0;
    const size_t count = x.size() - from;
    for (size_t k = from; k < x.size(); ++k)
    {
        const double w = 2.0 * pi * frequency * static_cast<double> (k) / fs;
        s += x[k] * std::sin (w);
        c += x[k] * std::cos (w);
    }
    return 2.0 * std::hypot (s, c) / static_cast<double> (count);
}

/** Runs mono input through the engine in 64-sample blocks and returns what entered the plates. */
std::vector<float> plateInput (PlateEngine& engine, const std::vector<float>& in)
{
    std::vector<float> seen (in.size()), l (64), r (64);
    for (size_t k = 0; k + 64 <= in.size(); k += 64)
    {
        engine.process (in.data() + k, in.data() + k, l.data(), r.data(), 64);
        std::copy (engine.bankInput.begin(), engine.bankInput.end(), seen.begin() + static_cast<std::ptrdiff_t> (k));
    }
    return seen;
}

struct Stereo
{
    std::vector<float> left, right;
};

/** Renders stereo input in blocks of `block` samples, settings passed before every block. */
Stereo render (PlateEngine& engine, const PlateSettings& settings, const std::vector<float>& inL,
               const std::vector<float>& inR, int block)
{
    Stereo out { std::vector<float> (inL.size()), std::vector<float> (inL.size()) };
    for (size_t k = 0; k < inL.size(); k += static_cast<size_t> (block))
    {
        const int n = static_cast<int> (std::min<size_t> (static_cast<size_t> (block), inL.size() - k));
        engine.setParameters (settings);
        engine.process (inL.data() + k, inR.data() + k, out.left.data() + k, out.right.data() + k, n);
    }
    return out;
}

/** Waits (20 s at most) until the worker has published the model of the newest geometry sent. */
bool waitForNewestModel (const PlateEngine& engine)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds (20);
    while (engine.worker.lastBuiltSequence() != engine.worker.currentSequence())
    {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for (std::chrono::microseconds (200));
    }
    return true;
}

/** Processes silent 64-sample blocks (giving the worker time) until pred holds or 20 s pass. */
template <typename Pred>
bool runUntil (PlateEngine& engine, const PlateSettings& settings, Pred pred)
{
    std::vector<float> in (64, 0.0f), l (64), r (64);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds (20);
    while (! pred())
    {
        if (std::chrono::steady_clock::now() > end)
            return false;
        engine.setParameters (settings);
        engine.process (in.data(), in.data(), l.data(), r.data(), 64);
        std::this_thread::sleep_for (std::chrono::microseconds (300));
    }
    return true;
}

float maxStep (const std::vector<float>& x, size_t from, size_t to)
{
    float m = 0.0f;
    for (size_t k = from + 1; k < to; ++k)
        m = std::max (m, std::fabs (x[k] - x[k - 1]));
    return m;
}

// ---------------------------------------------------------------------------------------------

TEST (PlateEngineSettings, TargetsAreClampedAndNonFiniteFallsBack)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Case
    {
        float predelayMs, lowCutHz, mix, drive, tilt;
        float predelaySamples, lowCut, mixTarget, driveTarget, tiltTarget;
    };
    const Case cases[] = {
        { 250.0f, 35.0f, 0.35f, 1.0f, 0.0f, 12000.0f, 35.0f, 0.35f, 1.0f, 0.0f },   // longest: fs / 4
        { 0.0f, 20.0f, 1.0f, 2.0f, 0.5f, 1.0f, 20.0f, 1.0f, 2.0f, 0.5f },          // shortest: 1 sample
        { 1000.0f, 250.0f, 0.0f, 0.0f, -1.0f, 12000.0f, 250.0f, 0.0f, 0.0f, -1.0f },
        { 10.0f, 10.0f, 0.5f, 1.5f, 3.0f, 480.0f, 20.0f, 0.5f, 1.5f, 1.0f },
        { nan, nan, nan, nan, nan, 1.0f, 35.0f, 0.0f, 1.0f, 0.0f },
        { inf, 1000.0f, inf, inf, -inf, 1.0f, 250.0f, 0.0f, 1.0f, 0.0f },
    };
    auto engine = preparedEngine();
    for (const Case& c : cases)
    {
        PlateSettings s;
        s.predelayMs = c.predelayMs;
        s.lowCutHz = c.lowCutHz;
        s.mix = c.mix;
        s.drive = c.drive;
        s.tilt = c.tilt;
        engine->setParameters (s);
        EXPECT_EQ (engine->predelay.target, c.predelaySamples) << c.predelayMs;
        EXPECT_EQ (engine->lowCut.target, c.lowCut) << c.lowCutHz;
        EXPECT_EQ (engine->mix.target, c.mixTarget);
        EXPECT_EQ (engine->drive.target, c.driveTarget);
        EXPECT_EQ (engine->tilt.target, c.tiltTarget);
    }
}

TEST (PlateEngineSettings, SidechainFollowerTimesAndMidiClamps)
{
    auto engine = preparedEngine();
    const double controlRate = fs / 64.0;
    const auto seconds = [&] (float coefficient) { return -1.0 / (std::log (static_cast<double> (coefficient)) * controlRate); };
    PlateSettings s;
    s.sidechainFollow = 0.0f;
    engine->setParameters (s);
    EXPECT_NEAR (seconds (engine->sidechainAttack), 0.042, 1e-4);
    EXPECT_NEAR (seconds (engine->sidechainRelease), 0.15, 1e-4);
    s.sidechainFollow = 1.0f;
    engine->setParameters (s);
    EXPECT_NEAR (seconds (engine->sidechainAttack), 0.402, 1e-3);
    EXPECT_NEAR (seconds (engine->sidechainRelease), 1.35, 1e-3);

    engine->setMidiControl (std::numeric_limits<float>::quiet_NaN(), -0.5f);
    EXPECT_EQ (engine->bend.target, 0.0f);
    EXPECT_EQ (engine->wheel.target, 0.0f);
    engine->setMidiControl (-3.0f, 4.0f);
    EXPECT_EQ (engine->bend.target, -1.0f);
    EXPECT_EQ (engine->wheel.target, 1.0f);
}

TEST (PlateEngineSettings, BankControlsComeFromTheMetalsAndBands)
{
    PlateSettings s;
    s.decay = 5.0f;
    s.airTerm = 0.2f;
    s.material = { 1, 3, 7, -2 };   // Aluminum, Brass, beyond the table, below it
    s.bandLevel = { 0.5f, 0.0f, 1.0f, 2.0f };
    s.bandWhoop[2] = 0.25f;
    s.orbitRate = 3.0f;
    const PlateBankControls c = makeBankControls (s);
    EXPECT_EQ (c.frequencyMultiplier, 4.0f);
    EXPECT_EQ (c.dispersion, 1.0f);
    EXPECT_EQ (c.decay, 5.0f);
    EXPECT_EQ (c.airTerm, 0.2f);
    EXPECT_EQ (c.frequencyScale, (std::array<float, 4> { 1.0f, 0.68f, 0.70f, 1.0f }));
    EXPECT_EQ (c.decayFactor, (std::array<float, 4> { 1.8f, 0.45f, 0.70f, 1.0f }));
    EXPECT_EQ (c.bandLevel, s.bandLevel);
    EXPECT_EQ (c.bandWhoop[2], 0.25f);
    EXPECT_EQ (c.orbitRate, 3.0f);

    // The loudness reference is the mean decay factor of the active plates only.
    auto engine = preparedEngine();
    s.plateCount = 2;
    engine->setParameters (s);
    EXPECT_FLOAT_EQ (engine->meanDecayFactor, (1.8f + 0.45f) / 2.0f);
}

// ---------------------------------------------------------------------------------------------

TEST (PlateEngineInput, WholeSamplePreDelayIsExact)
{
    const auto in = noise (16384 + 12288);
    auto reference = preparedEngine();   // 0 ms: the one-sample minimum
    const auto direct = plateInput (*reference, in);
    for (const float ms : { 1.0f, 10.0f, 250.0f })
    {
        PlateSettings s;
        s.predelayMs = ms;
        auto engine = preparedEngine (s);
        const auto delayed = plateInput (*engine, in);
        const size_t shift = static_cast<size_t> (fs * ms * 0.001) - 1;
        size_t mismatches = 0;
        for (size_t k = 0; k + shift < delayed.size(); ++k)
            mismatches += delayed[k + shift] != direct[k];
        for (size_t k = 0; k < shift; ++k)
            mismatches += delayed[k] != 0.0f;
        EXPECT_EQ (mismatches, 0u) << ms << " ms";
    }
}

TEST (PlateEngineInput, PreDelayGlidesWithoutZipper)
{
    PlateSettings s;
    auto engine = preparedEngine (s);
    const auto in = sine (500.0, 96000);
    std::vector<float> seen (in.size()), l (64), r (64);
    for (size_t k = 0; k < in.size(); k += 64)
    {
        if (k == 9600)
            s.predelayMs = 20.0f;   // 959 samples longer, glided: the pitch bends down a little
        if (k == 48000)
            s.predelayMs = 0.0f;    // and back: the pitch bends up
        engine->setParameters (s);
        engine->process (in.data() + k, in.data() + k, l.data(), r.data(), 64);
        std::copy (engine->bankInput.begin(), engine->bankInput.end(), seen.begin() + static_cast<std::ptrdiff_t> (k));
        if (k + 64 == 48000)
        {
            EXPECT_NEAR (engine->predelayNow, 960.0f, 0.1f);
        }
    }
    // A jump would step by up to twice the amplitude, some thirty times a steady step; the glide is
    // a Doppler shift, at most about 25 % on the way back.
    const float steady = maxStep (seen, 4800, 9600);
    EXPECT_LT (maxStep (seen, 9600, 48000), steady * 1.05f);
    EXPECT_LT (maxStep (seen, 48000, 96000), steady * 1.3f);
    EXPECT_GT (maxStep (seen, 48000, 96000), steady * 1.1f);
    EXPECT_NEAR (engine->predelayNow, 1.0f, 0.01f);
}

/** What the low cut and tilt do to a sine, from their difference equations in closed form:
    each low-cut stage g (1 - z^-1) / (1 - g z^-1), the tilt 1 + t (1 - 2 (1 - e) / (1 - e z^-1)). */
double inputStageGain (double lowCutHz, double tiltAmount, double frequency)
{
    const std::complex<double> z1 = std::polar (1.0, -2.0 * pi * frequency / fs);
    const double g = std::exp (-2.0 * pi * lowCutHz / fs);
    const double e = std::exp (-2.0 * pi * 800.0 / fs);
    const std::complex<double> stage = g * (1.0 - z1) / (1.0 - g * z1);
    const std::complex<double> tiltResponse = 1.0 + tiltAmount * (1.0 - 2.0 * (1.0 - e) / (1.0 - e * z1));
    return std::abs (stage * stage * tiltResponse);
}

TEST (PlateEngineInput, LowCutAndTiltMeasuredWithSines)
{
    struct Case
    {
        float lowCut, tilt;
        double frequency;
    };
    const Case cases[] = {
        { 35.0f, 0.0f, 35.0f },  { 35.0f, 0.0f, 17.5f }, { 35.0f, 0.0f, 1000.0f }, { 250.0f, 0.0f, 250.0f },
        { 250.0f, 0.0f, 62.5f }, { 20.0f, 1.0f, 60.0f }, { 20.0f, 1.0f, 12000.0f }, { 20.0f, -1.0f, 60.0f },
        { 20.0f, -1.0f, 12000.0f }, { 20.0f, 0.5f, 800.0f },
    };
    for (const Case& c : cases)
    {
        PlateSettings s;
        s.lowCutHz = c.lowCut;
        s.tilt = c.tilt;
        auto engine = preparedEngine (s);
        const auto in = sine (c.frequency, 96000);
        const auto seen = plateInput (*engine, in);
        const double measured = amplitudeAt (seen, c.frequency, 48000) / 0.5;
        EXPECT_NEAR (measured, inputStageGain (c.lowCut, c.tilt, c.frequency), 0.01 * measured + 1e-4)
            << c.lowCut << " Hz cut, tilt " << c.tilt << ", " << c.frequency << " Hz";
    }
    // Tilt alone (no low cut): +1 removes frequencies well below 800 Hz and doubles those well
    // above; -1 the reverse.
    EXPECT_LT (inputStageGain (0.0, 1.0, 50.0), 0.13);
    EXPECT_NEAR (inputStageGain (0.0, 1.0, 12000.0), 2.0, 0.12);
    EXPECT_NEAR (inputStageGain (0.0, -1.0, 50.0), 2.0, 0.01);
    EXPECT_LT (inputStageGain (0.0, -1.0, 12000.0), 0.15);
}

TEST (PlateEngineInput, SideHighPassIsTwoButterworthStagesAt140Hz)
{
    // Reference: the analogue second-order Butterworth high-pass through the bilinear transform,
    // |H| = (fa/fc)^2 / sqrt(1 + (fa/fc)^4) with both frequencies prewarped, squared for two stages.
    const auto warp = [] (double f) { return std::tan (pi * f / fs); };
    for (const double f : { 35.0, 70.0, 140.0, 280.0, 2000.0 })
    {
        std::array<PlateBiquad, 2> side;
        for (PlateBiquad& b : side)
            b.setHighPass (140.0, 0.70710678, fs);
        const auto in = sine (f, 96000);
        std::vector<float> out (in.size());
        for (size_t k = 0; k < in.size(); ++k)
            out[k] = side[1].process (side[0].process (in[k]));
        const double r = warp (f) / warp (140.0);
        const double expected = r * r * r * r / (1.0 + r * r * r * r);
        EXPECT_NEAR (amplitudeAt (out, f, 48000) / 0.5, expected, 0.005 * expected + 2e-5) << f << " Hz";
    }
}

// ---------------------------------------------------------------------------------------------

TEST (PlateEngineLimiter, SustainedPeakSettlesWithThirtyMilliseconds)
{
    PlateWetLimiter limiter;
    limiter.prepare (fs);
    float loudest = 0.0f;
    float atTimeConstant = 0.0f;
    for (int k = 0; k < 48000; ++k)
    {
        float l = 3.0f, r = -3.0f;
        limiter.process (l, r);
        loudest = std::max ({ loudest, std::fabs (l), std::fabs (r) });
        if (k == 1439)   // 30 ms
            atTimeConstant = limiter.gain;
    }
    EXPECT_NEAR (atTimeConstant, 0.6f + 0.4f * std::exp (-1.0f), 0.003f);
    EXPECT_NEAR (limiter.gain, 0.6f, 1e-4f);   // the detector's release ripples the target slightly
    EXPECT_LE (loudest, 1.98f);

    // Quiet again: the detector releases and the gain recovers to exactly 1.
    for (int k = 0; k < 5 * 48000; ++k)
    {
        float l = 0.5f, r = 0.5f;
        limiter.process (l, r);
    }
    EXPECT_EQ (limiter.gain, 1.0f);

    for (const float v : { 1.8f, 2.0f, 10.0f, 1e30f })
    {
        EXPECT_LE (plateSoftClip (v), 1.98f);
        EXPECT_EQ (plateSoftClip (-v), -plateSoftClip (v));
    }
    EXPECT_EQ (plateSoftClip (1.7f), 1.7f);
}

TEST (PlateEngineLimiter, WetNeverExceedsCeilingUnderOverload)
{
    PlateSettings s;
    s.mix = 1.0f;
    s.drive = 2.0f;
    s.decay = 10.0f;
    auto engine = preparedEngine (s);
    ScopedFlushDenormals ftz;
    const auto in = noise (48000 * 3, 16.0f);   // +24 dB over full scale
    const Stereo out = render (*engine, s, in, in, 512);
    float loudest = 0.0f;
    for (size_t k = 0; k < in.size(); ++k)
        loudest = std::max ({ loudest, std::fabs (out.left[k]), std::fabs (out.right[k]) });
    EXPECT_LE (loudest, 1.98f);
    EXPECT_GT (loudest, 1.0f);
    EXPECT_LT (engine->getLimiterGain(), 1.0f);
}

// ---------------------------------------------------------------------------------------------

TEST (PlateEngineAudio, MixZeroPassesTheDryInputWhileThePlatesRing)
{
    auto engine = preparedEngine();
    const auto inL = noise (4096, 0.5f, 1), inR = noise (4096, 0.5f, 2);
    const Stereo out = render (*engine, PlateSettings(), inL, inR, 256);
    EXPECT_EQ (out.left, inL);
    EXPECT_EQ (out.right, inR);
    EXPECT_FALSE (engine->banks[0].asleep);
    EXPECT_GT (engine->limiter.envelope, 0.0f);
}

TEST (PlateEngineAudio, MonoInputLayoutsInPlace)
{
    PlateSettings s;
    s.mix = 0.4f;
    const auto in = noise (8192);
    auto separate = preparedEngine (s);
    const Stereo expected = render (*separate, s, in, in, 512);

    // Both inputs read channel 0 and the engine writes into channel 0 (and channel 1 for stereo
    // output): the right input and the left output are one buffer.
    const auto inPlace = [&] (bool stereoOut) {
        auto engine = preparedEngine (s);
        Stereo channels { in, std::vector<float> (in.size(), 0.0f) };
        float* right = stereoOut ? channels.right.data() : channels.left.data();
        for (size_t k = 0; k < in.size(); k += 512)
        {
            engine->setParameters (s);
            engine->process (channels.left.data() + k, channels.left.data() + k, channels.left.data() + k, right + k, 512);
        }
        return channels;
    };

    const Stereo stereo = inPlace (true);
    EXPECT_EQ (stereo.left, expected.left);
    EXPECT_EQ (stereo.right, expected.right);

    // Mono output: the average of the two wet channels over the dry input.
    const Stereo mono = inPlace (false);
    double worst = 0.0;
    for (size_t k = 0; k < in.size(); ++k)
        worst = std::max (worst, std::fabs (mono.left[k] - 0.5 * (expected.left[k] + expected.right[k])));
    EXPECT_LT (worst, 1e-6);
}

TEST (PlateEngineAudio, MonoInputWithASidechainInPlace)
{
    // A host's buffer for mono in, stereo out and a stereo sidechain: channel 0 is the input and the
    // left output, channel 1 the right output and the sidechain's left, channel 2 the sidechain's
    // right. The sidechain must be heard before the right output overwrites it.
    PlateSettings s;
    s.mix = 0.4f;
    s.sidechainOn = true;
    s.sidechainWhoop = 1.0f;
    s.sidechainSlosh = 1.0f;
    s.bandWater = { 1, 1, 1, 1 };
    const auto in = noise (8192, 0.5f, 9), sideL = noise (8192, 0.9f, 10), sideR = noise (8192, 0.9f, 11);

    auto separate = preparedEngine (s);
    Stereo expected { std::vector<float> (in.size()), std::vector<float> (in.size()) };
    for (size_t k = 0; k < in.size(); k += 512)
    {
        separate->setParameters (s);
        separate->process (in.data() + k, in.data() + k, expected.left.data() + k, expected.right.data() + k, 512,
                           sideL.data() + k, sideR.data() + k);
    }
    EXPECT_GT (separate->sidechainEnvelope, 0.1f);

    auto engine = preparedEngine (s);
    std::vector<float> channel0 = in, channel1 = sideL, channel2 = sideR;
    for (size_t k = 0; k < in.size(); k += 512)
    {
        engine->setParameters (s);
        engine->process (channel0.data() + k, channel0.data() + k, channel0.data() + k, channel1.data() + k, 512,
                         channel1.data() + k, channel2.data() + k);
    }
    EXPECT_EQ (channel0, expected.left);
    EXPECT_EQ (channel1, expected.right);
}

TEST (PlateEngineAudio, BlockSizeDoesNotChangeTheSound)
{
    PlateSettings s;
    s.mix = 0.5f;
    s.predelayMs = 3.3f;
    s.bandOrbit = { 1, 1, 1, 1 };
    s.bandWater = { 1, 1, 1, 1 };
    const auto inL = noise (3000, 0.5f, 3), inR = noise (3000, 0.5f, 4);
    auto reference = preparedEngine (s);
    const Stereo expected = render (*reference, s, inL, inR, 3000);
    for (const int block : { 1, 37, 64, 1024 })
    {
        auto engine = preparedEngine (s);
        const Stereo out = render (*engine, s, inL, inR, block);
        double worst = 0.0;
        for (size_t k = 0; k < inL.size(); ++k)
            worst = std::max ({ worst, std::fabs (static_cast<double> (out.left[k] - expected.left[k])),
                                std::fabs (static_cast<double> (out.right[k] - expected.right[k])) });
        EXPECT_LT (worst, 1e-6) << block;
    }
}

TEST (PlateEngineAudio, EmptyBlockRunsNoControlStepAndOneSampleBlocksStepEvery64)
{
    auto engine = preparedEngine();
    PlateSettings s;
    s.mix = 1.0f;
    engine->setParameters (s);
    float x = 0.25f, l = 0.0f, r = 0.0f;
    engine->process (&x, &x, &l, &r, 0);
    EXPECT_EQ (engine->stepSamplesLeft, 0);
    EXPECT_EQ (engine->wetGain, 0.0f);

    float lastWet = engine->wetGain;
    int changes = 0;
    for (int call = 0; call < 64 * 3; ++call)
    {
        engine->process (&x, &x, &l, &r, 1);
        if (engine->wetGain != lastWet)
        {
            EXPECT_EQ (call % 64, 0) << call;
            ++changes;
        }
        lastWet = engine->wetGain;
    }
    EXPECT_EQ (changes, 3);
}

TEST (PlateEngineAudio, NonFiniteInputGivesFiniteOutput)
{
    PlateSettings s;
    s.mix = 0.5f;
    s.sidechainOn = true;
    s.sidechainWhoop = 1.0f;
    auto engine = preparedEngine (s);
    auto inL = noise (4096, 0.5f, 5), inR = noise (4096, 0.5f, 6);
    auto side = noise (4096, 0.5f, 8);
    const float bad[] = { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                          -std::numeric_limits<float>::infinity(), 3e38f };
    for (size_t k = 100; k < inL.size(); k += 97)
    {
        inL[k] = bad[k % 4];
        inR[k + 1 < inR.size() ? k + 1 : k] = bad[(k + 1) % 4];
        side[k] = bad[(k + 2) % 4];
    }
    std::vector<float> outL (inL.size()), outR (inL.size());
    for (size_t k = 0; k < inL.size(); k += 128)
    {
        engine->setParameters (s);
        engine->process (inL.data() + k, inR.data() + k, outL.data() + k, outR.data() + k, 128,
                         side.data() + k, nullptr);
    }
    for (size_t k = 0; k < inL.size(); ++k)
        ASSERT_TRUE (std::isfinite (outL[k]) && std::isfinite (outR[k])) << k;
    EXPECT_TRUE (std::isfinite (engine->sidechainEnvelope));
}

TEST (PlateEngineAudio, ARateThatIsNoRateFallsBackAndStaysFinite)
{
    // A negative rate once filled the output with NaN; a NaN rate sized the pre-delay from an
    // undefined length and never left prepare.
    PlateSettings s;
    s.mix = 0.5f;
    for (const double rate : { -1.0, 0.0, std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity() })
    {
        PlateEngine engine;
        engine.prepare (rate, s);
        auto in = noise (2048, 0.5f, 3);
        std::vector<float> outL (in.size()), outR (in.size());
        for (size_t k = 0; k < in.size(); k += 256)
            engine.process (in.data() + k, in.data() + k, outL.data() + k, outR.data() + k, 256);
        for (size_t k = 0; k < in.size(); ++k)
            ASSERT_TRUE (std::isfinite (outL[k]) && std::isfinite (outR[k])) << rate << " at " << k;
    }
}

// ---------------------------------------------------------------------------------------------

TEST (PlateEngineModels, FirstStepAfterPrepareHearsOnlyBankZero)
{
    auto engine = preparedEngine();
    EXPECT_EQ (engine->activeBank, 0);
    EXPECT_EQ (engine->banks[0].count, engine->banks[1].count);
    EXPECT_GT (engine->banks[0].count, 0);
    EXPECT_EQ (engine->banks[0].generation, engine->banks[1].generation);
    const auto in = noise (32);
    std::vector<float> l (32), r (32);
    engine->process (in.data(), in.data(), l.data(), r.data(), 32);
    EXPECT_EQ (engine->crossfadeLeft, 0);
    EXPECT_GT (engine->banks[0].stepPeak, 0.0f);
    EXPECT_EQ (engine->banks[1].stepPeak, 0.0f);   // not rendered
}

TEST (PlateEngineModels, CrossfadeIsEqualPowerAndTakesNoModelWhileItRuns)
{
    PlateSettings s;
    s.plateCount = 2;
    auto engine = preparedEngine (s);
    EXPECT_EQ (engine->crossfadeLength, 112);

    // An inactive band's size still rebuilds the model.
    s.bands[3].sizeTerm = 3.0f;
    engine->setParameters (s);
    ASSERT_TRUE (runUntil (*engine, s, [&] { return engine->modelsInstalled == 1; }));
    EXPECT_EQ (engine->activeBank, 1);
    EXPECT_EQ (engine->newGain, 0.0f);
    EXPECT_EQ (engine->oldGain, 1.0f);

    // Two more changes 10 ms apart while the crossfade runs; the second is built (however long the
    // worker takes) before the crossfade goes on, so both models are waiting when it ends.
    std::vector<float> in (64, 0.0f), l (64), r (64);
    int steps = 0;
    bool equalPower = true;
    int32_t newest = 0;
    while (engine->crossfadeLeft > 0 || engine->oldGain > 0.0f)
    {
        if (steps == 2 || steps == 10)
        {
            s.bands[0].sizeTerm += 0.5f;
            engine->setParameters (s);
            newest = engine->worker.currentSequence();
        }
        if (steps == 10)
        {
            ASSERT_TRUE (waitForNewestModel (*engine));
        }
        engine->process (in.data(), in.data(), l.data(), r.data(), 64);
        ++steps;
        const float theta = static_cast<float> (steps) * 1.5707964f / 112.0f;
        equalPower = equalPower && std::fabs (engine->newGain - std::sin (theta)) < 1e-6f
                     && std::fabs (engine->newGain * engine->newGain + engine->oldGain * engine->oldGain - 1.0f) < 1e-5f;
        EXPECT_EQ (engine->modelsInstalled, 1) << steps;
        ASSERT_LT (steps, 200);
    }
    EXPECT_TRUE (equalPower);
    EXPECT_EQ (steps, 112);
    EXPECT_EQ (engine->newGain, 1.0f);

    // The newest model is installed next, with a crossfade of its own; the one between is never heard.
    ASSERT_TRUE (runUntil (*engine, s, [&] { return engine->lastGeneration == newest; }));
    EXPECT_EQ (engine->modelsInstalled, 2);
    EXPECT_EQ (engine->crossfadeLeft, 112);
}

TEST (PlateEngineModels, GeometryChangeUnderASteadyInputDoesNotClick)
{
    PlateSettings s;
    s.mix = 1.0f;
    auto engine = preparedEngine (s);
    ScopedFlushDenormals ftz;
    const auto in = sine (220.0, 48000 * 4);
    std::vector<float> out (in.size()), r (in.size());
    size_t fadeStart = 0, fadeEnd = 0;
    for (size_t k = 0; k < in.size(); k += 64)
    {
        if (k == 48000 * 2)
        {
            s.bands[1].sizeTerm = 4.5f;
            engine->setParameters (s);
            ASSERT_TRUE (waitForNewestModel (*engine));   // taken at the next control step
        }
        const int before = engine->modelsInstalled;
        engine->process (in.data() + k, in.data() + k, out.data() + k, r.data() + k, 64);
        if (engine->modelsInstalled != before)
            fadeStart = k;
        if (fadeStart != 0 && fadeEnd == 0 && engine->crossfadeLeft == 0 && engine->oldGain <= 0.0f)
            fadeEnd = k + 64;
    }
    ASSERT_GT (fadeStart, 0u);
    ASSERT_GT (fadeEnd, fadeStart);
    // A click would step by a good part of the amplitude, many times a steady step; the crossfade's
    // steps stay within those of the old and the new plate ringing steadily.
    ASSERT_LT (fadeEnd + 24000, out.size());
    const float before = maxStep (out, 48000, 48000 * 2);
    const float after = maxStep (out, fadeEnd + 4800, fadeEnd + 24000);
    EXPECT_LT (maxStep (out, fadeStart - 64, fadeEnd + 64), std::max (before, after) * 1.25f);
}

// Leaving out the refresh of provably current coefficients, and everything but the motion of the
// bank nobody hears, changes no sample: bursts and silences, settled and gliding controls, motion
// switched on and off, a drive that overflows the plates into non-finite states, a reset and a
// crossfade to a new model, rendered bit for bit as with every step doing all its work.
TEST (PlateEngineIdle, LeavingOutWorkThatCannotChangeASampleIsBitIdentical)
{
    PlateSettings s;
    s.mix = 0.6f;
    auto exact = preparedEngine (s);
    auto full = preparedEngine (s);
    for (PlateModeBank& bank : exact->banks)
        bank.idleWork = PlateIdleWork::exact;
    for (PlateModeBank& bank : full->banks)
        bank.idleWork = PlateIdleWork::none;

    const auto burst = noise (48000, 0.5f, 21);
    std::vector<float> silence (512, 0.0f);
    std::vector<float> exactL (512), exactR (512), fullL (512), fullR (512);
    int block = 0;
    const auto run = [&] (int blocks, bool loud) {
        for (int k = 0; k < blocks; ++k, ++block)
        {
            const float* in = loud ? burst.data() + (block % 90) * 512 : silence.data();
            for (PlateEngine* e : { exact.get(), full.get() })
            {
                e->setParameters (s);
                e->setMidiControl (0.0f, 0.0f);
            }
            exact->process (in, in, exactL.data(), exactR.data(), 512);
            full->process (in, in, fullL.data(), fullR.data(), 512);
            ASSERT_EQ (0, std::memcmp (exactL.data(), fullL.data(), sizeof (float) * 512)) << "block " << block;
            ASSERT_EQ (0, std::memcmp (exactR.data(), fullR.data(), sizeof (float) * 512)) << "block " << block;
            ASSERT_EQ (exact->activePlateBank().energy, full->activePlateBank().energy) << "block " << block;
            ASSERT_EQ (exact->activePlateBank().cursor, full->activePlateBank().cursor) << "block " << block;
        }
    };
    const auto activeIsCurrent = [&] {
        const PlateModeBank& bank = exact->activePlateBank();
        return bank.currentModes >= bank.count;
    };

    run (40, true);
    EXPECT_TRUE (activeIsCurrent());
    run (100, false);
    s.decay = 6.0f;                          // gliding, then settled
    s.bandLevel = { 0.5f, 1.0f, 1.5f, 1.0f };
    run (40, true);
    s.bandDrift = { 0.5f, 0.0f, 1.0f, 0.0f };   // moving
    s.bandWater = { 0.0f, 1.0f, 0.0f, 0.0f };
    run (60, true);
    EXPECT_FALSE (activeIsCurrent());
    s.bandDrift = {};
    s.bandWater = {};
    run (560, false);   // until the smoothed depths land exactly on 0 and the motion stops
    EXPECT_TRUE (activeIsCurrent());
    for (PlateEngine* e : { exact.get(), full.get() })
    {
        // Non-finite resonator states return to rest when the refresh passes, current or not.
        PlateBankModes& m = *e->banks[static_cast<size_t> (e->activeBank)].modes;
        m.y1[17] = std::numeric_limits<float>::quiet_NaN();
        m.y2[4000] = std::numeric_limits<float>::infinity();
    }
    run (60, true);
    s.bandWhoop = { 1.0f, 0.0f, 0.0f, 1.0f };   // follows the loudness against the expected power
    run (80, true);
    for (PlateEngine* e : { exact.get(), full.get() })
        e->reset (s);
    run (40, false);
    run (20, true);

    // A crossfade, the model taken at the same step by both.
    s.bands[1].sizeTerm = 3.5f;
    for (PlateEngine* e : { exact.get(), full.get() })
    {
        e->setParameters (s);
        ASSERT_TRUE (waitForNewestModel (*e));
    }
    run (60, true);
    EXPECT_EQ (exact->modelsInstalled, 1);
    EXPECT_EQ (full->modelsInstalled, 1);
    run (200, false);
}

TEST (PlateEngineModels, ModelsOfGeometryFromBeforePrepareAreNeverInstalled)
{
    PlateSettings s;
    auto engine = preparedEngine (s);
    PlateSettings moved = s;
    moved.bands[0].shape = 1.4f;
    engine->setParameters (moved);   // sent to the worker ...
    engine->prepare (fs, s);         // ... and overtaken by a new preparation
    ASSERT_TRUE (runUntil (*engine, s, [&] { return engine->worker.buildsFinished() >= 1; }));
    for (int k = 0; k < 20; ++k)
        runUntil (*engine, s, [&, n = 0]() mutable { return ++n > 2; });
    EXPECT_EQ (engine->modelsInstalled, 0);
}

// ---------------------------------------------------------------------------------------------

TEST (PlateEngineModulation, MidiActsOnlyWhileOnAndSidechainNeedsABuffer)
{
    PlateSettings s;
    auto engine = preparedEngine (s);
    std::vector<float> in (64, 0.0f), l (64), r (64), side (64, 1.0f);
    const auto steps = [&] (int count, const float* sc) {
        for (int k = 0; k < count; ++k)
        {
            engine->setParameters (s);
            engine->setMidiControl (0.8f, 0.6f);
            engine->process (in.data(), in.data(), l.data(), r.data(), 64, sc, nullptr);
        }
    };
    steps (400, nullptr);
    EXPECT_NEAR (engine->bend.current, 0.8f, 1e-4f);
    EXPECT_EQ (engine->banks[0].whoopDrive, 0.0f);
    EXPECT_EQ (engine->banks[1].sloshDrive, 0.0f);

    s.midiOn = true;
    steps (1, nullptr);
    EXPECT_NEAR (engine->banks[0].whoopDrive, 0.8f, 1e-4f);
    EXPECT_NEAR (engine->banks[1].sloshDrive, 0.6f, 1e-4f);

    // Sidechain at full level: the envelope rises with the 42 ms attack of the fastest follow.
    s.midiOn = false;
    s.sidechainOn = true;
    s.sidechainFollow = 0.0f;
    s.sidechainWhoop = 0.5f;
    s.sidechainSlosh = 1.0f;
    const float target = 1.0f - std::exp (-5.5f);
    steps (32, side.data());   // 31 steps hear it (the first step measures the block before)
    EXPECT_NEAR (engine->sidechainEnvelope / target, 1.0f - std::exp (-31.0f / 31.5f), 0.002f);
    EXPECT_FLOAT_EQ (engine->sidechainWhoopDrive(), engine->sidechainEnvelope * 0.5f);
    EXPECT_FLOAT_EQ (engine->banks[0].sloshDrive, engine->sidechainSloshDrive());

    // Switched on but no sidechain buffer: the envelope decays to 0.
    steps (2000, nullptr);
    EXPECT_EQ (engine->sidechainEnvelope, 0.0f);
}

TEST (PlateEngineRealtime, ProcessAllocatesNothingAndTakesNoLock)
{
    KESTRILON_REQUIRE_ALLOCATION_COUNTING();
    PlateSettings s;
    s.mix = 0.5f;
    s.sidechainOn = true;
    s.sidechainSlosh = 1.0f;
    s.midiOn = true;
    s.bandWater = { 1, 1, 1, 1 };
    s.bandWhoop = { 1, 1, 1, 1 };
    auto engine = preparedEngine (s);
    const auto in = noise (512);
    std::vector<float> l (512), r (512);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds (20);

    test::AllocationGuard guard;
    int block = 0;
    while ((engine->modelsInstalled < 1 || engine->crossfadeLeft > 0) && std::chrono::steady_clock::now() < end)
    {
        if (block == 4)
            s.bands[2].shape = 2.5f;   // a new model, taken and crossfaded inside the guard
        engine->setParameters (s);
        engine->setMidiControl (0.3f, 0.2f);
        engine->process (in.data(), in.data(), l.data(), r.data(), 512, in.data(), nullptr);
        ++block;
    }
    engine->reset (s);
    EXPECT_EQ (guard.allocations(), 0);
    EXPECT_EQ (guard.frees(), 0);
    EXPECT_EQ (guard.locks(), 0);
    EXPECT_EQ (engine->modelsInstalled, 1);
}

} // namespace
} // namespace kestrilon
