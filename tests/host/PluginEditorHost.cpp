/*
 * Shows a plug-in's editor in a desktop window, reads its pixels back from the screen, and digs
 * the plug-in's own state out of the block the host saves. open() hands out a window only after
 * waitForSettledCapture() has succeeded, and resizeTo() goes through the same wait, so both run
 * the message loop while they block. Captures follow the editor's current screen bounds, so a size
 * change shows up in the next one. The two state readers at the end need only the plug-in, not a
 * window.
 */
#include "tests/host/PluginEditorHost.h"

#include "tests/support/GuiTestSupport.h"

namespace kestrilon::test
{
namespace
{

// The host's window: a plain opaque top-level component the editor sits in.
struct HostWindow : juce::Component
{
    void paint (juce::Graphics& g) override { g.fillAll (juce::Colours::darkgrey); }
    // resizeTo() sets the editor's size alone; this makes the window follow, whatever size the
    // editor settles on.
    void childBoundsChanged (juce::Component* child) override
    {
        if (child != nullptr)
            setSize (child->getWidth(), child->getHeight());
    }
};

} // namespace

std::unique_ptr<PluginEditorWindow> PluginEditorWindow::open (juce::AudioPluginInstance& plugin, juce::String& error,
                                                              int timeoutMs)
{
    if (! plugin.hasEditor())
    {
        error = plugin.getName() + " has no editor";
        return nullptr;
    }

    // The constructor is private, so std::make_unique cannot call it.
    std::unique_ptr<PluginEditorWindow> result (new PluginEditorWindow());
    result->pluginEditor.reset (plugin.createEditorIfNeeded());
    if (result->pluginEditor == nullptr)
    {
        error = plugin.getName() + " gave no editor";
        return nullptr;
    }

    auto window = std::make_unique<HostWindow>();
    window->setOpaque (true);
    window->setTopLeftPosition (40, 40);
    // A size the editor took before becoming a child never reached childBoundsChanged(), so it is
    // copied here. An editor still at 0 x 0 gets a 10 x 10 window.
    window->setSize (juce::jmax (10, result->pluginEditor->getWidth()), juce::jmax (10, result->pluginEditor->getHeight()));
    window->addAndMakeVisible (*result->pluginEditor);
    window->addToDesktop (juce::ComponentPeer::windowIsTemporary);
    window->setVisible (true);
    result->window = std::move (window);

    if (! result->waitForSettledCapture (timeoutMs).isValid())
    {
        error = plugin.getName() + "'s editor drew nothing within " + juce::String (timeoutMs) + " ms";
        return nullptr;
    }
    return result;
}

PluginEditorWindow::~PluginEditorWindow()
{
    // The window refers to the editor as a child without owning it, so the editor must detach
    // while its parent still exists. Messages left by both closings are run last.
    pluginEditor.reset();
    window.reset();
    dispatchPendingMessages();
}

juce::Rectangle<int> PluginEditorWindow::resizeTo (int width, int height, int timeoutMs)
{
    // The wait's result is dropped: after a timeout the bounds still come back, so a caller that
    // needs proof of drawing must capture again.
    pluginEditor->setSize (width, height);
    waitForSettledCapture (timeoutMs);
    return editorBounds();
}

juce::Image PluginEditorWindow::capture() const
{
    return captureScreenArea (editorBounds());
}

juce::Image PluginEditorWindow::waitForSettledCapture (int timeoutMs) const
{
    // An editor may animate for good (a plate's sheen drifts, meters fall): settled means the same
    // size and all but a small part of the picture unchanged, which a frame drawn half way or at an
    // old size never is.
    juce::Image previous, settled;
    // The first capture has nothing to be compared with, so settling takes at least two. At 1000 x
    // 782 up to 7820 pixels may differ.
    pumpMessagesUntil ([&] {
        auto now = capture();
        if (hasContent (now) && previous.isValid() && now.getBounds() == previous.getBounds()
            && countDifferingPixels (now, previous) <= now.getWidth() * now.getHeight() / 100)
        {
            settled = now;
            return true;
        }
        // Each capture is compared with the one just before it, so slow drift does not add up.
        previous = now;
        return false;
    }, timeoutMs);
    return settled;
}

std::unique_ptr<juce::XmlElement> pluginStateXml (juce::AudioPluginInstance& plugin)
{
    juce::MemoryBlock hostState, pluginState;
    plugin.getStateInformation (hostState);
    // Two layers are unpacked: the host's XML first, then the XML inside the decoded text of its
    // child element.
    const auto head = juce::AudioProcessor::getXmlFromBinary (hostState.getData(), (int) hostState.getSize());
    auto* component = head != nullptr ? head->getChildByName ("IComponent") : nullptr;
    if (component == nullptr || ! pluginState.fromBase64Encoding (component->getAllSubText()))
        return nullptr;
    return juce::AudioProcessor::getXmlFromBinary (pluginState.getData(), (int) pluginState.getSize());
}

double storedEditorZoom (juce::AudioPluginInstance& plugin)
{
    const auto xml = pluginStateXml (plugin);
    // A missing state and a missing attribute both give -1.
    return xml != nullptr ? xml->getDoubleAttribute ("editorZoom", -1.0) : -1.0;
}

} // namespace kestrilon::test
