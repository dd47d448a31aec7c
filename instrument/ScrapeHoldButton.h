#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace kestrilon
{

/** A text button that reports being held: true when it goes down, false when the pointer leaves it
    while pressed or it is released, true again when a pressed pointer comes back in. The editor's
    "Scrape" button, which holds the scrape tool on the sheet. Message thread only. */
class ScrapeHoldButton : public juce::TextButton
{
public:
    ScrapeHoldButton() = default;
    /** Clears onHoldChanged first, so nothing is reported while the button goes. */
    ~ScrapeHoldButton() override;

    /** Called with the new held state whenever it changes; may be empty. */
    std::function<void (bool)> onHoldChanged;

    bool isHeld() const noexcept { return held; }

    void buttonStateChanged() override;

private:
    bool held = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ScrapeHoldButton)
};

} // namespace kestrilon
