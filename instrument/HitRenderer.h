#pragma once

#include "core/SheetEvent.h"
#include "core/SheetSettings.h"
#include "sheet/shake/ShakeModelCompiler.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace kestrilon
{

/** A sheet event at an absolute time of a render: samples from its start. The engine event made
    from it has slot 0 and no damping flags. */
struct TimedSheetEvent
{
    int64_t time = 0;
    bool reset = false;
    StrikeDescriptor strike;
    int32_t type = (int32_t) SheetEventType::Play;
    float value = 0.0f;
    float x = 0.5f;
    float y = 0.5f;
    int32_t shake = (int32_t) ShakeControl::none;
};

/** One offline render of the sheet on a private engine: nothing of the processor takes part and
    nothing of it is heard. Runs on the calling thread (the export thread), as fast as it can. */
struct HitRenderJob
{
    SheetSettings settings;
    double sampleRate = 48000.0;
    int64_t totalSamples = 48000;  // per channel
    int32_t blockSize = 512;
    std::vector<TimedSheetEvent> events;
    int32_t coupledModes = 300;    // low modes coupled to the scrape tool (the tool clamps to 48..400)
    /** Asked before every block; true stops the render. May be empty. */
    std::function<bool()> cancel;
    /** The shake model at the full rate, without its cost cap and at its louder gain. */
    bool fullThunder = false;
    /** Called after every block with the fraction done, (0..1]. May be empty. */
    std::function<void (double)> progress;
    /** Polled inside the sheet model's build, which no block boundary interrupts; raised, the
        render ends with false. Null: never. */
    const std::atomic<bool>* buildCancel = nullptr;

    /** Resizes left and right to totalSamples and renders into them. True when the whole length was
        rendered; false when no sheet model could be built (nothing rendered) or the render was
        cancelled (the blocks before stay, the rest is 0). */
    bool run (std::vector<float>& left, std::vector<float>& right) const;
};

/** The shake model's record for a job, or none when the job needs no shake model: no shake amount
    and no shake control among its events, or a sheet not hung from its bar. "Full thunder" runs the
    model at the render rate (divisor round (rate / 48000), at least 1) without its cost cap. Pure. */
std::optional<sheet::ShakeModelParams> hitShakeParams (const HitRenderJob& job);

/** One hit of the settings' gesture (strike, pluck or the designed scrape of slot 0) at time 0 with
    the velocity, rendered for seconds (0 or less: no samples) at sampleRate. True when the whole
    length was rendered; false when no model builds or cancel returned true. Calling thread. */
bool renderHit (const SheetSettings& settings, double sampleRate, double seconds, float velocity,
                std::vector<float>& left, std::vector<float>& right, std::function<bool()> cancel,
                bool fullThunder, std::function<void (double)> progress,
                const std::atomic<bool>* buildCancel = nullptr);

/** The largest absolute value of both channels raised 4x by the shared polyphase interpolator
    (each channel from an empty history, nothing pushed after its last sample). NaN never becomes
    the peak. Allocates; any thread but the audio thread. */
double measureTruePeak (const std::vector<float>& left, const std::vector<float>& right);

/** Scales both channels so that their true peak sits just under ceilingDb; returns the reduction in
    dB. A render at or under the ceiling, silent or with a non-finite peak is left as it is (0):
    nothing is ever raised. */
double normaliseToCeiling (std::vector<float>& left, std::vector<float>& right, double ceilingDb);

/** Writes the frames both channels have (the shorter length) as a stereo 24-bit PCM WAV file,
    replacing whatever was at that path. False when the file cannot be opened, the writer cannot be
    made or the write fails (the old file is gone by then). */
bool writeStereoWav (const juce::File& file, const std::vector<float>& left, const std::vector<float>& right,
                     double sampleRate);

} // namespace kestrilon
