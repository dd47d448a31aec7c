#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>

namespace kestrilon
{

/** The legend under the sheet that says which MIDI key plays what. Under the articulation map it
    shows a row of labelled columns (the twelve strike keys by beater, the three stored scrapes,
    pluck, pinch and palm); with "Same on all keys" one sentence. It does not react to the mouse.
    The editor's timer sets showArticulationMap from the key mode and repaints. Message thread. */
class SheetKeyStrip : public juce::Component,
                      public juce::SettableTooltipClient
{
public:
    /** One column of the map: its span in whole pixels and its two texts. */
    struct Column
    {
        int x = 0, width = 0;
        juce::String top, bottom;
    };

    static constexpr int columnCount = 14;
    using Columns = std::array<Column, columnCount>;

    SheetKeyStrip();

    /** True draws the articulation map, false the "Same on all keys" sentence. */
    bool showArticulationMap = true;

    void paint (juce::Graphics&) override;

    /** The map's columns, left to right, for a strip this wide: the strikes header, six beaters, the
        scrapes header, three scrapes, pluck, pinch, palm, in whole pixels. Pure. */
    static Columns layoutColumns (int width);

    /** "C", "C#", ... of note mod 12 followed by the octave note / 12 - 2: 36 is C1, 60 is C3. */
    static juce::String noteName (int note);

    static const char* const sameOnAllKeysText;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SheetKeyStrip)
};

} // namespace kestrilon
