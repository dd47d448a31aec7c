// The panel the about call-outs show at the editor's zoom: the scaled size, the content keeping its
// own size and coordinates, and the content destroyed first.
#include "tavo_ui/layout/ScaledPanel.h"

#include <gtest/gtest.h>

#include <memory>

namespace
{

TEST (ScaledPanel, TakesTheScaledSizeAndScalesItsContent)
{
    auto content = std::make_unique<juce::Component>();
    content->setSize (520, 294);
    // The raw pointer is taken before the move, since content is null afterwards and the panel
    // owns the component.
    auto* inner = content.get();
    tavo_ui::ScaledPanel panel (std::move (content), 1.4f);

    EXPECT_EQ (panel.getWidth(), 728);
    // 294 * 1.4 is 411.6, which the panel rounds to the nearest pixel, 412.
    EXPECT_EQ (panel.getHeight(), 412);
    EXPECT_EQ (panel.getContent(), inner);
    EXPECT_EQ (inner->getParentComponent(), &panel);
    EXPECT_TRUE (inner->isVisible());
    // getBounds leaves the transform out, so 520 by 294 here and 728 by 412 on the panel agree.
    EXPECT_EQ (inner->getBounds(), juce::Rectangle<int> (0, 0, 520, 294)) << "the content keeps its own size";
    EXPECT_TRUE (inner->getTransform() == juce::AffineTransform::scale (1.4f));
}

TEST (ScaledPanel, TakesTheScaledSizeWhileItsContentKeepsItsOwn)
{
    struct Case
    {
        int width, height;
        float factor;
        int expectedWidth, expectedHeight;
    };
    // The last case tells rounding to nearest from truncating or rounding up: 101 * 0.7 = 70.7
    // becomes 71, while 33 * 0.7 = 23.1 becomes 23.
    for (const auto& c : { Case { 300, 200, 1.5f, 450, 300 }, Case { 520, 214, 1.0f, 520, 214 },
                           Case { 520, 214, 0.85f, 442, 182 }, Case { 520, 214, 2.0f, 1040, 428 },
                           Case { 101, 33, 0.7f, 71, 23 } })
    {
        auto content = std::make_unique<juce::Component>();
        content->setSize (c.width, c.height);
        auto* inner = content.get();
        tavo_ui::ScaledPanel panel (std::move (content), c.factor);
        EXPECT_EQ (panel.getWidth(), c.expectedWidth) << c.factor;
        EXPECT_EQ (panel.getHeight(), c.expectedHeight) << c.factor;
        ASSERT_EQ (panel.getContent(), inner);
        EXPECT_EQ (inner->getParentComponent(), &panel);
        EXPECT_TRUE (inner->isVisible());
        EXPECT_EQ (inner->getWidth(), c.width);
        EXPECT_EQ (inner->getHeight(), c.height);
        // Maps the content's bottom right corner through its transform into panel coordinates.
        // This result is not rounded: the last case expects about 70.7 and 23.1, not 71 and 23.
        const auto corner = panel.getLocalPoint (inner, juce::Point<float> ((float) c.width, (float) c.height));
        EXPECT_NEAR (corner.x, (float) c.width * c.factor, 1e-3f);
        EXPECT_NEAR (corner.y, (float) c.height * c.factor, 1e-3f);
    }
}

TEST (ScaledPanel, DestroysItsContentFirst)
{
    struct Probe : juce::Component
    {
        explicit Probe (bool& flag) : destroyed (flag) {}
        ~Probe() override { destroyed = true; }
        bool& destroyed;
    };
    // Declared outside the inner scope because the probe writes to it by reference while the panel
    // is being destroyed.
    bool destroyed = false;
    {
        auto panel = std::make_unique<tavo_ui::ScaledPanel> (std::make_unique<Probe> (destroyed), 1.25f);
        EXPECT_FALSE (destroyed);
    }
    EXPECT_TRUE (destroyed);
}

} // namespace
