#pragma once

#include "core/ScrapeProgram.h"
#include "instrument/ScrapeTimeline.h"
#include "tavo_ui/state/RawParameter.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>

namespace kestrilon
{

class SheetProcessor;
class SheetView2D;

/** The scrape designer: picks one of the processor's three stored designed scrapes (keys C2, D2
    and E2), sets its duration, puts its path back to the two default ends, plays and stops it,
    tells how long the path is on the current sheet and how fast the tool must move, and holds the
    pressure timeline. The path itself is edited on the sheet view, which shows the same active
    slot. Every edit is stored straight into the processor and announced through onChange. The
    Play button follows the engine's mode snapshots, as the sheet view shows them.

    Laid out for 440 x 168 in its own pixels. Message thread only. */
class SheetDesignerView : public juce::Component,
                          public juce::Timer
{
public:
    using Timeline = ScrapeTimeline;

    static constexpr int timerMilliseconds = 33;
    static constexpr float tooFastSpeed = 0.5f;  // m/s
    static constexpr float tooSlowSpeed = 0.01f; // m/s

    SheetDesignerView (SheetProcessor& processor, SheetView2D& sheetView);
    /** Stops the timer, leaves the sheet view's onPathChanged empty and, when a Play has not yet
        been seen to end, asks the processor to stop the designed scrape. */
    ~SheetDesignerView() override;

    /** Called after every edit of a stored scrape; may be empty. */
    std::function<void()> onChange;

    void timerCallback() override;
    void parentHierarchyChanged() override;
    void lookAndFeelChanged() override;
    void resized() override;

    /** Re-reads the active programme and the sheet's size into the slider and the readout, follows
        the engine's playback state, recolours, and repaints the timeline. */
    void refreshReadout();
    /** Colours the slot buttons and ticks the active one. */
    void refreshSlotButtons();

    void togglePlay();
    void selectSlot (int slot);
    void resetPath();
    void durationChanged();
    void pathChanged();

    /** The active slot's programme, read under the processor's lock. */
    ScrapeProgram readActiveProgram() const;
    /** Stores the programme in the active slot, calls onChange, repaints the sheet view and
        refreshes the readout. */
    void commit (const ScrapeProgram& program);

    int activeSlot() const;
    SheetProcessor& getProcessor() const noexcept { return processor; }
    SheetView2D& getSheetView() const noexcept { return sheetView; }
    Timeline& getTimeline() noexcept { return timeline; }

    bool isPlaying() const noexcept { return playing; }
    bool isPlayRequested() const noexcept { return playRequested; }

    /** The readout's text for a path of `distance` metres played over `duration` seconds. */
    static juce::String readoutText (int slot, double distance, double duration);
    /** The path's length in metres on a sheet width x height metres. */
    static double pathLength (const ScrapeProgram& program, double width, double height);

private:
    void setPlayText();

    Timeline timeline;
    SheetProcessor& processor;
    SheetView2D& sheetView;
    juce::TextButton playButton { "Play" };
    juce::TextButton resetButton { "Reset path" };
    std::array<juce::TextButton, 3> slotButtons;
    juce::Slider durationSlider;
    juce::Label durationLabel { {}, "Duration" };
    juce::Label readout;
    bool playing = false;
    bool playRequested = false;
    bool seenRunning = false;
    uint64_t lastSnapshotSequence = 0;
    tavo_ui::RawParameter rawWidth, rawHeight; // a host's NaN reads as the default sheet

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SheetDesignerView)
};

} // namespace kestrilon
