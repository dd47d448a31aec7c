#include "instrument/HitRenderer.h"

#include "sheet/engine/SheetEngine.h"
#include "sheet/host/SheetHost.h"
#include "sheet/shake/PolyphaseUpsampler.h"
#include "sheet/shake/ShakeModel.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>

namespace kestrilon
{

namespace
{
    /** Bytes before the first frame of the files writeStereoWav writes: RIFF, WAVE, a 52-byte JUNK
        chunk that keeps room for a 64-bit size chunk, a 16-byte PCM fmt chunk, the data header. */
    constexpr int64_t wavHeaderBytes = 104;
    constexpr int64_t wavFrameBytes = 6; // two 24-bit samples

    bool raised (const std::atomic<bool>* flag) { return flag != nullptr && flag->load(); }

    SheetEvent engineEvent (const TimedSheetEvent& timed, int64_t blockStart)
    {
        SheetEvent e;
        e.offset = (int32_t) std::max<int64_t> (0, timed.time - blockStart);
        e.reset = timed.reset;
        e.strike = timed.strike;
        e.type = timed.type;
        e.value = timed.value;
        e.x = timed.x;
        e.y = timed.y;
        e.shake = timed.shake;
        e.slot = 0;
        e.setFlags = 0;
        e.clearFlags = 0;
        return e;
    }

    double peakOfChannel (const std::vector<float>& channel, bool left)
    {
        // The shared meter takes both channels of one length; each channel here keeps its own.
        const float* data = channel.empty() ? nullptr : channel.data();
        return sheet::truePeak (left ? data : nullptr, left ? nullptr : data, (int) channel.size());
    }
} // namespace

std::optional<sheet::ShakeModelParams> hitShakeParams (const HitRenderJob& job)
{
    const bool shakeControl = std::any_of (job.events.begin(), job.events.end(),
                                           [] (const TimedSheetEvent& e) { return e.shake != 0; });
    const bool wanted = job.settings.shake > 0.0 || shakeControl;
    if (! wanted || job.settings.mounting != 0)
        return std::nullopt;

    // The rate the private engine will run at: a rate that is no rate gives the engine's 48000.
    const double rate = std::isfinite (job.sampleRate) && job.sampleRate > 0.0 ? job.sampleRate : 48000.0;
    auto params = sheet::makeShakeModelParams (job.settings, rate);
    if (job.fullThunder)
    {
        params.rateDivisor = (int32_t) std::clamp (std::round (rate / 48000.0), 1.0, 1.0e6);
        params.noCostBackoff = true;
    }
    return params;
}

bool HitRenderJob::run (std::vector<float>& left, std::vector<float>& right) const
{
    const int block = std::max (1, blockSize);
    const int64_t total = std::max<int64_t> (0, totalSamples);

    // A private host on this thread: no worker, no compile thread, nothing that waits for them.
    auto host = std::make_unique<sheet::SheetHost>();
    sheet::SheetHostSetup setup;
    setup.sampleRate = sampleRate;
    setup.maxBlock = block;
    setup.offline = true;
    setup.startThreads = false;
    setup.programmes[0] = settings.scrapeProgram;
    setup.coupledModes = coupledModes;
    const auto shakeParams = hitShakeParams (*this);
    setup.prepareShake = shakeParams.has_value();
    setup.shakeParams = shakeParams;
    setup.cancel = buildCancel;

    // The hit plays the panel's strike table (key slot -1): the twelve key slots an offline
    // articulation map would build first are of no use here.
    SheetSettings prepared = settings;
    prepared.keyMode = 0;
    host->prepare (prepared, setup);
    if (! host->engine().hasModel() || raised (buildCancel))
        return false;

    sheet::ShakeModel& shake = host->engine().shakeModel();
    if (shakeParams.has_value())
        shake.setGainMode (fullThunder);
    shake.setHeld (true);
    shake.setShake (settings.shake, settings.shakeRate);

    std::vector<TimedSheetEvent> queue = events;
    std::stable_sort (queue.begin(), queue.end(),
                      [] (const TimedSheetEvent& a, const TimedSheetEvent& b) { return a.time < b.time; });
    std::vector<SheetEvent> blockEvents;
    blockEvents.reserve (queue.size());

    left.assign ((size_t) total, 0.0f);
    right.assign ((size_t) total, 0.0f);

    size_t next = 0;
    for (int64_t pos = 0; pos < total; pos += block)
    {
        if (cancel && cancel())
            return false;
        const int n = (int) std::min<int64_t> (block, total - pos);
        blockEvents.clear();
        for (; next < queue.size() && queue[next].time < pos + n; ++next)
            blockEvents.push_back (engineEvent (queue[next], pos));
        host->render (left.data() + pos, right.data() + pos, n, blockEvents.data(), (int) blockEvents.size());
        if (progress)
            progress ((double) (pos + n) / (double) total);
    }
    return true;
}

bool renderHit (const SheetSettings& settings, double sampleRate, double seconds, float velocity,
                std::vector<float>& left, std::vector<float>& right, std::function<bool()> cancel,
                bool fullThunder, std::function<void (double)> progress, const std::atomic<bool>* buildCancel)
{
    HitRenderJob job;
    job.settings = settings;
    job.sampleRate = sampleRate;
    const double length = sampleRate * std::max (seconds, 0.0);
    job.totalSamples = std::isfinite (length) && length > 0.0 ? (int64_t) std::llround (length) : 0;

    TimedSheetEvent hit;
    hit.time = 0;
    hit.strike.kind = settings.gesture; // 0 strike, 1 pluck, 2 the active designed scrape
    hit.strike.beater = settings.beater;
    hit.strike.hardness = (float) settings.hardness;
    hit.strike.velocity = velocity;
    hit.strike.keySlot = -1;
    hit.type = (int32_t) SheetEventType::Play;
    job.events.push_back (hit);

    job.cancel = std::move (cancel);
    job.progress = std::move (progress);
    job.fullThunder = fullThunder;
    job.buildCancel = buildCancel;
    return job.run (left, right);
}

double measureTruePeak (const std::vector<float>& left, const std::vector<float>& right)
{
    return std::max (peakOfChannel (left, true), peakOfChannel (right, false));
}

double normaliseToCeiling (std::vector<float>& left, std::vector<float>& right, double ceilingDb)
{
    const double target = std::pow (10.0, ceilingDb / 20.0);
    const double peak = measureTruePeak (left, right);
    if (! (target < peak) || ! std::isfinite (peak))
        return 0.0;

    const double gain = target / peak * 0.9999;
    for (auto* channel : { &left, &right })
        for (float& sample : *channel)
            sample = (float) ((double) sample * gain);
    return -20.0 * std::log10 (gain);
}

bool writeStereoWav (const juce::File& file, const std::vector<float>& left, const std::vector<float>& right,
                     double sampleRate)
{
    const size_t frames = std::min (left.size(), right.size());
    if (frames > (size_t) std::numeric_limits<int>::max())
        return false;
    const int n = (int) frames;
    juce::AudioBuffer<float> buffer (2, n);
    std::copy_n (left.data(), frames, buffer.getWritePointer (0));
    std::copy_n (right.data(), frames, buffer.getWritePointer (1));

    file.deleteFile();
    auto stream = std::make_unique<juce::FileOutputStream> (file, 32768);
    if (! stream->openedOk())
        return false;

    // The writer owns the stream only when it is made; otherwise the stream is still ours to free.
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream.get(), sampleRate, 2, 24, {}, 0));
    if (writer == nullptr)
        return false;
    stream.release();

    const bool written = writer->writeFromAudioSampleBuffer (buffer, 0, n);
    writer.reset(); // completes the header, flushes and closes the file

    // The stream's last flush and the header go out only when the writer closes, and neither
    // reports a failure (a full disk): the file's length tells.
    return written && file.getSize() == wavHeaderBytes + wavFrameBytes * (int64_t) frames;
}

} // namespace kestrilon
