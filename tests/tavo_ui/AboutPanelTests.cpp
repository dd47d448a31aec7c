/*
 * Checks the about panel for both products: wording, row geometry, fonts, colours and link clicks,
 * and then the address filter of the default URL opener. The fixture puts each new panel into a
 * plain component whose look-and-feel supplies the skin, and gives it an opener that records
 * addresses instead of launching anything. The tests reach the panel's rows by child index, so the
 * order of its children is part of what they pin down.
 */
#include "tavo_ui/about/AboutPanel.h"
#include "tavo_ui/links/MakerLinks.h"
#include "tavo_ui/lookandfeel/TavoLookAndFeel.h"

#include "tests/support/GuiTestSupport.h"

#include <gtest/gtest.h>

namespace tavo_ui
{
namespace
{

// Borrowed pointers into a panel, usable only while that panel lives. A row that is absent or of
// another type is null.
struct Rows
{
    juce::Label* title;
    juce::Label* version;
    juce::Label* text;
    juce::HyperlinkButton* support;
    juce::HyperlinkButton* website;
};

Rows rowsOf (AboutPanel& panel)
{
    // This check doesn't stop the test; getChildComponent gives null for an index out of range,
    // and the cast passes that on.
    EXPECT_EQ (panel.getNumChildComponents(), 5);
    return { dynamic_cast<juce::Label*> (panel.getChildComponent (0)),
             dynamic_cast<juce::Label*> (panel.getChildComponent (1)),
             dynamic_cast<juce::Label*> (panel.getChildComponent (2)),
             dynamic_cast<juce::HyperlinkButton*> (panel.getChildComponent (3)),
             dynamic_cast<juce::HyperlinkButton*> (panel.getChildComponent (4)) };
}

class AboutPanelTest : public ::testing::Test
{
protected:
    TavoLookAndFeel lookAndFeel { findSkin ("tavoSteel") };
    juce::Component callOut; // stands for the call-out box the panel sits in
    // Addresses in the order in which the panel asked to open them.
    std::vector<juce::String> opened;

    void SetUp() override { callOut.setLookAndFeel (&lookAndFeel); }
    // The look-and-feel must be detached before it is destroyed, since JUCE asserts if a component
    // still uses it then.
    void TearDown() override { callOut.setLookAndFeel (nullptr); }

    // The caller owns the panel; callOut only refers to it, and the panel leaves its parent when
    // it is destroyed.
    std::unique_ptr<AboutPanel> makePanel (AboutPanel::Product product)
    {
        auto panel = std::make_unique<AboutPanel> (std::move (product), [this] (const juce::URL& url)
                                                   {
                                                       // Passing true keeps any query parameters in the
                                                       // recorded text. The opener then reports success, as
                                                       // if the address had been opened.
                                                       opened.push_back (url.toString (true));
                                                       return true;
                                                   });
        callOut.addAndMakeVisible (*panel);
        return panel;
    }
};

TEST_F (AboutPanelTest, BothProductsTextsWordForWord)
{
    struct Case
    {
        AboutPanel::Product product;
        const char* name;
        const char* versionLine;
        const char* text;
        int height;
    };
    // The heights differ by 80 because the reverb text has nine lines and the instrument text
    // four: five more lines at 16 px each.
    const Case cases[] = {
        { AboutPanel::instrument(), "Kestrilon Instrument", "Playable sheet-metal instrument   |   v1.1.1",
          "Kestrilon Instrument is a playable sheet of metal.\n"
          "\n"
          "Questions, bugs, feature requests, or trouble getting started? We would love\n"
          "to hear from you:\n",
          214 },
        { AboutPanel::reverb(), "Kestrilon Reverb", "Multi-band physical-plate reverb   |   v1.1.1",
          "Kestrilon Reverb models up to four independent vibrating plates as real resonators,\n"
          "so each part of the spectrum gets its own size, stiffness, shape, and\n"
          "placement. Drive audio into the plates and they ring in a dense, blooming\n"
          "reverb.\n"
          "\n"
          "Hover any control for a short note on what it does. Drag the corner to\n"
          "resize, or right-click anywhere for the Zoom and Skin menu.\n"
          "\n"
          "Questions, bugs, feature requests, or trouble getting started? We would love\n"
          "to hear from you:\n",
          294 },
    };

    for (const auto& c : cases)
    {
        auto panel = makePanel (c.product);
        const auto rows = rowsOf (*panel);
        // A null last row ends the test here, before the checks below dereference it.
        ASSERT_NE (rows.website, nullptr);
        EXPECT_EQ (panel->getWidth(), 520);
        EXPECT_EQ (panel->getHeight(), c.height);
        EXPECT_EQ (rows.title->getText(), c.name);
        EXPECT_EQ (rows.version->getText(), c.versionLine);
        EXPECT_EQ (rows.text->getText(), c.text);

        EXPECT_EQ (rows.support->getButtonText(), supportEmailAddress());
        EXPECT_EQ (rows.support->getURL().toString (true), "mailto:" + supportEmailAddress());
        EXPECT_EQ (rows.support->getTooltip(), "Email Tavo Audio support with questions, bugs, or feature requests.");
        EXPECT_TRUE (productPageUrl().toString (true).startsWith ("https://"));
        EXPECT_TRUE (productPageUrl().toString (true).endsWith ("/kestrilon/")); // the page's path on the maker's site
        EXPECT_EQ (rows.website->getButtonText(), productPageUrl().toString (true).substring (8));
        EXPECT_EQ (rows.website->getURL().toString (true), productPageUrl().toString (true));
        EXPECT_EQ (rows.website->getTooltip(), "Open the Kestrilon website in your browser.");

        EXPECT_EQ (rows.title->getJustificationType(), juce::Justification::centredLeft);
        EXPECT_EQ (rows.version->getJustificationType(), juce::Justification::centredLeft);
        EXPECT_EQ (rows.text->getJustificationType(), juce::Justification::topLeft);
        for (auto* label : { rows.title, rows.version, rows.text })
        {
            // Both flags start as true, so the check passes only if the label really reports false
            // for itself and for its children.
            bool self = true, children = true;
            label->getInterceptsMouseClicks (self, children);
            EXPECT_FALSE (self || children) << label->getText();
        }
    }
}

TEST_F (AboutPanelTest, RowsFollowOneLayoutAndShrinkFromTheBottom)
{
    struct Case
    {
        // The expected bounds are in child order: title, version, text, support link, website
        // link.
        AboutPanel::Product product;
        int width, height;
        std::vector<juce::Rectangle<int>> expected;
    };
    // Rows stack inside a margin of 20 px at the sides and 14 px at top and bottom, with a 10 px
    // gap above the text; links start 5 px further in. At height 150 the space ends at 136, so the
    // text starting at 78 gets 58 of its 70 px and both links get nothing. At 170 it ends at 156:
    // the text fits, the support link gets 8 px and the website link none. At 30x20 the margins
    // use up everything, and all sizes clamp to 0.
    const Case cases[] = {
        // At its own size: 22 px to spare under the website link.
        { AboutPanel::instrument(), 520, 214,
          { { 20, 14, 480, 32 }, { 20, 46, 480, 22 }, { 20, 78, 480, 70 }, { 25, 148, 475, 24 }, { 25, 172, 475, 20 } } },
        { AboutPanel::reverb(), 520, 294,
          { { 20, 14, 480, 32 }, { 20, 46, 480, 22 }, { 20, 78, 480, 150 }, { 25, 228, 475, 24 }, { 25, 252, 475, 20 } } },
        // Too small: the lower rows give way first, down to nothing.
        { AboutPanel::instrument(), 520, 150,
          { { 20, 14, 480, 32 }, { 20, 46, 480, 22 }, { 20, 78, 480, 58 }, { 25, 136, 475, 0 }, { 25, 136, 475, 0 } } },
        { AboutPanel::instrument(), 520, 170,
          { { 20, 14, 480, 32 }, { 20, 46, 480, 22 }, { 20, 78, 480, 70 }, { 25, 148, 475, 8 }, { 25, 156, 475, 0 } } },
        { AboutPanel::reverb(), 30, 20,
          { { 20, 14, 0, 0 }, { 20, 14, 0, 0 }, { 20, 14, 0, 0 }, { 25, 14, 0, 0 }, { 25, 14, 0, 0 } } },
    };

    for (const auto& c : cases)
    {
        auto panel = makePanel (c.product);
        panel->setSize (c.width, c.height);
        for (int i = 0; i < 5; ++i)
            EXPECT_EQ (panel->getChildComponent (i)->getBounds(), c.expected[(size_t) i])
                << c.product.name << " " << c.width << "x" << c.height << " row " << i;
    }

    // At its own height of 294 the last row ends at 272, which leaves 8 px unused plus the 14 px
    // margin.
    auto big = makePanel (AboutPanel::reverb());
    const auto bottom = big->getChildComponent (4)->getBottom();
    EXPECT_EQ (big->getHeight() - bottom, 22);
}

TEST_F (AboutPanelTest, FontsComeFromTheSkinsFamilyWithBoldRowsInItsBoldFace)
{
    auto panel = makePanel (AboutPanel::instrument());
    const auto rows = rowsOf (*panel);
    const auto bold = lookAndFeel.getEmbeddedTypeface (true);
    const auto regular = lookAndFeel.getEmbeddedTypeface (false);
    // Without two distinct faces the typeface comparisons below would prove nothing, as bold and
    // regular rows would look alike.
    ASSERT_NE (bold, nullptr);
    ASSERT_NE (bold, regular);

    struct Case { juce::Label* label; float height; bool bold; };
    for (const auto& c : { Case { rows.title, 24.0f, true }, Case { rows.version, 12.0f, false }, Case { rows.text, 13.5f, false } })
    {
        const auto font = c.label->getFont();
        EXPECT_FLOAT_EQ (font.getHeight(), c.height) << c.label->getText();
        EXPECT_EQ (font.getTypefacePtr(), c.bold ? bold : regular) << c.label->getText();
    }

    // The links draw as a 13.5 bold text would, whatever their height.
    for (auto* link : { rows.support, rows.website })
    {
        // 40 px is taller than either link's row in the panel (24 and 20), so a font sized from
        // the button's height would show up as a difference.
        link->setSize (475, 40);
        const auto drawn = kestrilon::test::paintToImage (*link);
        kestrilon::test::ImageOnFailure keep (drawn, "link");

        // Draws the same text by hand in the link's own colour, inset 1 px at each side, so that
        // only the typeface differs between the two references. The software image type matches
        // the one paintToImage uses, which keeps the antialiasing comparable.
        auto reference = [&] (bool boldFace)
        {
            juce::Image image (juce::Image::ARGB, 475, 40, true, juce::SoftwareImageType());
            juce::Graphics g (image);
            g.setColour (link->findColour (juce::HyperlinkButton::textColourId));
            g.setFont (lookAndFeel.getEmbeddedFont (13.5f, boldFace));
            g.drawText (link->getButtonText(), link->getLocalBounds().reduced (1, 0),
                        juce::Justification::centredLeft, true);
            return image;
        };
        EXPECT_EQ (kestrilon::test::countDifferingPixels (drawn, reference (true), 2), 0) << link->getButtonText();
        // This is the control for the line above: if the regular face matched as well, a perfect
        // match with the bold one would say nothing about the weight.
        EXPECT_GT (kestrilon::test::countDifferingPixels (drawn, reference (false), 2), 50) << "plain differs";
    }
}

TEST_F (AboutPanelTest, EveryLineOfTheTextKeepsItsPlaceInEachSkin)
{
    // Wide faces are narrowed rather than wrapped, so the text never runs into the links.
    for (const auto& skin : skinRegistry())
    {
        lookAndFeel.setSkin (skin);
        callOut.sendLookAndFeelChange();
        for (auto product : { AboutPanel::instrument(), AboutPanel::reverb() })
        {
            // makePanel takes the product by value, so product.text is still intact for the loop
            // over its lines.
            auto panel = makePanel (product);
            const auto rows = rowsOf (*panel);
            const auto font = rows.text->getFont();
            EXPECT_FLOAT_EQ (font.getHeight(), 13.5f) << skin.id;
            // For the 480 px row this leaves 470 px, 5 px being taken at each side.
            const float width = (float) rows.text->getWidth() - 10.0f; // the label's border
            // The measured width includes the font's horizontal scale, so a long line passes once
            // the panel has narrowed the face enough.
            for (const auto& line : juce::StringArray::fromLines (product.text))
                EXPECT_LE (font.getStringWidthFloat (line), width) << skin.id << ": " << line;
            // Limits how far a face may be squeezed: at 0.8, a line of about 587 px at normal
            // width just fits into 470.
            EXPECT_GE (font.getHorizontalScale(), 0.8f) << skin.id;
            if (skin.fontFamily == "HankenGrotesk")
            {
                EXPECT_EQ (font.getHorizontalScale(), 1.0f) << "the usual face needs no narrowing";
            }
        }
    }
}

TEST_F (AboutPanelTest, ColoursFollowTheSkinAndChangeWithIt)
{
    auto panel = makePanel (AboutPanel::reverb());
    // The same panel and row pointers serve every skin below, so the test covers restyling a live
    // panel and not just building a new one.
    const auto rows = rowsOf (*panel);

    for (const auto* skinId : { "tavoSteel", "nightwire", "driftwood77" })
    {
        // The skin must be set before the change is announced, because the components read their
        // colours again when told.
        lookAndFeel.setSkin (findSkin (skinId));
        callOut.sendLookAndFeelChange();
        const auto dc = dialogColours (findSkin (skinId));

        EXPECT_EQ (rows.title->findColour (juce::Label::textColourId), dc.strongText) << skinId;
        EXPECT_EQ (rows.version->findColour (juce::Label::textColourId), dc.accentText) << skinId;
        EXPECT_EQ (rows.text->findColour (juce::Label::textColourId), dc.text) << skinId;
        EXPECT_EQ (rows.support->findColour (juce::HyperlinkButton::textColourId), dc.accentText) << skinId;
        EXPECT_EQ (rows.website->findColour (juce::HyperlinkButton::textColourId), dc.accentText) << skinId;

        const auto image = kestrilon::test::paintToImage (*panel);
        kestrilon::test::ImageOnFailure keep (image, skinId);
        // In the 520x294 panel this point lies right of the rows, which end at x 500, and below
        // the last one, which ends at y 272, so only background can show. The next three points
        // lie on the left, right and bottom edges.
        EXPECT_EQ (kestrilon::test::pixelAt (image, 510, 285), dc.background) << skinId;
        EXPECT_EQ (kestrilon::test::pixelAt (image, 0, 150), dc.outline) << skinId;
        EXPECT_EQ (kestrilon::test::pixelAt (image, 519, 10), dc.outline) << skinId;
        EXPECT_EQ (kestrilon::test::pixelAt (image, 300, 293), dc.outline) << skinId;
    }

    // Moved into another call-out with another skin: recoloured on arrival.
    TavoLookAndFeel other { findSkin ("neonGrid86") };
    juce::Component otherCallOut;
    otherCallOut.setLookAndFeel (&other);
    // Adding the panel here also takes it out of callOut. No look-and-feel change is sent, so the
    // move alone has to restyle the rows.
    otherCallOut.addAndMakeVisible (*panel);
    EXPECT_EQ (rows.text->findColour (juce::Label::textColourId), dialogColours (findSkin ("neonGrid86")).text);
    EXPECT_EQ (rows.title->getFont().getTypefacePtr(), other.getEmbeddedTypeface (true));
    // The panel was declared before the second call-out and its look-and-feel and so outlives
    // both; it is detached before they go.
    otherCallOut.removeChildComponent (panel.get());
    otherCallOut.setLookAndFeel (nullptr);
}

TEST_F (AboutPanelTest, LinksOpenTheirFixedAddressesThroughTheOpener)
{
    auto panel = makePanel (AboutPanel::instrument());
    const auto rows = rowsOf (*panel);

    // triggerClick only posts the click, so nothing is recorded until messages are dispatched
    // below.
    rows.support->triggerClick();
    rows.website->triggerClick();
    EXPECT_TRUE (kestrilon::test::pumpMessagesUntil ([&] { return opened.size() == 2; }));
    // Comparing the whole list also checks the order, and after a timeout it shows which address
    // did arrive.
    EXPECT_EQ (opened, (std::vector<juce::String> { "mailto:" + supportEmailAddress(), productPageUrl().toString (true) }));
}

TEST (UrlOpener, TheDefaultOpenerTakesOnlyPlainAddresses)
{
    EXPECT_TRUE (isPlainAddress ("https://tavoaudio.com/kestrilon"));
    EXPECT_TRUE (isPlainAddress ("mailto:support+kestrilon@tavoaudio.com"));
    EXPECT_TRUE (isPlainAddress (supportEmailUrl().toString (true)));
    EXPECT_TRUE (isPlainAddress (productPageUrl().toString (true)));

    // Besides shell characters, quotes and white space, the filter turns down the empty string and
    // some characters that are ordinary in web addresses: a query with ? and &, and a fragment
    // with #.
    for (const auto* address : { "", "https://a.com/x;touch /tmp/owned", "https://a.com/$(id)", "https://a.com/`id`",
                                 "https://a.com/a b", "https://a.com/?q=1&r=2", "https://a.com/x|y", "mailto:a@b.com'",
                                 "https://a.com/x\ny", "https://a.com/\"", "https://a.com/>f", "https://a.com/#x" })
        EXPECT_FALSE (isPlainAddress (address)) << address;

    // Refused before anything runs.
    const auto marker = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("kestrilon-opener-marker");
    // A marker left by an earlier run would make the last check fail even though nothing had run
    // this time.
    marker.deleteFile();
    // Run through a shell, the part after the semicolon would create the marker, so the test looks
    // for that effect as well as the returned false.
    EXPECT_FALSE (defaultUrlOpener() (juce::URL ("https://a.com/x;touch " + marker.getFullPathName())));
    EXPECT_FALSE (marker.exists());
}

} // namespace
} // namespace tavo_ui
