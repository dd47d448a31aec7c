/*
 * Brings a scrape program into a form that can be used without further checks on its counts or
 * ranges, and compares two programs. The path and the pressure curve are judged separately: one
 * that is invalid is replaced whole by the default, while the other is kept. Values that are
 * merely out of range are clamped, and unused slots are set to zero. Each write goes through one
 * helper that records whether anything changed, which decides the result.
 */
#include "core/ScrapeProgram.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace kestrilon
{

ScrapeProgram defaultScrapeProgram() { return ScrapeProgram {}; }

namespace
{
// Sets `target` and notes whether that changed it. Bitwise, so that a -0 or a NaN payload counts too.
void assign (float& target, float value, bool& changed)
{
    if (std::memcmp (&target, &value, sizeof (float)) != 0)
    {
        target = value;
        changed = true;
    }
}

// std::clamp lets a NaN through, so values are tested for finiteness before they get here.
float clamp01 (float v) { return std::clamp (v, 0.0f, 1.0f); }
} // namespace

// Returns true when the program was left untouched and false when anything had to be altered, even
// an unused slot.
bool sanitiseScrapeProgram (ScrapeProgram& program)
{
    const ScrapeProgram defaults;
    bool changed = false;

    // Path.
    bool pathValid = program.pointCount >= 2 && program.pointCount <= (uint32_t) ScrapeProgram::maxPoints;
    // The count is checked first and pathValid guards the loop, so an oversized count never
    // indexes past the arrays.
    for (uint32_t i = 0; pathValid && i < program.pointCount; ++i)
        pathValid = std::isfinite (program.x[i]) && std::isfinite (program.y[i]);

    if (! pathValid)
    {
        if (program.pointCount != defaults.pointCount)
        {
            program.pointCount = defaults.pointCount;
            changed = true;
        }
        for (int i = 0; i < ScrapeProgram::maxPoints; ++i)
        {
            assign (program.x[i], defaults.x[i], changed);
            assign (program.y[i], defaults.y[i], changed);
        }
    }

    // Runs for a kept path and for the default alike. With three points, an x of 1.3 in the first
    // slot becomes 1 and whatever the fourth slot holds becomes 0.
    for (int i = 0; i < ScrapeProgram::maxPoints; ++i)
    {
        const bool used = (uint32_t) i < program.pointCount;
        assign (program.x[i], used ? clamp01 (program.x[i]) : 0.0f, changed);
        assign (program.y[i], used ? clamp01 (program.y[i]) : 0.0f, changed);
    }

    // Pressure curve: counts and finiteness first, then clamped times must rise strictly.
    bool curveValid = program.pressureCount >= 2
                      && program.pressureCount <= (uint32_t) ScrapeProgram::maxPressurePoints;
    for (uint32_t i = 0; curveValid && i < program.pressureCount; ++i)
        curveValid = std::isfinite (program.t[i]) && std::isfinite (program.p[i]);
    // Times are compared as they will be stored: 1.2 and 1.5 rise, but both clamp to 1, so such a
    // curve is rejected.
    for (uint32_t i = 1; curveValid && i < program.pressureCount; ++i)
        curveValid = clamp01 (program.t[i]) > clamp01 (program.t[i - 1]);

    if (curveValid)
    {
        for (uint32_t i = 0; i < program.pressureCount; ++i)
        {
            assign (program.t[i], clamp01 (program.t[i]), changed);
            assign (program.p[i], clamp01 (program.p[i]), changed);
        }
    }
    else
    {
        if (program.pressureCount != defaults.pressureCount)
        {
            program.pressureCount = defaults.pressureCount;
            changed = true;
        }
        for (int i = 0; i < ScrapeProgram::maxPressurePoints; ++i)
        {
            assign (program.t[i], defaults.t[i], changed);
            assign (program.p[i], defaults.p[i], changed);
        }
    }

    // The count is valid by now in either case, so this clears just the tail.
    for (int i = (int) program.pressureCount; i < ScrapeProgram::maxPressurePoints; ++i)
    {
        assign (program.t[i], 0.0f, changed);
        assign (program.p[i], 0.0f, changed);
    }

    // Duration.
    assign (program.duration, std::isfinite (program.duration) ? std::clamp (program.duration, 0.25f, 30.0f) : 10.0f,
            changed);

    return ! changed;
}

bool operator== (const ScrapeProgram& a, const ScrapeProgram& b)
{
    // Whole arrays are compared, unused slots included, so leftovers there make two programs
    // differ unless both were sanitised. Unlike the bitwise test in assign, 0 equals -0 here and a
    // NaN equals nothing.
    return a.pointCount == b.pointCount && a.pressureCount == b.pressureCount && a.duration == b.duration
           && std::equal (a.x, a.x + ScrapeProgram::maxPoints, b.x) && std::equal (a.y, a.y + ScrapeProgram::maxPoints, b.y)
           && std::equal (a.t, a.t + ScrapeProgram::maxPressurePoints, b.t)
           && std::equal (a.p, a.p + ScrapeProgram::maxPressurePoints, b.p);
}

} // namespace kestrilon
