/*
 * Gives JUCE's plug-in wrapper a new processor, which the wrapper then owns.
 */
#include "instrument/SheetProcessor.h"

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new kestrilon::SheetProcessor();
}
