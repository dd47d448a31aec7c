/*
 * Helpers that let a test drive JUCE components without a user: they run the message queue by
 * hand, paint components into images, send mouse events straight to a component and list menu
 * items. Pixel checks then judge images painted here or grabbed from the X screen, and images can
 * be kept as PNGs, which the destructor of ImageOnFailure does once a test has failed. The
 * functions that look at the real screen open their own X connection and close it before they
 * return.
 */
#include "tests/support/GuiTestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include <X11/Xlib.h>
#include <X11/Xatom.h>
#include <X11/Xutil.h>

namespace juce
{
// Defined by JUCE's Linux message loop; no public header declares it. With true it returns false
// at once when nothing is pending, so it never blocks.
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce

namespace kestrilon::test
{

int dispatchPendingMessages()
{
    int count = 0;
    // A bound keeps a component that keeps posting to itself from holding the test forever.
    while (count < 100000 && juce::dispatchNextMessageOnSystemQueue (true))
        ++count;
    return count;
}

// Tests the condition before the clock, so one that already holds succeeds even with a timeout of
// 0. The condition runs on every turn and should be cheap and repeatable.
bool pumpMessagesUntil (const std::function<bool()>& done, int timeoutMs)
{
    const auto deadline = juce::Time::getMillisecondCounterHiRes() + timeoutMs;
    for (;;)
    {
        if (done())
            return true;
        // One last look, as the condition may have come true since the check above.
        if (juce::Time::getMillisecondCounterHiRes() > deadline)
            return done();
        // Sleeps only when the queue was empty, so pending messages run without delay and an idle
        // wait doesn't spin the processor.
        if (dispatchPendingMessages() == 0)
            juce::Thread::sleep (1);
    }
}

juce::Image paintToImage (juce::Component& component, float scale, juce::Colour background)
{
    // At least one pixel each way, so a component with no size still gives a valid image. A width
    // of 101 at scale 1.25 gives 126.
    const int w = juce::jmax (1, juce::roundToInt ((float) component.getWidth() * scale));
    const int h = juce::jmax (1, juce::roundToInt ((float) component.getHeight() * scale));
    juce::Image image (juce::Image::ARGB, w, h, true, juce::SoftwareImageType());
    juce::Graphics g (image);
    if (! background.isTransparent())
        g.fillAll (background);
    g.addTransform (juce::AffineTransform::scale (scale));
    // The true makes JUCE ignore the component's own alpha, so a faded component is painted at
    // full strength.
    component.paintEntireComponent (g, true);
    return image;
}

// Searches depth first and tests a component before its children, so with duplicate ids the first
// in that order wins. The root itself can be the match.
juce::Component* findChildById (juce::Component& root, const juce::String& id)
{
    if (root.getComponentID() == id)
        return &root;
    for (auto* child : root.getChildren())
        if (auto* found = findChildById (*child, id))
            return found;
    return nullptr;
}

// The position is relative to the target, which is both the event's component and its original
// one. Without a mouse-down position the press is taken to be at the same point, so the drag
// distance is zero.
juce::MouseEvent makeMouseEvent (juce::Component& target, juce::Point<float> position, juce::ModifierKeys modifiers,
                                 int numberOfClicks, std::optional<juce::Point<float>> mouseDownPos, bool wasDragged)
{
    const auto now = juce::Time::getCurrentTime();
    return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), position, modifiers,
                             juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation,
                             juce::MouseInputSource::defaultRotation, juce::MouseInputSource::defaultTiltX,
                             juce::MouseInputSource::defaultTiltY, &target, &target, now,
                             mouseDownPos.value_or (position), now, numberOfClicks, wasDragged);
}

void clickOn (juce::Component& target, juce::Point<float> position, juce::ModifierKeys modifiers)
{
    // The left button is added only when the caller names none, so a right click stays a right
    // click.
    const auto pressed = modifiers.withFlags (modifiers.isAnyMouseButtonDown() ? 0 : juce::ModifierKeys::leftButtonModifier);
    // Calls the handlers directly, with no hit test: a child under the position gets nothing, and
    // neither do mouse listeners added to the target. The target must survive its own mouseDown,
    // as mouseUp follows on the same reference.
    target.mouseDown (makeMouseEvent (target, position, pressed));
    target.mouseUp (makeMouseEvent (target, position, modifiers));
}

void dragOn (juce::Component& target, juce::Point<float> from, juce::Point<float> to, int steps, juce::ModifierKeys modifiers)
{
    const auto pressed = modifiers.withFlags (modifiers.isAnyMouseButtonDown() ? 0 : juce::ModifierKeys::leftButtonModifier);
    target.mouseDown (makeMouseEvent (target, from, pressed));
    // Keeps the division below away from zero and makes sure at least one drag event is sent.
    steps = juce::jmax (1, steps);
    for (int i = 1; i <= steps; ++i)
    {
        // Evenly spaced points that end at the goal: x from 10 to 50 in 4 steps drags through 20,
        // 30, 40 and 50. The start is sent only as the press.
        const auto p = from + (to - from) * ((float) i / (float) steps);
        target.mouseDrag (makeMouseEvent (target, p, pressed, 1, from, true));
    }
    target.mouseUp (makeMouseEvent (target, to, modifiers, 1, from, true));
}

std::vector<MenuItemSeen> itemsOf (const juce::PopupMenu& menu)
{
    std::vector<MenuItemSeen> items;
    // Walks one level only. The submenu pointer in an entry still belongs to the menu, so the menu
    // must outlive the list when a test follows it.
    for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
    {
        const auto& m = it.getItem();
        items.push_back ({ m.itemID, m.text, m.isTicked, m.isEnabled, m.isSeparator, m.isSectionHeader, m.subMenu.get() });
    }
    return items;
}

juce::File failedImageFolder()
{
   #ifdef KESTRILON_TEST_IMAGE_DIR
    return juce::File (KESTRILON_TEST_IMAGE_DIR);
   #else
    return juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("kestrilon-test-images");
   #endif
}

namespace
{
juce::File writePng (const juce::Image& image, const juce::File& folder, const juce::String& name)
{
    folder.createDirectory();
    auto file = folder.getChildFile (juce::File::createLegalFileName (name) + ".png");
    // A FileOutputStream opened on an existing file appends to it, so an old image has to go
    // first.
    file.deleteFile();
    // For an invalid image nothing is written but the path is still returned, so the returned file
    // need not exist.
    if (image.isValid())
    {
        juce::FileOutputStream out (file);
        if (out.openedOk())
            juce::PNGImageFormat().writeImageToStream (image, out);
    }
    return file;
}
} // namespace

juce::File writeFailedImage (const juce::Image& image, const juce::String& name)
{
    return writePng (image, failedImageFolder(), name);
}

juce::File writeShot (const juce::Image& image, const juce::String& name, const juce::String& fallbackFolder)
{
    const char* chosen = std::getenv ("KESTRILON_SHOTS");
    // The environment variable wins when it is set and not empty. With no folder from either
    // source nothing is written and the result is an empty File.
    const juce::String folder = chosen != nullptr && *chosen != 0 ? juce::String (chosen) : fallbackFolder;
    if (folder.isEmpty())
        return {};
    return writePng (image, juce::File (folder), name);
}

ImageOnFailure::ImageOnFailure (const juce::Image& imageToKeep, juce::String labelToUse)
    : image (imageToKeep), label (std::move (labelToUse))
{
}

ImageOnFailure::~ImageOnFailure()
{
    // Looks at the whole test so far, so a failure before this object was made also saves the
    // image.
    if (! ::testing::Test::HasFailure())
        return;
    juce::String name = "image";
    // Suite Knob, test Paints and label dark give Knob.Paints.dark; outside a running test there
    // is no info and the name starts with "image".
    if (const auto* info = ::testing::UnitTest::GetInstance()->current_test_info())
        name = juce::String (info->test_suite_name()) + "." + info->name();
    const auto file = writeFailedImage (image, name + "." + label);
    std::cerr << "image of the failed check: " << file.getFullPathName() << std::endl;
}

juce::Image captureScreenArea (juce::Rectangle<int> screenArea)
{
    auto* display = XOpenDisplay (nullptr);
    if (display == nullptr)
        return {};

    juce::Image result;
    const auto root = DefaultRootWindow (display);
    XWindowAttributes rootAttributes {};
    XGetWindowAttributes (display, root, &rootAttributes);
    // XGetImage fails when the area reaches off the screen, so it is clipped first. On a screen
    // 1280 wide, x 1200 with width 200 yields an image 80 wide; pixel (0, 0) is the corner of the
    // clipped area, not of the one asked for.
    const auto area = screenArea.getIntersection ({ 0, 0, rootAttributes.width, rootAttributes.height });
    if (! area.isEmpty())
    {
        XSync (display, False);
        if (auto* xImage = XGetImage (display, root, area.getX(), area.getY(), (unsigned) area.getWidth(),
                                      (unsigned) area.getHeight(), AllPlanes, ZPixmap))
        {
            // Channel shifts from the visual's masks (24-bit TrueColor under Xvfb).
            const auto shiftOf = [] (unsigned long mask) { int s = 0; while (mask != 0 && (mask & 1) == 0) { mask >>= 1; ++s; } return s; };
            // A red mask of 0xff0000 gives a shift of 16, which brings a masked 0x120000 down to
            // 0x12.
            const int rs = shiftOf (xImage->red_mask), gs = shiftOf (xImage->green_mask), bs = shiftOf (xImage->blue_mask);
            result = juce::Image (juce::Image::RGB, area.getWidth(), area.getHeight(), false, juce::SoftwareImageType());
            for (int y = 0; y < area.getHeight(); ++y)
                for (int x = 0; x < area.getWidth(); ++x)
                {
                    const auto p = XGetPixel (xImage, x, y);
                    result.setPixelAt (x, y, juce::Colour ((juce::uint8) ((p & xImage->red_mask) >> rs),
                                                           (juce::uint8) ((p & xImage->green_mask) >> gs),
                                                           (juce::uint8) ((p & xImage->blue_mask) >> bs)));
                }
            XDestroyImage (xImage);
        }
    }
    XCloseDisplay (display);
    return result;
}

// Returns the largest viewable window of the process, in screen coordinates, or an empty rectangle
// when there is none. Only direct children of the root window are examined.
juce::Rectangle<int> findProcessWindow (int processId)
{
    auto* display = XOpenDisplay (nullptr);
    if (display == nullptr)
        return {};

    juce::Rectangle<int> best;
    const auto root = DefaultRootWindow (display);
    // True asks for the atom only if it already exists; when it doesn't, no window can carry the
    // property and the search is skipped.
    const auto pidAtom = XInternAtom (display, "_NET_WM_PID", True);
    Window rootReturn = 0, parentReturn = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    if (pidAtom != None && XQueryTree (display, root, &rootReturn, &parentReturn, &children, &count) != 0)
    {
        for (unsigned int i = 0; i < count; ++i)
        {
            Atom type = None;
            int format = 0;
            unsigned long items = 0, after = 0;
            unsigned char* data = nullptr;
            if (XGetWindowProperty (display, children[i], pidAtom, 0, 1, False, XA_CARDINAL, &type, &format, &items,
                                    &after, &data) != Success || data == nullptr)
                continue;
            // Xlib hands back 32-bit property items as longs, which take 8 bytes each on 64-bit
            // Linux, hence the read through unsigned long.
            const bool ours = format == 32 && items == 1 && (int) *reinterpret_cast<unsigned long*> (data) == processId;
            XFree (data);

            XWindowAttributes attributes {};
            if (! ours || XGetWindowAttributes (display, children[i], &attributes) == 0 || attributes.map_state != IsViewable)
                continue;
            int x = 0, y = 0;
            Window child = 0;
            // Maps the window's own origin to the root, giving the screen position of its contents
            // without the border.
            XTranslateCoordinates (display, children[i], root, 0, 0, &x, &y, &child);
            const juce::Rectangle<int> area (x, y, attributes.width, attributes.height);
            // On equal areas the earlier window stays.
            if (area.getWidth() * area.getHeight() > best.getWidth() * best.getHeight())
                best = area;
        }
        XFree (children);
    }
    XCloseDisplay (display);
    return best;
}

// A flat image counts as empty whatever its colour; one pixel that differs at all from the top
// left one is enough.
bool hasContent (const juce::Image& image)
{
    if (! image.isValid())
        return false;
    const auto first = image.getPixelAt (0, 0);
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            if (image.getPixelAt (x, y) != first)
                return true;
    return false;
}

juce::Colour pixelAt (const juce::Image& image, int x, int y)
{
    // Gives transparent black outside the image, which a caller can't tell from a pixel that
    // really is transparent.
    if (! image.isValid() || x < 0 || y < 0 || x >= image.getWidth() || y >= image.getHeight())
        return juce::Colours::transparentBlack;
    return image.getPixelAt (x, y);
}

// Each channel is held to the tolerance by itself, alpha included: with 3, differences of 3 in all
// four still pass, while a single 4 fails.
bool coloursNear (juce::Colour a, juce::Colour b, int tolerance)
{
    return std::abs ((int) a.getRed() - (int) b.getRed()) <= tolerance
        && std::abs ((int) a.getGreen() - (int) b.getGreen()) <= tolerance
        && std::abs ((int) a.getBlue() - (int) b.getBlue()) <= tolerance
        && std::abs ((int) a.getAlpha() - (int) b.getAlpha()) <= tolerance;
}

int countPixelsNear (const juce::Image& image, juce::Colour colour, int tolerance)
{
    int count = 0;
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            if (coloursNear (image.getPixelAt (x, y), colour, tolerance))
                ++count;
    return count;
}

int countDifferingPixels (const juce::Image& a, const juce::Image& b, int tolerance)
{
    // Images of different size count as wholly different, by the larger area: 10 by 10 against 10
    // by 12 gives 120.
    if (a.getBounds() != b.getBounds())
        return juce::jmax (a.getWidth() * a.getHeight(), b.getWidth() * b.getHeight());
    int count = 0;
    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
            if (! coloursNear (a.getPixelAt (x, y), b.getPixelAt (x, y), tolerance))
                ++count;
    return count;
}

} // namespace kestrilon::test
