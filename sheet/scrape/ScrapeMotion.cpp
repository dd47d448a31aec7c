/*
 * Turns scrape controls, touch gestures and timed programmes into a contact point, a pressure and
 * a signed drive velocity for a scraping tip. Callers change targets and state through the
 * setters; stepSample advances the sample counts and the pressure ramp, controlStep places the
 * contact point, and updateDriveVelocity picks the velocity source: gesture first, then a
 * programme that is ending, then one that is playing, then the free back-and-forth scrape. These
 * sources share the contact point and the position along the path, so a finished programme can
 * hand its place and speed to the free scrape. prepare has to come before reset, which derives the
 * gesture smoothing from the sample rate.
 */
#include "sheet/scrape/ScrapeMotion.h"

#include "core/Numbers.h"

#include <algorithm>
#include <cmath>
#include <iterator>

namespace kestrilon::sheet
{

namespace
{
// The finite test is needed because std::clamp passes NaN through: both of its comparisons are
// false.
double clampedOr (double v, double lo, double hi, double fallback)
{
    return std::isfinite (v) ? std::clamp (v, lo, hi) : fallback;
}

} // namespace

void ScrapeMotion::prepare (double rate)
{
    sampleRate = rate > 0.0 && std::isfinite (rate) ? rate : 48000.0;
    samplePeriod = 1.0 / sampleRate;
    // 20 ms for pressure and 300 ms for speed: 960 and 14400 samples at 48 kHz. Both are at least
    // 1 because they are used as divisors.
    rampLength = (int32_t) std::max (1L, std::lround (0.02 * sampleRate));
    speedRampLength = (int32_t) std::max (1L, std::lround (0.3 * sampleRate));
}

// Clears the motion but keeps the controls and the programme, so the contact point returns to the
// path's start as currently set.
void ScrapeMotion::reset()
{
    std::fill (std::begin (params), std::end (params), 0.0);
    pressureTarget = pressureNow = pressureStep = 0.0;
    pressureRampLeft = 0;
    speedTarget = speedNow = speedStep = 0.0;
    speedRampLeft = 0;
    direction = reversalFrom = 1.0;
    driveVelocity = 0.0;
    pathPosition = 0.0;
    reversalLeft = 0;

    gestureDown = gestureReleasing = false;
    gestureReleaseLeft = 0;
    gestureHeldDrive = 0.0;
    gestureStepX = gestureStepY = 0.0;
    gestureStepsLeft = 0;
    gestureLastTime = 0;
    gestureVelX = gestureVelY = 0.0;
    gestureSmoothing = 1.0 - std::exp (-100.0 / sampleRate);
    gestureDirX = 1.0;
    gestureDirY = 0.0;
    gestureDirValid = false;
    gestureSign = 1.0;
    // Far beyond the speed ramp's length, so the gesture fade reads as finished until a new touch
    // sets the count to 0.
    gestureFadeCount = 1073741824;

    sampleCounter = 0;
    contactX = controls.scrapeX0;
    contactY = controls.scrapeY0;

    programPlaying = stopping = false;
    stoppingLeft = 0;
    stoppingHeldDrive = 0.0;
    programStartPressure = 0.0;
    programPosition = 0.0;
    programSampleCount = 0;
    computeProgramPath (pathWidth, pathHeight);
}

double ScrapeMotion::driveLevel() const
{
    return *std::max_element (std::begin (params), std::end (params));
}

void ScrapeMotion::stepSample()
{
    ++sampleCounter;
    if (programPlaying)
        ++programSampleCount;
    scrapeRampStep (pressureNow, pressureTarget, pressureStep, pressureRampLeft);
    // The negated test also catches NaN, which a plain "less than 0" would let through.
    if (! (pressureNow >= 0.0))
        pressureNow = 0.0;
}

// Runs in a fixed order: path lengths first, then the programme, then the contact point, which
// reads the results of both. A held or releasing gesture overrides the other sources of the point.
void ScrapeMotion::controlStep (double width, double height)
{
    sheetWidth = width;
    sheetHeight = height;
    if (sheetWidth != pathWidth || sheetHeight != pathHeight)
        computeProgramPath (sheetWidth, sheetHeight);

    double m = programLength;
    // With two points or fewer the free scrape runs on the straight line between the control end
    // points, measured in sheet units rather than fractions.
    if (program.pointCount <= 2)
    {
        const double dx = (controls.scrapeX1 - controls.scrapeX0) * sheetWidth;
        const double dy = (controls.scrapeY1 - controls.scrapeY0) * sheetHeight;
        m = std::sqrt (dx * dx + dy * dy);
    }
    if (m != pathLength)
    {
        // Keeps the same fraction of the path when its length changes: 0.2 along 0.4 becomes 0.3
        // along 0.6. The tip would otherwise jump, or lie beyond the new end.
        pathPosition = pathLength > 0.0 ? pathPosition * m / pathLength : 0.0;
        pathLength = m;
    }
    pathX0 = controls.scrapeX0;
    pathY0 = controls.scrapeY0;
    pathX1 = controls.scrapeX1;
    pathY1 = controls.scrapeY1;

    // May end the programme and set stopping, so it comes before the choice below, which treats
    // playing and stopping alike.
    if (programPlaying)
        advanceProgram();

    if (gestureDown)
    {
        contactX = gestureX;
        contactY = gestureY;
    }
    else if (programPlaying || stopping)
    {
        pointAlongPath (programPosition, contactX, contactY);
    }
    else if (program.pointCount <= 2)
    {
        const double t = pathLength > 0.0 ? pathPosition / pathLength : 0.0;
        contactX = pathX0 + t * (pathX1 - pathX0);
        contactY = pathY0 + t * (pathY1 - pathY0);
    }
    else
    {
        pointAlongPath (pathPosition, contactX, contactY);
    }
}

void ScrapeMotion::setControls (const kestrilon::ScrapeControls& in)
{
    const kestrilon::ScrapeControls d;
    kestrilon::ScrapeControls c;
    c.scrapePressure = clampedOr (in.scrapePressure, 0.5, 10.0, d.scrapePressure);
    c.scrapeSpeed = clampedOr (in.scrapeSpeed, 0.05, 0.5, d.scrapeSpeed);
    c.malletGive = clampedOr (in.malletGive, 15.0, 4000.0, d.malletGive);
    c.grip = clampedOr (in.grip, 0.0, 1.0, d.grip);
    c.scrapeX0 = clampedOr (in.scrapeX0, 0.0, 1.0, d.scrapeX0);
    c.scrapeY0 = clampedOr (in.scrapeY0, 0.0, 1.0, d.scrapeY0);
    c.scrapeX1 = clampedOr (in.scrapeX1, 0.0, 1.0, d.scrapeX1);
    c.scrapeY1 = clampedOr (in.scrapeY1, 0.0, 1.0, d.scrapeY1);
    const bool retarget = c.scrapePressure != controls.scrapePressure || c.scrapeSpeed != controls.scrapeSpeed;
    controls = c;
    // Only pressure and speed feed the targets; the path is recomputed in any case because the end
    // points may have moved.
    if (retarget)
        updateTargets();
    computeProgramPath (pathWidth, pathHeight);
}

void ScrapeMotion::setParam (int index, double value)
{
    // Slot 4 is also written by a playing programme, which overwrites a value set here at its next
    // control step.
    const int i = std::clamp (index, 0, 4);
    params[i] = std::isfinite (value) ? std::clamp (value, 0.0, 1.0) : 0.0;
    updateTargets();
}

// The largest parameter counts, not the sum: 0.3 and 0.8 with a scrape pressure of 2 give a target
// of 1.6. A ramp restarts from the present value only when its target changes, so repeated calls
// with equal values don't stretch it.
void ScrapeMotion::updateTargets()
{
    const double level = *std::max_element (std::begin (params), std::end (params));
    const double p = level * controls.scrapePressure;
    if (p != pressureTarget)
    {
        pressureTarget = p;
        pressureRampLeft = rampLength;
        pressureStep = (p - pressureNow) / rampLength;
    }
    const double s = level > 0.0 ? level * controls.scrapeSpeed : 0.0;
    if (s != speedTarget)
    {
        speedTarget = s;
        speedRampLeft = speedRampLength;
        speedStep = (s - speedNow) / speedRampLength;
    }
}

// Pressure, its target and the programme states decide this; a gesture without pressure still
// counts as idle.
bool ScrapeMotion::isIdle() const
{
    return ! (pressureNow > 0.0) && ! (pressureTarget > 0.0) && ! programPlaying && ! stopping;
}

void ScrapeMotion::setGesture (bool down, double x, double y)
{
    x = std::isfinite (x) ? std::clamp (x, 0.0, 1.0) : 0.5;
    y = std::isfinite (y) ? std::clamp (y, 0.0, 1.0) : 0.5;
    gestureSmoothing = 1.0 - std::exp (-100.0 / sampleRate);
    if (down)
    {
        // A new touch, or one during a release, jumps to the point with zero velocity. Gliding
        // there from the old point would be heard as a fast stroke.
        if (! gestureDown || gestureReleasing)
        {
            gestureX = x;
            gestureY = y;
            gestureStepsLeft = 0;
            gestureStepX = gestureStepY = 0.0;
            gestureVelX = gestureVelY = 0.0;
            gestureDirValid = false;
            gestureFadeCount = 0;
        }
        else
        {
            const uint64_t since = sampleCounter - gestureLastTime;
            const uint64_t longest = (uint64_t) std::floor (0.2 * sampleRate);
            // Spreads the move over the time since the last event, from 64 samples up to 0.2 s
            // (9600 at 48 kHz). Events in quick succession thus don't give huge steps, and a long
            // pause doesn't give a crawling one.
            const int n = (int) std::max<uint64_t> (1, std::min (longest, std::max<uint64_t> (since, 64)));
            gestureStepsLeft = n;
            gestureStepX = (x - gestureX) / n;
            gestureStepY = (y - gestureY) / n;
        }
        gestureLastTime = sampleCounter;
        gestureDown = true;
        gestureReleasing = false;
    }
    else if (gestureDown && ! gestureReleasing)
    {
        gestureReleasing = true;
        // One more than the ramp because updateDriveVelocity decrements before it tests, which
        // leaves exactly rampLength held samples.
        gestureReleaseLeft = rampLength + 1;
        gestureHeldDrive = driveVelocity;
    }
}

void ScrapeMotion::setProgram (const kestrilon::ScrapeProgram& p, bool useOwnPath)
{
    program = p;
    // Has to precede the path computation and playback, which index the points and the pressure
    // envelope by the programme's own counts.
    kestrilon::sanitiseScrapeProgram (program);
    useProgramPath = useOwnPath;
    computeProgramPath (pathWidth, pathHeight);
}

void ScrapeMotion::startProgram (double pressure)
{
    programStartPressure = std::isfinite (pressure) ? std::clamp (pressure, 0.0, 1.0) : 0.0;
    programSampleCount = 0;
    programPosition = 0.0;
    programPlaying = true;
}

void ScrapeMotion::stopProgram()
{
    if (programPlaying)
        endProgram();
}

// Shared by an early stop and the natural end. It drops the programme's pressure and holds the
// last velocity while the pressure ramps to what the other parameters ask for.
void ScrapeMotion::endProgram()
{
    programPlaying = false;
    params[4] = 0.0;
    updateTargets();
    stopping = true;
    stoppingLeft = rampLength + 1;
    stoppingHeldDrive = driveVelocity;
}

// Unless the programme uses its own path, its first and last points are replaced by the control
// end points, and only the inner points come from the programme. The index is not checked here.
void ScrapeMotion::programPoint (int k, double& x, double& y) const
{
    const int n = (int) program.pointCount;
    if (! useProgramPath && k == 0)
    {
        x = controls.scrapeX0;
        y = controls.scrapeY0;
    }
    else if (! useProgramPath && k == n - 1)
    {
        x = controls.scrapeX1;
        y = controls.scrapeY1;
    }
    else
    {
        x = program.x[k];
        y = program.y[k];
    }
}

// Builds the running distance to each point, in sheet units, then the speed that covers the path
// in the programme's duration. Unusable sheet sizes fall back to 0.6 by 1.2.
void ScrapeMotion::computeProgramPath (double width, double height)
{
    pathWidth = width > 0.0 && std::isfinite (width) ? width : 0.6;
    pathHeight = height > 0.0 && std::isfinite (height) ? height : 1.2;
    const int n = std::clamp ((int) program.pointCount, 1, kestrilon::ScrapeProgram::maxPoints);
    double px = 0.0, py = 0.0;
    programPoint (0, px, py);
    programDistance[0] = 0.0;
    for (int k = 1; k < n; ++k)
    {
        double x = 0.0, y = 0.0;
        programPoint (k, x, y);
        const double dx = (x - px) * pathWidth, dy = (y - py) * pathHeight;
        programDistance[k] = programDistance[k - 1] + std::sqrt (dx * dx + dy * dy);
        px = x;
        py = y;
    }
    for (int k = n; k < kestrilon::ScrapeProgram::maxPoints; ++k)
        programDistance[k] = programDistance[n - 1];
    programLength = programDistance[n - 1];

    const double quotient = programLength / (double) program.duration;
    // Speed is kept within 0.01 to 0.5. A path of 3 in 2 s would need 1.5, so it runs at 0.5 and
    // the flag is set. The negated test sends NaN to the lower limit too.
    programSpeedClamped = ! (quotient >= 0.01) || quotient > 0.5;
    programSpeed = quotient >= 0.01 ? std::min (quotient, 0.5) : 0.01;
    programSamples = programLength / programSpeed * sampleRate;
}

void ScrapeMotion::pointAlongPath (double s, double& x, double& y) const
{
    const int n = std::clamp ((int) program.pointCount, 1, kestrilon::ScrapeProgram::maxPoints);
    programPoint (0, x, y);
    if (n < 2)
        return;
    int k = 1;
    // Stops at the first point at or beyond s, or at the last one. With distances 0, 0.3 and 0.8,
    // s = 0.55 gives k = 2 and t = 0.5.
    while (k < n - 1 && programDistance[k] < s)
        ++k;
    const double start = programDistance[k - 1];
    const double len = programDistance[k] - start;
    const double t = len > 0.0 ? std::clamp ((s - start) / len, 0.0, 1.0) : 1.0;
    double x0 = 0.0, y0 = 0.0, x1 = 0.0, y1 = 0.0;
    programPoint (k - 1, x0, y0);
    programPoint (k, x1, y1);
    x = x0 + t * (x1 - x0);
    y = y0 + t * (y1 - y0);
}

void ScrapeMotion::advanceProgram()
{
    const uint64_t total = (uint64_t) std::max (1LL, std::llrint ((double) program.duration * sampleRate));
    const uint64_t c = programSampleCount;
    // Computed from the sample count rather than summed step by step, so rounding errors don't
    // build up.
    programPosition = std::min (programLength, (double) std::min (total, c) * programSpeed * samplePeriod);
    if (c >= total)
    {
        endProgram();
        return;
    }
    // Samples to the next frame boundary or to the programme's end, whichever is nearer. The
    // envelope is read at that later moment, so the ramp lands on its value just then.
    const uint64_t n = std::min<uint64_t> (total - c, frameLength - sampleCounter % frameLength);
    const double g = (double) (c + n) / (double) total;

    const int count = (int) program.pressureCount;
    double e = program.p[count - 1];
    if (g <= program.t[0])
        e = program.p[0];
    else
        for (int k = 1; k < count; ++k)
            if (g <= program.t[k])
            {
                // The earlier tests have failed, so t[k - 1] < g here and the divisor is positive
                // even when points share a time. From 0 at 0.2 to 1 at 0.6, g = 0.3 gives 0.25.
                e = g == program.t[k] ? program.p[k]
                                      : program.p[k - 1] + (program.p[k] - program.p[k - 1]) * (g - program.t[k - 1]) / (program.t[k] - program.t[k - 1]);
                break;
            }
    params[4] = e * programStartPressure;

    // The pressure arrives by the next control step, no faster than full pressure in 20 ms.
    const double level = *std::max_element (std::begin (params), std::end (params));
    double target = controls.scrapePressure * level;
    double step = (target - pressureNow) / (double) n;
    const double limit = controls.scrapePressure / rampLength;
    // When the limit applies, the target is moved to what n samples can reach, so that step and
    // target still agree. With a scrape pressure of 2 at 48 kHz, 96 samples change it by at most
    // 0.2.
    if (std::fabs (step) > limit)
    {
        step = step > 0.0 ? limit : -limit;
        target = pressureNow + (double) n * step;
    }
    pressureTarget = target;
    pressureStep = step;
    pressureRampLeft = (int32_t) n;
}

void ScrapeMotion::updateDriveVelocity()
{
    if (gestureDown && ! gestureReleasing)
    {
        double tx = 0.0, ty = 0.0;
        if (gestureStepsLeft > 0)
        {
            --gestureStepsLeft;
            gestureX += gestureStepX;
            gestureY += gestureStepY;
            tx = gestureStepX * sheetWidth * sampleRate;
            ty = gestureStepY * sheetHeight * sampleRate;
        }
        // Smooths with a time constant of 10 ms, so the steps between touch events don't reach the
        // drive as jumps.
        gestureVelX += (tx - gestureVelX) * gestureSmoothing;
        gestureVelY += (ty - gestureVelY) * gestureSmoothing;
        const double e = std::sqrt (gestureVelX * gestureVelX + gestureVelY * gestureVelY);
        if (e > 0.0001)
        {
            // Speed alone has no sign, so a turn of more than 90 degrees from the last direction
            // flips it: a stroke right and then left drives with opposite signs, while a gentle
            // curve keeps its sign. Below 0.0001 the old direction stays as the reference.
            if (gestureDirValid && gestureVelX * gestureDirX + gestureVelY * gestureDirY < 0.0)
                gestureSign = -gestureSign;
            gestureDirValid = true;
            gestureDirX = gestureVelX / e;
            gestureDirY = gestureVelY / e;
        }
        double fade = 1.0;
        if (gestureFadeCount < speedRampLength)
        {
            ++gestureFadeCount;
            fade = (double) gestureFadeCount / speedRampLength;
        }
        driveVelocity = std::min (e, 0.5) * gestureSign * fade;
        return;
    }

    if (gestureDown)
    {
        // Released: the tip keeps its last velocity while the pressure ramps away.
        if (pressureNow > 0.0 && gestureReleaseLeft > 0 && --gestureReleaseLeft > 0)
        {
            driveVelocity = gestureHeldDrive;
            return;
        }
        gestureDown = false;
        gestureReleasing = false;
    }

    if (stopping)
    {
        if (pressureNow > 0.0 && stoppingLeft > 0 && --stoppingLeft > 0)
        {
            driveVelocity = stoppingHeldDrive;
            return;
        }
        // Hand-over: the free scrape continues from the matching point of its path at the speed
        // the programme left off with.
        stopping = false;
        // Carries over the fraction of the path covered, because the free path can differ in
        // length: 0.2 of 0.8 becomes 0.15 of 0.6.
        pathPosition = programLength > 0.0 && pathLength > 0.0
                           ? std::min (programPosition / programLength, 1.0) * pathLength
                           : 0.0;
        // The magnitude only, since direction carries the sign. It is set before speedStep, which
        // ramps from here to the target.
        speedNow = std::fabs (stoppingHeldDrive);
        direction = reversalFrom = 1.0;
        reversalLeft = 0;
        speedRampLeft = speedRampLength;
        speedStep = (speedTarget - speedNow) / speedRampLength;
        freeScrapeDrive();
        return;
    }

    if (programPlaying)
    {
        const double c = (double) programSampleCount;
        const double R = speedRampLength;
        const double fadeIn = c < R ? c / R : 1.0;
        // Matters when the speed was raised to 0.01: a path of 0.02 is done after 2 s, and in a
        // longer programme the drive then fades over 0.3 s instead of scraping on at the end
        // point.
        const double fadeOut = c > programSamples ? std::max (1.0 - (c - programSamples) / R, 0.0) : 1.0;
        driveVelocity = std::min (fadeIn, fadeOut) * programSpeed;
        return;
    }

    freeScrapeDrive();
}

void ScrapeMotion::freeScrapeDrive()
{
    scrapeRampStep (speedNow, speedTarget, speedStep, speedRampLeft);
    // Too short to travel along: the tip stays at the start while the drive velocity still follows
    // the speed ramp.
    if (pathLength < 0.001)
    {
        driveVelocity = speedNow;
        pathPosition = 0.0;
        return;
    }
    const double c = speedRampLength;
    if (reversalLeft <= 0)
    {
        // Distance covered in the first half of a cosine reversal, whose mean over the whole ramp
        // length is 1/pi. Starting that far ahead makes the tip come to rest at the end: at speed
        // 0.5, 0.3 s gives about 0.048.
        const double D = c * speedNow * samplePeriod / pi;
        if (direction > 0.0 && pathPosition >= pathLength - D)
        {
            reversalFrom = 1.0;
            reversalLeft = speedRampLength;
        }
        else if (direction < 0.0 && pathPosition <= D)
        {
            reversalFrom = -1.0;
            reversalLeft = speedRampLength;
        }
    }
    if (reversalLeft > 0)
    {
        --reversalLeft;
        // Swings from one sign to the other, passing 0 halfway. The last sample sets the exact
        // opposite sign, which the direction tests then rely on.
        direction = reversalLeft == 0 ? -reversalFrom : reversalFrom * std::cos ((1.0 - reversalLeft / c) * pi);
    }
    driveVelocity = direction * speedNow;
    // The speed may still be ramping during a reversal, so the turn can miss the end slightly; the
    // clamp keeps the position on the path.
    pathPosition = std::clamp (pathPosition + driveVelocity * samplePeriod, 0.0, pathLength);
}

} // namespace kestrilon::sheet
