#include "sheet/scrape/ScrapeTool.h"
#include "core/Numbers.h"

#include "core/SheetMaterialTable.h"
#include "sheet/bank/ModeBank.h"
#include "sheet/model/SheetBasis.h"
#include "sheet/model/SheetModelBuilder.h"
#include "sheet/scrape/ScrapeKernel.h"

#include <algorithm>
#include <cmath>

namespace kestrilon::sheet
{

namespace
{
constexpr double sqrtHalf = 0.7071067811865476;
constexpr double sqrtTwo = 1.414213562373095;
constexpr double ringingEnergy = 1e-14;   // a slot above this still rings
constexpr double silentEnergy = 1e-24;    // the tool falls silent below this
constexpr double tinyEnergy = 1e-60;      // a slot this quiet is set to rest
constexpr int maxSlidePerStep = 32;
constexpr int refreshPerStep = 1024;

double clampedOr (double v, double lo, double hi, double fallback)
{
    return std::isfinite (v) ? std::clamp (v, lo, hi) : fallback;
}

double slotEnergy (const ScrapeCoupling& c, int i)
{
    return c.q[i] * c.q[i] * c.omegaSquared[i] + c.p[i] * c.p[i];
}

/** Sample-by-sample linear ramp toward a target; lands exactly on it. */
void rampStep (double& now, double target, double step, int32_t& left)
{
    if (left > 0)
    {
        now += step;
        if (--left == 0)
            now = target;
    }
}

void clearSlotShape (ScrapeCoupling& c, int s)
{
    c.rawShape[s] = 0.0;
    c.bandShape[s] = 0.0;
}

void copySlot (ScrapeCoupling& c, int from, int to)
{
    c.modeIndex[to] = c.modeIndex[from];
    c.q[to] = c.q[from];
    c.p[to] = c.p[from];
    c.phi11[to] = c.phi11[from];
    c.phi12[to] = c.phi12[from];
    c.phi21[to] = c.phi21[from];
    c.phi22[to] = c.phi22[from];
    c.dispResponse[to] = c.dispResponse[from];
    c.velResponse[to] = c.velResponse[from];
    c.omegaSquared[to] = c.omegaSquared[from];
    c.pickupL[to] = c.pickupL[from];
    c.pickupR[to] = c.pickupR[from];
}

scrape_kernel::Slots slotsOf (ScrapeCoupling& c)
{
    return { c.q, c.p, c.phi11, c.phi12, c.phi21, c.phi22, c.dispResponse, c.velResponse,
             c.rawShape, c.bandShape, c.pickupL, c.pickupR, c.occupiedSlots() };
}

} // namespace

ScrapeTool::ScrapeTool()
{
    prepare (48000.0);
}

void ScrapeTool::prepare (double rate)
{
    sampleRate = rate > 0.0 && std::isfinite (rate) ? rate : 48000.0;
    samplePeriod = 1.0 / sampleRate;
    rampLength = (int32_t) std::max (1L, std::lround (0.02 * sampleRate));
    speedRampLength = (int32_t) std::max (1L, std::lround (0.3 * sampleRate));
    friction.buildTables();
    for (int k = 0; k < beamCapacity; ++k)
    {
        double b = 0.0, s = 0.0, A = 0.0, B = 0.0;
        if (freeBeamCoefficients (k, b, s, A, B))
        {
            beamTable[k][0] = b;
            beamTable[k][1] = s;
            beamTable[k][2] = A;
            beamTable[k][3] = B;
        }
        else
        {
            beamTable[k][0] = beamTable[k][1] = beamTable[k][2] = beamTable[k][3] = 0.0;
        }
    }
    referenceImpedance = 2.997633642494722;
    lastGive = -1.0;
    reset();
}

void ScrapeTool::reset()
{
    std::fill (std::begin (params), std::end (params), 0.0);
    pressureTarget = pressureNow = pressureStep = 0.0;
    pressureRampLeft = 0;
    speedTarget = speedNow = speedStep = 0.0;
    speedRampLeft = 0;
    pressurePeak = 0.5;
    pressureScale = lossRatio = 1.0;
    direction = reversalFrom = 1.0;
    outputGain = outputGainTarget = restingOutputGain;
    outputGainStep = 0.0;
    outputGainRampLeft = 0;
    holderDisplacement = holderVelocity = 0.0;
    driveVelocity = lastSlip = lastScaledForce = 0.0;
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
    gestureFadeCount = 1073741824;

    plateMobility = 0.0;
    sampleCounter = 0;
    controlNow = true;
    fullRefresh = true;
    refreshCursor = 0;
    productValid = false;
    contactX = controls.scrapeX0;
    contactY = controls.scrapeY0;

    programPlaying = stopping = false;
    stoppingLeft = 0;
    stoppingHeldDrive = 0.0;
    programStartPressure = 0.0;
    programPosition = 0.0;
    programSampleCount = 0;
    computeProgramPath (pathWidth, pathHeight);
    friction.setGrip (controls.grip);
}

void ScrapeTool::setControls (const kestrilon::ScrapeControls& in)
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
    if (retarget)
        updateTargets();
    computeProgramPath (pathWidth, pathHeight);
}

void ScrapeTool::setCoupledModeCount (int n)
{
    coupledModeCount = std::clamp (n, minCoupledModes, maxCoupledModes);
}

void ScrapeTool::setParam (int index, double value)
{
    const int i = std::clamp (index, 0, 4);
    params[i] = std::isfinite (value) ? std::clamp (value, 0.0, 1.0) : 0.0;
    updateTargets();
}

void ScrapeTool::updateTargets()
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

bool ScrapeTool::isIdle() const
{
    return ! (pressureNow > 0.0) && ! (pressureTarget > 0.0) && ! programPlaying && ! stopping;
}

void ScrapeTool::setGesture (bool down, double x, double y)
{
    x = std::isfinite (x) ? std::clamp (x, 0.0, 1.0) : 0.5;
    y = std::isfinite (y) ? std::clamp (y, 0.0, 1.0) : 0.5;
    gestureSmoothing = 1.0 - std::exp (-100.0 / sampleRate);
    if (down)
    {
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
        gestureReleaseLeft = rampLength + 1;
        gestureHeldDrive = driveVelocity;
    }
}

// ---------------------------------------------------------------------------------------------
// Designed scrapes

void ScrapeTool::setProgram (const kestrilon::ScrapeProgram& p, bool useOwnPath)
{
    program = p;
    kestrilon::sanitiseScrapeProgram (program);
    useProgramPath = useOwnPath;
    computeProgramPath (pathWidth, pathHeight);
}

void ScrapeTool::startProgram (double pressure)
{
    programStartPressure = std::isfinite (pressure) ? std::clamp (pressure, 0.0, 1.0) : 0.0;
    programSampleCount = 0;
    programPosition = 0.0;
    programPlaying = true;
    controlNow = true;
}

void ScrapeTool::stopProgram()
{
    if (programPlaying)
        endProgram();
}

void ScrapeTool::endProgram()
{
    programPlaying = false;
    params[4] = 0.0;
    updateTargets();
    stopping = true;
    stoppingLeft = rampLength + 1;
    stoppingHeldDrive = driveVelocity;
}

void ScrapeTool::programPoint (int k, double& x, double& y) const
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

void ScrapeTool::computeProgramPath (double width, double height)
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
    programSpeedClamped = ! (quotient >= 0.01) || quotient > 0.5;
    programSpeed = quotient >= 0.01 ? std::min (quotient, 0.5) : 0.01;
    programSamples = programLength / programSpeed * sampleRate;
}

void ScrapeTool::pointAlongPath (double s, double& x, double& y) const
{
    const int n = std::clamp ((int) program.pointCount, 1, kestrilon::ScrapeProgram::maxPoints);
    programPoint (0, x, y);
    if (n < 2)
        return;
    int k = 1;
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

void ScrapeTool::advanceProgram()
{
    const uint64_t total = (uint64_t) std::max (1LL, std::llrint ((double) program.duration * sampleRate));
    const uint64_t c = programSampleCount;
    programPosition = std::min (programLength, (double) std::min (total, c) * programSpeed * samplePeriod);
    if (c >= total)
    {
        endProgram();
        return;
    }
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
    if (std::fabs (step) > limit)
    {
        step = step > 0.0 ? limit : -limit;
        target = pressureNow + (double) n * step;
    }
    pressureTarget = target;
    pressureStep = step;
    pressureRampLeft = (int32_t) n;
}

// ---------------------------------------------------------------------------------------------
// Motion

void ScrapeTool::updateDriveVelocity()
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
        gestureVelX += (tx - gestureVelX) * gestureSmoothing;
        gestureVelY += (ty - gestureVelY) * gestureSmoothing;
        const double e = std::sqrt (gestureVelX * gestureVelX + gestureVelY * gestureVelY);
        if (e > 0.0001)
        {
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
        pathPosition = programLength > 0.0 && pathLength > 0.0
                           ? std::min (programPosition / programLength, 1.0) * pathLength
                           : 0.0;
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
        const double fadeOut = c > programSamples ? std::max (1.0 - (c - programSamples) / R, 0.0) : 1.0;
        driveVelocity = std::min (fadeIn, fadeOut) * programSpeed;
        return;
    }

    freeScrapeDrive();
}

void ScrapeTool::freeScrapeDrive()
{
    rampStep (speedNow, speedTarget, speedStep, speedRampLeft);
    if (pathLength < 0.001)
    {
        driveVelocity = speedNow;
        pathPosition = 0.0;
        return;
    }
    const double c = speedRampLength;
    if (reversalLeft <= 0)
    {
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
        direction = reversalLeft == 0 ? -reversalFrom : reversalFrom * std::cos ((1.0 - reversalLeft / c) * pi);
    }
    driveVelocity = direction * speedNow;
    pathPosition = std::clamp (pathPosition + driveVelocity * samplePeriod, 0.0, pathLength);
}

// ---------------------------------------------------------------------------------------------
// Per-sample step

void ScrapeTool::process (ScrapeCoupling& cp, const SheetModel& model, const PackedBasis* basis, ModeBank& bank,
                          double* outL, double* outR, float* force, int n)
{
    if (basis != nullptr && ! basisMatchesModel (model, basis))
        basis = nullptr;
    scrape_kernel::Slots slots = slotsOf (cp);

    // A sample's force reaches the slots in the same pass as the next sample's free step; the
    // force of the last sample before a control step or the end is applied on its own.
    bool pending = false;
    double pendingForce = 0.0, pendingGain = 0.0;
    int pendingSample = 0;
    // The read-out of the pending sample; false when it was not finite and the slots were cleared.
    auto finishPending = [&] (double L, double R) {
        pending = false;
        if (! std::isfinite (L) || ! std::isfinite (R))
        {
            clearScrapeCoupling (cp);
            return false;
        }
        outL[pendingSample] += L * pendingGain;
        outR[pendingSample] += R * pendingGain;
        return true;
    };
    auto flushPending = [&] {
        if (! pending)
            return;
        double L = 0.0, R = 0.0;
        scrape_kernel::forceStep (slots, pendingForce, L, R);
        finishPending (L, R);
    };

    for (int i = 0; i < n; ++i)
    {
        if (controlNow || sampleCounter % frameLength == 0)
        {
            flushPending();
            controlNow = false;
            controlStep (cp, model, basis, bank);
        }
        ++sampleCounter;
        if (programPlaying)
            ++programSampleCount;

        rampStep (pressureNow, pressureTarget, pressureStep, pressureRampLeft);
        if (! (pressureNow >= 0.0))
            pressureNow = 0.0;

        pressurePeak = std::max ({ pressurePeak, pressureNow, 0.5 });
        const double g = 6.25 / (pressurePeak * lossRatio);
        if (g != outputGainTarget)
        {
            outputGainTarget = g;
            outputGainRampLeft = rampLength;
            outputGainStep = (g - outputGain) / rampLength;
        }
        rampStep (outputGain, outputGainTarget, outputGainStep, outputGainRampLeft);

        updateDriveVelocity();

        // Free step of the coupled modes and the sheet's velocity at the contact.
        slots.count = cp.occupiedSlots();
        double vs = 0.0;
        if (pending)
        {
            double L = 0.0, R = 0.0;
            vs = scrape_kernel::forceThenFreeStep (slots, pendingForce, L, R);
            if (! finishPending (L, R))
            {
                slots.count = cp.occupiedSlots();
                vs = scrape_kernel::freeStep (slots);
            }
        }
        else
        {
            vs = scrape_kernel::freeStep (slots);
        }

        // Free step of the holder, relative to the drive.
        const double w = holderVelocity - driveVelocity;
        const double xh = holderStep.phi11 * holderDisplacement + holderStep.phi12 * w;
        const double wh = holderStep.phi21 * holderDisplacement + holderStep.phi22 * w;

        double B = 0.0, F = 0.0;
        if (pressureNow > 0.0)
        {
            const double N = pressureNow * pressureScale;
            const double sign = driveVelocity >= 0.0 ? 1.0 : -1.0;
            const double C = ScrapeFriction::slidingFriction * N * sign * friction.smoothSign (driveVelocity);
            const double a = vs - plateMobility * C - (driveVelocity + wh);
            const double b = (plateMobility + holderVelGain) * N;
            const ScrapeFriction::Solution s = friction.solve (a, b, lastSlip);
            lastSlip = s.slip;
            B = s.mu * N;
            F = -C - B;
        }
        holderDisplacement = xh + holderDispGain * B;
        holderVelocity = driveVelocity + wh + holderVelGain * B;

        const double scaled = F * outputGain;
        force[i] = (float) ((scaled - lastScaledForce) * sampleRate);
        lastScaledForce = scaled;

        pending = true;
        pendingForce = F;
        pendingGain = outputGain;
        pendingSample = i;
    }
    flushPending();

    cp.active = true;
    if (isIdle())
    {
        double E = 0.0;
        const int slots = cp.occupiedSlots();
        for (int j = 0; j < slots; ++j)
            E += slotEnergy (cp, j);
        if (E < silentEnergy && std::fabs (lastScaledForce) < 1e-30)
            fallSilent (cp);
    }
}

void ScrapeTool::fallSilent (ScrapeCoupling& cp)
{
    clearScrapeCoupling (cp);
    lastScaledForce = lastSlip = 0.0;
    holderVelocity = holderDisplacement = 0.0;
    pressurePeak = 0.5;
    outputGainRampLeft = 0;
    outputGain = outputGainTarget = restingOutputGain / lossRatio;
}

// ---------------------------------------------------------------------------------------------
// Control step

void ScrapeTool::controlStep (ScrapeCoupling& cp, const SheetModel& model, const PackedBasis* basis, ModeBank& bank)
{
    friction.setGrip (controls.grip);

    if (controls.malletGive != lastGive)
    {
        lastGive = controls.malletGive;
        const double omega = twoPi * controls.malletGive;
        holderStep = dampedOscillatorStep (omega, omega * holderDampingRatio, sampleRate);
        holderDispGain = holderStep.dispResponse * tipMassInverse;
        holderVelGain = holderStep.velResponse * tipMassInverse;
    }

    sheetWidth = model.lengthX;
    sheetHeight = model.lengthY;
    if (sheetWidth != pathWidth || sheetHeight != pathHeight)
        computeProgramPath (sheetWidth, sheetHeight);

    double m = programLength;
    if (program.pointCount <= 2)
    {
        const double dx = (controls.scrapeX1 - controls.scrapeX0) * sheetWidth;
        const double dy = (controls.scrapeY1 - controls.scrapeY0) * sheetHeight;
        m = std::sqrt (dx * dx + dy * dy);
    }
    if (m != pathLength)
    {
        pathPosition = pathLength > 0.0 ? pathPosition * m / pathLength : 0.0;
        pathLength = m;
    }
    pathX0 = controls.scrapeX0;
    pathY0 = controls.scrapeY0;
    pathX1 = controls.scrapeX1;
    pathY1 = controls.scrapeY1;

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

    maintainCoupling (cp, model, basis, bank);
    flushTinyStates (cp);
    normaliseForce (model);
    if (! isIdle())
        refreshBank (cp, model, basis, bank);
}

void ScrapeTool::flushTinyStates (ScrapeCoupling& cp)
{
    // Modes and a holder far below hearing are set to rest before their states turn subnormal,
    // which would slow every sample while the rest of the sheet rings on.
    const int slots = cp.occupiedSlots();
    for (int j = 0; j < slots; ++j)
        if (slotEnergy (cp, j) < tinyEnergy)
            cp.q[j] = cp.p[j] = 0.0;
    const double w = holderVelocity - driveVelocity;
    if (std::fabs (holderDisplacement) < 1e-30 && std::fabs (w) < 1e-30)
    {
        holderDisplacement = 0.0;
        holderVelocity = driveVelocity;
    }
}

void ScrapeTool::normaliseForce (const SheetModel& model)
{
    const double E = model.youngsModulus, nu = model.poissonRatio, rho = model.density, h = model.thicknessMetres;
    const double D = E * h * h * h / (12.0 * (1.0 - nu * nu));
    double c = std::sqrt (D * rho * h) / referenceImpedance;
    if (! (c > 0.0) || ! std::isfinite (c) || std::fabs (c - 1.0) < 1e-12)
        c = 1.0;
    const double A = model.lengthX * model.lengthY * 1.3888888888888888;
    if (A > 0.0 && std::isfinite (A) && std::fabs (A - 1.0) >= 1e-12)
        c *= std::sqrt (A);

    double ratio = 1.0;
    if (model.highCount >= 1)
    {
        const float give = (float) controls.malletGive;
        int k = (int) (std::lower_bound (model.highFrequencyHz, model.highFrequencyHz + model.highCount, give) - model.highFrequencyHz);
        k = std::min (k, model.highCount - 1);
        const double T = model.highT60[k];
        const double sigma = T > 0.0 ? ln1000 / T : 0.0;
        const double eta = model.params.useMaterialLoss != 0
                               ? std::max (kestrilon::sheetMaterial (model.params.material).lossFactor - 0.0002, 0.0)
                               : 0.0;
        const double sigma0 = sigma - model.highFrequencyHz[k] * eta * pi;
        if (sigma0 > 0.0 && sigma > 0.0 && std::isfinite (sigma))
        {
            ratio = sigma / sigma0;
            if (std::fabs (ratio - 1.0) < 1e-12)
                ratio = 1.0;
        }
    }
    pressureScale = std::clamp (ratio * c, 0.01, 1000.0);
    lossRatio = ratio;
}

// ---------------------------------------------------------------------------------------------
// Coupling

void ScrapeTool::loadModel (ScrapeCoupling& cp, const SheetModel& model, bool fresh)
{
    const int n = std::min (model.modeCount(), (int) coupledModeCount);
    const int nLow = std::min (model.lowCount, n);

    if (! fresh && n == cp.coupledCount && nLow == cp.coupledLowCount)
    {
        reloadCoupledModes (cp, model);
        return;
    }

    cp.coupledCount = n;
    cp.coupledLowCount = nLow;
    cp.windowSize = n - nLow;
    cp.lingerCount = 0;
    cp.windowStart = 0;
    const double g = controls.malletGive;
    cp.windowStart = selectWindow (cp, model, g, g * sqrtHalf, g * sqrtTwo, -1);

    const int W = cp.windowSize;
    for (int i = 0; i < ScrapeCoupling::slotCapacity; ++i)
    {
        cp.rawShape[i] = cp.bandShape[i] = cp.q[i] = cp.p[i] = 0.0;
        if (i < nLow)
        {
            loadCoupledMode (cp, model, i, i, dampingFlags, sampleRate);
        }
        else if (i < n)
        {
            const int r = ((i - nLow - cp.windowStart) % W + W) % W;
            loadCoupledMode (cp, model, i, model.lowCount + cp.windowStart + r, dampingFlags, sampleRate);
        }
        else
        {
            cp.modeIndex[i] = 0;
            cp.phi11[i] = cp.phi22[i] = 1.0;
            cp.phi12[i] = cp.phi21[i] = cp.dispResponse[i] = cp.velResponse[i] = 0.0;
            cp.omegaSquared[i] = cp.pickupL[i] = cp.pickupR[i] = 0.0;
            cp.audible[i] = false;
        }
    }
    std::fill (std::begin (cp.scrapeWeight), std::end (cp.scrapeWeight), 0.0f);
    cp.weightsModified = false;
    cp.active = false;
}

void ScrapeTool::reloadCoupledModes (ScrapeCoupling& cp, const SheetModel& model) const
{
    const int occupied = cp.occupiedSlots();
    for (int i = 0; i < occupied; ++i)
        if (cp.modeIndex[i] >= 0 && cp.modeIndex[i] < model.modeCount())
        {
            loadCoupledMode (cp, model, i, cp.modeIndex[i], dampingFlags, sampleRate);
            if (i >= cp.coupledCount)
                cp.audible[i] = false;
        }
}

void ScrapeTool::restoreScrapeWeights (ScrapeCoupling& cp, const SheetModel& model, ModeBank& bank) const
{
    if (! cp.weightsModified)
        return;
    const int m = std::min (bank.modeCount(), model.highCount);
    for (int k = 0; k < m; ++k)
    {
        cp.scrapeWeight[k] = 0.0f;
        bank.setInputGain (k, 1, 0.0f);
    }
    cp.weightsModified = false;
}

void ScrapeTool::ringCoupledModes (ScrapeCoupling& cp, double* outL, double* outR, int n) const
{
    const scrape_kernel::Slots slots = slotsOf (cp);
    for (int i = 0; i < n; ++i)
    {
        double L = 0.0, R = 0.0;
        scrape_kernel::freeStep (slots);
        scrape_kernel::forceStep (slots, 0.0, L, R);
        if (! std::isfinite (L) || ! std::isfinite (R))
        {
            clearScrapeCoupling (cp);
            return;
        }
        outL[i] += L * outputGain;
        outR[i] += R * outputGain;
    }
}

int ScrapeTool::selectWindow (const ScrapeCoupling& cp, const SheetModel& model, double g, double b, double c, int d) const
{
    const int W = cp.windowSize;
    const int H = model.highCount;
    if (W == 0 || W >= H)
        return 0;
    const float* f = model.highFrequencyHz;
    const int lo = (int) (std::lower_bound (f, f + H, (float) (b * 0.999999)) - f);
    const int hi = (int) (std::upper_bound (f, f + H, (float) (c * 1.000001)) - f);
    const bool wide = hi - lo > W;
    int lower = wide ? lo : hi - W;
    int upper = wide ? hi - W : lo;
    lower = std::clamp (lower, 0, H - W);
    upper = std::clamp (upper, lower, H - W);
    if (d < 0)
        d = wide ? (int) (std::lower_bound (f, f + H, (float) g) - f) - W / 2 : 0;
    return std::clamp (d, lower, upper);
}

void ScrapeTool::setBankScrapeWeight (ScrapeCoupling& cp, const SheetModel& model, ModeBank& bank, int h, float w) const
{
    if (h < 0 || h >= std::min (bank.modeCount(), model.highCount) || bank.config().inputs < 2 || w == cp.scrapeWeight[h])
        return;
    cp.scrapeWeight[h] = w;
    if (w != 0.0f)
        cp.weightsModified = true;
    bank.setInputGain (h, 1, w);
}

void ScrapeTool::slideWindow (ScrapeCoupling& cp, const SheetModel& model, const PackedBasis* basis, ModeBank& bank, int newStart)
{
    const int W = cp.windowSize;
    int c = newStart - cp.windowStart;
    if (c == 0 || W < 1)
        return;
    if (cp.active)
        c = std::clamp (c, -maxSlidePerStep, maxSlidePerStep);
    const int k = std::min (std::abs (c), W);
    const int leaveFrom = c > 0 ? cp.windowStart : cp.windowStart + W - k;
    const int enterFrom = c > 0 ? cp.windowStart + c + W - k : cp.windowStart + c;
    const int lingerRoom = std::min (ScrapeCoupling::slotCapacity - cp.coupledCount, ScrapeCoupling::maxLingering);

    for (int h = leaveFrom; h < leaveFrom + k; ++h)
    {
        const int s = cp.coupledLowCount + h % W;
        if (slotEnergy (cp, s) > ringingEnergy && lingerRoom > 0)
        {
            int to = cp.coupledCount + cp.lingerCount;
            if (cp.lingerCount < lingerRoom)
            {
                ++cp.lingerCount;
            }
            else
            {
                to = cp.coupledCount;
                for (int i = cp.coupledCount + 1; i < cp.coupledCount + cp.lingerCount; ++i)
                    if (slotEnergy (cp, i) < slotEnergy (cp, to))
                        to = i;
            }
            copySlot (cp, s, to);
            clearSlotShape (cp, to);
            cp.audible[to] = false;
        }
        const float w = model.highDampedHz[h] >= 20.0
                            ? (float) (modeShapeAtContact (model, basis, model.lowCount + h) * model.highUnitCoef[h])
                            : 0.0f;
        setBankScrapeWeight (cp, model, bank, h, w);
    }

    for (int h = enterFrom; h < enterFrom + k; ++h)
    {
        const int s = cp.coupledLowCount + h % W;
        loadCoupledMode (cp, model, s, model.lowCount + h, dampingFlags, sampleRate);
        clearSlotShape (cp, s);
        cp.q[s] = cp.p[s] = 0.0;
        setBankScrapeWeight (cp, model, bank, h, 0.0f);
    }
    cp.windowStart += c;
}

double ScrapeTool::modeShapeAtContact (const SheetModel& model, const PackedBasis* basis, int m) const
{
    if (m < 0 || m >= model.modeCount())
        return 0.0;
    const int e = model.modeEigenIndex[m];
    double b = 0.0;
    if (e < 0)
    {
        const int ix = model.modeXIndex[m], iy = model.modeYIndex[m];
        if (ix < 0 || iy < 0 || ix >= beamCountX || iy >= beamCountY)
            return 0.0;
        b = beamY[iy] * beamX[ix];
    }
    else
    {
        if (! productValid || basis == nullptr || e >= basis->modeCount)
            return 0.0;
        const int N = basis->basisNx * basis->basisNy;
        b = scrape_kernel::dot (contactProduct, basis->coefficients + (size_t) e * N, N);
    }
    return model.modalScale * b;
}

void ScrapeTool::maintainCoupling (ScrapeCoupling& cp, const SheetModel& model, const PackedBasis* basis, ModeBank& bank)
{
    const bool freeBeams = model.freeBeams != 0;
    beamCountX = std::clamp (model.extendedNx, 0, beamCapacity);
    beamCountY = std::clamp (model.extendedNy, 0, beamCapacity);
    beamValuesAt (freeBeams, beamTable, beamCountX, model.lengthX, contactX, beamX);
    beamValuesAt (freeBeams, beamTable, beamCountY, model.lengthY, contactY, beamY);

    const int nx = model.basisNx, ny = model.basisNy;
    productValid = basis != nullptr && beamCountX >= nx && beamCountY >= ny && nx * ny <= beamCapacity;
    if (productValid)
        for (int i = 0; i < nx; ++i)
            for (int j = 0; j < ny; ++j)
                contactProduct[j + i * ny] = (float) (beamY[j] * beamX[i]);

    if (cp.windowSize > 0 && cp.windowSize < model.highCount)
    {
        const double g = controls.malletGive;
        const int start = selectWindow (cp, model, g, g * sqrtHalf, g * sqrtTwo, cp.active ? cp.windowStart : -1);
        if (start != cp.windowStart)
            slideWindow (cp, model, basis, bank, start);
    }

    for (int i = cp.coupledCount; i < cp.coupledCount + cp.lingerCount;)
    {
        if (slotEnergy (cp, i) > ringingEnergy)
        {
            ++i;
            continue;
        }
        const int last = cp.coupledCount + cp.lingerCount - 1;
        copySlot (cp, last, i);
        cp.q[last] = cp.p[last] = 0.0;
        --cp.lingerCount;
    }

    const double bandLow = (twoPi * controls.malletGive * sqrtHalf) * (twoPi * controls.malletGive * sqrtHalf);
    const double bandHigh = (twoPi * controls.malletGive * sqrtTwo) * (twoPi * controls.malletGive * sqrtTwo);
    double mobility = 0.0;
    for (int j = 0; j < cp.coupledCount; ++j)
    {
        const double H = cp.audible[j] ? modeShapeAtContact (model, basis, cp.modeIndex[j]) : 0.0;
        cp.rawShape[j] = H;
        cp.bandShape[j] = bandLow <= cp.omegaSquared[j] && cp.omegaSquared[j] <= bandHigh ? H : 0.0;
        mobility += cp.bandShape[j] * cp.bandShape[j] * cp.velResponse[j];
    }
    plateMobility = mobility;
}

void ScrapeTool::refreshBank (ScrapeCoupling& cp, const SheetModel& model, const PackedBasis* basis, ModeBank& bank)
{
    if (model.highCount < 1 || bank.config().inputs < 2)
        return;
    const int m = std::min (bank.modeCount(), model.highCount);
    if (m < 1)
        return;
    if (fullRefresh)
        refreshCursor = 0;
    const int todo = fullRefresh ? m : std::min (m, refreshPerStep);
    const int windowEnd = cp.windowStart + cp.windowSize;
    const int lowCount = model.lowCount;
    const double scale = model.modalScale;
    for (int t = 0; t < todo; ++t)
    {
        const int k = refreshCursor >= m ? 0 : refreshCursor;
        refreshCursor = k + 1;
        float w = 0.0f;
        if ((k < cp.windowStart || k >= windowEnd) && ! (model.highDampedHz[k] < 20.0))
        {
            // An analytic mode's shape is a product of two beam values; a Ritz mode's is a dot
            // product over the basis.
            const int mode = lowCount + k;
            const int ix = model.modeXIndex[mode], iy = model.modeYIndex[mode];
            double shape = 0.0;
            if (model.modeEigenIndex[mode] >= 0)
                shape = modeShapeAtContact (model, basis, mode);
            else if (ix >= 0 && iy >= 0 && ix < beamCountX && iy < beamCountY)
                shape = scale * (beamY[iy] * beamX[ix]);
            w = (float) (shape * model.highUnitCoef[k]);
        }
        if (w != cp.scrapeWeight[k])
        {
            cp.scrapeWeight[k] = w;
            cp.weightsModified = true;
            bank.setInputGain (k, 1, w);
        }
    }
    if (fullRefresh)
    {
        fullRefresh = false;
        refreshCursor = 0;
    }
}

} // namespace kestrilon::sheet
