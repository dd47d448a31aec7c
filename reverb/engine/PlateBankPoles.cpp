// The plate bank's pole computation, one copy per instruction set, chosen at run time.
#undef HWY_TARGET_INCLUDE
// Highway's foreach_target re-includes the file named here once per enabled instruction set, so
// the path must resolve from the include root or the vector copies cannot be built.
#define HWY_TARGET_INCLUDE "reverb/engine/PlateBankPoles.cpp"
#include "hwy/foreach_target.h" // IWYU pragma: keep

#include "hwy/contrib/math/math-inl.h"
#include "hwy/highway.h"
#include "reverb/engine/PlateBankPoles.h"

#include <cmath>
#include <limits>

HWY_BEFORE_NAMESPACE();
namespace kestrilon
{
namespace HWY_NAMESPACE
{
namespace hn = hwy::HWY_NAMESPACE;

using Tag = hn::CappedTag<double, platePoleLaneQuantum>;
static_assert (platePoleLaneQuantum % hn::MaxLanes (Tag()) == 0, "a batch's padding holds whole vectors");

void ComputePoles (const PlatePoleBatch& batch)
{
    // The capped tag never exceeds 8 lanes. With 4 lanes a count of 24 takes 6 passes, and the
    // assertion above keeps the last one inside the padding.
    const Tag d;
    using V = hn::Vec<decltype (d)>;
    const int lanes = static_cast<int> (hn::Lanes (d));
    const V decay = hn::Set (d, batch.decay);
    const V sixtyDecibels = hn::Set (d, -6.907755278982137 / batch.sampleRate);   // ln (1/1000) / fs
    const V radiansPerHz = hn::Set (d, 6.283185307179586 / batch.sampleRate);
    const V overflow = hn::Set (d, 700.0);
    const V infinity = hn::Set (d, std::numeric_limits<double>::infinity());
    const V two = hn::Set (d, 2.0);
    for (int m = 0; m < batch.count; m += lanes)
    {
        // Highway's Load and the Stores below need vector-aligned addresses, so each array in the
        // batch must start aligned.
        const V f = hn::Load (d, batch.frequency + m);
        // H^G D in one exponential; past exp's range it overflows as pow would.
        const V exponent = hn::MulAdd (hn::Load (d, batch.dampingPower + m), hn::Log (d, hn::Load (d, batch.dampingBase + m)),
                                       hn::Load (d, batch.logDecay + m));
        // An infinite result makes B infinite and T = A B / (A + B) NaN, which the caller must
        // treat as a mode to silence.
        const V grown = hn::IfThenElse (hn::Gt (exponent, overflow), infinity, hn::Exp (d, exponent));
        const V B = hn::Mul (hn::Mul (grown, hn::Load (d, batch.decayFactor + m)), decay);
        // The high-frequency ceiling.
        const V inverse = hn::Div (hn::Set (d, 1.0e4), f);
        // A falls with the cube of frequency: 4 s at 5 kHz, 0.5 s at 10 kHz.
        const V A = hn::Mul (hn::Mul (hn::Div (hn::Set (d, 5000.0), f), inverse), inverse);
        // T stays below the smaller of two positive times: A = 0.5 and B = 2 give 0.4 s.
        const V T = hn::Div (hn::Mul (A, B), hn::Add (A, B));
        // After fs T samples r has decayed to 1/1000, which is 60 dB down.
        const V r = hn::Exp (d, hn::Div (sixtyDecibels, T));
        const V c = hn::Cos (d, hn::Mul (radiansPerHz, f));
        hn::Store (T, d, batch.decayTime + m);
        hn::Store (hn::Mul (hn::Mul (two, r), c), d, batch.a1 + m);
        hn::Store (hn::Neg (hn::Mul (r, r)), d, batch.a2 + m);
    }
}

} // namespace HWY_NAMESPACE
} // namespace kestrilon
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace kestrilon
{

HWY_EXPORT (ComputePoles);

void computePlatePoles (const PlatePoleBatch& batch) noexcept
{
    HWY_DYNAMIC_DISPATCH (ComputePoles) (batch);
}

void computePlatePolesReference (const PlatePoleBatch& batch) noexcept
{
    const double fs = batch.sampleRate;
    for (int m = 0; m < batch.count; ++m)
    {
        const double f = batch.frequency[m];
        // Exponential and power stay separate factors here, where the vector kernel adds their
        // logarithms.
        const double F = std::exp (batch.logDecay[m]) * batch.decayFactor[m] * batch.decay;
        const double B = std::pow (batch.dampingBase[m], batch.dampingPower[m]) * F;
        const double A = (5000.0 / f) * (1.0e4 / f) * (1.0e4 / f);
        const double T = A * B / (A + B);
        const double r = std::exp (-6.907755278982137 / (fs * T));
        batch.decayTime[m] = T;
        batch.a1[m] = 2.0 * r * std::cos (6.283185307179586 * f / fs);
        batch.a2[m] = -std::exp (-13.815510557964274 / (fs * T));
    }
}

} // namespace kestrilon
#endif
