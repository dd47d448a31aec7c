#pragma once

// Waiting on another thread with a deadline, never on a fixed sleep: for tests of workers, hand-offs
// and background builds on a loaded machine.
#include <chrono>
#include <thread>

namespace kestrilon::test
{

/** Asks done() about once a millisecond until it answers true or the timeout passes; true when it
    did. done() may do work of its own (post, render a block) on each call. */
template <typename Condition>
bool waitFor (Condition&& done, double seconds = 10.0)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double> (seconds);
    while (! done())
    {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    }
    return true;
}

} // namespace kestrilon::test
