#pragma once

#include <algorithm>
#include <cmath>
#include <limits>

namespace kestrilon
{

// Constants the models and engines share. Each keeps the type its users compute in.
constexpr double pi = 3.14159265358979323846;
constexpr double twoPi = 6.283185307179586476925;
constexpr double twoPiSquared = 39.47841760435743;
constexpr float piFloat = 3.14159265358979323846f;
/** ln(1000): a 60 dB decay time T and a decay rate sigma meet as sigma = ln(1000) / T. */
constexpr double ln1000 = 6.907755278982137;

/** x clamped to 0..1; NaN or an infinity gives the middle, 0.5 (positions on the sheet). */
inline double clampUnitOrMiddle (double x)
{
    return std::isfinite (x) ? std::clamp (x, 0.0, 1.0) : 0.5;
}

/** value clamped to 0..1, or fallback when it is not finite (the editor's requests). */
inline float clampUnitOr (float value, float fallback)
{
    return std::isfinite (value) ? std::clamp (value, 0.0f, 1.0f) : fallback;
}

/** Whether a and b count as the same value: exactly equal when either is not finite, otherwise
    within the smallest normal value or the type's epsilon relative to the larger magnitude. */
template <typename T>
bool nearlyEqual (T a, T b) noexcept
{
    if (! (std::isfinite (a) && std::isfinite (b)))
        return a == b;
    const T difference = std::abs (a - b);
    return difference <= std::numeric_limits<T>::min()
        || difference <= std::numeric_limits<T>::epsilon() * std::max (std::abs (a), std::abs (b));
}

} // namespace kestrilon
