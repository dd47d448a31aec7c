/*
 * Checks how a skin's fifteen colours become the colours that JUCE components and dialogs use.
 * schemeTable pairs each colour id with a rule that computes its expected value from a skin, and
 * the first tests run that table against TavoLookAndFeel, both freshly built and after setSkin.
 * Later tests measure the derived colours by contrast ratio: accents that carry white text, and
 * dialog texts on their surface. The last one follows skinFor through parent, child and foreign
 * look and feels.
 */
#include "tavo_ui/lookandfeel/TavoLookAndFeel.h"

#include <gtest/gtest.h>

#include <functional>

namespace tavo_ui
{
namespace
{

using Colours = std::array<juce::Colour, 15>;

// The colour ids a skin writes and where each takes its colour from.
struct SchemeEntry
{
    int colourId;
    const char* name;
    // A function rather than a colour, so that one table serves each skin, including one passed to
    // setSkin later.
    std::function<juce::Colour (const SkinRecord&)> expected;
};

std::function<juce::Colour (const SkinRecord&)> colour (int index)
{
    // The index is captured by value because the returned function outlives this call.
    return [index] (const SkinRecord& s) { return s.colours[(size_t) index]; };
}

juce::Colour fixed (juce::uint32 argb) { return juce::Colour (argb); }

const std::vector<SchemeEntry>& schemeTable()
{
    static const std::vector<SchemeEntry> table {
        { juce::Slider::rotarySliderFillColourId, "rotarySliderFill", colour (9) },
        { juce::Slider::rotarySliderOutlineColourId, "rotarySliderOutline", colour (12) },
        { juce::Slider::thumbColourId, "thumb", colour (13) },
        { juce::Slider::textBoxTextColourId, "textBoxText", colour (4) },
        { juce::Slider::textBoxBackgroundColourId, "textBoxBackground", [] (const SkinRecord&) { return fixed (0); } },
        { juce::Slider::textBoxOutlineColourId, "textBoxOutline", [] (const SkinRecord&) { return fixed (0); } },
        { juce::Slider::textBoxHighlightColourId, "textBoxHighlight", colour (9) },
        { juce::Label::textColourId, "labelText", colour (4) },
        { juce::ComboBox::backgroundColourId, "comboBackground", colour (2) },
        { juce::ComboBox::textColourId, "comboText", colour (4) },
        { juce::ComboBox::outlineColourId, "comboOutline", colour (3) },
        { juce::ComboBox::arrowColourId, "comboArrow",
          [] (const SkinRecord& s) { return contrastRatio (s.colours[9], s.colours[2]) >= 3.0 ? s.colours[9] : s.colours[4]; } },
        { juce::PopupMenu::backgroundColourId, "popupBackground", colour (2) },
        { juce::PopupMenu::textColourId, "popupText", colour (4) },
        { juce::PopupMenu::highlightedBackgroundColourId, "popupHighlight", [] (const SkinRecord& s) { return accentForWhiteText (s); } },
        { juce::PopupMenu::highlightedTextColourId, "popupHighlightText", [] (const SkinRecord&) { return fixed (0xFFFFFFFF); } },
        { juce::PopupMenu::headerTextColourId, "popupHeaderText",
          [] (const SkinRecord& s) { return pickContrastingColour (s.colours[2], 4.5, s.colours[5], { s.colours[4] }); } },
        { juce::TooltipWindow::backgroundColourId, "tooltipBackground", colour (2) },
        { juce::TooltipWindow::textColourId, "tooltipText", colour (6) },
        { juce::TooltipWindow::outlineColourId, "tooltipOutline", colour (3) },
    };
    return table;
}

TEST (LookAndFeelColours, EverySkinWritesItsTwentyColourIds)
{
    // The loops below only visit rows that exist, so a dropped row would go unnoticed without this
    // count.
    ASSERT_EQ (schemeTable().size(), 20u);
    for (const auto& skin : skinRegistry())
    {
        SCOPED_TRACE (skin.id.toStdString());
        TavoLookAndFeel lf (skin);
        EXPECT_EQ (lf.skin.id, skin.id);
        EXPECT_EQ (lf.uiScale, 1.0f);
        for (const auto& entry : schemeTable())
            EXPECT_EQ (lf.findColour (entry.colourId), entry.expected (skin)) << entry.name;
    }
}

TEST (LookAndFeelColours, SetSkinRewritesTheSchemeOnTheSameObject)
{
    TavoLookAndFeel lf (findSkin ("tavoModern"));
    const auto* before = &lf;
    lf.setSkin (findSkin ("driftwood77"));
    EXPECT_EQ (&lf, before);
    EXPECT_EQ (lf.skin.id, "driftwood77");
    for (const auto& entry : schemeTable())
        EXPECT_EQ (lf.findColour (entry.colourId), entry.expected (findSkin ("driftwood77"))) << entry.name;

    // A skin built by hand is taken as it is: its colours, not a registry entry's.
    SkinRecord custom = findSkin ("nightwire");
    custom.id = "custom";
    custom.colours[4] = juce::Colour (0xFF123456);
    lf.setSkin (custom);
    EXPECT_EQ (lf.findColour (juce::Label::textColourId), juce::Colour (0xFF123456));
}

TEST (LookAndFeelColours, ComboArrowAndPopupHighlightPerSkin)
{
    struct Case { const char* id; juce::uint32 highlight; bool accentArrow; };
    const Case cases[] = {
        { "tavoModern", 0xFF695CDA, true },  { "spaceAge66", 0xFFAF4926, true },   { "neonGrid86", 0xFFC9236A, true },
        { "driftwood77", 0xFFA55217, false }, { "nightwire", 0xFF00757D, true },   { "brasswork", 0xFF7A3F1A, true },
        { "tavoSteel", 0xFF2F6D94, true },    { "tavoBronze", 0xFF9C5A1E, false }, { "tavoMineral", 0xFF556247, true },
        { "tavoRosewood", 0xFF896932, true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.id);
        const auto& skin = findSkin (c.id);
        ASSERT_EQ (skin.id, c.id);
        TavoLookAndFeel lf (skin);
        // schemeTable gets its expected highlight from accentForWhiteText itself and would follow
        // a change in that function. The literal values here would not, so they catch a shift in
        // the derived colour.
        EXPECT_EQ (lf.findColour (juce::PopupMenu::highlightedBackgroundColourId).getARGB(), c.highlight);
        // The arrow takes the accent only where it reaches a contrast of 3.0 on the box
        // background. In driftwood77 and tavoBronze it does not, so the text colour is used.
        EXPECT_EQ (lf.findColour (juce::ComboBox::arrowColourId), c.accentArrow ? skin.colours[9] : skin.colours[4]);
    }
}

// The number of 0.08 darkenings that lead from one colour to another, or -1.
int darkeningsBetween (juce::Colour from, juce::Colour to)
{
    // The steps are repeated one by one because each result is cut to whole channel values: 200
    // becomes 185, then 171. One larger darkening could miss the target by a level, and the
    // comparison is exact. Equal colours give 0.
    for (int i = 0; i <= 48; ++i, from = from.darker (0.08f))
        if (from == to)
            return i;
    return -1;
}

TEST (LookAndFeelColours, AccentsForWhiteTextAreDarkenedUntilWhiteReadsOnThem)
{
    // Entries follow the order of skinRegistry(), one for each skin, so adding or moving a skin
    // means changing this list as well. A 0 means the accent is used as it is.
    const int darkenings[] = { 2, 3, 3, 3, 9, 0, 0, 0, 0, 5 };
    const auto white = juce::Colours::white;
    for (size_t s = 0; s < skinRegistry().size(); ++s)
    {
        const auto& skin = skinRegistry()[s];
        SCOPED_TRACE (skin.id.toStdString());
        const auto forText = accentForWhiteText (skin);
        EXPECT_EQ (darkeningsBetween (skin.colours[9], forText), darkenings[s]);
        EXPECT_GE (contrastRatio (white, forText), 5.0);

        // The button fill is a darkened colour whose 0.9-saturation variant carries white text,
        // and one step less would not do.
        const auto fill = accentForOnButton (skin);
        // Counted from forText, not from the skin's accent, so 0 means the text accent already
        // works as a button fill.
        const int steps = darkeningsBetween (forText, fill);
        ASSERT_GE (steps, 0) << "the fill is accentForWhiteText darkened, not desaturated";
        EXPECT_GE (contrastRatio (white, fill.withMultipliedSaturation (0.9f)), 5.0);
        if (steps > 0)
        {
            juce::Colour previous = forText;
            // Stops one step short of the fill: with steps at 3 it darkens twice. That colour must
            // still fail, which proves that the fill is no darker than needed.
            for (int i = 1; i < steps; ++i)
                previous = previous.darker (0.08f);
            EXPECT_LT (contrastRatio (white, previous.withMultipliedSaturation (0.9f)), 5.0);
        }
        EXPECT_EQ (accentFillForWhiteText (skin), fill);
    }
}

TEST (LookAndFeelColours, DialogColoursReadOnTheSurface)
{
    for (const auto& skin : skinRegistry())
    {
        SCOPED_TRACE (skin.id.toStdString());
        const auto dc = dialogColours (skin);
        EXPECT_EQ (dc.background, skin.colours[2]);
        EXPECT_EQ (dc.outline, skin.colours[3]);
        // 4.5 applies to all four texts, whether the skin's own colour was kept or another was
        // picked.
        for (auto text : { dc.strongText, dc.text, dc.secondaryText, dc.accentText })
            EXPECT_GE (contrastRatio (text, dc.background), 4.5);
        // Colours that already read are kept.
        const std::pair<juce::Colour, juce::Colour> keptWhenReadable[] = {
            { skin.colours[6], dc.strongText }, { skin.colours[4], dc.text },
            { skin.colours[5], dc.secondaryText }, { skin.colours[9], dc.accentText },
        };
        // Each pair holds the skin's own colour and the one chosen for the dialog. Pairs whose own
        // colour falls short are passed over here, since the check above covers their contrast.
        for (const auto& [preferred, picked] : keptWhenReadable)
        {
            if (contrastRatio (preferred, dc.background) >= 4.5)
            {
                EXPECT_EQ (picked, preferred);
            }
        }
    }

    // A secondary text that does not read is nudged away from the background: brighter on a dark
    // surface, darker on a light one.
    SkinRecord dark = findSkin ("tavoModern");
    // A shade just above the surface colour cannot reach 4.5, which forces the adjustment whatever
    // the skin's real secondary colour is.
    dark.colours[5] = dark.colours[2].brighter (0.1f);
    const auto darkDc = dialogColours (dark);
    EXPECT_GE (contrastRatio (darkDc.secondaryText, dark.colours[2]), 4.5);
    EXPECT_GT (darkDc.secondaryText.getPerceivedBrightness(), dark.colours[5].getPerceivedBrightness());
    // The result has to be an adjusted secondary colour, not the main text colour put in its
    // place, or the two would look alike.
    EXPECT_NE (darkDc.secondaryText, darkDc.text);

    SkinRecord light = findSkin ("spaceAge66");
    light.colours[9] = light.colours[2].darker (0.05f);
    const auto lightDc = dialogColours (light);
    EXPECT_GE (contrastRatio (lightDc.accentText, light.colours[2]), 4.5);
    EXPECT_LT (lightDc.accentText.getPerceivedBrightness(), light.colours[9].getPerceivedBrightness());
}

TEST (LookAndFeelColours, SkinForReadsTheEffectiveLookAndFeel)
{
    juce::Component plain;
    // Addresses are compared because skinFor returns a reference: without a TavoLookAndFeel in
    // effect it must be the shared default record itself, not an equal copy.
    EXPECT_EQ (&skinFor (plain), &defaultSkin());

    TavoLookAndFeel lf (findSkin ("brasswork"));
    juce::Component parent, child;
    parent.addAndMakeVisible (child);
    parent.setLookAndFeel (&lf);
    EXPECT_EQ (&skinFor (child), &lf.skin) << "inherited from the parent";
    EXPECT_EQ (skinFor (child).id, "brasswork");

    struct Derived : TavoLookAndFeel { using TavoLookAndFeel::TavoLookAndFeel; };
    Derived derived (findSkin ("nightwire"));
    child.setLookAndFeel (&derived);
    // The child's own look and feel wins over the parent's brasswork, and a class derived from
    // TavoLookAndFeel still counts as one.
    EXPECT_EQ (skinFor (child).id, "nightwire");

    juce::LookAndFeel_V4 v4;
    child.setLookAndFeel (&v4);
    // The nearest look and feel decides. A plain JUCE one on the child gives the default skin,
    // even though the parent still has brasswork.
    EXPECT_EQ (&skinFor (child), &defaultSkin());
    // v4 is declared after the components and so is destroyed before them. The child has to let go
    // of it first, because JUCE expects no component to be using a look and feel when it is
    // deleted.
    child.setLookAndFeel (nullptr);
    parent.setLookAndFeel (nullptr);
}

} // namespace
} // namespace tavo_ui
