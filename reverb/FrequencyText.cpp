#include "reverb/FrequencyText.h"

#include <charconv>
#include <cmath>
#include <string>
#include <system_error>

namespace kestrilon
{

juce::String formatFrequency (float hz)
{
    const bool kilo = hz >= 1000.0f;
    const float v = kilo ? hz / 1000.0f : hz;
    const int decimals = v >= 100.0f ? 0 : (v >= 10.0f ? 1 : 2);

    // std::to_chars writes what printf's "%.1f", "%.2f" and "%g" write, without the locale's
    // decimal separator that a host may have switched on.
    char text[64] {};
    const auto result = decimals > 0
                          ? std::to_chars (text, text + sizeof (text) - 1, (double) v, std::chars_format::fixed, decimals)
                          : std::to_chars (text, text + sizeof (text) - 1, (double) v, std::chars_format::general, 6);
    std::string s (text, result.ec == std::errc() ? result.ptr : text);

    if (s.find ('.') != std::string::npos)
    {
        while (! s.empty() && s.back() == '0')
            s.pop_back();
        while (! s.empty() && s.back() == '.')
            s.pop_back();
    }
    return juce::String (s) + (kilo ? " kHz" : " Hz");
}

namespace
{

bool isDigit (juce::juce_wchar c) noexcept { return c >= '0' && c <= '9'; }

/** Scans [sign] digits [. digits] [e [sign] digits] over the whole of text (at least one mantissa
    digit) and copies the number, without a leading '+', into number as plain ASCII. */
bool scanDecimalNumber (const juce::String& text, std::string& number)
{
    auto p = text.getCharPointer();
    number.clear();

    if (*p == '+' || *p == '-')
    {
        if (*p == '-')
            number += '-';
        ++p;
    }

    int mantissaDigits = 0;
    for (; isDigit (*p); ++p, ++mantissaDigits)
        number += (char) *p;
    if (*p == '.')
    {
        number += '.';
        ++p;
        for (; isDigit (*p); ++p, ++mantissaDigits)
            number += (char) *p;
    }
    if (mantissaDigits == 0)
        return false;

    if (*p == 'e' || *p == 'E')
    {
        auto q = p + 1;
        std::string exponent ("e");
        if (*q == '+' || *q == '-')
            exponent += (char) *q++;
        if (! isDigit (*q))
            return false;   // an "e" that starts no exponent is a character after the number
        for (; isDigit (*q); ++q)
            exponent += (char) *q;
        number += exponent;
        p = q;
    }
    return p.isEmpty();
}

} // namespace

bool parseFrequency (const juce::String& typed, float& hz)
{
    auto text = typed.trim().toLowerCase().removeCharacters (" \t");

    double factor = 1.0;
    if (text.endsWith ("khz"))
    {
        text = text.dropLastCharacters (3);
        factor = 1000.0;
    }
    else if (text.endsWith ("k"))
    {
        text = text.dropLastCharacters (1);
        factor = 1000.0;
    }
    else if (text.endsWith ("hz"))
    {
        text = text.dropLastCharacters (2);
    }

    if (text.isEmpty())
        return false;

    std::string number;
    if (! scanDecimalNumber (text, number))
        return false;

    // from_chars reads only the digits the scan let through; it is locale-free and rounds
    // correctly. A magnitude beyond double's range reports out of range and fails here.
    double value = 0.0;
    const auto [end, ec] = std::from_chars (number.data(), number.data() + number.size(), value);
    if (ec != std::errc() || end != number.data() + number.size())
        return false;
    if (! std::isfinite (value) || ! (value > 0.0))
        return false;

    const float result = (float) (value * factor);
    if (! std::isfinite (result) || ! (result > 0.0f))
        return false;

    hz = result;
    return true;
}

} // namespace kestrilon
