/*
 * Turns JUCE's button state changes into hold reports, leaving out changes such as hovering.
 */
#include "instrument/ScrapeHoldButton.h"

namespace kestrilon
{

ScrapeHoldButton::~ScrapeHoldButton()
{
    onHoldChanged = nullptr;
}

void ScrapeHoldButton::buttonStateChanged()
{
    const bool down = getState() == buttonDown;
    if (down == held)
        return;
    // Stored before the callback, so isHeld already agrees inside it.
    held = down;
    if (onHoldChanged)
        onHoldChanged (down);
}

} // namespace kestrilon
