// Model build times: a full re-solve of the default sheet, a rebuild that keeps the basis, and the
// largest basis the parameter ranges allow. One thread; the solve is the cost.
#include "sheet/model/GeneralizedEigen.h"
#include "sheet/model/SheetModelBuilder.h"

#include <benchmark/benchmark.h>

#include <Eigen/Core>

#include <memory>
#include <string>

using namespace kestrilon::sheet;

namespace
{
SheetModelParams defaultSheet()
{
    return makeSheetModelParams (kestrilon::SheetSettings {}, 48000.0);
}

/** Width, height and mounting with the most basis functions, on a 5 cm grid of the ranges. */
SheetModelParams largestBasisSheet()
{
    // The search runs once, on the first call, because the lambda initialises a static; later
    // calls copy the stored result. Fields other than width, height and mounting keep the default
    // sheet's values.
    static const SheetModelParams largest = []
    {
        SheetModelParams best = defaultSheet();
        long bestCount = 0;
        for (int mounting = 0; mounting < 4; ++mounting)
            for (int w = 0; w <= 36; ++w)
                for (int h = w; h <= 36; ++h)
                {
                    // Steps 0 to 36 give 0.2 to 2.0. As h starts at w, the height is never below
                    // the width, which leaves 703 pairs per mounting instead of 1369.
                    const double width = 0.2 + 0.05 * w, height = 0.2 + 0.05 * h;
                    const BasisSize size = chooseBasisSize (width, height, mounting, sheetBasisTarget);
                    // The strict comparison keeps the first of equal counts, so a tie goes to the
                    // lower mounting, then to the smaller width.
                    if ((long) size.nx * size.ny > bestCount)
                    {
                        bestCount = (long) size.nx * size.ny;
                        best.width = width;
                        best.height = height;
                        best.mounting = mounting;
                    }
                }
        return best;
    }();
    return largest;
}

// Reads the basis the builder holds after its last build. Without one the three size counters are
// left out, but the thread count is still reported.
void reportBasis (benchmark::State& state, const SheetModelBuilder& builder)
{
    if (const SheetModalBasis* basis = builder.basis())
    {
        state.counters["basisNx"] = basis->basisNx;
        state.counters["basisNy"] = basis->basisNy;
        state.counters["functions"] = basis->functionCount();
    }
    state.counters["eigenThreads"] = Eigen::nbThreads();
}

std::string instructionSets()
{
    std::string text = std::string ("Eigen ") + Eigen::SimdInstructionSetsInUse();
    if (lapackRouteAvailable())
        text += std::string (", OpenBLAS ") + blasCoreName();
    return text;
}

// Each iteration gets a new builder, so no basis carries over and the whole solve is timed. The
// pointer sits outside the loop because reportBasis needs the last builder afterwards; the model
// record is allocated once and refilled.
void fullBuild (benchmark::State& state, const SheetModelParams& params)
{
    auto model = std::make_unique<SheetModel>();
    std::unique_ptr<SheetModelBuilder> builder;
    for (auto _ : state)
    {
        builder = std::make_unique<SheetModelBuilder>();
        if (! buildSheetModel (*builder, params, *model, nullptr))
            state.SkipWithError ("build failed");
        benchmark::DoNotOptimize (model->lowOmega[0]);
    }
    reportBasis (state, *builder);
    state.counters["modes"] = model->modeCount();
}

void BM_DefaultSheetNewBasis (benchmark::State& state)
{
    state.SetLabel (std::string (lapackRouteAvailable() ? "LAPACK route; " : "Eigen route; ") + instructionSets());
    fullBuild (state, defaultSheet());
}

/** The generalised eigen-solve alone on the default sheet's matrices, by each route. */
void solveOnly (benchmark::State& state, EigenRoute route)
{
    Eigen::MatrixXd K0, M0;
    assembleSheetMatrices (sheetBasisSpec (defaultSheet(), sheetBasisTarget), K0, M0);
    Eigen::VectorXd values;
    Eigen::MatrixXd vectors;
    for (auto _ : state)
    {
        // Each solve gets fresh copies of K0 and M0, so whatever it does to K and M cannot reach
        // the next iteration. The pause keeps the copying out of the measured time.
        state.PauseTiming();
        Eigen::MatrixXd K = K0, M = M0;
        state.ResumeTiming();
        solveGeneralizedEigen (K, M, true, route, values, vectors);
        benchmark::DoNotOptimize (values.data());
    }
    state.counters["functions"] = (double) K0.rows();
    state.SetLabel (instructionSets());
}

void BM_DefaultSheetSolveEigen (benchmark::State& state)
{
    solveOnly (state, EigenRoute::eigen);
}

void BM_DefaultSheetSolveLapack (benchmark::State& state)
{
    if (! lapackRouteAvailable())
    {
        // SkipWithError does not leave the function, so the return is what keeps solveOnly from
        // running with a route this build lacks.
        state.SkipWithError ("built without LAPACK");
        return;
    }
    solveOnly (state, EigenRoute::lapack);
}

void BM_DefaultSheetReusedBasis (benchmark::State& state)
{
    auto model = std::make_unique<SheetModel>();
    SheetModelBuilder builder;
    SheetModelParams params = defaultSheet();
    // This untimed build gives the builder its basis, so even the first timed iteration is a
    // rebuild.
    buildSheetModel (builder, params, *model, nullptr);
    int flip = 0;
    for (auto _ : state)
    {
        // A change of metal and thickness: same basis, every mode recomputed.
        params.thickness = (flip & 1) ? 0.5 : 0.6;
        // Even values of flip pair thickness 0.6 with material 1, odd ones 0.5 with material 0, so
        // successive timed builds always differ in both.
        params.material = (flip & 1) ? 0 : 1;
        ++flip;
        if (! buildSheetModel (builder, params, *model, nullptr))
            state.SkipWithError ("build failed");
        benchmark::DoNotOptimize (model->lowOmega[0]);
    }
    reportBasis (state, builder);
    state.counters["modes"] = model->modeCount();
}

void BM_LargestBasisNewBasis (benchmark::State& state)
{
    const SheetModelParams params = largestBasisSheet();
    state.SetLabel ("width " + std::to_string (params.width) + " height " + std::to_string (params.height)
                    + " mounting " + std::to_string (params.mounting));
    fullBuild (state, params);
}
} // namespace

BENCHMARK (BM_DefaultSheetNewBasis)->Unit (benchmark::kMillisecond)->Iterations (5);
// MinTime lets the library choose the iteration count to fill about a second; the other benchmarks
// here run a fixed 3 or 5 iterations.
BENCHMARK (BM_DefaultSheetReusedBasis)->Unit (benchmark::kMillisecond)->MinTime (1.0);
BENCHMARK (BM_LargestBasisNewBasis)->Unit (benchmark::kMillisecond)->Iterations (3);
BENCHMARK (BM_DefaultSheetSolveEigen)->Unit (benchmark::kMillisecond)->Iterations (3);
BENCHMARK (BM_DefaultSheetSolveLapack)->Unit (benchmark::kMillisecond)->Iterations (5);
