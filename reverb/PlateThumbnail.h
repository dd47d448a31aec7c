#pragma once

#include "reverb/PlateDrawing.h"
#include "tavo_ui/skins/SkinRegistry.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <functional>
#include <memory>

namespace kestrilon
{

/** One band's card in the row above the placement view: a miniature of the band's plate with its
    handles, water and orbit, the band's title and frequency range, meters for the band decay and
    level, and the band's metal selector and Mute ("M") and Solo ("S") toggles. Clicking the card,
    or Return or Space while it has the keyboard focus, calls onClick; the editor says whether the
    card is the focused band, whether the plates are linked and whether the band sounds at the
    current plate count. Message thread only. */
class PlateThumbnail : public juce::Component,
                       public juce::SettableTooltipClient
{
public:
    /** Called when the card is activated (click or key); set by the editor. */
    std::function<void()> onClick;

    /** The card of band 0..3 on the reverb's parameter tree. */
    PlateThumbnail (juce::AudioProcessorValueTreeState& parameterTree, int bandIndex);
    ~PlateThumbnail() override;

    int getBand() const noexcept { return band; }

    /** Whether the band sounds at the current plate count; an inactive card loses the focus flag,
        takes no clicks or keys and says why it is off. */
    void setActive (bool shouldBeActive);
    bool isActive() const noexcept { return active; }

    /** Whether this is the band the editor is editing. */
    void setFocused (bool shouldBeFocused);
    bool isFocused() const noexcept { return focused; }

    /** Whether the plates are linked. */
    void setLinked (bool shouldBeLinked);
    bool isLinked() const noexcept { return linked; }

    /** The band's frequency range, shown in the header and read out in the description. */
    void setRangeText (const juce::String& text);
    const juce::String& getRangeText() const noexcept { return rangeText; }

    /** Takes the band colour and the toggles' and metal box's colours from the current skin. */
    void refreshColours();

    /** The card's controls, for the editor's layout checks and for tests. */
    juce::ComboBox& getMaterialBox() noexcept { return materialBox; }
    juce::TextButton& getMuteButton() noexcept { return muteButton; }
    juce::TextButton& getSoloButton() noexcept { return soloButton; }
    juce::Colour getBandColour() const noexcept { return bandColour; }

    /** How many times the plate's parts were rebuilt. */
    int getPlateBuildCount() const noexcept { return cache.buildCount; }

    /** The miniature plate's rectangle in the card. */
    juce::Rectangle<float> plateBounds() const;

    void paint (juce::Graphics&) override;
    void resized() override;
    bool keyPressed (const juce::KeyPress&) override;
    void mouseDown (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;

private:
    void rebuildCache (juce::Rectangle<float> plate, juce::Colour skinColour);
    void drawMeter (juce::Graphics&, juce::Rectangle<float> area, const char* label, float value,
                    const tavo_ui::SkinRecord& skin) const;
    juce::String title() const;

    juce::AudioProcessorValueTreeState& apvts;
    juce::Colour bandColour;
    const int band;
    int metal = 0;
    PlateAppearanceCache cache;
    float shape = 2.0f, size = 0.5f;
    float driverX = 0.53f, driverY = 0.71f;
    float pickLX = 0.23f, pickLY = 0.38f;
    float pickRX = 0.87f, pickRY = 0.54f;
    float water = 0.0f, waterX = 0.5f, waterY = 0.5f, orbit = 0.0f;
    float stiffness = 1.0f, bandDecay = 1.0f, bandLevel = 1.0f;
    bool focused = false;
    bool linked = false;
    bool active = true;
    juce::String rangeText;

    std::unique_ptr<juce::ParameterAttachment> materialAttachment;
    juce::ComboBox materialBox;
    std::unique_ptr<juce::AudioProcessorValueTreeState::ComboBoxAttachment> materialBoxAttachment;
    std::array<std::unique_ptr<juce::ParameterAttachment>, 15> valueAttachments;
    juce::TextButton muteButton { "M" };
    juce::TextButton soloButton { "S" };
    std::unique_ptr<juce::AudioProcessorValueTreeState::ButtonAttachment> muteAttachment, soloAttachment;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PlateThumbnail)
};

} // namespace kestrilon
