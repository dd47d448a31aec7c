/*
 * Turns a constant table of skins into SkinRecords and offers lookup by id, along with the
 * contrast arithmetic for choosing readable colours. The table is converted on the first call to
 * skinRegistry, and the other lookups return references into that one vector. The contrast
 * functions build on each other, from single channel to luminance to ratio to choice, and do not
 * touch the registry.
 */
#include "tavo_ui/skins/SkinRegistry.h"

#include <cmath>

namespace tavo_ui
{
namespace
{

// Rows are initialised by position, so the field order and the order of the colours carry the
// meaning. A row with too few colours still compiles: the rest become 0, which is transparent
// black.
struct SkinRow
{
    const char* id;
    const char* displayName;
    juce::uint32 colours[15];
    juce::uint32 accents[4];
    float metric;
    int knobStyle;
    const char* fontFamily;
};

// Colours are AARRGGBB; every skin colour is opaque.
const SkinRow skinRows[] = {
        { "tavoModern", "TavoModern",
          { 0xFF16151A, 0xFF1C1B23, 0xFF201F28, 0xFF34313F, 0xFFCBC8D4, 0xFF8C8794, 0xFFE8E6EF, 0xFFE8E6EF, 0xFF9A95A6, 0xFF7C6CFF, 0xFF38D9C4, 0xFFDF645D, 0xFF34313F, 0xFFD7D3EA, 0xFF5AA0B0 },
          { 0xFF6C7CFF, 0xFF38D9C4, 0xFFE0B23A, 0xFFE06A8A },
          8.0f, 0, "HankenGrotesk" },
        { "spaceAge66", "Space Age '66",
          { 0xFFCDC8BA, 0xFFE4DFD0, 0xFFEEE9DC, 0xFF5B6868, 0xFF202A2B, 0xFF66706E, 0xFF141C1D, 0xFF202A2B, 0xFF475553, 0xFFDF5D32, 0xFF238F83, 0xFFB83E2B, 0xFF9A978A, 0xFF3A3A34, 0xFF2A9487 },
          { 0xFF315FA8, 0xFF2A9487, 0xFFD2A12B, 0xFFDF5D32 },
          14.0f, 0, "JosefinSans" },
        { "neonGrid86", "Neon Grid '86",
          { 0xFF0B0B14, 0xFF140D1F, 0xFF160E22, 0xFF3A2150, 0xFFF4E8FF, 0xFFA883C9, 0xFFFFFFFF, 0xFFF4E8FF, 0xFFB79AD4, 0xFFFF2E88, 0xFF20E6FF, 0xFFFF3D68, 0xFF3A2150, 0xFF20E6FF, 0xFF20E6FF },
          { 0xFFFF2E88, 0xFF20E6FF, 0xFFFFD23E, 0xFF8CFF5A },
          6.0f, 0, "Orbitron" },
        { "driftwood77", "Driftwood '77",
          { 0xFF38271A, 0xFF4A3524, 0xFFE8DCC0, 0xFF6F5334, 0xFF2A1F16, 0xFF7A6041, 0xFF1A120B, 0xFFEFE4C8, 0xFFCBB98F, 0xFFD2691E, 0xFF7A8C3A, 0xFFB5432A, 0xFF8A6A44, 0xFF3A2A1C, 0xFF4A7C74 },
          { 0xFFC65A2E, 0xFF7A8C3A, 0xFFD9A441, 0xFF4A7C74 },
          8.0f, 1, "Bitter" },
        { "nightwire", "Nightwire",
          { 0xFF05080E, 0xFF081018, 0xFF0B1622, 0xFF0E3A44, 0xFFD7F6FF, 0xFF6FA6B4, 0xFFFFFFFF, 0xFFD7F6FF, 0xFF7FB8C6, 0xFF00F0FF, 0xFFFF3D81, 0xFFFF3D68, 0xFF0E3A44, 0xFF00F0FF, 0xFF00F0FF },
          { 0xFF00F0FF, 0xFFFF3D81, 0xFFFFC24B, 0xFF8CFF5A },
          4.0f, 2, "ChakraPetch" },
        { "brasswork", "Brasswork",
          { 0xFF241811, 0xFF3A2B1A, 0xFFC9A24B, 0xFF6E4E1E, 0xFF241812, 0xFF5C4423, 0xFF1A1109, 0xFFF1DFC1, 0xFFC9B48C, 0xFF7A3F1A, 0xFF3F6B2E, 0xFFA83A24, 0xFF6E4E1E, 0xFF2A1C0E, 0xFF3F6B2E },
          { 0xFF7A3F1A, 0xFF3F6B2E, 0xFFA9791F, 0xFF63432A },
          10.0f, 3, "EBGaramond" },
        { "tavoSteel", "Brushed Steel",
          { 0xFF15181C, 0xFF1F242A, 0xFFBCC6CD, 0xFF58646E, 0xFF191F24, 0xFF4D5860, 0xFF0E1216, 0xFFD4DCE2, 0xFF87939D, 0xFF2F6D94, 0xFFCF9A3E, 0xFFC24A30, 0xFF66727C, 0xFF12161A, 0xFF3A7F93 },
          { 0xFF2F6D94, 0xFFCF9A3E, 0xFF4F9E8C, 0xFF9C6B3F },
          5.0f, 1, "ChakraPetch" },
        { "tavoBronze", "Aged Bronze",
          { 0xFF191309, 0xFF271D10, 0xFFB28C3D, 0xFF67491F, 0xFF211809, 0xFF4F3914, 0xFF140E04, 0xFFE7D1A0, 0xFFBFA165, 0xFF9C5A1E, 0xFF4E916B, 0xFFB5432A, 0xFF67491F, 0xFF231605, 0xFF4E916B },
          { 0xFF9C5A1E, 0xFF4E916B, 0xFFCF9F34, 0xFF6B4526 },
          12.0f, 3, "Bitter" },
        { "tavoMineral", "Mineral",
          { 0xFF222620, 0xFF232720, 0xFFDFDCCF, 0xFFB4B7A8, 0xFF2C3328, 0xFF535A4A, 0xFF1B2018, 0xFFE8E4D9, 0xFFB9B8A8, 0xFF556247, 0xFF5D7A4F, 0xFFA8432C, 0xFF8F9482, 0xFF2C3328, 0xFF5F817C },
          { 0xFF556247, 0xFF9A6A42, 0xFF6F8F8A, 0xFF7A6A4A },
          3.0f, 0, "HankenGrotesk" },
        { "tavoRosewood", "Rosewood",
          { 0xFF17120F, 0xFF1E1814, 0xFF2A231E, 0xFF4A3C31, 0xFFEADFCD, 0xFFB5A58C, 0xFFF7EFE2, 0xFFEADFCD, 0xFFB5A58C, 0xFFCC9D4C, 0xFF8FAA62, 0xFFD25A3C, 0xFF6A5644, 0xFFE2C38A, 0xFF6F9A94 },
          { 0xFFCC9D4C, 0xFFC4644A, 0xFF8FAA62, 0xFF6F9A94 },
          5.0f, 1, "HankenGrotesk" },
};

// Keeps the order of the table, which fixes both the menu order and the default skin, the first
// row.
std::vector<SkinRecord> buildRegistry()
{
    std::vector<SkinRecord> skins;
    skins.reserve (std::size (skinRows));

    for (const auto& row : skinRows)
    {
        SkinRecord skin;
        skin.id = row.id;
        // Display names may hold UTF-8. The id and font family go through the plain const char*
        // conversion, which expects ASCII.
        skin.displayName = juce::String::fromUTF8 (row.displayName);
        // The loop limits come from SkinRecord's arrays, so the row's arrays must be at least as
        // long.
        for (size_t i = 0; i < skin.colours.size(); ++i)
            skin.colours[i] = juce::Colour (row.colours[i]);
        for (size_t i = 0; i < skin.accents.size(); ++i)
            skin.accents[i] = juce::Colour (row.accents[i]);
        skin.metric = row.metric;
        skin.knobStyle = row.knobStyle;
        skin.fontFamily = row.fontFamily;
        skins.push_back (std::move (skin));
    }

    return skins;
}

// Undoes the sRGB transfer curve for one channel. Values 0 to 10 take the straight part (10 / 255
// is about 0.0392), 11 and up the power curve; 255 gives 1.
double linearChannel (juce::uint8 value)
{
    const double c = value / 255.0;
    return c <= 0.03928 ? c / 12.92 : std::pow ((c + 0.055) / 1.055, 2.4);
}

} // namespace

const std::vector<SkinRecord>& skinRegistry()
{
    // A function-local static is initialised once even when several threads call at the same time.
    // The vector is const, so references to its records stay valid while the program runs.
    static const std::vector<SkinRecord> registry = buildRegistry();
    return registry;
}

const SkinRecord& defaultSkin()
{
    // front() needs a non-empty vector, so the table must keep at least one row.
    return skinRegistry().front();
}

const SkinRecord& findSkin (const juce::String& id)
{
    for (const auto& skin : skinRegistry())
        if (skin.id == id)
            return skin;

    // An unknown or empty id ends here; a caller that must tell the fallback apart can compare the
    // returned id.
    return defaultSkin();
}

double relativeLuminance (juce::Colour colour)
{
    // The weights add up to 1, so white gives 1 and black gives 0.
    return 0.2126 * linearChannel (colour.getRed())
         + 0.7152 * linearChannel (colour.getGreen())
         + 0.0722 * linearChannel (colour.getBlue());
}

double contrastRatio (juce::Colour foreground, juce::Colour background)
{
    // Compositing first means a translucent foreground is judged by the colour it shows on this
    // background.
    const auto l1 = relativeLuminance (background.overlaidWith (foreground));
    const auto l2 = relativeLuminance (background);
    // Putting the lighter one on top keeps the ratio at 1 or more whichever way round the colours
    // are. Black on white gives 1.05 / 0.05 = 21.
    return (juce::jmax (l1, l2) + 0.05) / (juce::jmin (l1, l2) + 0.05);
}

juce::Colour pickContrastingColour (juce::Colour background, double minimumRatio, juce::Colour preferred,
                                    const std::vector<juce::Colour>& candidates)
{
    if (contrastRatio (preferred, background) >= minimumRatio)
        return preferred;

    // The order of the candidates is their priority: the first that is good enough wins, even if a
    // later one contrasts more.
    for (const auto& candidate : candidates)
        if (contrastRatio (candidate, background) >= minimumRatio)
            return candidate;

    const juce::Colour black (0xFF000000), white (0xFFFFFFFF);
    // This last resort is not checked against minimumRatio. The better of black and white reaches
    // at least about 4.58 on any background, so a minimum of 4.5 is met, but one of 7 may not be.
    return contrastRatio (black, background) >= contrastRatio (white, background) ? black : white;
}

} // namespace tavo_ui
