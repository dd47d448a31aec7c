#include "reverb/KestrilonProcessor.h"

#include "reverb/FactoryPrograms.h"
#include "reverb/PlateParameterLayout.h"
#include "reverb/engine/PlateModel.h"

#include <algorithm>
#include <cmath>

namespace kestrilon
{

KestrilonProcessor::KestrilonProcessor()
    : juce::AudioProcessor (BusesProperties()
                                .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                                .withOutput ("Output", juce::AudioChannelSet::stereo(), true)
                                .withInput ("Sidechain", juce::AudioChannelSet::stereo(), false)),
      parameters (*this, nullptr, "Kestrilon", createParameterLayout()),
      parameterRefs (cachePlateParameters (parameters))
{
}

KestrilonProcessor::~KestrilonProcessor() = default;

const juce::String KestrilonProcessor::getName() const { return "Kestrilon Reverb"; }

void KestrilonProcessor::prepareToPlay (double sampleRate, int)
{
    resetAnalyser (analyser);
    analyser.sampleRate.store (sampleRate, std::memory_order_relaxed);
}

void KestrilonProcessor::releaseResources() {}

void KestrilonProcessor::processBlock (juce::AudioBuffer<float>& audio, juce::MidiBuffer&)
{
    juce::ScopedNoDenormals noDenormals;
    audio.clear();
}

double KestrilonProcessor::getTailLengthSeconds() const
{
    // The longest decay the controls reach (12 s at a band decay of 4: 48 s) with a margin of
    // 10^0.1, stretched by the slowest-decaying metal, plus the longest pre-delay (0.25 s).
    float slowest = 0.0f;
    for (const auto& metal : PlateMaterialTable)
        slowest = std::max (slowest, metal.decayFactor);
    return 48.0 * std::pow (10.0, 0.1) * (double) slowest + 0.25;
}
bool KestrilonProcessor::acceptsMidi() const { return true; }
bool KestrilonProcessor::producesMidi() const { return false; }
void KestrilonProcessor::reset() { resetAnalyser (analyser); }

juce::AudioProcessorEditor* KestrilonProcessor::createEditor() { return new juce::GenericAudioProcessorEditor (*this); }
bool KestrilonProcessor::hasEditor() const { return true; }

int KestrilonProcessor::getNumPrograms() { return factoryProgramCount; }

// The index stored last, even when the parameters have moved on since.
int KestrilonProcessor::getCurrentProgram() { return programIndex.load(); }

void KestrilonProcessor::setCurrentProgram (int index)
{
    if ((unsigned int) index >= (unsigned int) factoryProgramCount)
        return;
    programIndex.exchange (index);
    programSelected.exchange (true);
    applyFactoryProgram (*this, parameters, factoryPrograms()[(size_t) index]);
}

const juce::String KestrilonProcessor::getProgramName (int index)
{
    if ((unsigned int) index >= (unsigned int) factoryProgramCount)
        return {};
    return factoryPrograms()[(size_t) index].name;
}

// Factory programmes keep their names.
void KestrilonProcessor::changeProgramName (int, const juce::String&) {}

void KestrilonProcessor::getStateInformation (juce::MemoryBlock&) {}
void KestrilonProcessor::setStateInformation (const void*, int) {}

bool KestrilonProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto in = layouts.getMainInputChannelSet();
    const auto out = layouts.getMainOutputChannelSet();
    const auto mono = juce::AudioChannelSet::mono();
    const auto stereo = juce::AudioChannelSet::stereo();

    const bool mainOk = (in == mono && out == mono) || (in == mono && out == stereo) || (in == stereo && out == stereo);
    if (! mainOk)
        return false;

    if (layouts.inputBuses.size() > 1)
    {
        const auto side = layouts.getChannelSet (true, 1);
        return side.isDisabled() || side == mono || side == stereo;
    }
    return true;
}

} // namespace kestrilon
