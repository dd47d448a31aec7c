#pragma once

#include <array>
#include <atomic>
#include <cstdint>

namespace kestrilon
{

/** What the audio thread leaves for the editor once per block: meters, the wet limiter's gain,
    the water and orbit motion of the sounding plates and the sidechain's drives. Each field has
    one writer (the audio thread) and is written and read with relaxed order; a reader may see
    fields from different blocks. */
struct PlateTelemetry
{
    std::atomic<float> limiterGain { 1.0f };        // 1 while the limiter is idle
    std::atomic<float> sloshX { 0.5f };             // water position 0..1
    std::atomic<float> sloshY { 0.75f };            // water depth 0.5..1
    std::atomic<float> orbitPhase { 0.0f };         // radians
    std::atomic<float> sidechainWhoopDrive { 0.0f };
    std::atomic<float> sidechainSloshDrive { 0.0f };
    std::atomic<float> inRms { 0.0f };              // linear, both input channels
    std::atomic<float> inPeak { 0.0f };
    std::atomic<float> outRms { 0.0f };             // linear, both output channels
    std::atomic<float> outPeak { 0.0f };
};

/** The spectrum analyser's window of the processed output: the audio thread fills a FIFO of 2048
    samples per channel and, at the first sample of the next window, copies it to the hand-off
    buffers when the editor has taken the previous one (`ready` clear); otherwise the window is
    dropped. The editor reads the hand-off buffers only while `ready` is set, then clears it. */
struct AnalyserHandoff
{
    static constexpr int windowSize = 2048;
    using Window = std::array<float, windowSize>;

    Window fifoLeft {}, fifoRight {};            // audio thread only
    int32_t fifoIndex = 0;                       // audio thread only, 0..2048
    Window handoffLeft {}, handoffRight {};      // audio thread while !ready, editor while ready
    std::atomic<bool> ready { false };
    std::atomic<double> sampleRate { 48000.0 };  // relaxed; written while no block runs
};

static_assert (std::atomic<float>::is_always_lock_free, "telemetry needs lock-free floats");
static_assert (std::atomic<double>::is_always_lock_free, "the analyser rate needs a lock-free double");

/** Adds one output sample pair to the FIFO, handing the full window over first when one is
    complete. Audio thread; at most two 2048-float copies, no allocation. */
void pushAnalyserSample (AnalyserHandoff& analyser, float left, float right) noexcept;

/** Copies the newest handed-over window into left and right (2048 floats each) and frees the
    hand-off for the next one; false when no window was waiting. Editor thread; no lock. */
bool takeAnalyserSnapshot (AnalyserHandoff& analyser, float* left, float* right) noexcept;

/** Restarts the FIFO fill at its first sample; the hand-off, `ready` and the rate keep their
    values. Called while no block runs (prepare, reset). */
void resetAnalyser (AnalyserHandoff& analyser) noexcept;

} // namespace kestrilon
