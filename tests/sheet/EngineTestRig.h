#pragma once

#include "core/SheetEvent.h"
#include "core/SheetSettings.h"
#include "sheet/engine/SheetEngine.h"
#include "sheet/model/SheetModel.h"
#include "sheet/model/SheetModelBuilder.h"

#include <cmath>
#include <memory>
#include <vector>

namespace kestrilon::sheet::test
{

/** A small hand-made model: a few low modes and high modes with plain numbers, steel 0.5 mm.
    thicknessMm changes the modal layout (another thickness is another sheet). */
inline void fillSmallModel (SheetModel& m, int version, double rate = 48000.0, double thicknessMm = 0.5,
                            int damping = 0)
{
    m.version = version;
    m.sampleRate = rate;
    m.params = SheetModelParams {};
    m.params.sampleRate = rate;
    m.params.thickness = thicknessMm;
    m.params.damping = damping;
    m.thicknessMetres = (float) (thicknessMm * 0.001);
    m.lowCount = 4;
    const double lowHz[4] = { 110.0, 187.0, 263.0, 401.0 };
    for (int i = 0; i < m.lowCount; ++i)
    {
        m.lowOmega[i] = 2.0 * M_PI * lowHz[i];
        m.lowSigma[i] = 1.0 + damping;
        m.lowStrikeGain[i] = 0.4 - 0.05 * i;
        m.lowPickupLGain[i] = 0.5 + 0.05 * i;
        m.lowPickupRGain[i] = 0.3 - 0.05 * i;
        m.lowFrequencyHz[i] = (float) lowHz[i];
        m.lowEigenIndex[i] = i;
        m.palmDamping[i] = 40.0f;
        m.pinchDamping[i] = 400.0f;
    }
    m.highCount = 12;
    for (int k = 0; k < m.highCount; ++k)
    {
        const double f = 600.0 + 377.0 * k;
        m.highDampedHz[k] = f;
        m.highFrequencyHz[k] = (float) f;
        m.highT60[k] = 3.0 - 0.2 * k;
        m.highStrikeCoef[k] = 3e-10f;
        m.highPickupLGain[k] = 0.4f;
        m.highPickupRGain[k] = 0.2f;
        m.palmDamping[m.lowCount + k] = 30.0f;
        m.pinchDamping[m.lowCount + k] = 60.0f;
    }
}

/** An engine prepared at 48 kHz with the small model installed and its strike table built. */
struct SmallEngine
{
    std::unique_ptr<SheetEngine> engine = std::make_unique<SheetEngine>();

    explicit SmallEngine (bool withTable = true, int block = 512)
    {
        engine->prepare (48000.0, block);
        fillSmallModel (engine->incomingModel(), 1);
        engine->installModel();
        engine->setOutputLevel (0.0, true);
        if (withTable)
            engine->buildStrikeTableNow (1, 0.5f);
    }
};

inline SheetEvent strikeAt (int offset, float velocity = 0.8f, int keySlot = -1, int kind = 0)
{
    SheetEvent e;
    e.offset = offset;
    e.strike.velocity = velocity;
    e.strike.keySlot = keySlot;
    e.strike.kind = kind;
    return e;
}

/** Renders n samples in blocks of `block` with the given events in the first block. */
inline void renderStereo (SheetEngine& engine, std::vector<float>& left, std::vector<float>& right, int n, int block,
                          const std::vector<SheetEvent>& firstBlockEvents = {})
{
    left.assign ((size_t) n, 0.0f);
    right.assign ((size_t) n, 0.0f);
    for (int p = 0; p < n; p += block)
    {
        const int m = std::min (block, n - p);
        const bool first = p == 0;
        engine.render (left.data() + p, right.data() + p, m, first ? firstBlockEvents.data() : nullptr,
                       first ? (int) firstBlockEvents.size() : 0);
    }
}

} // namespace kestrilon::sheet::test
