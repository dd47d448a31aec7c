#pragma once

#include <juce_core/juce_core.h>

namespace tavo_ui
{

/** The maker's support e-mail address, as the build sets it (TAVO_SUPPORT_EMAIL). */
juce::String supportEmailAddress();

/** "mailto:" followed by the support address. */
juce::URL supportEmailUrl();

/** The products' page on the maker's web site, an https address the build sets (TAVO_PRODUCT_PAGE). */
juce::URL productPageUrl();

/** The product page's address without its scheme, as the about panel shows it. */
juce::String productPageText();

/** The products' version, "1.1.1", from the build. */
juce::String productVersion();

} // namespace tavo_ui
