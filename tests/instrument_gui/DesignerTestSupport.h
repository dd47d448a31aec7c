#pragma once

// Shared rig of the scrape designer and timeline tests: a processor, the mode display the designer
// reads its snapshots from, and the designer laid out at its design size in a skin.

#include "instrument/DisplayFrame.h"
#include "instrument/ScrapeTimeline.h"
#include "instrument/SheetDesignerView.h"
#include "instrument/SheetLookAndFeel.h"
#include "instrument/SheetProcessor.h"
#include "instrument/SheetView2D.h"
#include "tests/instrument_gui/SheetViewTestSupport.h"

#include <memory>

namespace kestrilon::test
{

struct DesignerRig
{
    explicit DesignerRig (const juce::String& skinId = "tavoSteel")
        : laf (tavo_ui::findSkin (skinId))
    {
        host.setLookAndFeel (&laf);
        host.setSize (440, 168);
        host.addAndMakeVisible (view);
        view.setBounds (0, 0, 200, 200);
        view.setVisible (false); // the designer only reads what it shows
        designer = std::make_unique<SheetDesignerView> (processor, view);
        designer->setBounds (0, 0, 440, 168);
        host.addAndMakeVisible (*designer);
        designer->stopTimer(); // tests tick it themselves
        designer->onChange = [this] { ++changes; };
    }

    ~DesignerRig()
    {
        designer.reset();
        host.setLookAndFeel (nullptr);
    }

    ScrapeTimeline& timeline() { return designer->getTimeline(); }

    ScrapeProgram stored (int slot) { return processor.readScrapeProgramLocked (slot); }

    /** Stores a pressure curve in a slot, as a finished edit would. */
    void storeCurve (int slot, std::initializer_list<std::pair<float, float>> points, float duration = 10.0f)
    {
        auto program = stored (slot);
        program.pressureCount = (uint32_t) points.size();
        int i = 0;
        for (const auto& [t, p] : points)
        {
            program.t[i] = t;
            program.p[i] = p;
            ++i;
        }
        for (; i < ScrapeProgram::maxPressurePoints; ++i)
            program.t[i] = program.p[i] = 0.0f;
        program.duration = duration;
        processor.setScrapeProgram (slot, program);
    }

    /** The display shows a snapshot saying whether a designed scrape runs, and for how long. */
    void showSnapshot (uint64_t id, bool programmePlaying, float programmeTime = 0.0f)
    {
        DisplayFrame frame;
        frame.snapshot.id = id;
        frame.snapshot.programmePlaying = programmePlaying;
        frame.snapshot.programmeTime = programmeTime;
        view.setDisplayFrame (frame);
    }

    juce::String playText() { return findChild<juce::TextButton> (*designer, "scrapePlay")->getButtonText(); }
    juce::String readoutText() { return findChild<juce::Label> (*designer, "scrapeReadout")->getText(); }

    SheetProcessor processor;
    SheetLookAndFeel laf;
    juce::Component host;
    SheetView2D view { processor };
    std::unique_ptr<SheetDesignerView> designer;
    int changes = 0;
};

} // namespace kestrilon::test
