#pragma once

#include "tavo_ui/lookandfeel/TavoLookAndFeel.h"

namespace kestrilon
{

/** The instrument editor's look-and-feel: the shared skinned one, with every combo box writing its
    text at 13 units in the skin's embedded face, whatever the box's height. The editor owns one,
    sets its UI scale in resized and swaps skins with setSkin. Message thread only. */
class SheetLookAndFeel : public tavo_ui::TavoLookAndFeel
{
public:
    /** Takes the skin over. */
    explicit SheetLookAndFeel (tavo_ui::SkinRecord skin);

    /** The embedded plain font at 13 units: built at min (0.85 x box height, 16), then set to 13. */
    juce::Font getComboBoxFont (juce::ComboBox& box) override;

    static constexpr float comboTextHeight = 13.0f;
};

} // namespace kestrilon
