#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>

namespace tavo_ui
{

/** Called once with the answer of an alert (1 for the first button, 0 for the second or a
    dismissal) while the alert still exists, so its text field can be read. */
using AlertAnswer = std::function<void (int answer)>;

/** Puts up an alert and later delivers its answer; the presenter owns the alert from then on.
    An empty answer function means nobody waits for the answer. Views that show alerts take one,
    so tests can read and answer alerts without a modal loop. */
using AlertPresenter = std::function<void (std::unique_ptr<juce::AlertWindow> alert, AlertAnswer onAnswer)>;

/** Shows the alert modally with keyboard focus (enterModalState) and deletes it once dismissed,
    after the answer was delivered. Message thread. */
void showAlertModally (std::unique_ptr<juce::AlertWindow> alert, AlertAnswer onAnswer);

} // namespace tavo_ui
