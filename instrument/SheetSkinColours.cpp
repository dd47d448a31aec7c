/*
 * Maps a skin's numbered palette to the editor's colour roles. Two text roles sit on the colour 2
 * fill and one on colour 0, so these go through readableOn for contrast, while the other skin
 * colours are taken as they are. The view marker is fixed and ignores the skin.
 */
#include "instrument/SheetSkinColours.h"

namespace kestrilon
{

juce::Colour readableOn (juce::Colour background, juce::Colour preferred, juce::Colour fallback)
{
    return tavo_ui::pickContrastingColour (background, 4.5, preferred, { fallback });
}

juce::Colour sheetTextColour (const tavo_ui::SkinRecord& skin)
{
    return readableOn (skin.colours[0], skin.colours[7], skin.colours[6]);
}

juce::Colour lightenedAccent (const tavo_ui::SkinRecord& skin)
{
    const auto accent = skin.colours[9];
    // The cast drops the fraction: 0 gives 66.1 and becomes 66, while 255 stays 255.
    const auto lighten = [] (juce::uint8 v) { return (juce::uint8) (int) (255.0 - (255.0 - v) * 0.7407407); };
    return juce::Colour (lighten (accent.getRed()), lighten (accent.getGreen()), lighten (accent.getBlue()),
                         accent.getAlpha());
}

SheetSkinColours sheetSkinColours (const tavo_ui::SkinRecord& skin)
{
    const auto& c = skin.colours;
    SheetSkinColours roles;
    roles.title = c[7];
    roles.version = c[8];
    roles.helpButton = c[2];
    roles.helpText = readableOn (c[2], lightenedAccent (skin), c[6]);
    roles.updateButton = c[2];
    roles.updateText = readableOn (c[2], c[4], c[6]);
    roles.updateStatus = c[8];
    roles.text = sheetTextColour (skin);
    roles.viewMarker = juce::Colour (0xff0e1116);
    return roles;
}

} // namespace kestrilon
