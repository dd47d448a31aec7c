// Crossover frequencies as short texts and typed texts read back: the format rules against C's
// printf, the examples the dividers and thumbnails show, and a parser that accepts only a plain
// decimal number with an optional unit.
#include "reverb/FrequencyText.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>

namespace
{

using kestrilon::formatFrequency;
using kestrilon::parseFrequency;

// The rule written out with printf: kHz from 1000 on; %.2f below 10, %.1f below 100, else %g;
// trailing zeros and point dropped when there is a point.
std::string printfReference (float hz)
{
    const bool kilo = hz >= 1000.0f;
    const float v = kilo ? hz / 1000.0f : hz;
    char text[64];
    if (v >= 100.0f)
        std::snprintf (text, sizeof (text), "%g", (double) v);
    else if (v >= 10.0f)
        std::snprintf (text, sizeof (text), "%.1f", (double) v);
    else
        std::snprintf (text, sizeof (text), "%.2f", (double) v);
    std::string s (text);
    if (s.find ('.') != std::string::npos)
    {
        while (! s.empty() && s.back() == '0')
            s.pop_back();
        while (! s.empty() && s.back() == '.')
            s.pop_back();
    }
    return s + (kilo ? " kHz" : " Hz");
}

TEST (FrequencyText, FormatsTheDividerAndThumbnailExamples)
{
    const struct { float hz; const char* text; } cases[] = {
        { 250.0f, "250 Hz" },       { 25.198421f, "25.2 Hz" },   { 47.62f, "47.6 Hz" },
        { 5.5f, "5.5 Hz" },         { 2.0f, "2 Hz" },            { 1000.0f, "1 kHz" },
        { 1587.4f, "1.59 kHz" },    { 4000.0f, "4 kHz" },        { 10000.0f, "10 kHz" },
        { 15874.01f, "15.9 kHz" },  { 999.99f, "999.99 Hz" },    { 123.4567f, "123.457 Hz" },
        { 100.0f, "100 Hz" },       { 99.96f, "100 Hz" },        { 9.996f, "10 Hz" },
        { 20000.0f, "20 kHz" },     { 1059.46f, "1.06 kHz" },    { 0.0f, "0 Hz" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (formatFrequency (c.hz), juce::String (c.text)) << c.hz;
}

TEST (FrequencyText, FormatMatchesPrintfAcrossTheAudioRange)
{
    ASSERT_NE (std::setlocale (LC_NUMERIC, "C"), nullptr);
    // Every step of a fine logarithmic sweep from 1 Hz to 24 kHz, plus the decade edges' neighbours.
    for (int i = 0; i <= 20000; ++i)
    {
        const float hz = (float) std::pow (10.0, 4.38 * i / 20000.0);
        ASSERT_EQ (formatFrequency (hz).toStdString(), printfReference (hz)) << hz;
    }
    for (float edge : { 10.0f, 100.0f, 1000.0f, 10000.0f, 100000.0f })
        for (float hz : { std::nextafter (edge, 0.0f), edge, std::nextafter (edge, 1.0e9f) })
            EXPECT_EQ (formatFrequency (hz).toStdString(), printfReference (hz)) << hz;
}

TEST (FrequencyText, ParsesNumbersWithAndWithoutUnits)
{
    const struct { const char* text; float hz; } cases[] = {
        { "1.2k", 1200.0f },        { "1.2 kHz", 1200.0f },     { "  1.2KHZ \t", 1200.0f },
        { "1200", 1200.0f },        { "250hz", 250.0f },        { "250 Hz", 250.0f },
        { "1e3", 1000.0f },         { "1E3", 1000.0f },         { "2.5e-1k", 250.0f },
        { "+440", 440.0f },         { ".5k", 500.0f },          { "5.", 5.0f },
        { "4 k", 4000.0f },         { "1 2 0 0", 1200.0f },     { "15874.01", 15874.01f },
        { "0.001", 0.001f },        { "1e+2", 100.0f },         { "25.198421 hz", 25.198421f },
    };
    for (const auto& c : cases)
    {
        float hz = -1.0f;
        EXPECT_TRUE (parseFrequency (juce::String::fromUTF8 (c.text), hz)) << c.text;
        EXPECT_FLOAT_EQ (hz, c.hz) << c.text;
    }
}

TEST (FrequencyText, RefusesAnythingButAPositiveFiniteDecimal)
{
    const char* cases[] = {
        "",      "   ",    "0",      "-250",   "-0",     "abc",     "12x",    "k",      "hz",      "khz",
        "1,5k",  "inf",    "nan",    "infinity", "0x10", "1e",      "1e+",    "e3",     ".",       "+",
        "1.2.3", "1e999",  "1e-999", "12 x",   "1kk",    "1hzk",    "1 kHz!", "--5",    "1e3.5",   "5mhz",
        "\xc2\xbd", "1\xc2\xa0k", "4e38k", "١٢",
    };
    for (const char* text : cases)
    {
        float hz = 123.0f;
        EXPECT_FALSE (parseFrequency (juce::String::fromUTF8 (text), hz)) << text;
        EXPECT_EQ (hz, 123.0f) << text;
    }
}

TEST (FrequencyText, UnitsAreCountedInCharactersNotBytes)
{
    // A character of two bytes before the unit must not shift what is dropped.
    float hz = 0.0f;
    EXPECT_FALSE (parseFrequency (juce::String::fromUTF8 ("5\xc3\xa9khz"), hz));
    EXPECT_FALSE (parseFrequency (juce::String::fromUTF8 ("\xc3\xa9hz"), hz));
    EXPECT_TRUE (parseFrequency (juce::String::fromUTF8 ("5 KHZ"), hz));
    EXPECT_EQ (hz, 5000.0f);
}

TEST (FrequencyText, FormatThenParseGivesTheShownValueBack)
{
    for (float hz : { 20.0f, 25.198421f, 47.62f, 250.0f, 999.99f, 1000.0f, 1587.4f, 4000.0f, 15874.01f })
    {
        const auto text = formatFrequency (hz);
        float back = 0.0f;
        ASSERT_TRUE (parseFrequency (text, back)) << text;
        EXPECT_EQ (formatFrequency (back), text);
        EXPECT_NEAR (back, hz, hz * 0.005f) << text;
    }
}

} // namespace
