// Real-time cost of the instrument's whole audio callback at 48 kHz in 512-sample blocks with the
// default programme, beside a second engine that renders the very events the callback handed to
// its own: the difference is what the callback adds (settings, hand-overs, MIDI and requests to
// events) over the engine. (a) one struck note ringing; (b) 64 note-ons and 16 controllers in
// every block. Times are this thread's CPU time.
#include "bench/BenchClock.h"
#include "bench/JuceForBench.h"
#include "instrument/SheetProcessor.h"
#include "sheet/bank/ModeBank.h"
#include "sheet/engine/SheetEngine.h"
#include "sheet/scrape/ScrapeTool.h"
#include "sheet/shake/ShakeModel.h"
#include "sheet/shake/ShakeModelCompiler.h"
#include "sheet/worker/SheetModelWorker.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <memory>
#include <vector>

using namespace kestrilon;

namespace
{

constexpr double fs = 48000.0;
constexpr int block = 512;

using kestrilon::bench::threadSeconds;

enum Scenario { ringing, busy };

void runCallback (benchmark::State& state, Scenario scenario)
{
    kestrilon::bench::initialiseJuce();

    auto processor = std::make_unique<SheetProcessor>();
    processor->setCurrentProgram (0);
    // Prepared as for a bounce, so the key slots are built before the first block; then live.
    processor->setNonRealtime (true);
    processor->prepareToPlay (fs, block);
    processor->setNonRealtime (false);

    // The twin engine: the same sheet, scrape basis, strike tables, shake model and level.
    const SheetSettings settings = readSheetSettings (processor->sheetParameterRefs());
    auto twin = std::make_unique<sheet::SheetEngine>();
    twin->prepare (fs, block);
    // Built as the processor builds its first model, the scrape tool's basis included.
    auto builder = std::make_unique<sheet::SheetModelWorker>();
    auto params = sheet::makeSheetModelParams (settings, fs);
    params.version = 1;
    if (builder->buildNow (params, twin->incomingModel(), twin.get()))
        twin->installModel();
    twin->scrapeTool().setControls (settings.scrape);
    twin->setOutputLevel (settings.outputLevel, true);
    twin->buildStrikeTableNow (settings.beater, (float) settings.hardness);
    twin->buildKeySlotsNow ((float) settings.hardness);
    twin->shakeModel().compileNow (sheet::makeShakeModelParams (settings, fs));

    juce::AudioBuffer<float> audio (2, block);
    std::vector<float> left (block), right (block);
    juce::MidiBuffer midi;
    midi.ensureSize (4096);
    std::array<SheetEvent, 88> events {};
    int eventCount = 0;

    std::vector<double> callbackTimes, engineTimes;
    callbackTimes.reserve (1 << 16);
    engineTimes.reserve (1 << 16);
    int64_t blocks = 0;

    for (auto _ : state)
    {
        midi.clear();
        if (scenario == ringing && blocks % 940 == 0) // struck again every 10 s
            midi.addEvent (juce::MidiMessage::noteOn (1, 41, (juce::uint8) 110), 17);
        if (scenario == busy)
        {
            for (int k = 0; k < 64; ++k)
                midi.addEvent (juce::MidiMessage::noteOn (1, 36 + k % 12, (juce::uint8) (40 + k)), k * 8);
            for (int k = 0; k < 16; ++k)
                midi.addEvent (juce::MidiMessage::controllerEvent (1, 1, k * 8), k * 32);
        }

        // The twin renders the previous block's events first, so neither always runs with the
        // other's data freshly evicted.
        const double t2 = threadSeconds();
        twin->render (left.data(), right.data(), block, events.data(), eventCount);
        const double t3 = threadSeconds();
        const double t0 = threadSeconds();
        processor->processBlock (audio, midi);
        const double t1 = threadSeconds();
        eventCount = processor->copyBlockEvents (events.data(), (int) events.size());

        benchmark::DoNotOptimize (audio.getReadPointer (0));
        benchmark::DoNotOptimize (left.data());
        if (callbackTimes.size() < callbackTimes.capacity())
        {
            callbackTimes.push_back (t1 - t0);
            engineTimes.push_back (t3 - t2);
        }
        ++blocks;
    }

    double callbackSeconds = 0.0, engineSeconds = 0.0;
    for (size_t i = 0; i < callbackTimes.size(); ++i)
    {
        callbackSeconds += callbackTimes[i];
        engineSeconds += engineTimes[i];
    }
    const double audioSeconds = (double) callbackTimes.size() * block / fs;
    std::sort (callbackTimes.begin(), callbackTimes.end());
    state.counters["rtFactor"] = audioSeconds / std::max (callbackSeconds, 1e-12);
    state.counters["engineRtFactor"] = audioSeconds / std::max (engineSeconds, 1e-12);
    state.counters["callbackOverEnginePct"] = 100.0 * (callbackSeconds - engineSeconds) / std::max (engineSeconds, 1e-12);
    state.counters["worstOfBudgetPct"] = callbackTimes.empty() ? 0.0 : 100.0 * callbackTimes.back() / (block / fs);
    state.SetLabel (sheet::ModeBank::simdTargetName());
    processor->releaseResources();
}

void BM_CallbackOneNoteRinging (benchmark::State& s) { runCallback (s, ringing); }
void BM_CallbackBusyBlocks (benchmark::State& s) { runCallback (s, busy); }

} // namespace

BENCHMARK (BM_CallbackOneNoteRinging)->Iterations (940 * 2)->UseRealTime();
BENCHMARK (BM_CallbackBusyBlocks)->Iterations (940)->UseRealTime();

namespace
{
// The event building alone, with the busy block's MIDI.
void BM_EventQueuesBusyBlock (benchmark::State& state)
{
    InstrumentEventQueues queues;
    EventPanel panel;
    std::array<std::array<uint8_t, 3>, 80> midi {};
    for (int k = 0; k < 64; ++k)
        midi[(size_t) k] = { 0x90, (uint8_t) (36 + k % 12), (uint8_t) (40 + k) };
    for (int k = 0; k < 16; ++k)
        midi[(size_t) (64 + k)] = { 0xb0, 1, (uint8_t) (k * 8) };
    for (auto _ : state)
    {
        queues.beginBlock (block, panel);
        queues.updatePlayMode();
        for (int k = 0; k < 64; ++k)
            queues.handleMidi (midi[(size_t) k].data(), 3, k * 8);
        for (int k = 0; k < 16; ++k)
            queues.handleMidi (midi[(size_t) (64 + k)].data(), 3, k * 32);
        queues.endBlock();
        benchmark::DoNotOptimize (queues.events());
    }
}
} // namespace

BENCHMARK (BM_EventQueuesBusyBlock);
