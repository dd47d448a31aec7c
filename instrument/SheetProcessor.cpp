#include "instrument/SheetProcessor.h"

#include "instrument/SheetParameterLayout.h"

namespace kestrilon
{

SheetProcessor::SheetProcessor()
    : juce::AudioProcessor (BusesProperties().withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      parameters (*this, nullptr, "KestrilonSheetState", sheet::createSheetParameterLayout())
{
    // Last, once every parameter exists: the audio thread reads them through these addresses.
    parameterRefs = cacheSheetParameters (parameters);
}

SheetProcessor::~SheetProcessor() = default;

const juce::String SheetProcessor::getName() const { return "Kestrilon Instrument"; }

void SheetProcessor::prepareToPlay (double, int) {}
void SheetProcessor::releaseResources() {}

void SheetProcessor::processBlock (juce::AudioBuffer<float>& audio, juce::MidiBuffer& midi)
{
    juce::ScopedNoDenormals noDenormals;
    audio.clear();
    midi.clear();
}

double SheetProcessor::getTailLengthSeconds() const { return 0.0; }
bool SheetProcessor::acceptsMidi() const { return true; }
bool SheetProcessor::producesMidi() const { return false; }

juce::AudioProcessorEditor* SheetProcessor::createEditor() { return new juce::GenericAudioProcessorEditor (*this); }
bool SheetProcessor::hasEditor() const { return true; }

int SheetProcessor::getNumPrograms() { return 1; }
int SheetProcessor::getCurrentProgram() { return 0; }
void SheetProcessor::setCurrentProgram (int) {}
const juce::String SheetProcessor::getProgramName (int) { return {}; }
void SheetProcessor::changeProgramName (int, const juce::String&) {}

void SheetProcessor::getStateInformation (juce::MemoryBlock&) {}
void SheetProcessor::setStateInformation (const void*, int) {}

bool SheetProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    return layouts.getMainOutputChannelSet() == juce::AudioChannelSet::stereo()
        && layouts.getMainInputChannelSet().size() == 0;
}

} // namespace kestrilon
