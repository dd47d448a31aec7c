#pragma once

#include <chrono>
#include <ctime>

namespace kestrilon::bench
{

/** This thread's CPU time in seconds: what the measured work costs, without the time other threads
    of a busy machine took. */
inline double threadSeconds()
{
    timespec t {};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &t);
    return (double) t.tv_sec + 1.0e-9 * (double) t.tv_nsec;
}

/** Steady wall-clock time in seconds. */
inline double wallSeconds()
{
    return std::chrono::duration<double> (std::chrono::steady_clock::now().time_since_epoch()).count();
}

} // namespace kestrilon::bench
