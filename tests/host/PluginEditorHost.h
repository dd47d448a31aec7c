#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

namespace kestrilon::test
{

/** A loaded plug-in's editor opened the way a host opens it: the host asks the plug-in for its
    editor, puts it into a window of its own on the desktop (under Xvfb in tests), resizes it, and
    closes it by deleting the editor before the window. The plug-in draws into its own embedded X
    window, so its pixels are read back from the X server, not painted into an image.
    Message thread only; the plug-in must outlive the window. */
class PluginEditorWindow
{
public:
    /** Opens the editor and waits (pumping messages) until the plug-in has drawn something into its
        window; null with the reason in `error` when there is no editor or nothing shows in time. */
    static std::unique_ptr<PluginEditorWindow> open (juce::AudioPluginInstance& plugin, juce::String& error,
                                                     int timeoutMs = 15000);

    /** Closes the editor as a host does: the editor goes first, then the host's window. */
    ~PluginEditorWindow();

    juce::AudioProcessorEditor& editor() { return *pluginEditor; }
    juce::Rectangle<int> editorBounds() const { return pluginEditor->getScreenBounds(); }

    /** Asks the editor for a new size as a host's window resize does and waits until the plug-in's
        view has drawn at the size it accepted (it may keep its own limits); that size. */
    juce::Rectangle<int> resizeTo (int width, int height, int timeoutMs = 15000);

    /** What the X server shows of the editor now. */
    juce::Image capture() const;

    /** Pumps messages until the capture has content and two captures in a row agree in size and in
        all but 1 % of their pixels (an animated editor never stands quite still); that capture, or an
        invalid image at the deadline. */
    juce::Image waitForSettledCapture (int timeoutMs = 15000) const;

private:
    PluginEditorWindow() = default;

    std::unique_ptr<juce::Component> window;
    std::unique_ptr<juce::AudioProcessorEditor> pluginEditor;
};

/** The plug-in's own state block, which a VST3 host keeps in base64 under "IComponent" of its
    state, as XML; null when there is none. */
std::unique_ptr<juce::XmlElement> pluginStateXml (juce::AudioPluginInstance& plugin);

/** The zoom both products' editors keep in their state ("editorZoom"), or -1 without one. */
double storedEditorZoom (juce::AudioPluginInstance& plugin);

} // namespace kestrilon::test
