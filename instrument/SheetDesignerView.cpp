/*
 * The panel that edits one of three stored scrapes and shows how fast the tool has to move. It
 * holds no copy of a programme: an edit made here reads the active slot's, changes it and hands it
 * to commit(), which stores it, calls onChange and refreshes the display. A path edit on the sheet
 * view arrives through pathChanged() instead, which only passes the news on. A timer repeats
 * refreshReadout(), so a new sheet size shows without any message, and the same refresh brings the
 * Play button in line with the engine's snapshots.
 */
#include "instrument/SheetDesignerView.h"

#include "instrument/SheetProcessor.h"
#include "instrument/SheetSkinColours.h"
#include "instrument/SheetView2D.h"
#include "tavo_ui/lookandfeel/TavoLookAndFeel.h"

#include <cmath>

namespace kestrilon
{

SheetDesignerView::SheetDesignerView (SheetProcessor& owner, SheetView2D& view)
    : timeline (*this), processor (owner), sheetView (view)
{
    setComponentID ("scrapeDesigner");
    rawWidth = tavo_ui::RawParameter::find (processor.parameterTree(), "width");
    rawHeight = tavo_ui::RawParameter::find (processor.parameterTree(), "height");

    playButton.setComponentID ("scrapePlay");
    playButton.setTooltip ("Plays your designed scrape: the tool follows your path while the pressure follows the "
                           "timeline. Click Stop to lift the tool.");
    playButton.onClick = [this] { togglePlay(); };

    for (int i = 0; i < (int) slotButtons.size(); ++i)
    {
        auto& button = slotButtons[(size_t) i];
        button.setButtonText (juce::String (i + 1));
        button.setComponentID ("scrapeSlot" + juce::String (i + 1));
        button.setTooltip ("Three stored scrapes, on keys C2, D2 and E2 of the articulation map.");
        button.setWantsKeyboardFocus (false);
        button.setMouseClickGrabsKeyboardFocus (false);
        button.onClick = [this, i] { selectSlot (i); };
    }

    resetButton.setComponentID ("scrapeReset");
    resetButton.setTooltip ("Returns the path to its two default ends while keeping your duration and pressure points.");
    resetButton.onClick = [this] { resetPath(); };

    durationSlider.setComponentID ("scrapeDuration");
    durationSlider.setTooltip ("Sets how long your designed scrape lasts. A longer duration moves the tool more slowly "
                               "along your path.");
    durationSlider.setSliderStyle (juce::Slider::LinearHorizontal);
    durationSlider.setTextBoxStyle (juce::Slider::TextBoxRight, false, 68, 24);
    durationSlider.setRange (0.25, 30.0, 0.01);
    durationSlider.setTextValueSuffix (" s");
    durationSlider.onValueChange = [this] { durationChanged(); };

    readout.setComponentID ("scrapeReadout");
    readout.setTooltip ("Shows the distance on your current sheet and the requested hand speed, including any speed "
                        "limit warning.");

    // The sheet view is not owned here and the callback captures this, so the destructor has to
    // empty it again.
    sheetView.onPathChanged = [this] { pathChanged(); };

    for (auto& button : slotButtons)
        addAndMakeVisible (button);
    addAndMakeVisible (playButton);
    addAndMakeVisible (resetButton);
    addAndMakeVisible (durationSlider);
    addAndMakeVisible (durationLabel);
    addAndMakeVisible (readout);
    addAndMakeVisible (timeline);

    refreshReadout();
    startTimer (timerMilliseconds);
}

SheetDesignerView::~SheetDesignerView()
{
    stopTimer();
    sheetView.onPathChanged = nullptr;
    // Stops only a playback requested here and not yet seen to end; refreshReadout() clears the
    // flag once the engine has run and stopped.
    if (playRequested)
        processor.setDesignerPlayback (false, 0);
}

int SheetDesignerView::activeSlot() const
{
    return juce::jlimit (0, 2, processor.getDesignerEditedSlot());
}

ScrapeProgram SheetDesignerView::readActiveProgram() const
{
    return processor.readScrapeProgramLocked (activeSlot());
}

void SheetDesignerView::commit (const ScrapeProgram& program)
{
    // Stored before onChange runs, so a listener that reads the processor finds the new programme;
    // refreshReadout() then reads it back too.
    processor.setScrapeProgram (activeSlot(), program);
    if (onChange)
        onChange();
    sheetView.repaint();
    refreshReadout();
}

void SheetDesignerView::timerCallback()
{
    refreshReadout();
}

void SheetDesignerView::parentHierarchyChanged()
{
    // The font is looked up through this component, so it is fetched again when a new parent or
    // look-and-feel may change the answer.
    durationLabel.setFont (tavo_ui::embeddedFont (*this, 13.0f));
    refreshSlotButtons();
}

void SheetDesignerView::lookAndFeelChanged()
{
    durationLabel.setFont (tavo_ui::embeddedFont (*this, 13.0f));
    refreshSlotButtons();
}

void SheetDesignerView::resized()
{
    playButton.setBounds (0, 0, 54, 26);
    for (int i = 0; i < (int) slotButtons.size(); ++i)
        slotButtons[(size_t) i].setBounds (60 + 24 * i, 0, 24, 26);
    resetButton.setBounds (138, 0, 98, 26);
    durationLabel.setBounds (240, 0, 62, 26);
    durationSlider.setBounds (302, 0, 138, 26);
    readout.setBounds (0, 30, 440, 24);
    timeline.setBounds (0, 58, 440, 110);
}

void SheetDesignerView::setPlayText()
{
    const juce::String text = playing ? "Stop" : "Play";
    if (playButton.getButtonText() != text)
    {
        playButton.setButtonText (text);
        playButton.repaint();
    }
}

void SheetDesignerView::togglePlay()
{
    // The button flips at once, ahead of the engine's answer. Clearing seenRunning keeps snapshots
    // from before the engine starts from being taken as the end of this request.
    playing = ! playing;
    playRequested = playing;
    seenRunning = false;
    processor.setDesignerPlayback (playing, activeSlot());
    setPlayText();
}

void SheetDesignerView::selectSlot (int slot)
{
    sheetView.setPathEditMode (sheetView.isPathEditMode());
    // The drag index refers to a point of the slot being left; kept, it could move a point of the
    // newly chosen scrape.
    timeline.forgetDrag();
    processor.setDesignerEditedSlot (juce::jlimit (0, 2, slot));
    sheetView.repaint();
    refreshReadout();
}

void SheetDesignerView::resetPath()
{
    auto program = readActiveProgram();
    const auto defaults = defaultScrapeProgram();
    program.pointCount = 2;
    // Copies the whole arrays and not just the two points in use, so no old coordinates stay
    // behind pointCount.
    for (int i = 0; i < ScrapeProgram::maxPoints; ++i)
    {
        program.x[i] = defaults.x[i];
        program.y[i] = defaults.y[i];
    }
    commit (program);
}

void SheetDesignerView::durationChanged()
{
    auto program = readActiveProgram();
    program.duration = (float) durationSlider.getValue();
    commit (program);
}

void SheetDesignerView::pathChanged()
{
    if (onChange)
        onChange();
    refreshReadout();
}

double SheetDesignerView::pathLength (const ScrapeProgram& program, double width, double height)
{
    // Coordinates are fractions of the sheet, so each step is scaled before it is measured: from
    // (0.2, 0.5) to (0.5, 0.9) on a 1 x 1 m sheet gives 0.3 and 0.4 m, so 0.5 m. Fewer than two
    // points give 0.
    double distance = 0.0;
    for (int i = 1; i < (int) program.pointCount; ++i)
        distance += std::hypot ((double) (program.x[i] - program.x[i - 1]) * width,
                                (double) (program.y[i] - program.y[i - 1]) * height);
    return distance;
}

juce::String SheetDesignerView::readoutText (int slot, double distance, double duration)
{
    // The duration must not be 0; the slider's lowest is 0.25 s. A path of 0.5 m in 2 s reads
    // "Scrape 1: path 0.50 m, 0.250 m/s" for slot 0, and in 0.5 s, at 1 m/s, it gains the too fast
    // warning.
    const double speed = distance / duration;
    auto text = "Scrape " + juce::String (slot + 1) + ": path " + juce::String (distance, 2) + " m, "
                + juce::String (speed, 3) + " m/s";
    if (speed > tooFastSpeed)
        text << " - too fast";
    if (speed < tooSlowSpeed)
        text << " - too slow, the tool stops early";
    return text;
}

void SheetDesignerView::refreshReadout()
{
    refreshSlotButtons();

    const int slot = activeSlot();
    const auto program = readActiveProgram();
    // Set silently: a notification would call durationChanged(), which commits and comes back
    // here.
    durationSlider.setValue (program.duration, juce::dontSendNotification);

    const double width = (double) rawWidth.read();
    const double height = (double) rawHeight.read();
    readout.setText (readoutText (slot, pathLength (program, width, height), program.duration),
                     juce::dontSendNotification);

    const auto& snapshot = sheetView.shownFrame().snapshot;
    // Playback state is taken once per snapshot, so a repeated tick on the same one does not undo
    // what togglePlay() has just set.
    if (snapshot.id != lastSnapshotSequence)
    {
        lastSnapshotSequence = snapshot.id;
        playing = snapshot.programmePlaying;
        if (playRequested)
        {
            // A request ends only on running followed by stopped: snapshots of stopped, running,
            // stopped leave playRequested set through the first two and clear it on the third.
            if (snapshot.programmePlaying)
                seenRunning = true;
            else if (seenRunning)
                playRequested = false;
        }
    }
    setPlayText();

    const auto ink = sheetTextColour (tavo_ui::skinFor (*this));
    durationLabel.setColour (juce::Label::textColourId, ink);
    readout.setColour (juce::Label::textColourId, ink);
    durationSlider.setColour (juce::Slider::textBoxTextColourId, ink);
    durationSlider.setColour (juce::Slider::thumbColourId, ink);
    durationSlider.setColour (juce::Slider::trackColourId, ink.withAlpha ((juce::uint8) 0x99));
    durationSlider.setColour (juce::Slider::backgroundColourId, ink.withAlpha ((juce::uint8) 0x33));

    timeline.repaint();
}

void SheetDesignerView::refreshSlotButtons()
{
    const auto fill = tavo_ui::accentFillForWhiteText (tavo_ui::skinFor (*this));
    const int slot = activeSlot();
    for (int i = 0; i < (int) slotButtons.size(); ++i)
    {
        auto& button = slotButtons[(size_t) i];
        button.setColour (juce::TextButton::buttonOnColourId, fill);
        button.setColour (juce::TextButton::textColourOnId, juce::Colours::white);
        // Silent as well, since this only mirrors the processor's active slot.
        button.setToggleState (i == slot, juce::dontSendNotification);
    }
}

} // namespace kestrilon
