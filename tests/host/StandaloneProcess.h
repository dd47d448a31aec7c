#pragma once

#include <juce_core/juce_core.h>

#include <sys/types.h>

namespace kestrilon::test
{

/** A standalone program started under the test's display with a scratch home folder of its own, so
    its settings (and the editor's) start fresh and never touch the user's. */
class StandaloneProcess
{
public:
    /** Starts the program; running() is false when it could not be started. */
    explicit StandaloneProcess (const char* program);
    /** Kills the program if it still runs and removes the scratch home. */
    ~StandaloneProcess();

    bool running() const noexcept { return pid > 0 && ! finished; }
    pid_t processId() const noexcept { return pid; }

    /** Waits up to timeoutMs for the program to end by itself: its exit status as 1000 + status, the
        negated signal when a signal ended it, or 0 when it is still running. */
    int waitForExit (int timeoutMs);

    /** Asks the program to quit as a terminal or a window manager does (SIGINT) and waits up to 20 s:
        its exit status, the negated signal that ended it, or -2000 when it had to be killed. */
    int quit();

private:
    int reap (bool block);

    juce::File home;
    pid_t pid = 0;
    bool finished = false;
    int status = 0;

    JUCE_DECLARE_NON_COPYABLE (StandaloneProcess)
};

} // namespace kestrilon::test
