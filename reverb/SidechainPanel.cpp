/*
 * Shows and edits how a side input and MIDI move the plates. The constructor ties the switches and
 * knobs to parameters by id. After that refresh polls: it reads the raw switch value and the bus
 * layout to enable or grey the knobs, and copies two drive levels from the processor's telemetry
 * into the bar strip, which draws whatever it was last given. Children sit at fixed pixel
 * positions that reach 976 pixels across.
 */
#include "reverb/SidechainPanel.h"

#include "reverb/KestrilonProcessor.h"
#include "tavo_ui/lookandfeel/TavoLookAndFeel.h"

namespace kestrilon
{

namespace
{

// Null when the tree has no parameter of that id; the button then still shows but drives nothing.
// The attachment refers to both the parameter and the button, so it must be destroyed before
// either of them.
std::unique_ptr<juce::ButtonParameterAttachment> attachButton (juce::AudioProcessorValueTreeState& tree,
                                                               const char* id, juce::Button& button)
{
    if (auto* parameter = tree.getParameter (id))
        return std::make_unique<juce::ButtonParameterAttachment> (*parameter, button, nullptr);
    return {};
}

/** A drive as a bar length: 0..1, and 0 for anything that is no number. */
float barValue (float drive) noexcept { return drive > 0.0f ? juce::jmin (drive, 1.0f) : 0.0f; }

// The component and its tooltip client are separate arguments because JUCE keeps the two
// interfaces in unrelated classes; the callers here pass the same object for both.
void describe (juce::Component& component, juce::SettableTooltipClient& tooltipClient, const juce::String& title,
               const juce::String& tooltip)
{
    component.setTitle (title);
    tooltipClient.setTooltip (tooltip);
}

} // namespace

bool isSidechainActive (const juce::AudioProcessor& processor, float sidechainOnRaw)
{
    // The bus count is tested first, so bus index 1 is asked for its channels only when it exists.
    // A host can keep the bus but switch it off, which leaves 0 channels and makes the sidechain
    // inactive.
    return processor.getBusCount (true) >= 2
        && processor.getChannelCountOfBus (true, 1) >= 1
        && sidechainOnRaw >= 0.5f;
}

//==============================================================================
SidechainPanel::Feedback::Feedback()
{
    setTooltip ("Live plate motion the sidechain is driving: Whoop = pitch-bend, Water = slosh. Each stays dark "
                "when its depth or effect is off.");
}

SidechainPanel::Feedback::~Feedback() = default;

void SidechainPanel::Feedback::paint (juce::Graphics& g)
{
    const auto& colours = tavo_ui::skinFor (*this).colours;
    g.setFont (tavo_ui::embeddedFont (*this, 10.0f));

    g.setColour (colours[4]);
    g.drawText ("SC PUMP", juce::Rectangle<int> (0, 0, 100, 28), juce::Justification::centredLeft, true);

    const std::pair<const char*, float> bars[] = { { "WHOOP", whoop }, { "WATER", water } };
    for (int i = 0; i < 2; ++i)
    {
        const auto [name, value] = bars[i];
        // The two groups are 220 pixels apart: labels start at 108 and 328, and their tracks 56
        // further on, at 164 and 384.
        const int x = 108 + 220 * i;
        g.setColour (colours[4]);
        g.drawText (name, juce::Rectangle<int> (x, 0, 52, 28), juce::Justification::centredLeft, true);
        g.setColour (colours[3]);
        g.fillRoundedRectangle ((float) (x + 56), 10.0f, 144.0f, 8.0f, 2.0f);
        g.setColour (colours[9]);
        // The fill grows from the left edge of the track: a value of 0.5 paints 72 of its 144
        // pixels. The lower limit keeps the width from going negative if the public field is set
        // directly.
        g.fillRoundedRectangle ((float) (x + 56), 10.0f, juce::jmax (value * 144.0f, 0.0f), 8.0f, 2.0f);
    }
}

//==============================================================================
SidechainPanel::SidechainPanel (KestrilonProcessor& owner)
    : processor (owner),
      whoopKnob (owner.parameters, "sc_whoop", "Whoop", false),
      sloshKnob (owner.parameters, "sc_slosh", "Slosh", false),
      followKnob (owner.parameters, "sc_follow", "Follow", false),
      bloomKnob (owner.parameters, "sc_bloom", "Bloom", false),
      analyser (owner)
{
    analyser.setComponentID ("outputAnalyzer");

    sidechainAttachment = attachButton (processor.parameters, "sc_on", sidechainButton);
    midiAttachment = attachButton (processor.parameters, "midi_on", midiButton);
    // The pointer is kept so that refresh need not look the id up again. If it stays null, refresh
    // reads 0 and the knobs stay greyed.
    if (auto* raw = processor.parameters.getRawParameterValue ("sc_on"))
        sidechainOn = raw;

    describe (sidechainButton, sidechainButton, "Sidechain Modulation",
              "For sidechain, route a source in your host to pump Whoop + Slosh. The sidechain itself is never heard.");
    describe (midiButton, midiButton, "MIDI Control",
              "Play the plate with MIDI: the pitch-bend wheel bends the pitch (up and down) and the mod wheel drives "
              "the water Slosh. Works live or from a MIDI lane in your host.");
    describe (whoopKnob.slider, whoopKnob.slider, "Sidechain Whoop",
              "How much the sidechain's level bends the plate's pitch (Whoop). Feed a kick and the tail wows up on "
              "each hit.");
    describe (sloshKnob.slider, sloshKnob.slider, "Sidechain Slosh",
              "How much the sidechain's level speeds the water Slosh rate (turn Water up on a plate to hear it).");
    describe (followKnob.slider, followKnob.slider, "Sidechain Follow",
              "Follower speed: low = punchy pumps on each hit, high = a slow swell that rides a sustained sidechain.");
    describe (bloomKnob.slider, bloomKnob.slider, "Sidechain Bloom",
              "Concentrate the Whoop into the tail: higher blooms the pitch bend as the note releases, where it is "
              "most audible.");

    addAndMakeVisible (sidechainButton);
    addAndMakeVisible (midiButton);
    for (auto* knob : knobs())
        addAndMakeVisible (*knob);
    addAndMakeVisible (feedback);
    addAndMakeVisible (analyser);

    // Gives the knobs and bars their proper state before the first timed call.
    refresh();
}

SidechainPanel::~SidechainPanel()
{
    // The attachments refer to the buttons and listen to the parameters, so they are released
    // while both still exist.
    sidechainAttachment.reset();
    midiAttachment.reset();
}

void SidechainPanel::refresh()
{
    const float scOn = sidechainOn != nullptr ? sidechainOn->load (std::memory_order_relaxed) : 0.0f;
    const bool active = isSidechainActive (processor, scOn);
    for (auto* knob : knobs())
    {
        knob->setEnabled (active);
        knob->setAlpha (active ? 1.0f : inactiveAlpha);
    }

    feedback.whoop = barValue (processor.telemetry.sidechainWhoopDrive.load (std::memory_order_relaxed));
    feedback.water = barValue (processor.telemetry.sidechainSloshDrive.load (std::memory_order_relaxed));
    // Repainting the panel also redraws the children on top of it, so the strip shows its new
    // values without a repaint of its own.
    repaint();
}

void SidechainPanel::resized()
{
    sidechainButton.setBounds (12, 36, 132, 28);
    midiButton.setBounds (12, 66, 132, 28);
    int i = 0;
    // Knobs are 104 wide at a pitch of 106, so they start at 152, 258, 364 and 470. The last one
    // ends at 574, before the analyser at 592.
    for (auto* knob : knobs())
        knob->setBounds (152 + 106 * i++, 20, 104, 80);
    analyser.setBounds (592, 14, 372, 96);
    feedback.setBounds (12, 116, 964, 28);
}

void SidechainPanel::paint (juce::Graphics& g)
{
    const auto& colours = tavo_ui::skinFor (*this).colours;
    const float w = (float) getWidth(), h = (float) getHeight();
    g.setColour (colours[2]);
    g.fillRoundedRectangle (0.0f, 0.0f, w, h, 6.0f);
    g.setColour (colours[3]);
    // Insetting by half a pixel puts the one-pixel stroke exactly on the outermost pixels; the
    // limits stop a tiny panel from giving a negative size.
    g.drawRoundedRectangle (0.5f, 0.5f, juce::jmax (w - 1.0f, 0.0f), juce::jmax (h - 1.0f, 0.0f), 6.0f, 1.0f);

    g.setColour (colours[4]);
    g.setFont (tavo_ui::embeddedFont (*this, 10.5f, true));
    g.drawText ("SIDECHAIN", juce::Rectangle<int> (12, 5, 150, 16), juce::Justification::centredLeft, true);
}

} // namespace kestrilon
