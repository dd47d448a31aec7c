// The key strip: note names, the integer column layout (also read back from a painted strip), and
// the "Same on all keys" sentence.

#include "instrument/SheetKeyStrip.h"
#include "tavo_ui/lookandfeel/TavoLookAndFeel.h"
#include "tests/support/GuiTestSupport.h"

#include <gtest/gtest.h>

#include <vector>

namespace kestrilon
{
namespace
{

// Checks the strip at two levels: static helpers compared as plain values, and strips painted to
// an image and probed pixel by pixel. The painted tests take their probe positions from
// layoutColumns, so they show that painting agrees with the layout, while the tables of widths and
// texts pin the layout itself. A painted test sets the look-and-feel, the size and the display
// flag before it renders, because the image is a snapshot of that state. Expected colours are read
// from the same skin.
TEST (SheetKeyStrip, NoteNames)
{
    // Octaves are numbered so that note 60 is C3, which makes the octave note / 12 - 2. For 127,
    // the highest MIDI note, 127 / 12 is 10 remainder 7, hence G8.
    const std::pair<int, const char*> cases[] = { { 36, "C1" }, { 37, "C#1" }, { 42, "F#1" }, { 43, "G1" },
                                                  { 47, "B1" }, { 48, "C2" },  { 50, "D2" },  { 52, "E2" },
                                                  { 60, "C3" }, { 24, "C0" },  { 127, "G8" }, { 70, "A#3" } };
    for (const auto& [note, name] : cases)
        EXPECT_EQ (SheetKeyStrip::noteName (note), juce::String (name)) << note;
}

TEST (SheetKeyStrip, ColumnTexts)
{
    const auto columns = SheetKeyStrip::layoutColumns (908);
    // Both tables run left to right in column order and need an entry for each column, since the
    // loop is bounded by columns.size(). The empty bottom text belongs to the "Scrapes" header.
    const char* tops[] = { "Strikes", "Stick C1/C#1", "Felt D1/D#1", "Rubber E1/F1", "Superball F#1/G1",
                           "Metal rod G#1/A1", "Hand A#1/B1", "Scrapes", "Scrape 1", "Scrape 2", "Scrape 3",
                           "Pluck", "Pinch", "Palm" };
    const char* bottoms[] = { "C1-B1", "soft | hard", "soft | hard", "soft | hard", "soft | hard", "soft | hard",
                              "soft | hard", "", "C2", "D2", "E2", "C3", "D3", "E3" };
    for (size_t i = 0; i < columns.size(); ++i)
    {
        EXPECT_EQ (columns[i].top, juce::String (tops[i])) << i;
        EXPECT_EQ (columns[i].bottom, juce::String (bottoms[i])) << i;
    }
}

// Reduces a layout to its widths, so one vector comparison catches a wrong column count as well as
// a wrong width.
std::vector<int> widthsOf (const SheetKeyStrip::Columns& columns)
{
    std::vector<int> widths;
    for (const auto& c : columns)
        widths.push_back (c.width);
    return widths;
}

TEST (SheetKeyStrip, ColumnWidthsFromIntegerArithmetic)
{
    struct Case
    {
        int width;
        std::vector<int> widths;
    };
    // Division leftovers go to a section's last column in the strike and scrape sections. At 1816
    // the strike section is 1107: less the 48 header, 1059 = 6 x 176 + 3, so Hand gets 179. At 101
    // the scrape section is only 25, under its 40 px header, so the header takes it all and the
    // three scrapes get 0.
    const Case cases[] = {
        // The editor's 908: S = 553 (48 + 6 x 84 + 1 left over for Hand), C = 227 (40 + 3 x 62 + 1), R = 128.
        { 908, { 48, 84, 84, 84, 84, 84, 85, 40, 62, 62, 63, 42, 43, 43 } },
        { 1816, { 48, 176, 176, 176, 176, 176, 179, 40, 138, 138, 138, 85, 85, 85 } },
        { 101, { 48, 2, 2, 2, 2, 2, 3, 25, 0, 0, 0, 5, 5, 5 } },
        // Narrower than 48 px: the strikes header takes the whole strike section, the beaters get none.
        { 47, { 28, 0, 0, 0, 0, 0, 0, 11, 0, 0, 0, 2, 3, 3 } },
        { 10, { 6, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0, 0, 1, 1 } },
        { 0, { 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0 } },
    };
    for (const auto& c : cases)
    {
        const auto columns = SheetKeyStrip::layoutColumns (c.width);
        EXPECT_EQ (widthsOf (columns), c.widths) << "width " << c.width;
        // The running sum proves that columns touch without gap or overlap, zero-width ones
        // included, and that together they fill exactly the requested width.
        int x = 0;
        for (const auto& column : columns)
        {
            EXPECT_EQ (column.x, x) << "width " << c.width;
            x += column.width;
        }
        EXPECT_EQ (x, c.width);
    }
}

TEST (SheetKeyStrip, PaintedColumnsSitOnTheirPixels)
{
    tavo_ui::TavoLookAndFeel laf (tavo_ui::findSkin ("tavoSteel"));
    SheetKeyStrip strip;
    strip.setLookAndFeel (&laf);
    strip.setSize (908, 28);
    const auto image = test::paintToImage (strip);
    test::ImageOnFailure keep (image, "strip");

    const auto outline = laf.skin.colours[3];
    const auto background = laf.skin.colours[0];
    // Row 13 lies between the two 10-px text lines: only outlines and background there.
    for (const auto& column : SheetKeyStrip::layoutColumns (908))
    {
        // Each column has both edges inside its own width, so neighbouring outlines lie side by
        // side. The second column starts at 48 and is 84 wide: its edges are at 48 and 131, its
        // middle at 90, and the next column starts at 132.
        EXPECT_TRUE (test::coloursNear (test::pixelAt (image, column.x, 13), outline)) << column.top;
        EXPECT_TRUE (test::coloursNear (test::pixelAt (image, column.x + column.width - 1, 13), outline)) << column.top;
        EXPECT_TRUE (test::coloursNear (test::pixelAt (image, column.x + column.width / 2, 13), background)) << column.top;
    }
    // Each column's top and bottom text is inked inside it, in the strip's text colour.
    const auto ink = tavo_ui::pickContrastingColour (background, 4.5, laf.skin.colours[7], { laf.skin.colours[6] });
    for (const auto& column : SheetKeyStrip::layoutColumns (908))
    {
        // The loops leave out the column's border pixels, so an outline can't be counted as text.
        int inked = 0;
        for (int y = 1; y < 27; ++y)
            for (int x = column.x + 1; x < column.x + column.width - 1; ++x)
                inked += test::coloursNear (test::pixelAt (image, x, y), ink, 60) ? 1 : 0;
        EXPECT_GT (inked, 10) << column.top;
    }
    // setLookAndFeel takes no ownership, so the strip is detached while both objects are still
    // alive.
    strip.setLookAndFeel (nullptr);
}

TEST (SheetKeyStrip, SameOnAllKeysShowsOneSentenceInAFrame)
{
    tavo_ui::TavoLookAndFeel laf (tavo_ui::findSkin ("tavoModern"));
    SheetKeyStrip strip;
    strip.setLookAndFeel (&laf);
    strip.setSize (908, 28);
    strip.showArticulationMap = false;
    const auto image = test::paintToImage (strip);
    test::ImageOnFailure keep (image, "sentence");

    const auto outline = laf.skin.colours[3];
    for (int x : { 0, 100, 907 })
    {
        EXPECT_TRUE (test::coloursNear (test::pixelAt (image, x, 0), outline)) << x;
        EXPECT_TRUE (test::coloursNear (test::pixelAt (image, x, 27), outline)) << x;
    }
    // No column outlines in between; the sentence is centred, so its ink spans the middle.
    const auto columns = SheetKeyStrip::layoutColumns (908);
    EXPECT_FALSE (test::coloursNear (test::pixelAt (image, columns[1].x, 13), outline));
    // Starting values are inverted on purpose: if no ink is found, right stays below left and the
    // assertion stops the test before the centre is computed.
    int left = 908, right = -1;
    const auto ink = laf.skin.colours[7];
    for (int y = 1; y < 27; ++y)
        for (int x = 1; x < 907; ++x)
            if (test::coloursNear (test::pixelAt (image, x, y), ink, 60))
            {
                left = juce::jmin (left, x);
                right = juce::jmax (right, x);
            }
    ASSERT_GT (right, left);
    EXPECT_NEAR ((left + right) / 2, 454, 6);
    EXPECT_GT (right - left, 300);
    EXPECT_STREQ (SheetKeyStrip::sameOnAllKeysText,
                  "Key Mode: Same on all keys. Every note plays the Gesture and Beater above.");
    strip.setLookAndFeel (nullptr);
}

TEST (SheetKeyStrip, IdAndTooltip)
{
    SheetKeyStrip strip;
    EXPECT_EQ (strip.getComponentID(), "sheetKeyStrip");
    EXPECT_EQ (strip.getTooltip(),
               "Which key plays what. Drag a MIDI part onto these keys to mix strikes, mallets and scrapes.");
    EXPECT_TRUE (strip.showArticulationMap);
}

} // namespace
} // namespace kestrilon
