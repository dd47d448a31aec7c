#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>
#include <optional>

namespace tavo_ui
{

/** A new alert window in the colours of the parent's skin (dialogColours of skinFor (parent)), with
    the parent's look-and-feel and the parent as its associated component. The first button
    answers 1 and is bound to Return; a second button, only when its text is not empty, answers 0
    and is bound to Escape. With an initial field text the window carries a text field named
    "name" holding it. The caller owns, shows and deletes the window; the parent must outlive it.
    Message thread. */
std::unique_ptr<juce::AlertWindow> createThemedAlert (juce::Component& parent,
                                                      const juce::String& title,
                                                      const juce::String& message,
                                                      const juce::String& firstButtonText,
                                                      const juce::String& secondButtonText,
                                                      std::optional<juce::String> initialFieldText = std::nullopt);

} // namespace tavo_ui
