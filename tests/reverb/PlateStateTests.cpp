// The reverb's state block: its binary XML form, a full round trip of the 99 parameters and the
// programme fields, every kind of refused block leaving the state as it was, the programme
// attributes, and the migration of the legacy "decaySlope".
#include "reverb/KestrilonProcessor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <vector>

namespace
{

using kestrilon::KestrilonProcessor;

// Values come from the parameter objects in their own units, in host order, so the same index
// means the same parameter in two processors. Every parameter must be a ranged one, as the result
// of the cast is used directly.
std::vector<float> rawValues (KestrilonProcessor& processor)
{
    std::vector<float> values;
    for (auto* p : processor.getParameters())
    {
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (p);
        values.push_back (ranged->convertFrom0to1 (ranged->getValue()));
    }
    return values;
}

/** Moves every parameter to a different place in its range. */
void scramble (KestrilonProcessor& processor, juce::int64 seed)
{
    // A fixed seed repeats the same values on each run, and different seeds give two processors
    // different settings. The random number is a position from 0 to 1, which suits floats and
    // choices alike.
    juce::Random random (seed);
    for (auto* p : processor.getParameters())
        p->setValueNotifyingHost (random.nextFloat());
}

juce::MemoryBlock stateOf (KestrilonProcessor& processor)
{
    juce::MemoryBlock block;
    processor.getStateInformation (block);
    return block;
}

// Takes the same entry point a host uses, so the checks on size and content run before anything is
// applied.
void load (KestrilonProcessor& processor, const juce::MemoryBlock& block)
{
    processor.setStateInformation (block.getData(), (int) block.getSize());
}

/** A state block in the binary XML form around the given text, written out by hand. */
juce::MemoryBlock blockOf (const juce::String& text, std::optional<int> lengthField = {})
{
    // The length is counted in UTF-8 bytes, not characters, as the field in the header counts
    // bytes.
    const auto bytes = (int) text.getNumBytesAsUTF8();
    juce::MemoryBlock block;
    {
        // The stream sets the block's final size when it is destroyed, so it needs its own scope,
        // closed before the block is returned.
        juce::MemoryOutputStream out (block, false);
        out.write ("VC2!", 4);
        // A caller can pass a length that doesn't match the text, which is how the refusal cases
        // build a header that lies. The closing zero byte is not part of the length.
        out.writeInt (lengthField.value_or (bytes));
        out.write (text.toRawUTF8(), (size_t) bytes);
        out.writeByte (0);
    }
    return block;
}

juce::String textOf (const juce::XmlElement& xml)
{
    // One line with the XML declaration at the front, like the text the processor saves. The
    // refusal cases rely on that declaration, as they insert text after its "?>".
    return xml.toString (juce::XmlElement::TextFormat().singleLine());
}

std::unique_ptr<juce::XmlElement> xmlOf (const juce::MemoryBlock& block)
{
    // Gives null when the framework doesn't recognise the block, so callers check the result
    // before using it.
    return juce::AudioProcessor::getXmlFromBinary (block.getData(), (int) block.getSize());
}

void expectSameValues (const std::vector<float>& actual, const std::vector<float>& expected)
{
    ASSERT_EQ (actual.size(), expected.size());
    // The values have been through decimal text and back, so exact equality would be too strict.
    // The allowance is 1e-6 up to a size of 1 and grows with the value above that, to 0.02 at
    // 20000 Hz.
    for (size_t i = 0; i < actual.size(); ++i)
        EXPECT_NEAR (actual[i], expected[i], 1e-6f * std::max (1.0f, std::abs (expected[i]))) << "parameter " << i;
}

// ---------------------------------------------------------------------------------------------

TEST (ReverbState, IsBinaryXmlWithTheTreeAndTheProgrammeAttributes)
{
    KestrilonProcessor processor;
    processor.setCurrentProgram (7);
    {
        // The tree is changed with the processor's lock held, here and in the other tests that set
        // a property on a live processor.
        const juce::ScopedLock guard (processor.processorLock);
        processor.parameters.state.setProperty ("theme", "Brass", nullptr);
    }
    const auto block = stateOf (processor);
    const auto* bytes = static_cast<const char*> (block.getData());

    // Nine bytes are overhead: four of magic, four of length and the closing zero. Whatever lies
    // between is the XML text.
    ASSERT_GT (block.getSize(), 9u);
    EXPECT_EQ (std::memcmp (bytes, "VC2!", 4), 0);
    juce::uint32 length = 0;
    std::memcpy (&length, bytes + 4, 4);
    // The length is stored in little-endian order on every platform, so it is swapped on a
    // big-endian machine before it is compared.
    EXPECT_EQ ((size_t) juce::ByteOrder::swapIfBigEndian (length), block.getSize() - 9);
    EXPECT_EQ (bytes[block.getSize() - 1], 0);

    const juce::String text = juce::String::fromUTF8 (bytes + 8, (int) length);
    EXPECT_TRUE (text.startsWith ("<?xml"));
    EXPECT_FALSE (text.containsChar ('\n'));

    const auto xml = juce::parseXML (text);
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getTagName(), "Kestrilon");
    // The tree's own property comes first and the two programme attributes follow, with nothing
    // else on the root. A later attribute would have to be added here on purpose.
    ASSERT_EQ (xml->getNumAttributes(), 3);
    EXPECT_EQ (xml->getAttributeName (0), "theme");
    EXPECT_EQ (xml->getAttributeName (1), "kestrilonProgram");
    EXPECT_EQ (xml->getAttributeName (2), "kestrilonProgramSelected");
    EXPECT_EQ (xml->getStringAttribute ("kestrilonProgram"), "7");
    EXPECT_EQ (xml->getStringAttribute ("kestrilonProgramSelected"), "1");

    int params = 0;
    for (auto* child : xml->getChildIterator())
    {
        EXPECT_EQ (child->getTagName(), "PARAM");
        auto* p = processor.parameters.getParameter (child->getStringAttribute ("id"));
        ASSERT_NE (p, nullptr) << child->getStringAttribute ("id");
        // Values are saved in the parameter's units, not as positions from 0 to 1.
        EXPECT_NEAR (child->getDoubleAttribute ("value"), p->convertFrom0to1 (p->getValue()), 1e-6);
        ++params;
    }
    EXPECT_EQ (params, 99);

    // The destination's previous contents are replaced, not appended to.
    juce::MemoryBlock reused (5000, true);
    processor.getStateInformation (reused);
    EXPECT_EQ (reused, block);
}

TEST (ReverbState, RoundTripsEveryParameterAndTheProgrammeIntoANewInstance)
{
    KestrilonProcessor original;
    original.setCurrentProgram (13);
    // The scramble comes after the programme is chosen, so the values being saved are the random
    // ones whatever the programme selects.
    scramble (original, 42);
    {
        const juce::ScopedLock guard (original.processorLock);
        // A property that is not a parameter has to survive as well. 1.25 is exact in binary, so
        // it can be compared without a tolerance.
        original.parameters.state.setProperty ("editorZoom", 1.25, nullptr);
    }
    const auto values = rawValues (original);
    const auto block = stateOf (original);

    KestrilonProcessor copy;
    load (copy, block);
    expectSameValues (rawValues (copy), values);
    EXPECT_EQ (copy.programIndex.load(), 13);
    EXPECT_TRUE (copy.programSelected.load());
    EXPECT_EQ ((double) copy.parameters.state.getProperty ("editorZoom"), 1.25);
    // The programme attributes live in the block only, not in the tree.
    EXPECT_FALSE (copy.parameters.state.hasProperty ("kestrilonProgram"));
    EXPECT_FALSE (copy.parameters.state.hasProperty ("kestrilonProgramSelected"));

    // Saving the copy gives the same block again.
    EXPECT_EQ (stateOf (copy), block);

    // A state whose programme is no longer selected keeps that too.
    copy.programSelected.exchange (false);
    copy.programIndex.exchange (0);
    KestrilonProcessor third;
    // The third instance starts with programme 4 selected, so ending at 0 and not selected can
    // only come from the loaded block.
    third.setCurrentProgram (4);
    load (third, stateOf (copy));
    EXPECT_EQ (third.programIndex.load(), 0);
    EXPECT_FALSE (third.programSelected.load());
    expectSameValues (rawValues (third), values);
}

TEST (ReverbState, RefusedBlocksLeaveEverythingAsItWas)
{
    KestrilonProcessor donor;
    scramble (donor, 9);
    const auto good = stateOf (donor);
    const auto goodXml = xmlOf (good);
    ASSERT_NE (goodXml, nullptr);
    const juce::String goodText = textOf (*goodXml);

    // Works on a copy of the good XML and changes one attribute of one child, so a refusal can
    // only be due to that value, and one bad entry among 99 is enough to reject the whole block.
    const auto withAttribute = [&goodXml] (const char* name, const char* value) {
        auto xml = std::make_unique<juce::XmlElement> (*goodXml);
        xml->getChildElement (3)->setAttribute (name, value);
        return blockOf (textOf (*xml));
    };
    const auto padded = [&good] (size_t size) {
        juce::MemoryBlock block (good);
        block.setSize (size, true); // zeros after the text: the reader still finds the same state
        return block;
    };

    struct Case { const char* name; juce::MemoryBlock block; };
    std::vector<Case> cases;
    cases.push_back ({ "empty", juce::MemoryBlock() });
    // Seven bytes don't even hold the header, and eight hold a complete header without text.
    cases.push_back ({ "seven bytes", juce::MemoryBlock (good.getData(), 7) });
    cases.push_back ({ "eight bytes", juce::MemoryBlock (good.getData(), 8) });
    // Paired with the last check in this test, where the same padding at exactly the limit is
    // accepted. Size alone makes the difference.
    cases.push_back ({ "one byte over the limit", padded ((size_t) KestrilonProcessor::maxStateBytes + 1) });
    cases.push_back ({ "no magic", [&goodText] {
                          juce::MemoryBlock b;
                          b.append (goodText.toRawUTF8(), goodText.getNumBytesAsUTF8());
                          return b; }() });
    // The text is whole in this case and the next. Only the length field is wrong, and it is not
    // corrected from the block's size.
    cases.push_back ({ "zero length field", blockOf (goodText, 0) });
    cases.push_back ({ "negative length field", blockOf (goodText, -5) });
    // The opposite case: the header promises more text than the block contains.
    cases.push_back ({ "cut short", juce::MemoryBlock (good.getData(), good.getSize() / 2) });
    // The declaration sits inside a comment, so the XML is still well formed. It is refused all
    // the same, which means the word is looked for in the text and parsing isn't left to decide.
    cases.push_back ({ "entity declaration", blockOf (goodText.replace ("?>", "?><!-- <!ENTITY x \"y\"> -->")) });
    cases.push_back ({ "document type", blockOf (goodText.replace ("?>", "?><!DOCTYPE Kestrilon>")) });
    cases.push_back ({ "not XML", blockOf ("<Kestrilon><PARAM id=\"mix\" value=\"0.5\"") });
    // The foreign name begins with this product's own root name, so a comparison by prefix would
    // let it through.
    cases.push_back ({ "another product's root", blockOf (goodText.replace ("<Kestrilon", "<KestrilonSheetState")
                                                                  .replace ("</Kestrilon>", "</KestrilonSheetState>")) });
    cases.push_back ({ "root differs in case", blockOf (goodText.replace ("<Kestrilon", "<kestrilon")
                                                                .replace ("</Kestrilon>", "</kestrilon>")) });
    cases.push_back ({ "NaN value", withAttribute ("value", "nan") });
    cases.push_back ({ "infinite value", withAttribute ("value", "-Infinity") });
    // As a number, 1e999 is too large for a double and becomes infinity, although the text itself
    // looks like an ordinary number.
    cases.push_back ({ "overflowing value", withAttribute ("value", "1e999") });
    // The rule covers more than "value": text that reads as not finite is refused in another
    // attribute of a parameter too.
    cases.push_back ({ "NaN in another attribute", withAttribute ("note", "NaN") });

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        KestrilonProcessor processor;
        processor.setCurrentProgram (5);
        // The seed differs from the donor's, so a block that was applied in part before being
        // refused would change some of these values.
        scramble (processor, 77);
        const auto before = rawValues (processor);
        // A deep copy, so it keeps the earlier contents whatever happens to the live tree
        // afterwards.
        const auto stateBefore = processor.parameters.copyState();

        processor.setStateInformation (c.block.getData(), (int) c.block.getSize());

        // Compared exactly, unlike after a successful load, because a refused block must not write
        // a value back at all.
        EXPECT_EQ (rawValues (processor), before);
        EXPECT_EQ (processor.programIndex.load(), 5);
        EXPECT_TRUE (processor.programSelected.load());
        EXPECT_TRUE (processor.parameters.copyState().isEquivalentTo (stateBefore));
    }

    // Null data with a size is refused too.
    KestrilonProcessor processor;
    const auto before = rawValues (processor);
    processor.setStateInformation (nullptr, 100);
    EXPECT_EQ (rawValues (processor), before);

    // A block of exactly the limit is read.
    load (processor, padded ((size_t) KestrilonProcessor::maxStateBytes));
    expectSameValues (rawValues (processor), rawValues (donor));
}

TEST (ReverbState, ThemeIsNeverTheCauseOfARefusal)
{
    // The first four texts would be refused as attributes of a parameter. The theme is free text
    // on the root, so it is exempt from that rule and must come back unchanged.
    for (const char* theme : { "nan", "Infinity", "-inf", "1e999", "Dark Foundry", "" })
    {
        SCOPED_TRACE (theme);
        KestrilonProcessor donor;
        scramble (donor, 3);
        {
            const juce::ScopedLock guard (donor.processorLock);
            donor.parameters.state.setProperty ("theme", theme, nullptr);
        }
        KestrilonProcessor processor;
        load (processor, stateOf (donor));
        expectSameValues (rawValues (processor), rawValues (donor));
        EXPECT_EQ (processor.parameters.state.getProperty ("theme").toString(), juce::String (theme));
    }
}

TEST (ReverbState, RestoresAProgrammeOnlyWhenSelectedAndInRange)
{
    struct Case { const char* program; const char* selected; int index; bool isSelected; };
    // Both attributes are read as whole numbers, with text that has none, or a missing programme,
    // giving 0. So "abc" with "1" selects programme 0, "7 plates" gives 7, "2" counts as selected
    // and "yes" does not. Programmes run from 0 to 22; outside that, or when not selected, the
    // result is index 0 and no selection.
    const Case cases[] = {
        { "12", "1", 12, true },   { "0", "1", 0, true },     { "22", "1", 22, true },
        { "23", "1", 0, false },   { "-1", "1", 0, false },   { "12", "0", 0, false },
        { "12", nullptr, 0, false }, { nullptr, "1", 0, true }, { "abc", "1", 0, true },
        { "7 plates", "2", 7, true }, { "7", "yes", 0, false },
    };
    KestrilonProcessor donor;
    scramble (donor, 21);
    const auto xml = xmlOf (stateOf (donor));
    ASSERT_NE (xml, nullptr);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.program == nullptr ? "(none)" : c.program) + " / "
                      + (c.selected == nullptr ? "(none)" : c.selected));
        juce::XmlElement edited (*xml);
        // Both are removed first, so a null in the table leaves the attribute truly absent.
        edited.removeAttribute ("kestrilonProgram");
        edited.removeAttribute ("kestrilonProgramSelected");
        if (c.program != nullptr)
            edited.setAttribute ("kestrilonProgram", c.program);
        if (c.selected != nullptr)
            edited.setAttribute ("kestrilonProgramSelected", c.selected);

        KestrilonProcessor processor;
        // Starting from programme 3 shows that a rejected programme clears the old selection and
        // doesn't leave it standing.
        processor.setCurrentProgram (3);
        load (processor, blockOf (textOf (edited)));
        EXPECT_EQ (processor.programIndex.load(), c.index);
        EXPECT_EQ (processor.programSelected.load(), c.isSelected);
        // The parameters come from the block, never from the programme table.
        expectSameValues (rawValues (processor), rawValues (donor));
    }
}

// ---------------------------------------------------------------------------------------------
// The legacy "decaySlope" control, stored before Air existed.

juce::ValueTree legacyTree (const juce::var& slope, bool withAir, float airValue = 0.25f)
{
    // The children are mix, decaySlope, air if asked for, then decay. Having entries on both sides
    // of the old control shows whether migration keeps the others in order.
    juce::ValueTree state ("Kestrilon");
    const auto addParam = [&state] (const char* id, const juce::var& value) {
        juce::ValueTree param ("PARAM");
        param.setProperty ("id", id, nullptr);
        // A void value leaves the property out altogether, which stands for an entry that has an
        // id and nothing else.
        if (! value.isVoid())
            param.setProperty ("value", value, nullptr);
        state.appendChild (param, nullptr);
    };
    addParam ("mix", "0.4");
    addParam ("decaySlope", slope);
    if (withAir)
        addParam ("air", juce::String (airValue));
    addParam ("decay", "2.5");
    return state;
}

TEST (ReverbState, MigratesDecaySlopeToAir)
{
    struct Case { const char* name; juce::var slope; bool withAir; float air; };
    // Air is (1 - slope) / 0.9 limited to 0 to 1, the reverse of the 1 - 0.9 * air used when
    // settings are read. Slope 0.55 gives 0.5. A missing or non-finite slope counts as 0.5 and
    // gives 0.5556, while "abc" reads as 0 and ends at the upper limit. An air value already
    // present wins over the slope.
    const Case cases[] = {
        { "slope 1", "1.0", false, 0.0f },
        { "slope 0.55", "0.55", false, 0.5f },
        { "slope 0.1", "0.1", false, 1.0f },
        { "slope 0 (limited from 1.11)", "0.0", false, 1.0f },
        { "slope 2 (limited from -1.11)", "2", false, 0.0f },
        { "no value", juce::var(), false, (1.0f - 0.5f) / 0.9f },
        { "not finite", juce::var (std::numeric_limits<double>::quiet_NaN()), false, (1.0f - 0.5f) / 0.9f },
        { "not a number", "abc", false, 1.0f },
        { "air already there", "0.55", true, 0.25f },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        juce::ValueTree state = legacyTree (c.slope, c.withAir);
        // The tree is changed in place, so the checks below look at the same variable.
        kestrilon::migrateDecaySlope (state);

        int airChildren = 0;
        for (const auto& child : state)
        {
            EXPECT_NE (child.getProperty ("id").toString(), "decaySlope");
            if (child.getProperty ("id").toString() == "air")
            {
                ++airChildren;
                EXPECT_NEAR ((double) child.getProperty ("value"), c.air, 1e-6);
            }
        }
        EXPECT_EQ (airChildren, 1);
        // Three children either way: without air, one is removed and one added; with air, four
        // lose the old control and nothing is added.
        EXPECT_EQ (state.getNumChildren(), 3);
        EXPECT_EQ (state.getChild (0).getProperty ("id").toString(), "mix");
        if (! c.withAir)
        {
            EXPECT_EQ (state.getChild (2).getProperty ("id").toString(), "air"); // appended at the end
        }
    }

    // A tree without the legacy control, and a "decaySlope" that is not a PARAM, stay as they are.
    juce::ValueTree current ("Kestrilon");
    juce::ValueTree other ("EXTRA");
    other.setProperty ("id", "decaySlope", nullptr);
    current.appendChild (other, nullptr);
    // A deep copy is needed because assigning a ValueTree shares the same data, and a shared tree
    // would match itself whatever the migration did.
    const auto untouched = current.createCopy();
    kestrilon::migrateDecaySlope (current);
    EXPECT_TRUE (current.isEquivalentTo (untouched));
}

TEST (ReverbState, LoadsALegacyBlockWithAirInPlaceOfDecaySlope)
{
    KestrilonProcessor donor;
    scramble (donor, 5);
    auto xml = xmlOf (stateOf (donor));
    ASSERT_NE (xml, nullptr);
    // Written as an earlier version did: no air, a decaySlope instead.
    for (auto* child : xml->getChildIterator())
        if (child->getStringAttribute ("id") == "air")
        {
            // Renaming the entry in place removes air and adds the old control in one step, while
            // the other 98 parameters keep the donor's values.
            child->setAttribute ("id", "decaySlope");
            child->setAttribute ("value", "0.55");
        }

    KestrilonProcessor processor;
    load (processor, blockOf (textOf (*xml)));
    // The slope 0.55 becomes (1 - 0.55) / 0.9 = 0.5. Reading the raw value shows that the migrated
    // number reached the parameter and not just the tree.
    EXPECT_NEAR (processor.parameters.getRawParameterValue ("air")->load(), 0.5f, 1e-6f);
    EXPECT_EQ (processor.parameters.state.getChildWithProperty ("id", "decaySlope").isValid(), false);
    // A parameter that has nothing to do with the migration still comes from the block, so the
    // rest of an old state loads as usual.
    EXPECT_NEAR (processor.parameters.getRawParameterValue ("mix")->load(),
                 donor.parameters.getRawParameterValue ("mix")->load(), 1e-6f);
}

} // namespace
