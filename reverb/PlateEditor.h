#pragma once

#include "reverb/CrossoverDivider.h"
#include "reverb/KestrilonProcessor.h"
#include "reverb/Knob.h"
#include "reverb/LevelMeter.h"
#include "reverb/LimitLed.h"
#include "reverb/PlateCountSelector.h"
#include "reverb/PlateThumbnail.h"
#include "reverb/PlateView.h"
#include "reverb/SidechainPanel.h"
#include "tavo_ui/focus/HostKeys.h"
#include "tavo_ui/links/UrlOpener.h"
#include "tavo_ui/lookandfeel/TavoLookAndFeel.h"
#include "tavo_ui/menus/ContextMenuCatcher.h"
#include "tavo_ui/menus/VersionMenu.h"
#include "tavo_ui/presets/PresetBar.h"
#include "tavo_ui/presets/PresetStore.h"
#include "tavo_ui/stores/EditorStores.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace kestrilon
{

/** Kestrilon Reverb's window: the four band-plate cards with their crossover dividers, the focused
    band's placement view and nine knobs, the global knobs, the sidechain panel with the output
    spectrum, the meters, the limiter lamp, the preset bar and the update button, all laid out on one
    1000 x 782 canvas that a single transform scales to the window (six zoom steps, 70 % to 200 %).
    A right-click anywhere opens the zoom and skin menu. Changes parameters only through the
    parameter tree and the processor's programme calls. Message thread only. */
class PlateEditor : public juce::AudioProcessorEditor,
                    private juce::Timer
{
public:
    using Knob = kestrilon::Knob;
    using LevelMeter = kestrilon::LevelMeter;
    using LimitLed = kestrilon::LimitLed;
    using SidechainPanel = kestrilon::SidechainPanel;
    using PlateCountSelector = kestrilon::PlateCountSelector;
    using CrossoverDivider = kestrilon::CrossoverDivider;
    using ContextMenuCatcher = tavo_ui::ContextMenuCatcher;

    static constexpr int designWidth = 1000, designHeight = 782;
    static constexpr int timerIntervalMs = 100;
    static constexpr int bandCount = 4, knobsPerRow = 3, focusedKnobCount = 9, globalKnobCount = 9;

    /** First ids of the zoom items and of the "Skin" submenu's items. */
    static constexpr int firstZoomItemId = tavo_ui::VersionMenu::firstZoomItemId;
    static constexpr int firstSkinItemId = tavo_ui::VersionMenu::firstSkinItemId;
    /** Items of the update menu. */
    enum UpdateMenuItem { checkNowItem = 1, autoCheckItem = 2 };

    explicit PlateEditor (KestrilonProcessor&);
    ~PlateEditor() override;

    void paint (juce::Graphics&) override;
    void resized() override;
    void mouseDown (const juce::MouseEvent&) override;

    /** The about panel for the call-out, wrapped at the window's zoom when that is above 100 %. */
    std::unique_ptr<juce::Component> createAboutPanel();

    /** Every 100 ms: divider labels, the limiter lamp, the sidechain lamps, the programme and the
        update status. */
    void timerCallback() override;

    /** Makes band 0..plateCount-1 the edited one (its card marked, the placement view and the
        nine focused knobs on its parameters); other bands are ignored. */
    void focusBand (int band);
    /** Builds the nine focused knobs anew on the focused band's parameters. */
    void rebuildFocusedKnobs();
    /** Shows 1..4 plates: cards active, dividers between sounding plates, focus kept on one. */
    void setPlateCount (int count);

    /** The three crossovers (Hz) kept two thirds of an octave apart inside 25.2 Hz .. 15.9 kHz. */
    std::array<float, 3> readCrossovers() const;
    /** Limits a frequency divider k is about to write to the room its neighbours leave. */
    float clampCrossover (int k, float hz) const;
    /** Writes the crossovers into the dividers and the cards' range texts. */
    void refreshCrossoverLabels();

    void showZoomMenu (juce::Point<int> screenPosition);
    juce::PopupMenu buildZoomMenu();
    /** What a chosen zoom-menu item does; 0 and unknown ids do nothing. */
    void handleZoomMenuResult (int itemId);
    void applyZoom (double zoom);
    void applySkin (const juce::String& skinId);

    void showUpdateMenu();
    juce::PopupMenu buildUpdateMenu();
    void handleUpdateMenuResult (int itemId);
    /** Stamps "lastUpdateCheck" and starts a check unless one is running. */
    void checkNow (bool automatic);
    void setAutoUpdateCheck (bool on);
    /** "autoUpdateCheck" of that settings file; false when absent. */
    static bool readAutoUpdateCheck (const juce::String& settingsName);

    /** The id of focused knob kind 0..8 on band 0..3 ("band3Water"); other kinds give Size. */
    static juce::String focusedParameterId (int kind, int band);

    /** Band names as texts use them: "LOW", "LO-MID", "HI-MID", "HIGH". */
    static juce::String bandName (int band);

    /** Replaces how the update button opens the product page (tests). */
    void setUrlOpener (tavo_ui::UrlOpener opener);

    // What the layout and the tests look at.
    int getFocusedBand() const noexcept { return focusedBand; }
    int getPlateCount() const noexcept { return plateCount; }
    bool isUpdateShown() const noexcept { return updateShown; }
    float getUiScale() const noexcept { return lookAndFeel.uiScale; }
    tavo_ui::TavoLookAndFeel& getTavoLookAndFeel() noexcept { return lookAndFeel; }
    juce::Component& getCanvas() noexcept { return content; }
    juce::Component* getAboutBox() const noexcept { return aboutBox.getComponent(); }
    const std::array<juce::Rectangle<int>, 4>& getSectionRects() const noexcept { return sectionRects; }
    const std::array<juce::Rectangle<int>, 4>& getThumbnailRects() const noexcept { return thumbnailRects; }

    PlateView& getPlateView() noexcept { return plateView; }
    juce::Label& getTitleLabel() noexcept { return titleLabel; }
    juce::TextButton& getHelpButton() noexcept { return helpButton; }
    juce::TextButton& getUpdateButton() noexcept { return updateButton; }
    juce::Label& getUpdateStatusLabel() noexcept { return updateStatusLabel; }
    juce::TextButton& getApplyMetalButton() noexcept { return applyMetalButton; }
    juce::ToggleButton& getLinkToggle() noexcept { return linkToggle; }
    juce::Label& getPlateLabel() noexcept { return plateLabel; }
    juce::Label& getHintLabel() noexcept { return hintLabel; }
    std::array<juce::Label*, 4> getSectionCaptions() noexcept { return { &bandPlatesLabel, &plateLabel, &focusedLabel, &globalLabel }; }
    tavo_ui::PresetBar* getPresetBar() noexcept { return presetBar.get(); }
    LevelMeter* getInMeter() noexcept { return inMeter.get(); }
    LevelMeter* getOutMeter() noexcept { return outMeter.get(); }
    LimitLed* getLimitLed() noexcept { return limitLed.get(); }
    SidechainPanel* getSidechainPanel() noexcept { return sidechainPanel.get(); }
    PlateCountSelector* getPlateCountSelector() noexcept { return plateCountSelector.get(); }
    PlateThumbnail& getThumbnail (int band) noexcept { return *thumbnails[(size_t) band]; }
    CrossoverDivider& getDivider (int k) noexcept { return *dividers[(size_t) k]; }
    Knob& getFocusedKnob (int kind) noexcept { return *focusedKnobs[(size_t) kind]; }
    Knob& getGlobalKnob (int index) noexcept { return *globalKnobs[(size_t) index]; }
    ContextMenuCatcher* getMenuCatcher() noexcept { return menuCatcher.get(); }

private:
    void buildProgramList();
    void placeKnobRow (int first, int count, bool focused, juce::Rectangle<int> row);
    void applySkinColours();
    void showAboutBox();
    void linkCopy (int kind);
    void applyMetalToAllPlates();
    void linkToggled();
    void updateButtonClicked();
    void followProgram();
    void refreshUpdateStatus();
    void checkAtOpen();
    void writeSetting (const juce::String& key, const juce::var& value) const;
    juce::Rectangle<int> helpButtonArea();

    KestrilonProcessor& processor;
    tavo_ui::EditorThemeStore themeStore;
    tavo_ui::TavoLookAndFeel lookAndFeel;
    juce::TooltipWindow tooltipWindow;
    juce::Component content;
    tavo_ui::EditorZoomStore zoomStore;
    PlateView plateView;
    juce::Label titleLabel;
    juce::TextButton helpButton;
    tavo_ui::PresetStore presetStore;
    std::unique_ptr<tavo_ui::PresetBar> presetBar;
    int lastProgram = -1;
    std::vector<int> programOrder;
    std::vector<int> programPosition;
    juce::Component::SafePointer<juce::CallOutBox> aboutBox;
    juce::TextButton updateButton;
    juce::Label updateStatusLabel;
    bool updateShown = false;
    juce::String updateSettingsName { "Kestrilon" };
    std::unique_ptr<LevelMeter> inMeter, outMeter;
    std::unique_ptr<LimitLed> limitLed;
    juce::TextButton applyMetalButton;
    std::unique_ptr<SidechainPanel> sidechainPanel;
    juce::Label bandPlatesLabel;
    juce::ToggleButton linkToggle;
    std::unique_ptr<PlateCountSelector> plateCountSelector;
    juce::Label plateLabel;
    juce::Label hintLabel;
    juce::Label focusedLabel, globalLabel;
    std::array<std::unique_ptr<PlateThumbnail>, 4> thumbnails;
    std::array<std::unique_ptr<CrossoverDivider>, 3> dividers;
    std::array<std::unique_ptr<Knob>, focusedKnobCount> focusedKnobs;
    std::array<std::unique_ptr<Knob>, globalKnobCount> globalKnobs;
    std::array<juce::Rectangle<int>, 4> sectionRects;
    std::array<juce::Rectangle<int>, 4> thumbnailRects;
    int focusedBand = -1;
    int plateCount = 4;
    bool linkGuard = false;
    // Which focused knobs the user is editing now: JUCE runs every user edit of a slider (drag,
    // wheel, keys, typing, reset, accessibility) between its drag start and end, and host-driven
    // changes never, so only these edits are copied to the linked bands.
    std::array<bool, knobsPerRow> userEditing {};
    std::unique_ptr<ContextMenuCatcher> menuCatcher;
    tavo_ui::HostKeys hostKeys { *this };
    tavo_ui::UrlOpener urlOpener = tavo_ui::defaultUrlOpener();

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PlateEditor)
};

} // namespace kestrilon
