/*
 * Hands the plug-in wrapper a new processor, which the wrapper then owns.
 */
#include "reverb/KestrilonProcessor.h"

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new kestrilon::KestrilonProcessor();
}
