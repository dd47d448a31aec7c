#include "bench/JuceForBench.h"

#include "tests/support/WindowManagerAtoms.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace kestrilon::bench
{

bool initialiseJuce()
{
    // On a bare X server the window manager's atoms are named before JUCE first connects, so the
    // benchmarks may open windows; the connection stays open for the run.
    static void* atomKeeper = kestrilon::test::internWindowManagerAtoms();
    static auto* initialiser = new juce::ScopedJuceInitialiser_GUI();
    (void) initialiser;
    return atomKeeper != nullptr;
}

} // namespace kestrilon::bench
