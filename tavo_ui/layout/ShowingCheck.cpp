/*
 * Walks up from a view to its window and caches whether that window is minimised.
 */
#include "tavo_ui/layout/ShowingCheck.h"

namespace tavo_ui
{

bool ShowingCheck::isShowing (const juce::Component& view)
{
    const juce::Component* window = &view;
    for (const juce::Component* c = &view; c != nullptr; c = c->getParentComponent())
    {
        if (! c->isVisible())
            return false;
        window = c;
    }
    auto* peer = window->getPeer();
    if (peer == nullptr)
        return false;

    // With checkTicks 30, one asking call is followed by 29 cached answers. While minimised, the
    // countdown is not touched.
    if (minimised || --countdown <= 0)
    {
        const bool nowMinimised = peer->isMinimised();
        if (minimised && ! nowMinimised)
            restored = true;
        minimised = nowMinimised;
        countdown = checkTicks;
    }
    return ! minimised;
}

} // namespace tavo_ui
