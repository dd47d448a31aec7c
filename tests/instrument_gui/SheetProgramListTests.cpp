// The factory programmes listed by name in the preset bar, and the mapping both ways.

#include "instrument/SheetLookAndFeel.h"
#include "instrument/SheetProcessor.h"
#include "instrument/SheetProgramList.h"
#include "tavo_ui/presets/PresetBar.h"
#include "tavo_ui/presets/PresetStore.h"
#include "tests/support/BareProcessor.h"
#include "tests/support/GuiTestSupport.h"

#include <gtest/gtest.h>

#include <vector>

namespace kestrilon
{
namespace
{

/** Records what the processor tells the host. */
struct HostDisplayRecorder : juce::AudioProcessorListener
{
    void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails& details) override
    {
        programChanges += details.programChanged ? 1 : 0;
        ++changes;
    }
    // Counted apart, because changes rises on each processor notification and programChanges only
    // on those flagged as a programme change. An unchanged total therefore proves that nothing at
    // all was reported.
    int programChanges = 0, changes = 0;
};

// A preset directory that lives as long as the test. TemporaryFile only picks an unused name, so
// the constructor creates the directory. The destructor body empties and removes it before the
// member's own clean-up runs, which can't delete a directory that still has files.
struct PresetFolder
{
    juce::TemporaryFile folder { "presets" };
    PresetFolder() { folder.getFile().createDirectory(); }
    ~PresetFolder() { folder.getFile().deleteRecursively(); }
};

// Returns the first combo box among the bar's direct children, or null if there is none. The bar
// keeps ownership.
juce::ComboBox* presetBox (tavo_ui::PresetBar& bar)
{
    for (auto* child : bar.getChildren())
        if (auto* box = dynamic_cast<juce::ComboBox*> (child))
            return box;
    return nullptr;
}

TEST (SheetProgramList, ByNameInStringCompareOrder)
{
    SheetProcessor processor;
    const SheetProgramList list (processor);
    ASSERT_EQ (list.size(), 8);
    EXPECT_EQ (list.order(), (std::vector<int> { 3, 1, 2, 7, 5, 6, 4, 0 }));
    // The inverse of order(): order() maps a list position to a programme, positions() a programme
    // to its list position. Programme 3 sorts first, so order()[0] is 3 and positions()[3] is 0.
    // The loop checks the round trip for each position.
    EXPECT_EQ (list.positions(), (std::vector<int> { 7, 1, 2, 0, 6, 4, 5, 3 }));
    for (int p = 0; p < list.size(); ++p)
        EXPECT_EQ (list.positions()[(size_t) list.order()[(size_t) p]], p);
    EXPECT_EQ (list.names(), juce::StringArray ({ "Aluminium Shimmer", "Big Thunder", "Brass Sheet",
                                                  "Corner-Hung Gong Sheet", "Felt-Damped Panel",
                                                  "Small Bright Panel", "Thick Steel Plate", "Thunder Sheet" }));
}

TEST (SheetProgramList, OrderIsCaseSensitive)
{
    // String::compare puts capitals before lower case: "Zinc" before "alloy".
    struct Named : test::BareProcessor
    {
        // Programme indices follow this unsorted order, so "Brass", first by name, is programme 2.
        juce::StringArray programmeNames { "alloy", "Zinc", "Brass", "brass" };
        int current = -1;
        int getNumPrograms() override { return programmeNames.size(); }
        int getCurrentProgram() override { return current; }
        void setCurrentProgram (int index) override { current = index; }
        const juce::String getProgramName (int index) override { return programmeNames[index]; }
    } named;
    const SheetProgramList list (named);
    EXPECT_EQ (list.order(), (std::vector<int> { 2, 1, 0, 3 }));
    EXPECT_EQ (list.names(), juce::StringArray ({ "Brass", "Zinc", "alloy", "brass" }));
}

TEST (SheetProgramList, PickingAFactoryItemSetsTheProgrammeAndTellsTheHost)
{
    SheetProcessor processor;
    HostDisplayRecorder host;
    processor.addListener (&host);
    const SheetProgramList list (processor);

    // pick() takes a list position, not a programme index: position 0 goes through order()[0] to
    // programme 3.
    list.pick (0);
    EXPECT_EQ (processor.getCurrentProgram(), 3); // "Aluminium Shimmer"
    EXPECT_EQ (host.programChanges, 1);
    list.pick (7);
    EXPECT_EQ (processor.getCurrentProgram(), 0); // "Thunder Sheet"
    EXPECT_EQ (host.programChanges, 2);

    // Positions just below, just past and far beyond the list must be ignored without any
    // notification, so the total count is compared.
    const int changesBefore = host.changes;
    for (int outside : { -1, 8, 1000 })
        list.pick (outside);
    EXPECT_EQ (processor.getCurrentProgram(), 0);
    EXPECT_EQ (host.changes, changesBefore);
    // The processor keeps a plain pointer to the listener, and host is destroyed before processor,
    // so it has to be removed here.
    processor.removeListener (&host);
}

TEST (SheetProgramList, ShowsAndClearsTheBarsSelection)
{
    SheetProcessor processor;
    PresetFolder folder;
    tavo_ui::PresetStore store (processor, "Kestrilon Instrument", folder.folder.getFile());
    const SheetProgramList list (processor);
    tavo_ui::PresetBar::Config config;
    config.factoryPresetNames = list.names();
    std::vector<int> picked;
    // The callback captures picked and list by reference, so both are declared before the bar and
    // outlive it.
    config.onFactoryPreset = [&] (int position) { picked.push_back (position); list.pick (position); };
    tavo_ui::PresetBar bar (store, config);
    bar.setSize (240, 28);
    auto* box = presetBox (bar);
    ASSERT_NE (box, nullptr);

    // show() takes a programme index and converts it to a position. Combo ids are one higher than
    // positions, as 0 means no selection: programme 0 is at position 7 and so has id 8.
    list.show (&bar, 0); // "Thunder Sheet" is the last item
    EXPECT_EQ (box->getSelectedId(), 8);
    EXPECT_EQ (box->getText(), "Thunder Sheet");
    EXPECT_EQ (bar.getCurrentFactoryIndex(), 7);
    list.show (&bar, 3);
    EXPECT_EQ (box->getSelectedId(), 1);
    EXPECT_TRUE (picked.empty()) << "showing a programme is no pick";

    // A programme out of range or a null bar leaves the selection as it was, at id 1.
    list.show (&bar, 8);
    list.show (&bar, -1);
    list.show (nullptr, 2);
    EXPECT_EQ (box->getSelectedId(), 1);

    // Clearing must not reach onFactoryPreset either, or emptying the box would change the
    // programme.
    SheetProgramList::clearSelection (bar);
    EXPECT_EQ (box->getSelectedId(), 0);
    EXPECT_EQ (bar.getCurrentFactoryIndex(), -1);
    EXPECT_TRUE (picked.empty());

    // The user picks the fourth item: "Corner-Hung Gong Sheet", programme 7.
    box->setSelectedId (4, juce::sendNotificationSync);
    // The synchronous notification has already run the callback: id 4 is position 3, and
    // order()[3] is programme 7.
    EXPECT_EQ (picked, (std::vector<int> { 3 }));
    EXPECT_EQ (processor.getCurrentProgram(), 7);
}

} // namespace
} // namespace kestrilon
