#pragma once

#include "reverb/engine/PlateBank.h"
#include "reverb/engine/PlateModel.h"
#include "reverb/engine/PlateModelWorker.h"
#include "reverb/engine/PlateSettings.h"

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

namespace kestrilon
{

/** The 38 bank controls of a settings record: fixed frequency multiplier 4 and dispersion 1, the
    decay and air term, each band's metal (pitch and decay factors, metal index clamped), then the
    per-band and motion fields as they stand. Any thread; no allocation. */
PlateBankControls makeBankControls (const PlateSettings& settings) noexcept;

/** One transposed direct-form-II biquad. */
struct PlateBiquad
{
    float b0 = 1.0f, b1 = 0.0f, b2 = 0.0f, a1 = 0.0f, a2 = 0.0f;
    float z1 = 0.0f, z2 = 0.0f;

    /** The audio-EQ-cookbook high-pass at frequency Hz with quality q; states kept. */
    void setHighPass (double frequency, double q, double sampleRate) noexcept;

    /** One sample through the filter; states that fall below 1e-20 become 0. Audio thread. */
    float process (float in) noexcept
    {
        const float out = b0 * in + z1;
        z1 = b1 * in - a1 * out + z2;
        z2 = b2 * in - a2 * out;
        if (z1 < 1e-20f && z1 > -1e-20f)
            z1 = 0.0f;
        if (z2 < 1e-20f && z2 > -1e-20f)
            z2 = 0.0f;
        return out;
    }
};

/** The soft clip of the wet signal: unchanged up to 1.8 in magnitude, then bent towards 1.98. */
float plateSoftClip (float v) noexcept;

/** The wet safety limiter: a peak detector with instant attack and about 0.3 s release, a gain
    that pulls the peak down to 1.8 with a 30 ms time constant and recovers with 150 ms, then the
    soft clip. The wet signal leaving it never exceeds 1.98 in magnitude. */
struct PlateWetLimiter
{
    float envelope = 0.0f;
    float gain = 1.0f;
    float envelopeRelease = 0.0f, attack = 0.0f, release = 0.0f;   // per sample

    /** Derives the per-sample coefficients for the sample rate. */
    void prepare (double sampleRate) noexcept;

    /** Back to unity gain with an empty detector. */
    void reset() noexcept { envelope = 0.0f; gain = 1.0f; }

    /** Limits and clips one stereo sample in place; a non-finite channel becomes 0. Audio thread. */
    void process (float& left, float& right) noexcept;
};

/** The reverb's DSP: drive, low cut, tilt and a gliding pre-delay on the summed input; two plate
    banks crossfaded at equal power whenever the worker delivers a model for new geometry; slosh,
    orbit, drift and whoop motion with sidechain and MIDI modulation; mono bass on the wet signal,
    the wet limiter and the dry/wet mix.

    Construct and `prepare` off the audio thread (both allocate, `prepare` builds a model and
    restarts the worker thread); `setParameters`, `setMidiControl`, `process` and `reset` are
    real-time safe on the audio thread. Members are public for the processor's telemetry and for
    tests to read; only the engine writes them. */
class PlateEngine
{
public:
    static constexpr int controlStep = 64;

    PlateEngine();
    ~PlateEngine();

    PlateEngine (const PlateEngine&) = delete;
    PlateEngine& operator= (const PlateEngine&) = delete;

    /** Prepares for the sample rate: sizes the pre-delay line, builds the first model from the
        settings' geometry synchronously, loads it into both banks and restarts the worker thread.
        Never on the audio thread while it processes; may throw std::system_error from the worker. */
    void prepare (double sampleRate, const PlateSettings& settings);

    /** Takes one block's settings as smoothing targets and bank controls, and sends the geometry to
        the worker when it changed. Audio thread, before every `process`; no wait, no allocation. */
    void setParameters (const PlateSettings& settings) noexcept;

    /** `setParameters`, then every smoothed value jumps to its target. Audio thread. */
    void setParametersImmediately (const PlateSettings& settings) noexcept;

    /** Pitch bend -1..1 and mod wheel 0..1 (clamped; non-finite gives 0). They act only while MIDI
        control is on. Audio thread, every block. */
    void setMidiControl (float bend, float wheel) noexcept;

    /** Renders n samples. inRight may equal inLeft (mono input), outRight may equal outLeft (mono
        output), and outputs may be the input buffers (in place). sidechainLeft is null without a
        sidechain; sidechainRight may be null for a mono one. A sidechain channel may be an output
        buffer too: with mono input, stereo output and a sidechain a host hands the sidechain's
        first channel in the right output's buffer. That works because each piece of up to 64
        samples reads its sidechain samples in the input stage, before any output of the piece is
        written. Audio thread; no allocation, no lock. */
    void process (const float* inLeft, const float* inRight, float* outLeft, float* outRight, int n,
                  const float* sidechainLeft = nullptr, const float* sidechainRight = nullptr) noexcept;

    /** Silences the banks, filters, pre-delay, limiter, sidechain and MIDI state, keeping the
        installed models and their coefficients (refreshed to the settings within one cycle), and
        takes the settings at once. Audio thread; well under 0.1 ms. */
    void reset (const PlateSettings& settings) noexcept;

    /** Telemetry, read by the processor after each block on the audio thread. */
    float getLimiterGain() const noexcept { return limiter.gain; }
    const PlateModeBank& activePlateBank() const noexcept { return banks[activeBank]; }
    float getSloshX() const noexcept { return activePlateBank().sloshX; }
    float getSloshY() const noexcept { return activePlateBank().sloshY; }
    float getOrbitPhase() const noexcept { return activePlateBank().orbitPhase; }
    float sidechainWhoopDrive() const noexcept { return sidechainEnvelope * sidechainWhoop * bloomMultiplier; }
    float sidechainSloshDrive() const noexcept { return sidechainEnvelope * sidechainSlosh; }

    /** The gain bank b's output would get at its current energy (the loudness ceiling). */
    float outputGain (int b) const noexcept;

    // Banks and models.
    std::array<PlateModeBank, 2> banks;
    int activeBank = 0;
    PlateModelWorker worker;
    std::unique_ptr<PlateModel> stagingModel;
    std::unique_ptr<PlateModel> prepareModel;

    // Smoothed parameters and the values the sample loop uses.
    SmoothedControl mix, drive, tilt, predelay, lowCut;
    float dryGain = 1.0f, wetGain = 0.0f;
    float driveInUse = 1.0f, tiltInUse = 0.0f;
    float predelayNow = 1.0f, predelayBefore = 1.0f;   // samples
    float lowCutInUse = 35.0f;
    std::array<float, 2> lowCutCoefficient {};
    float tiltCoefficient = 0.0f;
    float tiltState = 0.0f;
    std::array<float, 2> lowCutState {};

    std::array<PlateBiquad, 2> sideHighPass;

    std::vector<float> delayLine;
    uint32_t delayMask = 0;
    uint32_t writeIndex = 0;

    int stepSamplesLeft = 0;
    double sampleRate = 48000.0;
    double controlRate = 48000.0 / controlStep;

    // Crossfade between the two banks.
    int crossfadeLength = 112;   // control steps
    int crossfadeLeft = 0;
    float newGain = 1.0f, oldGain = 0.0f;
    int modelsInstalled = 0;
    int32_t lastGeneration = 0;

    // Geometry last sent to the worker.
    std::array<BandSettings, PlateSettings::bandCount> publishedBands {};
    std::array<float, 3> publishedCrossovers { 250.0f, 1000.0f, 4000.0f };
    int32_t publishedPlateCount = 4;

    // Per bank: normalisation, loudness reference and smoothed output gain.
    std::array<float, 2> normalisation { 1.0f, 1.0f };
    std::array<float, 2> modelGain { 1.0f, 1.0f };
    std::array<SmoothedControl, 2> outputGainSmoothed {};
    std::array<float, 2> bankGain { 1.0f, 1.0f };

    PlateWetLimiter limiter;

    // Sidechain follower and bloom.
    bool sidechainOn = false, sidechainActive = false;
    float sidechainWhoop = 0.0f, sidechainSlosh = 0.0f, sidechainFollow = 0.5f, sidechainBloom = 0.0f;
    float sidechainEnvelope = 0.0f, sidechainPeak = 0.0f;
    float sidechainAttack = 0.0f, sidechainRelease = 0.0f;
    float bloomMultiplier = 1.0f;
    float inputPeak = 0.0f, fastFollower = 0.0f, slowFollower = 0.0f;
    float fastAttack = 0.0f, fastRelease = 0.0f, slowAttack = 0.0f, slowRelease = 0.0f;

    // MIDI.
    bool midiOn = false;
    SmoothedControl bend, wheel;

    float meanDecayFactor = 1.0f;

    // Scratch blocks of one control step.
    alignas (64) std::array<float, controlStep> bankInput {};
    alignas (64) std::array<float, controlStep> wetLeft {};
    alignas (64) std::array<float, controlStep> wetRight {};
    alignas (64) std::array<float, controlStep> outgoingLeft {};
    alignas (64) std::array<float, controlStep> outgoingRight {};

private:
    void resetEngineState() noexcept;
    void setCoefficients() noexcept;
    void updateSidechainTiming() noexcept;
    void controlUpdate() noexcept;
    void takeNewModel() noexcept;
    void renderPiece (const float* inLeft, const float* inRight, float* outLeft, float* outRight, int m,
                      const float* sidechainLeft, const float* sidechainRight) noexcept;
    bool geometryChanged (const PlateSettings& settings) const noexcept;
};

} // namespace kestrilon
