// GoogleTest main for tests that use JUCE: the test thread is JUCE's message thread.
#include <gtest/gtest.h>
#include <juce_events/juce_events.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include "tests/support/WindowManagerAtoms.h"

int main (int argc, char** argv)
{
    testing::InitGoogleTest (&argc, argv);
    kestrilon::test::installForgivingXErrorHandler();
    auto* atomKeeper = kestrilon::test::internWindowManagerAtoms();
    int result = 0;
    {
        juce::ScopedJuceInitialiser_GUI juceInitialiser;
        result = RUN_ALL_TESTS();
        juce::DeletedAtShutdown::deleteAll();
    }
    kestrilon::test::releaseWindowManagerAtoms (atomKeeper);
    return result;
}
