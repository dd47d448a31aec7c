#pragma once

#include "instrument/DisplayFrame.h"
#include "instrument/ModeAnimator.h"
#include "instrument/SheetView2D.h"
#include "instrument/SheetViewParameters.h"
#include "tavo_ui/layout/ShowingCheck.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdint>

namespace kestrilon
{

class SheetProcessor;

/** The sheet view: the framed area where the user watches the sheet ring. It holds the mode
    display as a child that always fills it and draws nothing of its own. Every 33 ms it reads the
    newest mode snapshot the engine published, picks the matching mode shapes, animates the
    snapshot (a peak hold over four snapshots and a slow shimmer of the faster modes) and hands
    the frame to the display only when something visible can have changed: a quiet sheet stops
    repainting. A tick allocates nothing. Message thread only. */
class SheetView3D : public juce::Component,
                    public juce::SettableTooltipClient,
                    public juce::Timer
{
public:
    static constexpr int frameMilliseconds = 33;
    /** Below this many physical pixels of possible motion a tick counts as quiet. */
    static constexpr double quietPixels = 0.25;

    explicit SheetView3D (SheetProcessor& processor);
    ~SheetView3D() override;

    /** The mode display; the editor and the scrape designer talk to it directly. */
    SheetView2D display;

    void timerCallback() override;
    void resized() override;
    void visibilityChanged() override;
    void parentHierarchyChanged() override;
    void lookAndFeelChanged() override;

    // What the frame keeps, for tests and diagnostics.
    const DisplayFrame& getLastFrame() const noexcept { return lastFrame; }
    const sheet::SheetModeSnapshot& getLastSnapshot() const noexcept { return lastSnapshot; }
    const ModeAnimator& getAnimator() const noexcept { return animator; }
    int getQuietTicks() const noexcept { return quietTicks; }
    bool isPushDue() const noexcept { return dirty; }
    /** How many frames the view has handed to the display. */
    uint64_t getPushCount() const noexcept { return pushCount; }
    /** Physical pixels per component pixel: the screen's scale times the zoom above the view. */
    double pixelScale() const;

private:
    /** Visible all the way up to a window on the desktop that is not minimised, with a size. */
    bool readsAsShowing();

    SheetProcessor& processor;
    SheetViewParameters params;
    ModeAnimator animator;
    DisplayFrame lastFrame;
    sheet::SheetModeSnapshot lastSnapshot;
    SheetViewParameters::Values lastViewParameters {};
    int32_t lastScrapeRevision = 0;
    int32_t lastEditedSlot = -1;
    int32_t quietTicks = 0;
    bool dirty = true;
    bool lastStale = false;
    uint64_t pushCount = 0;
    tavo_ui::ShowingCheck showingCheck { 30 }; // the window asked about once a second

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SheetView3D)
};

} // namespace kestrilon
