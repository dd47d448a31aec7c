// JUCE installs its forgiving X error handler only in standalone applications, so in this test
// executable Xlib's default handler would end the process on any X error. With several test
// processes on one display (ctest -j), JUCE's focus checks query windows of other processes, which
// may vanish in between (BadWindow): harmless for the test, fatal under the default handler. This
// handler, set before main, notes such errors and goes on.
#include <X11/Xlib.h>

#include <cstdio>

namespace
{

int noteXError (Display*, XErrorEvent* event)
{
    std::fprintf (stderr, "X error %d (request %d) ignored\n", (int) event->error_code, (int) event->request_code);
    return 0;
}

const bool xErrorHandlerSet = [] { XSetErrorHandler (noteXError); return true; }();

} // namespace
