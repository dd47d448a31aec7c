#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_data_structures/juce_data_structures.h>

#include <memory>

namespace tavo_ui
{

/** Parses XML text from outside the program (a preset file). Null when the text is empty, longer
    than maxBytes in UTF-8, declares a document type or an entity, nests elements deeper than
    maxNestingDepth, or is not well formed. Any thread. */
std::unique_ptr<juce::XmlElement> hardenedXmlParse (const juce::String& text, int maxBytes);

/** Reads a state block ("VC2!", 32-bit little-endian text length, UTF-8 XML) handed back by a
    host or stored in a preset. Null when data is null, the block is shorter than 8 bytes or longer
    than maxSizeInBytes, its text declares a document type or an entity or nests too deeply, JUCE's
    binary-XML reader yields nothing, the XML does not make a valid value tree, or any property
    outside exemptNames holds a non-finite number. The caller owns the element. Any thread. */
std::unique_ptr<juce::XmlElement> hardenedStateParse (const void* data, int sizeInBytes, int maxSizeInBytes,
                                                      const juce::StringArray& exemptNames);

/** True when every property of every node (names in exemptNames skipped, at every depth) that
    holds a number, or a text that reads as one, is finite. Walks the tree without recursion. */
bool allNumbersFinite (const juce::ValueTree& tree, const juce::StringArray& exemptNames);

/** True when the text, trimmed, is empty or reads (with String::getDoubleValue) as a finite
    number; text beginning with nan or inf, an overflow, or an exponent too long for JUCE to read
    without overflowing is not. Text that does not begin with a number reads as 0. */
bool numberTextIsFinite (const juce::String& text);

/** True when "<!DOCTYPE" or "<!ENTITY" appears anywhere in the text (case-sensitive). */
bool containsDoctypeOrEntity (const juce::String& text);

} // namespace tavo_ui
