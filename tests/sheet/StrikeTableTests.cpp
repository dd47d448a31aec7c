/*
 * Checks how strike pulses are computed for a velocity layer, blended between layers and stored
 * per key, against closed-form results and freshly computed layers. A helper type runs the layer
 * computation into its own buffers, and its view feeds the same data to the morph. The morph is
 * checked first at its ends, then serves as the expected result for lookups in a hand-filled
 * record. The last test builds a real record and compares a stored entry with a direct
 * computation, so exact float equality there relies on both paths doing the same arithmetic.
 */
#include "sheet/strike/StrikeTables.h"
#include "sheet/strike/ContactSimulation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <memory>
#include <vector>

using namespace kestrilon::sheet;

namespace
{

// The tests below divide by a literal 48000, so a change of the sample rate here must be made
// there too.
StrikeKey steelKey (int beater = 1, float hardness = 0.5f)
{
    StrikeKey k;
    k.beater = beater;
    k.hardness = hardness;
    k.youngsModulus = 2e11f;
    k.poissonRatio = 0.3f;
    k.density = 7850.0f;
    k.thicknessMetres = 0.0005f;
    k.sampleRate = 48000.0;
    return k;
}

/** One computed layer with its own storage. */
struct Layer
{
    // Both buffers have full capacity because the used lengths are known only after the
    // computation returns. Elements past the lengths in size are not part of the layer.
    std::vector<float> pulse = std::vector<float> ((size_t) strikePulseCapacity);
    std::vector<float> excitation = std::vector<float> ((size_t) strikeExcitationCapacity);
    StrikeLayerSize size;
    int peak = 0;

    Layer (const StrikeKey& key, int layer)
    {
        auto scratch = std::make_unique<ContactPulse>();
        // Layer numbers 0 to 127 become a velocity from 0 to 1: layer 100 is struck at about
        // 0.787.
        size = computeStrikeLayer (key, (float) layer / 127.0f, *scratch, pulse.data(), excitation.data());
        // Starting below zero lets the first sample win even if it is zero, and the strict
        // comparison keeps the earliest of equal peaks.
        float best = -1.0f;
        // The excitation is 128 samples longer than the pulse, so 64 + t skips its lead-in. The
        // stored peak is the pulse index t, not the index into the excitation array.
        for (int t = 0; t < size.pulseLength; ++t)
            if (std::fabs (excitation[(size_t) (64 + t)]) > best)
            {
                best = std::fabs (excitation[(size_t) (64 + t)]);
                peak = t;
            }
    }
    // The view borrows the vectors' memory, so it must not outlive this Layer.
    StrikeLayerView view() const
    {
        return { pulse.data(), size.pulseLength, excitation.data(), size.excitationLength, peak, size.contactRadius };
    }
};

} // namespace

TEST (StrikeTable, VelocityLayers)
{
    struct Case { float v; int layer; };
    // Out-of-range velocities clamp, NaN lands on the top layer, and 0.5 * 127 = 63.5 rounds up to
    // 64. The 1/127 case would catch truncation if the float product fell just under 1.
    const Case cases[] = { { 0.5f, 64 }, { -1.0f, 0 }, { NAN, 127 }, { INFINITY, 127 }, { 0.0f, 0 },
                           { 1.0f, 127 }, { 3.0f, 127 }, { 1.0f / 127.0f, 1 } };
    for (const auto& c : cases)
        EXPECT_EQ (velocityLayer (c.v), c.layer) << c.v;
}

TEST (StrikeTable, ContactAveragingKernel)
{
    double taps[contactKernelTaps];
    contactAveragingKernel (steelKey(), 0.0, taps);
    // With radius zero the kernel must be an exact unit impulse at tap 52, the middle of indices 0
    // to 104, so a point contact leaves the force unchanged.
    for (int i = 0; i < contactKernelTaps; ++i)
        EXPECT_EQ (taps[i], i == 52 ? 1.0 : 0.0);

    // A real patch: symmetric, unit gain at 0 Hz, a low-pass that takes away more the larger it is.
    double small[contactKernelTaps], large[contactKernelTaps];
    contactAveragingKernel (steelKey(), 0.001, small);
    contactAveragingKernel (steelKey(), 0.02, large);
    double sum = 0.0;
    for (int i = 0; i < contactKernelTaps; ++i)
    {
        EXPECT_DOUBLE_EQ (large[i], large[104 - i]);
        sum += large[i];
    }
    EXPECT_NEAR (sum, 1.0, 1e-12);
    // The taps are symmetric about 52, so the sine parts cancel and this cosine sum is the whole
    // response, sign included.
    auto gainAt = [] (const double* h, double w)
    {
        double g = 0.0;
        for (int i = 0; i < contactKernelTaps; ++i)
            g += h[i] * std::cos (w * (i - 52));
        return g;
    };
    // The response is the averaging 2 J1(ka)/(ka) of the bending wave over the patch.
    const double f = 6000.0, w = 2.0 * M_PI * f / 48000.0;
    const float k = bendingWavenumber ((float) f, 2e11f, 0.3f, 7850.0f, 0.0005f);
    // Thin-plate theory puts k near 222 per metre here, so ka is about 4.4. That is past the first
    // zero of J1 at 3.83, which makes the expected gain negative: compare signed values, not
    // magnitudes.
    const double ka = k * 0.02;
    EXPECT_NEAR (gainAt (large, w), 2.0 * besselJ1 (ka) / ka, 0.02);
    // At 1 mm ka is only about 0.22, and 1 - ka^2 / 8 gives roughly 0.994, inside the tolerance.
    EXPECT_NEAR (gainAt (small, w), 1.0, 0.01);
}

TEST (StrikeTable, LayerExcitationIsTheForcesDerivative)
{
    for (int beater : { 0, 1, 3 })
    {
        const Layer layer (steelKey (beater), 100);
        // An empty pulse would let the checks below pass trivially, since both sums and the
        // tolerances would be zero.
        ASSERT_GT (layer.size.pulseLength, 4) << beater;
        EXPECT_EQ (layer.size.excitationLength, layer.size.pulseLength + 128);
        EXPECT_GT (layer.size.contactRadius, 0.0f);
        // The excitation is the force's time derivative: it sums to zero (the force starts and
        // ends at rest) and its first moment gives back the impulse the beater hands over,
        // -sum i e[i] / fs^2 = sum f / fs, whatever the band limit and the patch averaging do.
        double sum = 0.0, moment = 0.0, impulse = 0.0, peakForce = 0.0;
        for (int i = 0; i < layer.size.excitationLength; ++i)
        {
            sum += layer.excitation[(size_t) i];
            // Counting i from 0 instead of from the pulse start at 64 does no harm: moving the
            // origin adds a multiple of the sum, which is zero.
            moment += (double) i * layer.excitation[(size_t) i];
        }
        for (int t = 0; t < layer.size.pulseLength; ++t)
        {
            impulse += layer.pulse[(size_t) t] / 48000.0;
            peakForce = std::max (peakForce, (double) layer.pulse[(size_t) t]);
        }
        EXPECT_NEAR (sum / 48000.0, 0.0, 1e-4 * peakForce) << beater;
        // One division by the rate is the time step, the other turns the index into seconds. For a
        // force 0, 1, 0 the differences are 0, fs, -fs, so the negated moment is fs, and fs / fs^2
        // = 1 / fs is the impulse.
        EXPECT_NEAR (-moment / (48000.0 * 48000.0), impulse, 1e-4 * impulse) << beater;
    }
}

TEST (StrikeTable, SpectrumMagnitudeAgainstTheGeometricSeries)
{
    std::vector<float> x (3000);
    const double a = 0.999;
    for (size_t k = 0; k < x.size(); ++k)
        x[k] = (float) std::pow (a, (double) k);
    for (double w : { 0.001, 0.3, 2.5 })
    {
        const std::complex<double> z = std::polar (1.0, -w);
        // The finite series is needed: 0.999^3000 is still about 0.05, so the infinite sum 1 / (1
        // - az) would be visibly off.
        const double want = std::abs ((1.0 - std::pow (a * z, 3000.0)) / (1.0 - a * z));
        EXPECT_NEAR (spectrumMagnitudeAt (w, x.data(), 3000), want, 1e-4 * want) << w;
    }
    EXPECT_EQ (spectrumMagnitudeAt (0.3, x.data(), 0), 0.0);
}

TEST (StrikeTable, MorphEndsReproduceTheirLayers)
{
    const Layer soft (steelKey(), 20), hard (steelKey(), 110);
    std::vector<float> p ((size_t) strikePulseCapacity), e ((size_t) strikeExcitationCapacity);
    for (const auto& [x, layer] : { std::pair<double, const Layer*> { 0.0, &soft }, { 1.0, &hard } })
    {
        const StrikeLayerSize s = morphStrikeLayers (soft.view(), hard.view(), x, p.data(), e.data());
        // Lengths are compared first because p and e are reused at full capacity, and the loops
        // below look only at the reported part.
        ASSERT_EQ (s.pulseLength, layer->size.pulseLength);
        ASSERT_EQ (s.excitationLength, layer->size.excitationLength);
        for (int i = 0; i < s.pulseLength; ++i)
            ASSERT_EQ (p[(size_t) i], layer->pulse[(size_t) i]) << x << " " << i;
        for (int i = 0; i < s.excitationLength; ++i)
            ASSERT_EQ (e[(size_t) i], layer->excitation[(size_t) i]) << x << " " << i;
    }
    // Half way the force peak sits half way between the two peaks.
    const StrikeLayerSize mid = morphStrikeLayers (soft.view(), hard.view(), 0.5, p.data(), e.data());
    // A fractional length rounds up: lengths 101 and 50 would give 75.5, hence 76 samples.
    EXPECT_EQ (mid.pulseLength, (int) std::ceil (0.5 * soft.size.pulseLength + 0.5 * hard.size.pulseLength));
}

TEST (StrikeTable, KeySlotRecordBlendsBetweenItsEntries)
{
    const StrikeKey key = steelKey (2, 0.25f);
    const Layer l0 (key, 0), l7 (key, 7), l15 (key, 15);
    KeySlotRecord r;
    r.key = key;
    int pOff = 0, eOff = 0;
    const Layer* layers[3] = { &l0, &l7, &l15 };
    const int at[3] = { 0, 7, 15 };
    for (int e = 0; e < 3; ++e)
    {
        const Layer& L = *layers[e];
        r.entryLayer[e] = at[e];
        // Offsets are noted before the append, so they equal the store's size at that moment. Used
        // lengths of 40, 30 and 20 would give offsets 0, 40 and 70.
        r.pulseOffset[e] = pOff;
        r.excitationOffset[e] = eOff;
        r.pulseLength[e] = L.size.pulseLength;
        r.excitationLength[e] = L.size.excitationLength;
        r.peakPosition[e] = L.peak;
        r.contactRadius[e] = L.size.contactRadius;
        r.pulseStore.insert (r.pulseStore.end(), L.pulse.begin(), L.pulse.begin() + L.size.pulseLength);
        r.excitationStore.insert (r.excitationStore.end(), L.excitation.begin(),
                                  L.excitation.begin() + L.size.excitationLength);
        pOff += L.size.pulseLength;
        eOff += L.size.excitationLength;
    }
    r.entryCount = 3;
    // Each layer maps to the last entry at or below it: 3 to entry 0, 14 to entry 1, and 15
    // upwards to entry 2.
    for (int L = 0; L < 128; ++L)
        r.entryForLayer[L] = L >= 15 ? 2 : (L >= 7 ? 1 : 0);

    std::vector<float> e ((size_t) strikeExcitationCapacity), p ((size_t) strikePulseCapacity);
    std::vector<float> we ((size_t) strikeExcitationCapacity), wp ((size_t) strikePulseCapacity);
    EXPECT_EQ (lookupKeySlotLayer (r, 3, e.data(), p.data()).pulseLength, 0) << "a record not ready plays nothing";
    r.ready = true;

    // The lookup takes the excitation buffer first, the morph takes the pulse first. Both are
    // float pointers, so a swap would compile silently.
    const StrikeLayerSize got = lookupKeySlotLayer (r, 3, e.data(), p.data());
    // Layer 3 lies between entries 0 and 7, so the blend position is (3 - 0) / (7 - 0).
    const StrikeLayerSize want = morphStrikeLayers (l0.view(), l7.view(), 3.0 / 7.0, wp.data(), we.data());
    ASSERT_EQ (got.excitationLength, want.excitationLength);
    for (int i = 0; i < got.excitationLength; ++i)
        ASSERT_EQ (e[(size_t) i], we[(size_t) i]);
    EXPECT_FLOAT_EQ (got.contactRadius, (float) (4.0 / 7.0 * l0.size.contactRadius + 3.0 / 7.0 * l7.size.contactRadius));

    // On an entry's own layer and past the last entry, the entry itself.
    for (const auto& [layer, src] : { std::pair<int, const Layer*> { 7, &l7 }, { 90, &l15 } })
    {
        const StrikeLayerSize s = lookupKeySlotLayer (r, layer, e.data(), p.data());
        ASSERT_EQ (s.pulseLength, src->size.pulseLength);
        for (int i = 0; i < s.pulseLength; ++i)
            ASSERT_EQ (p[(size_t) i], src->pulse[(size_t) i]);
    }
}

TEST (StrikeTable, KeySlotBuildStoresTheIntervalEndsAndWhatTheBlendMisses)
{
    const StrikeKey key = steelKey (0, 0.75f);
    KeySlotRecord r;
    ASSERT_TRUE (buildKeySlotRecord (key, r, nullptr));
    EXPECT_TRUE (r.ready);
    EXPECT_EQ (r.key, key);
    EXPECT_GE (r.entryCount, 17);
    std::vector<int> layers (r.entryLayer, r.entryLayer + r.entryCount);
    // Integer division sets the interval ends to 0, 7, 15, 23 and so on up to 127. Further entries
    // may lie between them, hence the search instead of a fixed index.
    for (int z = 0; z <= 16; ++z)
        EXPECT_NE (std::find (layers.begin(), layers.end(), (127 * z) / 16), layers.end()) << z;
    EXPECT_TRUE (std::is_sorted (layers.begin(), layers.end()));
    // An entry at or below the layer and the next one strictly above it keep the blend position
    // from 0 to below 1.
    for (int L = 0; L < 128; ++L)
    {
        const int e = r.entryForLayer[L];
        EXPECT_LE (r.entryLayer[e], L);
        if (e + 1 < r.entryCount)
        {
            EXPECT_GT (r.entryLayer[e + 1], L);
        }
    }
    // A stored layer plays exactly as computed.
    const Layer direct (key, layers[5]);
    std::vector<float> e ((size_t) strikeExcitationCapacity), p ((size_t) strikePulseCapacity);
    const StrikeLayerSize s = lookupKeySlotLayer (r, layers[5], e.data(), p.data());
    ASSERT_EQ (s.excitationLength, direct.size.excitationLength);
    for (int i = 0; i < s.excitationLength; ++i)
        ASSERT_EQ (e[(size_t) i], direct.excitation[(size_t) i]);

    // A cancel before the start leaves the record not ready.
    std::atomic<bool> cancel { true };
    // The record is still ready from the first build, so this also shows that a cancelled build
    // clears the flag.
    EXPECT_FALSE (buildKeySlotRecord (key, r, &cancel));
    EXPECT_FALSE (r.ready);
    StrikeTable* t = new StrikeTable();
    // These checks must not be ASSERTs, which would return before the delete.
    EXPECT_FALSE (buildStrikeTable (key, *t, &cancel));
    EXPECT_FALSE (t->ready);
    delete t;
}
