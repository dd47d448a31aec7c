/*
 * Gives the closed-form decaying-rotation solution of a damped oscillator as one sample's state
 * matrix and force terms.
 */
#include "sheet/dsp/DampedOscillator.h"

#include <cmath>

namespace kestrilon::sheet
{

OscillatorStep dampedOscillatorStep (double omega0, double sigma, double fs)
{
    OscillatorStep r;
    // The negated test also rejects NaN, and omega0 > sigma keeps the square root real.
    if (! (omega0 > 0.0 && sigma >= 0.0 && omega0 > sigma && fs > 0.0))
        return r;

    const double wd = std::sqrt (omega0 * omega0 - sigma * sigma);
    const double e = std::exp (-sigma / fs);
    const double s = std::sin (wd / fs);
    const double c = std::cos (wd / fs);

    r.phi11 = (c + sigma / wd * s) * e;
    r.phi12 = s * e / wd;
    r.phi21 = -(omega0 * omega0 / wd) * e * s;
    r.phi22 = (c - sigma / wd * s) * e;
    r.velResponse = r.phi12;
    r.dispResponse = (-2.0 * sigma * r.phi12 - (r.phi22 - 1.0)) / (omega0 * omega0);
    return r;
}

} // namespace kestrilon::sheet
