// Strikes and plucks into the running bank: the key slot's or the strike table's layer written
// into the excitation and low-mode force rings ahead of the samples it sounds in.
#include "sheet/engine/SheetEngine.h"

#include "sheet/scrape/ScrapeTool.h"
#include "sheet/strike/BeaterContact.h"
#include "sheet/strike/ContactSimulation.h"

#include <algorithm>

namespace kestrilon::sheet
{

void SheetEngine::strike (const kestrilon::StrikeDescriptor& d)
{
    EngineBank& b = *banks[activeBank];
    if (b.model == nullptr)
        return;
    // The limit counts scrape starts and plucks as well as beater strikes; whatever comes after it
    // is dropped.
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
        // A pluck lands 63 samples after the read position, the same delay injectStrike gives the
        // low-mode force. The ahead counts must then reach 64, or clearBank would stop one entry
        // short of it.
        const int r = (b.ringPosition + 63) & EngineBank::ringMask;
        b.pluckRing[(size_t) r] += 2.5 * a;
        b.excitationRing[(size_t) r] += (float) (-2.5 * a * sampleRate);
        b.pluckAhead = std::max (b.pluckAhead, 64);
        b.excitationAhead = std::max (b.excitationAhead, 64);
        b.untouched = false;
    }
    else
    {
        // A ready key slot counts as played even when its layer is empty, so an empty layer stays
        // silent and does not fall back to the strike table.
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

// Adds the excitation from the current ring position on and schedules the low-mode force 63
// samples later. Both are summed into the rings, so overlapping strikes pile up. The caller must
// have checked that the bank has a model.
void SheetEngine::injectStrike (EngineBank& b, const float* excitation, int E, const float* pulse, int P, float radius)
{
    b.untouched = false;
    for (int i = 0; i < E; ++i)
        b.excitationRing[(size_t) ((b.ringPosition + i) & EngineBank::ringMask)] += excitation[i];
    b.excitationAhead = std::max (b.excitationAhead, E);

    const SheetModel& m = *b.model;
    const int k = b.lowCount;
    contactAveragingForModes (m.lowFrequencyHz, k, radius, m.youngsModulus, m.poissonRatio, m.density,
                              m.thicknessMetres, modeWeights.data());
    // A pulse slot holds strikePulseCapacity samples, so a longer pulse is cut here before the
    // copy.
    P = std::min (P, strikePulseCapacity);
    if (b.runningCount < EngineBank::strikePoolSize)
    {
        // The force goes into the ring a block at a time, as it is rendered (addRunningStrikeRows).
        static_assert (EngineBank::strikePoolSize == 64, "one bit of pulseSlotsInUse per slot");
        // The pulse slot is kept apart from the place in the running list, so closing gaps in the
        // list moves the small record and never the pulse. With slots 0 and 1 taken, the lowest
        // zero bit gives slot 2.
        EngineBank::RunningStrike& s = b.running[b.runningCount];
        s.pulseSlot = __builtin_ctzll (~b.pulseSlotsInUse); // a free slot: fewer strikes run than slots
        b.pulseSlotsInUse |= uint64_t (1) << s.pulseSlot;
        std::copy (pulse, pulse + P, b.runningPulses.data() + (size_t) s.pulseSlot * strikePulseCapacity);
        std::copy (modeWeights.begin(), modeWeights.begin() + k, s.weights);
        s.length = P;
        s.next = 0;
        s.lowCount = k;
        // The start is on the running clock, which does not wrap with the ring, so a pulse can be
        // followed over many blocks.
        s.start = b.ringClock + 63;
        ++b.runningCount;
        return;
    }
    // The pool is full: the whole force at once.
    for (int i = 0; i < P; ++i)
    {
        float* row = b.lowForceRing.data() + (size_t) ((b.ringPosition + 63 + i) & EngineBank::ringMask) * EngineBank::lowCapacity;
        const float f = pulse[i];
        for (int j = 0; j < k; ++j)
            row[j] += f * modeWeights[(size_t) j];
    }
    b.forceAhead = std::max (b.forceAhead, 63 + P);
}

// Writes the force rows for the next m samples, so it has to run before renderBank reads them. A
// strike made at clock 1000 starts at 1063; in a block of 256 its samples 0 to 192 go to offsets
// 63 to 255, and next stays at 193 for the following block.
void SheetEngine::addRunningStrikeRows (EngineBank& b, int m)
{
    if (b.runningCount == 0)
        return;
    const uint64_t first = b.ringClock, end = b.ringClock + (uint64_t) m;
    int kept = 0;
    for (int n = 0; n < b.runningCount; ++n)
    {
        EngineBank::RunningStrike& s = b.running[n];
        const float* pulse = b.runningPulses.data() + (size_t) s.pulseSlot * strikePulseCapacity;
        // Force samples whose ring clock falls in [first, end), in order, rows in strike order.
        while (s.next < s.length && s.start + (uint64_t) s.next < end)
        {
            const uint64_t t = s.start + (uint64_t) s.next;
            if (t >= first)
            {
                const int offset = (int) (t - first);
                float* row = b.lowForceRing.data() + (size_t) ((b.ringPosition + offset) & EngineBank::ringMask) * EngineBank::lowCapacity;
                const float f = pulse[s.next];
                for (int j = 0; j < s.lowCount; ++j)
                    row[j] += f * s.weights[j];
                b.forceAhead = std::max (b.forceAhead, offset + 1);
            }
            ++s.next;
        }
        // Finished strikes drop out of the list and free their pulse slot. The others close up in
        // their old order, which keeps the order of the float sums.
        if (s.next < s.length)
        {
            if (kept != n)
                b.running[kept] = s; // still running: kept, in strike order
            ++kept;
        }
        else
            b.pulseSlotsInUse &= ~(uint64_t (1) << s.pulseSlot);
    }
    b.runningCount = kept;
}

} // namespace kestrilon::sheet
