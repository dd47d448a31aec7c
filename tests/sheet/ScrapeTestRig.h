#pragma once

#include "sheet/bank/ModeBank.h"
#include "sheet/model/SheetModelBuilder.h"
#include "sheet/scrape/ScrapeTool.h"

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <vector>

namespace kestrilon::sheet::test
{

/** A built sheet, its packed basis, one bank loaded with the high modes the way the engine loads
    them, its coupling and a scrape tool: the tool's surroundings for tests and benchmarks. */
struct ScrapeRig
{
    SheetModelBuilder builder;
    std::unique_ptr<SheetModel> model = std::make_unique<SheetModel>();
    std::unique_ptr<PackedBasis> basis = std::make_unique<PackedBasis>();
    std::unique_ptr<ScrapeCoupling> coupling = std::make_unique<ScrapeCoupling>();
    std::unique_ptr<ScrapeTool> tool = std::make_unique<ScrapeTool>();
    ModeBank bank;
    bool useBasis = true;

    float force[ScrapeTool::frameLength] {};
    float zero[ScrapeTool::frameLength] {};
    float bankL[ScrapeTool::frameLength] {};
    float bankR[ScrapeTool::frameLength] {};
    double toolL[ScrapeTool::frameLength] {};
    double toolR[ScrapeTool::frameLength] {};

    explicit ScrapeRig (const SheetModelParams& params = {}, int coupledModes = 300)
    {
        if (! buildSheetModel (builder, params, *model, nullptr) || builder.basis() == nullptr)
            throw std::runtime_error ("sheet model did not build");
        packBasisForAudio (*builder.basis(), model->basisVersion, *basis);
        ModeBankConfig config;
        config.sampleRate = params.sampleRate;
        config.maxModes = SheetModel::modeCapacity;
        config.inputs = 2;
        config.outputs = 2;
        bank.prepare (config);
        tool->prepare (params.sampleRate);
        tool->setCoupledModeCount (coupledModes);
        loadModel();
    }

    /** The engine's model load: coupled set first, then every high mode with a scrape weight of 0. */
    void loadModel()
    {
        tool->loadModel (*coupling, *model, true);
        bank.resize (model->highCount);
        for (int k = 0; k < model->highCount; ++k)
        {
            const float in[2] = { model->highStrikeCoef[k], coupling->scrapeWeight[k] };
            const float out[2] = { model->highPickupLGain[k], model->highPickupRGain[k] };
            bank.setMode (k, model->highDampedHz[k], model->highT60[k], in, out);
        }
        tool->requestFullRefresh();
    }

    /** Runs only the tool for n samples (the bank is not rendered): for motion and timing. */
    void step (int n)
    {
        for (int done = 0; done < n;)
        {
            const int c = std::min<int> (tool->samplesToFrameEnd(), n - done);
            std::fill (toolL, toolL + c, 0.0);
            std::fill (toolR, toolR + c, 0.0);
            tool->process (*coupling, *model, useBasis ? basis.get() : nullptr, bank, toolL, toolR, force, c);
            done += c;
        }
    }

    /** Renders n samples through the tool and the bank in pieces on the tool's 64-sample grid;
        left/right (if given, at least n long) receive the sum of both. */
    void render (int n, float* left = nullptr, float* right = nullptr)
    {
        for (int done = 0; done < n;)
        {
            const int c = std::min<int> (tool->samplesToFrameEnd(), n - done);
            std::fill (toolL, toolL + c, 0.0);
            std::fill (toolR, toolR + c, 0.0);
            std::fill (bankL, bankL + c, 0.0f);
            std::fill (bankR, bankR + c, 0.0f);
            tool->process (*coupling, *model, useBasis ? basis.get() : nullptr, bank, toolL, toolR, force, c);
            const float* in[2] = { zero, force };
            float* out[2] = { bankL, bankR };
            bank.process (in, out, c);
            if (left != nullptr)
                for (int i = 0; i < c; ++i)
                {
                    left[done + i] = (float) toolL[i] + bankL[i];
                    right[done + i] = (float) toolR[i] + bankR[i];
                }
            done += c;
        }
    }
};

} // namespace kestrilon::sheet::test
