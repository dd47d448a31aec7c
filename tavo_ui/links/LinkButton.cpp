/*
 * Passes a click's address to the stored opener; with an empty opener the click does nothing.
 */
#include "tavo_ui/links/LinkButton.h"

namespace tavo_ui
{

LinkButton::LinkButton (const juce::String& text, const juce::URL& address, UrlOpener openerToUse)
    : juce::HyperlinkButton (text, address), opener (std::move (openerToUse))
{
}

void LinkButton::clicked()
{
    if (opener)
        opener (getURL());
}

} // namespace tavo_ui
