// Strikes and plucks into the running bank: the key slot's or the strike table's layer written
// into the excitation and low-mode force rings ahead of the samples it sounds in.
#include "sheet/engine/SheetEngine.h"

#include "sheet/scrape/ScrapeTool.h"
#include "sheet/strike/BeaterContact.h"
#include "sheet/strike/ContactSimulation.h"

namespace kestrilon::sheet
{

void SheetEngine::strike (const kestrilon::StrikeDescriptor& d)
{
    EngineBank& b = *banks[activeBank];
    if (b.model == nullptr)
        return;
    if (strikesThisCall >= maxStrikesPerCall)
        return;
    ++strikesThisCall;

    if (d.kind == (int32_t) kestrilon::StrikeKind::activeScrape)
    {
        scrape->startProgram (d.velocity);
        return;
    }
    if (d.kind == (int32_t) kestrilon::StrikeKind::pluck)
    {
        const int L = velocityLayer (d.velocity);
        const double a = speedForVelocity ((float) L / 127.0f);
        const int r = (b.ringPosition + 63) & EngineBank::ringMask;
        b.pluckRing[(size_t) r] += 2.5 * a;
        b.excitationRing[(size_t) r] += (float) (-2.5 * a * sampleRate);
        b.ringActivity = true;
    }
    else
    {
        bool played = false;
        if (d.keySlot >= 0 && d.keySlot < keySlotCount)
        {
            const KeySlotRecord& rec = frontKeySlot (d.keySlot);
            if (rec.ready)
            {
                played = true;
                const StrikeLayerSize s = lookupKeySlotLayer (rec, velocityLayer (d.velocity), slotExcitation.data(),
                                                              slotPulse.data());
                if (s.excitationLength > 0 && s.pulseLength > 0)
                    injectStrike (b, slotExcitation.data(), s.excitationLength, slotPulse.data(), s.pulseLength,
                                  s.contactRadius);
            }
        }
        if (! played)
        {
            const int L = velocityLayer (d.velocity);
            const StrikeTable& t = frontStrikeTable();
            if (t.ready && t.pulseCount[L] > 0)
                injectStrike (b, t.excitation[L], t.excitationCount[L], t.pulse[L], t.pulseCount[L], t.contactRadius[L]);
        }
    }
    ++strikeCount;
    lastStrikeKind = d.kind;
}

void SheetEngine::injectStrike (EngineBank& b, const float* excitation, int E, const float* pulse, int P, float radius)
{
    b.ringActivity = true;
    for (int i = 0; i < E; ++i)
        b.excitationRing[(size_t) ((b.ringPosition + i) & EngineBank::ringMask)] += excitation[i];

    const SheetModel& m = *b.model;
    const int k = b.lowCount;
    contactAveragingForModes (m.lowFrequencyHz, k, radius, m.youngsModulus, m.poissonRatio, m.density,
                              m.thicknessMetres, modeWeights.data());
    for (int i = 0; i < P; ++i)
    {
        float* row = b.lowForceRing.data() + (size_t) ((b.ringPosition + 63 + i) & EngineBank::ringMask) * EngineBank::lowCapacity;
        const float f = pulse[i];
        for (int j = 0; j < k; ++j)
            row[j] += f * modeWeights[(size_t) j];
    }
}

} // namespace kestrilon::sheet
