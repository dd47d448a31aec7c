// The editor's look-and-feel (combo text at 13 units in the skin's face), its role colours per skin,
// and the hold-to-scrape button.

#include "instrument/ScrapeHoldButton.h"
#include "instrument/SheetLookAndFeel.h"
#include "instrument/SheetSkinColours.h"
#include "tests/support/GuiTestSupport.h"

#include <gtest/gtest.h>

#include <vector>

namespace kestrilon
{
namespace
{

TEST (SheetLookAndFeel, ComboTextIsThirteenUnitsInTheSkinsFaceAtAnyBoxHeight)
{
    for (const char* skinId : { "tavoModern", "neonGrid86", "brasswork", "nightwire" })
    {
        SheetLookAndFeel laf (tavo_ui::findSkin (skinId));
        const auto face = laf.getEmbeddedTypeface();
        ASSERT_NE (face, nullptr) << skinId;
        for (int boxHeight : { 0, 12, 24, 40, 90 })
        {
            juce::ComboBox box;
            box.setSize (142, boxHeight);
            const auto font = laf.getComboBoxFont (box);
            EXPECT_FLOAT_EQ (font.getHeight(), 13.0f) << skinId << " box " << boxHeight;
            EXPECT_FALSE (font.isBold());
            EXPECT_EQ (font.getTypefacePtr(), face) << skinId << " box " << boxHeight;
        }
    }
}

TEST (SheetLookAndFeel, ComboBoxOfTheEditorDrawsItsTextInTheSkin)
{
    // A 40-unit box still writes 13-unit text: the glyphs' ink spans about the font's cap height,
    // far less than the 34 px the shared look-and-feel would use.
    SheetLookAndFeel laf (tavo_ui::findSkin ("tavoModern"));
    juce::ComboBox box;
    box.setLookAndFeel (&laf);
    box.setBounds (0, 0, 200, 40);
    box.addItem ("Thunder Sheet", 1);
    box.setSelectedId (1, juce::dontSendNotification);
    const auto image = test::paintToImage (box, 1.0f, laf.skin.colours[0]);
    test::ImageOnFailure keep (image, "combo");

    const auto text = laf.skin.colours[4];
    int top = image.getHeight(), bottom = -1;
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 4; x < 120; ++x)
            if (test::coloursNear (image.getPixelAt (x, y), text, 40))
            {
                top = juce::jmin (top, y);
                bottom = juce::jmax (bottom, y);
            }
    ASSERT_GE (bottom, top) << "no text drawn";
    EXPECT_GE (bottom - top + 1, 7);
    EXPECT_LE (bottom - top + 1, 14);
    box.setLookAndFeel (nullptr);
}

struct SkinRoleRow
{
    const char* skinId;
    juce::uint32 lightenedAccent, helpText, updateText, text;
};

// Worked out by hand from the skins' colours with the WCAG 2 contrast formula: "?" falls back to
// colour 6 wherever the lightened accent is too weak on the button, the update text and the
// labels keep their preferred colours in all ten skins.
const SkinRoleRow skinRoleRows[] = {
    { "tavoModern", 0xFF9D92FF, 0xFF9D92FF, 0xFFCBC8D4, 0xFFE8E6EF },
    { "spaceAge66", 0xFFE78767, 0xFF141C1D, 0xFF202A2B, 0xFF202A2B },
    { "neonGrid86", 0xFFFF64A6, 0xFFFF64A6, 0xFFF4E8FF, 0xFFF4E8FF },
    { "driftwood77", 0xFFDD8F58, 0xFF1A120B, 0xFF2A1F16, 0xFFEFE4C8 },
    { "nightwire", 0xFF42F3FF, 0xFF42F3FF, 0xFFD7F6FF, 0xFFD7F6FF },
    { "brasswork", 0xFF9C7055, 0xFF1A1109, 0xFF241812, 0xFFF1DFC1 },
    { "tavoSteel", 0xFF6492AF, 0xFF0E1216, 0xFF191F24, 0xFFD4DCE2 },
    { "tavoBronze", 0xFFB58458, 0xFF140E04, 0xFF211809, 0xFFE7D1A0 },
    { "tavoMineral", 0xFF818A76, 0xFF1B2018, 0xFF2C3328, 0xFFE8E4D9 },
    { "tavoRosewood", 0xFFD9B67A, 0xFFD9B67A, 0xFFEADFCD, 0xFFEADFCD },
};

TEST (SheetSkinColours, RoleColoursOfTheTenSkins)
{
    ASSERT_EQ (tavo_ui::skinRegistry().size(), std::size (skinRoleRows));
    for (const auto& row : skinRoleRows)
    {
        const auto& skin = tavo_ui::findSkin (row.skinId);
        ASSERT_EQ (skin.id, juce::String (row.skinId));
        const auto roles = sheetSkinColours (skin);
        SCOPED_TRACE (row.skinId);
        EXPECT_EQ (lightenedAccent (skin).getARGB(), row.lightenedAccent);
        EXPECT_EQ (roles.helpText.getARGB(), row.helpText);
        EXPECT_EQ (roles.updateText.getARGB(), row.updateText);
        EXPECT_EQ (roles.text.getARGB(), row.text);
        EXPECT_EQ (sheetTextColour (skin), roles.text);
        EXPECT_EQ (roles.title, skin.colours[7]);
        EXPECT_EQ (roles.version, skin.colours[8]);
        EXPECT_EQ (roles.updateStatus, skin.colours[8]);
        EXPECT_EQ (roles.helpButton, skin.colours[2]);
        EXPECT_EQ (roles.updateButton, skin.colours[2]);
        EXPECT_EQ (roles.viewMarker.getARGB(), 0xff0e1116u);
    }
}

TEST (SheetSkinColours, LabelsFallBackToStrongTextThenToBlackOrWhite)
{
    auto skin = tavo_ui::findSkin ("tavoModern");
    skin.colours[0] = juce::Colour (0xff808080);
    skin.colours[7] = juce::Colour (0xff8a8a8a); // too close to the background
    skin.colours[6] = juce::Colour (0xff000000);
    EXPECT_EQ (sheetSkinColours (skin).text, skin.colours[6]);

    skin.colours[6] = juce::Colour (0xff909090); // too weak as well: black beats white on mid grey
    EXPECT_EQ (sheetSkinColours (skin).text, juce::Colours::black);
    skin.colours[0] = juce::Colour (0xff202020);
    skin.colours[7] = skin.colours[6] = juce::Colour (0xff303030);
    EXPECT_EQ (sheetSkinColours (skin).text, juce::Colours::white);
}

TEST (SheetSkinColours, LightenedAccentTruncatesAndKeepsAlpha)
{
    auto skin = tavo_ui::findSkin ("tavoModern");
    skin.colours[9] = juce::Colour ((juce::uint8) 0, (juce::uint8) 255, (juce::uint8) 100, (juce::uint8) 0x80);
    const auto lightened = lightenedAccent (skin);
    EXPECT_EQ (lightened.getRed(), 66);    // 255 - 255 x 0.7407407 = 66.1
    EXPECT_EQ (lightened.getGreen(), 255);
    EXPECT_EQ (lightened.getBlue(), 140);  // 255 - 155 x 0.7407407 = 140.19
    EXPECT_EQ (lightened.getAlpha(), 0x80);
}

TEST (ScrapeHoldButton, ReportsPressDragOutDragInAndRelease)
{
    // The states juce::Button passes through for a hover, a press, a drag out of the button and
    // back in, and the release over it. (Driving them with the mouse would need the real X pointer
    // moved, since the button asks the server whether it is over it, on a display other tests share.)
    ScrapeHoldButton button;
    std::vector<bool> reports;
    button.onHoldChanged = [&] (bool held) { reports.push_back (held); };
    using B = juce::Button;
    for (auto state : { B::buttonOver, B::buttonDown, B::buttonDown, B::buttonNormal, B::buttonNormal, B::buttonDown,
                        B::buttonOver, B::buttonNormal })
        button.setState (state);
    EXPECT_EQ (reports, (std::vector<bool> { true, false, true, false }));
    EXPECT_FALSE (button.isHeld());
}

TEST (ScrapeHoldButton, DestroyingAHeldButtonReportsNothing)
{
    int calls = 0;
    {
        ScrapeHoldButton button;
        button.onHoldChanged = [&] (bool) { ++calls; };
        button.setState (juce::Button::buttonDown);
        EXPECT_TRUE (button.isHeld());
    }
    EXPECT_EQ (calls, 1);
}

} // namespace
} // namespace kestrilon
