#pragma once

// What render tests measure in a block of samples.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

namespace kestrilon::test
{

/** The largest magnitude from sample `from` on. */
inline double peakOf (const std::vector<float>& samples, size_t from = 0)
{
    double peak = 0.0;
    for (size_t i = from; i < samples.size(); ++i)
        peak = std::max (peak, (double) std::fabs (samples[i]));
    return peak;
}

/** True when no sample is a NaN or an infinity. */
inline bool allFinite (const std::vector<float>& samples)
{
    return std::all_of (samples.begin(), samples.end(), [] (float x) { return std::isfinite (x); });
}

} // namespace kestrilon::test
