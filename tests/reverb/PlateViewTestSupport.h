#pragma once

// What the plate view and thumbnail tests share: the processor's parameters by id and a listener
// that logs host gestures of every parameter by id.

#include "reverb/KestrilonProcessor.h"
#include "tavo_ui/lookandfeel/TavoLookAndFeel.h"

#include <map>
#include <set>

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

/** Counts the host gestures the processor reports, by parameter id. */
class GestureLog : public juce::AudioProcessorListener
{
public:
    explicit GestureLog (KestrilonProcessor& p) : processor (p) { processor.addListener (this); }
    ~GestureLog() override { processor.removeListener (this); }

    std::map<juce::String, int> begun, ended;

    /** Ids whose gestures are open now. */
    std::set<juce::String> open() const
    {
        std::set<juce::String> ids;
        for (const auto& [id, count] : begun)
            if (count > countOf (ended, id))
                ids.insert (id);
        return ids;
    }

    /** Every gesture begun was ended, and none was ended without being begun. */
    bool allPaired() const { return begun == ended; }

    void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
    void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int index) override { ++begun[idOf (index)]; }
    void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int index) override { ++ended[idOf (index)]; }

private:
    static int countOf (const std::map<juce::String, int>& m, const juce::String& id)
    {
        const auto it = m.find (id);
        return it == m.end() ? 0 : it->second;
    }

    juce::String idOf (int index) const
    {
        if (auto* p = dynamic_cast<juce::AudioProcessorParameterWithID*> (processor.getParameters()[index]))
            return p->paramID;
        return "#" + juce::String (index);
    }

    KestrilonProcessor& processor;
};

} // namespace kestrilon::test::plates
