#pragma once

#include "tavo_ui/state/RawParameter.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>

namespace kestrilon
{

/** The fourteen parameters the sheet views draw from, read as raw values: sheet size, metal,
    mounting, the strike point, both pickups and the free scrape's ends. A host can send a value
    that is not a number (a NaN passes JUCE's clamp), and the views turn these values into image
    sizes and table indexes, so a non-finite raw value reads as the parameter's default.
    Looked up once at construction; message thread. */
class SheetViewParameters
{
public:
    enum Index
    {
        width,
        height,
        material,
        mounting,
        strikeX,
        strikeY,
        pickupLX,
        pickupLY,
        pickupRX,
        pickupRY,
        scrapeX0,
        scrapeY0,
        scrapeX1,
        scrapeY1,
        count
    };

    /** The fourteen values in order, then two zeros: what the frame compares from tick to tick. */
    using Values = std::array<float, 16>;

    explicit SheetViewParameters (juce::AudioProcessorValueTreeState& tree);

    /** The raw value, or the parameter's default when the raw value is not finite. */
    float get (Index index) const;
    Values readAll() const;

    /** The parameter object, for moves and change gestures; null when the tree lacks it. */
    juce::RangedAudioParameter* parameter (Index index) const { return parameters[(size_t) index]; }

    static const char* idOf (Index index);

private:
    std::array<tavo_ui::RawParameter, count> raw {};
    std::array<juce::RangedAudioParameter*, count> parameters {};
};

} // namespace kestrilon
