// Dot product of the contact's basis-function products with one mode's eigenvector: the mode's
// shape at the contact point. Four vector accumulators hide the add latency.
// The coupled-mode passes: the free step and the force step, and the per-sample pass that applies
// a sample's force through precomputed terms within the next free step, reads and writes each
// slot's state once, and runs the friction solve's iterations between its vectors.

#undef HWY_TARGET_INCLUDE
// foreach_target.h includes this file again for each instruction set it builds, so the path must
// name this very file. That is why the scalar loops sit behind a macro guard and the exported
// functions behind HWY_ONCE: without these they would be defined more than once.
#define HWY_TARGET_INCLUDE "sheet/scrape/ScrapeKernel.cpp"
#include <hwy/foreach_target.h> // IWYU pragma: keep
#include <hwy/cache_control.h>
#include <hwy/highway.h>

#include "sheet/scrape/ScrapeKernel.h"

#include <cstddef>

#ifndef KESTRILON_SCRAPE_KERNEL_SCALAR
#define KESTRILON_SCRAPE_KERNEL_SCALAR
namespace kestrilon::sheet::scrape_kernel
{
// The scalar loops from slot `from` on: the whole reference, and the tails of the SIMD kernels.
inline double freeStepFrom (const Slots& s, int from, double vs)
{
    // vs comes in holding the vector part of the sum, so the tail adds onto it; the reference
    // passes 0.
    for (int j = from; j < s.count; ++j)
    {
        // Both old values are read before either is stored: the new q and the new p each depend on
        // both, so storing q first and reading it back would corrupt p.
        const double q = s.q[j], p = s.p[j];
        const double qn = s.phi11[j] * q + s.phi12[j] * p;
        const double pn = s.phi21[j] * q + s.phi22[j] * p;
        s.q[j] = qn;
        s.p[j] = pn;
        vs += pn * s.bandShape[j];
    }
    return vs;
}

inline void forceStepFrom (const Slots& s, int from, double F, double& l, double& r)
{
    // l and r are added to and not cleared here, so the caller passes in zeros or the vector part
    // of the sums.
    for (int j = from; j < s.count; ++j)
    {
        if (F != 0.0)
        {
            const double g = F * s.rawShape[j];
            s.q[j] += g * s.dispResponse[j];
            s.p[j] += g * s.velResponse[j];
        }
        // The pickups read p after the force went in, so a sample's read-out already contains its
        // own force.
        l += s.p[j] * s.pickupL[j];
        r += s.p[j] * s.pickupR[j];
    }
}

inline double beginTwoPoleFrom (const Slots& s, const TwoPoleForm& f, int from, double& kv, double& kl, double& kr, double v)
{
    for (int j = from; j < s.count; ++j)
    {
        // (fq, fp) is the jump in (q, p) from a unit force; (gq, gp) below is that jump after one
        // free step.
        const double fq = s.rawShape[j] * s.dispResponse[j], fp = s.rawShape[j] * s.velResponse[j];
        const double gq = s.phi11[j] * fq + s.phi12[j] * fp;
        const double gp = s.phi21[j] * fq + s.phi22[j] * fp;
        // a1 and a2 come from the characteristic equation of the 2x2 transition: applying it twice
        // equals its trace times one application minus its determinant. With phi = (0.9, 0.1;
        // -0.2, 0.9), a1 = 1.8 and a2 = -0.02 - 0.81 = -0.83.
        f.a1[j] = s.phi11[j] + s.phi22[j];
        f.a2[j] = s.phi12[j] * s.phi21[j] - s.phi11[j] * s.phi22[j];
        f.b1[j] = gp;
        // This is the p part of (phi - trace) applied to (gq, gp), in which the phi22 gp terms
        // cancel. With the phi above, fq = 0 and fp = 1: gq = 0.1, gp = 0.9 and b0 = -0.02 - 0.81
        // = -0.83.
        f.b0[j] = s.phi21[j] * gq - s.phi11[j] * gp;
        // The force made before this point is already in p. The first step must therefore be given
        // lastForce = 0, or that force would count twice.
        f.last[j] = s.p[j];
        const double w = s.phi21[j] * s.q[j] + s.phi22[j] * s.p[j];
        f.ahead[j] = w;
        // kv uses gp, since the contact feels the force one free step later; kl and kr use fp,
        // since the pickups are read right after the force.
        kv += s.bandShape[j] * gp;
        kl += s.pickupL[j] * fp;
        kr += s.pickupR[j] * fp;
        v += s.bandShape[j] * w;
    }
    return v;
}

inline double stepTwoPoleFrom (const Slots& s, const TwoPoleForm& f, int from, double F1, double& l, double& r, double v)
{
    for (int j = from; j < s.count; ++j)
    {
        // ahead was stored before its sample's force was known; b1 F1 now completes it.
        const double p = f.ahead[j] + f.b1[j] * F1;
        l += p * s.pickupL[j];
        r += p * s.pickupR[j];
        // Starting from rest with a unit force and a1, a2, b1, b0 = 1.8, -0.83, 0.9, -0.83: p =
        // 0.9 and w = 1.62 + 0 - 0.83 = 0.79. Stepping (q, p) = (0, 1) gives the same: first (0.1,
        // 0.9), then p = -0.02 + 0.81 = 0.79.
        const double w = f.a1[j] * p + f.a2[j] * f.last[j] + f.b0[j] * F1;
        f.last[j] = p;
        f.ahead[j] = w;
        v += s.bandShape[j] * w;
    }
    return v;
}

inline void endTwoPoleFrom (const Slots& s, const TwoPoleForm& f, int from, double F)
{
    for (int j = from; j < s.count; ++j)
    {
        const double p = f.last[j];
        // ahead = phi21 q + phi22 p, with q before the force, is solved for q: with ahead 0.79, p
        // 0.9, phi21 -0.2 and phi22 0.9 this gives (0.79 - 0.81) / -0.2 = 0.1. With phi21 = 0,
        // ahead says nothing about q, so the q left in the slot since beginTwoPole stands.
        const double q = s.phi21[j] != 0.0 ? (f.ahead[j] - s.phi22[j] * p) / s.phi21[j] : s.q[j];
        // The last sample's force is still missing from q and p; it goes in as forceStep would put
        // it, which leaves the slots ready for a free step.
        const double g = F * s.rawShape[j];
        s.q[j] = q + g * s.dispResponse[j];
        s.p[j] = p + g * s.velResponse[j];
    }
}

inline void finishSolver (ScrapeFriction::Solver* solver)
{
    // A null solver means there is no solve to finish; otherwise step() is called until it returns
    // false.
    if (solver != nullptr)
        while (solver->step())
        {
        }
}
} // namespace kestrilon::sheet::scrape_kernel
#endif

// From here to HWY_AFTER_NAMESPACE the code is compiled for each target with that target's
// instructions enabled. Each copy has its own HWY_NAMESPACE, so the versions do not clash.
HWY_BEFORE_NAMESPACE();
namespace kestrilon::sheet::scrape_kernel::HWY_NAMESPACE
{
namespace hn = hwy::HWY_NAMESPACE;
// The scratch buffers, their padding and the scalar tails are sized for at most 16 float lanes
// (512-bit vectors); wider targets run on 512 bits.
using FloatTag = hn::CappedTag<float, 16>;
using DoubleTag = hn::CappedTag<double, 8>;

// The distance may reach past the end of a row near its end; a prefetch is only a hint and does
// not fault there.
constexpr int prefetchAhead = 512; // floats: 2 KB

// s0..s3 += the four vectors at x times the row's r0..r3.
template <class D, class V>
HWY_INLINE void MulAdd4 (D d, const float* x, V r0, V r1, V r2, V r3, V& s0, V& s1, V& s2, V& s3)
{
    // The loads are unaligned ones because x may start anywhere: a job's x can begin in the middle
    // of a table and is moved further by the offsets.
    const int L = (int) hn::Lanes (d);
    s0 = hn::MulAdd (hn::LoadU (d, x), r0, s0);
    s1 = hn::MulAdd (hn::LoadU (d, x + L), r1, s1);
    s2 = hn::MulAdd (hn::LoadU (d, x + 2 * L), r2, s2);
    s3 = hn::MulAdd (hn::LoadU (d, x + 3 * L), r3, s3);
}

// Up to five dot products of one row, each with its own x (x0, then x1 to x4 as Points says): the
// row is read once for all. Each sum is formed exactly as for one x alone.
template <int Points>
HWY_INLINE void DotAt (const float* x0, const float* x1, const float* x2, const float* x3, const float* x4, const float* b,
                       int n, float* out)
{
    // Points is a compile-time constant, so the tests on it cost nothing at run time. Pointers
    // beyond Points may be null, as they are not read.
    const FloatTag d;
    const int L = (int) hn::Lanes (d);
    auto a0 = hn::Zero (d), a1 = hn::Zero (d), a2 = hn::Zero (d), a3 = hn::Zero (d);
    auto b0 = hn::Zero (d), b1 = hn::Zero (d), b2 = hn::Zero (d), b3 = hn::Zero (d);
    auto c0 = hn::Zero (d), c1 = hn::Zero (d), c2 = hn::Zero (d), c3 = hn::Zero (d);
    auto e0 = hn::Zero (d), e1 = hn::Zero (d), e2 = hn::Zero (d), e3 = hn::Zero (d);
    auto g0 = hn::Zero (d), g1 = hn::Zero (d), g2 = hn::Zero (d), g3 = hn::Zero (d);
    int k = 0;
    // Example with 8 lanes and n = 45: one round of four vectors takes 32 floats, the
    // single-vector loop 8 more, and the scalar tail the last 5.
    for (; k + 4 * L <= n; k += 4 * L)
    {
        // The eigenvector streams in from the outer caches: ask for its lines ahead of use.
        for (int line = 0; line < 4 * L; line += 16)
            hwy::Prefetch (b + k + prefetchAhead + line);
        const auto r0 = hn::LoadU (d, b + k), r1 = hn::LoadU (d, b + k + L);
        const auto r2 = hn::LoadU (d, b + k + 2 * L), r3 = hn::LoadU (d, b + k + 3 * L);
        MulAdd4 (d, x0 + k, r0, r1, r2, r3, a0, a1, a2, a3);
        if (Points > 1)
            MulAdd4 (d, x1 + k, r0, r1, r2, r3, b0, b1, b2, b3);
        if (Points > 2)
            MulAdd4 (d, x2 + k, r0, r1, r2, r3, c0, c1, c2, c3);
        if (Points > 3)
            MulAdd4 (d, x3 + k, r0, r1, r2, r3, e0, e1, e2, e3);
        if (Points > 4)
            MulAdd4 (d, x4 + k, r0, r1, r2, r3, g0, g1, g2, g3);
    }
    // Leftover whole vectors go into the first sum of each point. This has to be the same for
    // every Points, or batched results would round differently from those of a single dot.
    for (; k + L <= n; k += L)
    {
        const auto r = hn::LoadU (d, b + k);
        a0 = hn::MulAdd (hn::LoadU (d, x0 + k), r, a0);
        if (Points > 1)
            b0 = hn::MulAdd (hn::LoadU (d, x1 + k), r, b0);
        if (Points > 2)
            c0 = hn::MulAdd (hn::LoadU (d, x2 + k), r, c0);
        if (Points > 3)
            e0 = hn::MulAdd (hn::LoadU (d, x3 + k), r, e0);
        if (Points > 4)
            g0 = hn::MulAdd (hn::LoadU (d, x4 + k), r, g0);
    }
    const int tail = k;
    const auto finish = [&] (const float* x, decltype (a0) s0, decltype (a0) s1, decltype (a0) s2, decltype (a0) s3) {
        // The four sums are joined in pairs before the lanes are added; another order would change
        // the last bits of the result.
        float sum = hn::GetLane (hn::SumOfLanes (d, hn::Add (hn::Add (s0, s1), hn::Add (s2, s3))));
        for (int i = tail; i < n; ++i)
            sum += x[i] * b[i];
        return sum;
    };
    out[0] = finish (x0, a0, a1, a2, a3);
    if (Points > 1)
        out[1] = finish (x1, b0, b1, b2, b3);
    if (Points > 2)
        out[2] = finish (x2, c0, c1, c2, c3);
    if (Points > 3)
        out[3] = finish (x3, e0, e1, e2, e3);
    if (Points > 4)
        out[4] = finish (x4, g0, g1, g2, g3);
}

float Dot (const float* a, const float* b, int n)
{
    float out[1];
    // Uses the same template as the batches, so that single and batched products are formed alike.
    DotAt<1> (a, nullptr, nullptr, nullptr, nullptr, b, n, out);
    return out[0];
}

void DotsAt (const DotJob* jobs, int count, int points, const std::ptrdiff_t* offsets, float* const* out)
{
    float r[maxDotPoints];
    for (int i = 0; i < count; ++i)
    {
        const DotJob& j = jobs[i];
        // A count above five is treated as five. offsets[0] is not read: the first point is the
        // job's own x.
        if (points >= 5)
            DotAt<5> (j.x, j.x + offsets[1], j.x + offsets[2], j.x + offsets[3], j.x + offsets[4], j.row, j.n, r);
        else if (points == 4)
            DotAt<4> (j.x, j.x + offsets[1], j.x + offsets[2], j.x + offsets[3], nullptr, j.row, j.n, r);
        else if (points == 3)
            DotAt<3> (j.x, j.x + offsets[1], j.x + offsets[2], nullptr, nullptr, j.row, j.n, r);
        else if (points == 2)
            DotAt<2> (j.x, j.x + offsets[1], nullptr, nullptr, nullptr, j.row, j.n, r);
        else
            DotAt<1> (j.x, nullptr, nullptr, nullptr, nullptr, j.row, j.n, r);
        // The double bound keeps the copy inside r when points exceeds maxDotPoints, and leaves
        // the unset entries of r alone when it is smaller.
        for (int p = 0; p < points && p < maxDotPoints; ++p)
            out[p][i] = r[p];
    }
}

// The pieces of the passes for one vector of slots from j. The force: q and p take F times the
// shape and the one-sample responses, then the pickup sums read p.
template <bool Forced, class D, class V>
HWY_INLINE void ForceVector (D d, const Slots& s, int j, V f, V& q, V& p, V& l, V& r)
{
    if (Forced)
    {
        // The state is updated with separate multiplications and additions, the sums below with
        // MulAdd, which rounds once on targets with fused multiply-add. Exchanging one for the
        // other changes the last bits of the state.
        const auto g = hn::Mul (f, hn::LoadU (d, s.rawShape + j));
        q = hn::Add (q, hn::Mul (g, hn::LoadU (d, s.dispResponse + j)));
        p = hn::Add (p, hn::Mul (g, hn::LoadU (d, s.velResponse + j)));
    }
    l = hn::MulAdd (p, hn::LoadU (d, s.pickupL + j), l);
    r = hn::MulAdd (p, hn::LoadU (d, s.pickupR + j), r);
}

// The free step from (q, p), stored, and its contact-velocity sum.
template <class D, class V>
HWY_INLINE void FreeVector (D d, const Slots& s, int j, V q, V p, V& v)
{
    // q and p arrive by value as the old state, so storing the new q cannot disturb the new p.
    const auto qn = hn::Add (hn::Mul (hn::LoadU (d, s.phi11 + j), q), hn::Mul (hn::LoadU (d, s.phi12 + j), p));
    const auto pn = hn::Add (hn::Mul (hn::LoadU (d, s.phi21 + j), q), hn::Mul (hn::LoadU (d, s.phi22 + j), p));
    hn::StoreU (qn, d, s.q + j);
    hn::StoreU (pn, d, s.p + j);
    v = hn::MulAdd (pn, hn::LoadU (d, s.bandShape + j), v);
}

// Each pass works on a local copy of the slot pointers, so that its stores into q and p cannot
// alias them, and keeps two sets of sums (even and odd vectors).
double FreeStep (const Slots& slots)
{
    const Slots s = slots;
    const DoubleTag d;
    const int L = (int) hn::Lanes (d);
    auto v0 = hn::Zero (d), v1 = hn::Zero (d);
    int j = 0;
    // Two independent sums let neighbouring vectors overlap: an addition into v1 need not wait for
    // the one into v0.
    for (; j + 2 * L <= s.count; j += 2 * L)
    {
        FreeVector (d, s, j, hn::LoadU (d, s.q + j), hn::LoadU (d, s.p + j), v0);
        FreeVector (d, s, j + L, hn::LoadU (d, s.q + j + L), hn::LoadU (d, s.p + j + L), v1);
    }
    // At most one whole vector is left after the paired loop; the remaining slots, fewer than L,
    // go to the scalar tail.
    for (; j + L <= s.count; j += L)
        FreeVector (d, s, j, hn::LoadU (d, s.q + j), hn::LoadU (d, s.p + j), v0);
    return freeStepFrom (s, j, hn::GetLane (hn::SumOfLanes (d, hn::Add (v0, v1))));
}

template <bool Forced>
HWY_INLINE void ForceStepT (const Slots& slots, double F, double& left, double& right)
{
    const Slots s = slots;
    const DoubleTag d;
    const int L = (int) hn::Lanes (d);
    const auto f = hn::Set (d, F);
    auto l = hn::Zero (d), r = hn::Zero (d);
    int j = 0;
    for (; j + L <= s.count; j += L)
    {
        auto q = hn::LoadU (d, s.q + j), p = hn::LoadU (d, s.p + j);
        ForceVector<Forced> (d, s, j, f, q, p, l, r);
        // Without a force q and p are unchanged, so the pass only reads them.
        if (Forced)
        {
            hn::StoreU (q, d, s.q + j);
            hn::StoreU (p, d, s.p + j);
        }
    }
    // Assigned, not added: what the caller had in left and right is replaced, and the scalar tail
    // then adds its slots.
    left = hn::GetLane (hn::SumOfLanes (d, l));
    right = hn::GetLane (hn::SumOfLanes (d, r));
    forceStepFrom (s, j, F, left, right);
}

void ForceStep (const Slots& s, double F, double& left, double& right)
{
    // The choice is made once per pass instead of once per vector. A NaN force compares unequal to
    // 0 and takes the forced branch, so it reaches the state and the pickups.
    if (F != 0.0)
        ForceStepT<true> (s, F, left, right);
    else
        ForceStepT<false> (s, F, left, right);
}

double BeginTwoPole (const Slots& slots, TwoPoleForm& form)
{
    const Slots s = slots;
    // The copy shares the array pointers, so writes through f land in the caller's arrays. The
    // three scalar sums would not, which is why they are written to form itself at the end.
    const TwoPoleForm f = form;
    const DoubleTag d;
    const int L = (int) hn::Lanes (d);
    auto kv = hn::Zero (d), kl = hn::Zero (d), kr = hn::Zero (d), v = hn::Zero (d);
    int j = 0;
    for (; j + L <= s.count; j += L)
    {
        const auto raw = hn::LoadU (d, s.rawShape + j);
        const auto fq = hn::Mul (raw, hn::LoadU (d, s.dispResponse + j));
        const auto fp = hn::Mul (raw, hn::LoadU (d, s.velResponse + j));
        const auto a11 = hn::LoadU (d, s.phi11 + j), a12 = hn::LoadU (d, s.phi12 + j);
        const auto a21 = hn::LoadU (d, s.phi21 + j), a22 = hn::LoadU (d, s.phi22 + j);
        const auto gq = hn::Add (hn::Mul (a11, fq), hn::Mul (a12, fp));
        const auto gp = hn::Add (hn::Mul (a21, fq), hn::Mul (a22, fp));
        hn::StoreU (hn::Add (a11, a22), d, f.a1 + j);
        hn::StoreU (hn::Sub (hn::Mul (a12, a21), hn::Mul (a11, a22)), d, f.a2 + j);
        hn::StoreU (gp, d, f.b1 + j);
        hn::StoreU (hn::Sub (hn::Mul (a21, gq), hn::Mul (a11, gp)), d, f.b0 + j);
        // The slots' q and p are only read. From here until EndTwoPole the live state is in last
        // and ahead, and a plain free step in between would start from an outdated one.
        const auto p = hn::LoadU (d, s.p + j);
        hn::StoreU (p, d, f.last + j);
        const auto w = hn::Add (hn::Mul (a21, hn::LoadU (d, s.q + j)), hn::Mul (a22, p));
        hn::StoreU (w, d, f.ahead + j);
        const auto band = hn::LoadU (d, s.bandShape + j);
        kv = hn::MulAdd (band, gp, kv);
        kl = hn::MulAdd (hn::LoadU (d, s.pickupL + j), fp, kl);
        kr = hn::MulAdd (hn::LoadU (d, s.pickupR + j), fp, kr);
        v = hn::MulAdd (band, w, v);
    }
    // The sums leave the vectors here so that the scalar tail can add its slots before they are
    // stored in the form.
    double cv = hn::GetLane (hn::SumOfLanes (d, kv));
    double cl = hn::GetLane (hn::SumOfLanes (d, kl));
    double cr = hn::GetLane (hn::SumOfLanes (d, kr));
    const double ahead = beginTwoPoleFrom (s, f, j, cv, cl, cr, hn::GetLane (hn::SumOfLanes (d, v)));
    form.contactVelocity = cv;
    form.left = cl;
    form.right = cr;
    return ahead;
}

// One vector of slots from j: this sample's p, its pickups, and the next sample's free p.
template <class D, class V>
HWY_INLINE void TwoPoleVector (D d, const Slots& s, const TwoPoleForm& f, int j, V force, V& l, V& r, V& v)
{
    const auto p = hn::MulAdd (hn::LoadU (d, f.b1 + j), force, hn::LoadU (d, f.ahead + j));
    l = hn::MulAdd (p, hn::LoadU (d, s.pickupL + j), l);
    r = hn::MulAdd (p, hn::LoadU (d, s.pickupR + j), r);
    // last is read before the store below replaces it: a2 belongs to the p of one sample earlier.
    const auto w = hn::MulAdd (hn::LoadU (d, f.a1 + j), p,
                               hn::MulAdd (hn::LoadU (d, f.a2 + j), hn::LoadU (d, f.last + j),
                                           hn::Mul (hn::LoadU (d, f.b0 + j), force)));
    hn::StoreU (p, d, f.last + j);
    hn::StoreU (w, d, f.ahead + j);
    v = hn::MulAdd (hn::LoadU (d, s.bandShape + j), w, v);
}

// Slots between two of the solver's iterations: an iteration is a chain of dependent operations
// (the law's table lookups, two divisions), which the vectors behind it fill out.
constexpr int slotsPerSolverStep = 96;

double StepTwoPole (const Slots& slots, const TwoPoleForm& form, double lastForce, double& left, double& right,
                    ScrapeFriction::Solver* solver)
{
    const Slots s = slots;
    const TwoPoleForm f = form;
    const DoubleTag d;
    const int L = (int) hn::Lanes (d);
    const auto force = hn::Set (d, lastForce);
    auto l0 = hn::Zero (d), r0 = hn::Zero (d), v0 = hn::Zero (d);
    auto l1 = hn::Zero (d), r1 = hn::Zero (d), v1 = hn::Zero (d);
    // Turns false as soon as step() reports the end, so a finished solver is not stepped again.
    bool solving = solver != nullptr;
    int sinceStep = 0;
    int j = 0;
    for (; j + 2 * L <= s.count; j += 2 * L)
    {
        // With 4 lanes a round covers 8 slots, so the counter wraps after 12 rounds and the solver
        // is stepped at slots 0, 96, 192 and so on; 200 slots give up to three iterations. The
        // pass itself uses only lastForce and needs no result of the solve.
        if (solving && sinceStep == 0)
            solving = solver->step();
        sinceStep += 2 * L;
        if (sinceStep >= slotsPerSolverStep)
            sinceStep = 0;
        TwoPoleVector (d, s, f, j, force, l0, r0, v0);
        TwoPoleVector (d, s, f, j + L, force, l1, r1, v1);
    }
    for (; j + L <= s.count; j += L)
        TwoPoleVector (d, s, f, j, force, l0, r0, v0);
    left = hn::GetLane (hn::SumOfLanes (d, hn::Add (l0, l1)));
    right = hn::GetLane (hn::SumOfLanes (d, hn::Add (r0, r1)));
    const double ahead = stepTwoPoleFrom (s, f, j, lastForce, left, right, hn::GetLane (hn::SumOfLanes (d, hn::Add (v0, v1))));
    // A small slot count gives few chances to iterate above, and none below 2 L slots, so the rest
    // of the solve runs here. The solver is done on return either way.
    if (solving)
        finishSolver (solver);
    return ahead;
}

void EndTwoPole (const Slots& slots, const TwoPoleForm& form, double lastForce)
{
    const Slots s = slots;
    const TwoPoleForm f = form;
    const DoubleTag d;
    const int L = (int) hn::Lanes (d);
    const auto force = hn::Set (d, lastForce);
    int j = 0;
    for (; j + L <= s.count; j += L)
    {
        const auto p = hn::LoadU (d, f.last + j);
        const auto a21 = hn::LoadU (d, s.phi21 + j);
        // The division runs in every lane, also where phi21 is 0; the mask then discards that
        // lane's quotient and takes the stored q.
        const auto identity = hn::Eq (a21, hn::Zero (d));
        const auto q = hn::IfThenElse (identity, hn::LoadU (d, s.q + j),
                                       hn::Div (hn::Sub (hn::LoadU (d, f.ahead + j), hn::Mul (hn::LoadU (d, s.phi22 + j), p)), a21));
        const auto g = hn::Mul (force, hn::LoadU (d, s.rawShape + j));
        hn::StoreU (hn::MulAdd (g, hn::LoadU (d, s.dispResponse + j), q), d, s.q + j);
        hn::StoreU (hn::MulAdd (g, hn::LoadU (d, s.velResponse + j), p), d, s.p + j);
    }
    endTwoPoleFrom (s, f, j, lastForce);
}

const char* TargetName()
{
    return hwy::TargetName (HWY_TARGET);
}

} // namespace kestrilon::sheet::scrape_kernel::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace kestrilon::sheet::scrape_kernel
{

// Each line makes a table of the function's per-target versions, from which HWY_DYNAMIC_DISPATCH
// picks by what the processor supports. A new kernel needs its line here, in the part compiled
// once.
HWY_EXPORT (Dot);
HWY_EXPORT (DotsAt);
HWY_EXPORT (TargetName);
HWY_EXPORT (FreeStep);
HWY_EXPORT (ForceStep);
HWY_EXPORT (BeginTwoPole);
HWY_EXPORT (StepTwoPole);
HWY_EXPORT (EndTwoPole);

double beginTwoPole (const Slots& s, TwoPoleForm& form)
{
    return HWY_DYNAMIC_DISPATCH (BeginTwoPole) (s, form);
}

double beginTwoPoleReference (const Slots& s, TwoPoleForm& form)
{
    // The scalar loop adds onto these, so the reference starts them at zero where the kernel
    // passes its vector sums.
    double kv = 0.0, kl = 0.0, kr = 0.0;
    const double ahead = beginTwoPoleFrom (s, form, 0, kv, kl, kr, 0.0);
    form.contactVelocity = kv;
    form.left = kl;
    form.right = kr;
    return ahead;
}

double stepTwoPole (const Slots& s, const TwoPoleForm& form, double lastForce, double& left, double& right,
                    ScrapeFriction::Solver* solver)
{
    return HWY_DYNAMIC_DISPATCH (StepTwoPole) (s, form, lastForce, left, right, solver);
}

double stepTwoPoleReference (const Slots& s, const TwoPoleForm& form, double lastForce, double& left, double& right,
                             ScrapeFriction::Solver* solver)
{
    left = right = 0.0;
    const double ahead = stepTwoPoleFrom (s, form, 0, lastForce, left, right, 0.0);
    // Running the solver after the pass gives the same read-outs as running it within, since the
    // pass depends on lastForce alone.
    finishSolver (solver);
    return ahead;
}

void endTwoPole (const Slots& s, const TwoPoleForm& form, double lastForce)
{
    HWY_DYNAMIC_DISPATCH (EndTwoPole) (s, form, lastForce);
}

void endTwoPoleReference (const Slots& s, const TwoPoleForm& form, double lastForce)
{
    endTwoPoleFrom (s, form, 0, lastForce);
}

double freeStep (const Slots& s)
{
    return HWY_DYNAMIC_DISPATCH (FreeStep) (s);
}

void forceStep (const Slots& s, double F, double& left, double& right)
{
    HWY_DYNAMIC_DISPATCH (ForceStep) (s, F, left, right);
}

double freeStepReference (const Slots& s)
{
    return freeStepFrom (s, 0, 0.0);
}

void forceStepReference (const Slots& s, double F, double& left, double& right)
{
    left = right = 0.0;
    forceStepFrom (s, 0, F, left, right);
}

float dot (const float* a, const float* b, int n)
{
    return HWY_DYNAMIC_DISPATCH (Dot) (a, b, n);
}

void dots (const DotJob* jobs, int count, float* out)
{
    // One point at offset 0 sends every job through the same DotAt<1> as dot. With count = 0 no
    // output is written.
    const std::ptrdiff_t none[1] = { 0 };
    float* const outs[1] = { out };
    HWY_DYNAMIC_DISPATCH (DotsAt) (jobs, count, 1, none, outs);
}

void dotsAt (const DotJob* jobs, int count, int points, const std::ptrdiff_t* offsets, float* const* out)
{
    HWY_DYNAMIC_DISPATCH (DotsAt) (jobs, count, points, offsets, out);
}

float dotReference (const float* a, const float* b, int n)
{
    // One running sum in index order. The SIMD sums group the terms differently, so a comparison
    // with them needs a tolerance.
    float sum = 0.0f;
    for (int k = 0; k < n; ++k)
        sum += a[k] * b[k];
    return sum;
}

const char* targetName()
{
    // Dispatched like the kernels, so the name is that of the version they run.
    return HWY_DYNAMIC_DISPATCH (TargetName)();
}

} // namespace kestrilon::sheet::scrape_kernel
#endif
