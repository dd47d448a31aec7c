#pragma once

#include "tavo_ui/links/LinkButton.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace tavo_ui
{

/** The information panel both products show in a call-out box from their "?" button: the product's
    name, a tag line with the version, a short text, a link that writes to the maker's support and
    a link to the products' web page. Colours follow the skin of the look-and-feel it inherits. */
class AboutPanel : public juce::Component
{
public:
    /** What differs between the products. */
    struct Product
    {
        juce::String name;     // "Kestrilon Instrument"
        juce::String version;  // "1.1.1"
        juce::String tagLine;  // followed directly by the version
        juce::String text;     // the body, lines ending in line breaks
        int textRowHeight = 70;
        int height = 214;      // the panel is 520 wide
    };

    static Product instrument();
    static Product reverb();

    static constexpr int width = 520;

    /** The links open their addresses through the opener. */
    explicit AboutPanel (Product product, UrlOpener opener = defaultUrlOpener());

    void paint (juce::Graphics& g) override;
    void resized() override;
    void lookAndFeelChanged() override;
    void parentHierarchyChanged() override;

    const Product& getProduct() const noexcept { return product; }

private:
    void applyStyle();
    void fitBodyText();

    Product product;
    juce::Label titleLabel, versionLabel, textLabel;
    LinkButton supportLink, websiteLink;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AboutPanel)
};

} // namespace tavo_ui
