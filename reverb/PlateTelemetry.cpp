/*
 * Passes windows of output samples from the audio thread to the editor through one buffer pair,
 * whose owner is decided by an atomic flag.
 */
#include "reverb/PlateTelemetry.h"

#include <algorithm>

namespace kestrilon
{

void pushAnalyserSample (AnalyserHandoff& a, float left, float right) noexcept
{
    if (a.fifoIndex >= AnalyserHandoff::windowSize)
    {
        // Acquire pairs with the editor's release when it clears the flag after copying.
        if (! a.ready.load (std::memory_order_acquire))
        {
            a.handoffLeft = a.fifoLeft;
            a.handoffRight = a.fifoRight;
            a.ready.store (true, std::memory_order_release);
        }
        a.fifoIndex = 0;
    }
    a.fifoLeft[(size_t) a.fifoIndex] = left;
    a.fifoRight[(size_t) a.fifoIndex] = right;
    ++a.fifoIndex;
}

bool takeAnalyserSnapshot (AnalyserHandoff& a, float* left, float* right) noexcept
{
    bool took = false;
    // Loops because the audio thread may hand over another window as soon as the flag clears; a
    // later copy overwrites the earlier one, so the caller ends up with the newest.
    while (a.ready.load (std::memory_order_acquire))
    {
        std::copy (a.handoffLeft.begin(), a.handoffLeft.end(), left);
        std::copy (a.handoffRight.begin(), a.handoffRight.end(), right);
        a.ready.store (false, std::memory_order_release);
        took = true;
    }
    return took;
}

void resetAnalyser (AnalyserHandoff& a) noexcept { a.fifoIndex = 0; }

} // namespace kestrilon
