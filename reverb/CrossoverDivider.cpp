/*
 * Shows one frequency in a label inside a small box and moves it by mouse, keys or typed text.
 * Every route passes through takeFrequency, which clamps the value and updates the label. Keys and
 * text go on through setFrequency, which writes one complete gesture, while a drag opens its
 * gesture on the press, writes on each move and closes it on release, with the dragging flag
 * keeping begin and end paired. When the tree lacks the parameter the attachment stays null: the
 * box still moves and calls onChange, but writes nothing.
 */
#include "reverb/CrossoverDivider.h"

#include "reverb/FrequencyText.h"
#include "tavo_ui/lookandfeel/TavoLookAndFeel.h"

#include <cmath>

namespace kestrilon
{

CrossoverDivider::CrossoverDivider (juce::AudioProcessorValueTreeState& tree, const char* crossoverId,
                                    const juce::String& name, Clamp clampFunction)
    : clamp (std::move (clampFunction))
{
    // The callback ignores the value it receives and only calls onChange; it does not update
    // frequency or the label.
    if (auto* parameter = tree.getParameter (crossoverId))
        attachment = std::make_unique<juce::ParameterAttachment> (
            *parameter, [this] (float) { if (onChange) onChange(); }, nullptr);

    setTitle (name);
    setDescription ("Drag horizontally or press Return to type the crossover frequency");
    setTooltip ("Where one plate hands over to the next. Drag left or right, or double-click to type a frequency.");
    setMouseCursor (juce::MouseCursor::LeftRightResizeCursor);
    setWantsKeyboardFocus (true);

    valueLabel.setJustificationType (juce::Justification::centred);
    valueLabel.setBorderSize ({});
    // Editing starts on a double-click, not a single click, and losing focus keeps the typed text
    // rather than discarding it.
    valueLabel.setEditable (false, true, false);
    // The label itself lets clicks through, so drags and double-clicks reach the divider, while
    // its text editor, a child of the label, still gets the mouse.
    valueLabel.setInterceptsMouseClicks (false, true);
    valueLabel.onEditorShow = [this]
    {
        if (auto* editor = valueLabel.getCurrentTextEditor())
            editor->selectAll();
    };
    valueLabel.onTextChange = [this] { labelTextChanged(); };
    addAndMakeVisible (valueLabel);

    const auto& colours = tavo_ui::skinFor (*this).colours;
    valueLabel.setColour (juce::Label::textColourId, colours[6].withAlpha ((juce::uint8) 199));
    valueLabel.setColour (juce::Label::backgroundWhenEditingColourId, colours[2]);
    valueLabel.setColour (juce::Label::textWhenEditingColourId, colours[6]);
    valueLabel.setColour (juce::Label::outlineWhenEditingColourId, colours[9]);

    if (attachment != nullptr)
        attachment->sendInitialUpdate();
}

CrossoverDivider::~CrossoverDivider()
{
    if (dragging && attachment != nullptr)
        attachment->endGesture();
    dragging = false;
}

void CrossoverDivider::takeFrequency (float hz)
{
    // The label is set without notification, since a notification would run labelTextChanged and
    // write the value a second time.
    frequency = clamp ? clamp (hz) : hz;
    valueLabel.setText (formatFrequency (frequency), juce::dontSendNotification);
}

void CrossoverDivider::setFrequency (float hz)
{
    takeFrequency (hz);
    if (attachment != nullptr)
        attachment->setValueAsCompleteGesture (frequency);
    // Called directly as well as from the attachment, so onChange also runs when there is no
    // attachment or the parameter already held this value. One move can therefore call it more
    // than once.
    if (onChange)
        onChange();
    repaint();
}

void CrossoverDivider::showTextEditor() { valueLabel.showEditor(); }

void CrossoverDivider::labelTextChanged()
{
    // Text that does not parse is replaced by the current frequency; text that does is shown again
    // in the standard format, after clamping.
    float hz = 0.0f;
    if (parseFrequency (valueLabel.getText(), hz))
        setFrequency (hz);
    else
        valueLabel.setText (formatFrequency (frequency), juce::dontSendNotification);
}

//==============================================================================
void CrossoverDivider::mouseEnter (const juce::MouseEvent&)
{
    hovered = true;
    repaint();
}

void CrossoverDivider::mouseExit (const juce::MouseEvent&)
{
    hovered = false;
    repaint();
}

void CrossoverDivider::mouseDown (const juce::MouseEvent& e)
{
    // The press that completes a double-click opens the text field instead of dragging.
    if (e.getNumberOfClicks() > 1 || valueLabel.isBeingEdited() || dragging)
        return;
    // Presses during a running drag were turned away above, because a second beginGesture would
    // have no matching end.
    dragStartFrequency = frequency;
    dragging = true;
    if (attachment != nullptr)
        attachment->beginGesture();
    repaint();
}

void CrossoverDivider::mouseDrag (const juce::MouseEvent& e)
{
    if (! dragging)
        return;
    // Measured from the press, not from the last move, so clamping and rounding do not accumulate.
    // From 250 Hz, 72 units right gives 500, 36 right about 353.6 and 72 left 125.
    const int d = juce::roundToInt (e.position.x - e.mouseDownPosition.x);
    takeFrequency (dragStartFrequency * std::pow (2.0f, (float) d / unitsPerOctave));
    if (attachment != nullptr)
        attachment->setValueAsPartOfGesture (frequency);
    if (onChange)
        onChange();
    repaint();
}

void CrossoverDivider::mouseUp (const juce::MouseEvent&)
{
    if (! dragging)
        return;
    // Cleared before the gesture ends and onChange runs, so a listener that asks isDragging
    // already gets false.
    dragging = false;
    if (attachment != nullptr)
        attachment->endGesture();
    if (onChange)
        onChange();
    repaint();
}

void CrossoverDivider::mouseDoubleClick (const juce::MouseEvent&) { showTextEditor(); }

bool CrossoverDivider::keyPressed (const juce::KeyPress& key)
{
    const auto mods = key.getModifiers();
    const bool plain = ! (mods.isShiftDown() || mods.isCtrlDown() || mods.isAltDown());

    if (key.getKeyCode() == juce::KeyPress::returnKey || key.getKeyCode() == juce::KeyPress::spaceKey)
    {
        if (! plain)
            return false;
        showTextEditor();
        return true;
    }

    if (key.getKeyCode() == juce::KeyPress::leftKey || key.getKeyCode() == juce::KeyPress::rightKey)
    {
        // From 250 Hz the right key gives about 264.9, or about 251.4 with Shift. The key counts
        // as handled even if the clamp allows no movement.
        const float semitones = mods.isShiftDown() ? 0.1f : 1.0f;
        const float direction = key.getKeyCode() == juce::KeyPress::rightKey ? 1.0f : -1.0f;
        setFrequency (frequency * std::pow (2.0f, direction * semitones / 12.0f));
        return true;
    }
    return false;
}

//==============================================================================
void CrossoverDivider::resized()
{
    valueLabel.setFont (tavo_ui::embeddedFont (*this, 9.0f, true));
    valueLabel.setBounds (9, 2, juce::jmax (getWidth() - 18, 0), juce::jmax (getHeight() - 4, 0));
}

bool CrossoverDivider::isActive() const
{
    // The true argument includes children, so the box stays highlighted while the label's text
    // editor has the focus.
    return hovered || dragging || hasKeyboardFocus (true);
}

void CrossoverDivider::paint (juce::Graphics& g)
{
    const auto& colours = tavo_ui::skinFor (*this).colours;
    const bool active = isActive();
    const float w = (float) getWidth(), h = (float) getHeight();

    g.setColour (colours[3].brighter (active ? 0.45f : 0.22f));
    const float cx = (float) juce::roundToInt (w / 2.0f);
    g.fillRect (cx, 0.0f, 1.0f, 4.0f);
    g.fillRect (cx, h - 4.0f, 1.0f, 4.0f);

    // The half-unit inset keeps the outline inside the component, and the limits at zero stop a
    // tiny component from producing a negative size.
    const juce::Rectangle<float> box (0.5f, 3.0f, juce::jmax (w - 1.0f, 0.0f), juce::jmax (h - 6.0f, 0.0f));
    g.setColour (active ? colours[2].brighter (0.08f) : colours[2]);
    g.fillRoundedRectangle (box, 4.0f);
    const auto outline = active ? colours[9].withAlpha ((juce::uint8) 242) : colours[3].brighter (0.28f);
    g.setColour (outline);
    g.drawRoundedRectangle (box, 4.0f, active ? 1.2f : 0.8f);

    // Centres the 6-unit grips: at a height of 30 they run from 12 to 18. They are drawn in the
    // outline's colour, which is still set.
    const float gripTop = juce::jmax (h - 6.0f, 0.0f) / 2.0f;
    g.fillRect (6.0f, gripTop, 1.0f, 6.0f);
    g.fillRect ((float) juce::roundToInt (juce::jmax (w - 1.0f, 0.0f) - 4.5f), gripTop, 1.0f, 6.0f);
}

} // namespace kestrilon
