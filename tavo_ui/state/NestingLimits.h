#pragma once

#include <juce_core/juce_core.h>

namespace tavo_ui
{

/** Deepest element or JSON container nesting that outside data may have. JUCE's XML and JSON
    parsers recurse once per level; a few thousand levels overflow a plug-in thread's stack. */
constexpr int maxNestingDepth = 64;

/** True when JUCE's XML parser, given this text, would nest no deeper than maxDepth elements
    and would neither stop at one of the syntax errors that make it return nothing nor hang (it
    loops for ever on a processing instruction followed by text inside an element); malformed
    UTF-8 is refused. The walk follows
    the parser's own reading of tags, attributes, comments, processing instructions, CDATA and
    entities, without recursion and without building anything. Entity references other than
    the five named ones and plain numeric ones are refused: they are never written by JUCE and the
    parser can re-read them as markup. Any thread. */
bool xmlNestingWithin (const juce::String& text, int maxDepth = maxNestingDepth);

/** True when the JSON text is valid UTF-8 and opens no more than maxDepth arrays and objects
    inside each other.
    Strings (in double or single quotes, with backslash escapes) are skipped the way JUCE's
    JSON parser reads them. Any thread. */
bool jsonNestingWithin (const juce::String& text, int maxDepth = maxNestingDepth);

} // namespace tavo_ui
