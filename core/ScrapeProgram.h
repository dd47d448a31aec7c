#pragma once

#include <cstdint>

namespace kestrilon
{

/** One designed scrape: a path across the sheet that the scrape tool follows, a pressure curve over
    normalised time and a duration. A plain fixed-size value, copied whole between threads. */
struct ScrapeProgram
{
    static constexpr int maxPoints = 8;
    static constexpr int maxPressurePoints = 16;

    uint32_t pointCount = 2;                                  // path points in use, 2..8
    float x[maxPoints] = { 0.2f, 0.8f };                      // fraction of the width, 0..1
    float y[maxPoints] = { 0.55f, 0.7f };                     // fraction of the height, 0..1 (0 = top edge)
    uint32_t pressureCount = 3;                               // pressure points in use, 2..16
    float t[maxPressurePoints] = { 0.0f, 0.1f, 1.0f };        // fraction of the duration, strictly increasing
    float p[maxPressurePoints] = { 0.0f, 1.0f, 1.0f };        // fraction of full pressure, 0..1
    float duration = 10.0f;                                   // seconds, 0.25..30
};

/** The default programme: a straight path from (0.2, 0.55) to (0.8, 0.7), pressure rising to full in
    the first tenth and held, over 10 s. */
ScrapeProgram defaultScrapeProgram();

/** Repairs the programme in place so that its counts, ranges, time order and duration hold; returns
    true when nothing had to change. Never fails. Any thread; no allocation. */
bool sanitiseScrapeProgram (ScrapeProgram& program);

bool operator== (const ScrapeProgram& a, const ScrapeProgram& b);
inline bool operator!= (const ScrapeProgram& a, const ScrapeProgram& b) { return ! (a == b); }

} // namespace kestrilon
