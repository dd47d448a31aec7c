#pragma once

namespace kestrilon::bench
{

/** Starts JUCE's message manager for the benchmarks once and never shuts it down: an initialiser
    destroyed among the exit-time statics runs after JUCE's own statics are gone and crashes the
    process after the figures are printed, which stops scripts/bench before the next executable.
    With a display, the window manager's atoms are named first (tests/support/WindowManagerAtoms.h).
    Returns whether there is a display to open windows on. */
bool initialiseJuce();

} // namespace kestrilon::bench
