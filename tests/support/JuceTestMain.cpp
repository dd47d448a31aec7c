// GoogleTest main for tests that use JUCE: the test thread is JUCE's message thread.
#include <gtest/gtest.h>
#include <juce_events/juce_events.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <X11/Xlib.h>

#include <cstdio>
#include <cstdlib>

namespace
{

// JUCE installs its forgiving X error handler only in standalone applications, so in a test
// executable Xlib's default handler would end the process on any X error. With several test
// processes on one display (ctest -j), JUCE's focus checks query windows of other processes, which
// may vanish in between (BadWindow): harmless for the test, fatal under the default handler.
int noteXError (Display*, XErrorEvent* event)
{
    std::fprintf (stderr, "X error %d (request %d) ignored\n", (int) event->error_code, (int) event->request_code);
    return 0;
}

// A bare X server (Xvfb with no window manager) has never heard of the window-manager atoms, and
// JUCE only looks them up: a window it creates then carries atom 0 in its protocol list and the
// server kills the process with BadAtom. Interning them first, as a session's first client would,
// lets tests open real windows (alerts, plug-in editors, standalone programs). The connection stays
// open until the tests end: an X server forgets its atoms when its last client leaves.
Display* internWindowManagerAtoms()
{
    if (std::getenv ("DISPLAY") == nullptr)
        return nullptr;
    auto* display = XOpenDisplay (nullptr);
    if (display != nullptr)
        for (const char* name : { "WM_PROTOCOLS", "WM_TAKE_FOCUS", "WM_DELETE_WINDOW", "_NET_WM_PING",
                                  "WM_CHANGE_STATE", "WM_STATE", "_NET_WM_WINDOW_TYPE", "_NET_WM_STATE",
                                  "_NET_WM_STATE_HIDDEN" })
            XInternAtom (display, name, False);
    return display;
}

} // namespace

int main (int argc, char** argv)
{
    testing::InitGoogleTest (&argc, argv);
    XSetErrorHandler (noteXError);
    auto* atomKeeper = internWindowManagerAtoms();
    int result = 0;
    {
        juce::ScopedJuceInitialiser_GUI juceInitialiser;
        result = RUN_ALL_TESTS();
        juce::DeletedAtShutdown::deleteAll();
    }
    if (atomKeeper != nullptr)
        XCloseDisplay (atomKeeper);
    return result;
}
