/*
 * Follows a font from the key in a skin to the drawn glyph: key to family, family to embedded
 * file, file to typeface, and typeface to the fonts a TavoLookAndFeel hands to controls. Most
 * checks run over one table of keys and names. Typeface pointers are compared to show that a
 * look-and-feel keeps one face per family and weight, while pixel counts show that the face is
 * really the one drawn.
 */
#include "tavo_ui/lookandfeel/TavoLookAndFeel.h"
#include "tests/support/GuiTestSupport.h"

#include <gtest/gtest.h>

namespace tavo_ui
{
namespace
{

using kestrilon::test::countDifferingPixels;
using kestrilon::test::ImageOnFailure;

// The first string is the key stored in a skin's fontFamily, the second the name the loaded
// typeface reports. They can differ by a space, so neither can stand in for the other.
const std::pair<const char*, const char*> families[] = {
    { "HankenGrotesk", "Hanken Grotesk" }, { "JosefinSans", "Josefin Sans" }, { "Orbitron", "Orbitron" },
    { "Bitter", "Bitter" },                { "ChakraPetch", "Chakra Petch" }, { "EBGaramond", "EB Garamond" },
};

// Changes only the font key in a copy of the default skin, so the default record stays as it is
// and later differences come from the font.
SkinRecord skinWithFamily (const juce::String& key)
{
    SkinRecord skin = defaultSkin();
    skin.fontFamily = key;
    return skin;
}

// Black text on white in the font, as an image.
juce::Image inkOf (const juce::String& text, const juce::Font& font, int width = 240, int height = 40)
{
    // Size and ground are the same for each call with default arguments, so two results can be
    // compared pixel by pixel. An empty text gives the bare ground.
    juce::Image image (juce::Image::ARGB, width, height, true, juce::SoftwareImageType());
    juce::Graphics g (image);
    g.fillAll (juce::Colours::white);
    g.setColour (juce::Colours::black);
    g.setFont (font);
    g.drawText (text, image.getBounds(), juce::Justification::centredLeft, false);
    return image;
}

TEST (EmbeddedFonts, EveryFamilyLoadsItsRegularAndBoldFiles)
{
    for (const auto& [key, name] : families)
    {
        SCOPED_TRACE (key);
        const auto family = fontFamilyForKey (key);
        EXPECT_EQ (fontFamilyName (family), name);
        for (bool bold : { false, true })
        {
            const auto file = embeddedFontFile (family, bold);
            ASSERT_NE (file.data, nullptr);
            // The lower bound of 10000 bytes catches an empty or stub resource before a typeface
            // is made from it.
            EXPECT_GT (file.size, 10000u);
            const auto face = createTypefaceFromFontFile (file);
            ASSERT_NE (face, nullptr);
            EXPECT_EQ (face->getName(), name);
            EXPECT_EQ (face->getStyle(), bold ? "Bold" : "Regular");
        }
        // Catches one file being used for both weights, where the pointers would be equal.
        EXPECT_NE (embeddedFontFile (family, false).data, embeddedFontFile (family, true).data);
    }
    // Keys must match exactly: a trailing space is enough to lose Orbitron. Any of these keys ends
    // at the same fallback family, so a skin with a bad key still gets a usable face.
    for (const char* unknown : { "", "hankengrotesk", "Orbitron ", "Helvetica" })
        EXPECT_EQ (fontFamilyForKey (unknown), FontFamily::hankenGrotesk) << unknown;
}

TEST (EmbeddedFonts, BytesThatMakeNoFaceCountAsAFailedLoad)
{
    // JUCE 7.0.5 on Linux crashes on such bytes, so they never reach it.
    const char garbage[] = "this is no TrueType file, only text that FreeType will refuse";
    // The result is a null pointer, not an exception or a substitute face. sizeof counts the
    // closing zero of the string too, which makes no difference to the refusal.
    EXPECT_EQ (createTypefaceFromFontFile ({ garbage, sizeof (garbage) }), nullptr);
    EXPECT_EQ (createTypefaceFromFontFile ({ nullptr, 0 }), nullptr);
}

TEST (EmbeddedFonts, EachFamilyLoadsOncePerLookAndFeel)
{
    TavoLookAndFeel lf (defaultSkin());
    // These counted pointers keep both faces alive for the whole test. A face that was dropped and
    // loaded again would therefore get another address, and the comparisons below would notice it.
    const auto regular = lf.getEmbeddedTypeface (false);
    const auto bold = lf.getEmbeddedTypeface (true);
    ASSERT_NE (regular, nullptr);
    ASSERT_NE (bold, nullptr);
    EXPECT_NE (regular, bold);
    EXPECT_EQ (lf.getEmbeddedTypeface (false), regular);
    EXPECT_EQ (lf.getEmbeddedTypeface (true), bold);

    // Switching skins keeps the slots: coming back gives the same object.
    lf.setSkin (findSkin ("brasswork"));
    const auto garamond = lf.getEmbeddedTypeface (false);
    EXPECT_EQ (garamond->getName(), "EB Garamond");
    lf.setSkin (defaultSkin());
    EXPECT_EQ (lf.getEmbeddedTypeface (false), regular);

    // No cache shared between instances (each plug-in instance has its own).
    TavoLookAndFeel other (defaultSkin());
    EXPECT_NE (other.getEmbeddedTypeface (false), regular);
    EXPECT_EQ (other.getEmbeddedTypeface (false)->getName(), regular->getName());
}

// Only the bold flag of the requested font selects the face; height and typeface name do not. An
// unknown key in the skin goes through the same call and ends at Hanken Grotesk.
TEST (EmbeddedFonts, GetTypefaceForFontPicksTheWeightOfTheFont)
{
    for (const auto& [key, name] : families)
    {
        SCOPED_TRACE (key);
        TavoLookAndFeel lf (skinWithFamily (key));
        const auto plain = lf.getTypefaceForFont (juce::Font (15.0f));
        ASSERT_NE (plain, nullptr);
        EXPECT_EQ (plain->getName(), name);
        EXPECT_EQ (lf.getTypefaceForFont (juce::Font ("Whatever Sans", 11.0f, juce::Font::plain)), plain)
            << "the font's own name is not consulted; a plain font gets the same face again";
        const auto bold = lf.getTypefaceForFont (juce::Font (15.0f, juce::Font::bold));
        EXPECT_EQ (bold->getName(), name);
        EXPECT_EQ (bold->getStyle(), "Bold");
    }
    TavoLookAndFeel unknown (skinWithFamily ("NoSuchFamily"));
    EXPECT_EQ (unknown.getTypefaceForFont (juce::Font (15.0f))->getName(), "Hanken Grotesk");
}

TEST (EmbeddedFonts, EmbeddedFontsKeepTheirFaceAndBoldRendersBold)
{
    for (const auto& [key, name] : families)
    {
        SCOPED_TRACE (key);
        TavoLookAndFeel lf (skinWithFamily (key));
        const auto regular = lf.getEmbeddedFont (20.0f);
        const auto bold = lf.getEmbeddedFont (20.0f, true);
        EXPECT_EQ (regular.getTypefaceName(), name);
        EXPECT_EQ (regular.getHeight(), 20.0f);
        EXPECT_FALSE (regular.isBold());
        EXPECT_EQ (bold.getTypefaceName(), name);
        EXPECT_TRUE (bold.isBold());
        // The font must carry the look-and-feel's own typeface object. A matching name alone would
        // not show that, since a font can name a family that JUCE then looks up elsewhere.
        EXPECT_EQ (regular.getTypefacePtr(), lf.getEmbeddedTypeface (false));
        EXPECT_EQ (bold.getTypefacePtr(), lf.getEmbeddedTypeface (true));

        // The bold file really is heavier: more ink for the same text.
        const auto regularInk = inkOf ("Plate Decay 440", regular);
        const auto boldInk = inkOf ("Plate Decay 440", bold);
        ImageOnFailure keepRegular (regularInk, "regular"), keepBold (boldInk, "bold");
        // Text drawn over the same ground differs from this image only where there is ink, so the
        // counts below measure ink.
        const auto blank = inkOf ("", regular);
        const int regularPixels = countDifferingPixels (regularInk, blank, 60);
        const int boldPixels = countDifferingPixels (boldInk, blank, 60);
        EXPECT_GT (regularPixels, 50);
        // Bold needs more than a tenth extra: with 1000 regular pixels it must exceed 1100. A
        // regular face merely labelled bold would fail here.
        EXPECT_GT (boldPixels, regularPixels + regularPixels / 10);
    }
}

TEST (EmbeddedFonts, FontsHandedToControlsNameTheSkinsFamily)
{
    for (const auto& [key, name] : families)
    {
        SCOPED_TRACE (key);
        TavoLookAndFeel lf (skinWithFamily (key));
        juce::Label label ("label", "Decay");
        // The label starts with a bold 14 pixel font that names no embedded family. Only the
        // family may be replaced; weight and height are checked at the end of the loop.
        label.setFont (juce::Font (14.0f, juce::Font::bold));
        juce::ComboBox box;
        box.setSize (120, 24);
        juce::TextButton button ("Save");
        juce::Slider slider;
        juce::MenuBarComponent menuBar;
        menuBar.setSize (200, 20);

        const juce::Font handedOut[] = {
            lf.getLabelFont (label),      lf.getComboBoxFont (box),       lf.getPopupMenuFont(),
            lf.getMenuBarFont (menuBar, 0, "File"), lf.getTextButtonFont (button, 24),
            lf.getAlertWindowTitleFont(), lf.getAlertWindowMessageFont(), lf.getAlertWindowFont(),
            lf.getSliderPopupFont (slider),
        };
        for (const auto& font : handedOut)
        {
            // The first check reads the name in the font description, the second the face it
            // resolves to. Both have to agree, or a control would draw in another face than its
            // font claims.
            EXPECT_EQ (font.getTypefaceName(), name);
            EXPECT_EQ (font.getTypefacePtr()->getName(), name);
        }
        EXPECT_TRUE (lf.getLabelFont (label).isBold()) << "the label's weight is kept";
        EXPECT_EQ (lf.getLabelFont (label).getHeight(), 14.0f);
        EXPECT_TRUE (lf.getAlertWindowTitleFont().isBold());
    }
}

TEST (EmbeddedFonts, ALabelDrawsInTheEmbeddedFaceNotJucesDefault)
{
    TavoLookAndFeel lf (findSkin ("neonGrid86"));
    juce::Label label ("label", "Plate Size 1.25 m");
    // The text colour is set on the label itself, before and after the look-and-feel changes,
    // because a component's own colour wins over that of the look-and-feel. Both images are thus
    // white text and differ by the face.
    label.setColour (juce::Label::textColourId, juce::Colours::white);
    label.setFont (juce::Font (18.0f));
    label.setSize (220, 30);
    const auto framework = kestrilon::test::paintToImage (label);
    label.setLookAndFeel (&lf);
    label.setColour (juce::Label::textColourId, juce::Colours::white);
    const auto embedded = kestrilon::test::paintToImage (label);
    label.setLookAndFeel (nullptr);
    ImageOnFailure keepFramework (framework, "framework"), keepEmbedded (embedded, "embedded");
    EXPECT_GT (countDifferingPixels (framework, embedded, 40), 100);
}

TEST (EmbeddedFonts, PopupMenuSectionHeadingsUseTheBoldEmbeddedFace)
{
    // JUCE draws a heading ("Factory", "Saved", "Zoom") in a boldened copy of the menu font, which
    // drops the typeface and falls back to JUCE's face. The font the heading leaves in the context
    // is the one it was drawn with (pixels would not tell: JUCE caches glyphs by font description).
    for (const auto& [key, name] : families)
    {
        SCOPED_TRACE (key);
        TavoLookAndFeel lf (skinWithFamily (key));
        for (const float scale : { 1.0f, 2.0f })
        {
            lf.uiScale = scale;
            juce::Image image (juce::Image::ARGB, 200, 40, true, juce::SoftwareImageType());
            juce::Graphics g (image);
            lf.drawPopupMenuSectionHeader (g, image.getBounds(), "Factory");
            // This works only while the method leaves its font set in the context. Saving and
            // restoring the graphics state inside it would bring the earlier font back and fail
            // the test.
            const auto font = g.getCurrentFont();
            EXPECT_EQ (font.getTypefacePtr(), lf.getEmbeddedTypeface (true));
            EXPECT_EQ (font.getTypefacePtr()->getName(), name);
            EXPECT_FLOAT_EQ (font.getHeight(), lf.getPopupMenuFont().getHeight());
            EXPECT_GT (countDifferingPixels (image, juce::Image (juce::Image::ARGB, 200, 40, true), 40), 20) << "drawn";
        }
    }
}

TEST (EmbeddedFonts, TheFreeHelperFollowsTheComponentsLookAndFeel)
{
    TavoLookAndFeel lf (findSkin ("driftwood77"));
    juce::Component editor, view;
    editor.addAndMakeVisible (view);
    // Set on the parent only, so the helper has to find it through the view's chain of parents.
    editor.setLookAndFeel (&lf);

    const auto font = embeddedFont (view, 12.0f);
    EXPECT_EQ (font.getTypefaceName(), "Bitter");
    EXPECT_EQ (font.getHeight(), 12.0f);
    EXPECT_EQ (font.getTypefacePtr(), lf.getEmbeddedTypeface (false));
    EXPECT_EQ (embeddedFont (view, 12.0f, true).getTypefacePtr(), lf.getEmbeddedTypeface (true));

    // Outside a TavoLookAndFeel: the default skin's face, still embedded, never JUCE's default.
    juce::Component loose;
    const auto fallback = embeddedFont (loose, 12.0f, true);
    EXPECT_EQ (fallback.getTypefaceName(), "Hanken Grotesk");
    EXPECT_TRUE (fallback.isBold());
    editor.setLookAndFeel (nullptr);
}

} // namespace
} // namespace tavo_ui
