#pragma once

// An AlertPresenter for tests: it keeps every alert a view puts up, so a test reads its title,
// message, buttons and text field and answers it without a modal loop. Message thread only.

#include "tavo_ui/dialogs/AlertPresenter.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>
#include <optional>
#include <vector>

namespace kestrilon::test
{

struct RecordedAlert
{
    std::unique_ptr<juce::AlertWindow> window;
    tavo_ui::AlertAnswer onAnswer;
    bool answered = false;

    juce::String title() const { return window->getName(); }

    /** The message as given (the window's description is its title, ". " and the message). */
    juce::String message() const
    {
        return window->getDescription().fromFirstOccurrenceOf (window->getName() + ". ", false, false);
    }

    /** Button texts, the button answering 1 first. */
    juce::StringArray buttons() const
    {
        juce::StringArray first, rest;
        for (auto* child : window->getChildren())
            if (auto* button = dynamic_cast<juce::TextButton*> (child))
                (button->getCommandID() == 1 ? first : rest).add (button->getButtonText());
        first.addArray (rest);
        return first;
    }

    /** The text of the "name" field; nothing when the alert has none. */
    std::optional<juce::String> field() const
    {
        if (auto* editor = window->getTextEditor ("name"))
            return editor->getText();
        return std::nullopt;
    }

    /** Types the text into the "name" field (when given) and answers as the button would. */
    void answer (int result, std::optional<juce::String> fieldText = std::nullopt)
    {
        if (fieldText.has_value())
            if (auto* editor = window->getTextEditor ("name"))
                editor->setText (*fieldText, false);
        answered = true;
        if (onAnswer)
            onAnswer (result);
    }
};

class AlertRecorder
{
public:
    tavo_ui::AlertPresenter presenter()
    {
        return [this] (std::unique_ptr<juce::AlertWindow> window, tavo_ui::AlertAnswer onAnswer)
        {
            auto alert = std::make_unique<RecordedAlert>();
            alert->window = std::move (window);
            alert->onAnswer = std::move (onAnswer);
            alerts.push_back (std::move (alert));
        };
    }

    size_t count() const { return alerts.size(); }
    RecordedAlert& last() { return *alerts.back(); }
    RecordedAlert& operator[] (size_t i) { return *alerts[i]; }
    void clear() { alerts.clear(); }

private:
    std::vector<std::unique_ptr<RecordedAlert>> alerts;
};

} // namespace kestrilon::test
