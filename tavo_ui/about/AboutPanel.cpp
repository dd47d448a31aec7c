/*
 * Fills, styles and lays out the about panel from a Product record that holds the texts and two
 * heights. The constructor puts the texts into labels, gives both links the opener, styles
 * everything and sizes the panel last, which brings on the layout. Fonts and colours are looked up
 * from the panel itself, so applyStyle runs again when the look-and-feel or the parents change.
 * The body font depends on both the skin and the row width, which is why styling and layout both
 * end in fitBodyText.
 */
#include "tavo_ui/about/AboutPanel.h"

#include "tavo_ui/links/MakerLinks.h"
#include "tavo_ui/lookandfeel/TavoLookAndFeel.h"

namespace tavo_ui
{
namespace
{

constexpr float titleFontHeight = 24.0f;
constexpr float versionFontHeight = 12.0f;
constexpr float bodyFontHeight = 13.5f;

const juce::String questionsLines ("Questions, bugs, feature requests, or trouble getting started? We would love\n"
                                   "to hear from you:\n");

} // namespace

AboutPanel::Product AboutPanel::instrument()
{
    // The two numbers are the text row and the panel height. The rows in resized add up to 14 + 32
    // + 22 + 10 + 70 + 24 + 20 + 14 = 206, so 214 leaves 8 spare.
    return { "Kestrilon Instrument",
             productVersion(),
             "Playable sheet-metal instrument   |   v",
             "Kestrilon Instrument is a playable sheet of metal.\n"
             "\n"
                 + questionsLines,
             70,
             214 };
}

AboutPanel::Product AboutPanel::reverb()
{
    // The longer text needs a row 80 taller than the instrument's, and the panel grows by the same
    // 80. If only the row grew, the link rows would be squeezed.
    return { "Kestrilon Reverb",
             productVersion(),
             "Multi-band physical-plate reverb   |   v",
             "Kestrilon Reverb models up to four independent vibrating plates as real resonators,\n"
             "so each part of the spectrum gets its own size, stiffness, shape, and\n"
             "placement. Drive audio into the plates and they ring in a dense, blooming\n"
             "reverb.\n"
             "\n"
             "Hover any control for a short note on what it does. Drag the corner to\n"
             "resize, or right-click anywhere for the Zoom and Skin menu.\n"
             "\n"
                 + questionsLines,
             150,
             294 };
}

AboutPanel::AboutPanel (Product productToShow, UrlOpener opener)
    : product (std::move (productToShow)),
      supportLink (supportEmailAddress(), supportEmailUrl(), opener),
      websiteLink (productPageText(), productPageUrl(), opener)
{
    // Texts are read from the member, because productToShow has been moved from by now.
    titleLabel.setText (product.name, juce::dontSendNotification);
    titleLabel.setJustificationType (juce::Justification::centredLeft);
    // The tag line ends in "v", so version 1.1.1 shows as "v1.1.1".
    versionLabel.setText (product.tagLine + product.version, juce::dontSendNotification);
    versionLabel.setJustificationType (juce::Justification::centredLeft);
    textLabel.setText (product.text, juce::dontSendNotification);
    textLabel.setJustificationType (juce::Justification::topLeft);

    // The link sets its address as its tooltip; the panel's texts replace it.
    supportLink.setTooltip ("Email Tavo Audio support with questions, bugs, or feature requests.");
    websiteLink.setTooltip ("Open the Kestrilon website in your browser.");

    for (auto* label : { &titleLabel, &versionLabel, &textLabel })
    {
        // Presses on the labels fall through to the panel behind them; the links keep theirs.
        label->setInterceptsMouseClicks (false, false);
        addAndMakeVisible (*label);
    }
    addAndMakeVisible (supportLink);
    addAndMakeVisible (websiteLink);

    // The first styling finds an unsized text label and leaves its font unscaled; setSize then
    // runs resized, which fits the font to the real width.
    applyStyle();
    setSize (width, product.height);
}

void AboutPanel::applyStyle()
{
    titleLabel.setFont (embeddedFont (*this, titleFontHeight, true));
    versionLabel.setFont (embeddedFont (*this, versionFontHeight));
    // The false keeps JUCE from resizing the link font to the button's height.
    supportLink.setFont (embeddedFont (*this, bodyFontHeight, true), false, juce::Justification::centredLeft);
    websiteLink.setFont (embeddedFont (*this, bodyFontHeight, true), false, juce::Justification::centredLeft);

    fitBodyText();

    const auto dc = dialogColours (skinFor (*this));
    titleLabel.setColour (juce::Label::textColourId, dc.strongText);
    versionLabel.setColour (juce::Label::textColourId, dc.accentText);
    textLabel.setColour (juce::Label::textColourId, dc.text);
    supportLink.setColour (juce::HyperlinkButton::textColourId, dc.accentText);
    websiteLink.setColour (juce::HyperlinkButton::textColourId, dc.accentText);
    repaint();
}

void AboutPanel::fitBodyText()
{
    // The text's lines break where they are written; JUCE would wrap a line wider than the row
    // (wide faces such as Orbitron), pushing the text into the links. Such a face is narrowed
    // instead, so every line keeps its place.
    auto font = embeddedFont (*this, bodyFontHeight);
    const auto border = getLookAndFeel().getLabelBorderSize (textLabel);
    // One pixel of slack guards against rounding that would still wrap a line. With a border of 5
    // on each side, a 480 wide row gives 469, and a line of 500 is scaled by 0.938.
    const float available = (float) (textLabel.getWidth() - border.getLeftAndRight()) - 1.0f;

    float widest = 0.0f;
    for (const auto& line : juce::StringArray::fromLines (product.text))
        widest = juce::jmax (widest, font.getStringWidthFloat (line));

    // Faces that fit are not stretched, and a label without a width is skipped. The font is made
    // afresh on each call, so scales do not pile up.
    if (available > 0.0f && widest > available)
        font.setHorizontalScale (available / widest);

    textLabel.setFont (font);
}

void AboutPanel::paint (juce::Graphics& g)
{
    const auto dc = dialogColours (skinFor (*this));
    g.fillAll (dc.background);
    g.setColour (dc.outline);
    g.drawRect (getLocalBounds(), 1);
}

void AboutPanel::resized()
{
    auto area = getLocalBounds();
    area.removeFromLeft (20);
    area.removeFromRight (20);
    area.removeFromTop (14);
    area.removeFromBottom (14);

    titleLabel.setBounds (area.removeFromTop (32));
    versionLabel.setBounds (area.removeFromTop (22));
    area.removeFromTop (10);
    textLabel.setBounds (area.removeFromTop (product.textRowHeight));
    fitBodyText();

    // Links start 5 to the right of the labels' left edge and end at the same 20 margin: 25 + 475
    // = 500 of 520. The jmax stops a negative width on a very narrow panel.
    const int linkX = 25;
    const int linkWidth = juce::jmax (0, getWidth() - 45);
    const auto supportRow = area.removeFromTop (24);
    supportLink.setBounds (linkX, supportRow.getY(), linkWidth, supportRow.getHeight());
    const auto websiteRow = area.removeFromTop (20);
    websiteLink.setBounds (linkX, websiteRow.getY(), linkWidth, websiteRow.getHeight());
}

void AboutPanel::lookAndFeelChanged()
{
    applyStyle();
}

void AboutPanel::parentHierarchyChanged()
{
    // The look-and-feel is inherited through the parents, so a new parent can bring another skin.
    applyStyle();
}

} // namespace tavo_ui
