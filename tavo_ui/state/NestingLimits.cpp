#include "tavo_ui/state/NestingLimits.h"

#include <cstring>
#include <limits>

namespace tavo_ui
{
namespace
{

using TextPointer = juce::String::CharPointerType;

bool isXmlIdentifierChar (juce::juce_wchar c) noexcept
{
    // Letters, digits, '_', '-', ':' and '.', as JUCE's XML parser reads names.
    static const juce::uint32 legalChars[] = { 0, 0x7ff6000, 0x87fffffe, 0x7fffffe, 0 };
    const auto code = (juce::uint32) c;

    if (code < 160)
        return (legalChars[code >> 5] & (1u << (code & 31))) != 0;

    return juce::CharacterFunctions::isLetterOrDigit (c) || c == '_' || c == '-' || c == ':' || c == '.';
}

/** Walks XML text the way juce::XmlDocument reads it, keeping only the nesting depth. */
class XmlWalk
{
public:
    explicit XmlWalk (TextPointer text) noexcept : p (text) {}

    bool run (int maxDepth)
    {
        if (p.isEmpty())
            return false;

        skipWhiteSpace(); // the header and any comments before the root
        if (outOfData)
            return false;

        if (juce::CharacterFunctions::compareUpTo (p, juce::CharPointer_ASCII ("<!DOCTYPE"), 9) == 0)
            return false;

        // Depth counts every element, an empty one too: the parser recurses once for each.
        const auto root = readTag();
        if (root == Tag::failed || maxDepth < 1)
            return false;
        if (root == Tag::empty)
            return true;

        int depth = 1;

        while (depth > 0)
        {
            const auto beforeWhiteSpace = p;
            skipWhiteSpace();

            if (outOfData)
                return false; // unmatched tags

            if (*p == '<')
            {
                if (p[1] == '/')
                {
                    // Any close tag ends the current element; the parser reads no name.
                    const auto closeTag = p.indexOf ((juce::juce_wchar) '>');
                    if (closeTag >= 0)
                        p += closeTag + 1;
                    --depth;
                    continue;
                }

                if (p[1] == '!' && juce::CharacterFunctions::compareUpTo (p + 2, juce::CharPointer_ASCII ("[CDATA["), 7) == 0)
                {
                    p += 9;
                    while (! (*p == ']' && p[1] == ']' && p[2] == '>'))
                    {
                        if (*p == 0)
                            return false;
                        ++p;
                    }
                    p += 3;
                    continue;
                }

                const auto tag = readTag();
                if (tag == Tag::failed || depth + 1 > maxDepth)
                    return false;
                if (tag == Tag::open)
                    ++depth;
            }
            else
            {
                p = beforeWhiteSpace;
                if (! readTextBlock())
                    return false;

                // A processing instruction followed by text: the parser skips the instruction
                // to find text, steps back, stops again at the instruction's '<' and never
                // gets further. Such text would hang it.
                if (p == beforeWhiteSpace)
                    return false;
            }
        }

        return true;
    }

private:
    enum class Tag { failed, empty, open };

    TextPointer p;
    bool outOfData = false;

    void skipWhiteSpace() noexcept
    {
        for (;;)
        {
            p.incrementToEndOfWhitespace();

            if (p.isEmpty())
            {
                outOfData = true;
                return;
            }

            if (*p == '<')
            {
                const bool comment = p[1] == '!' && p[2] == '-' && p[3] == '-';
                if (comment || p[1] == '?')
                {
                    if (! skipPast (comment ? 4 : 2, comment ? "-->" : "?>"))
                    {
                        outOfData = true;
                        return;
                    }
                    continue;
                }
            }

            return;
        }
    }

    /** Steps over an opening of prefixLength characters and on past the terminator, with the
        same search the parser uses; false when the terminator is missing. */
    bool skipPast (int prefixLength, const char* terminator) noexcept
    {
        p += prefixLength;
        const auto end = p.indexOf (juce::CharPointer_ASCII (terminator));
        if (end < 0)
            return false;
        p += end + (int) std::strlen (terminator);
        return true;
    }

    void skipToken() noexcept
    {
        while (isXmlIdentifierChar (*p))
            ++p;
    }

    /** One start tag with its attributes; the text pointer ends after '>' or "/>". Anything the
        parser would stop at, or read in a way a writer never produces, fails. */
    Tag readTag()
    {
        skipWhiteSpace();
        if (outOfData || *p != '<')
            return Tag::failed;

        ++p;
        if (! isXmlIdentifierChar (*p))
        {
            skipWhiteSpace(); // the parser allows a gap after '<'
            if (! isXmlIdentifierChar (*p))
                return Tag::failed;
        }
        skipToken();

        for (;;)
        {
            skipWhiteSpace();
            const auto c = *p;

            if (c == '/' && p[1] == '>')
            {
                p += 2;
                return Tag::empty;
            }

            if (c == '>')
            {
                ++p;
                return Tag::open;
            }

            if (! isXmlIdentifierChar (c))
                return Tag::failed;

            skipToken();
            skipWhiteSpace();
            if (*p != '=')
                return Tag::failed;
            ++p;
            skipWhiteSpace();

            if (*p != '"' && *p != '\'')
                return Tag::failed;
            if (! readQuoted())
                return Tag::failed;
        }
    }

    bool readQuoted()
    {
        const auto quote = *p;
        ++p;

        for (;;)
        {
            const auto c = *p;
            if (c == 0)
                return false;
            if (c == quote)
            {
                ++p;
                return true;
            }
            if (c == '&')
            {
                if (! skipEntity())
                    return false;
                continue;
            }
            ++p;
        }
    }

    /** Character data up to the next tag; comments inside it are skipped. */
    bool readTextBlock()
    {
        for (;;)
        {
            const auto c = *p;

            if (c == '<')
            {
                if (p[1] == '!' && p[2] == '-' && p[3] == '-')
                {
                    if (! skipPast (4, "-->"))
                        return false;
                    continue;
                }
                return true;
            }

            if (c == 0)
                return false;

            if (c == '&')
            {
                if (! skipEntity())
                    return false;
                continue;
            }

            ++p;
        }
    }

    /** &amp; &quot; &apos; &lt; &gt; (any letter case), &#digits; and &#xhex;. */
    bool skipEntity()
    {
        auto q = p + 1;

        static const char* const names[] = { "amp;", "quot;", "apos;", "lt;", "gt;" };
        for (auto* name : names)
        {
            const auto length = (int) std::strlen (name);
            if (q.compareIgnoreCaseUpTo (juce::CharPointer_ASCII (name), length) == 0)
            {
                p = q + length;
                return true;
            }
        }

        if (*q != '#')
            return false;
        ++q;

        const bool hex = (*q == 'x' || *q == 'X');
        if (hex)
            ++q;

        int digits = 0;
        while (*q != ';')
        {
            const auto c = *q;
            const bool isDigit = hex ? juce::CharacterFunctions::getHexDigitValue (c) >= 0
                                     : (c >= '0' && c <= '9');
            if (! isDigit || ++digits > (hex ? 8 : 12))
                return false;
            ++q;
        }

        if (digits == 0)
            return false;

        p = q + 1;
        return true;
    }
};


/** Malformed UTF-8 is refused: on it JUCE's character pointer steps differently depending on
    which of its operations is used, and the walk could fall out of step with the parser. */
bool isValidUtf8 (const juce::String& text)
{
    return juce::CharPointer_UTF8::isValidString (text.toRawUTF8(), std::numeric_limits<int>::max());
}

} // namespace

bool xmlNestingWithin (const juce::String& text, int maxDepth)
{
    return isValidUtf8 (text) && XmlWalk (text.getCharPointer()).run (maxDepth);
}

bool jsonNestingWithin (const juce::String& text, int maxDepth)
{
    if (! isValidUtf8 (text))
        return false;

    auto p = text.getCharPointer();
    int depth = 0;

    for (;;)
    {
        const auto c = *p;
        if (c == 0)
            return true;
        ++p;

        if (c == '"' || c == '\'')
        {
            for (;;)
            {
                const auto d = *p;
                if (d == 0)
                    return true; // an unterminated string: the parser refuses it
                ++p;
                if (d == c)
                    break;
                if (d == '\\')
                {
                    if (*p == 0)
                        return true;
                    ++p;
                }
            }
            continue;
        }

        if (c == '[' || c == '{')
        {
            if (++depth > maxDepth)
                return false;
        }
        else if ((c == ']' || c == '}') && depth > 0)
        {
            --depth;
        }
    }
}

} // namespace tavo_ui
