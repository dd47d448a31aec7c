#pragma once

namespace kestrilon::sheet
{

/** Exact one-sample step of x'' + 2 sigma x' + omega0^2 x = f for the state (x, v):
    x' = phi11 x + phi12 v + dispResponse f, v' = phi21 x + phi22 v + velResponse f,
    with the force f held constant over the sample. */
struct OscillatorStep
{
    double phi11 = 1.0, phi12 = 0.0, phi21 = 0.0, phi22 = 1.0;
    double dispResponse = 0.0, velResponse = 0.0;
};

/** The transition of an underdamped oscillator (omega0 in rad/s, sigma in 1/s) over one sample
    at sampleRate Hz. Returns the identity with no force response unless omega0 > 0, sigma >= 0,
    omega0 > sigma and sampleRate > 0. Any thread. */
OscillatorStep dampedOscillatorStep (double omega0, double sigma, double sampleRate);

} // namespace kestrilon::sheet
