#include "tavo_ui/presets/PresetBar.h"

#include "tavo_ui/lookandfeel/ThemedAlert.h"

#include <cmath>

namespace tavo_ui
{
namespace
{

constexpr int maxFactoryPresets = 999;
constexpr int firstSavedPresetId = 1000;
constexpr int modifiedCheckIntervalMs = 250;
constexpr float modifiedTolerance = 1.0e-6f;

const juce::String invalidNameMessage ("Please enter a valid preset name.");

} // namespace

PresetBar::PresetBar (PresetStore& storeToShow, Config configToUse)
    : store (storeToShow), config (std::move (configToUse))
{
    presetBox.setTextWhenNothingSelected ("Presets");
    presetBox.setTooltip ("Load a factory or saved preset");
    presetBox.onChange = [this] { selectionChanged(); };
    addAndMakeVisible (presetBox);

    menuButton = std::make_unique<MenuButton>();
    menuButton->setTooltip ("Save, rename or delete a preset");
    menuButton->onClick = [this] { showMenu(); };
    addAndMakeVisible (*menuButton);

    if (config.showModifiedMarker)
    {
        dirtyMarker = std::make_unique<DirtyMarker>();
        dirtyMarker->setTooltip ("This preset has changed since it was loaded. Use Save to keep the changes.");
        dirtyMarker->setInterceptsMouseClicks (false, false);
        addAndMakeVisible (*dirtyMarker);
        modifiedBaseline = snapshotParameterValues();
        startTimer (modifiedCheckIntervalMs);
    }

    refreshList();
}

PresetBar::~PresetBar()
{
    stopTimer();
}

//==============================================================================
void PresetBar::setCurrentFactoryPreset (int index)
{
    currentFactoryIndex = index;
    currentUserPreset.clear();

    if (index >= 0 && index < juce::jmin (config.factoryPresetNames.size(), maxFactoryPresets))
        presetBox.setSelectedId (index + 1, juce::dontSendNotification);

    resetModifiedBaseline();
}

void PresetBar::setCurrentUserPreset (const juce::String& name)
{
    currentUserPreset = name;
    if (name.isNotEmpty())
        currentFactoryIndex = -1;

    refreshList();
    timerCallback();
}

void PresetBar::refreshList()
{
    presetBox.clear (juce::dontSendNotification);

    const int factoryCount = juce::jmin (config.factoryPresetNames.size(), maxFactoryPresets);
    if (factoryCount > 0)
    {
        presetBox.addSectionHeading ("Factory");
        for (int i = 0; i < factoryCount; ++i)
            presetBox.addItem (config.factoryPresetNames[i], i + 1);
    }

    savedPresetNames = store.listPresets();
    if (! savedPresetNames.isEmpty())
    {
        presetBox.addSeparator();
        presetBox.addSectionHeading ("Saved");
        for (int i = 0; i < savedPresetNames.size(); ++i)
            presetBox.addItem (savedPresetNames[i], firstSavedPresetId + i);
    }

    if (currentUserPreset.isNotEmpty())
    {
        const int index = savedPresetNames.indexOf (currentUserPreset); // exact, case-sensitive
        if (index >= 0)
            presetBox.setSelectedId (firstSavedPresetId + index, juce::dontSendNotification);
        else
            currentUserPreset.clear();
    }
    else if (currentFactoryIndex >= 0 && currentFactoryIndex < factoryCount)
    {
        presetBox.setSelectedId (currentFactoryIndex + 1, juce::dontSendNotification);
    }
}

void PresetBar::selectionChanged()
{
    const int id = presetBox.getSelectedId();
    if (id == 0)
        return;

    if (id >= 1 && id <= maxFactoryPresets)
    {
        currentUserPreset.clear();
        currentFactoryIndex = id - 1;
        if (config.onFactoryPreset)
            config.onFactoryPreset (id - 1);
        resetModifiedBaseline();
        return;
    }

    const int index = id - firstSavedPresetId;
    if (index < 0 || index >= savedPresetNames.size())
        return;

    const auto name = savedPresetNames[index];
    const auto result = store.loadPreset (name);
    if (result.wasOk())
    {
        currentUserPreset = name;
        currentFactoryIndex = -1;
        resetModifiedBaseline();
    }
    else
    {
        showError (result.getErrorMessage());
        refreshList(); // back to the preset that is still current
    }
}

//==============================================================================
juce::PopupMenu PresetBar::createMenu() const
{
    const bool savedPresetCurrent = currentUserPreset.isNotEmpty();

    juce::PopupMenu menu;
    menu.addItem (1, "Save", savedPresetCurrent);
    menu.addItem (2, "Save As...", true);
    menu.addSeparator();
    menu.addItem (3, "Rename...", savedPresetCurrent);
    menu.addItem (4, "Delete...", savedPresetCurrent);
    return menu;
}

void PresetBar::showMenu()
{
    auto menu = createMenu();
    menu.setLookAndFeel (&getLookAndFeel());
    menu.showMenuAsync (juce::PopupMenu::Options().withTargetComponent (menuButton.get()),
                        [safeBar = juce::Component::SafePointer<PresetBar> (this)] (int result)
                        {
                            if (auto* bar = safeBar.getComponent())
                                bar->handleMenuResult (result);
                        });
}

void PresetBar::handleMenuResult (int itemId)
{
    switch (itemId)
    {
        case 1:
            if (currentUserPreset.isNotEmpty())
            {
                const auto result = store.savePreset (currentUserPreset, true);
                if (result.wasOk())
                    resetModifiedBaseline();
                else
                    showError (result.getErrorMessage());
            }
            break;
        case 2: askSaveAs ({}); break;
        case 3: askRename(); break;
        case 4: confirmDelete(); break;
        default: break;
    }
}

//==============================================================================
void PresetBar::setAlertPresenter (AlertPresenter presenter)
{
    alertPresenter = presenter ? std::move (presenter) : AlertPresenter (showAlertModally);
}

void PresetBar::openAlert (const juce::String& title, const juce::String& message,
                           const juce::String& firstButton, const juce::String& secondButton,
                           std::optional<juce::String> fieldText,
                           std::function<void (PresetBar&, const juce::String&)> onFirstButton)
{
    auto alert = createThemedAlert (*this, title, message, firstButton, secondButton, std::move (fieldText));

    AlertAnswer answer;
    if (onFirstButton)
    {
        answer = [safeBar = juce::Component::SafePointer<PresetBar> (this),
                  window = juce::Component::SafePointer<juce::AlertWindow> (alert.get()),
                  onFirstButton = std::move (onFirstButton)] (int result)
        {
            auto* bar = safeBar.getComponent();
            if (result != 1 || bar == nullptr)
                return;
            const auto text = window != nullptr ? window->getTextEditorContents ("name") : juce::String();
            onFirstButton (*bar, text);
        };
    }

    alertPresenter (std::move (alert), std::move (answer));
}

void PresetBar::showError (const juce::String& message)
{
    if (config.onError)
        config.onError (message);
    else
        openAlert ("Presets", message, "OK", {}, std::nullopt, nullptr);
}

void PresetBar::askSaveAs (const juce::String& text)
{
    openAlert ("Save preset", "Name this preset:", "Save", "Cancel", text,
               [] (PresetBar& bar, const juce::String& field) { bar.saveAsConfirmed (field); });
}

void PresetBar::saveAsConfirmed (const juce::String& fieldText)
{
    const auto clean = PresetStore::sanitisePresetName (fieldText);
    if (clean.isEmpty())
    {
        showError (invalidNameMessage);
        return;
    }

    if (store.presetExists (clean))
    {
        openAlert ("Overwrite preset", "A preset named " + clean.quoted() + " already exists. Overwrite it?",
                   "Overwrite", "Cancel", std::nullopt,
                   [clean] (PresetBar& bar, const juce::String&) { bar.overwriteConfirmed (clean); });
        return;
    }

    savePresetNamed (clean);
}

void PresetBar::overwriteConfirmed (const juce::String& name)
{
    savePresetNamed (name);
}

void PresetBar::savePresetNamed (const juce::String& name)
{
    const auto clean = PresetStore::sanitisePresetName (name);
    if (clean.isEmpty())
    {
        showError (invalidNameMessage);
        return;
    }

    const auto result = store.savePreset (clean, true);
    if (result.failed())
    {
        showError (result.getErrorMessage());
        return;
    }

    currentUserPreset = clean;
    currentFactoryIndex = -1;
    refreshList();
    timerCallback();
    resetModifiedBaseline();
}

void PresetBar::askRename()
{
    if (currentUserPreset.isEmpty())
        return;

    const auto name = currentUserPreset;
    openAlert ("Rename preset", "New name for " + name.quoted() + ":", "Rename", "Cancel", name,
               [name] (PresetBar& bar, const juce::String& field) { bar.renameConfirmed (name, field); });
}

void PresetBar::renameConfirmed (const juce::String& oldName, const juce::String& fieldText)
{
    const auto result = store.renamePreset (oldName, fieldText);
    if (result.failed())
    {
        showError (result.getErrorMessage());
        return;
    }

    // The modified baseline stays: the parameters did not change.
    setCurrentUserPreset (PresetStore::sanitisePresetName (fieldText));
}

void PresetBar::confirmDelete()
{
    if (currentUserPreset.isEmpty())
        return;

    const auto name = currentUserPreset;
    openAlert ("Delete preset", "Delete the preset " + name.quoted() + "? This cannot be undone.",
               "Delete", "Cancel", std::nullopt,
               [name] (PresetBar& bar, const juce::String&) { bar.deleteConfirmed (name); });
}

void PresetBar::deleteConfirmed (const juce::String& name)
{
    const auto result = store.deletePreset (name);
    if (result.failed())
    {
        showError (result.getErrorMessage());
        return;
    }

    currentUserPreset.clear(); // the factory index stays as it was
    refreshList();
    timerCallback();
}

//==============================================================================
std::vector<float> PresetBar::snapshotParameterValues() const
{
    std::vector<float> values;
    const auto& parameters = store.getProcessor().getParameters();
    values.reserve ((size_t) parameters.size());
    for (auto* parameter : parameters)
        values.push_back (parameter->getValue());
    return values;
}

void PresetBar::resetModifiedBaseline()
{
    if (! config.showModifiedMarker)
        return;

    modifiedBaseline = snapshotParameterValues();
    timerCallback();
}

void PresetBar::timerCallback()
{
    if (dirtyMarker == nullptr)
        return;

    bool dirty = false;
    if (config.showModifiedMarker && (currentUserPreset.isNotEmpty() || currentFactoryIndex >= 0))
    {
        const auto values = snapshotParameterValues();
        dirty = values.size() != modifiedBaseline.size();
        for (size_t i = 0; ! dirty && i < values.size(); ++i)
            dirty = std::abs (values[i] - modifiedBaseline[i]) > modifiedTolerance;
    }

    if (dirty != dirtyMarker->dirty)
    {
        dirtyMarker->dirty = dirty;
        dirtyMarker->setInterceptsMouseClicks (dirty, false);
        dirtyMarker->repaint();
    }
}

//==============================================================================
void PresetBar::resized()
{
    auto area = getLocalBounds();
    const int height = area.getHeight();
    constexpr int gap = 4;

    menuButton->setBounds (area.removeFromRight (juce::jlimit (24, 40, height)));
    area.removeFromRight (gap);

    if (dirtyMarker != nullptr)
    {
        dirtyMarker->setBounds (area.removeFromRight (juce::jlimit (16, 24, height)));
        area.removeFromRight (gap);
    }

    presetBox.setBounds (area);
}

} // namespace tavo_ui
