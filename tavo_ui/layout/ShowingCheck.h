#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace tavo_ui
{

/** Whether an animated view is on the screen, asked once per timer tick: the view and every parent
    visible, up to a window that is not minimised. Whether a window is minimised is a round trip to
    the window system (on X11 a property read that allocates), so it is asked once every checkTicks
    calls, and on every call while the window was minimised so that a restored window shows at
    once. One per view; message thread. */
class ShowingCheck
{
public:
    explicit ShowingCheck (int checkTicksToUse) : checkTicks (checkTicksToUse) {}

    bool isShowing (const juce::Component& view);

    /** Asks the window again on the next call: after the view was shown, hidden or moved. */
    void askAgain() noexcept { countdown = 0; }

    /** True once after a call that found the window restored from minimised. */
    bool takeRestored() noexcept
    {
        const bool was = restored;
        restored = false;
        return was;
    }

private:
    int checkTicks;
    int countdown = 0; // calls until the window's minimised state is asked again
    bool minimised = false;
    bool restored = false;
};

} // namespace tavo_ui
