#pragma once

#include "tavo_ui/dialogs/AlertPresenter.h"
#include "tavo_ui/presets/PresetBarDirtyMarker.h"
#include "tavo_ui/presets/PresetBarMenuButton.h"
#include "tavo_ui/presets/PresetStore.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace tavo_ui
{

/** The strip both editors show for presets: one combo box with the factory presets (ids 1..N under
    "Factory") and the user's saved presets (ids 1000 + i under "Saved"), a menu button with "Save",
    "Save As...", "Rename..." and "Delete...", and, when configured, a marker that lights while the
    parameters differ from the ones the current preset was chosen with.

    Works on a PresetStore the editor owns, which must outlive the bar. Every refusal of the store is
    shown unchanged, in a themed alert (or handed to Config::onError). Menus and alerts answer
    asynchronously; an answer that arrives after the bar is gone does nothing. Message thread only. */
class PresetBar : public juce::Component,
                  public juce::Timer
{
public:
    using MenuButton = PresetBarMenuButton;
    using DirtyMarker = PresetBarDirtyMarker;

    struct Config
    {
        /** Listed under "Factory" with ids index + 1; at most 999. */
        juce::StringArray factoryPresetNames;
        /** Called with the factory index when the user picks a factory preset; may be empty. */
        std::function<void (int)> onFactoryPreset;
        /** When set, receives every message the bar would otherwise show in its own alert. */
        std::function<void (const juce::String&)> onError;
        /** Creates the modified marker and runs its 4 Hz check. */
        bool showModifiedMarker = false;
    };

    PresetBar (PresetStore& store, Config config);
    ~PresetBar() override;

    /** Follows the processor's programme: makes factory preset index current (-1 for none) and
        empties the current saved-preset name; selects its entry without notification when the
        index lies in the list, else leaves the box's selection as it was. */
    void setCurrentFactoryPreset (int index);

    /** Makes the saved preset of that name current (a non-empty name clears the factory index),
        rebuilds the list and updates the marker. */
    void setCurrentUserPreset (const juce::String& name);

    /** The name of the current saved preset; empty while a factory preset or nothing is current.
        The editors follow the processor's programme only while it is empty. */
    const juce::String& getCurrentUserPreset() const noexcept { return currentUserPreset; }

    /** The index of the current factory preset; -1 while a saved preset or nothing is current. */
    int getCurrentFactoryIndex() const noexcept { return currentFactoryIndex; }

    /** Rebuilds the list from the factory names and the store, and reselects the current preset
        without notification (a saved preset that is gone leaves nothing current). */
    void refreshList();

    /** Opens the menu at the menu button, asynchronously. */
    void showMenu();

    /** The menu showMenu opens: 1 "Save", 2 "Save As...", separator, 3 "Rename...", 4 "Delete...";
        1, 3 and 4 enabled only while a saved preset is current. */
    juce::PopupMenu createMenu() const;

    /** What a chosen menu item does (0, a dismissal, does nothing). */
    void handleMenuResult (int itemId);

    /** Replaces how the bar's alerts are put up and answered; the default is showAlertModally.
        Tests answer alerts through it without a modal loop. */
    void setAlertPresenter (AlertPresenter presenter);

    void resized() override;

    /** The modified check, every 250 ms and directly after each preset change. */
    void timerCallback() override;

private:
    void selectionChanged();
    void showError (const juce::String& message);
    void askSaveAs (const juce::String& text);
    void saveAsConfirmed (const juce::String& fieldText);
    void overwriteConfirmed (const juce::String& name);
    void savePresetNamed (const juce::String& name);
    void askRename();
    void renameConfirmed (const juce::String& oldName, const juce::String& fieldText);
    void confirmDelete();
    void deleteConfirmed (const juce::String& name);
    void resetModifiedBaseline();
    std::vector<float> snapshotParameterValues() const;

    /** Builds a themed alert on the bar and hands it to the presenter; onFirstButton runs with the
        text of its "name" field when the first button answers and the bar still exists. */
    void openAlert (const juce::String& title, const juce::String& message,
                    const juce::String& firstButton, const juce::String& secondButton,
                    std::optional<juce::String> fieldText,
                    std::function<void (PresetBar&, const juce::String& fieldText)> onFirstButton);

    PresetStore& store;
    Config config;
    juce::ComboBox presetBox;
    std::unique_ptr<MenuButton> menuButton;
    std::unique_ptr<DirtyMarker> dirtyMarker;
    std::vector<float> modifiedBaseline;
    juce::StringArray savedPresetNames;
    juce::String currentUserPreset;
    int currentFactoryIndex = -1;
    AlertPresenter alertPresenter { showAlertModally };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PresetBar)
};

} // namespace tavo_ui
