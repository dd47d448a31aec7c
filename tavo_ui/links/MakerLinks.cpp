/*
 * Turns three build macros into the address, link and version values that views show.
 */
#include "tavo_ui/links/MakerLinks.h"

#if ! defined (TAVO_SUPPORT_EMAIL) || ! defined (TAVO_PRODUCT_PAGE) || ! defined (TAVO_PRODUCT_VERSION)
 #error "TAVO_SUPPORT_EMAIL, TAVO_PRODUCT_PAGE and TAVO_PRODUCT_VERSION come from the build"
#endif

namespace tavo_ui
{

juce::String supportEmailAddress()
{
    return TAVO_SUPPORT_EMAIL;
}

juce::URL supportEmailUrl()
{
    return juce::URL ("mailto:" + supportEmailAddress());
}

juce::URL productPageUrl()
{
    return juce::URL (TAVO_PRODUCT_PAGE);
}

juce::String productPageText()
{
    // The false arguments leave out "://" itself and match case; a page without that marker gives
    // an empty text.
    return juce::String (TAVO_PRODUCT_PAGE).fromFirstOccurrenceOf ("://", false, false);
}

juce::String productVersion()
{
    return TAVO_PRODUCT_VERSION;
}

} // namespace tavo_ui
