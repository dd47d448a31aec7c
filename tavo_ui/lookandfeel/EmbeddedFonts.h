#pragma once

#include <juce_graphics/juce_graphics.h>

#include <cstddef>

namespace tavo_ui
{

/** The six embedded font families, in slot order. A skin names its family by key
    ("HankenGrotesk", "JosefinSans", "Orbitron", "Bitter", "ChakraPetch", "EBGaramond"). */
enum class FontFamily : int
{
    hankenGrotesk = 0,
    josefinSans,
    orbitron,
    bitter,
    chakraPetch,
    ebGaramond
};

constexpr int numFontFamilies = 6;

/** The family a skin's font key selects: an exact, case-sensitive match of "JosefinSans",
    "Orbitron", "Bitter", "ChakraPetch" or "EBGaramond"; anything else is Hanken Grotesk. */
FontFamily fontFamilyForKey (const juce::String& familyKey);

/** The family name the font files carry ("Hanken Grotesk", "Josefin Sans", ...), which is what
    juce::Font::getTypefaceName reports for a font made from the embedded typeface. */
juce::String fontFamilyName (FontFamily family);

struct FontFileData
{
    const void* data = nullptr;
    std::size_t size = 0;
};

/** The compiled-in TrueType bytes of the family's Regular (400) or Bold (700) file. */
FontFileData embeddedFontFile (FontFamily family, bool bold);

/** A typeface made from TrueType bytes, or null when the bytes make no face. The bytes are tried
    with FreeType before JUCE sees them (JUCE 7's Linux back-end crashes on bytes FreeType refuses),
    and a typeface that comes back with an empty name counts as a failed load too. Message thread. */
juce::Typeface::Ptr createTypefaceFromFontFile (FontFileData file);

} // namespace tavo_ui
