#include "tavo_ui/state/HardenedStateReader.h"

#include "tavo_ui/state/NestingLimits.h"

#include <cmath>
#include <utility>
#include <vector>

namespace tavo_ui
{
namespace
{

constexpr juce::uint32 stateBlockMagic = 0x21324356; // "VC2!" read as a little-endian word

/** True when the text starts with a number whose exponent has ten or more significant digits.
    JUCE's text-to-number conversion would overflow an int reading it, so such a value has no
    defined reading and counts as not finite. Follows that conversion's grammar: optional sign,
    digits with at most one point, then e or E, an optional sign and the exponent's digits. */
bool exponentTooLongToRead (const juce::String& text)
{
    auto p = text.getCharPointer();

    if (*p == '-' || *p == '+')
        ++p;

    bool anyDigit = false, pointSeen = false;
    for (;; ++p)
    {
        if (p.isDigit())
            anyDigit = true;
        else if (*p == '.' && ! pointSeen)
            pointSeen = true;
        else
            break;
    }

    if (! anyDigit || (*p != 'e' && *p != 'E'))
        return false;

    ++p;
    if (*p == '-' || *p == '+')
        ++p;

    while (*p == '0')
        ++p;

    int significant = 0;
    for (; p.isDigit(); ++p)
        if (++significant >= 10)
            return true;

    return false;
}

bool propertyIsFinite (const juce::var& value)
{
    if (value.isInt() || value.isInt64() || value.isDouble())
        return std::isfinite ((double) value);

    if (value.isString())
        return numberTextIsFinite (value.toString());

    return true; // bool, void, object, array, binary: not numbers
}

} // namespace

bool numberTextIsFinite (const juce::String& text)
{
    const auto trimmed = text.trim();
    // getDoubleValue reads nan and inf in any letter case, and overflows to inf.
    return trimmed.isEmpty() || (! exponentTooLongToRead (trimmed) && std::isfinite (trimmed.getDoubleValue()));
}

bool containsDoctypeOrEntity (const juce::String& text)
{
    return text.contains ("<!DOCTYPE") || text.contains ("<!ENTITY");
}

std::unique_ptr<juce::XmlElement> hardenedXmlParse (const juce::String& text, int maxBytes)
{
    if (text.isEmpty())
        return {};

    if (text.getNumBytesAsUTF8() > (size_t) juce::jmax (0, maxBytes))
        return {};

    if (containsDoctypeOrEntity (text) || ! xmlNestingWithin (text))
        return {};

    return juce::parseXML (text);
}

std::unique_ptr<juce::XmlElement> hardenedStateParse (const void* data, int sizeInBytes, int maxSizeInBytes,
                                                      const juce::StringArray& exemptNames)
{
    if (data == nullptr || sizeInBytes < 8 || sizeInBytes > maxSizeInBytes)
        return {};

    if (juce::ByteOrder::littleEndianInt (data) == stateBlockMagic)
    {
        const auto length = (int) juce::ByteOrder::littleEndianInt (juce::addBytesToPointer (data, 4));
        const auto n = juce::jmin (length, sizeInBytes - 8);

        if (n > 0)
        {
            // The same text the binary-XML reader will parse.
            const auto text = juce::String::fromUTF8 (static_cast<const char*> (data) + 8, n);

            if (containsDoctypeOrEntity (text) || ! xmlNestingWithin (text))
                return {};
        }
    }

    auto xml = juce::AudioProcessor::getXmlFromBinary (data, sizeInBytes);
    if (xml == nullptr)
        return {};

    const auto tree = juce::ValueTree::fromXml (*xml);
    if (! tree.isValid())
        return {};

    if (! allNumbersFinite (tree, exemptNames))
        return {};

    return xml;
}

bool allNumbersFinite (const juce::ValueTree& tree, const juce::StringArray& exemptNames)
{
    // Depth first, children in order, with an explicit stack.
    std::vector<std::pair<juce::ValueTree, int>> stack;
    stack.emplace_back (tree, -1);

    while (! stack.empty())
    {
        auto& [node, nextChild] = stack.back();

        if (nextChild < 0)
        {
            for (int i = 0; i < node.getNumProperties(); ++i)
            {
                const auto name = node.getPropertyName (i);
                if (exemptNames.contains (name.toString(), false))
                    continue;
                if (! propertyIsFinite (node.getProperty (name)))
                    return false;
            }
            nextChild = 0;
        }

        if (nextChild < node.getNumChildren())
        {
            auto child = node.getChild (nextChild++);
            stack.emplace_back (std::move (child), -1);
        }
        else
        {
            stack.pop_back();
        }
    }

    return true;
}

} // namespace tavo_ui
