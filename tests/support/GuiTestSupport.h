#pragma once

// Helpers for editor and view tests under Xvfb: a message pump, painting a component into an image,
// finding children by component id, building mouse events, and keeping the image of a failed pixel
// check in the build tree. Message thread (the test thread) only.

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <optional>
#include <vector>

namespace kestrilon::test
{

//==============================================================================
/** Dispatches the messages that are waiting now (async updates, posted calls, timers that are
    due), never blocking; returns how many it dispatched. */
int dispatchPendingMessages();

/** Dispatches messages until done() is true or the timeout passes; true when done() became true.
    Waits a millisecond between polls when nothing is pending. */
bool pumpMessagesUntil (const std::function<bool()>& done, int timeoutMs = 5000);

//==============================================================================
/** The component and its children painted into a software ARGB image of its size times scale,
    on a background (transparent by default). The component need not be on the desktop. */
juce::Image paintToImage (juce::Component& component, float scale = 1.0f,
                          juce::Colour background = juce::Colours::transparentBlack);

/** The first descendant of root (root itself included) whose component id is id, depth first. */
juce::Component* findChildById (juce::Component& root, const juce::String& id);

template <typename ComponentType>
ComponentType* findChild (juce::Component& root, const juce::String& id)
{
    return dynamic_cast<ComponentType*> (findChildById (root, id));
}

//==============================================================================
/** A mouse event for target at a position in target's coordinates, from the desktop's main mouse
    source. mouseDownPos defaults to the position itself. */
juce::MouseEvent makeMouseEvent (juce::Component& target, juce::Point<float> position,
                                 juce::ModifierKeys modifiers = {}, int numberOfClicks = 1,
                                 std::optional<juce::Point<float>> mouseDownPos = std::nullopt,
                                 bool wasDragged = false);

/** While it lives, JUCE takes these buttons and keys as held down: what hit tests and the
    right-click catchers read from juce::ModifierKeys::currentModifiers. The old value comes back
    at the end of the scope. */
struct ModifiersHeld : juce::ScopedValueSetter<juce::ModifierKeys>
{
    explicit ModifiersHeld (juce::ModifierKeys held)
        : juce::ScopedValueSetter<juce::ModifierKeys> (juce::ModifierKeys::currentModifiers, held)
    {
    }
};

/** mouseDown then mouseUp on the target at the position (its own handlers, not the desktop's). */
void clickOn (juce::Component& target, juce::Point<float> position, juce::ModifierKeys modifiers = {});

/** mouseDown at from, mouseDrag through the steps to to, mouseUp at to. */
void dragOn (juce::Component& target, juce::Point<float> from, juce::Point<float> to, int steps = 4,
             juce::ModifierKeys modifiers = {});

//==============================================================================
/** One item of a popup menu as a test reads it. */
struct MenuItemSeen
{
    int id;
    juce::String text;
    bool ticked, enabled, separator, header;
    const juce::PopupMenu* subMenu; // null unless the item opens a submenu
};

/** The menu's items in order; submenus are not entered. */
std::vector<MenuItemSeen> itemsOf (const juce::PopupMenu& menu);

//==============================================================================
/** The folder in the build tree where images of failed pixel checks go. */
juce::File failedImageFolder();

/** Writes the image as <name>.png into failedImageFolder and returns the file. */
juce::File writeFailedImage (const juce::Image& image, const juce::String& name);

/** Writes an image as a PNG file for a person to look at (renders of views and editors, never
    checked): into the folder KESTRILON_SHOTS names, else into fallbackFolder, or nowhere when
    fallbackFolder is empty too. The file, or an empty File when nothing was written. */
juce::File writeShot (const juce::Image& image, const juce::String& name, const juce::String& fallbackFolder);

/** Keeps an image to look at if the running test fails: at destruction, when the current test has
    a failure, the image goes to failedImageFolder as <test suite>.<test name>.<label>.png. */
class ImageOnFailure
{
public:
    ImageOnFailure (const juce::Image& image, juce::String label = "image");
    ~ImageOnFailure();

private:
    juce::Image image;
    juce::String label;
};

//==============================================================================
/** What the X server shows in this area of the screen (desktop coordinates), child windows of other
    clients included: the only way to see a plug-in editor that draws into its own embedded window.
    An invalid image when there is no display or the area is off the screen. */
juce::Image captureScreenArea (juce::Rectangle<int> screenArea);

/** Where the largest mapped top-level window of that process (by its _NET_WM_PID, which JUCE sets)
    sits on the screen, for programs started by a test; empty when it has none (yet). */
juce::Rectangle<int> findProcessWindow (int processId);

/** True when the image holds more than one colour (something was drawn). */
bool hasContent (const juce::Image& image);

//==============================================================================
/** The pixel's colour; transparent black outside the image. */
juce::Colour pixelAt (const juce::Image& image, int x, int y);

/** True when every channel (alpha included) of a and b differs by at most tolerance. */
bool coloursNear (juce::Colour a, juce::Colour b, int tolerance = 2);

/** How many pixels of the image are within tolerance of the colour in every channel. */
int countPixelsNear (const juce::Image& image, juce::Colour colour, int tolerance = 1);

/** How many pixels of two images of one size differ in some channel by more than tolerance. */
int countDifferingPixels (const juce::Image& a, const juce::Image& b, int tolerance = 0);

} // namespace kestrilon::test
