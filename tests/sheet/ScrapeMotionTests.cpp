// The scrape tool's motion on its own, without a model or a bank: the free scrape goes back and
// forth along the panel's path with soft reversals, and a designed programme plays its path.
#include "sheet/scrape/ScrapeMotion.h"

#include <gtest/gtest.h>

#include <cmath>

namespace kestrilon::sheet
{
namespace
{

/** n samples of motion on a width x height sheet, with a control step every 64 samples. */
void run (ScrapeMotion& motion, int n, double width, double height)
{
    for (int i = 0; i < n; ++i)
    {
        if (motion.sampleCounter % ScrapeMotion::frameLength == 0)
            motion.controlStep (width, height);
        motion.stepSample();
        motion.stepDrive();
    }
}

TEST (ScrapeMotion, TheFreeScrapeTravelsThePathBothWaysWithoutAModel)
{
    ScrapeMotion motion;
    motion.prepare (48000.0);
    motion.reset();
    kestrilon::ScrapeControls controls;
    controls.scrapeSpeed = 0.4;
    controls.scrapeX0 = 0.1;
    controls.scrapeY0 = 0.5;
    controls.scrapeX1 = 0.9;
    controls.scrapeY1 = 0.5;
    motion.setControls (controls);
    motion.setParam (3, 1.0); // the hold button
    EXPECT_FALSE (motion.isIdle());

    bool reachedFarEnd = false, cameBack = false;
    double lowest = 1.0, highest = 0.0;
    for (int frame = 0; frame < 48000 * 8 / 64; ++frame)
    {
        run (motion, 64, 0.6, 1.2);
        ASSERT_LE (std::fabs (motion.driveVelocity), controls.scrapeSpeed + 1e-12);
        ASSERT_NEAR (motion.contactY, 0.5, 1e-12) << "the contact stays on the path";
        lowest = std::min (lowest, motion.contactX);
        highest = std::max (highest, motion.contactX);
        reachedFarEnd = reachedFarEnd || motion.contactX > 0.85;
        cameBack = cameBack || (reachedFarEnd && motion.contactX < 0.15);
    }
    EXPECT_NEAR (motion.pathLength, 0.8 * 0.6, 1e-12);
    EXPECT_TRUE (reachedFarEnd);
    EXPECT_TRUE (cameBack);
    EXPECT_GE (lowest, 0.1 - 1e-9);
    EXPECT_LE (highest, 0.9 + 1e-9);

    motion.setParam (3, 0.0);
    run (motion, 48000, 0.6, 1.2);
    EXPECT_TRUE (motion.isIdle());
}

TEST (ScrapeMotion, ADesignedProgrammePlaysItsPathOverItsDurationAndEnds)
{
    ScrapeMotion motion;
    motion.prepare (48000.0);
    motion.reset();
    kestrilon::ScrapeProgram p = kestrilon::defaultScrapeProgram();
    p.pointCount = 3;
    p.x[0] = 0.1f, p.y[0] = 0.1f;
    p.x[1] = 0.5f, p.y[1] = 0.9f;
    p.x[2] = 0.9f, p.y[2] = 0.1f;
    p.duration = 8.0f; // 1.98 m at about 0.25 m/s, below the 0.5 m/s the tool allows
    motion.setProgram (p, true);
    motion.startProgram (1.0);
    ASSERT_TRUE (motion.programPlaying);
    EXPECT_FALSE (motion.programSpeedClamped);
    run (motion, 4 * 48000, 0.6, 1.2); // halfway: at the middle point
    EXPECT_NEAR (motion.contactX, 0.5, 0.02);
    EXPECT_NEAR (motion.contactY, 0.9, 0.02);
    run (motion, 4 * 48000 + 64, 0.6, 1.2);
    EXPECT_FALSE (motion.programPlaying);
    EXPECT_NEAR (motion.programPosition, motion.programLength, 1e-9);
}

} // namespace
} // namespace kestrilon::sheet
