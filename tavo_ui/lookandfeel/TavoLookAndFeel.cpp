/*
 * Supplies the colours, fonts and painting that JUCE's controls ask for, all from one skin record.
 * Skin colours travel by two paths: applyColourScheme copies them into JUCE colour ids, which
 * menus, tooltips and stock controls look up, while the toggle, knob and call-out painters read
 * the skin's array directly. The two must change together, so setSkin replaces the record and then
 * rewrites the ids. Fonts it hands out go through getEmbeddedFont and a per-object typeface cache,
 * and menu and tooltip sizes follow uiScale. The free functions at the end give views the same
 * skin and fonts, or the default skin's.
 */
#include "tavo_ui/lookandfeel/TavoLookAndFeel.h"

#include "tavo_ui/lookandfeel/KnobGeometry.h"

#include <juce_audio_processors/juce_audio_processors.h>

namespace tavo_ui
{
namespace
{

// The bold flag matters only in the fallback: a loaded face already carries its weight, so the
// caller must have picked the Regular or Bold face beforehand.
juce::Font fontFromTypeface (const juce::Typeface::Ptr& face, float height, bool bold)
{
    if (face != nullptr)
        return juce::Font (face).withHeight (height);
    return juce::Font (height, bold ? juce::Font::bold : juce::Font::plain);
}

} // namespace

const juce::Identifier TavoLookAndFeel::desktopMenuProperty { "tavoUiDesktopMenu" };

TavoLookAndFeel::TavoLookAndFeel (SkinRecord skinToUse)
    : skin (std::move (skinToUse))
{
    // Reads the member, not the parameter, which has been moved from by now.
    applyColourScheme();
}

TavoLookAndFeel::~TavoLookAndFeel() = default;

void TavoLookAndFeel::setSkin (SkinRecord newSkin)
{
    skin = std::move (newSkin);
    // The ids hold copies, so without this call stock controls would keep the old colours while
    // knobs and toggles already showed the new ones. Cached typefaces need no reset, since each
    // family has its own slot.
    applyColourScheme();
}

void TavoLookAndFeel::applyColourScheme()
{
    const auto& c = skin.colours;
    const auto transparent = juce::Colours::transparentBlack;
    // The accent is kept for the arrow only if it reaches 3:1 on the box background; at 2.5:1,
    // say, the arrow takes the text colour instead.
    const auto arrow = contrastRatio (c[9], c[2]) >= 3.0 ? c[9] : c[4];

    setColour (juce::Slider::rotarySliderFillColourId, c[9]);
    setColour (juce::Slider::rotarySliderOutlineColourId, c[12]);
    setColour (juce::Slider::thumbColourId, c[13]);
    setColour (juce::Slider::textBoxTextColourId, c[4]);
    // A transparent box and outline let whatever lies behind the slider show through its value
    // text.
    setColour (juce::Slider::textBoxBackgroundColourId, transparent);
    setColour (juce::Slider::textBoxOutlineColourId, transparent);
    setColour (juce::Slider::textBoxHighlightColourId, c[9]);
    setColour (juce::Label::textColourId, c[4]);
    setColour (juce::ComboBox::backgroundColourId, c[2]);
    setColour (juce::ComboBox::textColourId, c[4]);
    setColour (juce::ComboBox::outlineColourId, c[3]);
    setColour (juce::ComboBox::arrowColourId, arrow);
    setColour (juce::PopupMenu::backgroundColourId, c[2]);
    setColour (juce::PopupMenu::textColourId, c[4]);
    // Highlighted items are written in white whatever the skin, so the accent is first darkened
    // until white reads on it.
    setColour (juce::PopupMenu::highlightedBackgroundColourId, accentForWhiteText (skin));
    setColour (juce::PopupMenu::highlightedTextColourId, juce::Colours::white);
    // Section headings ("Zoom", "Factory") in the secondary tone where it reads, else the text's.
    setColour (juce::PopupMenu::headerTextColourId, pickContrastingColour (c[2], 4.5, c[5], { c[4] }));
    setColour (juce::TooltipWindow::backgroundColourId, c[2]);
    setColour (juce::TooltipWindow::textColourId, c[6]);
    setColour (juce::TooltipWindow::outlineColourId, c[3]);
}

//==============================================================================
juce::Typeface::Ptr TavoLookAndFeel::getEmbeddedTypeface (bool bold) const
{
    const auto family = fontFamilyForKey (skin.fontFamily);
    // Binds a reference to the cache slot, so the assignment below fills the cache itself. This
    // writes mutable state from a const method without a lock, hence the message-thread rule. A
    // failed load leaves the slot null and the next call tries again.
    auto& slot = (bold ? boldFaces : regularFaces)[(size_t) family];
    if (slot == nullptr)
        slot = createTypefaceFromFontFile (embeddedFontFile (family, bold));
    return slot;
}

juce::Font TavoLookAndFeel::getEmbeddedFont (float height, bool bold) const
{
    return fontFromTypeface (getEmbeddedTypeface (bold), height, bold);
}

juce::Typeface::Ptr TavoLookAndFeel::getTypefaceForFont (const juce::Font& font)
{
    if (auto face = getEmbeddedTypeface (font.isBold()))
        return face;
    return LookAndFeel_V4::getTypefaceForFont (font);
}

juce::Font TavoLookAndFeel::getLabelFont (juce::Label& label)
{
    // Only height, boldness, horizontal scale and extra kerning survive from the label's own font;
    // its typeface name and other styling, such as underline, are dropped. A label set to 14 bold
    // gets the skin's Bold face at 14.
    const auto requested = label.getFont();
    auto font = getEmbeddedFont (requested.getHeight(), requested.isBold());
    if (requested.getHorizontalScale() != 1.0f)
        font.setHorizontalScale (requested.getHorizontalScale());
    if (requested.getExtraKerningFactor() != 0.0f)
        font.setExtraKerningFactor (requested.getExtraKerningFactor());
    return font;
}

juce::Font TavoLookAndFeel::getComboBoxFont (juce::ComboBox& box)
{
    // Follows the box height up to a cap of 16: a box 18 high gives 15.3, one 24 high would give
    // 20.4 and gets 16.
    return getEmbeddedFont (juce::jmin (16.0f, (float) box.getHeight() * 0.85f));
}

juce::Font TavoLookAndFeel::getPopupMenuFont()
{
    // Uses uiScale as it stands, unlike the tooltips, which never go below 1. At a zoom of 2 the
    // font is 34 high, and section headings take their height from here.
    return getEmbeddedFont (17.0f * uiScale);
}

juce::Font TavoLookAndFeel::getMenuBarFont (juce::MenuBarComponent& menuBar, int, const juce::String&)
{
    return getEmbeddedFont ((float) menuBar.getHeight() * 0.7f);
}

juce::Font TavoLookAndFeel::getTextButtonFont (juce::TextButton&, int buttonHeight)
{
    // The cap of 16 takes effect for buttons taller than about 26; one 20 high gets 12.
    return getEmbeddedFont (juce::jmin (16.0f, (float) buttonHeight * 0.6f));
}

// The alert and slider pop-up fonts have fixed heights and do not follow uiScale.
juce::Font TavoLookAndFeel::getAlertWindowTitleFont()   { return getEmbeddedFont (18.0f, true); }
juce::Font TavoLookAndFeel::getAlertWindowMessageFont() { return getEmbeddedFont (16.0f); }
juce::Font TavoLookAndFeel::getAlertWindowFont()        { return getEmbeddedFont (14.0f); }
juce::Font TavoLookAndFeel::getSliderPopupFont (juce::Slider&) { return getEmbeddedFont (15.0f, true); }

//==============================================================================
void TavoLookAndFeel::drawToggleButton (juce::Graphics& g, juce::ToggleButton& button, bool highlighted, bool down)
{
    const auto& c = skin.colours;
    const bool on = button.getToggleState();
    // Inset by half a pixel so that the 1 px outline falls on whole pixels and is not clipped at
    // the component's edge.
    const auto area = button.getLocalBounds().toFloat().reduced (0.5f);

    // White text goes on the switched-on fill, so it needs the darkened accent rather than the raw
    // one. The pressed shade takes precedence over the hover shade when both apply.
    auto fill = on ? accentForWhiteText (skin) : c[2];
    if (down)
        fill = fill.darker (0.12f);
    else if (highlighted)
        fill = fill.brighter (0.08f);
    g.setColour (fill);
    g.fillRoundedRectangle (area, 3.0f);
    g.setColour (on ? c[9].brighter (0.2f) : c[3]);
    g.drawRoundedRectangle (area, 3.0f, 1.0f);

    const juce::Rectangle<float> box (6.0f, area.getCentreY() - 4.5f, 9.0f, 9.0f);
    g.setColour (on ? c[9].brighter (0.62f) : c[2]);
    g.fillRoundedRectangle (box, 1.5f);
    g.setColour (on ? juce::Colours::white.withAlpha (0.92f) : c[3]);
    g.drawRoundedRectangle (box, 1.5f, 1.0f);
    if (on)
    {
        g.setColour (juce::Colours::white.withAlpha (0.85f));
        // Centres the 4 px mark in the 9 px box: the box starts at x = 6, and 6 + 2.5 = 8.5, with
        // the same 2.5 offset vertically.
        g.fillRoundedRectangle ({ 8.5f, box.getY() + 2.5f, 4.0f, 4.0f }, 0.8f);
    }

    auto textArea = button.getLocalBounds();
    // Keeps the text clear of the box, which ends at x = 15. The limits stop the cuts at the width
    // that is left, so a button 20 px wide ends with an empty text area, not a negative one.
    textArea.removeFromLeft (juce::jmin (23, textArea.getWidth()));
    textArea.removeFromRight (juce::jmin (5, textArea.getWidth()));
    g.setColour (on ? juce::Colours::white : c[4]);
    g.setFont (getEmbeddedFont (9.5f, true));
    g.drawFittedText (button.getButtonText(), textArea, juce::Justification::centred, 1);
}

//==============================================================================
void TavoLookAndFeel::drawPopupMenuSectionHeader (juce::Graphics& g, const juce::Rectangle<int>& area,
                                                  const juce::String& sectionName)
{
    g.setFont (getEmbeddedFont (getPopupMenuFont().getHeight(), true));
    g.setColour (findColour (juce::PopupMenu::headerTextColourId));
    // The text starts 12 px in and stops 4 px short of the right edge. It sits on the bottom of
    // the upper 80 per cent, so a heading 30 px high keeps 6 px free below it.
    g.drawFittedText (sectionName, area.getX() + 12, area.getY(), area.getWidth() - 16,
                      (int) ((float) area.getHeight() * 0.8f), juce::Justification::bottomLeft, 1);
}

void TavoLookAndFeel::getIdealPopupMenuItemSize (const juce::String& text, bool isSeparator, int standardMenuItemHeight,
                                                 int& idealWidth, int& idealHeight)
{
    // Only an explicit height is scaled: 22 at a zoom of 1.5 becomes 33. Zero or less means that
    // JUCE derives the height from the menu font, which already includes uiScale, so scaling is
    // not needed there.
    if (standardMenuItemHeight > 0)
        standardMenuItemHeight = juce::roundToInt ((float) standardMenuItemHeight * uiScale);
    LookAndFeel_V4::getIdealPopupMenuItemSize (text, isSeparator, standardMenuItemHeight, idealWidth, idealHeight);
}

juce::Component* TavoLookAndFeel::getParentComponentForMenuOptions (const juce::PopupMenu::Options& options)
{
    // The order of the tests is the rule. The desktop property beats even an explicit parent; an
    // explicit parent beats the search; and the search starts at the target itself and climbs to
    // the nearest plug-in editor. Outside an editor the target's top-level component is used.
    // Returning null makes the menu a desktop window.
    auto* target = options.getTargetComponent();
    if (target != nullptr && static_cast<bool> (target->getProperties().getWithDefault (desktopMenuProperty, false)))
        return nullptr;
    if (auto* parent = options.getParentComponent())
        return parent;
    if (target == nullptr)
        return nullptr;
    for (auto* c = target; c != nullptr; c = c->getParentComponent())
        if (dynamic_cast<juce::AudioProcessorEditor*> (c) != nullptr)
            return c;
    return target->getTopLevelComponent();
}

juce::PopupMenu::Options TavoLookAndFeel::getOptionsForComboBoxPopupMenu (juce::ComboBox& box, juce::Label& label)
{
    // The item height is the label's unscaled height; getIdealPopupMenuItemSize applies the zoom
    // later, so scaling it here would count the zoom twice.
    return juce::PopupMenu::Options()
        .withTargetComponent (&box)
        .withInitiallySelectedItem (box.getSelectedId())
        .withMinimumWidth (box.getWidth())
        .withMaximumNumColumns (1)
        .withStandardItemHeight (label.getHeight());
}

//==============================================================================
void TavoLookAndFeel::drawRotarySlider (juce::Graphics& g, int x, int y, int width, int height, float position,
                                        float startAngle, float endAngle, juce::Slider&)
{
    // The slider itself is not consulted, so colours set on a single slider do not affect its
    // knob. Position runs from 0 to 1: with angles from -2 to 2, a position of 0.75 points at 1
    // radian.
    paintKnob (g, skin.knobStyle, knobFrame (x, y, width, height, position, startAngle, endAngle),
               startAngle, endAngle, skin.colours);
}

//==============================================================================
juce::TextLayout TavoLookAndFeel::layoutTooltipText (const juce::String& text, juce::Colour colour) const
{
    const float scale = tooltipScale();
    juce::AttributedString s;
    s.setJustification (juce::Justification::centred);
    // Font and line width grow by the same factor, so lines break at much the same places at any
    // zoom: 13 within 400 at scale 1, 26 within 800 at scale 2.
    s.append (text, getEmbeddedFont (13.0f * scale, true), colour);

    juce::TextLayout layout;
    layout.createLayoutWithBalancedLineLengths (s, 400.0f * scale);
    return layout;
}

juce::Rectangle<int> TavoLookAndFeel::getTooltipBounds (const juce::String& text, juce::Point<int> p,
                                                        juce::Rectangle<int> parentArea)
{
    const float scale = tooltipScale();
    // Measures with the same layout that drawTooltip paints, so the two must stay in step. Black
    // is arbitrary here, as colour does not affect size.
    const auto layout = layoutTooltipText (text, juce::Colours::black);
    const int w = (int) (layout.getWidth() + 14.0f * scale);
    const int h = (int) (layout.getHeight() + 6.0f * scale);
    // Opens towards the roomier side of the parent. At scale 1 in an area from 0 to 800, a 100 px
    // wide tip for x = 500 starts at 500 - 12 - 100 = 388, and for x = 300 at 324.
    const int x = p.x > parentArea.getCentreX() ? p.x - juce::roundToInt (12.0f * scale) - w
                                                : p.x + juce::roundToInt (24.0f * scale);
    const int y = p.y > parentArea.getCentreY() ? p.y - juce::roundToInt (6.0f * scale) - h
                                                : p.y + juce::roundToInt (6.0f * scale);
    return juce::Rectangle<int> (x, y, w, h).constrainedWithin (parentArea);
}

void TavoLookAndFeel::drawTooltip (juce::Graphics& g, const juce::String& text, int width, int height)
{
    const float corner = 5.0f * tooltipScale();
    const auto bounds = juce::Rectangle<int> (width, height).toFloat();

    g.setColour (findColour (juce::TooltipWindow::backgroundColourId));
    g.fillRoundedRectangle (bounds, corner);
    g.setColour (findColour (juce::TooltipWindow::outlineColourId));
    g.drawRoundedRectangle ({ 0.5f, 0.5f, juce::jmax ((float) width - 1.0f, 0.0f), juce::jmax ((float) height - 1.0f, 0.0f) },
                            corner, 1.0f);

    layoutTooltipText (text, findColour (juce::TooltipWindow::textColourId)).draw (g, bounds);
}

//==============================================================================
void TavoLookAndFeel::drawCallOutBoxBackground (juce::CallOutBox& box, juce::Graphics& g, const juce::Path& path,
                                                juce::Image& cachedImage)
{
    // The blurred shadow is costly, so it is rendered once into the image the caller keeps and
    // reused until that image is null again. It holds no skin colours and so survives a skin
    // change. The minimum of 1 px keeps the image valid for an empty box.
    if (cachedImage.isNull())
    {
        cachedImage = juce::Image (juce::Image::ARGB, juce::jmax (1, box.getWidth()), juce::jmax (1, box.getHeight()), true);
        juce::Graphics shadow (cachedImage);
        juce::DropShadow (juce::Colours::black.withAlpha (0.5f), 8, { 0, 2 }).drawForPath (shadow, path);
    }

    // An image is drawn with the current colour's opacity, so an opaque colour is set first to
    // show the shadow at full strength.
    g.setColour (juce::Colours::black);
    g.drawImageAt (cachedImage, 0, 0);
    g.setColour (skin.colours[2]);
    g.fillPath (path);
    g.setColour (skin.colours[3]);
    g.strokePath (path, juce::PathStrokeType (1.5f));
}

//==============================================================================
const SkinRecord& skinFor (const juce::Component& component)
{
    // JUCE looks up the parent chain for the look-and-feel, so a child with none of its own finds
    // its editor's.
    if (auto* lf = dynamic_cast<const TavoLookAndFeel*> (&component.getLookAndFeel()))
        return lf->skin;
    return defaultSkin();
}

juce::Font embeddedFont (const juce::Component& component, float height, bool bold)
{
    if (auto* lf = dynamic_cast<const TavoLookAndFeel*> (&component.getLookAndFeel()))
        return lf->getEmbeddedFont (height, bold);

    const auto family = fontFamilyForKey (defaultSkin().fontFamily);
    return fontFromTypeface (createTypefaceFromFontFile (embeddedFontFile (family, bold)), height, bold);
}

} // namespace tavo_ui
