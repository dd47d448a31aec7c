/*
 * Computes the geometry of the key legend and draws it. paint writes either the single sentence or
 * the map; for the map it asks layoutColumns for fresh columns on each call, so nothing cached can
 * go stale after a resize. layoutColumns cuts the width from left to right: splitSection divides
 * the strike and scrape sections, and the last three columns share what is left. Each cut comes
 * out of the remainder, so the column widths add up to the strip's width.
 */
#include "instrument/SheetKeyStrip.h"

#include "instrument/SheetSkinColours.h"
#include "tavo_ui/lookandfeel/TavoLookAndFeel.h"

namespace kestrilon
{

const char* const SheetKeyStrip::sameOnAllKeysText =
    "Key Mode: Same on all keys. Every note plays the Gesture and Beater above.";

namespace
{
// Same order as the beater choice texts, in shorter words; entry b labels the keys 36 + 2b and 37
// + 2b.
constexpr const char* beaterNames[] = { "Stick", "Felt", "Rubber", "Superball", "Metal rod", "Hand" };
constexpr int firstStrikeKey = 36;
// The twelve strike keys fill 36 to 47, so the scrapes begin right after them.
constexpr int firstScrapeKey = 48;

/** Splits a section of `width` pixels into a header at most `headerWidth` wide and `count` equal
    columns of what remains (the last one takes the rest); writes them from columns[first]. */
void splitSection (SheetKeyStrip::Columns& columns, int first, int x, int width, int headerWidth, int count)
{
    // A section narrower than its header gives the header all its pixels and leaves the other
    // columns at width 0.
    const int header = juce::jmin (width, headerWidth);
    columns[(size_t) first].x = x;
    columns[(size_t) first].width = header;
    // Whole-pixel division: a 488-pixel section with a 48-pixel header leaves 440, so six columns
    // get 73 each and the last one 75.
    const int share = (width - header) / count;
    int left = width - header;
    int at = x + header;
    for (int i = 0; i < count; ++i)
    {
        const int w = i == count - 1 ? left : juce::jmin (share, left);
        auto& column = columns[(size_t) (first + 1 + i)];
        column.x = at;
        column.width = w;
        at += w;
        left -= w;
    }
}
} // namespace

SheetKeyStrip::SheetKeyStrip()
{
    setComponentID ("sheetKeyStrip");
    setTooltip ("Which key plays what. Drag a MIDI part onto these keys to mix strikes, mallets and scrapes.");
}

juce::String SheetKeyStrip::noteName (int note)
{
    static constexpr const char* names[] = { "C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B" };
    // The second modulo keeps the index in 0..11 for a negative note. Note 47 gives index 11 and
    // octave 3 - 2, so "B1".
    return juce::String (names[((note % 12) + 12) % 12]) + juce::String (note / 12 - 2);
}

SheetKeyStrip::Columns SheetKeyStrip::layoutColumns (int width)
{
    Columns columns;
    const int w = juce::jmax (0, width);

    // Both percentages are of the whole width: 800 pixels give 488 for strikes and 200 for
    // scrapes, leaving 112, which become 37, 37 and 38.
    const int strikes = juce::jmin (w, w * 61 / 100);
    int rest = w - strikes;
    splitSection (columns, 0, 0, strikes, 48, 6);

    const int scrapes = juce::jmin (rest, w * 25 / 100);
    rest -= scrapes;
    splitSection (columns, 7, strikes, scrapes, 40, 3);

    int x = strikes + scrapes;
    const int pluck = juce::jmin (rest, rest / 3);
    columns[11].x = x;
    columns[11].width = pluck;
    x += pluck;
    rest -= pluck;
    const int pinch = juce::jmin (rest, rest / 2);
    columns[12].x = x;
    columns[12].width = pinch;
    x += pinch;
    rest -= pinch;
    columns[13].x = x;
    columns[13].width = rest;

    columns[0].top = "Strikes";
    columns[0].bottom = noteName (firstStrikeKey) + "-" + "B" + juce::String (1);
    for (int b = 0; b < 6; ++b)
    {
        // Two neighbouring keys per beater, the lower one soft: b = 2 gives 40 and 41, "Rubber
        // E1/F1".
        const int soft = firstStrikeKey + 2 * b;
        columns[(size_t) (1 + b)].top = juce::String (beaterNames[b]) + " " + noteName (soft) + "/" + noteName (soft + 1);
        columns[(size_t) (1 + b)].bottom = "soft | hard";
    }
    columns[7].top = "Scrapes";
    for (int s = 0; s < 3; ++s)
    {
        columns[(size_t) (8 + s)].top = "Scrape " + juce::String (s + 1);
        // Scrapes sit on every second key: 48, 50 and 52, shown as C2, D2 and E2.
        columns[(size_t) (8 + s)].bottom = noteName (firstScrapeKey + 2 * s);
    }
    columns[11].top = "Pluck";
    columns[11].bottom = "C" + juce::String (3);
    columns[12].top = "Pinch";
    columns[12].bottom = "D" + juce::String (3);
    columns[13].top = "Palm";
    columns[13].bottom = "E" + juce::String (3);
    return columns;
}

void SheetKeyStrip::paint (juce::Graphics& g)
{
    const auto& skin = tavo_ui::skinFor (*this);
    const int W = getWidth(), H = getHeight();
    g.fillAll (skin.colours[0]);
    const auto text = sheetTextColour (skin);
    const auto outline = skin.colours[3];

    if (! showArticulationMap)
    {
        g.setColour (outline);
        g.drawRect (0, 0, W, H, 1);
        g.setColour (text);
        g.setFont (tavo_ui::embeddedFont (*this, 12.0f));
        g.drawText (sameOnAllKeysText, 0, 0, W, H, juce::Justification::centred, true);
        return;
    }

    // The top text gets 14 pixels at most; the limit to H keeps the lower row's height from going
    // negative.
    const int t = juce::jmin (H, 14);
    g.setFont (tavo_ui::embeddedFont (*this, 10.0f));
    for (const auto& column : layoutColumns (W))
    {
        g.setColour (outline);
        g.drawRect (column.x, 0, column.width, H, 1);
        g.setColour (text);
        g.drawText (column.top, column.x, 0, column.width, t, juce::Justification::centred, true);
        g.drawText (column.bottom, column.x, t, column.width, H - t, juce::Justification::centred, true);
    }
}

} // namespace kestrilon
