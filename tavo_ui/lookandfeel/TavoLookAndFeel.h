#pragma once

#include "tavo_ui/lookandfeel/EmbeddedFonts.h"
#include "tavo_ui/lookandfeel/ThemeColours.h"
#include "tavo_ui/skins/SkinRegistry.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>

namespace tavo_ui
{

/** The look-and-feel of both editors: one skin turned into JUCE's colour ids, the skin's embedded
    typeface for every font it hands out, four rotary-knob styles, toggle buttons, tooltips and
    call-out boxes drawn in the skin, popup menus and tooltips scaled with the editor's zoom.

    Each editor owns one instance and sets it on itself; never install it as JUCE's default
    look-and-feel (plug-in instances in one host share that). Message thread only.

    Fonts: JUCE resolves a font built from a name or a height alone through the process-wide default
    look-and-feel, so this object's getTypefaceForFont is never asked for them. Every font it hands
    out (labels, combo boxes, popup menus, buttons, alerts, toggles, tooltips, slider pop-ups) is
    built from the embedded typeface itself, and editors build the fonts they set themselves with
    getEmbeddedFont or the free function embeddedFont below, never with juce::Font (height). */
class TavoLookAndFeel : public juce::LookAndFeel_V4
{
public:
    explicit TavoLookAndFeel (SkinRecord skin);
    ~TavoLookAndFeel() override;

    /** Replaces the skin and re-applies the colour ids. Loaded typefaces stay; the caller repaints
        and re-lays-out its components. */
    void setSkin (SkinRecord newSkin);

    /** Writes the skin's colours into the 20 colour ids the controls and menus read. */
    void applyColourScheme();

    /** The skin's embedded font at this height: built as juce::Font (typeface).withHeight (height)
        from the family's Regular or Bold file, so it renders in that face wherever it is drawn.
        Only when the embedded file cannot be loaded is it JUCE's default face at that height and
        style. Use it for every font a view sets itself; to add bold, ask for bold here, since
        juce::Font::boldened and setBold drop the typeface. Each family loads once per object. */
    juce::Font getEmbeddedFont (float height, bool bold = false) const;

    /** The skin family's embedded typeface, loaded on first use; null when it cannot be loaded
        (a later call tries again). */
    juce::Typeface::Ptr getEmbeddedTypeface (bool bold = false) const;

    /** The skin family's Bold typeface for a bold font, else its Regular one; the font's name is
        not consulted. JUCE's own typeface when the embedded file cannot be loaded. */
    juce::Typeface::Ptr getTypefaceForFont (const juce::Font& font) override;

    // Fonts handed to JUCE's controls, all in the skin's embedded face.
    juce::Font getLabelFont (juce::Label&) override;
    juce::Font getComboBoxFont (juce::ComboBox&) override;
    juce::Font getPopupMenuFont() override;
    juce::Font getMenuBarFont (juce::MenuBarComponent&, int itemIndex, const juce::String& itemText) override;
    juce::Font getTextButtonFont (juce::TextButton&, int buttonHeight) override;
    juce::Font getAlertWindowTitleFont() override;
    juce::Font getAlertWindowMessageFont() override;
    juce::Font getAlertWindowFont() override;
    juce::Font getSliderPopupFont (juce::Slider&) override;

    void drawToggleButton (juce::Graphics&, juce::ToggleButton&, bool highlighted, bool down) override;

    /** A menu's section heading as JUCE draws it, in the embedded Bold face (JUCE's own boldened
        menu font would drop the typeface). */
    void drawPopupMenuSectionHeader (juce::Graphics&, const juce::Rectangle<int>& area, const juce::String& sectionName) override;

    void getIdealPopupMenuItemSize (const juce::String& text, bool isSeparator, int standardMenuItemHeight,
                                    int& idealWidth, int& idealHeight) override;
    juce::Component* getParentComponentForMenuOptions (const juce::PopupMenu::Options&) override;
    juce::PopupMenu::Options getOptionsForComboBoxPopupMenu (juce::ComboBox&, juce::Label&) override;

    void drawRotarySlider (juce::Graphics&, int x, int y, int width, int height, float position,
                           float startAngle, float endAngle, juce::Slider&) override;

    juce::Rectangle<int> getTooltipBounds (const juce::String& text, juce::Point<int> screenPos,
                                           juce::Rectangle<int> parentArea) override;
    void drawTooltip (juce::Graphics&, const juce::String& text, int width, int height) override;

    /** The tooltip's text laid out centred in the skin's Bold face, 13 x scale high, lines balanced
        within 400 x scale; scale is uiScale, never below 1. */
    juce::TextLayout layoutTooltipText (const juce::String& text, juce::Colour colour) const;

    void drawCallOutBoxBackground (juce::CallOutBox&, juce::Graphics&, const juce::Path&, juce::Image& cachedImage) override;

    /** The component property that makes a popup menu targeted at that component open on the
        desktop with no parent, even inside an editor. */
    static const juce::Identifier desktopMenuProperty; // "tavoUiDesktopMenu"

    SkinRecord skin;
    /** Scale of popup menus and tooltips; the owning editor writes its zoom here (1..4). */
    float uiScale = 1.0f;

private:
    float tooltipScale() const noexcept { return juce::jmax (1.0f, uiScale); }

    // One slot per family and weight, empty until first asked for; released with the object.
    mutable std::array<juce::Typeface::Ptr, numFontFamilies> regularFaces, boldFaces;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TavoLookAndFeel)
};

/** The skin of the component's effective look-and-feel when that is a TavoLookAndFeel (or derives
    from one), else the default skin. The reference lives as long as that look-and-feel and its
    skin; read it within one paint or layout call. Message thread. */
const SkinRecord& skinFor (const juce::Component& component);

/** The embedded font for text a view draws or sets itself: the component's TavoLookAndFeel's
    getEmbeddedFont (height, bold). A component with no TavoLookAndFeel above it (not yet added to
    an editor) gets the default skin's family, loaded afresh for this call and shared with nothing;
    so set fonts once the component sits in its editor (from paint, resized, lookAndFeelChanged or
    parentHierarchyChanged), not from a constructor. Message thread. */
juce::Font embeddedFont (const juce::Component& component, float height, bool bold = false);

} // namespace tavo_ui
