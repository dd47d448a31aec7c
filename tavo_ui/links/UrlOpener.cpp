/*
 * Checks an address character by character before JUCE may launch it.
 */
#include "tavo_ui/links/UrlOpener.h"

namespace tavo_ui
{

bool isPlainAddress (const juce::String& address)
{
    if (address.isEmpty())
        return false;

    for (auto p = address.getCharPointer(); ! p.isEmpty(); ++p)
    {
        const auto c = *p;
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')
                           || juce::String (":/._~@%+-").containsChar (c);
        if (! plain)
            return false;
    }
    return true;
}

UrlOpener defaultUrlOpener()
{
    return [] (const juce::URL& url)
    {
        // The true includes the query parameters in the checked text; since "?" is not on the
        // list, an address with a query is refused.
        if (! isPlainAddress (url.toString (true)))
            return false;
        return url.launchInDefaultBrowser();
    };
}

} // namespace tavo_ui
