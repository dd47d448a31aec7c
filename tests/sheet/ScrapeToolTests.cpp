/*
 * Drives the scraping tool sample by sample and compares its published motion and contact state,
 * and the sound it makes, with numbers worked out by hand. Some cases use a bare ScrapeTool, where
 * a setter's effect can be read back at once; the rest use a ScrapeRig, which also holds the sheet
 * model, mode bank and coupling that the tool acts on. The usual path is controls, gesture or
 * programme first, then a parameter or startProgram to bring pressure on, then stepping or
 * rendering. Sample counts matter throughout: control decisions fall on a 64-sample grid, pressure
 * ramps last 20 ms and speed ramps 0.3 s.
 */
#include "sheet/scrape/ScrapeTool.h"
#include "tests/sheet/ScrapeTestRig.h"
#include "tests/support/AllocationGuard.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

using namespace kestrilon::sheet;
using kestrilon::ScrapeControls;
using kestrilon::ScrapeProgram;
using kestrilon::sheet::test::ScrapeRig;

namespace
{
// At this rate the 20 ms pressure ramp is 960 samples and the 0.3 s speed ramp 14400; the literal
// counts below depend on it.
constexpr double fs = 48000.0;
const double notANumber = std::numeric_limits<double>::quiet_NaN();
const double inf = std::numeric_limits<double>::infinity();

// Coordinates are fractions of a sheet 0.6 m wide and 1.2 m high, so a length in metres is hypot
// (0.6 dx, 1.2 dy). The points are stored as float, which is why lengths derived from them are
// compared with tolerances near 1e-6.
ScrapeProgram straightProgram (double x0, double y0, double x1, double y1, float duration)
{
    ScrapeProgram p;
    p.pointCount = 2;
    p.x[0] = (float) x0;
    p.y[0] = (float) y0;
    p.x[1] = (float) x1;
    p.y[1] = (float) y1;
    p.duration = duration;
    return p;
}
} // namespace

// Out-of-range values stop at the nearer limit, while infinities and NaN go to the default: an
// infinite speed gives 0.15, not the upper limit 0.5. The last row checks that a value inside the
// range passes through unchanged.
TEST (ScrapeTool, ControlsAreClampedAndNonFiniteTakeTheirDefaults)
{
    struct Case
    {
        // A pointer to member lets one loop write and read back whichever control the row names.
        double ScrapeControls::*field;
        double in, expected;
    };
    const Case cases[] = {
        { &ScrapeControls::scrapePressure, 0.1, 0.5 },  { &ScrapeControls::scrapePressure, 20.0, 10.0 },
        { &ScrapeControls::scrapePressure, notANumber, 2.0 },  { &ScrapeControls::scrapeSpeed, 0.0, 0.05 },
        { &ScrapeControls::scrapeSpeed, 3.0, 0.5 },     { &ScrapeControls::scrapeSpeed, inf, 0.15 },
        { &ScrapeControls::malletGive, 1.0, 15.0 },     { &ScrapeControls::malletGive, 9000.0, 4000.0 },
        { &ScrapeControls::malletGive, notANumber, 360.0 },    { &ScrapeControls::grip, -1.0, 0.0 },
        { &ScrapeControls::grip, 2.0, 1.0 },            { &ScrapeControls::grip, -inf, 0.85 },
        { &ScrapeControls::scrapeX0, -0.5, 0.0 },       { &ScrapeControls::scrapeY0, notANumber, 0.55 },
        { &ScrapeControls::scrapeX1, 1.5, 1.0 },        { &ScrapeControls::scrapeY1, notANumber, 0.7 },
        { &ScrapeControls::malletGive, 1234.5, 1234.5 },
    };
    for (const Case& c : cases)
    {
        // A fresh tool for each row, so no earlier value can stand in for an expected one.
        ScrapeTool tool;
        ScrapeControls k;
        k.*c.field = c.in;
        tool.setControls (k);
        EXPECT_EQ (tool.motionState().controls.*c.field, c.expected) << c.in;
    }
}

TEST (ScrapeTool, ParametersClampAndSetTheTargets)
{
    ScrapeTool tool;
    // Index 7 lands on the last parameter, 4. The speed target scales like the pressure: 0.5 x
    // 0.15 m/s = 0.075.
    tool.setParam (7, 0.5);
    EXPECT_EQ (tool.motionState().params[4], 0.5);
    EXPECT_EQ (tool.motionState().pressureTarget, 1.0); // 0.5 x 2 N
    EXPECT_EQ (tool.motionState().speedTarget, 0.075);
    EXPECT_EQ (tool.motionState().pressureRampLeft, 960);
    EXPECT_EQ (tool.motionState().speedRampLeft, 14400);
    // Both arguments are out of range: the index goes to 0 and the value to 1. The target becomes
    // 1.0 x 2 N although parameter 4 still holds 0.5, so the two do not add up to 3 N.
    tool.setParam (-1, 2.0);
    EXPECT_EQ (tool.motionState().params[0], 1.0);
    EXPECT_EQ (tool.motionState().pressureTarget, 2.0);
    tool.setParam (2, notANumber);
    EXPECT_EQ (tool.motionState().params[2], 0.0);
    EXPECT_FALSE (tool.isIdle());

    // A changed pressure control retargets at once.
    ScrapeControls k;
    k.scrapePressure = 6.0;
    tool.setControls (k);
    EXPECT_EQ (tool.motionState().pressureTarget, 6.0);

    // An unusable rate falls back to 48 kHz. At 96 kHz the ramp lengths double in samples and so
    // keep their 20 ms and 0.3 s. Preparing also lets go of the parameters set above, hence the
    // idle check at the end.
    tool.prepare (notANumber);
    EXPECT_EQ (tool.motionState().sampleRate, 48000.0);
    tool.prepare (96000.0);
    EXPECT_EQ (tool.motionState().rampLength, 1920);
    EXPECT_EQ (tool.motionState().speedRampLength, 28800);
    EXPECT_TRUE (tool.isIdle());
}

TEST (ScrapeTool, PressureRampsInEqualStepsAndTheGainFollowsItsPeak)
{
    ScrapeRig rig;
    ScrapeTool& t = *rig.tool;
    ScrapeControls k;
    k.scrapePressure = 10.0;
    t.setControls (k);
    // Before any contact the peak rests at its floor of 0.5 N, and the gain is 6.25 / 0.5 = 12.5.
    EXPECT_EQ (t.contactState().outputGain, 12.5);
    t.setParam (0, 1.0);
    double last = 0.0;
    for (int i = 1; i <= 960; ++i)
    {
        rig.step (1);
        // The last step is left out because the ramp lands exactly on its target there, absorbing
        // the rounding of 959 additions of 10 / 960 N. The strict upper bound shows that it does
        // not arrive early.
        if (i < 960)
        {
            ASSERT_NEAR (t.motionState().pressureNow - last, 10.0 / 960, 1e-12) << i;
            ASSERT_LT (t.motionState().pressureNow, 10.0);
        }
        last = t.motionState().pressureNow;
    }
    EXPECT_EQ (t.motionState().pressureNow, 10.0);

    // 4 N: the peak follows the pressure, the gain glides to 6.25 / 4 within 20 ms after it.
    ScrapeRig rig4;
    ScrapeTool& u = *rig4.tool;
    k.scrapePressure = 4.0;
    u.setControls (k);
    u.setParam (0, 1.0);
    // Half of the 960-sample ramp, so half of 4 N.
    rig4.step (480);
    EXPECT_NEAR (u.contactState().pressurePeak, 2.0, 1e-9);
    rig4.step (480);
    EXPECT_EQ (u.contactState().pressurePeak, 4.0);
    // The pressure has arrived but the gain is still gliding down from 12.5; it needs the further
    // 960 samples below.
    EXPECT_GT (u.contactState().outputGain, 1.5625);
    rig4.step (960);
    EXPECT_EQ (u.contactState().lossRatio, 1.0); // steel: no loss above the reference
    EXPECT_NEAR (u.contactState().outputGain, 1.5625, 1e-12);

    // Released, the peak stays while the coupled modes ring; once they have died away (scaled
    // down here in place of a minute of decay) everything rests.
    u.setParam (0, 0.0);
    // 0.1 s is five times the release ramp, so the pressure is surely zero, and what holds the
    // peak at 4 N is the coupling that is still active.
    rig4.step (4800);
    EXPECT_EQ (u.motionState().pressureNow, 0.0);
    EXPECT_EQ (u.contactState().pressurePeak, 4.0);
    EXPECT_TRUE (rig4.coupling->active);
    for (int j = 0; j < ScrapeCoupling::slotCapacity; ++j)
    {
        rig4.coupling->q[j] *= 1e-14;
        rig4.coupling->p[j] *= 1e-14;
    }
    // One control step is enough to notice that the modes have died away: the peak drops to its
    // 0.5 N floor, the gain returns to 12.5 and the holder is zeroed exactly.
    rig4.step (64);
    EXPECT_EQ (u.contactState().pressurePeak, 0.5);
    EXPECT_EQ (u.contactState().outputGain, 12.5);
    EXPECT_EQ (u.contactState().holderVelocity, 0.0);
    EXPECT_EQ (u.contactState().holderDisplacement, 0.0);
    EXPECT_FALSE (rig4.coupling->active);
}

// The holder is a 0.03 kg mass on a spring tuned by malletGive. Its step coefficients must equal
// those of the shared oscillator helper bit for bit, with the force responses scaled by 1 / 0.03 =
// 33.33.
TEST (ScrapeTool, HolderIsADampedSpringAtTheGiveFrequencyChangedOnTheFrameGrid)
{
    ScrapeRig rig;
    ScrapeTool& t = *rig.tool;
    rig.step (10);
    const double w = 2.0 * M_PI * 360.0;
    const OscillatorStep ref = dampedOscillatorStep (w, 0.5 * w, fs);
    EXPECT_EQ (t.contactState().holderStep.phi11, ref.phi11);
    EXPECT_EQ (t.contactState().holderVelGain, ref.velResponse * 33.333333333333336);

    // Under a constant force the tip settles at the spring's static deflection F / (m w^2).
    double x = 0.0, v = 0.0;
    // 4800 samples are 36 periods at 360 Hz, long enough for the damped motion to vanish. With w =
    // 2262 rad/s, 0.3 N deflects the spring by about 1.95e-6 m, so the tolerance is relative.
    for (int i = 0; i < 4800; ++i)
    {
        // The new position waits in xn because the velocity update still needs the old one.
        const double xn = t.contactState().holderStep.phi11 * x + t.contactState().holderStep.phi12 * v + t.contactState().holderDispGain * 0.3;
        v = t.contactState().holderStep.phi21 * x + t.contactState().holderStep.phi22 * v + t.contactState().holderVelGain * 0.3;
        x = xn;
    }
    EXPECT_NEAR (x, 0.3 / (0.03 * w * w), 1e-9 * 0.3 / (0.03 * w * w));

    ScrapeControls k;
    k.malletGive = 1000.0;
    t.setControls (k);
    // 10 + 53 samples stay within the first 64, so the new give is not yet in use. Two more cross
    // the grid point and the coefficients change.
    rig.step (53); // up to sample 63
    EXPECT_EQ (t.contactState().lastGive, 360.0);
    rig.step (2);
    EXPECT_EQ (t.contactState().lastGive, 1000.0);
    EXPECT_EQ (t.contactState().holderStep.phi11, dampedOscillatorStep (2.0 * M_PI * 1000.0, M_PI * 1000.0, fs).phi11);
}

TEST (ScrapeTool, FreeScrapeReversesWithinTheCosineDistanceOfEachEnd)
{
    ScrapeRig rig;
    ScrapeTool& t = *rig.tool;
    t.setParam (0, 1.0);
    // Turning the velocity as v cos (pi t / T) carries the tool v T / pi before it stands still;
    // with v = 0.15 m/s and T = 0.3 s that is 0.045 / pi = 14.3 mm. A reversal begun at this
    // distance comes to rest at the end of the path.
    const double D = 14400 * 0.15 / fs / M_PI;
    EXPECT_NEAR (D, 0.01432, 1e-5);
    // The default path runs from (0.2, 0.55) to (0.8, 0.7): 0.36 m across and 0.18 m down, 0.4025
    // m in all.
    const double pathLength = std::sqrt (std::pow (0.6 * 0.6, 2) + std::pow (0.15 * 1.2, 2));

    int reversals = 0;
    // One pass takes about 2.7 s, so 8 s leave room for two reversals, one at each end, and bound
    // the loop if none comes.
    for (int i = 0; i < (int) (8.0 * fs) && reversals < 2; ++i)
    {
        const int before = t.motionState().reversalLeft;
        const double from = t.motionState().pathPosition;
        rig.step (1);
        ASSERT_GE (t.motionState().pathPosition, 0.0);
        ASSERT_LE (t.motionState().pathPosition, t.motionState().pathLength);
        // The counter leaving zero marks the sample on which a reversal begins; the position is
        // taken from before that step.
        if (before == 0 && t.motionState().reversalLeft > 0)
        {
            EXPECT_NEAR (t.motionState().pathLength, pathLength, 1e-12);
            EXPECT_EQ (t.motionState().speedNow, 0.15);
            // Travelling forwards, the remaining distance is to the far end, otherwise to the
            // start. It must lie at most D away and less than one sample's travel (3.1e-6 m)
            // inside it, so the turn starts on the first sample that qualifies.
            const double gap = t.motionState().reversalFrom > 0 ? pathLength - from : from;
            EXPECT_LE (gap, D);
            EXPECT_GT (gap, D - 0.15 / fs);
            // The reversal takes 0.3 s and ends exactly reversed.
            int n = 1;
            while (t.motionState().reversalLeft > 0)
            {
                EXPECT_GT (t.motionState().direction, -1.0);
                rig.step (1);
                ++n;
            }
            EXPECT_EQ (n, 14400);
            EXPECT_EQ (t.motionState().direction, -t.motionState().reversalFrom);
            ++reversals;
        }
    }
    EXPECT_EQ (reversals, 2);

    // A path shorter than 1 mm: drive at the speed, no motion along it.
    ScrapeRig dot;
    ScrapeControls k;
    // 0.0005 of the width is 0.3 mm.
    k.scrapeX1 = k.scrapeX0 + 0.0005;
    k.scrapeY1 = k.scrapeY0;
    dot.tool->setControls (k);
    dot.tool->setParam (1, 1.0);
    dot.step (20000);
    EXPECT_EQ (dot.tool->motionState().driveVelocity, dot.tool->motionState().speedNow);
    EXPECT_EQ (dot.tool->motionState().speedNow, 0.15);
    EXPECT_EQ (dot.tool->motionState().pathPosition, 0.0);
}

TEST (ScrapeTool, GestureGlidesBetweenPointsAndHoldsItsDriveOnRelease)
{
    ScrapeRig rig;
    ScrapeTool& t = *rig.tool;
    t.setGesture (true, 0.3, 0.4);
    t.setParam (2, 1.0);
    EXPECT_EQ (t.motionState().gestureFadeCount, 0);
    rig.step (10);
    // Only 10 samples after the first point, the glide is still spread over 64 samples, which
    // keeps a quick succession of points from making the contact jump.
    t.setGesture (true, 0.4, 0.4);
    EXPECT_EQ (t.motionState().gestureStepsLeft, 64);
    EXPECT_NEAR (t.motionState().gestureStepX, 0.1 / 64, 1e-15);
    rig.step (48000);
    EXPECT_NEAR (t.motionState().gestureX, 0.4, 1e-12);
    EXPECT_GT (t.motionState().gestureSign, 0.0);
    t.setGesture (true, 0.2, 1.7); // clamped to the sheet
    // After a pause of 48000 samples the glide takes 9600, or 0.2 s, and no longer.
    EXPECT_EQ (t.motionState().gestureStepsLeft, 9600);
    rig.step (9600);
    EXPECT_NEAR (t.motionState().gestureY, 1.0, 1e-9);
    EXPECT_NEAR (t.motionState().contactX, 0.2, 1e-3);
    // Moving back turns the drive round: the friction works the other way.
    t.setGesture (true, 0.6, 1.0);
    rig.step (4000);
    EXPECT_LT (t.motionState().gestureSign, 0.0);
    EXPECT_LT (t.motionState().driveVelocity, 0.0);

    t.setGesture (false, 0.6, 1.0);
    t.setParam (2, 0.0);
    // Read after the release, since it is the drive held while the pressure falls. At 500 samples
    // the 960-sample ramp is still running and the gesture counts as down; at 1000 it has ended
    // and the gesture is let go.
    const double held = t.motionState().gestureHeldDrive;
    rig.step (500);
    EXPECT_TRUE (t.motionState().gestureDown);
    EXPECT_EQ (t.motionState().driveVelocity, held);
    rig.step (500);
    EXPECT_FALSE (t.motionState().gestureDown);
    EXPECT_EQ (t.motionState().pressureNow, 0.0);
}

TEST (ScrapeTool, IdleToolMakesNoForceAndNoSound)
{
    ScrapeRig rig;
    std::vector<float> l (9600), r (9600);
    rig.render (9600, l.data(), r.data());
    // The force buffer is indexed modulo 64, so the loop rereads the same 64 entries, while the
    // two outputs are checked over their full length.
    for (int i = 0; i < 9600; ++i)
        ASSERT_TRUE (l[i] == 0.0f && r[i] == 0.0f && rig.force[i % 64] == 0.0f);
    EXPECT_TRUE (rig.tool->isIdle());
    EXPECT_FALSE (rig.coupling->active);
    EXPECT_FALSE (rig.coupling->weightsModified);
}

TEST (ScrapeTool, DesignedScrapeFollowsItsPathAndEnvelopeAndStops)
{
    // Slot 1 default on the default sheet: 0.4025 m at 0.04025 m/s over 10 s.
    ScrapeRig rig;
    ScrapeTool& t = *rig.tool;
    // The flag makes the programme keep its own end points; with false, the panel's ends take
    // their place.
    t.setProgram (kestrilon::defaultScrapeProgram(), true);
    EXPECT_NEAR (t.motionState().programLength, 0.40249223594996214, 1e-7); // float points
    EXPECT_NEAR (t.motionState().programSpeed, 0.040249223594996214, 1e-8);
    EXPECT_FALSE (t.motionState().programSpeedClamped);
    t.startProgram (1.0);
    rig.step (24000);
    EXPECT_NEAR (t.motionState().params[4], 0.5, 0.01); // halfway up the first tenth
    EXPECT_NEAR (t.motionState().programPosition, 0.5 * t.motionState().programSpeed, 1e-3);
    rig.step (48000);
    EXPECT_EQ (t.motionState().params[4], 1.0);
    EXPECT_NEAR (t.motionState().pressureNow, 2.0, 1e-9);
    EXPECT_NEAR (t.motionState().driveVelocity, t.motionState().programSpeed, 1e-12);
    // Stops 32 samples short of 10 s, so the next 64 cross the end of the programme whatever the
    // rounding.
    rig.step (480000 - 72000 - 32);
    EXPECT_TRUE (t.motionState().programPlaying);
    rig.step (64);
    EXPECT_FALSE (t.motionState().programPlaying);
    EXPECT_TRUE (t.motionState().stopping);
    EXPECT_NEAR (t.motionState().programPosition, t.motionState().programLength, 1e-9);
    EXPECT_NEAR (t.motionState().contactX, 0.8, 1e-6);
    EXPECT_NEAR (t.motionState().contactY, 0.7, 1e-6);
    // More than the 960 samples of the release ramp, after which the tool is idle again.
    rig.step (2000);
    EXPECT_FALSE (t.motionState().stopping);
    EXPECT_TRUE (t.isIdle());

    // Too fast: 1 m in 0.5 s is clamped to 0.5 m/s; programme and envelope end after 0.5 s,
    // 0.25 m along.
    ScrapeRig fast;
    fast.tool->setProgram (straightProgram (0.5, 0.0, 0.5, 1.0 / 1.2, 0.5f), true);
    fast.step (1);
    EXPECT_NEAR (fast.tool->motionState().programLength, 1.0, 1e-6);
    EXPECT_EQ (fast.tool->motionState().programSpeed, 0.5);
    EXPECT_TRUE (fast.tool->motionState().programSpeedClamped);
    fast.tool->startProgram (1.0);
    // Exactly 0.5 s is 375 control steps; the programme still counts as playing there and ends
    // within the next 64 samples.
    fast.step (24000);
    EXPECT_TRUE (fast.tool->motionState().programPlaying);
    fast.step (64);
    EXPECT_FALSE (fast.tool->motionState().programPlaying);
    EXPECT_NEAR (fast.tool->motionState().programPosition, 0.25, 1e-9);

    // Too slow: 0.2 m in 30 s is clamped to 0.01 m/s: the end of the path at 20 s, the drive
    // fading out over the next 0.3 s, the programme over at 30 s.
    ScrapeRig slow;
    // The path is 1.2 x 0.2 / 1.2 = 0.2 m, which over 30 s would need 0.0067 m/s, below the lower
    // limit.
    slow.tool->setProgram (straightProgram (0.5, 0.2, 0.5, 0.2 + 0.2 / 1.2, 30.0f), true);
    slow.step (1);
    EXPECT_EQ (slow.tool->motionState().programSpeed, 0.01);
    EXPECT_NEAR (slow.tool->motionState().programSamples, 20.0 * fs, 0.1);
    slow.tool->startProgram (1.0);
    slow.step ((int) (20.0 * fs) + 64);
    EXPECT_NEAR (slow.tool->motionState().programPosition, 0.2, 1e-7);
    // Halfway through the 0.3 s fade the drive is half of 0.01 m/s; the extra 64 samples shift it
    // by less than the tolerance.
    slow.step ((int) (0.15 * fs));
    EXPECT_NEAR (slow.tool->motionState().driveVelocity, 0.005, 1e-4);
    slow.step ((int) (0.2 * fs));
    EXPECT_EQ (slow.tool->motionState().driveVelocity, 0.0);
    EXPECT_TRUE (slow.tool->motionState().programPlaying);
    // Brings the total to just over 30 s, past the programme's full duration.
    slow.step ((int) (9.7 * fs));
    EXPECT_FALSE (slow.tool->motionState().programPlaying);

    // Stopping while idle does nothing.
    ScrapeTool idle;
    idle.stopProgram();
    EXPECT_FALSE (idle.motionState().stopping);
}

TEST (ScrapeTool, ProgrammeEnvelopeAndPanelEnds)
{
    // Slot 0: the panel's ends replace the first and last points.
    ScrapeTool t;
    ScrapeProgram p = kestrilon::defaultScrapeProgram();
    p.pointCount = 3;
    p.x[1] = 0.5f;
    p.y[1] = 0.1f;
    p.x[2] = 0.9f;
    p.y[2] = 0.9f;
    t.setProgram (p, false);
    const double before = t.motionState().programLength;
    double x = 0, y = 0;
    t.motionState().pointAlongPath (0.0, x, y);
    EXPECT_NEAR (x, 0.2, 1e-7);
    ScrapeControls k;
    // Moving the panel's end alters the stored programme at once, without setting it again.
    // Distances beyond the path give its last point, here (0.3, 0.7), which comes from double
    // controls and so meets 1e-12.
    k.scrapeX1 = 0.3;
    t.setControls (k);
    EXPECT_NE (t.motionState().programLength, before);
    t.motionState().pointAlongPath (1e9, x, y);
    EXPECT_NEAR (x, 0.3, 1e-12);
    EXPECT_NEAR (y, 0.7, 1e-12);
    // The first leg runs from (0.2, 0.55) to (0.5, 0.1), so its length is the distance at which
    // the middle point lies.
    t.motionState().pointAlongPath (std::hypot (0.3 * 0.6, 0.45 * 1.2), x, y); // the middle point stays
    EXPECT_NEAR (x, 0.5, 1e-6);
    EXPECT_NEAR (y, 0.1, 1e-6);

    // An envelope whose last time is 0.9 holds its last pressure to the end.
    ScrapeRig rig;
    ScrapeProgram e = kestrilon::defaultScrapeProgram();
    e.pressureCount = 3;
    e.t[0] = 0.0f, e.p[0] = 0.0f;
    e.t[1] = 0.5f, e.p[1] = 1.0f;
    e.t[2] = 0.9f, e.p[2] = 0.4f;
    e.duration = 1.0f;
    rig.tool->setProgram (e, true);
    // The start level scales the envelope: its peak of 1.0 becomes 0.5 and its final 0.4 becomes
    // 0.2.
    rig.tool->startProgram (0.5);
    // Each control step sets the envelope for the end of its 64 samples: after k samples (a
    // multiple of 64) the last one aimed at the time k / 48000.
    rig.step (23936);
    EXPECT_NEAR (rig.tool->motionState().params[4], 0.5 * (23936.0 / 48000.0) / 0.5, 1e-7);
    // At 40000 samples, or 0.833 s, the fall from 1.0 to 0.4 is five sixths done: 0.5 x 0.5 =
    // 0.25.
    rig.step (40000 - 23936);
    EXPECT_NEAR (rig.tool->motionState().params[4], 0.5 * (1.0 - 0.6 * (40000.0 / 48000.0 - 0.5) / 0.4), 1e-7);
    rig.step (46016 - 40000);
    EXPECT_NEAR (rig.tool->motionState().params[4], 0.2, 1e-7);
    rig.step (1920);
    EXPECT_NEAR (rig.tool->motionState().params[4], 0.2, 1e-7);
    EXPECT_TRUE (rig.tool->motionState().programPlaying);
}

// Stopping a programme while a panel parameter holds the tool down must hand over to the free
// scrape without lifting the tool or jumping in position, speed or sound.
TEST (ScrapeTool, StopHandOverMidScrapeHasNoClick)
{
    ScrapeRig rig;
    ScrapeTool& t = *rig.tool;
    t.setProgram (kestrilon::defaultScrapeProgram(), false);
    t.setParam (0, 1.0); // the panel keeps the tool down: the free scrape takes over
    t.startProgram (1.0);
    const int n = (int) (4.0 * fs), stopAt = (int) (2.5 * fs);
    std::vector<float> l (n), r (n);
    rig.render (stopAt, l.data(), r.data());
    const double x = t.motionState().contactX, y = t.motionState().contactY;
    t.stopProgram();
    EXPECT_TRUE (t.motionState().stopping);
    const double held = t.motionState().driveVelocity;
    // 1024 samples outlast the 960-sample hand-over, and the pressure is still above zero because
    // parameter 0 remains at 1.
    rig.render (1024, l.data() + stopAt, r.data() + stopAt);
    EXPECT_FALSE (t.motionState().stopping);
    EXPECT_FALSE (t.motionState().programPlaying);
    EXPECT_GT (t.motionState().pressureNow, 0.0);
    // The free scrape continues from where the programme left off, at the speed it had.
    EXPECT_NEAR (t.motionState().contactX, x, 0.005);
    EXPECT_NEAR (t.motionState().contactY, y, 0.005);
    // Gliding from 0.040 to 0.15 m/s over 14400 samples adds only about 0.008 m/s in 1024 samples,
    // so a larger change would mean a jump.
    EXPECT_NEAR (t.motionState().driveVelocity, held, 0.01);
    rig.render (n - stopAt - 1024, l.data() + stopAt + 1024, r.data() + stopAt + 1024);

    // Largest difference between neighbouring samples on either channel. A click shows up as a
    // difference well above what the steady scrape makes.
    auto maxStep = [&] (int from, int to) {
        double m = 0.0;
        for (int i = from + 1; i < to; ++i)
            m = std::max ({ m, (double) std::fabs (l[i] - l[i - 1]), (double) std::fabs (r[i] - r[i - 1]) });
        return m;
    };
    // Measured from 1.5 s, after the envelope's one-second rise, so the onset does not inflate the
    // yardstick.
    const double steady = maxStep ((int) (1.5 * fs), stopAt);
    const double around = maxStep (stopAt - 64, (int) (3.0 * fs));
    EXPECT_GT (steady, 0.0);
    EXPECT_LE (around, 1.5 * steady);
}

TEST (ScrapeTool, TenSecondScrapesStayFiniteAndBoundedWithoutAllocation)
{
    // The sanitizer builds cannot count allocations; they still check the sound.
    const bool counting = kestrilon::test::AllocationGuard::available();
    struct Case
    {
        double pressure, speed, grip, give;
    };
    const Case cases[] = {
        { 2.0, 0.15, 0.85, 360.0 },
        { 10.0, 0.05, 1.0, 120.0 },
        { 0.5, 0.5, 0.0, 2000.0 },
        { 6.0, 0.3, 0.5, 4000.0 },
    };
    ScrapeRig rig;
    // 480 is not a multiple of 64, so some block boundaries fall inside a control step and state
    // must carry across them.
    const int block = 480, blocks = (int) (10.0 * fs) / block;
    std::vector<float> l (block), r (block);
    for (const Case& c : cases)
    {
        // The rig is shared by all cases, so ringing modes, coupling and tool state are emptied
        // before each one; otherwise the previous scrape would colour the measured peak.
        rig.bank.clear();
        clearScrapeCoupling (*rig.coupling);
        rig.tool->restoreScrapeWeights (*rig.coupling, *rig.model, rig.bank);
        rig.tool->reset();
        ScrapeControls k;
        k.scrapePressure = c.pressure;
        k.scrapeSpeed = c.speed;
        k.grip = c.grip;
        k.malletGive = c.give;
        rig.tool->setControls (k);
        rig.tool->setParam (0, 1.0);
        double peak = 0.0;
        long allocations = 0, locks = 0;
        for (int b = 0; b < blocks; ++b)
        {
            {
                // The guard's scope holds just the per-block work, setControls and render, and its
                // counts are read before it closes. The checks and printing outside may allocate
                // freely.
                kestrilon::test::AllocationGuard guard;
                rig.tool->setControls (k);
                rig.render (block, l.data(), r.data());
                allocations += guard.allocations() + guard.frees();
                locks += guard.locks();
            }
            for (int i = 0; i < block; ++i)
            {
                ASSERT_TRUE (std::isfinite (l[i]) && std::isfinite (r[i])) << c.pressure << " " << b;
                peak = std::max ({ peak, (double) std::fabs (l[i]), (double) std::fabs (r[i]) });
            }
        }
        if (counting)
        {
            EXPECT_EQ (allocations, 0);
            EXPECT_EQ (locks, 0);
        }
        // The lower bound rules out a silent case passing as finite, the upper one a runaway that
        // has not yet overflowed.
        EXPECT_GT (peak, 1e-4) << c.pressure << " " << c.speed << " " << c.grip;
        EXPECT_LT (peak, 4.0) << c.pressure << " " << c.speed << " " << c.grip;
        std::printf ("scrape %.1f N %.2f m/s grip %.2f give %.0f Hz: peak %.3f\n", c.pressure, c.speed, c.grip, c.give, peak);
    }
}
