// Cost of an active scrape on the default sheet at 48 kHz in 64-sample frames: the scrape tool
// (its coupled modes at their maximum of 400, the friction solve, the holder, the control step
// with the contact shapes and the bank's scrape weights) against the bank it drives, timed frame
// by frame in the same run. The figure that matters is toolOverBank: what the scrape adds to one
// bank's time.
#include "sheet/bank/ModeBank.h"
#include "tests/sheet/ScrapeTestRig.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <vector>
#include <xmmintrin.h>

using namespace kestrilon::sheet;
using kestrilon::sheet::test::ScrapeRig;

namespace
{
constexpr double fs = 48000.0;
constexpr int frame = ScrapeTool::frameLength;

using Clock = std::chrono::steady_clock;

void flushDenormals()
{
    _mm_setcsr (_mm_getcsr() | 0x8040);
}

void BM_ScrapeActiveDefaultSheet (benchmark::State& state)
{
    flushDenormals();
    const int coupled = (int) state.range (0);
    ScrapeRig rig ({}, coupled);
    rig.tool->setParam (0, 1.0);
    rig.render ((int) fs); // one second in: stick-slip under way, weights swept

    std::vector<double> toolTimes, bankTimes;
    toolTimes.reserve (1 << 20);
    bankTimes.reserve (1 << 20);
    double toolTotal = 0.0, bankTotal = 0.0, worstFrame = 0.0;
    int64_t frames = 0;
    for (auto _ : state)
    {
        std::fill (rig.toolL, rig.toolL + frame, 0.0);
        std::fill (rig.toolR, rig.toolR + frame, 0.0);
        std::fill (rig.bankL, rig.bankL + frame, 0.0f);
        std::fill (rig.bankR, rig.bankR + frame, 0.0f);
        const auto t0 = Clock::now();
        rig.tool->process (*rig.coupling, *rig.model, rig.basis.get(), rig.bank, rig.toolL, rig.toolR, rig.force, frame);
        const auto t1 = Clock::now();
        const float* in[2] = { rig.zero, rig.force };
        float* out[2] = { rig.bankL, rig.bankR };
        rig.bank.process (in, out, frame);
        const auto t2 = Clock::now();
        benchmark::DoNotOptimize (rig.bankL);
        benchmark::DoNotOptimize (rig.toolL);
        const double a = std::chrono::duration<double> (t1 - t0).count();
        const double b = std::chrono::duration<double> (t2 - t1).count();
        toolTotal += a;
        bankTotal += b;
        worstFrame = std::max (worstFrame, a + b);
        if (toolTimes.size() < toolTimes.capacity())
        {
            toolTimes.push_back (a);
            bankTimes.push_back (b);
        }
        ++frames;
    }
    const double audio = (double) frames * frame / fs;
    std::sort (toolTimes.begin(), toolTimes.end());
    state.counters["coupled"] = rig.coupling->coupledCount;
    state.counters["toolOverBank"] = toolTotal / bankTotal;
    state.counters["toolRtFactor"] = audio / toolTotal;
    state.counters["bankRtFactor"] = audio / bankTotal;
    state.counters["bothRtFactor"] = audio / (toolTotal + bankTotal);
    state.counters["toolP999FrameUs"] = toolTimes.empty() ? 0.0 : toolTimes[(size_t) ((double) (toolTimes.size() - 1) * 0.999)] * 1e6;
    state.counters["worstFrameUs"] = worstFrame * 1e6;
    state.counters["frameBudgetUs"] = frame / fs * 1e6;
    state.SetLabel (ModeBank::simdTargetName());
}
} // namespace

BENCHMARK (BM_ScrapeActiveDefaultSheet)->Arg (400)->Arg (300)->ArgName ("coupledModes")->MinTime (3.0)->Unit (benchmark::kMicrosecond);
