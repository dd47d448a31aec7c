// The "Drag to DAW" handle: its id, tooltip and title, half opacity without a file, the hover
// highlight (never drawn pressed), and drags that start only beyond 4 pixels, once per press,
// with the file never movable.
#include "instrument/DragHandle.h"

#include "tavo_ui/lookandfeel/TavoLookAndFeel.h"
#include "tests/support/GuiTestSupport.h"

#include <gtest/gtest.h>

#include <vector>

namespace kestrilon
{
namespace
{

// One call of the handle's dragStarter, with the arguments exactly as the handle passed them.
struct Drag
{
    juce::StringArray files;
    bool canMove = true;
    juce::Component* source = nullptr;
};

/** A handle of the editor's size in a parent with a skin, its drags recorded instead of started. */
class DragHandleTest : public ::testing::Test
{
protected:
    // Declared before parent and handle, so it is destroyed after the components that draw with
    // it.
    tavo_ui::TavoLookAndFeel lookAndFeel { tavo_ui::findSkin ("tavoSteel") };
    juce::Component parent;
    DragHandle handle;
    std::vector<Drag> drags;
    juce::TemporaryFile rendered { ".wav" };
    // Counts calls of the provider over the whole test; provide() does not set it back to zero.
    int asked = 0;

    void SetUp() override
    {
        parent.setLookAndFeel (&lookAndFeel);
        parent.setSize (200, 60);
        parent.addAndMakeVisible (handle);
        handle.setBounds (10, 10, 140, 32);
        // Replacing the starter keeps a test from opening a real system drag, which would need a
        // live pointer.
        handle.dragStarter = [this] (const juce::StringArray& files, bool canMove, juce::Component* source) {
            drags.push_back ({ files, canMove, source });
        };
        // The file has to exist on disk, since a path without a file counts as nothing to drag.
        // The content is only a placeholder.
        rendered.getFile().replaceWithText ("RIFF");
    }

    void TearDown() override { parent.setLookAndFeel (nullptr); }

    // Replaces the provider with one that holds its own copy of the file, so a test can change the
    // answer in the middle of a press.
    void provide (juce::File file)
    {
        handle.fileProvider = [this, file] {
            ++asked;
            return file;
        };
    }

    void press() { handle.mouseDown (test::makeMouseEvent (handle, { 20.0f, 16.0f })); }

    // dx and dy are measured from the press point, not from the previous drag event, so dragBy (3,
    // 0) after dragBy (60, 0) means 3 pixels from the press.
    void dragBy (float dx, float dy)
    {
        const juce::Point<float> from { 20.0f, 16.0f };
        handle.mouseDrag (test::makeMouseEvent (handle, from + juce::Point<float> { dx, dy }, {}, 1, from, true));
    }

    /** A point of the button's face away from its text and rounded edges. */
    juce::Colour facePixel()
    {
        const auto image = test::paintToImage (handle);
        return test::pixelAt (image, 7, 16);
    }
};

TEST_F (DragHandleTest, CarriesItsIdTooltipAndTitle)
{
    EXPECT_EQ (handle.getComponentID(), "dragHandle");
    EXPECT_EQ (handle.getTooltip(), "Drag a rendered hit of this sheet straight into your DAW.");
    EXPECT_EQ (handle.getTitle(), "Drag to DAW");
    EXPECT_EQ (test::findChildById (parent, "dragHandle"), &handle);
}

TEST_F (DragHandleTest, IsDimmedWhileThereIsNoFile)
{
    provide (rendered.getFile());
    // Taken first as the opaque reference that the dimmed colours are compared with.
    const auto available = facePixel();
    EXPECT_EQ (available.getAlpha(), 255);

    // The folder exists but is not a file, so this case fails a handle that only checks whether
    // the path exists.
    const juce::File folder = rendered.getFile().getParentDirectory();
    const juce::File missing = folder.getChildFile ("never rendered.wav");
    for (const auto& [name, file] : { std::pair { "no file", juce::File() }, std::pair { "a missing file", missing },
                                      std::pair { "a folder", folder } })
    {
        SCOPED_TRACE (name);
        provide (file);
        const auto dimmed = facePixel();
        EXPECT_NEAR (dimmed.getAlpha(), 128, 2);
        // With alpha put back to 255 the colour must match the reference: dimming changes opacity
        // alone. The tolerance of 3 absorbs rounding at half opacity.
        EXPECT_TRUE (test::coloursNear (dimmed.withAlpha ((juce::uint8) 255), available, 3));
    }
    handle.fileProvider = nullptr;
    EXPECT_NEAR (facePixel().getAlpha(), 128, 2);
}

TEST_F (DragHandleTest, HighlightsUnderThePointerAndIsNeverDrawnPressed)
{
    provide (rendered.getFile());
    const auto plainImage = test::paintToImage (handle);
    handle.mouseEnter (test::makeMouseEvent (handle, { 20.0f, 16.0f }));
    const auto hoveredImage = test::paintToImage (handle);
    EXPECT_FALSE (test::coloursNear (test::pixelAt (hoveredImage, 7, 16), test::pixelAt (plainImage, 7, 16), 1));

    press();
    // The pointer is still over the handle, so the pressed image must equal the hovered one in
    // every pixel.
    EXPECT_EQ (test::countDifferingPixels (test::paintToImage (handle), hoveredImage), 0);
    // x = 200 lies outside the handle's width of 140. No mouse-up was sent, so the highlight must
    // go even during a press.
    handle.mouseExit (test::makeMouseEvent (handle, { 200.0f, 16.0f }));
    EXPECT_EQ (test::countDifferingPixels (test::paintToImage (handle), plainImage), 0);
}

TEST_F (DragHandleTest, StartsADragOnlyBeyondFourPixels)
{
    provide (rendered.getFile());
    struct Case
    {
        float dx, dy;
        bool starts;
    };
    // The distance is rounded to whole pixels before it is compared.
    const Case cases[] = { { 4.0f, 0.0f, false }, { 0.0f, -4.4f, false }, { 3.0f, 3.0f, false },
                           { 3.6f, 3.0f, true }, { 0.0f, 4.6f, true }, { -5.0f, 0.0f, true } };
    // Worked distances: (3, 3) is 4.24 and rounds to 4, which does not start; (3.6, 3) is 4.69 and
    // rounds to 5, which does. Likewise 4.4 stays at 4 and 4.6 becomes 5.
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.dx) + ", " + juce::String (c.dy));
        drags.clear();
        // Each case needs its own press, because a press allows only one drag.
        press();
        dragBy (c.dx, c.dy);
        ASSERT_EQ (drags.size(), c.starts ? 1u : 0u);
        EXPECT_EQ (handle.hasStartedDrag(), c.starts);
        if (! c.starts)
            continue;
        EXPECT_EQ (drags[0].files, juce::StringArray (rendered.getFile().getFullPathName()));
        EXPECT_FALSE (drags[0].canMove);
        EXPECT_EQ (drags[0].source, &handle);
    }
}

TEST_F (DragHandleTest, StartsAtMostOneDragPerPress)
{
    provide (rendered.getFile());
    press();
    // 2 is too short and 6 starts the drag. 20 and 60 are far enough but must not start another,
    // nor may coming back to 3 re-arm the handle.
    for (float dx : { 2.0f, 6.0f, 20.0f, 60.0f, 3.0f })
        dragBy (dx, 0.0f);
    EXPECT_EQ (drags.size(), 1u);

    press();
    dragBy (10.0f, 0.0f);
    EXPECT_EQ (drags.size(), 2u);
}

TEST_F (DragHandleTest, WithoutAFileNothingStartsAndTheNextDragAsksAgain)
{
    press();
    dragBy (10.0f, 0.0f); // no provider at all
    EXPECT_TRUE (drags.empty());

    provide ({});
    dragBy (11.0f, 0.0f);
    dragBy (12.0f, 0.0f);
    EXPECT_TRUE (drags.empty());
    // Only the two drags made after provide() are counted. An empty answer is not remembered, so
    // each of them asks anew.
    EXPECT_EQ (asked, 2);
    EXPECT_FALSE (handle.hasStartedDrag());

    // The render finishes during the same press: the next drag event starts it.
    provide (rendered.getFile());
    // No new press comes before this, so the attempts without a file must not have used up the one
    // drag of this press.
    dragBy (13.0f, 0.0f);
    EXPECT_EQ (drags.size(), 1u);
}

} // namespace
} // namespace kestrilon
