/*
 * Combo boxes take the shared look-and-feel's embedded font, whose height is then replaced by one
 * fixed value.
 */
#include "instrument/SheetLookAndFeel.h"

namespace kestrilon
{

SheetLookAndFeel::SheetLookAndFeel (tavo_ui::SkinRecord skinRecord)
    : TavoLookAndFeel (std::move (skinRecord))
{
}

juce::Font SheetLookAndFeel::getComboBoxFont (juce::ComboBox& box)
{
    auto font = getEmbeddedFont (juce::jmin (0.85f * (float) box.getHeight(), 16.0f));
    font.setHeight (comboTextHeight);
    return font;
}

} // namespace kestrilon
