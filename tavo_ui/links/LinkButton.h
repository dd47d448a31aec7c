#pragma once

#include "tavo_ui/links/UrlOpener.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace tavo_ui
{

/** A hyperlink that opens its address through a UrlOpener instead of straight through JUCE. */
class LinkButton : public juce::HyperlinkButton
{
public:
    LinkButton (const juce::String& text, const juce::URL& address, UrlOpener opener = defaultUrlOpener());

protected:
    void clicked() override;

private:
    UrlOpener opener;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LinkButton)
};

} // namespace tavo_ui
