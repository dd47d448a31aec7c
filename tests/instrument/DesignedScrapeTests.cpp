// The three designed scrapes in the processor: slot fallbacks, repair of broken state children,
// slot 0's ends tied to the scrape-path parameters, revisions, and the three-slot exchange that
// hands whole sets to the audio thread.
#include "instrument/ScrapePrograms.h"
#include "instrument/SheetProcessor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace
{

using kestrilon::ScrapeProgram;
using kestrilon::ScrapeProgramSet;
using kestrilon::SheetProcessor;

float realValue (SheetProcessor& p, const char* id)
{
    auto* parameter = p.parameterTree().getParameter (id);
    return parameter->convertFrom0to1 (parameter->getValue());
}

ScrapeProgram threePointProgram (float duration)
{
    ScrapeProgram program = kestrilon::defaultScrapeProgram();
    program.pointCount = 3;
    program.x[0] = 0.1f, program.y[0] = 0.2f;
    program.x[1] = 0.5f, program.y[1] = 0.9f;
    program.x[2] = 0.7f, program.y[2] = 0.3f;
    program.duration = duration;
    return program;
}

TEST (DesignedScrapes, MissingSlotsReadAsSlotZeroAndSlotZeroFollowsThePath)
{
    SheetProcessor p;
    const auto zero = p.readScrapeProgramLocked (0);
    EXPECT_EQ (zero, kestrilon::defaultScrapeProgram());
    EXPECT_EQ (p.readScrapeProgramLocked (1), zero);
    EXPECT_EQ (p.readScrapeProgramLocked (2), zero);
    EXPECT_EQ (p.readScrapeProgramLocked (7), zero);

    // Slot 0's ends are the scrape-path parameters even when nothing was stored.
    auto* x1 = p.parameterTree().getParameter ("scrapeX1");
    x1->setValueNotifyingHost (x1->convertTo0to1 (0.3f));
    EXPECT_FLOAT_EQ (p.readScrapeProgramLocked (0).x[1], 0.3f);
    EXPECT_FLOAT_EQ (p.currentSheetSettings().scrapeProgram.x[1], 0.3f);
}

TEST (DesignedScrapes, StoringSlotZeroMovesThePathParameters)
{
    SheetProcessor p;
    ScrapeProgram program = kestrilon::defaultScrapeProgram();
    program.x[1] = 0.9f;
    program.y[1] = 0.1234f;
    p.setScrapeProgram (0, program);

    EXPECT_NEAR (realValue (p, "scrapeX1"), 0.9f, 1e-6);
    EXPECT_NEAR (realValue (p, "scrapeY1"), 0.123f, 1e-6);
    const auto stored = p.readScrapeProgramLocked (0);
    EXPECT_FLOAT_EQ (stored.x[1], 0.9f);
    EXPECT_FLOAT_EQ (stored.y[1], 0.123f);
    EXPECT_EQ (p.parameterTree().state.getChildWithName ("ScrapeProgram").getNumChildren(), 2 + 3);
}

TEST (DesignedScrapes, OtherSlotsAreRepairedAndRaiseTheRevision)
{
    SheetProcessor p;
    EXPECT_EQ (p.scrapeProgramRevision(), 0);
    ScrapeProgram broken = threePointProgram (45.0f);
    broken.x[1] = std::numeric_limits<float>::quiet_NaN();
    p.setScrapeProgram (1, broken);
    p.setScrapeProgram (9, threePointProgram (0.1f));
    EXPECT_EQ (p.scrapeProgramRevision(), 2);

    const auto one = p.readScrapeProgramLocked (1);
    EXPECT_EQ (one.pointCount, 2u); // the NaN gave the default path
    EXPECT_FLOAT_EQ (one.duration, 30.0f);
    const auto two = p.readScrapeProgramLocked (2);
    EXPECT_EQ (two.pointCount, 3u);
    EXPECT_FLOAT_EQ (two.x[1], 0.5f);
    EXPECT_FLOAT_EQ (two.duration, 0.25f);
    // The path parameters belong to slot 0 alone.
    EXPECT_NEAR (realValue (p, "scrapeX0"), 0.2f, 1e-6);
}

TEST (DesignedScrapes, BrokenChildrenAreRepairedWhileReading)
{
    SheetProcessor p;
    auto& state = p.parameterTree().state;
    juce::ValueTree child ("ScrapeProgram2");
    child.setProperty ("duration", 3.0, nullptr);
    for (int i = 0; i < 10; ++i)
    {
        juce::ValueTree point ("Point");
        point.setProperty ("x", 0.1 * i, nullptr);
        child.appendChild (point, nullptr); // "y" left out
    }
    juce::ValueTree pressure ("Pressure");
    pressure.setProperty ("t", 0.0, nullptr);
    child.appendChild (pressure, nullptr);
    child.appendChild (juce::ValueTree ("Unknown"), nullptr);
    state.appendChild (child, nullptr);

    const auto read = p.readScrapeProgramLocked (1);
    EXPECT_EQ (read.pointCount, 2u);      // ten points reset the path
    EXPECT_FLOAT_EQ (read.x[0], 0.2f);
    EXPECT_EQ (read.pressureCount, 3u);   // one pressure point resets the curve
    EXPECT_FLOAT_EQ (read.duration, 3.0f);

    // A child with five points keeps them; a missing "y" reads as 0.5.
    juce::ValueTree five ("ScrapeProgram3");
    for (int i = 0; i < 5; ++i)
    {
        juce::ValueTree point ("Point");
        point.setProperty ("x", 0.2 * i, nullptr);
        five.appendChild (point, nullptr);
    }
    state.appendChild (five, nullptr);
    const auto fiveRead = p.readScrapeProgramLocked (2);
    EXPECT_EQ (fiveRead.pointCount, 5u);
    EXPECT_FLOAT_EQ (fiveRead.x[4], 0.8f);
    EXPECT_FLOAT_EQ (fiveRead.y[2], 0.5f);
    EXPECT_FLOAT_EQ (fiveRead.duration, 10.0f);
}

TEST (DesignedScrapes, ChildFormatRoundTripsEveryField)
{
    ScrapeProgram program = threePointProgram (7.25f);
    program.pressureCount = 4;
    const float t[] = { 0.0f, 0.3f, 0.31f, 1.0f }, pr[] = { 0.1f, 0.7f, 0.2f, 0.9f };
    for (int i = 0; i < 4; ++i)
        program.t[i] = t[i], program.p[i] = pr[i];

    juce::ValueTree state ("KestrilonSheetState");
    kestrilon::replaceScrapeProgramChild (state, 1, program);
    kestrilon::replaceScrapeProgramChild (state, 1, program); // replaces, never doubles
    ASSERT_EQ (state.getNumChildren(), 1);
    const auto child = state.getChild (0);
    EXPECT_EQ (child.getType().toString(), "ScrapeProgram2");
    EXPECT_EQ (child.getNumChildren(), 7);
    EXPECT_EQ (child.getChild (3).getType().toString(), "Pressure");

    // Through XML text, as a saved state travels.
    const auto reread = juce::ValueTree::fromXml (state.toXmlString());
    EXPECT_EQ (kestrilon::readScrapeProgramFromState (reread, 1, {}), program);
}

// The editor stores programmes on the message thread while the audio thread runs blocks: every set
// the audio thread holds after a block is one the store made whole (slot 1's points and duration
// agree with each other and with the revision), and revisions never go backwards. Run under
// ThreadSanitizer as well.
TEST (DesignedScrapeExchange, TheAudioThreadNeverSeesATornSet)
{
    SheetProcessor p;
    constexpr int stores = 3000;
    std::atomic<bool> done { false };

    std::thread audioThread ([&] {
        juce::AudioBuffer<float> audio (2, 16);
        juce::MidiBuffer midi;
        int lastRevision = 0;
        for (;;)
        {
            const bool finished = done.load();
            p.processBlock (audio, midi);
            const auto& set = p.audioScrapePrograms();
            ASSERT_GE (set.revision, lastRevision);
            lastRevision = set.revision;
            if (set.revision > 0)
            {
                // Store r puts x = (r % 50) / 100 + 0.1 on all three points and duration 1 + r % 25.
                const auto& program = set.programs[1];
                const float mark = program.x[0];
                ASSERT_EQ (program.pointCount, 3u);
                for (int i = 0; i < 3; ++i)
                    ASSERT_FLOAT_EQ (program.x[i], mark);
                ASSERT_FLOAT_EQ (program.duration, 1.0f + (float) (set.revision % 25));
                ASSERT_FLOAT_EQ (mark, (float) (set.revision % 50) / 100.0f + 0.1f);
            }
            if (finished)
                break;
        }
        EXPECT_EQ (lastRevision, stores);
    });

    for (int r = 1; r <= stores; ++r)
    {
        ScrapeProgram program = threePointProgram (1.0f + (float) (r % 25));
        for (int i = 0; i < 3; ++i)
            program.x[i] = (float) (r % 50) / 100.0f + 0.1f;
        p.setScrapeProgram (1, program);
    }
    done = true;
    audioThread.join();
    EXPECT_EQ (p.scrapeProgramRevision(), stores);
}

} // namespace
