/*
 * Tries inks in order of preference and returns the first that contrasts enough, keeping the
 * strongest seen so far in case none does.
 */
#include "reverb/ReadableColour.h"

#include "tavo_ui/skins/SkinRegistry.h"

namespace kestrilon
{

juce::Colour chooseReadableColour (juce::Colour background, double ratio, juce::Colour preferred,
                                   std::initializer_list<juce::Colour> candidates)
{
    auto best = preferred;
    auto bestRatio = tavo_ui::contrastRatio (preferred, background);
    if (bestRatio >= ratio)
        return preferred;

    for (const auto candidate : candidates)
    {
        const auto r = tavo_ui::contrastRatio (candidate, background);
        // The search stops here, so a later candidate with even more contrast is not looked at.
        if (r >= ratio)
            return candidate;
        if (r > bestRatio)
        {
            best = candidate;
            bestRatio = r;
        }
    }
    return best;
}

} // namespace kestrilon
