#pragma once

#include <juce_core/juce_core.h>

#include <functional>

namespace tavo_ui
{

/** Opens an address with the system's handler (browser, mail program) and says whether it could.
    Views that open links take one, so tests can catch the address instead of starting a browser. */
using UrlOpener = std::function<bool (const juce::URL&)>;

/** JUCE's URL::launchInDefaultBrowser, for plain addresses only. On Linux JUCE hands the address
    to /bin/sh as part of a command line, so only the build's own fixed addresses may come here,
    never text from outside; an address with any character outside letters, digits and
    ":/._~@%+-" is refused (false) before anything runs. Message thread. */
UrlOpener defaultUrlOpener();

/** Whether the address text holds only letters, digits and ":/._~@%+-", none of which a shell
    treats specially. */
bool isPlainAddress (const juce::String& address);

} // namespace tavo_ui
