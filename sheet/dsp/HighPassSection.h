#pragma once

namespace kestrilon::sheet
{

/** One biquad section: y = b0 x + b1 x1 + b2 x2 - a1 y1 - a2 y2. */
struct HighPassSection
{
    double b0 = 1.0, b1 = 0.0, b2 = 0.0, a1 = 0.0, a2 = 0.0;
};

/** Section k (0 or 1) of a 4th-order Butterworth high-pass with its corner at 20 Hz, by the
    bilinear transform at `rate` Hz. The two sections in cascade give the full filter.
    A rate that is not above 0, or k other than 0 or 1, gives a pass-through section. Any thread. */
HighPassSection designHighPassSection (double rate, int k);

} // namespace kestrilon::sheet
