#include "sheet/bank/ModeBank.h"
#include "sheet/model/SheetBasis.h"
#include "sheet/scrape/ScrapeTool.h"
#include "tests/sheet/ScrapeTestRig.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

using namespace kestrilon::sheet;
using kestrilon::sheet::test::ScrapeRig;

namespace
{
constexpr double twoPi = 6.283185307179586;

/** A model without shapes: low modes at 5 + 3i Hz, high modes 0.1 Hz apart from 160 Hz up. */
std::unique_ptr<SheetModel> ladderModel (int low, int high, double t60 = 0.02)
{
    auto m = std::make_unique<SheetModel>();
    m->lowCount = low;
    m->highCount = high;
    for (int i = 0; i < low; ++i)
    {
        m->lowOmega[i] = twoPi * (5.0 + 3.0 * i);
        m->lowSigma[i] = 0.5;
        m->lowPickupLGain[i] = m->lowPickupRGain[i] = 0.1;
    }
    for (int h = 0; h < high; ++h)
    {
        m->highFrequencyHz[h] = (float) (160.0 + 0.1 * h);
        m->highDampedHz[h] = 160.0 + 0.1 * h;
        m->highT60[h] = t60;
        m->highPickupLGain[h] = m->highPickupRGain[h] = 0.01f;
    }
    for (int k = 0; k < low + high; ++k)
        m->modeEigenIndex[k] = m->modeXIndex[k] = m->modeYIndex[k] = -1;
    return m;
}

int firstAtLeast (const SheetModel& m, float f)
{
    int h = 0;
    while (h < m.highCount && m.highFrequencyHz[h] < f)
        ++h;
    return h;
}

struct LadderRig
{
    std::unique_ptr<SheetModel> model;
    std::unique_ptr<ScrapeCoupling> cp = std::make_unique<ScrapeCoupling>();
    std::unique_ptr<ScrapeTool> tool = std::make_unique<ScrapeTool>();
    ModeBank bank;
    double L[64] {}, R[64] {};
    float force[64] {};

    LadderRig (int low, int high, int coupled)
        : model (ladderModel (low, high))
    {
        ModeBankConfig c;
        c.maxModes = SheetModel::modeCapacity;
        c.inputs = 2;
        bank.prepare (c);
        bank.resize (high);
        tool->setCoupledModeCount (coupled);
        tool->loadModel (*cp, *model, true);
    }

    void frame() { tool->process (*cp, *model, nullptr, bank, L, R, force, 64); }

    void ringEveryWindowSlot()
    {
        for (int s = cp->coupledLowCount; s < cp->coupledCount; ++s)
            cp->q[s] = 1e-3;
        cp->active = true;
    }
};
} // namespace

TEST (ScrapeCoupling, OverdampedModeFollowsTheTwoRealExponentials)
{
    auto m = ladderModel (1, 0);
    m->lowOmega[0] = 100.0;
    m->lowSigma[0] = 250.0;
    m->palmDamping[0] = 50.0; // the palm flag makes it sigma 300
    ScrapeCoupling c;
    const double fs = 48000.0, T = 1.0 / fs;
    loadCoupledMode (c, *m, 0, 0, 1, fs);

    const double sigma = 300.0, w0 = 100.0;
    const double r1 = -sigma + std::sqrt (sigma * sigma - w0 * w0), r2 = -sigma - std::sqrt (sigma * sigma - w0 * w0);
    const double e1 = std::exp (r1 * T), e2 = std::exp (r2 * T);
    EXPECT_NEAR (c.phi11[0], (r2 * e1 - r1 * e2) / (r2 - r1), 1e-13);
    EXPECT_NEAR (c.phi21[0], r1 * r2 * (e1 - e2) / (r2 - r1), 1e-9);
    EXPECT_NEAR (c.phi12[0], (e1 - e2) / (r1 - r2), 1e-15);
    EXPECT_NEAR (c.phi22[0], (r1 * e1 - r2 * e2) / (r1 - r2), 1e-13);
    EXPECT_EQ (c.velResponse[0], c.phi12[0]);
    // From rest under a unit force, to third order: x = T^2 / 2 - sigma T^3 / 3.
    EXPECT_NEAR (c.dispResponse[0], 0.5 * T * T * (1.0 - 2.0 * sigma * T / 3.0), 1e-5 * T * T);
    EXPECT_EQ (c.omegaSquared[0], 1e4);
    EXPECT_FALSE (c.audible[0]); // 100 rad/s is below 20 Hz
    EXPECT_EQ (c.modeIndex[0], 0);

    // A high mode keeps its damped frequency: omega0^2 = (2 pi fd)^2 + sigma^2, sigma from T60.
    auto h = ladderModel (0, 1, 0.5);
    loadCoupledMode (c, *h, 3, 0, 0, fs);
    const double s = 6.907755278982137 / 0.5;
    EXPECT_NEAR (c.omegaSquared[3], std::pow (twoPi * 160.0, 2) + s * s, 1e-6);
    EXPECT_TRUE (c.audible[3]);
    // The slot state is untouched by a load.
    c.q[3] = 0.25;
    loadCoupledMode (c, *h, 3, 0, 0, fs);
    EXPECT_EQ (c.q[3], 0.25);
}

TEST (ScrapeCoupling, WindowSitsInTheHalfOctaveBandAroundTheHolder)
{
    LadderRig r (48, 5000, 300);
    const ScrapeCoupling& c = *r.cp;
    EXPECT_EQ (c.coupledCount, 300);
    EXPECT_EQ (c.coupledLowCount, 48);
    EXPECT_EQ (c.windowSize, 252);
    // 360 Hz holder: band 254.6..509.1 Hz holds far more than 252 modes, so the window is centred
    // on the holder's frequency inside it.
    const int lo = firstAtLeast (*r.model, (float) (360.0 / std::sqrt (2.0)));
    const int at = firstAtLeast (*r.model, 360.0f);
    EXPECT_NEAR (r.model->highFrequencyHz[lo], 254.56, 0.1);
    EXPECT_EQ (c.windowStart, at - 126);
    for (int i = 0; i < 48; ++i)
        EXPECT_EQ (c.modeIndex[i], i);
    for (int h = c.windowStart; h < c.windowStart + c.windowSize; ++h)
        EXPECT_EQ (c.modeIndex[48 + h % 252], 48 + h) << h;
    for (int i = 300; i < 400; ++i)
    {
        EXPECT_EQ (c.phi11[i], 1.0);
        EXPECT_EQ (c.velResponse[i], 0.0);
    }
    EXPECT_FALSE (c.active);
    EXPECT_FALSE (c.weightsModified);

    // Edge cases: no room for a window, a window wider than the high modes.
    LadderRig lowOnly (48, 5000, 48);
    EXPECT_EQ (lowOnly.cp->windowSize, 0);
    EXPECT_EQ (lowOnly.cp->windowStart, 0);
    LadderRig all (48, 100, 300);
    EXPECT_EQ (all.cp->coupledCount, 148);
    EXPECT_EQ (all.cp->windowStart, 0);
    all.ringEveryWindowSlot();
    kestrilon::ScrapeControls k;
    k.malletGive = 2000.0;
    all.tool->setControls (k);
    all.frame();
    EXPECT_EQ (all.cp->windowStart, 0);
}

TEST (ScrapeCoupling, WindowSlidesThirtyTwoModesPerStepAndKeepsRingingModes)
{
    LadderRig r (48, 5000, 300);
    ScrapeCoupling& c = *r.cp;
    const int start = c.windowStart;
    r.ringEveryWindowSlot();
    kestrilon::ScrapeControls k;
    k.malletGive = 1000.0; // the band lies above every mode: the window goes to the top
    r.tool->setControls (k);

    r.frame();
    EXPECT_EQ (c.windowStart, start + 32);
    EXPECT_EQ (c.lingerCount, 32);
    r.frame();
    EXPECT_EQ (c.windowStart, start + 64);
    EXPECT_EQ (c.lingerCount, 64); // min(400 - 300, 64)
    r.frame();
    EXPECT_EQ (c.windowStart, start + 96);
    EXPECT_EQ (c.lingerCount, 64); // full: the quietest lingering modes were replaced
    for (int h = c.windowStart; h < c.windowStart + c.windowSize; ++h)
        ASSERT_EQ (c.modeIndex[48 + h % 252], 48 + h) << h;
    for (int i = 300; i < 364; ++i)
    {
        EXPECT_GE (c.modeIndex[i], 48 + start);
        EXPECT_LT (c.modeIndex[i], 48 + start + 96);
        EXPECT_FALSE (c.audible[i]);
        EXPECT_EQ (c.rawShape[i], 0.0);
    }

    // The 20 ms modes die away: the lingering ones are dropped as they fall below the threshold.
    for (int f = 0; f < 150; ++f)
        r.frame();
    EXPECT_EQ (c.lingerCount, 0);

    // Silent slots no longer pin the window: the next step jumps straight to the band.
    clearScrapeCoupling (c);
    EXPECT_FALSE (c.active);
    r.frame();
    EXPECT_EQ (c.windowStart, 5000 - 252);
}

TEST (ScrapeCoupling, BeamValuesMatchTheBasisFunctions)
{
    ScrapeTool tool;
    static double values[1024];
    for (const bool freeBeams : { true, false })
        for (const double L : { 0.6, 1.2 })
            for (const double x : { 0.0, 0.13, 0.5, 0.871, 1.0 })
            {
                beamValuesAt (freeBeams, tool.windowState().beamTable, 1024, L, x, values);
                for (const int i : { 0, 1, 2, 5, 11, 12, 13, 40, 200, 700, 1023 })
                {
                    const double ref = beamFunction (freeBeams, i, L, x * L, 0);
                    EXPECT_NEAR (values[i], ref, 1e-9 * (1.0 + std::fabs (ref))) << freeBeams << " " << L << " " << x << " " << i;
                }
            }
    // Outside 0..1 clamps, NaN is the middle.
    beamValuesAt (true, tool.windowState().beamTable, 8, 0.6, std::nan (""), values);
    EXPECT_NEAR (values[3], beamFunction (true, 3, 0.6, 0.3, 0), 1e-12);
}

TEST (ScrapeCoupling, ContactShapesAndBasisMatch)
{
    ScrapeRig rig;
    const SheetModel& m = *rig.model;
    ASSERT_TRUE (basisMatchesModel (m, rig.basis.get()));
    EXPECT_FALSE (basisMatchesModel (m, nullptr));
    {
        auto other = std::make_unique<PackedBasis>();
        packBasisForAudio (*rig.builder.basis(), m.basisVersion + 1, *other);
        EXPECT_FALSE (basisMatchesModel (m, other.get()));
        packBasisForAudio (*rig.builder.basis(), m.basisVersion, *other);
        other->valid = 0;
        EXPECT_FALSE (basisMatchesModel (m, other.get()));
    }

    // Scrape a little so that the tool computes its contact tables, then compare its shapes with
    // the basis evaluated directly at the contact point.
    rig.tool->setParam (0, 1.0);
    rig.render (256);
    ScrapeTool& t = *rig.tool;
    const SheetModalBasis& b = *rig.builder.basis();
    std::vector<double> xs (b.basisNx), ys (b.basisNy);
    for (int i = 0; i < b.basisNx; ++i)
        xs[i] = beamFunction (m.freeBeams != 0, i, m.lengthX, t.motionState().contactX * m.lengthX, 0);
    for (int j = 0; j < b.basisNy; ++j)
        ys[j] = beamFunction (m.freeBeams != 0, j, m.lengthY, t.motionState().contactY * m.lengthY, 0);
    int ritz = 0, analytic = 0;
    for (int k = 0; k < m.modeCount(); k += 7)
    {
        const int e = m.modeEigenIndex[k];
        double ref = 0.0;
        if (e >= 0)
        {
            ref = m.modalScale * projectModeAtPoint (b, e, xs.data(), ys.data());
            ++ritz;
        }
        else
        {
            ref = m.modalScale * beamFunction (m.freeBeams != 0, m.modeXIndex[k], m.lengthX, t.motionState().contactX * m.lengthX, 0)
                * beamFunction (m.freeBeams != 0, m.modeYIndex[k], m.lengthY, t.motionState().contactY * m.lengthY, 0);
            ++analytic;
        }
        const double got = t.modeShapeAtContact (m, rig.basis.get(), k);
        EXPECT_NEAR (got, ref, 1e-4 * m.modalScale * 4.0) << k;
        if (e >= 0)
        {
            EXPECT_EQ (t.modeShapeAtContact (m, nullptr, k), 0.0);
        }
    }
    EXPECT_GT (ritz, 10);
    EXPECT_GT (analytic, 10);
}

TEST (ScrapeCoupling, EveryFrameHasTheShapesOfItsOwnContactPoint)
{
    // Shapes of later frames are taken ahead along the foreseen motion; whatever the player does
    // in between, each frame must end up with the shapes at its own contact point.
    ScrapeRig rig ({}, ScrapeTool::maxCoupledModes);
    const SheetModel& m = *rig.model;
    ScrapeTool& t = *rig.tool;
    const ScrapeCoupling& c = *rig.coupling;
    const SheetModalBasis& b = *rig.builder.basis();
    std::vector<double> xs (b.basisNx), ys (b.basisNy);
    kestrilon::ScrapeControls controls;
    t.setParam (0, 1.0);
    int frames = 0, foreseen = 0;
    for (int f = 0; f < 1200; ++f)
    {
        if (f == 200)
            t.setParam (1, 0.4); // level change: the speed ramps
        if (f >= 300 && f < 500 && f % 7 == 0)
            t.setGesture (true, 0.3 + 0.001 * f, 0.4 - 0.0005 * f);
        if (f == 500)
            t.setGesture (false, 0.6, 0.2);
        if (f == 600)
            t.startProgram (0.8);
        if (f == 700)
        {
            controls.malletGive = 900.0; // the window slides
            t.setControls (controls);
        }
        if (f == 800)
            t.stopProgram();
        rig.useBasis = ! (f >= 900 && f < 905); // the engine's basis missing for a few frames
        rig.render (ScrapeTool::frameLength);
        if (! rig.useBasis)
            continue;
        ++frames;
        if (t.windowState().nowTables > 0)
            ++foreseen;
        // The frame's tables are those of the motion's contact point, and the shapes those of the
        // tables; every tenth slot also against the basis evaluated there directly.
        const double x = t.motionState().contactX, y = t.motionState().contactY;
        ASSERT_EQ (t.windowState().now().contactX, x) << f;
        ASSERT_EQ (t.windowState().now().contactY, y) << f;
        for (int i = 0; i < b.basisNx; ++i)
            xs[i] = beamFunction (m.freeBeams != 0, i, m.lengthX, x * m.lengthX, 0);
        for (int j = 0; j < b.basisNy; ++j)
            ys[j] = beamFunction (m.freeBeams != 0, j, m.lengthY, y * m.lengthY, 0);
        for (int j = 0; j < c.coupledCount; ++j)
        {
            if (! c.audible[j])
                continue;
            ASSERT_EQ (c.rawShape[j], t.modeShapeAtContact (m, rig.basis.get(), c.modeIndex[j])) << f << " " << j;
            const int e = m.modeEigenIndex[c.modeIndex[j]];
            if (j % 10 == 0 && e >= 0)
            {
                ASSERT_NEAR (c.rawShape[j], m.modalScale * projectModeAtPoint (b, e, xs.data(), ys.data()), 4e-4 * m.modalScale) << f << " " << j;
            }
        }
    }
    // The free scrape and the programme move as foreseen most of the time.
    EXPECT_GT (foreseen, frames / 2);
}

TEST (ScrapeCoupling, BankScrapeWeightsFollowTheContactAndAreRestored)
{
    ScrapeRig rig;
    const SheetModel& m = *rig.model;
    ScrapeCoupling& c = *rig.coupling;
    rig.tool->setParam (0, 1.0);
    rig.render (4800);
    ASSERT_TRUE (c.weightsModified);
    ASSERT_TRUE (c.active);

    // Bank weights are the shape at the contact times the unit coefficient outside the window,
    // 0 inside it; the bank holds exactly what the coupling records.
    int nonZero = 0;
    const int m1 = std::min (rig.bank.modeCount(), m.highCount);
    for (int k = 0; k < m1; ++k)
    {
        ASSERT_EQ (rig.bank.inputGain (1, k), c.scrapeWeight[k]) << k;
        const bool inWindow = k >= c.windowStart && k < c.windowStart + c.windowSize;
        if (inWindow || m.highDampedHz[k] < 20.0)
            ASSERT_EQ (c.scrapeWeight[k], 0.0f) << k;
        else if (c.scrapeWeight[k] != 0.0f)
            ++nonZero;
        ASSERT_EQ (rig.bank.inputGain (0, k), m.highStrikeCoef[k]);
    }
    EXPECT_GT (nonZero, m1 / 2);
    // The last sweep ran at most 512 samples ago; the contact moved less than 0.2 mm since.
    for (int k = c.windowStart + c.windowSize; k < m1; k += 97)
    {
        const double w = rig.tool->modeShapeAtContact (m, rig.basis.get(), m.lowCount + k) * m.highUnitCoef[k];
        EXPECT_NEAR (c.scrapeWeight[k], w, 0.02 * std::fabs (m.modalScale * m.highUnitCoef[k]) + 1e-9) << k;
    }

    // The engine's silencing of a bank: coupling cleared, weights back to 0.
    rig.bank.clear();
    clearScrapeCoupling (c);
    rig.tool->restoreScrapeWeights (c, m, rig.bank);
    EXPECT_FALSE (c.weightsModified);
    EXPECT_FALSE (c.active);
    EXPECT_EQ (c.lingerCount, 0);
    for (int i = 0; i < ScrapeCoupling::slotCapacity; ++i)
        ASSERT_TRUE (c.q[i] == 0.0 && c.p[i] == 0.0);
    for (int k = 0; k < m1; ++k)
    {
        ASSERT_EQ (c.scrapeWeight[k], 0.0f);
        ASSERT_EQ (rig.bank.inputGain (1, k), 0.0f);
        ASSERT_EQ (rig.bank.inputGain (0, k), m.highStrikeCoef[k]);
    }
}

TEST (ScrapeCoupling, FreeRingingIsTheDampedOscillatorsVelocity)
{
    LadderRig r (48, 5000, 300);
    ScrapeCoupling& c = *r.cp;
    c.q[5] = 1e-3; // low mode 5: 20 Hz, sigma 0.5
    std::vector<double> L (4800, 0.0), R (4800, 0.0);
    r.tool->ringCoupledModes (c, L.data(), R.data(), 4800);
    const double w0 = twoPi * 20.0, s = 0.5, wd = std::sqrt (w0 * w0 - s * s);
    for (int i = 0; i < 4800; i += 37)
    {
        const double t = (i + 1) / 48000.0;
        const double v = -w0 * w0 / wd * std::exp (-s * t) * std::sin (wd * t) * 1e-3;
        ASSERT_NEAR (L[i], v * 0.1 * 12.5, 1e-9) << i;
        ASSERT_EQ (L[i], R[i]);
    }
    // A non-finite state clears the slots and adds nothing.
    c.p[7] = std::nan ("");
    std::vector<double> M (64, 0.0);
    r.tool->ringCoupledModes (c, M.data(), M.data(), 64);
    EXPECT_EQ (M[0], 0.0);
    EXPECT_EQ (c.q[5], 0.0);
    EXPECT_FALSE (c.active);
}
