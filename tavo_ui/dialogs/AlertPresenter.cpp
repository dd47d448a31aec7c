/*
 * Hands an alert to JUCE's modal manager, which delivers the result to the answer function and
 * then deletes the window.
 */
#include "tavo_ui/dialogs/AlertPresenter.h"

namespace tavo_ui
{

void showAlertModally (std::unique_ptr<juce::AlertWindow> alert, AlertAnswer onAnswer)
{
    // A null alert is dropped, and onAnswer is not called.
    if (alert == nullptr)
        return;

    // The modal manager calls back before it deletes the window.
    auto* window = alert.release();
    // The final true asks for deletion on dismissal, matching the release above.
    window->enterModalState (true,
                             juce::ModalCallbackFunction::create ([answer = std::move (onAnswer)] (int result)
                                                                  {
                                                                      if (answer)
                                                                          answer (result);
                                                                  }),
                             true);
}

} // namespace tavo_ui
