/*
 * Turns simulated beater contacts into the force pulses and excitations that a strike plays, one
 * layer per velocity step. Each layer runs through the contact simulation, a differentiator and a
 * symmetric filter that averages over the contact patch. A full table keeps the result for all
 * layers, while a key-slot record keeps only those that blending cannot replace. The record's
 * build tests candidates with the same blend that the lookup uses at strike time, so a change to
 * that blend changes both. Both builds clear the ready flag first and set it last, so a cancelled
 * build stays unready.
 */
#include "sheet/strike/StrikeTables.h"
#include "core/Numbers.h"

#include "sheet/strike/BeaterContact.h"
#include "sheet/strike/ContactSimulation.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>

namespace kestrilon::sheet
{

namespace
{

constexpr int kernelCentre = contactKernelTaps / 2; // 52
// Taps on each side of the differentiator's zero centre. Together with the 52 of the averaging
// kernel they use up the 64 lead samples exactly, so neither can grow without a longer lead.
constexpr int differentiatorHalf = 12;

/** cos (2 pi m / 4096) for m = 0..4095, shared by every kernel design. */
const std::array<double, 4096>& cosineTable()
{
    // Filled on the first call; the language makes other threads that arrive meanwhile wait for
    // that one initialisation.
    static const std::array<double, 4096> table = []
    {
        std::array<double, 4096> t {};
        for (int m = 0; m < 4096; ++m)
            t[(size_t) m] = std::cos (2.0 * pi * m / 4096.0);
        return t;
    }();
    return table;
}

/** Weights c_j of the 25-tap differentiator with its squared-cosine window. */
const std::array<double, differentiatorHalf + 1>& differentiatorWeights()
{
    static const std::array<double, differentiatorHalf + 1> w = []
    {
        std::array<double, differentiatorHalf + 1> c {};
        for (int j = 1; j <= differentiatorHalf; ++j)
        {
            // The window would reach zero at j = 13, one past the last tap. Only the positive side
            // is stored, c[0] staying 0; the caller applies the odd symmetry by subtracting
            // mirrored samples.
            const double window = std::cos (pi * j / 26.0);
            c[(size_t) j] = ((j % 2 == 1) ? 1.0 : -1.0) / j * window * window;
        }
        return c;
    }();
    return w;
}

// A null flag means that the build cannot be cancelled.
bool cancelled (const std::atomic<bool>* cancel)
{
    return cancel != nullptr && cancel->load (std::memory_order_acquire);
}

/** Sample s[u] read between samples, 0 past the end of n samples. u lies in 0..n-1. */
double readBetween (const float* s, int n, double u)
{
    // At u = n - 1 the fraction is 0 and the missing right neighbour counts as 0, so nothing past
    // the array is read.
    const int i = (int) std::floor (u);
    const double frac = u - i;
    const double a = s[i];
    const double b = i + 1 < n ? (double) s[i + 1] : 0.0;
    return a + frac * (b - a);
}

/** A layer held by the key-slot build's cache. */
struct CachedLayer
{
    // Kept apart from the size because a silent layer has zero lengths too and must not be
    // simulated again.
    bool computed = false;
    StrikeLayerSize size;
    int peakPosition = 0;
    std::vector<float> pulse, excitation;

    StrikeLayerView view() const
    {
        return { pulse.data(), size.pulseLength, excitation.data(), size.excitationLength, peakPosition,
                 size.contactRadius };
    }
};

// Searches only the samples from first touch to the pulse's end and returns the position without
// the lead. The first of equal peaks wins, and starting below zero lets an all-zero excitation
// give 0.
int peakOfExcitation (const float* excitation, int pulseLength)
{
    int best = 0;
    float bestMagnitude = -1.0f;
    for (int t = 0; t < pulseLength; ++t)
    {
        const float m = std::fabs (excitation[strikeLeadSamples + t]);
        if (m > bestMagnitude)
        {
            bestMagnitude = m;
            best = t;
        }
    }
    return best;
}

} // namespace

// Exact comparison of floats works for hardness because it is quantised before it goes into a key.
// A key holding a NaN equals nothing, itself included.
bool operator== (const StrikeKey& a, const StrikeKey& b)
{
    return a.beater == b.beater && a.hardness == b.hardness && a.youngsModulus == b.youngsModulus
        && a.poissonRatio == b.poissonRatio && a.density == b.density && a.thicknessMetres == b.thicknessMetres
        && a.sampleRate == b.sampleRate;
}

int velocityLayer (float velocity)
{
    if (! std::isfinite (velocity))
        return strikeLayerCount - 1;
    // Velocity 0.5 gives 63.5 and so layer 64. The builders go the other way with layer / 127.
    const long layer = std::lroundf (127.0f * velocity);
    return (int) std::clamp (layer, 0L, (long) strikeLayerCount - 1);
}

// Samples the averaging gain at 2049 frequencies from 0 Hz to half the sample rate, takes the
// inverse transform of that real, even spectrum and keeps its middle 105 taps.
void contactAveragingKernel (const StrikeKey& key, double a, double* taps)
{
    std::fill (taps, taps + contactKernelTaps, 0.0);
    // Written as a negation so that a NaN radius also gives the impulse.
    if (! (a > 0.0))
    {
        taps[kernelCentre] = 1.0;
        return;
    }

    std::array<double, 2049> S {};
    for (int i = 0; i <= 2048; ++i)
    {
        const float f = (float) (i * key.sampleRate / 4096.0);
        const float k = bendingWavenumber (f, key.youngsModulus, key.poissonRatio, key.density, key.thicknessMetres);
        S[(size_t) i] = contactAveraging (k, (float) a);
    }

    const auto& cosines = cosineTable();
    double h[kernelCentre + 1] {};
    for (int j = 0; j <= kernelCentre; ++j)
    {
        double sum = 0.0;
        // The bins at 0 Hz and half the sample rate occur once in a 4096-point spectrum, the
        // others twice, hence the factor 2 below. The mask wraps the angle to one turn of the
        // cosine table.
        for (int i = 1; i <= 2047; ++i)
            sum += S[(size_t) i] * cosines[(size_t) ((i * j) & 4095)];
        h[j] = (S[0] + ((j % 2 == 0) ? S[2048] : -S[2048]) + 2.0 * sum) / 4096.0;
    }

    double total = h[0];
    for (int j = 1; j <= kernelCentre; ++j)
        total += 2.0 * h[j];
    // Cutting the response to 105 taps shifts its sum, so the taps are scaled back to a sum of 1.
    // A sum near zero is left unscaled rather than divided by.
    const double scale = std::fabs (total) > 1e-12 ? 1.0 / total : 1.0;
    for (int j = 0; j <= kernelCentre; ++j)
        taps[kernelCentre + j] = taps[kernelCentre - j] = h[j] * scale;
}

StrikeLayerSize computeStrikeLayer (const StrikeKey& key, float v, ContactPulse& scratch, float* pulseOut,
                                    float* excitationOut)
{
    BeaterPreset beater = beaterPresetForIndex (key.beater);
    applyHardness (beater, key.hardness);
    const SheetContactSide side = makeSheetContactSide (key.youngsModulus, key.poissonRatio, key.density,
                                                        key.thicknessMetres);
    ImpactDescriptor impact;
    impact.velocity = v;
    impact.impactSpeed = speedForVelocity (v);
    impact.angle = 90.0f;
    impact.edgeFlag = 0;

    StrikeLayerSize size;
    // Returns before either output buffer is written, so callers must go by the zero lengths and
    // not by the buffers' contents.
    if (! simulateContact (beater, side, impact, key.sampleRate, scratch) || scratch.sampleCount <= 0)
        return size;

    // A longer contact is cut off here, which also keeps the excitation within
    // strikeExcitationCapacity.
    const int P = std::min ((int) scratch.sampleCount, strikePulseCapacity);
    std::copy (scratch.samples, scratch.samples + P, pulseOut);
    size.pulseLength = P;
    size.excitationLength = P + 2 * strikeLeadSamples;
    size.contactRadius = scratch.contactRadius;

    const auto& c = differentiatorWeights();
    auto force = [&] (int t) { return (t >= 0 && t < P) ? (double) pulseOut[t] : 0.0; };
    const int E = size.excitationLength;
    std::vector<double> d ((size_t) E, 0.0);
    for (int i = 0; i < E; ++i)
    {
        const int t = i - strikeLeadSamples;
        // The differentiator reaches 12 samples beyond the pulse at either end; further out the
        // derivative is zero. With the lead added, the nonzero span starts at index 52, and the
        // averaging then spreads it to index 0.
        if (t < -differentiatorHalf || t >= P + differentiatorHalf)
            continue;
        double s = 0.0;
        for (int j = 1; j <= differentiatorHalf; ++j)
            s += (force (t + j) - force (t - j)) * c[(size_t) j];
        // Turns a difference per sample into one per second, so the excitation's scale does not
        // depend on the sample rate.
        d[(size_t) i] = s * key.sampleRate;
    }

    double taps[contactKernelTaps];
    contactAveragingKernel (key, size.contactRadius, taps);
    for (int i = 0; i < E; ++i)
    {
        double sum = 0.0;
        // These limits keep i - o within 0..E - 1, treating the derivative as zero outside its
        // buffer.
        const int oLow = std::max (-kernelCentre, i - (E - 1));
        const int oHigh = std::min (kernelCentre, i);
        for (int o = oLow; o <= oHigh; ++o)
            sum += d[(size_t) (i - o)] * taps[o + kernelCentre];
        excitationOut[i] = (float) sum;
    }
    return size;
}

bool buildStrikeTable (const StrikeKey& key, StrikeTable& table, const std::atomic<bool>* cancel)
{
    // Cleared before the key changes: a cancelled build leaves the new key over a mix of new and
    // old layers, which only this flag marks as unusable.
    table.ready = false;
    table.key = key;
    auto scratch = std::make_unique<ContactPulse>();
    for (int i = 0; i < strikeLayerCount; ++i)
    {
        if (cancelled (cancel))
            return false;
        // Samples past the returned lengths keep their earlier contents, so readers must respect
        // the counts stored below.
        const StrikeLayerSize s = computeStrikeLayer (key, (float) i / 127.0f, *scratch, table.pulse[i],
                                                      table.excitation[i]);
        table.pulseCount[i] = s.pulseLength;
        table.excitationCount[i] = s.excitationLength;
        table.contactRadius[i] = s.contactRadius;
    }
    table.ready = true;
    return true;
}

double spectrumMagnitudeAt (double omega, const float* x, int n)
{
    if (n <= 0)
        return 0.0;
    // A phasor turned by one step per sample, re-anchored to the exact angle every 256 samples.
    const double stepC = std::cos (omega), stepS = std::sin (omega);
    // The imaginary sum is built with a plus sign, which does not matter as only the magnitude is
    // returned.
    double re = 0.0, im = 0.0;
    double c = 1.0, s = 0.0;
    for (int k = 0; k < n; ++k)
    {
        // Each turn adds a little rounding error; the restart keeps it from building up over a
        // long excitation.
        if ((k & 255) == 0)
        {
            c = std::cos (k * omega);
            s = std::sin (k * omega);
        }
        re += x[k] * c;
        im += x[k] * s;
        // The new cosine waits in cn because the sine update still needs the old one.
        const double cn = c * stepC - s * stepS;
        s = s * stepC + c * stepS;
        c = cn;
    }
    return std::sqrt (re * re + im * im);
}

// Maps each output time to a time in either layer, piecewise linearly, so that both peaks fall on
// the blended peak. Lengths 100 and 60 with peaks 20 and 10 give, at x = 0.5, length 80 and peak
// 15; output sample 15 then reads sample 20 of a and 10 of b.
StrikeLayerSize morphStrikeLayers (const StrikeLayerView& a, const StrikeLayerView& b, double x, float* pulseOut,
                                   float* excitationOut)
{
    // At least 2, so the peak clamps below have a valid range even for an empty layer. A peak of
    // at least 1 also keeps P above zero for the division in mapTime.
    const double lA = std::max (a.pulseLength, 2), lB = std::max (b.pulseLength, 2);
    const double hA = std::clamp (a.peakPosition, 1, (int) lA - 1);
    const double hB = std::clamp (b.peakPosition, 1, (int) lB - 1);
    const double r = 1.0 - x;
    const double L = r * lA + x * lB;
    StrikeLayerSize out;
    out.pulseLength = std::min ((int) std::ceil (L), strikePulseCapacity);
    out.excitationLength = out.pulseLength + 2 * strikeLeadSamples;
    const double P = r * hA + x * hB;
    const double tail = std::max (L - P, 1e-9);

    // Lead samples have negative t and are stretched at the same rate as the rise. Those that land
    // before a layer's stored lead read as 0.
    auto mapTime = [&] (double t, double h, double l)
    { return t <= P ? t * h / P : h + (t - P) * (l - h) / tail; };
    auto sampleAt = [] (const float* s, int n, double u)
    { return (u >= 0.0 && u <= n - 1) ? readBetween (s, n, u) : 0.0; };

    for (int i = 0; i < out.excitationLength; ++i)
    {
        const double t = i - strikeLeadSamples;
        const double eA = sampleAt (a.excitation, a.excitationLength, mapTime (t, hA, lA) + strikeLeadSamples);
        const double eB = sampleAt (b.excitation, b.excitationLength, mapTime (t, hB, lB) + strikeLeadSamples);
        excitationOut[i] = (float) (r * eA + x * eB);
    }
    for (int i = 0; i < out.pulseLength; ++i)
    {
        const double pA = sampleAt (a.pulse, a.pulseLength, mapTime (i, hA, lA));
        const double pB = sampleAt (b.pulse, b.pulseLength, mapTime (i, hB, lB));
        pulseOut[i] = (float) (r * pA + x * pB);
    }
    return out;
}

// Starts from 16 coarse velocity intervals and halves each one whose middle layer a blend of its
// ends does not match, then packs the ends that remain.
bool buildKeySlotRecord (const StrikeKey& key, KeySlotRecord& record, const std::atomic<bool>* cancel)
{
    record.ready = false;
    record.key = key;

    std::vector<CachedLayer> cache ((size_t) strikeLayerCount);
    std::vector<bool> needed ((size_t) strikeLayerCount, false);
    auto scratch = std::make_unique<ContactPulse>();
    std::vector<float> blendPulse ((size_t) strikePulseCapacity), blendExcitation ((size_t) strikeExcitationCapacity);

    // Simulates a layer on first request only. The cache never changes size, so references
    // returned earlier stay valid through later calls.
    auto ensure = [&] (int L) -> CachedLayer&
    {
        CachedLayer& c = cache[(size_t) L];
        if (! c.computed)
        {
            c.pulse.assign ((size_t) strikePulseCapacity, 0.0f);
            c.excitation.assign ((size_t) strikeExcitationCapacity, 0.0f);
            c.size = computeStrikeLayer (key, (float) L / 127.0f, *scratch, c.pulse.data(), c.excitation.data());
            c.peakPosition = c.size.pulseLength > 0 ? peakOfExcitation (c.excitation.data(), c.size.pulseLength) : 0;
            c.computed = true;
        }
        return c;
    };

    // Test frequencies in radians per sample, spaced evenly in pitch from 20 Hz to 20 * 400 = 8000
    // Hz.
    std::array<double, 160> omegas {};
    for (int q = 0; q < 160; ++q)
        omegas[(size_t) q] = 2.0 * pi * 20.0 * std::pow (400.0, q / 159.0) / key.sampleRate;
    // Magnitudes at the 160 test frequencies and their largest value.
    auto levels = [&] (const float* e, int n)
    {
        std::array<double, 160> m {};
        double peak = 0.0;
        for (int q = 0; q < 160; ++q)
        {
            m[(size_t) q] = spectrumMagnitudeAt (omegas[(size_t) q], e, n);
            peak = std::max (peak, m[(size_t) q]);
        }
        return std::pair<std::array<double, 160>, double> (m, peak);
    };

    // Integer division makes the first interval 0..7 and the rest 8 wide, ending at 127.
    // Neighbours share an end, so the needed flags also remove duplicates.
    std::vector<std::pair<int, int>> stack;
    for (int z = 0; z < 16; ++z)
        stack.emplace_back ((127 * z) / 16, (127 * (z + 1)) / 16);

    while (! stack.empty())
    {
        if (cancelled (cancel))
            return false;
        const auto [lo, hi] = stack.back();
        stack.pop_back();
        needed[(size_t) lo] = needed[(size_t) hi] = true;
        // Adjacent layers have nothing between them to blend, which also ends the halving.
        if (hi - lo < 2)
            continue;
        const int mid = (lo + hi) / 2;
        const CachedLayer& A = ensure (lo);
        const CachedLayer& B = ensure (hi);
        const CachedLayer& M = ensure (mid);
        // A silent layer has no spectrum to compare, so the interval is halved until its ends are
        // adjacent.
        bool split = A.size.excitationLength < 1 || B.size.excitationLength < 1 || M.size.excitationLength < 1;
        if (! split)
        {
            const StrikeLayerSize blend = morphStrikeLayers (A.view(), B.view(), (double) (mid - lo) / (hi - lo),
                                                             blendPulse.data(), blendExcitation.data());
            const auto real = levels (M.excitation.data(), M.size.excitationLength);
            const auto mixed = levels (blendExcitation.data(), blend.excitationLength);
            const double realPeak = real.second;
            // Both levels are raised to 40 dB below the real peak before comparing, so differences
            // in quiet bins do not count. With the peak at 0 dB, -60 against -45 counts as no
            // error, while -20 against -20.6 forces a split.
            const double floor = 20.0 * std::log10 (std::max (realPeak, 1e-30)) - 40.0;
            double worst = 0.0;
            for (int q = 0; q < 160; ++q)
            {
                const double aq = std::max (floor, 20.0 * std::log10 (std::max (real.first[(size_t) q], 1e-30)));
                const double bq = std::max (floor, 20.0 * std::log10 (std::max (mixed.first[(size_t) q], 1e-30)));
                worst = std::max (worst, std::fabs (aq - bq));
            }
            split = worst > 0.5;
        }
        if (split)
        {
            // The middle layer gets its needed mark when these halves are popped, as the end of
            // one and the start of the other.
            stack.emplace_back (lo, mid);
            stack.emplace_back (mid, hi);
        }
    }

    int entries = 0;
    int pulseTotal = 0, excitationTotal = 0;
    // Walking upwards keeps entryLayer ascending, which the search for entryForLayer and the
    // lookup depend on.
    for (int L = 0; L < strikeLayerCount; ++L)
    {
        if (! needed[(size_t) L])
            continue;
        const CachedLayer& c = ensure (L);
        record.entryLayer[entries] = L;
        record.pulseOffset[entries] = pulseTotal;
        record.excitationOffset[entries] = excitationTotal;
        record.pulseLength[entries] = c.size.pulseLength;
        record.excitationLength[entries] = c.size.excitationLength;
        record.peakPosition[entries] = c.peakPosition;
        record.contactRadius[entries] = c.size.contactRadius;
        pulseTotal += c.size.pulseLength;
        excitationTotal += c.size.excitationLength;
        ++entries;
    }
    // The stores never shrink, so a rebuild can reuse their memory; offsets and lengths, not the
    // store size, tell which samples are current.
    if ((int) record.pulseStore.size() < pulseTotal)
        record.pulseStore.resize ((size_t) pulseTotal);
    if ((int) record.excitationStore.size() < excitationTotal)
        record.excitationStore.resize ((size_t) excitationTotal);
    for (int e = 0; e < entries; ++e)
    {
        const CachedLayer& c = cache[(size_t) record.entryLayer[e]];
        std::copy (c.pulse.begin(), c.pulse.begin() + record.pulseLength[e],
                   record.pulseStore.begin() + record.pulseOffset[e]);
        std::copy (c.excitation.begin(), c.excitation.begin() + record.excitationLength[e],
                   record.excitationStore.begin() + record.excitationOffset[e]);
    }

    record.entryCount = entries;
    // With entries at layers 0, 7 and 15, layer 10 maps to entry 1. Layer 0 is stored by each
    // completed build, so there is an entry at or below every layer.
    for (int L = 0; L < strikeLayerCount; ++L)
    {
        int e = 0;
        while (e + 1 < entries && record.entryLayer[e + 1] <= L)
            ++e;
        record.entryForLayer[L] = (entries > 0 && record.entryLayer[e] <= L) ? e : 0;
    }
    record.ready = entries > 1;
    return true;
}

namespace
{

// The pointers lead into the record's stores and hold only until a rebuild resizes them.
StrikeLayerView entryView (const KeySlotRecord& r, int e)
{
    return { r.pulseStore.data() + r.pulseOffset[e], r.pulseLength[e], r.excitationStore.data() + r.excitationOffset[e],
             r.excitationLength[e], r.peakPosition[e], r.contactRadius[e] };
}

// Takes the excitation buffer before the pulse buffer, as the lookup does but morphStrikeLayers
// does not. Both are float pointers, so the compiler will not notice a swap.
StrikeLayerSize copyEntry (const KeySlotRecord& r, int e, float* excitationOut, float* pulseOut)
{
    const StrikeLayerView v = entryView (r, e);
    std::copy (v.pulse, v.pulse + v.pulseLength, pulseOut);
    std::copy (v.excitation, v.excitation + v.excitationLength, excitationOut);
    return { v.pulseLength, v.excitationLength, v.contactRadius };
}

} // namespace

StrikeLayerSize lookupKeySlotLayer (const KeySlotRecord& record, int layer, float* excitationOut, float* pulseOut)
{
    if (! record.ready || record.entryCount <= 0)
        return {};
    const int L = std::clamp (layer, 0, strikeLayerCount - 1);
    const int e = std::clamp (record.entryForLayer[L], 0, record.entryCount - 1);
    const int g = record.entryLayer[e];
    // A stored layer is copied unchanged, and the last entry has no higher neighbour to blend
    // with.
    if (L == g || e == record.entryCount - 1)
        return copyEntry (record, e, excitationOut, pulseOut);

    const int h = record.entryLayer[e + 1];
    if (record.pulseLength[e] > 0 && record.pulseLength[e + 1] > 0)
    {
        // The same fraction that the build tested at the middle layer. Between entries 7 and 15,
        // layer 10 gives 3 / 8 = 0.375.
        const double x = (double) (L - g) / (h - g);
        StrikeLayerSize out = morphStrikeLayers (entryView (record, e), entryView (record, e + 1), x, pulseOut,
                                                 excitationOut);
        // The blend leaves the radius at 0, so it is interpolated here.
        out.contactRadius = (float) ((1.0 - x) * record.contactRadius[e] + x * record.contactRadius[e + 1]);
        return out;
    }
    // With a silent neighbour the nearer entry is copied whole, a tie going to the higher one; a
    // silent lower entry is passed over.
    if (2 * (L - g) >= h - g || record.pulseLength[e] <= 0)
        return copyEntry (record, e + 1, excitationOut, pulseOut);
    return copyEntry (record, e, excitationOut, pulseOut);
}

} // namespace kestrilon::sheet
