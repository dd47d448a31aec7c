#pragma once

// What the plate view and thumbnail tests share: the processor's parameters by id, changed pixels
// and the plate rectangle in whole pixels; host gestures are logged by tests/support/GestureLog.h.

#include "reverb/KestrilonProcessor.h"
#include "tavo_ui/lookandfeel/TavoLookAndFeel.h"
#include "tests/support/GestureLog.h"


namespace kestrilon::test::plates
{

inline juce::RangedAudioParameter& parameterOf (KestrilonProcessor& processor, const juce::String& id)
{
    auto* p = processor.parameters.getParameter (id);
    jassert (p != nullptr);
    return *p;
}

/** Sets a parameter to a value in its own units, as a host would. */
inline void setRaw (KestrilonProcessor& processor, const juce::String& id, float value)
{
    auto& p = parameterOf (processor, id);
    p.setValueNotifyingHost (p.convertTo0to1 (value));
}

/** Sends a normalised value that is not a number, as a faulty host might. */
inline void setNotANumber (KestrilonProcessor& processor, const juce::String& id)
{
    parameterOf (processor, id).setValueNotifyingHost (std::numeric_limits<float>::quiet_NaN());
}

inline float rawOf (KestrilonProcessor& processor, const juce::String& id)
{
    auto& p = parameterOf (processor, id);
    return p.convertFrom0to1 (p.getValue());
}

inline juce::String bandParam (int band, const char* suffix) { return "band" + juce::String (band + 1) + suffix; }

/** Pixels of two images of one size that differ at all, inside a rectangle and outside it. */
struct ChangedPixels
{
    int inside = 0, outside = 0;
};

inline ChangedPixels changedPixels (const juce::Image& a, const juce::Image& b, juce::Rectangle<int> area)
{
    ChangedPixels changed;
    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
            if (a.getPixelAt (x, y) != b.getPixelAt (x, y))
                ++(area.contains (x, y) ? changed.inside : changed.outside);
    return changed;
}

/** The plate rectangle rounded to whole pixels, as the views clip their rings to it. */
inline juce::Rectangle<int> wholePixels (juce::Rectangle<float> r)
{
    return { juce::roundToInt (r.getX()), juce::roundToInt (r.getY()), juce::roundToInt (r.getWidth()),
             juce::roundToInt (r.getHeight()) };
}

} // namespace kestrilon::test::plates
