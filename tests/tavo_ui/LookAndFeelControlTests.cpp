/*
 * Draws buttons, menus, call-outs and tooltips through a TavoLookAndFeel and checks the pixels,
 * fonts, sizes and parent components that result. Each test builds its own look-and-feel from a
 * skin record, and expected colours are read from that same record by index, so both sides follow
 * the palette. Where a test sets uiScale it does so on the live object, so the scale has to take
 * effect at the next call and not only at construction. Painting goes to software images whose
 * pixels can be read back at once.
 */
#include "tavo_ui/lookandfeel/TavoLookAndFeel.h"
#include "tests/support/BareProcessor.h"
#include "tests/support/GuiTestSupport.h"

#include <gtest/gtest.h>

namespace tavo_ui
{
namespace
{

using kestrilon::test::coloursNear;
using kestrilon::test::ImageOnFailure;
using kestrilon::test::paintToImage;
using kestrilon::test::pixelAt;

// One button is painted off and then on, and sampled at fixed points of its 110 x 22 area: (19, 4)
// is plain fill between tick box and text, (7, 8) lies in the tick box beside the dot, and (10,
// 11) on the dot. Moving these parts in the drawing code means moving the points too.
TEST (ToggleButtons, OnAndOffFillAndTickBox)
{
    const auto& skin = findSkin ("tavoSteel");
    const auto& c = skin.colours;
    TavoLookAndFeel lf (skin);
    juce::ToggleButton button ("SIDECHAIN");
    button.setLookAndFeel (&lf);
    button.setSize (110, 22);

    const auto off = paintToImage (button);
    button.setToggleState (true, juce::dontSendNotification);
    const auto on = paintToImage (button);
    button.setLookAndFeel (nullptr);
    ImageOnFailure keepOff (off, "off"), keepOn (on, "on");

    EXPECT_TRUE (coloursNear (pixelAt (off, 19, 4), c[2], 1)) << "surface fill when off";
    EXPECT_TRUE (coloursNear (pixelAt (on, 19, 4), accentForWhiteText (skin), 1)) << "darkened accent when on";
    EXPECT_TRUE (coloursNear (pixelAt (off, 7, 8), c[2], 1)) << "empty tick box";
    EXPECT_TRUE (coloursNear (pixelAt (on, 7, 8), c[9].brighter (0.62f), 1)) << "lit tick box";
    EXPECT_TRUE (coloursNear (pixelAt (on, 10, 11), c[9].brighter (0.62f).overlaidWith (juce::Colours::white.withAlpha (0.85f)), 2))
        << "the dot";
    EXPECT_TRUE (coloursNear (pixelAt (off, 10, 11), c[2], 1));

    // Text: dark on the surface when off, white on the accent when on.
    int whiteInk = 0, darkInk = 0;
    // Glyph edges are antialiased and their places depend on the font, so matching pixels are
    // counted, not sampled. Starting at x 30 leaves out the tick box with its whitish dot.
    for (int y = 4; y < 18; ++y)
        for (int x = 30; x < 100; ++x)
        {
            whiteInk += coloursNear (pixelAt (on, x, y), juce::Colours::white, 30) ? 1 : 0;
            darkInk += coloursNear (pixelAt (off, x, y), c[4], 30) ? 1 : 0;
        }
    EXPECT_GT (whiteInk, 20);
    EXPECT_GT (darkInk, 20);

    // Drawn down or under the mouse, the fill darkens or brightens.
    juce::Image pressed (juce::Image::ARGB, 110, 22, true, juce::SoftwareImageType());
    {
        juce::Graphics g (pressed);
        // The last two arguments are highlighted = false and down = true. The button is detached
        // from lf by now but still toggled on, so the expected colour is the on accent made
        // darker.
        lf.drawToggleButton (g, button, false, true);
    }
    EXPECT_TRUE (coloursNear (pixelAt (pressed, 19, 4), accentForWhiteText (skin).darker (0.12f), 1));
}

TEST (PopupMenus, FontAndItemSizeFollowTheUiScale)
{
    TavoLookAndFeel lf (findSkin ("neonGrid86"));
    EXPECT_FLOAT_EQ (lf.getPopupMenuFont().getHeight(), 17.0f);
    lf.uiScale = 1.5f;
    EXPECT_FLOAT_EQ (lf.getPopupMenuFont().getHeight(), 25.5f);
    EXPECT_EQ (lf.getPopupMenuFont().getTypefaceName(), "Orbitron");

    int w = 0, h = 0;
    // A given standard height is multiplied by the scale: 20 x 1.5 = 30. With none, the font
    // decides: 25.5 x 1.3 = 33.15, rounded to 33. A separator gets a tenth of the scaled row, 30 /
    // 10 = 3.
    lf.getIdealPopupMenuItemSize ("Brushed Steel", false, 20, w, h);
    EXPECT_EQ (h, 30);
    lf.getIdealPopupMenuItemSize ("Brushed Steel", false, 0, w, h);
    EXPECT_EQ (h, juce::roundToInt (25.5f * 1.3f)) << "no standard height: the scaled font decides";
    lf.getIdealPopupMenuItemSize ("", true, 20, w, h);
    EXPECT_EQ (h, 3) << "separator of the scaled height";
    lf.uiScale = 1.0f;
    lf.getIdealPopupMenuItemSize ("Brushed Steel", false, 20, w, h);
    EXPECT_EQ (h, 20);
}

// Puts a real AudioProcessorEditor between a window and its controls, so that finding the nearest
// editor can be told from finding the top-level component.
struct TestEditor : juce::AudioProcessorEditor
{
    explicit TestEditor (juce::AudioProcessor& p) : juce::AudioProcessorEditor (p) { setSize (300, 200); }
};

// The tree is window > editor > panel > button. The processor is declared before the editor
// because the editor keeps a reference to it and has to be destroyed first.
TEST (PopupMenus, MenusOpenInsideTheEditorUnlessAskedForTheDesktop)
{
    TavoLookAndFeel lf (defaultSkin());
    kestrilon::test::BareProcessor processor;
    juce::Component window;
    TestEditor editor (processor);
    juce::Component panel, button, otherParent;
    window.addAndMakeVisible (editor);
    editor.addAndMakeVisible (panel);
    panel.addAndMakeVisible (button);

    const auto parentFor = [&lf] (const juce::PopupMenu::Options& o) { return lf.getParentComponentForMenuOptions (o); };
    const juce::PopupMenu::Options none;
    EXPECT_EQ (parentFor (none.withTargetComponent (&button)), &editor) << "the nearest editor above the target";
    EXPECT_EQ (parentFor (none.withTargetComponent (&editor)), &editor) << "the target itself first";
    EXPECT_EQ (parentFor (none.withTargetComponent (&button).withParentComponent (&otherParent)), &otherParent);
    EXPECT_EQ (parentFor (none), nullptr);

    juce::Component looseRoot, looseChild;
    looseRoot.addAndMakeVisible (looseChild);
    EXPECT_EQ (parentFor (none.withTargetComponent (&looseChild)), &looseRoot) << "no editor: the top-level component";

    // The property sits on the target component. When true it gives a null parent, which makes
    // JUCE open the menu on the desktop, and it overrides even a parent named in the options. Its
    // value counts, not its presence: false acts like unset.
    button.getProperties().set (TavoLookAndFeel::desktopMenuProperty, true);
    EXPECT_EQ (parentFor (none.withTargetComponent (&button)), nullptr);
    EXPECT_EQ (parentFor (none.withTargetComponent (&button).withParentComponent (&otherParent)), nullptr);
    button.getProperties().set (TavoLookAndFeel::desktopMenuProperty, false);
    EXPECT_EQ (parentFor (none.withTargetComponent (&button)), &editor);
    EXPECT_EQ (TavoLookAndFeel::desktopMenuProperty.toString(), "tavoUiDesktopMenu");
}

// Box and label get different sizes so that the source of each option shows: the minimum width 150
// is the box's, the row height 22 the label's.
TEST (PopupMenus, ComboBoxPopupOptions)
{
    TavoLookAndFeel lf (defaultSkin());
    juce::ComboBox box;
    box.addItemList ({ "Steel", "Brass", "Bronze" }, 1);
    box.setSelectedId (3, juce::dontSendNotification);
    box.setSize (150, 24);
    juce::Label label;
    label.setSize (120, 22);

    const auto options = lf.getOptionsForComboBoxPopupMenu (box, label);
    EXPECT_EQ (options.getTargetComponent(), &box);
    EXPECT_EQ (options.getInitiallySelectedItemId(), 3);
    EXPECT_EQ (options.getMinimumWidth(), 150);
    EXPECT_EQ (options.getMaximumNumColumns(), 1);
    EXPECT_EQ (options.getStandardItemHeight(), 22);
    EXPECT_EQ (options.getItemThatMustBeVisible(), 0) << "no item is forced into view";
}

TEST (CallOutBoxes, TheShadowIsDrawnOnceIntoTheCachedImage)
{
    const auto& skin = findSkin ("driftwood77");
    TavoLookAndFeel lf (skin);
    juce::Component parent, content;
    parent.setSize (400, 400);
    content.setSize (120, 60);
    juce::CallOutBox box (content, { 150, 150, 20, 20 }, &parent);
    // The path covers x 20 to 120 and y 20 to 70. So (70, 73) lies 3 pixels below it, (2, 2) lies
    // 18 pixels from its left and top edges, (70, 45) is its centre, and (20, 45) is on its left
    // edge, where the antialiased outline needs the wide tolerance.
    juce::Path path;
    path.addRoundedRectangle (juce::Rectangle<float> (20.0f, 20.0f, 100.0f, 50.0f), 4.0f);

    juce::Image cached;
    juce::Image target (juce::Image::ARGB, box.getWidth(), box.getHeight(), true, juce::SoftwareImageType());
    {
        juce::Graphics g (target);
        lf.drawCallOutBoxBackground (box, g, path, cached);
    }
    ASSERT_TRUE (cached.isValid());
    EXPECT_EQ (cached.getBounds(), box.getLocalBounds());
    EXPECT_GT (pixelAt (cached, 70, 73).getAlpha(), 0) << "shadow below the path";
    EXPECT_EQ (pixelAt (cached, 2, 2).getAlpha(), 0) << "clear far from the path";
    EXPECT_TRUE (coloursNear (pixelAt (target, 70, 45), skin.colours[2], 1)) << "filled with the surface";
    EXPECT_TRUE (coloursNear (pixelAt (target, 20, 45), skin.colours[3], 60)) << "outlined";

    // A filled cache is used as it is, never drawn again.
    cached.setPixelAt (2, 2, juce::Colours::red);
    // A second drawing would show in one of two ways: a new image changes the pixel data pointer,
    // and clearing the old one removes the red mark.
    const auto* pixels = cached.getPixelData();
    {
        juce::Graphics g (target);
        lf.drawCallOutBoxBackground (box, g, path, cached);
    }
    EXPECT_EQ (cached.getPixelData(), pixels);
    EXPECT_EQ (pixelAt (cached, 2, 2), juce::Colours::red);
}

//==============================================================================
juce::Font firstFontOf (const juce::TextLayout& layout)
{
    // A layout may have no lines and a line no runs. Both give a default font, so the caller's
    // check fails on the font and nothing is read past the end.
    return layout.getNumLines() > 0 && ! layout.getLine (0).runs.isEmpty() ? layout.getLine (0).runs[0]->font : juce::Font();
}

const juce::String longTip = "Decay time of the plate's lowest band, in seconds. Longer times ring like a larger, "
                             "thinner sheet; shorter ones like a small, stiff plate held at its edges.";

// Up to scale 1 the font stays at 13 and the width limit at 400, so 0.5 must not shrink the text
// to 6.5. Above 1 both are multiplied: 26 and 800 at scale 2.
TEST (Tooltips, LayoutInTheBoldEmbeddedFaceScaledAboveOne)
{
    TavoLookAndFeel lf (findSkin ("tavoBronze"));
    for (float scale : { 0.5f, 1.0f })
    {
        lf.uiScale = scale;
        const auto layout = lf.layoutTooltipText ("Decay", juce::Colours::black);
        const auto font = firstFontOf (layout);
        EXPECT_EQ (font.getTypefaceName(), "Bitter");
        EXPECT_TRUE (font.isBold());
        EXPECT_FLOAT_EQ (font.getHeight(), 13.0f) << "at or below 1 the V4 size";
        EXPECT_LE (lf.layoutTooltipText (longTip, juce::Colours::black).getWidth(), 400.0f);
        EXPECT_GT (lf.layoutTooltipText (longTip, juce::Colours::black).getNumLines(), 1);
    }
    lf.uiScale = 1.0f;
    const auto one = lf.layoutTooltipText ("Decay", juce::Colours::black);
    const auto longOne = lf.layoutTooltipText (longTip, juce::Colours::black);
    lf.uiScale = 2.0f;
    const auto two = lf.layoutTooltipText ("Decay", juce::Colours::black);
    const auto longTwo = lf.layoutTooltipText (longTip, juce::Colours::black);
    EXPECT_FLOAT_EQ (firstFontOf (two).getHeight(), 26.0f);
    EXPECT_NEAR (two.getWidth(), 2.0f * one.getWidth(), 2.0f);
    EXPECT_NEAR (two.getHeight(), 2.0f * one.getHeight(), 2.0f);
    EXPECT_LE (longTwo.getWidth(), 800.0f);
    // More than 400 shows that the limit itself grew. Font and limit grow by the same factor,
    // which is why the number of lines stays equal.
    EXPECT_GT (longTwo.getWidth(), 400.0f);
    EXPECT_EQ (longTwo.getNumLines(), longOne.getNumLines()) << "lines wrap at twice the width";
}

TEST (Tooltips, BoundsBesideTheMouseWithinTheParent)
{
    TavoLookAndFeel lf (defaultSkin());
    const juce::Rectangle<int> parent (0, 0, 1000, 800);
    for (float scale : { 1.0f, 2.0f })
    {
        SCOPED_TRACE (scale);
        lf.uiScale = scale;
        const auto layout = lf.layoutTooltipText ("Decay", juce::Colours::black);
        // The padding is 14 x 6 in total, times the scale, and the sum is cut to an integer, not
        // rounded. At scale 2 that adds 28 and 12. The offsets from the mouse grow likewise: from
        // (100, 100) the tooltip starts at (148, 112).
        const int w = (int) (layout.getWidth() + 14.0f * scale);
        const int h = (int) (layout.getHeight() + 6.0f * scale);

        // Top left quarter: right of and below the mouse.
        EXPECT_EQ (lf.getTooltipBounds ("Decay", { 100, 100 }, parent),
                   juce::Rectangle<int> (100 + juce::roundToInt (24 * scale), 100 + juce::roundToInt (6 * scale), w, h));
        // Bottom right quarter: left of and above it.
        EXPECT_EQ (lf.getTooltipBounds ("Decay", { 900, 700 }, parent),
                   juce::Rectangle<int> (900 - juce::roundToInt (12 * scale) - w, 700 - juce::roundToInt (6 * scale) - h, w, h));
        // Near an edge it is moved inside.
        const auto edge = lf.getTooltipBounds ("Decay", { 499, 795 }, parent);
        EXPECT_TRUE (parent.contains (edge));
    }
    // Wider than the parent: shrunk to it.
    lf.uiScale = 2.0f;
    // At scale 2 the long text is laid out more than 400 wide, so this parent forces the width
    // down to exactly 200.
    const juce::Rectangle<int> narrow (0, 0, 200, 100);
    const auto squeezed = lf.getTooltipBounds (longTip, { 10, 10 }, narrow);
    EXPECT_EQ (squeezed.getWidth(), 200);
    EXPECT_TRUE (narrow.contains (squeezed));
}

TEST (Tooltips, DrawnInTheSkinWithScaledCorners)
{
    const auto& skin = findSkin ("nightwire");
    TavoLookAndFeel lf (skin);
    for (float scale : { 1.0f, 2.0f })
    {
        SCOPED_TRACE (scale);
        lf.uiScale = scale;
        const auto bounds = lf.getTooltipBounds ("Decay", { 0, 0 }, { 0, 0, 2000, 2000 });
        juce::Image image (juce::Image::ARGB, bounds.getWidth(), bounds.getHeight(), true, juce::SoftwareImageType());
        {
            juce::Graphics g (image);
            lf.drawTooltip (g, "Decay", bounds.getWidth(), bounds.getHeight());
        }
        ImageOnFailure keep (image);
        const int midY = image.getHeight() / 2;
        EXPECT_TRUE (coloursNear (pixelAt (image, juce::roundToInt (4 * scale), midY), skin.colours[2], 1)) << "background";
        EXPECT_TRUE (coloursNear (pixelAt (image, 0, midY), skin.colours[3], 40)) << "outline";
        // The corner is rounded by 5 x scale: its very corner stays (nearly) clear.
        EXPECT_LT (pixelAt (image, 0, 0).getAlpha(), 120);
        // With radius 5 at scale 1, pixel (1, 1) only has to be short of opaque. At scale 2 the
        // radius is 10 and the pixel lies well outside the curve, so its alpha must be below 40.
        EXPECT_LT (pixelAt (image, 1, 1).getAlpha(), scale > 1.0f ? 40 : 255);
        int ink = 0;
        for (int y = 0; y < image.getHeight(); ++y)
            for (int x = 0; x < image.getWidth(); ++x)
                ink += coloursNear (pixelAt (image, x, y), skin.colours[6], 40) ? 1 : 0;
        EXPECT_GT (ink, 10) << "text in the strong text colour";
    }
}

TEST (Tooltips, ATooltipWindowUsesTheLookAndFeel)
{
    TavoLookAndFeel lf (findSkin ("spaceAge66"));
    lf.uiScale = 2.0f;
    juce::Component parent;
    parent.setSize (800, 600);
    parent.setLookAndFeel (&lf);
    juce::TooltipWindow tip (&parent, 0);
    tip.displayTip ({ 100, 100 }, "Decay");
    // The tooltip window inherits lf from its parent. displayTip takes a screen position and
    // getTooltipBounds one inside the parent, hence the conversion.
    EXPECT_EQ (tip.getBounds().getHeight(), lf.getTooltipBounds ("Decay", parent.getLocalPoint (nullptr, juce::Point<int> (100, 100)),
                                                                 parent.getLocalBounds()).getHeight());
    tip.hideTip();
    parent.setLookAndFeel (nullptr);
}

} // namespace
} // namespace tavo_ui
