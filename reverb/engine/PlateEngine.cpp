/*
 * Turns stereo input into a limited plate reverb mixed with the dry signal, with two mode banks so
 * that a new plate geometry can fade in over the old one. prepare sizes the delay line, builds the
 * first model and starts the worker; until then process only passes the input through.
 * setParameters moves smoothing targets and hands changed geometry to the worker, whose finished
 * model controlUpdate later collects. process cuts each block at control-step boundaries, running
 * controlUpdate at the start of a step and renderPiece for the samples, so the gains and
 * coefficients renderPiece reads hold still within a step while the pre-delay glides.
 */
#include "reverb/engine/PlateEngine.h"

#include <algorithm>
#include <cmath>

namespace kestrilon
{

namespace
{
constexpr double twoPi = 6.283185307179586;

float finiteOr (float v, float fallback) noexcept { return std::isfinite (v) ? v : fallback; }

// NaN and both infinities take the fallback, not the nearest limit; std::clamp alone would let NaN
// through.
float clampFinite (float v, float low, float high, float fallback) noexcept
{
    return std::isfinite (v) ? std::clamp (v, low, high) : fallback;
}

// Gives exp (-k / fs), the factor a one-pole keeps per update. Whether k acts per sample or per
// control step depends on where the factor is applied.
float perStep (double k, double fs) noexcept { return static_cast<float> (std::exp (-k / fs)); }

/** A smoothing step that also lands on the target once within 1e-6 of it. */
void smoothAndSnap (SmoothedControl& s) noexcept
{
    smoothStep (s);
    // Landing exactly matters for the mix: renderPiece tests wetGain against 0 to choose its
    // dry-only path, which an endless approach would delay.
    if (std::fabs (s.current - s.target) < 1e-6f)
        s.current = s.target;
}

void snapToTarget (SmoothedControl& s) noexcept { s.current = s.target; }
} // namespace

PlateBankControls makeBankControls (const PlateSettings& settings) noexcept
{
    PlateBankControls c;
    c.frequencyMultiplier = 4.0f;
    c.dispersion = 1.0f;
    c.decay = settings.decay;
    c.airTerm = settings.airTerm;
    for (int b = 0; b < PlateSettings::bandCount; ++b)
    {
        // Each band may use another metal, so its two factors are looked up per band and flattened
        // into the bank's arrays.
        const PlateMaterial& metal = plateMaterial (settings.material[static_cast<std::size_t> (b)]);
        c.frequencyScale[static_cast<std::size_t> (b)] = metal.frequencyScale;
        c.decayFactor[static_cast<std::size_t> (b)] = metal.decayFactor;
    }
    c.bandDecay = settings.bandDecay;
    c.bandLevel = settings.bandLevel;
    c.bandWater = settings.bandWater;
    c.sloshRate = settings.sloshRate;
    c.bandOrbit = settings.bandOrbit;
    c.orbitRate = settings.orbitRate;
    c.bandWhoop = settings.bandWhoop;
    c.bandDrift = settings.bandDrift;
    return c;
}

// Second-order high-pass, computed in double and divided through by 1 + alpha so the leading
// denominator coefficient is 1. The numerator sums to zero, which removes DC. The delay states are
// left alone; resetEngineState clears them.
void PlateBiquad::setHighPass (double frequency, double q, double fs) noexcept
{
    const double w0 = twoPi * frequency / fs;
    const double alpha = std::sin (w0) / (2.0 * q);
    const double c = std::cos (w0);
    const double norm = 1.0 + alpha;
    b0 = static_cast<float> ((1.0 + c) / 2.0 / norm);
    b1 = static_cast<float> (-(1.0 + c) / norm);
    b2 = b0;
    a1 = static_cast<float> (-2.0 * c / norm);
    a2 = static_cast<float> ((1.0 - alpha) / norm);
}

// Leaves values up to 1.8 untouched and bends larger ones towards 1.98. The slope at the knee is
// 0.18 * 5.5556 = 1, so the curve joins smoothly; an input of 2.0 comes out near 1.945.
float plateSoftClip (float v) noexcept
{
    const float a = std::fabs (v);
    if (! (a > 1.8f))
        return v;
    const float bent = 1.8f + 0.18000007f * std::tanh ((a - 1.8f) * 5.5555534f);
    return v < 0.0f ? -bent : bent;
}

// These factors are applied per sample, giving time constants of 0.3 s for the envelope's fall, 30
// ms for gain reduction and 150 ms for recovery.
void PlateWetLimiter::prepare (double fs) noexcept
{
    envelopeRelease = perStep (3.3333333333333335, fs);
    attack = perStep (33.333334, fs);
    release = perStep (6.6666665, fs);
}

// One gain, driven by the louder channel, serves both sides, so limiting does not shift the stereo
// image.
void PlateWetLimiter::process (float& left, float& right) noexcept
{
    // A NaN or infinity is replaced before it can enter the envelope, whose value carries over to
    // later samples.
    if (! std::isfinite (left))
        left = 0.0f;
    if (! std::isfinite (right))
        right = 0.0f;

    float a = std::max (std::fabs (left), std::fabs (right));
    // The envelope jumps up to a new peak at once but otherwise decays by a fixed factor per
    // sample.
    if (! (a > envelope))
        a = envelope * envelopeRelease;
    float target = 1.0f;
    if (std::isfinite (a) && a >= 1e-20f)
    {
        envelope = a;
        // A peak of 3.6 asks for a gain of 0.5, which brings it back to 1.8. Envelopes under 1e-20
        // are set to zero instead of decaying into denormals.
        target = a > 1.8f ? 1.8f / a : 1.0f;
    }
    else
    {
        envelope = 0.0f;
    }

    // Close to the target a step can round back onto the same value (at 48 kHz the recovery would
    // stall about 0.0019 dB below unity); a step that makes no progress lands on the target.
    const float next = (gain - target) * (gain > target ? attack : release) + target;
    gain = next == gain ? target : next;
    if (target >= 1.0f && gain > 0.999999f)
        gain = 1.0f;

    // The gain takes about 30 ms to come down, so a sudden peak still exceeds 1.8 at first; the
    // soft clip bounds it meanwhile.
    left = plateSoftClip (left * gain);
    right = plateSoftClip (right * gain);
}

PlateEngine::PlateEngine()
    : stagingModel (std::make_unique<PlateModel>()),
      prepareModel (std::make_unique<PlateModel>())
{
    initPlateModel (*stagingModel);
    initPlateModel (*prepareModel);
    setCoefficients();
    resetEngineState();
}

PlateEngine::~PlateEngine() = default;   // the worker stops and joins its thread

// Must run again whenever sampleRate changes. Most factors here are applied once per
// controlUpdate, but tiltCoefficient and the limiter's work per sample.
void PlateEngine::setCoefficients() noexcept
{
    const double fs = sampleRate;
    mix.coefficient = perStep (6400.0, fs);
    drive.coefficient = perStep (3200.0, fs);
    tilt.coefficient = perStep (3200.0, fs);
    predelay.coefficient = perStep (800.0, fs);
    lowCut.coefficient = perStep (2133.3333333333335, fs);
    for (SmoothedControl& g : outputGainSmoothed)
        g.coefficient = perStep (1280.0, fs);
    bend.coefficient = perStep (3200.0, fs);
    wheel.coefficient = perStep (3200.0, fs);
    tiltCoefficient = perStep (5026.548245743664, fs);
    // Applied once per 64-sample step, 6400 means a 10 ms time constant: at 48 kHz the factor is
    // exp (-0.133) = 0.875. The slow release, 53.3, lasts 1.2 s by the same arithmetic.
    fastAttack = perStep (6400.0, fs);
    fastRelease = perStep (533.3333333333334, fs);
    slowAttack = perStep (6400.0, fs);
    slowRelease = perStep (53.333333333333336, fs);
    limiter.prepare (fs);
}

// Uses controlRate, not the sample rate, because the follower advances once per control step. The
// follow setting stretches both times exponentially: attack runs from 42 ms at 0 to about 402 ms
// at 1, release from 150 ms to 1.35 s.
void PlateEngine::updateSidechainTiming() noexcept
{
    const double b = sidechainFollow;
    sidechainAttack = static_cast<float> (std::exp (-1.0 / (std::pow (9.571, b) * 0.042 * controlRate)));
    sidechainRelease = static_cast<float> (std::exp (-1.0 / (std::pow (9.0, b) * 0.15 * controlRate)));
}

// Clears signal history and running controls but keeps the loaded models and the normalisation.
// The mix and tilt targets are not touched, so prepare and reset both finish with
// setParametersImmediately to put the real settings in place.
void PlateEngine::resetEngineState() noexcept
{
    mix.current = 0.0f;
    drive.current = drive.target = 1.0f;
    tilt.current = 0.0f;
    predelay.current = predelay.target = 1.0f;
    lowCut.current = lowCut.target = 35.0f;
    lowCutInUse = 35.0f;
    driveInUse = 1.0f;
    predelayNow = predelayBefore = 1.0f;
    tiltState = 0.0f;
    lowCutState = { 0.0f, 0.0f };
    // The constant is 2 pi times 35 Hz, matching lowCutInUse. The two must agree, since
    // controlUpdate recomputes the coefficients only when the smoothed frequency differs from
    // lowCutInUse.
    lowCutCoefficient.fill (perStep (219.9114857512853, sampleRate));
    for (PlateBiquad& f : sideHighPass)
        f.z1 = f.z2 = 0.0f;
    std::fill (delayLine.begin(), delayLine.end(), 0.0f);
    writeIndex = 0;
    sidechainFollow = 0.5f;
    updateSidechainTiming();
    sidechainOn = sidechainActive = false;
    sidechainWhoop = sidechainSlosh = 0.0f;
    sidechainEnvelope = sidechainPeak = 0.0f;
    sidechainBloom = 0.0f;
    bloomMultiplier = 1.0f;
    inputPeak = fastFollower = slowFollower = 0.0f;
    midiOn = false;
    bend.current = 0.0f;
    wheel.current = wheel.target = 0.0f;
    for (PlateModeBank& bank : banks)
        bank.whoopDrive = bank.sloshDrive = 0.0f;
    meanDecayFactor = 1.0f;
    // Zero makes the next process call begin with a controlUpdate.
    stepSamplesLeft = 0;
    dryGain = 1.0f;
    wetGain = 0.0f;
    crossfadeLeft = 0;
    newGain = 1.0f;
    oldGain = 0.0f;
    limiter.reset();
}

// Allocates the delay line and builds a model on the calling thread, so it does not belong on the
// audio thread. The rates must be set before setCoefficients and resetEngineState, which derive
// their factors from them.
void PlateEngine::prepare (double fs, const PlateSettings& settings)
{
    // A host's rate that is no rate at all would size the pre-delay from nothing: play at 48 kHz.
    if (! (fs > 0.0) || ! std::isfinite (fs))
        fs = 48000.0;
    sampleRate = fs;
    controlRate = fs / controlStep;
    setCoefficients();

    for (PlateBiquad& f : sideHighPass)
        f.setHighPass (140.0, 0.70710678, fs);

    // Room for the longest pre-delay (a quarter second) plus the interpolator's taps.
    const auto needed = static_cast<std::size_t> (std::trunc (fs / 4.0)) + 16;
    // A power-of-two length lets indices wrap with a mask. At 48 kHz, 12016 samples are needed, so
    // the line gets 16384 and the mask is 16383.
    std::size_t length = 8;
    while (length < needed)
        length *= 2;
    delayLine.assign (length, 0.0f);
    delayMask = static_cast<uint32_t> (length - 1);
    writeIndex = 0;

    // Counted in control steps, not samples: 48 kHz gives 112 steps, about 150 ms with 64-sample
    // steps. The minimum of 1 keeps the division by this length in controlUpdate valid at very low
    // rates.
    crossfadeLength = std::max (1, static_cast<int> (std::trunc (fs * 0.00234375)));

    resetEngineState();
    modelsInstalled = 0;
    activeBank = 0;

    // Recording the geometry now lets the closing setParametersImmediately find no change, so the
    // worker is not asked to build the same model again.
    publishedBands = settings.bands;
    publishedCrossovers = settings.crossovers;
    publishedPlateCount = settings.plateCount;

    PlateBuildSettings build;
    build.plateCount = settings.plateCount;
    build.bands = settings.bands;
    build.crossovers = settings.crossovers;
    build.sampleRate = fs;
    buildPlateModel (*prepareModel, build);

    const PlateBankControls controls = makeBankControls (settings);
    const float gain = prepareModel->gain;
    // Both banks receive the same model, so the idle one also holds valid data before the first
    // crossfade.
    for (int b = 0; b < 2; ++b)
    {
        PlateModeBank& bank = banks[static_cast<std::size_t> (b)];
        bank.prepare (fs);
        bank.loadModel (*prepareModel);
        bank.applyControls (controls);
        // A model without positive gain is muted rather than divided by.
        normalisation[static_cast<std::size_t> (b)] = gain > 0.0f ? 1.0f / gain : 0.0f;
        modelGain[static_cast<std::size_t> (b)] = gain;
        outputGainSmoothed[static_cast<std::size_t> (b)].current = normalisation[static_cast<std::size_t> (b)];
        outputGainSmoothed[static_cast<std::size_t> (b)].target = normalisation[static_cast<std::size_t> (b)];
        bankGain[static_cast<std::size_t> (b)] = normalisation[static_cast<std::size_t> (b)];
    }

    worker.start (build);
    // Models of geometry sent before this point were built for the old rate: never install them.
    lastGeneration = worker.currentSequence();

    setParametersImmediately (settings);
}

// Compares with the last published geometry, not the last call, so slow movement adds up. Two
// moves of 0.00006 in a band's size stay unpublished after the first and trigger a rebuild after
// the second, at 0.00012. Plate count and crossovers are compared exactly.
bool PlateEngine::geometryChanged (const PlateSettings& s) const noexcept
{
    if (s.plateCount != publishedPlateCount)
        return true;
    for (std::size_t i = 0; i < 3; ++i)
        if (s.crossovers[i] != publishedCrossovers[i])
            return true;
    const auto moved = [] (float a, float b) { return std::fabs (a - b) > 1e-4f; };
    for (std::size_t b = 0; b < s.bands.size(); ++b)
    {
        const BandSettings& x = s.bands[b];
        const BandSettings& y = publishedBands[b];
        if (moved (x.sizeTerm, y.sizeTerm) || moved (x.stiffness, y.stiffness) || moved (x.shape, y.shape)
            || moved (x.driverX, y.driverX) || moved (x.driverY, y.driverY)
            || moved (x.pickLX, y.pickLX) || moved (x.pickLY, y.pickLY)
            || moved (x.pickRX, y.pickRX) || moved (x.pickRY, y.pickRY)
            || moved (x.waterX, y.waterX) || moved (x.waterY, y.waterY))
            return true;
    }
    return false;
}

// Sets targets for the smoothed controls, which controlUpdate then approaches step by step.
// Switches, sidechain amounts and bank controls take effect directly, and geometry goes to the
// worker only when it has really changed.
void PlateEngine::setParameters (const PlateSettings& s) noexcept
{
    mix.target = finiteOr (s.mix, 0.0f);
    drive.target = finiteOr (s.drive, 1.0f);
    tilt.target = clampFinite (s.tilt, -1.0f, 1.0f, 0.0f);

    const float d = static_cast<float> (sampleRate * s.predelayMs * 0.001);
    // Converts milliseconds to samples: 20 ms at 48 kHz is 960. The delay never drops below one
    // sample because the interpolator also reads the sample one newer than the delayed one, and
    // the quarter-second top matches the room made in prepare.
    predelay.target = (std::isfinite (d) && d >= 1.0f) ? std::min (d, static_cast<float> (sampleRate * 0.25)) : 1.0f;

    lowCut.target = clampFinite (s.lowCutHz, 20.0f, 250.0f, 35.0f);

    sidechainOn = s.sidechainOn;
    sidechainWhoop = clampFinite (s.sidechainWhoop, 0.0f, 1.0f, 0.0f);
    sidechainSlosh = clampFinite (s.sidechainSlosh, 0.0f, 1.0f, 0.0f);
    sidechainBloom = clampFinite (s.sidechainBloom, 0.0f, 1.0f, 0.0f);
    const float follow = clampFinite (s.sidechainFollow, 0.0f, 1.0f, 0.5f);
    // The powers and exponentials behind the timing are recomputed only when the setting moves.
    if (follow != sidechainFollow)
    {
        sidechainFollow = follow;
        updateSidechainTiming();
    }
    midiOn = s.midiOn;

    // Only the plates in use enter the mean, and the lower bound of 1 keeps its divisor from being
    // zero. outputGain uses the mean to set the level it expects.
    const int plates = std::clamp<int> (s.plateCount, 1, PlateSettings::bandCount);
    float decaySum = 0.0f;
    for (int b = 0; b < plates; ++b)
        decaySum += plateMaterial (s.material[static_cast<std::size_t> (b)]).decayFactor;
    meanDecayFactor = decaySum / static_cast<float> (plates);

    const PlateBankControls controls = makeBankControls (s);
    for (PlateModeBank& bank : banks)
        bank.applyControls (controls);

    if (! geometryChanged (s))
        return;
    publishedBands = s.bands;
    publishedCrossovers = s.crossovers;
    publishedPlateCount = s.plateCount;
    worker.publishGeometry (publishedBands, publishedCrossovers, publishedPlateCount);
}

// setParameters comes first because outputGain depends on the mean decay factor and on the banks'
// controls. The rest copies the landed values into the fields renderPiece reads, so nothing glides
// in from earlier settings.
void PlateEngine::setParametersImmediately (const PlateSettings& s) noexcept
{
    setParameters (s);
    for (SmoothedControl* c : { &mix, &drive, &tilt, &predelay, &lowCut })
        snapToTarget (*c);
    for (int b = 0; b < 2; ++b)
    {
        const auto i = static_cast<std::size_t> (b);
        const float g = outputGain (b);
        outputGainSmoothed[i].current = outputGainSmoothed[i].target = g;
        bankGain[i] = g;
    }
    driveInUse = drive.current;
    tiltInUse = tilt.current;
    // Equal ends mean the pre-delay does not glide during the first samples.
    predelayNow = predelayBefore = predelay.current;
    lowCutInUse = lowCut.current;
    dryGain = 1.0f - mix.current;
    wetGain = mix.current;
    lowCutCoefficient.fill (static_cast<float> (std::exp (-twoPi * lowCutInUse / sampleRate)));
}

// Stores targets only. controlUpdate smooths them always but adds them to the bank drives only
// while midiOn is set.
void PlateEngine::setMidiControl (float bendValue, float wheelValue) noexcept
{
    bend.target = clampFinite (bendValue, -1.0f, 1.0f, 0.0f);
    wheel.target = clampFinite (wheelValue, 0.0f, 1.0f, 0.0f);
}

// Starts again from silence without rebuilding: banks keep their models and activeBank stays as it
// is. The state is cleared first because resetEngineState also puts default values into controls
// that setParametersImmediately must overwrite.
void PlateEngine::reset (const PlateSettings& settings) noexcept
{
    resetEngineState();
    const PlateBankControls controls = makeBankControls (settings);
    for (PlateModeBank& bank : banks)
        bank.reset (controls);
    setParametersImmediately (settings);
}

// Returns the model's normalisation, lowered when the bank's energy exceeds the expected level by
// more than 6 dB. If sqrt (e) is 4 times c, d is 0.602 and the factor 10^(0.3 - d) is about 0.5,
// holding the ratio near 2. At exactly 6 dB the factor is 1, so the gain has no jump there.
float PlateEngine::outputGain (int b) const noexcept
{
    const auto i = static_cast<std::size_t> (b);
    const float n = normalisation[i];
    const double e = banks[i].energy;
    const double c = std::sqrt (static_cast<double> (meanDecayFactor)) * modelGain[i];
    if (e > 0.0 && c > 0.0)
    {
        const double d = std::log10 (std::sqrt (e) / c);
        if (20.0 * d > 6.0)
            return static_cast<float> (n * std::pow (10.0, 0.3 - d));
    }
    return n;
}

// Called only when no crossfade is counting down, so the bank overwritten here is the one already
// faded out.
void PlateEngine::takeNewModel() noexcept
{
    if (! worker.takeModel (*stagingModel))
        return;
    if (stagingModel->generation <= lastGeneration)
        return;   // built from geometry older than the last model or the last prepare

    const int nb = 1 - activeBank;
    const auto i = static_cast<std::size_t> (nb);
    banks[i].loadModelFresh (*stagingModel);
    const float gain = stagingModel->gain;
    normalisation[i] = gain > 0.0f ? 1.0f / gain : 0.0f;
    modelGain[i] = gain;
    // The new bank starts at its own level; smoothing from the previous model's gain would distort
    // the fade-in.
    outputGainSmoothed[i].current = outputGainSmoothed[i].target = normalisation[i];
    bankGain[i] = normalisation[i];
    ++modelsInstalled;
    lastGeneration = stagingModel->generation;
    activeBank = nb;
    crossfadeLeft = crossfadeLength;
    // For the rest of this control step the new bank is processed at zero gain while the old one
    // plays on; the fade moves from the next step.
    newGain = 0.0f;
    oldGain = 1.0f;
}

// Advances everything that changes at control rate, before the step's samples are rendered.
// Followers come before the drives computed from them, and output gains come last, after the banks
// have updated and any new model is installed.
void PlateEngine::controlUpdate() noexcept
{
    smoothAndSnap (mix);
    wetGain = mix.current;
    dryGain = 1.0f - mix.current;

    smoothStep (drive);
    driveInUse = drive.current;
    smoothStep (tilt);
    tiltInUse = tilt.current;
    // Keeping the previous value gives renderPiece both ends of the ramp it draws across the step.
    predelayBefore = predelayNow;
    smoothStep (predelay);
    predelayNow = predelay.current;
    smoothStep (lowCut);
    if (lowCut.current != lowCutInUse)
    {
        lowCutInUse = lowCut.current;
        lowCutCoefficient.fill (static_cast<float> (std::exp (-twoPi * lowCutInUse / sampleRate)));
    }

    // Sidechain follower.
    const float t = (sidechainActive && sidechainPeak > 0.0f) ? 1.0f - std::exp (-5.5f * sidechainPeak) : 0.0f;
    // Rising levels use the attack factor and falling ones the release. The target saturates
    // towards 1: a sidechain peak of 0.2 gives 1 - exp (-1.1), about 0.67.
    sidechainEnvelope = (sidechainEnvelope - t) * (t > sidechainEnvelope ? sidechainAttack : sidechainRelease) + t;
    if (sidechainEnvelope < 1e-6f)
        sidechainEnvelope = 0.0f;
    // Cleared after use so the next reading covers just the coming step.
    sidechainPeak = 0.0f;

    // Bloom: the plates open up as the input decays below its recent level.
    const float p = inputPeak;
    // Both followers rise alike, but this one falls in about 120 ms and the slow one in 1.2 s.
    // They part only when the input fades, and that gap is the opening.
    fastFollower = (fastFollower - p) * (p > fastFollower ? fastAttack : fastRelease) + p;
    slowFollower = (slowFollower - p) * (p > slowFollower ? slowAttack : slowRelease) + p;
    inputPeak = 0.0f;
    float opening = 0.0f;
    // With the followers at 0.2 and 0.5 the opening is 0.6. The floor on the slow follower avoids
    // dividing by almost nothing in silence.
    if (slowFollower > 1e-6f && fastFollower / slowFollower <= 1.0f)
        opening = std::min (1.0f - fastFollower / slowFollower, 1.0f);
    // At zero bloom the multiplier stays 1; at full bloom it equals the opening. Bloom 0.5 with
    // opening 0.6 gives 0.8.
    bloomMultiplier = 1.0f + (opening - 1.0f) * sidechainBloom;

    smoothStep (bend);
    smoothStep (wheel);

    // The bend can push either way, so the sum is held within -1 to 1, whereas slosh below has
    // only a floor at zero.
    const float whoop = std::clamp ((midiOn ? bend.current : 0.0f) + sidechainWhoopDrive(), -1.0f, 1.0f);
    const float slosh = std::max ((midiOn ? wheel.current : 0.0f) + sidechainSloshDrive(), 0.0f);
    for (PlateModeBank& bank : banks)
    {
        bank.whoopDrive = whoop;
        bank.sloshDrive = slosh;
    }
    // A bank that is not crossfading out is heard again only after a fresh model is loaded into
    // it: its refresh, pickup glide and sleep test would change nothing anyone hears.
    const bool crossfading = crossfadeLeft > 0 || oldGain > 0.0f;
    banks[0].controlUpdate (activeBank == 0 || crossfading);
    banks[1].controlUpdate (activeBank == 1 || crossfading);

    if (crossfadeLeft > 0)
    {
        const int v = crossfadeLeft;
        crossfadeLeft = v - 1;
        // Sine and cosine keep the summed power of the two banks constant. With 112 steps the
        // first angle is about 0.014, and the last step reaches a quarter turn with the new bank
        // at full gain.
        const float theta = static_cast<float> (crossfadeLength - v + 1) * 1.5707964f
                            / static_cast<float> (crossfadeLength);
        newGain = std::sin (theta);
        oldGain = std::cos (theta);
    }
    else
    {
        takeNewModel();
    }

    for (int b = 0; b < 2; ++b)
    {
        const auto i = static_cast<std::size_t> (b);
        outputGainSmoothed[i].target = outputGain (b);
        smoothStep (outputGainSmoothed[i]);
        bankGain[i] = outputGainSmoothed[i].current;
    }
}

// Rendering in pieces that end on step boundaries keeps control timing independent of the host's
// block size. With 24 samples left in a step, a block of 100 becomes pieces of 24, 64 and 12, and
// stepSamplesLeft carries the remaining 52 into the next call.
void PlateEngine::process (const float* inLeft, const float* inRight, float* outLeft, float* outRight, int n,
                           const float* sidechainLeft, const float* sidechainRight) noexcept
{
    if (n <= 0)
        return;

    if (delayLine.empty())
    {
        // Not prepared yet: pass the dry signal, reading each frame before writing it.
        for (int k = 0; k < n; ++k)
        {
            const float l = inLeft[k], r = inRight[k];
            outLeft[k] = l;
            outRight[k] = r;
        }
        return;
    }

    sidechainActive = sidechainOn && sidechainLeft != nullptr;

    int done = 0;
    while (done < n)
    {
        if (stepSamplesLeft == 0)
        {
            controlUpdate();
            stepSamplesLeft = controlStep;
        }
        const int m = std::min (stepSamplesLeft, n - done);
        renderPiece (inLeft + done, inRight + done, outLeft + done, outRight + done, m,
                     sidechainActive ? sidechainLeft + done : nullptr,
                     (sidechainActive && sidechainRight != nullptr) ? sidechainRight + done : nullptr);
        stepSamplesLeft -= m;
        done += m;
    }
}

// Needs m to be at most stepSamplesLeft, which process subtracts only after this returns; the
// pre-delay ramp takes its position from that count.
void PlateEngine::renderPiece (const float* inLeft, const float* inRight, float* outLeft, float* outRight, int m,
                               const float* sidechainLeft, const float* sidechainRight) noexcept
{
    const int c = stepSamplesLeft;

    // Input stage: mono sum, drive, low cut, tilt and the gliding pre-delay.
    const float g0 = lowCutCoefficient[0], g1 = lowCutCoefficient[1];
    const float e = tiltCoefficient;
    const float glide = predelayNow - predelayBefore;
    for (int k = 0; k < m; ++k)
    {
        float x = (inLeft[k] + inRight[k]) * 0.5f;
        // One bad sample would otherwise circulate in the filter states and the delay line.
        if (! std::isfinite (x))
            x = 0.0f;
        // Measured before the drive, so turning up the drive does not look like louder input to
        // the followers.
        inputPeak = std::max (inputPeak, std::fabs (x));
        x *= driveInUse;

        // Each stage tracks the lows with a one-pole low-pass and subtracts them; two in series
        // make the cut steeper.
        lowCutState[0] = g0 * lowCutState[0] + (1.0f - g0) * x;
        x -= lowCutState[0];
        lowCutState[1] = g1 * lowCutState[1] + (1.0f - g1) * x;
        x -= lowCutState[1];

        tiltState = e * tiltState + (1.0f - e) * x;
        // With tiltState as the lows, this equals lows times (1 - tilt) plus the rest times (1 +
        // tilt). Zero tilt leaves x unchanged.
        const float y = x + tiltInUse * (x - 2.0f * tiltState);

        delayLine[writeIndex] = y;
        writeIndex = (writeIndex + 1) & delayMask;

        // In a fresh step c is 64, so the ramp runs from 1/64 to 64/64 of the glide. A piece
        // starting with 40 samples left resumes at 25/64, so splitting a step causes no jump.
        const float d = predelayBefore + glide * static_cast<float> (65 - c + k) / 64.0f;
        float v = 0.0f;
        if (std::isfinite (d))
        {
            const float q = std::trunc (d);
            const float t = d - q;
            // Unsigned wraparound followed by the mask lands on the right slot even when the index
            // would go below zero.
            const uint32_t b = (writeIndex - 1u - static_cast<uint32_t> (q)) & delayMask;
            const float a = delayLine[(b + 1u) & delayMask];
            const float s0 = delayLine[b];
            const float s1 = delayLine[(b - 1u) & delayMask];
            const float s2 = delayLine[(b - 2u) & delayMask];
            // Cubic Lagrange interpolation through one newer, the nearest and two older samples.
            // At t = 0 only s0 counts; at t = 0.5 the weights are -0.0625, 0.5625, 0.5625 and
            // -0.0625, summing to 1.
            v = -t * (t - 1.0f) * (t - 2.0f) / 6.0f * a + (t + 1.0f) * (t - 1.0f) * (t - 2.0f) / 2.0f * s0
                - (t + 1.0f) * t * (t - 2.0f) / 2.0f * s1 + (t + 1.0f) * t * (t - 1.0f) / 6.0f * s2;
        }
        bankInput[static_cast<std::size_t> (k)] = v;

        if (sidechainLeft != nullptr)
        {
            float s = sidechainRight != nullptr ? (sidechainLeft[k] + sidechainRight[k]) * 0.5f : sidechainLeft[k];
            if (! std::isfinite (s))
                s = 0.0f;
            sidechainPeak = std::max (sidechainPeak, std::fabs (s));
        }
    }

    // Plates: the active bank, and while a crossfade runs the outgoing one too.
    float* wl = wetLeft.data();
    float* wr = wetRight.data();
    std::fill (wl, wl + m, 0.0f);
    std::fill (wr, wr + m, 0.0f);
    PlateModeBank& active = banks[static_cast<std::size_t> (activeBank)];
    active.process (bankInput.data(), wl, wr, m);
    const float gain = bankGain[static_cast<std::size_t> (activeBank)];
    // Outside a crossfade the idle bank is not processed at all, which saves its whole cost.
    if (crossfadeLeft <= 0 && oldGain <= 0.0f)
    {
        for (int k = 0; k < m; ++k)
        {
            wl[k] *= gain;
            wr[k] *= gain;
        }
    }
    else
    {
        float* ol = outgoingLeft.data();
        float* orr = outgoingRight.data();
        std::fill (ol, ol + m, 0.0f);
        std::fill (orr, orr + m, 0.0f);
        const int other = 1 - activeBank;
        // The outgoing bank hears the same input, so its sound continues naturally under the fade.
        banks[static_cast<std::size_t> (other)].process (bankInput.data(), ol, orr, m);
        const float oldScale = bankGain[static_cast<std::size_t> (other)] * oldGain;
        const float newScale = gain * newGain;
        for (int k = 0; k < m; ++k)
        {
            wl[k] = oldScale * ol[k] + newScale * wl[k];
            wr[k] = oldScale * orr[k] + newScale * wr[k];
        }
        // The final step's gains have now been applied once, so later pieces can drop the outgoing
        // bank.
        if (crossfadeLeft == 0)
            oldGain = 0.0f;
    }

    // When both outputs are one buffer, separate writes would overwrite each other, so a single
    // averaged value is written.
    const bool monoOut = outLeft == outRight;
    for (int k = 0; k < m; ++k)
    {
        // Mono bass: the side signal loses what lies below 140 Hz.
        float l = wl[k], r = wr[k];
        const float side = (l - r) * 0.5f;
        const float mid = (l + r) * 0.5f;
        // Two second-order sections in series give a fourth-order slope. A wet bass note only in
        // the left channel ends up equally in both, because only its mid part survives.
        const float sideHigh = sideHighPass[1].process (sideHighPass[0].process (side));
        l = mid + sideHigh;
        r = mid - sideHigh;

        // Only the wet signal is limited; the dry path keeps its level apart from the mix gain.
        limiter.process (l, r);

        // Read both input samples of the frame before writing either output: with mono input and
        // stereo output the right input and the left output are one buffer.
        float dryL = inLeft[k], dryR = inRight[k];
        if (! std::isfinite (dryL))
            dryL = 0.0f;
        if (! std::isfinite (dryR))
            dryR = 0.0f;

        if (monoOut)
            outLeft[k] = wetGain != 0.0f ? (r + l) * 0.5f * wetGain + dryL * dryGain : dryL * dryGain;
        else if (wetGain != 0.0f)
        {
            outLeft[k] = l * wetGain + dryL * dryGain;
            outRight[k] = r * wetGain + dryR * dryGain;
        }
        else
        {
            outLeft[k] = dryL * dryGain;
            outRight[k] = dryR * dryGain;
        }
    }
}

} // namespace kestrilon
