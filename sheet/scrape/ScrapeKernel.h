#pragma once

// Inner loops of the scrape tool with a plain scalar reference beside each.

namespace kestrilon::sheet::scrape_kernel
{

/** Sum over k < n of a[k] b[k] in 32-bit float, with SIMD partial sums (this machine's
    instruction set). Differs from the reference only in rounding. Audio thread. */
float dot (const float* a, const float* b, int n);

/** The same sum accumulated in index order. */
float dotReference (const float* a, const float* b, int n);

/** The coupled slots in structure-of-arrays form, as the kernels read and write them. */
struct Slots
{
    double* q;
    double* p;
    const double* phi11;
    const double* phi12;
    const double* phi21;
    const double* phi22;
    const double* dispResponse;
    const double* velResponse;
    const double* rawShape;
    const double* bandShape;
    const double* pickupL;
    const double* pickupR;
    int count;
};

/** One free sample of every slot: q' = phi11 q + phi12 p, p' = phi21 q + phi22 p. Returns the sum
    of p' bandShape: the sheet's velocity at the contact. The SIMD form differs from the reference
    only in rounding (the order of the sum). */
double freeStep (const Slots& s);
double freeStepReference (const Slots& s);

/** Adds the force F (times rawShape and the one-sample responses) into every slot when F is not
    0, then writes the pickup sums of p into left and right. */
void forceStep (const Slots& s, double F, double& left, double& right);
void forceStepReference (const Slots& s, double F, double& left, double& right);

/** forceStep with F and then freeStep, in one pass over the slots: each slot takes the force,
    gives its pickup read-out into left and right, and makes the next sample's free step. Returns
    the free step's contact velocity. The reference is forceStepReference then freeStepReference;
    the SIMD form differs from it only in rounding (the order of the sums). */
double forceThenFreeStep (const Slots& s, double F, double& left, double& right);
double forceThenFreeStepReference (const Slots& s, double F, double& left, double& right);

/** Name of the instruction set the kernels run with on this machine. */
const char* targetName();

} // namespace kestrilon::sheet::scrape_kernel
