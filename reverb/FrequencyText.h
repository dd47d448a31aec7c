#pragma once

#include <juce_core/juce_core.h>

namespace kestrilon
{

/** A crossover frequency as a short text: "250 Hz", "47.6 Hz", "1.59 kHz", "10 kHz". Values from
    1000 Hz on are written in kHz; below 10 (of the shown unit) with two decimals, below 100 with
    one, from 100 on with up to six significant digits; trailing zeros and a trailing point are
    dropped. The same text in every locale. Message thread or any other; allocates the string. */
juce::String formatFrequency (float hz);

/** Reads a typed frequency: white space anywhere, any case, an optional unit "hz", "k" or "khz"
    after a plain decimal number ("1.2k", "1.2 KHz", "250hz", "1e3"). Only a sign, digits, one
    point (never a comma) and an exponent make the number; hex, "inf", "nan", anything after the
    number, and values that are not finite or not above 0 fail. On success hz holds the frequency
    and the result is true; on failure hz is left as it was. Locale-independent; any thread. */
bool parseFrequency (const juce::String& text, float& hz);

} // namespace kestrilon
