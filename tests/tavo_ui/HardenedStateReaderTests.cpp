/*
 * Checks the reader that turns saved state blocks and XML text into elements, and returns null for
 * anything it refuses. A block passes through a header check, a size limit, a search for
 * declarations, a nesting check, the JUCE parser and a test that its numbers are finite. The
 * helpers build blocks with chosen header fields, sizes and depths, so that a test can break one
 * rule while keeping the others. The nesting checks and the number test are also called directly.
 * The last test runs random edits of valid input and compares the nesting check with what the
 * parser really builds.
 */
#include "tavo_ui/state/HardenedStateReader.h"
#include "tavo_ui/state/NestingLimits.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <random>

namespace tavo_ui
{
namespace
{

// Attribute names whose values skip the number test. A skin id is free text and may happen to
// begin like "nan".
const juce::StringArray themeExempt { "theme" };

/** A state block as the processors write it: "VC2!", the text length, the text, a zero byte. */
juce::MemoryBlock makeBlock (const juce::String& text, int lengthField = -1, bool zeroByte = true)
{
    // The header counts UTF-8 bytes, not characters, so the length is taken from the encoded text.
    const auto bytes = text.getNumBytesAsUTF8();
    juce::MemoryOutputStream out;
    out.write ("VC2!", 4);
    // -1 stands for the true byte count. Any other value, including a negative one such as -5, is
    // written as given, which is how the tests forge a wrong length.
    out.writeInt (lengthField >= 0 || lengthField < -1 ? lengthField : (int) bytes);
    out.write (text.toRawUTF8(), bytes);
    if (zeroByte)
        out.writeByte (0);
    return out.getMemoryBlock();
}

// Passes the block's real size along, so only the length field inside the header can disagree with
// the data.
std::unique_ptr<juce::XmlElement> readBlock (const juce::MemoryBlock& block, int limit = 65536,
                                             const juce::StringArray& exempt = themeExempt)
{
    return hardenedStateParse (block.getData(), (int) block.getSize(), limit, exempt);
}

/** A valid state text padded so that its block (with the zero byte) has exactly totalBytes. */
juce::String paddedStateText (int totalBytes)
{
    const juce::String head ("<S a=\"0.5\" pad=\""), tail ("\"><C b=\"1\"/></S>");
    // The 9 bytes are the 4 of the magic, the 4 of the length and the closing zero byte. Head and
    // tail are 16 characters each, so a total of 65536 leaves 65495 for padding. All of it is
    // ASCII, so characters and bytes agree.
    const int padding = totalBytes - 9 - head.length() - tail.length();
    return head + juce::String::repeatedString ("x", padding) + tail;
}

// The innermost pair of tags sits at depth levels: 2 gives <a><a></a></a>. Callers may replace the
// opening tag with one that hides markup.
juce::String nested (int levels, const juce::String& open = "<a>", const juce::String& close = "</a>")
{
    return juce::String::repeatedString (open, levels) + juce::String::repeatedString (close, levels);
}

TEST (HardenedStateReader, AcceptsAWellFormedBlockAndReturnsItsRoot)
{
    const auto xml = readBlock (makeBlock ("<KestrilonSheetState stateVersion=\"1\" theme=\"anything at all\">"
                                           "<PARAM id=\"gain\" value=\"0.25\"/><ScrapeProgram duration=\"10\"/>"
                                           "</KestrilonSheetState>"));
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getTagName(), "KestrilonSheetState");
    EXPECT_EQ (xml->getNumChildElements(), 2);
}

TEST (HardenedStateReader, RefusesMalformedBlocks)
{
    const auto good = makeBlock ("<S a=\"1\"/>");

    EXPECT_EQ (hardenedStateParse (nullptr, 100, 65536, themeExempt), nullptr) << "null data";
    // 7 bytes do not even hold the header, and 8 hold the magic and the length with no text after
    // them. Both sizes are passed by hand over an otherwise valid block.
    EXPECT_EQ (hardenedStateParse (good.getData(), 7, 65536, themeExempt), nullptr) << "7 bytes";
    EXPECT_EQ (hardenedStateParse (good.getData(), 8, 65536, themeExempt), nullptr) << "8 bytes: magic, no text";

    juce::MemoryBlock noMagic (good);
    // Changes a single byte of a copy, so the magic is the only reason for the refusal.
    static_cast<char*> (noMagic.getData())[0] = 'X';
    EXPECT_EQ (readBlock (noMagic), nullptr) << "no magic";

    EXPECT_EQ (readBlock (makeBlock ("<S a=\"1\"/>", 0)), nullptr) << "length 0";
    EXPECT_EQ (readBlock (makeBlock ("<S a=\"1\"/>", -5)), nullptr) << "negative length";
    EXPECT_EQ (readBlock (makeBlock ("not xml at all")), nullptr) << "not XML";
    EXPECT_EQ (readBlock (makeBlock ("<S a=\"1\">")), nullptr) << "unclosed root";

    // A length larger than the block: the text runs to the end of the block.
    EXPECT_NE (readBlock (makeBlock ("<S a=\"1\"/>", 5000)), nullptr);
    // ... and the declaration test sees that same text.
    EXPECT_EQ (readBlock (makeBlock ("<S a=\"1\"/><!-- <!ENTITY x> -->", 5000, false)), nullptr);
}

TEST (HardenedStateReader, SizeLimitIsInclusive)
{
    // The limit covers the whole block, header and zero byte included. The exact size is accepted
    // and one byte more is refused, at both limits.
    for (const int limit : { 65536, 1048576 })
    {
        const auto atLimit = makeBlock (paddedStateText (limit));
        ASSERT_EQ ((int) atLimit.getSize(), limit);
        EXPECT_NE (readBlock (atLimit, limit), nullptr) << limit;

        const auto overLimit = makeBlock (paddedStateText (limit + 1));
        ASSERT_EQ ((int) overLimit.getSize(), limit + 1);
        EXPECT_EQ (readBlock (overLimit, limit), nullptr) << limit + 1;
    }
}

TEST (HardenedStateReader, RefusesDocumentTypesAndEntitiesAnywhere)
{
    // The search runs over the raw text before parsing, so a declaration counts even within a
    // comment or an attribute value, where it would have no effect as XML.
    EXPECT_EQ (readBlock (makeBlock ("<!DOCTYPE S [<!ENTITY e \"1\">]><S a=\"&e;\"/>")), nullptr);
    EXPECT_EQ (readBlock (makeBlock ("<S a=\"1\"><!-- <!ENTITY only in a comment --></S>")), nullptr);
    EXPECT_EQ (readBlock (makeBlock ("<S a=\"&lt;!DOCTYPE\" b=\"<!DOCTYPE\"/>")), nullptr);

    EXPECT_TRUE (containsDoctypeOrEntity ("x<!ENTITY"));
    EXPECT_FALSE (containsDoctypeOrEntity ("<!doctype S><S/>")) << "the test is case-sensitive";
    EXPECT_FALSE (containsDoctypeOrEntity ("<!entity"));
    // A lower-case declaration passes the declaration test but JUCE cannot read it either.
    EXPECT_EQ (readBlock (makeBlock ("<!doctype S><S a=\"1\"/>")), nullptr);
}

TEST (HardenedStateReader, NonFiniteNumbersAnywhereRefuseTheBlock)
{
    struct Case { const char* value; bool accepted; };
    const Case cases[] = {
        { "nan", false }, { "NaN", false }, { "-inf", false }, { "Infinity", false }, { "nano", false },
        { "  inf  ", false }, { "1e999", false }, { "-1e999", false },
        { "1e2147483648", false }, { "1e-99999999999", false }, { "-2.5E+0000000000012345678901", false },
        { "abc", true }, { "", true }, { "   ", true }, { "0.5", true }, { "1e300", true }, { "12 nan", true },
        { "1e-999999999", true }, { "1e0000000000000000001", true }, { "x1e99999999999", true },
    };

    // What matters is how a number reader would take the start of the text: "nano" begins like nan
    // and is refused, while "12 nan" reads as 12 and "x1e99999999999" does not start a number.
    // Exponents have a range too: 1e-999999999 fits a 32-bit int and is accepted, 1e-99999999999
    // does not and is refused although its value would be tiny. Leading zeros do not count towards
    // the size.
    for (const auto& c : cases)
    {
        const juce::String value (c.value);
        const auto onRoot = "<S v=\"" + value + "\"/>";
        // The same value two levels down, beside harmless attributes, shows that the test visits
        // the whole tree and not just the root.
        const auto deep = "<S a=\"1\"><C><D b=\"2\" v=\"" + value + "\"/></C></S>";
        EXPECT_EQ (readBlock (makeBlock (onRoot)) != nullptr, c.accepted) << c.value;
        EXPECT_EQ (readBlock (makeBlock (deep)) != nullptr, c.accepted) << c.value << " on a grandchild";
    }
}

TEST (HardenedStateReader, ExemptNamesApplyAtEveryDepthAndOnlyExactly)
{
    const auto deepTheme = makeBlock ("<S a=\"1\"><C theme=\"nan\"/></S>");
    // The exempt name sits on a child here, and the same block is refused once the list is empty.
    EXPECT_NE (readBlock (deepTheme), nullptr);
    EXPECT_EQ (readBlock (deepTheme, 65536, {}), nullptr) << "a preset's state block exempts nothing";
    EXPECT_EQ (readBlock (makeBlock ("<S Theme=\"nan\"/>")), nullptr) << "names compare case-sensitively";
}

TEST (HardenedStateReader, NumberTestCoversTypedValuesAndDeepTreesWithoutRecursion)
{
    juce::ValueTree tree ("S");
    // Properties set in code keep their types, unlike those parsed from XML, which are text. The
    // test has to accept int, int64, double and bool as they are.
    tree.setProperty ("i", 3, nullptr);
    tree.setProperty ("l", (juce::int64) 1 << 40, nullptr);
    tree.setProperty ("d", 0.5, nullptr);
    tree.setProperty ("b", true, nullptr);
    EXPECT_TRUE (allNumbersFinite (tree, {}));

    // A ValueTree is a handle to shared data, so extending node builds one chain under tree. After
    // the loop node is the deepest element, and properties set on it below are seen when walking
    // from tree.
    auto node = tree;
    for (int i = 0; i < 5000; ++i)
    {
        juce::ValueTree child ("C");
        node.appendChild (child, nullptr);
        node = child;
    }

    // Walked on a thread with a small stack: a recursive walk of 5000 levels would not fit.
    struct SmallStackWalk : juce::Thread
    {
        // Held by reference, so the tree must stay unchanged and alive until the thread has ended.
        // The walk lambda waits for the thread before it returns the result.
        const juce::ValueTree& tree;
        juce::StringArray exempt;
        // -1 means the walk has not finished. It matches neither 0 nor 1, so a walk that runs into
        // the timeout fails the check instead of passing as a refusal.
        std::atomic<int> result { -1 };
        // 256 KB shared among 5000 levels is about 52 bytes each, too little for a stack frame per
        // level.
        SmallStackWalk (const juce::ValueTree& t, juce::StringArray e)
            : juce::Thread ("walk", 256 * 1024), tree (t), exempt (std::move (e)) {}
        void run() override { result = allNumbersFinite (tree, exempt) ? 1 : 0; }
    };
    const auto walk = [&] (const juce::StringArray& exempt) {
        SmallStackWalk thread (tree, exempt);
        thread.startThread();
        thread.waitForThreadToExit (10000);
        return thread.result.load();
    };

    EXPECT_EQ (walk ({}), 1);
    node.setProperty ("d", std::numeric_limits<double>::quiet_NaN(), nullptr);
    EXPECT_EQ (walk ({}), 0);
    // The bad number sits under "d" at the very bottom, so exempting that name must still work
    // 5000 levels down.
    EXPECT_EQ (walk ({ "d" }), 1);
    node.setProperty ("d", -std::numeric_limits<double>::infinity(), nullptr);
    EXPECT_EQ (walk ({}), 0);
}

TEST (HardenedXmlParse, CountsUtf8BytesAndRefusesDeclarations)
{
    // Empty text has no root element and gives null.
    EXPECT_EQ (hardenedXmlParse ({}, 65536), nullptr);

    const juce::String head ("<P a=\""), tail ("\"/>");
    // Head and tail take 6 and 3 characters, so 65527 times "x" brings the text to exactly 65536
    // bytes, the largest accepted size.
    const auto ascii = head + juce::String::repeatedString ("x", 65536 - head.length() - tail.length()) + tail;
    ASSERT_EQ (ascii.getNumBytesAsUTF8(), 65536u);
    EXPECT_NE (hardenedXmlParse (ascii, 65536), nullptr);

    // Same number of characters, one of them two bytes long.
    const auto wide = ascii.replaceFirstOccurrenceOf ("x", juce::String::charToString ((juce::juce_wchar) 0xe9));
    // Still 65536 characters, but the replaced one takes two bytes in UTF-8, which makes 65537
    // bytes, one too many. A limit on characters would let this through.
    ASSERT_EQ (wide.length(), 65536);
    EXPECT_EQ (hardenedXmlParse (wide, 65536), nullptr);

    EXPECT_EQ (hardenedXmlParse ("<!DOCTYPE P><P/>", 65536), nullptr);
    EXPECT_EQ (hardenedXmlParse ("<P><!-- <!ENTITY --></P>", 65536), nullptr);
    EXPECT_EQ (hardenedXmlParse ("<P>", 65536), nullptr);
}

TEST (NestingLimit, DeepDocumentsAreRefusedBeforeParsing)
{
    // The size limit of 1 << 20 is far above these texts' needs, so depth alone decides.
    EXPECT_NE (hardenedXmlParse (nested (maxNestingDepth), 1 << 20), nullptr);
    EXPECT_EQ (hardenedXmlParse (nested (maxNestingDepth + 1), 1 << 20), nullptr);
    // The first "</a></a>" directly follows the innermost opening tag, so <b/> lands inside the
    // deepest element. Under maxNestingDepth - 1 levels it sits exactly at the limit; under
    // maxNestingDepth levels it is one too deep.
    EXPECT_NE (hardenedXmlParse (nested (maxNestingDepth - 1).replaceFirstOccurrenceOf ("</a></a>", "<b/></a></a>"), 1 << 20), nullptr);
    EXPECT_EQ (hardenedXmlParse (nested (maxNestingDepth).replaceFirstOccurrenceOf ("</a></a>", "<b/></a></a>"), 1 << 20), nullptr)
        << "an empty element counts as a level";

    // Deep enough to overflow the parser's stack if it ever reached it.
    EXPECT_EQ (hardenedXmlParse (nested (200000), 1 << 22), nullptr);
    // The block's own size is passed as the limit below, so the size check cannot be what refuses
    // it. The same holds above: 200000 levels of 7 bytes are 1.4 million, under 1 << 22.
    const auto deepBlock = makeBlock ("<S>" + nested (250000) + "</S>");
    EXPECT_EQ (readBlock (deepBlock, (int) deepBlock.getSize()), nullptr);

    // Ways the parser opens elements that a plain count of "<" and "/>" would miss or miscount.
    const juce::String tricks[] = {
        nested (5000, "<a <!-- /> --> >"),             // a comment between attributes hides "/>"
        nested (5000, "<a <?pi /> ?> >"),              // so does a processing instruction
        nested (5000, "<a x=\"/>\">"),                 // "/>" inside an attribute value
        nested (5000, "<a x='/>' y=\"'\">"),
        nested (5000, "< a>"),                         // a gap after '<'
        nested (5000, "<a><![CDATA[</a>]]>", "</a>"),  // a close tag inside CDATA
        nested (5000, "<a><!-- </a> -->", "</a>"),
    };
    // Each text really nests 5000 deep for the parser. Accepting one would mean the walk had taken
    // hidden markup for a closing tag.
    for (const auto& text : tricks)
        EXPECT_FALSE (xmlNestingWithin (text)) << text.substring (0, 40);

    // JUCE's parser never returns from a processing instruction followed by text in an element.
    EXPECT_FALSE (xmlNestingWithin ("<r><?x?>y</r>"));
    // Spaces around the instruction make no difference; the text after it is still found.
    EXPECT_FALSE (xmlNestingWithin ("<r> <?x?> y</r>"));
    EXPECT_EQ (hardenedXmlParse ("<r><?x?>y</r>", 100), nullptr);
    EXPECT_EQ (readBlock (makeBlock ("<S a=\"1\"><?pi?>text</S>")), nullptr);
    EXPECT_TRUE (xmlNestingWithin ("<r><?x?><y/></r>")) << "an instruction before an element is fine";

    // Malformed UTF-8 (a lone continuation byte reads as '#' here and moves the parser back).
    EXPECT_FALSE (xmlNestingWithin (juce::String::fromUTF8 ("<r a=\"\xa3\"/>", 10)));
    // The JSON check turns down malformed UTF-8 as well, although this document is only one level
    // deep.
    EXPECT_FALSE (jsonNestingWithin (juce::String::fromUTF8 ("[\"\xff\"]", 5)));

    // An unknown entity is re-read by the parser as markup: refused outright.
    EXPECT_FALSE (xmlNestingWithin ("<r>&" + juce::String::repeatedString ("<a>", 5000) + ";</r>"));
    // Refused even without markup inside it: the name alone decides.
    EXPECT_FALSE (xmlNestingWithin ("<r>&unknown;</r>"));
    // The named entities, in either case, and both decimal and hexadecimal character references
    // must pass, in attributes as well as in text.
    EXPECT_TRUE (xmlNestingWithin ("<r a=\"&amp;&QUOT;&#10;&#x2F;\">&lt;&gt;&apos;</r>"));

    // What JUCE's writer produces passes.
    juce::XmlElement written ("Root");
    // Uses the characters the writer has to escape. If the walk refused these forms, states saved
    // by the program itself could not be loaded again.
    written.setAttribute ("text", "a < b & \"c\" 'd'\n\t");
    written.createNewChildElement ("Child")->addTextElement ("text & <more>");
    EXPECT_TRUE (xmlNestingWithin (written.toString()));

    // 64 open brackets is the last accepted depth. The next line needs no closing brackets,
    // because the 65th opening one is already too many.
    EXPECT_TRUE (jsonNestingWithin (juce::String::repeatedString ("[", 64) + juce::String::repeatedString ("]", 64)));
    EXPECT_FALSE (jsonNestingWithin (juce::String::repeatedString ("[", 65)));
    EXPECT_FALSE (jsonNestingWithin (juce::String::repeatedString ("{\"a\":", 200000)));
    // Brackets within a string are not levels. The escaped quote does not end the string, so the
    // two brackets after it must not count either.
    EXPECT_TRUE (jsonNestingWithin ("{\"a\": \"" + juce::String::repeatedString ("[", 1000) + "\\\" [[\"}"));
    // JUCE's JSON parser also takes single-quoted strings, so the walk has to skip their content
    // in the same way.
    EXPECT_TRUE (jsonNestingWithin ("{\"a\": '" + juce::String::repeatedString ("{", 1000) + "'}"));
}

// Counts the way the nesting limit does: a lone element is 1 and text adds no level, so
// <a><b/>t</a> is 2.
int elementDepth (const juce::XmlElement& e)
{
    int deepest = 0;
    for (auto* child : e.getChildIterator())
        if (! child->isTextElement())
            deepest = juce::jmax (deepest, elementDepth (*child));
    return deepest + 1;
}

/** Random edits of valid documents: bytes flipped, markup fragments inserted, cut short. */
juce::MemoryBlock mutate (const juce::MemoryBlock& original, std::mt19937& rng)
{
    static const char* const fragments[] = {
        "<", ">", "/>", "</", "<a>", "<a x='1'>", "</a>", "<!--", "-->", "<?", "?>", "<![CDATA[", "]]>",
        "&", "&amp;", "&#x41;", "&bogus;", "\"", "'", "=", " ", "nan", "inf", "1e999", "<!DOCTYPE", "<!ENTITY",
        "\xc3\xa9", "\xff", "\xa3", "\xc0\xbc", "\xc0\xa2", "\xe2\x82", "\0",
    };
    const size_t fragmentCount = std::size (fragments);

    juce::MemoryBlock block (original);
    // Between one and four edits, each applied to the result of the one before, so a later edit
    // may work on a block already cut short.
    const int edits = 1 + (int) (rng() % 4);

    for (int e = 0; e < edits; ++e)
    {
        const auto size = block.getSize();
        // Two of the five values insert a fragment, which makes that the most frequent edit. Each
        // branch checks the size it needs, since earlier edits may have shrunk the block.
        switch (rng() % 5)
        {
            case 0: // flip a byte
                if (size > 0)
                    static_cast<char*> (block.getData())[rng() % size] = (char) (rng() & 0xff);
                break;
            case 1: // insert a fragment
            case 2:
            {
                const char* f = fragments[rng() % fragmentCount];
                // strlen would give 0 for the fragment that consists of a zero byte, and nothing
                // would be inserted. It is given length 1 so that the byte itself goes in.
                const auto length = *f == 0 ? 1 : std::strlen (f);
                block.insert (f, length, size > 0 ? rng() % size : 0);
                break;
            }
            case 3: // cut short
                if (size > 1)
                    block.setSize (1 + rng() % (size - 1));
                break;
            default: // change the length field
                if (size >= 8)
                {
                    // Half the time a value from -50 to 349, near the real lengths and just below
                    // zero; otherwise any 32-bit value, including huge and strongly negative ones.
                    const int length = (int) (rng() % 2 == 0 ? (int) (rng() % 400) - 50 : (int) rng());
                    const auto le = juce::ByteOrder::swapIfBigEndian ((juce::uint32) length);
                    // Bytes 4 to 7 hold the length, little-endian, hence the swap on big-endian
                    // machines. In the plain XML seed the same edit just overwrites four
                    // characters.
                    std::memcpy (static_cast<char*> (block.getData()) + 4, &le, 4);
                }
                break;
        }
    }
    return block;
}

TEST (HardenedStateReaderFuzz, MutatedBlocksNeverCrashAndAcceptedOnesAreClean)
{
    juce::XmlElement state ("Kestrilon");
    state.setAttribute ("kestrilonProgram", 3);
    state.setAttribute ("theme", "tavoSteel");
    for (int i = 0; i < 12; ++i)
    {
        auto* param = state.createNewChildElement ("PARAM");
        param->setAttribute ("id", "band" + juce::String (i) + "Decay");
        param->setAttribute ("value", 0.1 * i);
        param->createNewChildElement ("Inner")->setAttribute ("x", i);
    }
    juce::MemoryBlock seedBlock;
    // Uses JUCE's own writer and not makeBlock, so the seed is a block as a host would hand it
    // back.
    juce::AudioProcessor::copyXmlToBinary (state, seedBlock);

    // Mixes a declaration, a comment, an entity, text and CDATA. Its deepest path, r, e, f, g, has
    // 4 levels, one above the low limit used below, so small edits can tip it either way.
    const auto seedText = "<?xml version=\"1.0\"?>\r\n<r a='1'><!-- c --><b x=\"&amp;\"><c/><d>t&lt;</d></b>"
                          "<![CDATA[<z>]]><e><f><g/></f></e></r>";
    juce::MemoryBlock seedTextBlock (seedText, std::strlen (seedText));

    // A fixed seed gives the same sequence of edits each time, so a failure can be repeated. Only
    // the number of rounds depends on the machine's speed.
    std::mt19937 rng (20261221);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (3);
    int accepted = 0, runs = 0;

    // Ends at whichever comes first, 200000 rounds or three seconds.
    for (; runs < 200000 && std::chrono::steady_clock::now() < deadline; ++runs)
    {
        const auto block = mutate (seedBlock, rng);
        if (auto xml = hardenedStateParse (block.getData(), (int) block.getSize(), 65536, themeExempt))
        {
            ++accepted;
            // An accepted block must also survive the conversion the processors rely on, and the
            // number test is repeated on the resulting tree as a second check of the reader's own.
            const auto tree = juce::ValueTree::fromXml (*xml);
            ASSERT_TRUE (tree.isValid());
            ASSERT_TRUE (allNumbersFinite (tree, themeExempt));
        }

        // The nesting walk against the parser itself, at a low limit so that mutations cross it:
        // whatever the walk lets through, the parser must not nest deeper than the limit.
        const auto mutatedText = mutate (seedTextBlock, rng);
        const auto text = juce::String::fromUTF8 (static_cast<const char*> (mutatedText.getData()), (int) mutatedText.getSize());
        constexpr int lowLimit = 3;
        // Checked in one direction only: the walk may refuse text the parser would take, but text
        // it accepts must not come out deeper than 3 elements.
        if (xmlNestingWithin (text, lowLimit))
        {
            if (auto parsed = juce::parseXML (text))
            {
                ASSERT_LE (elementDepth (*parsed), lowLimit) << text;
            }
        }
    }

    RecordProperty ("runs", runs);
    RecordProperty ("accepted", accepted);
    // Guards against a hollow pass: with hardly any rounds, or with no block accepted, the
    // assertions in the loop would have tested next to nothing.
    EXPECT_GT (runs, 1000);
    EXPECT_GT (accepted, 0) << "some mutations keep the block valid";
}

} // namespace
} // namespace tavo_ui
