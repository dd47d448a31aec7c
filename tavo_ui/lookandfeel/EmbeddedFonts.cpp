/*
 * Maps skin font keys to families, families to compiled-in font bytes, and bytes to JUCE
 * typefaces. The normal path is fontFamilyForKey, then embeddedFontFile, then
 * createTypefaceFromFontFile, which returns null unless the bytes pass the checks before and after
 * JUCE loads them.
 */
#include "tavo_ui/lookandfeel/EmbeddedFonts.h"

#include "KestrilonResources.h"

#if JUCE_LINUX || JUCE_BSD
 #include <ft2build.h>
 #include FT_FREETYPE_H
#endif

namespace tavo_ui
{
namespace
{

// JUCE 7.0.5's FreeType back-end dereferences a null face when FreeType refuses the bytes, so the
// bytes are tried with FreeType itself first.
bool freeTypeOpens (FontFileData file)
{
   #if JUCE_LINUX || JUCE_BSD
    FT_Library library = nullptr;
    if (FT_Init_FreeType (&library) != 0)
        return false;
    FT_Face face = nullptr;
    // Opening alone is not enough: the face must also have glyphs and a family name. The && order
    // means face is read only after a successful open.
    const bool opened = FT_New_Memory_Face (library, static_cast<const FT_Byte*> (file.data), (FT_Long) file.size, 0, &face) == 0
                     && face != nullptr && face->num_glyphs > 0 && face->family_name != nullptr;
    // The face is released before the library that made it.
    if (face != nullptr)
        FT_Done_Face (face);
    FT_Done_FreeType (library);
    return opened;
   #else
    // Elsewhere the bytes go straight to JUCE, and only the check on the resulting typeface can
    // reject them.
    juce::ignoreUnused (file);
    return true;
   #endif
}

} // namespace

FontFamily fontFamilyForKey (const juce::String& familyKey)
{
    if (familyKey == "JosefinSans") return FontFamily::josefinSans;
    if (familyKey == "Orbitron")    return FontFamily::orbitron;
    if (familyKey == "Bitter")      return FontFamily::bitter;
    if (familyKey == "ChakraPetch") return FontFamily::chakraPetch;
    if (familyKey == "EBGaramond")  return FontFamily::ebGaramond;
    // Unknown, empty or differently cased keys end here, so a skin always gets a family.
    return FontFamily::hankenGrotesk;
}

juce::String fontFamilyName (FontFamily family)
{
    switch (family)
    {
        case FontFamily::josefinSans: return "Josefin Sans";
        case FontFamily::orbitron:    return "Orbitron";
        case FontFamily::bitter:      return "Bitter";
        case FontFamily::chakraPetch: return "Chakra Petch";
        case FontFamily::ebGaramond:  return "EB Garamond";
        // Breaks out to the shared return below, which also covers a value outside the enum.
        case FontFamily::hankenGrotesk: break;
    }
    return "Hanken Grotesk";
}

FontFileData embeddedFontFile (FontFamily family, bool bold)
{
    namespace res = KestrilonResources;
    // Rows are picked by the enum's number, so a new family needs its row at the same position.
    struct Files { const char* regular; int regularSize; const char* bold; int boldSize; };
    // In FontFamily order.
    const Files files[numFontFamilies] = {
        { res::HankenGroteskRegular_ttf, res::HankenGroteskRegular_ttfSize, res::HankenGroteskBold_ttf, res::HankenGroteskBold_ttfSize },
        { res::JosefinSansRegular_ttf, res::JosefinSansRegular_ttfSize, res::JosefinSansBold_ttf, res::JosefinSansBold_ttfSize },
        { res::OrbitronRegular_ttf, res::OrbitronRegular_ttfSize, res::OrbitronBold_ttf, res::OrbitronBold_ttfSize },
        { res::BitterRegular_ttf, res::BitterRegular_ttfSize, res::BitterBold_ttf, res::BitterBold_ttfSize },
        { res::ChakraPetchRegular_ttf, res::ChakraPetchRegular_ttfSize, res::ChakraPetchBold_ttf, res::ChakraPetchBold_ttfSize },
        { res::EBGaramondRegular_ttf, res::EBGaramondRegular_ttfSize, res::EBGaramondBold_ttf, res::EBGaramondBold_ttfSize },
    };
    // An out-of-range value is clamped: -1 takes the first row and 9 the last of the six.
    const auto& f = files[juce::jlimit (0, numFontFamilies - 1, (int) family)];
    // Only the pointer and size are handed out; the bytes stay in the compiled-in resource.
    return bold ? FontFileData { f.bold, (std::size_t) f.boldSize } : FontFileData { f.regular, (std::size_t) f.regularSize };
}

juce::Typeface::Ptr createTypefaceFromFontFile (FontFileData file)
{
    // The null and size tests come first, so FreeType is not given an empty block.
    if (file.data == nullptr || file.size == 0 || ! freeTypeOpens (file))
        return nullptr;

    auto face = juce::Typeface::createSystemTypefaceFor (file.data, file.size);
    if (face == nullptr || face->getName().isEmpty())
        return nullptr;
    return face;
}

} // namespace tavo_ui
