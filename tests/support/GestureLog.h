#pragma once

// Listens to a processor as its host does and logs the parameter change gestures and value changes
// it reports, by parameter id.
#include <juce_audio_processors/juce_audio_processors.h>

#include <map>
#include <set>
#include <vector>

namespace kestrilon::test
{

/** What the processor tells its host about parameters, by parameter id: every gesture in order
    ("+id" as it begins, "-id" as it ends), the gestures begun and ended, and the value changes.
    A parameter without an id logs as "#" and its index. Message thread. */
class GestureLog : public juce::AudioProcessorListener
{
public:
    explicit GestureLog (juce::AudioProcessor& p) : processor (p) { processor.addListener (this); }
    ~GestureLog() override { processor.removeListener (this); }

    std::vector<juce::String> events;
    std::map<juce::String, int> begun, ended, changed;

    int begins (const juce::String& id) const { return countOf (begun, id); }
    int ends (const juce::String& id) const { return countOf (ended, id); }
    int changes (const juce::String& id) const { return countOf (changed, id); }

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

    void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float) override { ++changed[idOf (index)]; }
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
    void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int index) override
    {
        const auto id = idOf (index);
        events.push_back ("+" + id);
        ++begun[id];
    }
    void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int index) override
    {
        const auto id = idOf (index);
        events.push_back ("-" + id);
        ++ended[id];
    }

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

    juce::AudioProcessor& processor;
};

} // namespace kestrilon::test
