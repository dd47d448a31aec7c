/*
 * Prepares the per-mode data for integrating sheet modes inside the scrape tool, and evaluates the
 * one-dimensional functions that describe a sheet side. Loading a mode turns its frequency and
 * decay into an exact one-sample transition, with the force held constant over the sample. It
 * leaves displacement and velocity alone, so a ringing mode can be reloaded with new damping;
 * clearing does the reverse, zeroing the motion and keeping the coefficients.
 */
#include "sheet/scrape/ScrapeCoupling.h"
#include "core/Numbers.h"

#include "sheet/dsp/DampedOscillator.h"
#include "sheet/model/SheetModelBuilder.h"

#include <algorithm>
#include <cmath>

namespace kestrilon::sheet
{

namespace
{
constexpr double audibleOmega = 125.66370614359172; // 20 Hz
} // namespace

int ScrapeCoupling::occupiedSlots() const
{
    return std::clamp (coupledCount + lingerCount, 0, slotCapacity);
}

void loadCoupledMode (ScrapeCoupling& c, const SheetModel& model, int slot, int m, int flags, double fs)
{
    if (slot < 0 || slot >= ScrapeCoupling::slotCapacity || m < 0 || m >= model.modeCount())
        return;

    double omega0 = 0.0, sigma = 0.0, left = 0.0, right = 0.0;
    if (m < model.lowCount)
    {
        omega0 = model.lowOmega[m];
        // Low modes store their decay rate directly, while high modes store a T60 that is
        // converted below.
        sigma = model.lowSigma[m] + dampingExtraDecay (model, m, flags);
        left = model.lowPickupLGain[m];
        right = model.lowPickupRGain[m];
    }
    else
    {
        const int h = m - model.lowCount;
        const double T = model.highT60[h];
        sigma = T > 0.0 ? ln1000 / T : 0.0;
        // A T60 of zero or less means no decay here, and the damping flags then add none either.
        if (flags != 0 && T > 0.0)
            sigma += dampingExtraDecay (model, m, flags);
        const double fd = model.highDampedHz[h];
        // The stored frequency is the damped one, so the undamped value is rebuilt from omega0^2 =
        // omegaD^2 + sigma^2. Extra damping therefore raises omega0 and keeps the ringing pitch.
        omega0 = std::sqrt (twoPiSquared * fd * fd + sigma * sigma);
        left = model.highPickupLGain[h];
        right = model.highPickupRGain[h];
    }

    OscillatorStep s;
    if (sigma >= omega0 && omega0 > 0.0 && fs > 0.0)
    {
        // Overdamped or critical: the hyperbolic form of the same exact transition.
        const double v = std::max (sigma * sigma - omega0 * omega0, 0.0);
        const double w = std::sqrt (v);
        const double A = w / fs;
        // Near critical damping w goes to 0 and sinh(A) / w becomes 0 / 0, so the series (1 + A^2
        // / 6) / fs takes over below A = 1e-6.
        const double B = A >= 1e-6 ? std::sinh (A) / w : (1.0 + v / (6.0 * fs * fs)) / fs;
        const double C = std::cosh (A);
        const double D = std::exp (-sigma / fs);
        s.phi11 = (C + B * sigma) * D;
        s.phi12 = B * D;
        s.phi21 = -omega0 * omega0 * B * D;
        s.phi22 = (C - B * sigma) * D;
        s.velResponse = s.phi12;
        // Integrating phi12 over the sample gives (1 - phi22 - 2 sigma phi12) / omega0^2; the
        // branch condition keeps omega0 above 0.
        s.dispResponse = (-2.0 * sigma * s.phi12 - (s.phi22 - 1.0)) / (omega0 * omega0);
    }
    else
    {
        s = dampedOscillatorStep (omega0, sigma, fs);
    }

    c.modeIndex[slot] = m;
    c.phi11[slot] = s.phi11;
    c.phi12[slot] = s.phi12;
    c.phi21[slot] = s.phi21;
    c.phi22[slot] = s.phi22;
    c.dispResponse[slot] = s.dispResponse;
    c.velResponse[slot] = s.velResponse;
    c.omegaSquared[slot] = omega0 * omega0;
    c.audible[slot] = omega0 >= audibleOmega;
    c.pickupL[slot] = left;
    c.pickupR[slot] = right;
}

void clearScrapeCoupling (ScrapeCoupling& c)
{
    // The whole arrays are cleared, not just the occupied slots, so a slot taken up later starts
    // at rest. weightsModified stays set for the caller to act on.
    std::fill (std::begin (c.q), std::end (c.q), 0.0);
    std::fill (std::begin (c.p), std::end (c.p), 0.0);
    c.lingerCount = 0;
    c.active = false;
}

bool basisMatchesModel (const SheetModel& model, const PackedBasis* basis)
{
    // The null test must come first. Sizes are compared exactly, so even a tiny change of width or
    // height rejects the basis.
    return basis != nullptr && basis->valid != 0 && basis->basisVersion == model.basisVersion
        && basis->lengthX == model.params.width && basis->lengthY == model.params.height
        && basis->mounting == model.params.mounting && basis->basisNx == model.basisNx
        && basis->basisNy == model.basisNy;
}

void beamValuesAt (bool freeBeams, const double (*table)[4], int count, double L, double x, double* values)
{
    const int n = std::clamp (count, 0, 1024);
    if (n == 0 || ! (L > 0.0))
        return;
    const double d = std::isfinite (x) ? std::clamp (x, 0.0, 1.0) : 0.5;
    const double r = 1.0 / std::sqrt (L);

    if (! freeBeams)
    {
        // sin((i + 1) pi d) by rotating (sin, cos) of pi d
        const double s1 = std::sin (pi * d), c1 = std::cos (pi * d);
        double s = s1, c = c1;
        // The factor sqrt(2 / L) makes each squared sine integrate to 1 over the side. For L = 2
        // and d = 0.5 the values run 1, 0, -1, 0, up to rounding.
        const double g = std::sqrt (2.0) * r;
        for (int i = 0; i < n; ++i)
        {
            values[i] = g * s;
            const double sn = s * c1 + c * s1;
            c = c * c1 - s * s1;
            s = sn;
        }
        return;
    }

    // The first two free functions are rigid motions, a shift and a tilt. With L = 1 the tilt runs
    // from -1.732 at d = 0 through 0 to 1.732 at d = 1. Their table rows are not read.
    values[0] = r;
    if (n > 1)
        values[1] = (3.4641016151377544 * d - 1.7320508075688772) * r;

    double cb = 0.0, sb = 0.0, grow = 0.0, decay = 0.0;
    const double cr = std::cos (pi * d), sr = std::sin (pi * d);
    // The growing term is measured from the far end, so its exponent never exceeds 0 and high
    // wavenumbers cannot overflow.
    const double decayStep = std::exp (-pi * d), growStep = std::exp ((d - 1.0) * pi);
    for (int i = 2; i < n; ++i)
    {
        const double beta = table[i][0];
        if (i <= 11)
        {
            cb = std::cos (beta * d);
            sb = std::sin (beta * d);
            grow = std::exp ((d - 1.0) * beta);
            decay = std::exp (-beta * d);
        }
        else
        {
            // The higher wavenumbers lie pi apart to double precision: advance the four functions.
            const double cn = cb * cr - sb * sr;
            sb = sb * cr + cb * sr;
            cb = cn;
            grow *= growStep;
            decay *= decayStep;
        }
        values[i] = (cb - table[i][1] * sb + table[i][2] * grow + table[i][3] * decay) * r;
    }
}

} // namespace kestrilon::sheet
