#pragma once

namespace kestrilon::test
{

/** A bare X server (Xvfb with no window manager) has never heard of the window-manager atoms, and
    JUCE only looks them up: a window it creates then carries atom 0 in its protocol list and the
    server kills the process with BadAtom. This interns them first, as a session's first client
    would, so that tests and benchmarks may open real windows. Call it before JUCE first connects.
    The returned connection (an X Display, null without DISPLAY) must stay open while windows are
    used: an X server forgets its atoms when its last client leaves; close it with
    releaseWindowManagerAtoms. */
void* internWindowManagerAtoms();
void releaseWindowManagerAtoms (void* connection);

/** JUCE installs its forgiving X error handler only in standalone applications, so in a test
    executable Xlib's default handler would end the process on any X error. With several test
    processes on one display (ctest -j), JUCE's focus checks query windows of other processes, which
    may vanish in between (BadWindow): harmless for the test, fatal under the default handler. This
    handler notes such errors on stderr and goes on. */
void installForgivingXErrorHandler();

} // namespace kestrilon::test
