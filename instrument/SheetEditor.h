#pragma once

#include "instrument/DragHandle.h"
#include "instrument/MenuCatcher.h"
#include "instrument/ScrapeHoldButton.h"
#include "instrument/SheetDesignerView.h"
#include "instrument/SheetExport.h"
#include "instrument/SheetKeyStrip.h"
#include "instrument/SheetLookAndFeel.h"
#include "instrument/SheetProgramList.h"
#include "instrument/SheetView3D.h"
#include "tavo_ui/about/AboutPanel.h"
#include "tavo_ui/focus/HostKeys.h"
#include "tavo_ui/links/UrlOpener.h"
#include "tavo_ui/menus/VersionMenu.h"
#include "tavo_ui/presets/PresetBar.h"
#include "tavo_ui/presets/PresetStore.h"
#include "tavo_ui/stores/EditorStores.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace kestrilon
{

class SheetProcessor;

/** Seconds of audio an export renders: the tail plus half a second, kept within 2..30 s, and for a
    designed scrape (gesture 2) the scrape's own duration on top, so it can reach 60 s. */
double exportRenderSeconds (double tailSeconds, int gesture, double scrapeDurationSeconds);

/** How one of the editor's rotary sliders writes and reads its value: the decimals, the scale
    (100 shows a 0..1 value in percent) and the unit after one blank. */
struct SliderTextRule
{
    int decimals = 2;
    double scale = 1.0;
    juce::String suffix;

    /** The rule of the slider for this parameter id, with the parameter's own unit label. */
    static SliderTextRule forParameter (const juce::String& parameterId, const juce::String& unitLabel);

    juce::String toText (double value) const;
    /** The text's leading number divided by the scale. */
    double fromText (const juce::String& text) const;
};

/** Whether the stored "editorZoom" must be rewritten: the two differ by more than both the smallest
    positive normal double and the larger magnitude times the double epsilon. Values that compare
    equal never differ; otherwise an infinite or undefined one always does. */
bool editorZoomDiffers (double stored, double zoom);

/** What the export status line says, by the first rule that applies. */
struct ExportStatusInputs
{
    bool copyFailed = false;
    bool exportedShown = false;
    int state = 0;                // ExportState
    float progress = 0.0f;        // 0..1
    bool current = false;         // the last published file has the current settings revision
    float levelReductionDb = 0.0f;
};
juce::String exportStatusText (const ExportStatusInputs& inputs);

/** The update status line for a checker's status (0..4) and latest version. */
juce::String updateStatusText (int status, const juce::String& latestVersion);

/** Kestrilon Instrument's editor: every control of the sheet on one 940 x 772 design canvas scaled
    to the window in six zoom steps, the sheet view with the scrape designer under it, the key strip,
    the preset bar, the update check and the WAV export that always keeps one rendered hit of the
    current settings ready to drag out or save.

    Its 100 ms timer follows the key mode, a skin or programme that arrives through the state, the
    designed scrapes and the "Full thunder" switch, queues a new render 500 ms after the last edit
    and keeps the export and update status lines. It never checks for updates by itself.

    Message thread only, except parameterChanged (any thread, also the audio thread), which touches
    only two atomics. */
class SheetEditor : public juce::AudioProcessorEditor,
                    public juce::Timer,
                    public juce::AudioProcessorValueTreeState::Listener
{
public:
    using MenuCatcher = kestrilon::MenuCatcher;
    using SheetLookAndFeel = kestrilon::SheetLookAndFeel;
    using ScrapeHoldButton = kestrilon::ScrapeHoldButton;
    using DragHandle = kestrilon::DragHandle;
    using AboutPanel = tavo_ui::AboutPanel;

    static constexpr int designWidth = 940;
    static constexpr int designHeight = 772;
    static constexpr int timerMilliseconds = 100;
    static constexpr juce::uint32 quietMilliseconds = 500;
    static constexpr juce::uint32 exportedMilliseconds = 3000;
    static constexpr int firstZoomItemId = tavo_ui::VersionMenu::firstZoomItemId;
    static constexpr int firstSkinItemId = tavo_ui::VersionMenu::firstSkinItemId;
    static constexpr int tooltipMilliseconds = 600;

    /** The 17 parameter controls' ids in table order, then the ten position ids: every parameter the
        editor listens to. */
    static const juce::StringArray& controlParameterIds();
    static const juce::StringArray& positionParameterIds();

    explicit SheetEditor (SheetProcessor& processor);
    ~SheetEditor() override;

    void mouseUp (const juce::MouseEvent&) override;
    void lookAndFeelChanged() override;
    void paint (juce::Graphics&) override;
    void resized() override;
    void timerCallback() override;
    void parameterChanged (const juce::String& parameterId, float newValue) override;

    // Export.
    /** Queues a render of the current settings for the export thread. */
    void startExport();
    /** Recomputes the export status line; the export thread's status posts land here. */
    void refreshExportStatus();
    /** Copies the current render to target and shows "Exported" or "Export failed". */
    void copyRenderedExport (const juce::File& target);
    /** "Export WAV...": asks for a file, then copies the current render or waits for it. */
    void chooseExport();
    /** The file the drag handle drags out: the last render while it is current, else none. */
    juce::File currentExportFile() const;
    /** Stamps a change: the next render follows after the quiet time. Any thread. */
    void stampChange() noexcept;

    // Update check.
    void checkNow();
    void refreshUpdateStatus();

    // Menus, zoom and skins.
    void showVersionMenu();
    void showZoomMenu (juce::Point<int> screenPosition);
    /** The version menu's configuration as showVersionMenu uses it. */
    tavo_ui::VersionMenu::Config versionMenuConfig();
    /** The zoom-and-skin popup as showZoomMenu shows it. */
    juce::PopupMenu buildZoomMenu();
    /** What a chosen item of the zoom-and-skin popup does; 0 and unknown ids do nothing. */
    void handleZoomMenuResult (int itemId);
    /** Whether a right-click on this component (null for none) belongs to it rather than to the
        zoom-and-skin popup. */
    bool menuClickPassesTo (juce::Component* underneath);
    void setZoom (double zoom);
    void selectSkin (const juce::String& skinId);
    void applySkin (const juce::String& skinId);
    std::unique_ptr<AboutPanel> createAboutPanel() const;
    /** The "?" button's action: the about panel in a call-out box, at the editor's zoom. */
    void showAboutCallout();
    juce::CallOutBox* getAboutCallout() const { return aboutCallout.getComponent(); }

    void applySkinColours();

    // Seams for tests and hosts without a desktop.
    /** What the "Export WAV" chooser is asked for. */
    struct ExportChooserRequest
    {
        juce::String title;
        juce::File initialFile;
        juce::String pattern;
        int flags = 0;
    };
    /** Shows the chooser and calls back with the chosen file (empty when cancelled); empty means
        JUCE's own asynchronous chooser. */
    using ExportChooser = std::function<void (const ExportChooserRequest&, std::function<void (const juce::File&)>)>;
    ExportChooser exportChooser;
    /** Opens the product page for the update button and the about panel's links. */
    tavo_ui::UrlOpener urlOpener = tavo_ui::defaultUrlOpener();
    /** JUCE's millisecond counter; tests put a clock of their own before anything changes. */
    std::function<juce::uint32()> millisecondClock = [] { return juce::Time::getMillisecondCounter(); };

    // What tests and benchmarks look at.
    juce::Component& getCanvas() noexcept { return canvas; }
    SheetView3D& getSheetView() noexcept { return sheetView; }
    SheetDesignerView& getDesigner() noexcept { return designer; }
    SheetKeyStrip& getKeyStrip() noexcept { return keyStrip; }
    DragHandle& getDragHandle() noexcept { return *dragHandle; }
    tavo_ui::PresetBar* getPresetBar() noexcept { return presetBar.get(); }
    SheetExport& getExporter() noexcept { return exporter; }
    SheetLookAndFeel& getSheetLookAndFeel() noexcept { return lookAndFeel; }
    const juce::String& getCurrentSkinId() const noexcept { return currentSkinId; }
    int64_t getSettingsRevision() const noexcept { return settingsRevision.load(); }
    int64_t getRequestedRevision() const noexcept { return requestedRevision; }
    const juce::String& getPendingTarget() const noexcept { return pendingTarget; }
    bool isUpdateAvailableShown() const noexcept { return updateAvailableShown; }
    /** The parameter label of a table row, which has no component id. */
    juce::Label* getParameterLabel (int row) const;

private:
    void buildControls();
    void layoutControls();
    /** The key strip shows the articulation map while the key mode is 1. */
    void followKeyMode();
    juce::Rectangle<int> helpButtonAreaInEditor() const;
    juce::uint32 now() const { return millisecondClock(); }

    std::unique_ptr<MenuCatcher> menuCatcher;
    juce::String currentSkinId;
    SheetKeyStrip keyStrip;
    SheetProcessor& processor;
    tavo_ui::EditorThemeStore themeStore;
    SheetLookAndFeel lookAndFeel;
    juce::Component canvas;
    tavo_ui::EditorZoomStore zoomStore;
    juce::Label titleLabel, versionLabel;
    juce::TextButton helpButton, exportButton, updateButton;
    juce::Label updateStatus, exportStatus;
    juce::ToggleButton fullThunderToggle { "Full thunder" };
    ScrapeHoldButton scrapeButton;
    juce::GroupComponent sheetGroup, playGroup, scrapeGroup;
    SheetView3D sheetView;
    SheetDesignerView designer;
    juce::ToggleButton editPathToggle { "Edit Path" };
    tavo_ui::PresetStore presetStore;
    std::unique_ptr<tavo_ui::PresetBar> presetBar;
    SheetProgramList programs; // the list positions and programme numbers both ways
    int32_t lastProgramIndex = -1;
    bool updateAvailableShown = false;
    std::unique_ptr<DragHandle> dragHandle;
    std::vector<std::unique_ptr<juce::ComboBox>> choiceBoxes;
    std::vector<std::unique_ptr<juce::Slider>> sliders;
    std::vector<std::unique_ptr<juce::Label>> paramLabels;
    std::vector<std::unique_ptr<juce::ComboBoxParameterAttachment>> choiceAttachments;
    std::vector<std::unique_ptr<juce::SliderParameterAttachment>> sliderAttachments;
    std::vector<juce::Component*> rowControls; // each row's control, in table order (null when absent)
    std::atomic<float>* rawKeyMode = nullptr;

    // What keeps one render of the current settings ready.
    std::atomic<int64_t> settingsRevision { 1 };
    std::atomic<juce::uint32> lastChangeMs { 0 };
    int64_t requestedRevision = 0;
    int32_t seenScrapeRevision = 0;
    juce::uint32 exportedAtMs = 0;
    bool exportedShown = false;
    bool copyFailed = false;
    juce::String pendingTarget;
    std::unique_ptr<juce::FileChooser> fileChooser;

    SheetExport exporter;
    juce::Component::SafePointer<juce::CallOutBox> aboutCallout;
    std::unique_ptr<juce::TooltipWindow> tooltipWindow;
    tavo_ui::HostKeys hostKeys { *this };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SheetEditor)
};

} // namespace kestrilon
