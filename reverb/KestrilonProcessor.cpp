#include "reverb/KestrilonProcessor.h"

namespace kestrilon
{

KestrilonProcessor::KestrilonProcessor()
    : juce::AudioProcessor (BusesProperties()
                                .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                                .withOutput ("Output", juce::AudioChannelSet::stereo(), true)
                                .withInput ("Sidechain", juce::AudioChannelSet::stereo(), false))
{
}

KestrilonProcessor::~KestrilonProcessor() = default;

const juce::String KestrilonProcessor::getName() const { return "Kestrilon Reverb"; }

void KestrilonProcessor::prepareToPlay (double, int) {}
void KestrilonProcessor::releaseResources() {}

void KestrilonProcessor::processBlock (juce::AudioBuffer<float>& audio, juce::MidiBuffer&)
{
    juce::ScopedNoDenormals noDenormals;
    audio.clear();
}

double KestrilonProcessor::getTailLengthSeconds() const { return 0.0; }
bool KestrilonProcessor::acceptsMidi() const { return true; }
bool KestrilonProcessor::producesMidi() const { return false; }
void KestrilonProcessor::reset() {}

juce::AudioProcessorEditor* KestrilonProcessor::createEditor() { return new juce::GenericAudioProcessorEditor (*this); }
bool KestrilonProcessor::hasEditor() const { return true; }

int KestrilonProcessor::getNumPrograms() { return 1; }
int KestrilonProcessor::getCurrentProgram() { return 0; }
void KestrilonProcessor::setCurrentProgram (int) {}
const juce::String KestrilonProcessor::getProgramName (int) { return {}; }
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
