// The instrument's state block: its format, a full round trip through a new instance, every
// refusal (which must leave the running state as it was), the programme selection, the key-mode
// migration of old states, and the designed-scrape children.
#include "instrument/SheetProcessor.h"

#include <gtest/gtest.h>

#include <memory>

namespace
{

using kestrilon::ScrapeProgram;
using kestrilon::SheetProcessor;

// The value in the parameter's own units. getValue gives the normalised 0 to 1, which the
// parameter's range converts back. The id must be one the tree knows.
float realValue (SheetProcessor& p, const juce::String& id)
{
    auto* parameter = p.parameterTree().getParameter (id);
    return parameter->convertFrom0to1 (parameter->getValue());
}

juce::MemoryBlock stateOf (SheetProcessor& p)
{
    juce::MemoryBlock block;
    p.getStateInformation (block);
    return block;
}

// Gives null when the block doesn't hold readable XML behind the expected header, so a test that
// isn't sure of its block checks the result first.
std::unique_ptr<juce::XmlElement> xmlOf (const juce::MemoryBlock& block)
{
    return juce::AudioProcessor::getXmlFromBinary (block.getData(), (int) block.getSize());
}

// The inverse of xmlOf. A test can edit the XML of a saved state and get a block whose header and
// length are right again, so that a refusal is due to the edit alone.
juce::MemoryBlock blockOf (const juce::XmlElement& xml)
{
    juce::MemoryBlock block;
    juce::AudioProcessor::copyXmlToBinary (xml, block);
    return block;
}

void load (SheetProcessor& p, const juce::MemoryBlock& block) { p.setStateInformation (block.getData(), (int) block.getSize()); }

// Only the second and third points and the duration are set; the first point and the pressure
// curve stay as in the default. Different durations tell the slots apart.
ScrapeProgram programWithDuration (float duration, float midX)
{
    ScrapeProgram program = kestrilon::defaultScrapeProgram();
    program.pointCount = 3;
    program.x[1] = midX;
    program.y[1] = 0.05f;
    program.x[2] = 0.8f;
    program.y[2] = 0.7f;
    program.duration = duration;
    return program;
}

/** Moves every parameter to a value in its range that is not its default, and sets the scrapes,
    a programme and the "Full thunder" switch. */
void changeEverything (SheetProcessor& p)
{
    // Comes first because selecting a programme moves parameters itself, outputLevel for one, and
    // would overwrite the values set below.
    p.setCurrentProgram (5);
    p.setScrapeProgram (0, programWithDuration (3.5f, 0.4f));
    p.setScrapeProgram (1, programWithDuration (7.0f, 0.6f));
    p.setScrapeProgram (2, programWithDuration (12.0f, 0.9f));
    int i = 0;
    for (auto* parameter : p.getParameters())
    {
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter);
        // With 27 parameters the shift runs from 0.37 to 0.63 and is never a whole turn, so the
        // target always differs from the default. A default of 0.8 at i = 3 gives 1.20, which
        // wraps to 0.20.
        const float target = std::fmod (ranged->getDefaultValue() + 0.37f + 0.01f * (float) i++, 1.0f);
        // Going through real units and back snaps the target to a legal step, so that the saved
        // value can come back exactly.
        ranged->setValueNotifyingHost (ranged->convertTo0to1 (ranged->convertFrom0to1 (target)));
    }
    // keyMode has its default at the top of its range, and a target of 0.5 or more would snap back
    // to it. Setting it to 0 makes sure that it differs.
    p.parameterTree().getParameter ("keyMode")->setValueNotifyingHost (0.0f);
    p.setFullThunderExport (true);
}

TEST (StateBlock, FormatEndsInTheThreeScrapesInSlotOrder)
{
    SheetProcessor p;
    // Slot 2 is set before slot 1, so children saved in the order of the edits would come out
    // wrong.
    p.setScrapeProgram (2, programWithDuration (5.0f, 0.5f));
    p.setScrapeProgram (1, programWithDuration (6.0f, 0.5f));
    // Something else after the scrape children in the tree.
    p.parameterTree().state.appendChild (juce::ValueTree ("Other"), nullptr);

    const auto block = stateOf (p);
    // Nine bytes are the frame alone: four of magic, four of length and the closing zero.
    ASSERT_GT (block.getSize(), 9u);
    const auto* bytes = static_cast<const char*> (block.getData());
    EXPECT_EQ (juce::String (bytes, 4), "VC2!");
    // The length is little-endian: bytes 0x90 0x01 mean 144 + 256 = 400. The cast to uint8_t comes
    // first because a signed char of 0x90 would spread its sign over the upper bytes.
    const auto length = (uint32_t) (uint8_t) bytes[4] | (uint32_t) (uint8_t) bytes[5] << 8
                      | (uint32_t) (uint8_t) bytes[6] << 16 | (uint32_t) (uint8_t) bytes[7] << 24;
    EXPECT_EQ (length, block.getSize() - 9);
    EXPECT_EQ (bytes[block.getSize() - 1], 0);

    const auto xml = xmlOf (block);
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getTagName(), "KestrilonSheetState");
    EXPECT_EQ (xml->getStringAttribute ("stateVersion"), "1");
    EXPECT_EQ (xml->getStringAttribute ("sheetProgram"), "0");
    // Saved apart from the number, since 0 is also what getCurrentProgram gives when no programme
    // is selected.
    EXPECT_EQ (xml->getStringAttribute ("sheetProgramSelected"), "1");
    const int n = xml->getNumChildElements();
    // 27 parameters, the "Other" child and three scrapes. A parameter added to the layout changes
    // this number and the count below.
    ASSERT_GE (n, 27 + 4);
    EXPECT_EQ (xml->getChildElement (n - 3)->getTagName(), "ScrapeProgram");
    EXPECT_EQ (xml->getChildElement (n - 2)->getTagName(), "ScrapeProgram2");
    EXPECT_EQ (xml->getChildElement (n - 1)->getTagName(), "ScrapeProgram3");
    EXPECT_DOUBLE_EQ (xml->getChildElement (n - 2)->getDoubleAttribute ("duration"), 6.0);
    int params = 0;
    for (auto* child : xml->getChildIterator())
        params += child->hasTagName ("PARAM") ? 1 : 0;
    EXPECT_EQ (params, 27);
}

TEST (StateBlock, RoundTripsEverythingThroughANewInstance)
{
    SheetProcessor source;
    changeEverything (source);
    const auto block = stateOf (source);

    SheetProcessor target, fresh;
    load (target, block);
    for (auto* parameter : source.getParameters())
    {
        const auto id = dynamic_cast<juce::RangedAudioParameter*> (parameter)->getParameterID();
        SCOPED_TRACE (id);
        // Without this a load that did nothing could pass for any parameter that changeEverything
        // had failed to move.
        EXPECT_NE (realValue (target, id), realValue (fresh, id));
        EXPECT_FLOAT_EQ (realValue (target, id), realValue (source, id));
    }
    for (int slot = 0; slot < 3; ++slot)
        EXPECT_EQ (target.readScrapeProgramLocked (slot), source.readScrapeProgramLocked (slot)) << slot;
    EXPECT_FLOAT_EQ (target.readScrapeProgramLocked (2).duration, 12.0f);
    EXPECT_EQ (target.getCurrentProgram(), 5);
    EXPECT_TRUE (target.isProgramSelected());
    EXPECT_TRUE (target.isFullThunderExport());
    // Loading publishes the three slots to the audio thread.
    EXPECT_EQ (target.scrapeProgramRevision(), 3);
    // programWithDuration left the first point at its default, and changeEverything then moved
    // scrapeX0. The match shows that slot 0's start follows the parameter.
    EXPECT_FLOAT_EQ (target.readScrapeProgramLocked (0).x[0], realValue (source, "scrapeX0"));
    // And the same block comes out again.
    EXPECT_EQ (stateOf (target), block);
}

TEST (StateBlock, EveryRefusalLeavesTheStateAsItWas)
{
    SheetProcessor p;
    changeEverything (p);
    const auto before = stateOf (p);
    // Each bad block is made from a default state, so that one let through would show.
    SheetProcessor fresh;
    const auto good = xmlOf (stateOf (fresh));

    // Works on a copy of the good state, so each bad block has exactly one thing wrong with it.
    auto variant = [&] (auto change) {
        auto xml = std::make_unique<juce::XmlElement> (*good);
        change (*xml);
        return blockOf (*xml);
    };
    // Frames raw text by hand, for a document type or an unclosed tag that an XmlElement wouldn't
    // write.
    auto textBlock = [] (const juce::String& text) {
        juce::MemoryBlock block;
        block.append ("VC2!", 4);
        const auto utf8 = text.toRawUTF8();
        // The closing zero is counted in, so that it is appended with the text.
        const auto length = (uint32_t) strlen (utf8) + 1;
        block.append (&length, 4);
        block.append (utf8, length);
        return block;
    };

    juce::MemoryBlock huge (65537, true);
    huge.copyFrom ("VC2!", 0, 4);
    // Seven bytes are less than the header. Version "1.5" is there because reading it as a whole
    // number would cut it to 1 and let it through.
    const juce::MemoryBlock cases[] = {
        juce::MemoryBlock (before.getData(), 7),
        huge,
        textBlock ("<!DOCTYPE x [<!ENTITY e \"1\">]><KestrilonSheetState stateVersion=\"1\"/>"),
        textBlock ("<KestrilonSheetState stateVersion=\"1\""),
        variant ([] (juce::XmlElement& x) { x.setAttribute ("editorZoom", "nan"); }),
        variant ([] (juce::XmlElement& x) { x.getChildByName ("PARAM")->setAttribute ("value", "inf"); }),
        variant ([] (juce::XmlElement& x) { x.setTagName ("Kestrilon"); }),
        variant ([] (juce::XmlElement& x) { x.setAttribute ("stateVersion", 2); }),
        variant ([] (juce::XmlElement& x) { x.setAttribute ("stateVersion", "1.5"); }),
        variant ([] (juce::XmlElement& x) { x.removeAttribute ("stateVersion"); }),
    };

    for (const auto& block : cases)
    {
        load (p, block);
        EXPECT_EQ (stateOf (p), before);
        // A new instance keeps its defaults too.
        load (fresh, block);
        EXPECT_EQ (fresh.scrapeProgramRevision(), 0);
        // The hand-written blocks have no keyMode, which in an accepted state means a migration to
        // 0. Still reading 1 shows that no migration ran before the refusal.
        EXPECT_FLOAT_EQ (realValue (fresh, "keyMode"), 1.0f);
    }
    // The size claims 100 bytes that aren't there, so the pointer has to be checked before
    // anything is read.
    p.setStateInformation (nullptr, 100);
    EXPECT_EQ (stateOf (p), before);

    // The skin id is free text and exempt from the number test; the same block otherwise loads.
    load (p, variant ([] (juce::XmlElement& x) { x.setAttribute ("theme", "nan"); }));
    EXPECT_EQ (p.parameterTree().state.getProperty ("theme").toString(), "nan");
    EXPECT_NE (stateOf (p), before);
    // changeEverything had switched this on and the block comes from a default state, so off means
    // that the rest of the block was loaded too.
    EXPECT_FALSE (p.isFullThunderExport());
}

TEST (StateBlock, ProgrammeSelectionOutOfRangeLoadsAsNone)
{
    SheetProcessor p;
    auto xml = xmlOf (stateOf (p));
    xml->setAttribute ("sheetProgram", 9);
    xml->setAttribute ("sheetProgramSelected", 1);
    load (p, blockOf (*xml));
    EXPECT_EQ (p.getCurrentProgram(), 0);
    // The number alone can't show this, as 0 is a real programme as well.
    EXPECT_FALSE (p.isProgramSelected());
    EXPECT_FALSE (p.parameterTree().state.hasProperty ("sheetProgram"));

    // With no programme selected the next one's offset counts from 0.
    p.setCurrentProgram (7);
    // The loaded level is the default of 0, so all of the 11.5 is programme 7's offset.
    EXPECT_NEAR (realValue (p, "outputLevel"), 11.5f, 1e-4);

    xml->setAttribute ("sheetProgram", 4);
    // Programme 4 is in range, but without the flag it must not count as selected.
    xml->removeAttribute ("sheetProgramSelected");
    load (p, blockOf (*xml));
    EXPECT_FALSE (p.isProgramSelected());
}

TEST (StateBlock, OldStatesLoadInSameOnAllKeysAndWithOneDesignedScrape)
{
    SheetProcessor source;
    source.setScrapeProgram (0, programWithDuration (4.0f, 0.3f));
    auto xml = xmlOf (stateOf (source));
    for (auto* child = xml->getFirstChildElement(); child != nullptr;)
    {
        // Fetched before the removal, which deletes the child and its link to the next one.
        auto* next = child->getNextElement();
        if (child->getStringAttribute ("id") == "keyMode" || child->hasTagName ("ScrapeProgram2")
            || child->hasTagName ("ScrapeProgram3"))
            xml->removeChildElement (child, true);
        child = next;
    }

    SheetProcessor target;
    load (target, blockOf (*xml));
    // A new instance has 1 here, so the 0 can only come from the migration.
    EXPECT_FLOAT_EQ (realValue (target, "keyMode"), 0.0f);
    const auto zero = target.readScrapeProgramLocked (0);
    EXPECT_FLOAT_EQ (zero.duration, 4.0f);
    // Slots without a child of their own take over the one designed scrape the old state had.
    EXPECT_EQ (target.readScrapeProgramLocked (1), zero);
    EXPECT_EQ (target.readScrapeProgramLocked (2), zero);

    // A state that has the key mode keeps it.
    target.parameterTree().getParameter ("keyMode")->setValueNotifyingHost (1.0f);
    SheetProcessor again;
    load (again, stateOf (target));
    // A migration run by mistake would have turned this into 0.
    EXPECT_FLOAT_EQ (realValue (again, "keyMode"), 1.0f);
}

TEST (StateBlock, TheRootTagMatchesInAnyCaseAndIsSavedInItsOwn)
{
    SheetProcessor source;
    // Off in a new instance, so finding it on in the target proves that the block with the odd tag
    // was accepted.
    source.setFullThunderExport (true);
    auto xml = xmlOf (stateOf (source));
    xml->setTagName ("kestrilonSHEETstate");
    SheetProcessor target;
    load (target, blockOf (*xml));
    EXPECT_TRUE (target.isFullThunderExport());
    EXPECT_EQ (xmlOf (stateOf (target))->getTagName(), "KestrilonSheetState");
}

TEST (StateBlock, FullThunderSwitch)
{
    SheetProcessor p;
    EXPECT_FALSE (p.isFullThunderExport());
    p.setFullThunderExport (true);
    EXPECT_TRUE (p.isFullThunderExport());
    SheetProcessor q;
    load (q, stateOf (p));
    EXPECT_TRUE (q.isFullThunderExport());
    // Switching off is tried on the loaded instance, so a value that came from a state can still
    // be changed.
    q.setFullThunderExport (false);
    EXPECT_FALSE (q.isFullThunderExport());
}

} // namespace
