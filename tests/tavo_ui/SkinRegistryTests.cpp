/*
 * Checks the skin registry and the contrast functions against values written out by hand. The
 * design table is parsed into rows keyed by their first cell, and a skin's column in the table is
 * also its index in the registry, so adding or moving a skin means changing both together. Lookups
 * are compared by address, because the registry is one shared object that hands out references to
 * its records. The contrast tests build up from luminance to ratios to the choice of a colour,
 * then apply the ratio to registered skins.
 */
#include "tavo_ui/skins/SkinRegistry.h"

#include <gtest/gtest.h>

#include <map>

namespace tavo_ui
{
namespace
{

// The ten skins as the design table lists them, one column a skin.
const char* const skinTable = R"(
| id | tavoModern | spaceAge66 | neonGrid86 | driftwood77 | nightwire | brasswork | tavoSteel | tavoBronze | tavoMineral | tavoRosewood |
| displayName | TavoModern | Space Age '66 | Neon Grid '86 | Driftwood '77 | Nightwire | Brasswork | Brushed Steel | Aged Bronze | Mineral | Rosewood |
| fontFamily | HankenGrotesk | JosefinSans | Orbitron | Bitter | ChakraPetch | EBGaramond | ChakraPetch | Bitter | HankenGrotesk | HankenGrotesk |
| knobStyle | 0 | 0 | 0 | 1 | 2 | 3 | 1 | 3 | 0 | 1 |
| metric | 8.0 | 14.0 | 6.0 | 8.0 | 4.0 | 10.0 | 5.0 | 12.0 | 3.0 | 5.0 |
| colour 0 | FF16151A | FFCDC8BA | FF0B0B14 | FF38271A | FF05080E | FF241811 | FF15181C | FF191309 | FF222620 | FF17120F |
| colour 1 | FF1C1B23 | FFE4DFD0 | FF140D1F | FF4A3524 | FF081018 | FF3A2B1A | FF1F242A | FF271D10 | FF232720 | FF1E1814 |
| colour 2 | FF201F28 | FFEEE9DC | FF160E22 | FFE8DCC0 | FF0B1622 | FFC9A24B | FFBCC6CD | FFB28C3D | FFDFDCCF | FF2A231E |
| colour 3 | FF34313F | FF5B6868 | FF3A2150 | FF6F5334 | FF0E3A44 | FF6E4E1E | FF58646E | FF67491F | FFB4B7A8 | FF4A3C31 |
| colour 4 | FFCBC8D4 | FF202A2B | FFF4E8FF | FF2A1F16 | FFD7F6FF | FF241812 | FF191F24 | FF211809 | FF2C3328 | FFEADFCD |
| colour 5 | FF8C8794 | FF66706E | FFA883C9 | FF7A6041 | FF6FA6B4 | FF5C4423 | FF4D5860 | FF4F3914 | FF535A4A | FFB5A58C |
| colour 6 | FFE8E6EF | FF141C1D | FFFFFFFF | FF1A120B | FFFFFFFF | FF1A1109 | FF0E1216 | FF140E04 | FF1B2018 | FFF7EFE2 |
| colour 7 | FFE8E6EF | FF202A2B | FFF4E8FF | FFEFE4C8 | FFD7F6FF | FFF1DFC1 | FFD4DCE2 | FFE7D1A0 | FFE8E4D9 | FFEADFCD |
| colour 8 | FF9A95A6 | FF475553 | FFB79AD4 | FFCBB98F | FF7FB8C6 | FFC9B48C | FF87939D | FFBFA165 | FFB9B8A8 | FFB5A58C |
| colour 9 | FF7C6CFF | FFDF5D32 | FFFF2E88 | FFD2691E | FF00F0FF | FF7A3F1A | FF2F6D94 | FF9C5A1E | FF556247 | FFCC9D4C |
| colour 10 | FF38D9C4 | FF238F83 | FF20E6FF | FF7A8C3A | FFFF3D81 | FF3F6B2E | FFCF9A3E | FF4E916B | FF5D7A4F | FF8FAA62 |
| colour 11 | FFDF645D | FFB83E2B | FFFF3D68 | FFB5432A | FFFF3D68 | FFA83A24 | FFC24A30 | FFB5432A | FFA8432C | FFD25A3C |
| colour 12 | FF34313F | FF9A978A | FF3A2150 | FF8A6A44 | FF0E3A44 | FF6E4E1E | FF66727C | FF67491F | FF8F9482 | FF6A5644 |
| colour 13 | FFD7D3EA | FF3A3A34 | FF20E6FF | FF3A2A1C | FF00F0FF | FF2A1C0E | FF12161A | FF231605 | FF2C3328 | FFE2C38A |
| colour 14 | FF5AA0B0 | FF2A9487 | FF20E6FF | FF4A7C74 | FF00F0FF | FF3F6B2E | FF3A7F93 | FF4E916B | FF5F817C | FF6F9A94 |
| accent 0 | FF6C7CFF | FF315FA8 | FFFF2E88 | FFC65A2E | FF00F0FF | FF7A3F1A | FF2F6D94 | FF9C5A1E | FF556247 | FFCC9D4C |
| accent 1 | FF38D9C4 | FF2A9487 | FF20E6FF | FF7A8C3A | FFFF3D81 | FF3F6B2E | FFCF9A3E | FF4E916B | FF9A6A42 | FFC4644A |
| accent 2 | FFE0B23A | FFD2A12B | FFFFD23E | FFD9A441 | FFFFC24B | FFA9791F | FF4F9E8C | FFCF9F34 | FF6F8F8A | FF8FAA62 |
| accent 3 | FFE06A8A | FFDF5D32 | FF8CFF5A | FF4A7C74 | FF8CFF5A | FF63432A | FF9C6B3F | FF6B4526 | FF7A6A4A | FF6F9A94 |
)";

// Turns the table into one list per row, found by the row's first cell, with the ten skins' values
// left at indices 0 to 9. A repeated key would overwrite the earlier row, which the row count in
// the test would reveal.
std::map<juce::String, juce::StringArray> parseTable()
{
    std::map<juce::String, juce::StringArray> rows;
    for (const auto& line : juce::StringArray::fromLines (skinTable))
    {
        if (! line.startsWith ("|"))
            continue;
        // Both outer bars are cut off first, otherwise they would add empty cells and shift the
        // indices. The empty set of quote characters matters: names such as Space Age '66 hold an
        // apostrophe that must stay plain text.
        auto cells = juce::StringArray::fromTokens (line.substring (1).upToLastOccurrenceOf ("|", false, false), "|", "");
        cells.trim();
        const auto key = cells[0];
        cells.remove (0);
        rows[key] = cells;
    }
    return rows;
}

juce::Colour hex (const juce::String& text)
{
    // The digits are alpha, red, green, blue. FF16151A is larger than a signed 32-bit integer
    // holds, so it is read as 64 bits and then narrowed to the unsigned type.
    return juce::Colour ((juce::uint32) text.getHexValue64());
}

TEST (SkinRegistry, TheTenSkinsMatchTheDesignTable)
{
    const auto rows = parseTable();
    const auto& skins = skinRegistry();
    ASSERT_EQ (skins.size(), 10u);
    ASSERT_EQ (rows.size(), 5u + 15u + 4u);

    for (int s = 0; s < 10; ++s)
    {
        const auto& skin = skins[(size_t) s];
        SCOPED_TRACE (skin.id.toStdString());
        // at() throws for a missing row, whereas a StringArray index past the end yields an empty
        // string, so a short row shows up as a mismatch.
        EXPECT_EQ (skin.id, rows.at ("id")[s]);
        EXPECT_EQ (skin.displayName, rows.at ("displayName")[s]);
        EXPECT_EQ (skin.fontFamily, rows.at ("fontFamily")[s]);
        EXPECT_EQ (skin.knobStyle, rows.at ("knobStyle")[s].getIntValue());
        EXPECT_EQ (skin.metric, rows.at ("metric")[s].getFloatValue());

        for (int c = 0; c < 15; ++c)
        {
            EXPECT_EQ (skin.colours[(size_t) c], hex (rows.at ("colour " + juce::String (c))[s])) << "colour " << c;
            EXPECT_TRUE (skin.colours[(size_t) c].isOpaque());
        }
        for (int a = 0; a < 4; ++a)
            EXPECT_EQ (skin.accents[(size_t) a], hex (rows.at ("accent " + juce::String (a))[s])) << "accent " << a;

        // Light skins have a light surface with dark text; the others the reverse.
        const bool light = s == 1 || s == 3 || s == 5 || s == 6 || s == 7 || s == 8;
        // Colour 2 is the surface and colour 4 the text on it. spaceAge66 pairs surface EEE9DC
        // with text 202A2B and counts as light; neonGrid86 pairs 160E22 with F4E8FF and does not.
        EXPECT_EQ (relativeLuminance (skin.colours[2]) > relativeLuminance (skin.colours[4]), light);
    }

    EXPECT_EQ (&skinRegistry(), &skins) << "built once";
    const SkinRecord blank;
    EXPECT_EQ (blank.metric, 6.0f);
    EXPECT_EQ (blank.knobStyle, 0);
    EXPECT_EQ (blank.fontFamily, "HankenGrotesk");
    EXPECT_EQ (blank.colours[14].getARGB(), 0u);
}

TEST (SkinRegistry, FindSkinFallsBackToTheFirstSkin)
{
    EXPECT_EQ (&defaultSkin(), &skinRegistry()[0]);
    EXPECT_EQ (defaultSkin().id, "tavoModern");
    EXPECT_EQ (&findSkin ("tavoSteel"), &skinRegistry()[6]);
    // Matching is exact: another case, a trailing space and an empty id miss and give the first
    // skin.
    for (const char* id : { "", "TavoSteel", "tavosteel", "tavoSteel ", "nothing" })
        EXPECT_EQ (&findSkin (id), &defaultSkin()) << id;
}

TEST (Contrast, RelativeLuminanceFollowsWcag2)
{
    EXPECT_DOUBLE_EQ (relativeLuminance (juce::Colour (0xFF000000)), 0.0);
    EXPECT_DOUBLE_EQ (relativeLuminance (juce::Colour (0xFFFFFFFF)), 1.0);
    EXPECT_NEAR (relativeLuminance (juce::Colour (0xFFFF0000)), 0.2126, 1e-12);
    EXPECT_NEAR (relativeLuminance (juce::Colour (0xFF00FF00)), 0.7152, 1e-12);
    EXPECT_NEAR (relativeLuminance (juce::Colour (0xFF0000FF)), 0.0722, 1e-12);
    // 0x80: ((128/255 + 0.055) / 1.055)^2.4; 0x0A lies on the linear segment: (10/255) / 12.92.
    EXPECT_NEAR (relativeLuminance (juce::Colour (0xFF808080)), 0.21586050011389926, 1e-12);
    // 10/255 is about 0.0392 and 11/255 about 0.0431, so 0x0A is the last channel value before the
    // power curve takes over. It covers the branch the grey above does not reach.
    EXPECT_NEAR (relativeLuminance (juce::Colour (0xFF0A0A0A)), 10.0 / 255.0 / 12.92, 1e-12);
    EXPECT_EQ (relativeLuminance (juce::Colour (0x00FFFFFF)), 1.0) << "alpha is ignored";
}

TEST (Contrast, ContrastRatioAndPicking)
{
    const juce::Colour black (0xFF000000), white (0xFFFFFFFF), grey (0xFF808080), darkGrey (0xFF404040);

    // (1 + 0.05) / (0 + 0.05) = 21, the largest possible ratio. Swapping two opaque colours
    // changes nothing.
    EXPECT_DOUBLE_EQ (contrastRatio (white, black), 21.0);
    EXPECT_DOUBLE_EQ (contrastRatio (black, white), 21.0);
    for (const auto& skin : skinRegistry())
        for (const auto& c : skin.colours)
            EXPECT_DOUBLE_EQ (contrastRatio (c, c), 1.0);
    // The first colour is blended over the second before measuring, so the argument order matters
    // once alpha is involved.
    EXPECT_DOUBLE_EQ (contrastRatio (juce::Colour (0x00FFFFFF), black), 1.0) << "transparent reads as the background";
    EXPECT_NEAR (contrastRatio (juce::Colour (0x80FFFFFF), black), contrastRatio (juce::Colour (0xFF808080), black), 0.05);

    EXPECT_NEAR (contrastRatio (black, grey), 5.32, 0.01);
    EXPECT_NEAR (contrastRatio (white, grey), 3.95, 0.01);

    // Nothing reaches 10:1: black or white, whichever contrasts more.
    const std::vector<juce::Colour> candidates { juce::Colour (0xFF707070), juce::Colour (0xFF909090) };
    // The fallback ignores the wanted ratio. Against 0x808080 black scores 5.32 and white 3.95, so
    // black wins; against 0x404040, with a luminance of about 0.051, white scores about 10.4 and
    // black about 2.
    EXPECT_EQ (pickContrastingColour (grey, 10.0, juce::Colour (0xFF888888), candidates), black);
    EXPECT_EQ (pickContrastingColour (darkGrey, 10.0, juce::Colour (0xFF888888), candidates), white);
    // The preferred colour first, then the candidates in order.
    EXPECT_EQ (pickContrastingColour (black, 4.5, white, { grey }), white);
    // Against black, 0x404040 scores about 2.0 and 0x101010 about 1.1, both under 4.5. Grey is the
    // first to pass with 5.32, so white is not considered although it scores 21.
    EXPECT_EQ (pickContrastingColour (black, 4.5, darkGrey, { juce::Colour (0xFF101010), grey, white }), grey);

    // The 3:1 test that decides whether the accent may draw the combo-box arrow.
    const auto accentOnSurface = [] (const char* id) {
        const auto& s = findSkin (id);
        return contrastRatio (s.colours[9], s.colours[2]);
    };
    // The margin over 3:1 is just 0.01, so a slight change to either colour of this skin would
    // flip the choice.
    EXPECT_NEAR (accentOnSurface ("spaceAge66"), 3.01, 0.005);
    EXPECT_GE (accentOnSurface ("spaceAge66"), 3.0);
    EXPECT_NEAR (accentOnSurface ("driftwood77"), 2.67, 0.005);
    EXPECT_NEAR (accentOnSurface ("tavoBronze"), 1.72, 0.005);
}

} // namespace
} // namespace tavo_ui
