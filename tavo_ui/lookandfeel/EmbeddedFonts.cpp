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
    const bool opened = FT_New_Memory_Face (library, static_cast<const FT_Byte*> (file.data), (FT_Long) file.size, 0, &face) == 0
                     && face != nullptr && face->num_glyphs > 0 && face->family_name != nullptr;
    if (face != nullptr)
        FT_Done_Face (face);
    FT_Done_FreeType (library);
    return opened;
   #else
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
        case FontFamily::hankenGrotesk: break;
    }
    return "Hanken Grotesk";
}

FontFileData embeddedFontFile (FontFamily family, bool bold)
{
    namespace res = KestrilonResources;
    switch (family)
    {
        case FontFamily::josefinSans:
            return bold ? FontFileData { res::JosefinSansBold_ttf, (std::size_t) res::JosefinSansBold_ttfSize }
                        : FontFileData { res::JosefinSansRegular_ttf, (std::size_t) res::JosefinSansRegular_ttfSize };
        case FontFamily::orbitron:
            return bold ? FontFileData { res::OrbitronBold_ttf, (std::size_t) res::OrbitronBold_ttfSize }
                        : FontFileData { res::OrbitronRegular_ttf, (std::size_t) res::OrbitronRegular_ttfSize };
        case FontFamily::bitter:
            return bold ? FontFileData { res::BitterBold_ttf, (std::size_t) res::BitterBold_ttfSize }
                        : FontFileData { res::BitterRegular_ttf, (std::size_t) res::BitterRegular_ttfSize };
        case FontFamily::chakraPetch:
            return bold ? FontFileData { res::ChakraPetchBold_ttf, (std::size_t) res::ChakraPetchBold_ttfSize }
                        : FontFileData { res::ChakraPetchRegular_ttf, (std::size_t) res::ChakraPetchRegular_ttfSize };
        case FontFamily::ebGaramond:
            return bold ? FontFileData { res::EBGaramondBold_ttf, (std::size_t) res::EBGaramondBold_ttfSize }
                        : FontFileData { res::EBGaramondRegular_ttf, (std::size_t) res::EBGaramondRegular_ttfSize };
        case FontFamily::hankenGrotesk:
            break;
    }
    return bold ? FontFileData { res::HankenGroteskBold_ttf, (std::size_t) res::HankenGroteskBold_ttfSize }
                : FontFileData { res::HankenGroteskRegular_ttf, (std::size_t) res::HankenGroteskRegular_ttfSize };
}

juce::Typeface::Ptr createTypefaceFromFontFile (FontFileData file)
{
    if (file.data == nullptr || file.size == 0 || ! freeTypeOpens (file))
        return nullptr;

    auto face = juce::Typeface::createSystemTypefaceFor (file.data, file.size);
    if (face == nullptr || face->getName().isEmpty())
        return nullptr;
    return face;
}

} // namespace tavo_ui
