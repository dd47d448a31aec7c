// The output stage's 20 Hz high-pass and the exact oscillator step, against closed forms.
#include "sheet/dsp/DampedOscillator.h"
#include "sheet/dsp/HighPassSection.h"

#include <gtest/gtest.h>

#include <unsupported/Eigen/MatrixFunctions>

#include <cmath>
#include <complex>
#include <limits>

using namespace kestrilon::sheet;

namespace
{
// Evaluates both sections' transfer functions at one point of the unit circle and multiplies them,
// so the result is the steady-state gain of the whole cascade in dB, with no signal filtered and
// no settling to wait for.
double cascadeDb (double rate, double hz)
{
    const std::complex<double> z = std::polar (1.0, 2.0 * M_PI * hz / rate);
    // The inverse of z is a delay of one sample, so the b and a coefficients weight its powers;
    // the leading denominator coefficient is taken as 1.
    const std::complex<double> zi = 1.0 / z;
    std::complex<double> h = 1.0;
    for (int k = 0; k < 2; ++k)
    {
        const HighPassSection s = designHighPassSection (rate, k);
        h *= (s.b0 + s.b1 * zi + s.b2 * zi * zi) / (1.0 + s.a1 * zi + s.a2 * zi * zi);
    }
    return 20.0 * std::log10 (std::abs (h));
}
} // namespace

TEST (DspHighPass, CascadeIsFourthOrderButterworthAt20Hz)
{
    for (double rate : { 44100.0, 48000.0, 96000.0 })
    {
        SCOPED_TRACE (rate);
        // A fourth-order Butterworth high-pass has power gain 1 / (1 + (20 / f)^8), which is one
        // half at the corner: 10 log10 (0.5) = -3.0103 dB.
        EXPECT_NEAR (cascadeDb (rate, 20.0), -3.0103, 1e-4);
        // Well above the corner the filter passes; an octave below it falls at 24 dB per octave.
        EXPECT_NEAR (cascadeDb (rate, 2000.0), 0.0, 1e-4);
        // At 10 Hz the ratio is 2 and 2^8 = 256, so the expected gain is about -24.1 dB.
        EXPECT_NEAR (cascadeDb (rate, 10.0), 10.0 * std::log10 (1.0 / (1.0 + 256.0)), 0.01);
        EXPECT_NEAR (cascadeDb (rate, rate / 2.0 * 0.999), 0.0, 1e-3);
    }
}

TEST (DspHighPass, InvalidRateOrSectionPassesThrough)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Only sections 0 and 1 exist, so 2 and -1 test the index just outside each end at a valid
    // rate.
    const struct { double rate; int k; } cases[] = { { 0.0, 0 }, { -48000.0, 1 }, { nan, 0 }, { 48000.0, 2 }, { 48000.0, -1 } };
    for (const auto& c : cases)
    {
        const HighPassSection s = designHighPassSection (c.rate, c.k);
        EXPECT_EQ (s.b0, 1.0);
        EXPECT_EQ (s.b1, 0.0);
        EXPECT_EQ (s.b2, 0.0);
        EXPECT_EQ (s.a1, 0.0);
        EXPECT_EQ (s.a2, 0.0);
    }
}

TEST (DspOscillator, StepMatchesMatrixExponential)
{
    // State (x, v) of x'' + 2 sigma x' + omega0^2 x = f with f held over the sample: the augmented
    // matrix [[A, B], [0, 0]] exponentiated over one sample gives the transition and the response.
    // It is exponentiated in the balanced coordinates (x, v / omega0, f / omega0^2).
    const struct { double omega0, sigma, fs; } cases[] = {
        { 2 * M_PI * 100.0, 3.0, 48000.0 },
        { 2 * M_PI * 5000.0, 400.0, 44100.0 },
        { 2 * M_PI * 20.0, 0.0, 96000.0 },
        { 2 * M_PI * 20000.0, 2 * M_PI * 15000.0, 48000.0 },
        { 1.0, 0.99, 10.0 },
    };
    for (const auto& c : cases)
    {
        const double w = c.omega0;
        // The third row stays zero, which holds the force constant over the sample.
        Eigen::Matrix3d M = Eigen::Matrix3d::Zero();
        M (0, 1) = w;
        M (1, 0) = -w;
        M (1, 1) = -2.0 * c.sigma;
        M (1, 2) = w;
        const Eigen::Matrix3d E = (M / c.fs).exp();

        const OscillatorStep s = dampedOscillatorStep (c.omega0, c.sigma, c.fs);
        // The factors of w below convert each coefficient to the balanced coordinates, where all
        // entries are dimensionless and one absolute tolerance suits them all.
        const double tol = 1e-12;
        EXPECT_NEAR (s.phi11, E (0, 0), tol);
        EXPECT_NEAR (s.phi12 * w, E (0, 1), tol);
        EXPECT_NEAR (s.phi21 / w, E (1, 0), tol);
        EXPECT_NEAR (s.phi22, E (1, 1), tol);
        EXPECT_NEAR (s.dispResponse * w * w, E (0, 2), tol);
        EXPECT_NEAR (s.velResponse * w, E (1, 2), tol);
    }
}

TEST (DspOscillator, LosslessIsRotationAndInvalidIsIdentity)
{
    const double w = 2 * M_PI * 440.0, fs = 48000.0;
    const OscillatorStep s = dampedOscillatorStep (w, 0.0, fs);
    EXPECT_NEAR (s.phi11, std::cos (w / fs), 1e-15);
    EXPECT_NEAR (s.phi22, std::cos (w / fs), 1e-15);
    // This term is only about 2.1e-5 s, hence the much tighter tolerance.
    EXPECT_NEAR (s.phi12, std::sin (w / fs) / w, 1e-18);
    // A determinant of 1 means the undamped step neither shrinks nor grows the state's phase-space
    // area.
    EXPECT_NEAR (s.phi11 * s.phi22 - s.phi12 * s.phi21, 1.0, 1e-14);

    const double nan = std::numeric_limits<double>::quiet_NaN();
    // The step needs 0 <= sigma < omega0: critical damping, with sigma equal to omega0, is already
    // refused.
    const struct { double omega0, sigma, fs; } invalid[] = {
        { 100.0, 100.0, fs }, { 100.0, 200.0, fs }, { 0.0, 0.0, fs }, { 100.0, -1.0, fs }, { 100.0, 1.0, 0.0 }, { nan, 1.0, fs },
    };
    for (const auto& c : invalid)
    {
        // A refused step keeps displacement and velocity as they are and ignores the force.
        const OscillatorStep r = dampedOscillatorStep (c.omega0, c.sigma, c.fs);
        EXPECT_EQ (r.phi11, 1.0);
        EXPECT_EQ (r.phi12, 0.0);
        EXPECT_EQ (r.phi21, 0.0);
        EXPECT_EQ (r.phi22, 1.0);
        EXPECT_EQ (r.dispResponse, 0.0);
        EXPECT_EQ (r.velResponse, 0.0);
    }
}
