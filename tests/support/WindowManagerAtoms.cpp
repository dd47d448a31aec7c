/*
 * Talks to Xlib directly: one function opens a connection and hands it out as an opaque pointer
 * for another to close, while the error handler applies to the whole process.
 */
#include "tests/support/WindowManagerAtoms.h"

#include <X11/Xlib.h>

#include <cstdio>
#include <cstdlib>
#include <initializer_list>

namespace kestrilon::test
{

void* internWindowManagerAtoms()
{
    if (std::getenv ("DISPLAY") == nullptr)
        return nullptr;
    // If the server can't be reached, the null display skips the loop and is returned;
    // releaseWindowManagerAtoms accepts it.
    auto* display = XOpenDisplay (nullptr);
    if (display != nullptr)
        for (const char* name : { "WM_PROTOCOLS", "WM_TAKE_FOCUS", "WM_DELETE_WINDOW", "_NET_WM_PING",
                                  "WM_CHANGE_STATE", "WM_STATE", "_NET_WM_WINDOW_TYPE", "_NET_WM_STATE",
                                  "_NET_WM_STATE_HIDDEN" })
            XInternAtom (display, name, False);
    return display;
}

void releaseWindowManagerAtoms (void* connection)
{
    if (connection != nullptr)
        XCloseDisplay (static_cast<Display*> (connection));
}

void installForgivingXErrorHandler()
{
    // Xlib ignores the value this handler returns.
    XSetErrorHandler ([] (Display*, XErrorEvent* event) {
        std::fprintf (stderr, "X error %d (request %d) ignored\n", (int) event->error_code, (int) event->request_code);
        return 0;
    });
}

} // namespace kestrilon::test
