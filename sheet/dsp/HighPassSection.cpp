/*
 * Designs one second-order stage of a two-stage high-pass filter, normalised so that the leading
 * denominator coefficient is 1.
 */
#include "sheet/dsp/HighPassSection.h"
#include "core/Numbers.h"

#include <cmath>

namespace kestrilon::sheet
{

HighPassSection designHighPassSection (double rate, int k)
{
    HighPassSection s;
    if (! (rate > 0.0) || (k != 0 && k != 1))
        return s;

    // Prewarped corner: tan (pi * 20 Hz / rate).
    const double K = std::tan (62.83185307179586 / rate);
    // Each k selects one pole pair: c is about 0.924 for 0 and 0.383 for 1.
    const double c = std::cos (k * pi / 4.0 + pi / 8.0);
    const double D = 1.0 + 2.0 * c * K + K * K;
    s.b0 = 1.0 / D;
    s.b1 = -2.0 / D;
    s.b2 = 1.0 / D;
    s.a1 = (2.0 * K * K - 2.0) / D;
    s.a2 = (1.0 - 2.0 * c * K + K * K) / D;
    return s;
}

} // namespace kestrilon::sheet
