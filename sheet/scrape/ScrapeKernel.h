#pragma once

// Inner loops of the scrape tool with a plain scalar reference beside each.

#include "sheet/scrape/ScrapeFriction.h"

#include <cstddef>

namespace kestrilon::sheet::scrape_kernel
{

/** Sum over k < n of a[k] b[k] in 32-bit float, with SIMD partial sums (this machine's
    instruction set). Differs from the reference only in rounding. Audio thread. */
float dot (const float* a, const float* b, int n);

/** The same sum accumulated in index order. */
float dotReference (const float* a, const float* b, int n);

/** One dot product of a batch: n floats of x against row. */
struct DotJob
{
    const float* x;
    const float* row;
    int n;
};

/** out[i] = dot (jobs[i].x, jobs[i].row, jobs[i].n) for every job, each exactly as dot gives it,
    in one call. Audio thread. */
void dots (const DotJob* jobs, int count, float* out);

/** Most x tables dotsAt takes at once. */
constexpr int maxDotPoints = 5;

/** The jobs at up to maxDotPoints x tables at once, each row read once: out[p][i] is what dot
    gives for jobs[i] with its x moved by offsets[p] floats (offsets[0] is 0). Audio thread. */
void dotsAt (const DotJob* jobs, int count, int points, const std::ptrdiff_t* offsets, float* const* out);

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

/** The slots over a stretch of samples in two-pole form: each slot's velocity follows
    p[n+1] = a1 p[n] + a2 p[n-1] + b1 F[n] + b0 F[n-1], with a1 and a2 the trace and minus the
    determinant of its transition and b1, b0 the response to the contact force F (applied after
    the free step of its sample, through rawShape and the one-sample responses). That is the
    same linear system as the (q, p) steps, in fewer operations. The form keeps p of the last
    sample (before its force) and the velocity the next free step will give without that force,
    so the next sample's contact velocity is known as soon as the force is: the friction solve
    runs while the pass makes the slots' step. Made from the slots by beginTwoPole and written
    back into q and p by endTwoPole; the coefficients hold while the shapes, transitions and
    pickups do. The arrays have room for the slots. */
struct TwoPoleForm
{
    double* a1;
    double* a2;
    double* b1;
    double* b0;
    double* last;  // p of the last sample, before its force
    double* ahead; // p of the next sample without the last sample's force
    double contactVelocity = 0.0; // sum of bandShape b1: next sample's contact velocity per unit force
    double left = 0.0, right = 0.0; // pickup read-out per unit force in the force's own sample
};

/** Makes the form from the slots' whole state (q, p after the last force); returns the contact
    velocity of the next sample (sum of bandShape times its free p). */
double beginTwoPole (const Slots& s, TwoPoleForm& form);
double beginTwoPoleReference (const Slots& s, TwoPoleForm& form);

/** One sample: lastForce is the force of the sample before (0 after beginTwoPole). Makes every
    slot's p for this sample, reads the pickups of it into left and right (the sample's read-out is
    left + F form.left and right + F form.right once its force F is known) and returns the next
    sample's contact velocity without this sample's force (add F form.contactVelocity). Between
    its vectors it runs the solver's iterations until the solver is done (solver may be null). */
double stepTwoPole (const Slots& s, const TwoPoleForm& form, double lastForce, double& left, double& right,
                    ScrapeFriction::Solver* solver);
/** The same in scalar form, the solver run to its end after the pass. */
double stepTwoPoleReference (const Slots& s, const TwoPoleForm& form, double lastForce, double& left, double& right,
                             ScrapeFriction::Solver* solver);

/** Writes the state back into q and p with the last sample's force F applied. A slot whose
    transition has phi21 = 0 (the identity) keeps its q. */
void endTwoPole (const Slots& s, const TwoPoleForm& form, double lastForce);
void endTwoPoleReference (const Slots& s, const TwoPoleForm& form, double lastForce);

/** Name of the instruction set the kernels run with on this machine. */
const char* targetName();

} // namespace kestrilon::sheet::scrape_kernel
