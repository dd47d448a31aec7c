/*
 * Turns the settings of one to four band plates into one frequency-sorted list of vibration modes
 * and a loudness reference. For each band, buildPlateModel takes the edges, has
 * enumeratePlateModes list or sample the modes within the band's budget, then weights them by the
 * crossover fades. The merged list is sorted and packed, and the reference is summed last because
 * it reads the packed entries. Random choices start from the seed in the settings and nothing is
 * kept in globals, so a build does not depend on the calling thread.
 */
#include "reverb/engine/PlateModelBuilder.h"

#include <algorithm>
#include <cmath>

namespace kestrilon
{
namespace
{
constexpr double pi = 3.14159265358979323846;
constexpr double thirdOctaveDown = 0.7937005259840997;   // 2^(-1/3)
constexpr double thirdOctaveUp = 1.2599210498948732;     // 2^(1/3)
constexpr double inverseFourPi = 0.07957747154594767;
constexpr double lowestFrequency = 20.0;
constexpr double highestFrequency = 21000.0;
constexpr double denseModeCount = 60000.0;   // above this many expected modes a band is sampled
constexpr long denseTriesPerMode = 50;
constexpr double mostIndex = 65535.0;        // mode indices are stored in 16 bits
constexpr uint32_t bandSeedStep = 0x9E3779B9u;

/** A draw in 1..m from the generator, stepping it first. */
uint32_t drawIndex (uint32_t m, uint32_t& state)
{
    state = plateRandomStep (state);
    // Scales the state by its high bits, which in a linear congruential generator vary better than
    // the low ones. With m = 10 and state 0x80000000 the shift leaves 5, so the draw is 6; the
    // 64-bit product cannot overflow.
    return static_cast<uint32_t> ((static_cast<uint64_t> (m) * state) >> 32) + 1u;
}

double modeShape (double position, uint32_t halfWaves)
{
    return std::sin (pi * static_cast<double> (halfWaves) * position);
}

/** One band plate's fixed terms while its modes are listed. */
struct BandPlate
{
    double sizeTerm, stiffness, shape, shapeSquared, wavenumberTerm;
    double low, high, detuneDepth, shiftedWaterX;
    uint32_t bandNumber, bandSeed;
    const BandSettings* band;

    /** The κ whose undetuned frequency is f. */
    double kappaAt (double f) const
    {
        // Solves stiffness·κ² + (1 - stiffness)·κ = ratio² for its positive root, the inverse of
        // the f0 formula in tryMode. With stiffness 0.5 and ratio² = 3 the root is (2.5 - 0.5) / 1
        // = 2. Near zero stiffness the division would break down, so the limit κ = ratio² is used.
        const double ratio = f / sizeTerm;
        if (stiffness < 1.0e-6)
            return ratio * ratio;
        const double soft = 1.0 - stiffness;
        return (std::sqrt (soft * soft + 4.0 * stiffness * ratio * ratio) - soft) / (2.0 * stiffness);
    }

    /** Appends the mode (i, j) when its detuned frequency lies in the band; amplitude scales the
        driver gain. */
    bool tryMode (uint32_t i, uint32_t j, float amplitude, std::vector<PlateMode>& modes) const
    {
        const double ii = static_cast<double> (i) * static_cast<double> (i);
        const double jj = static_cast<double> (j) * static_cast<double> (j);
        // Scaled so that mode (1, 1) has κ = 1, which makes sizeTerm the undetuned frequency of
        // the lowest mode. Stiffness 1 makes frequency grow with κ, stiffness 0 with its square
        // root.
        const double kappa = pi * pi * (ii / shapeSquared + jj) / wavenumberTerm;
        const double f0 = sizeTerm * std::sqrt ((stiffness * kappa + 1.0 - stiffness) * kappa);
        const uint32_t h = plateModeHash (bandNumber, bandSeed, i, j);
        // The top 24 hash bits become a value from -1 up to just below 1. At depth 0.005 a 1000 Hz
        // mode lands between 995 and 1005 Hz, and it gets the same detune in whatever order the
        // modes are visited.
        const double u = static_cast<double> (h >> 8) * (1.0 / 8388608.0) - 1.0;
        const double frequency = f0 * (1.0 + u * detuneDepth);
        if (! (frequency >= low && frequency <= high))   // also drops a non-finite frequency
            return false;

        const BandSettings& b = *band;
        const double waterY = modeShape (b.waterY, j);
        const double centre = modeShape (b.waterX, i) * waterY;
        const double shifted = modeShape (shiftedWaterX, i) * waterY;

        PlateMode mode;
        mode.frequency = frequency;
        // Only the driver gain carries the amplitude: the output is a product of driver and pickup
        // gains, so scaling the pickups as well would count it twice. The band field stays 0 here
        // and is filled in by buildPlateModel.
        mode.driverGain = static_cast<float> (modeShape (b.driverX, i) * modeShape (b.driverY, j) * amplitude);
        mode.leftGain = static_cast<float> (modeShape (b.pickLX, i) * modeShape (b.pickLY, j));
        mode.rightGain = static_cast<float> (modeShape (b.pickRX, i) * modeShape (b.pickRY, j));
        mode.waterCentre = static_cast<float> (centre * centre);
        mode.waterShifted = static_cast<float> (shifted * shifted);
        mode.modeI = static_cast<uint16_t> (i);
        mode.modeJ = static_cast<uint16_t> (j);
        modes.push_back (mode);
        return true;
    }
};

bool byFrequency (const PlateMode& a, const PlateMode& b) { return a.frequency < b.frequency; }

/** A far too dense band: draws (i, j) at random and keeps those in range, each standing for
    W / budget modes in power. */
void sampleDenseBand (const BandPlate& plate, double squaredTop, double expected, int budget,
                      uint32_t indexTopI, std::vector<PlateMode>& modes)
{
    const uint32_t indexTopJ = static_cast<uint32_t> (std::min (std::ceil (std::sqrt (squaredTop) / pi), mostIndex));
    // Power adds up over modes, so the gain is the square root of the share. With 80000 expected
    // modes and a budget of 2048, each kept mode stands for about 39 and gets 6.25 times the
    // drive.
    const float amplitude = std::sqrt (static_cast<float> (expected / budget));
    uint32_t state = plate.bandSeed ^ 0x6D2B79F5u;
    // Bounds the work when few of the drawn pairs fall in the band, in which case fewer than
    // budget modes come out. Pairs are not checked for repeats, so the same mode can be kept more
    // than once.
    const long mostTries = denseTriesPerMode * budget - 1;
    int accepted = 0;
    for (long tries = 0; tries < mostTries && accepted < budget; ++tries)
    {
        const uint32_t i = drawIndex (indexTopI, state);
        const uint32_t j = drawIndex (indexTopJ, state);
        if (plate.tryMode (i, j, amplitude, modes))
            ++accepted;
    }
}

/** An ordinary band: lists every mode in range; when there are more than the budget, keeps the
    lowest share and a uniform random pick of the rest, louder by the share it stands for. */
void listBand (const BandPlate& plate, double kappaLow, double kappaHigh, int budget, double keepFraction,
               double expected, uint32_t indexTopI, std::vector<PlateMode>& modes)
{
    // With π² divided out, a mode lies in the band when i²/shape² + j² is between bottom and top.
    // For shape 2 and κ from 10 to 20 the limits are 12.5 and 25; at i = 2 that leaves 11.5 to 24
    // for j², so j runs from 3 to 5. Rounding outwards adds candidates at the rims, and tryMode
    // decides on the detuned frequency.
    const double aspectTerm = 1.0 + 1.0 / plate.shapeSquared;
    const double top = kappaHigh * aspectTerm;
    const double bottom = std::max (1.0, kappaLow) * aspectTerm;

    std::vector<PlateMode> local;
    local.reserve (static_cast<size_t> (expected * 1.1) + 64);
    for (uint32_t i = 1; i <= indexTopI; ++i)
    {
        const double across = static_cast<double> (i) * static_cast<double> (i) / plate.shapeSquared;
        const double room = top - across;
        if (room < 1.0)
            continue;
        const double floorRoom = bottom - across;
        // The clamp to one past the largest index keeps the conversion to an integer in range and
        // makes the j loop empty when the whole column lies beyond the 16-bit limit.
        const double jStart = floorRoom > 1.0 ? std::clamp (std::floor (std::sqrt (floorRoom)), 1.0, mostIndex + 1.0) : 1.0;
        const double jEnd = std::min (std::ceil (std::sqrt (room)), mostIndex);
        for (uint32_t j = static_cast<uint32_t> (jStart); j <= static_cast<uint32_t> (jEnd); ++j)
            plate.tryMode (i, j, 1.0f, local);
    }
    // Modes of equal frequency keep their listing order, so which ones count as lowest does not
    // depend on the library's sort.
    std::stable_sort (local.begin(), local.end(), byFrequency);

    const size_t count = local.size();
    if (count <= static_cast<size_t> (budget))
    {
        modes.insert (modes.end(), local.begin(), local.end());
        return;
    }

    const double keep = std::isfinite (keepFraction) ? std::clamp (keepFraction, 0.0, 1.0) : 0.0;
    // A budget of 2048 with a fraction of 0.7 keeps the 1433 lowest modes and leaves 615 picks. As
    // count exceeds budget here, rest is larger than picks and the first fill below stays inside
    // the list.
    const size_t kept = static_cast<size_t> (static_cast<double> (budget) * keep);
    const size_t picks = static_cast<size_t> (budget) - kept;
    const size_t rest = count - kept;
    modes.insert (modes.end(), local.begin(), local.begin() + static_cast<std::ptrdiff_t> (kept));
    // Besides saving work, this return keeps the correction below from dividing by zero when the
    // fraction is 1.
    if (picks == 0)
        return;

    std::vector<size_t> picked (picks);
    for (size_t p = 0; p < picks; ++p)
        picked[p] = kept + p;
    uint32_t state = plate.bandSeed;
    // Reservoir sampling: r is a draw in 0..t, and candidate t replaces a slot when r falls below
    // picks, which gives each of the rest a nearly equal chance without repeats. The slots end up
    // out of frequency order, which the final sort in buildPlateModel settles.
    for (size_t t = picks; t < rest; ++t)
    {
        state = plateRandomStep (state);
        const uint64_t r = (static_cast<uint64_t> (t + 1) * state) >> 32;
        if (r < picks)
            picked[r] = kept + t;
    }

    // Makes up for the power of the modes left out. With 5000 modes listed, 1433 kept and 615
    // picked from the other 3567, each pick stands for 5.8 modes and is driven about 2.41 times
    // harder.
    const float correction = std::sqrt (static_cast<float> (rest) / static_cast<float> (picks));
    for (size_t index : picked)
    {
        PlateMode mode = local[index];
        mode.driverGain *= correction;
        modes.push_back (mode);
    }
}

/** Expected output power of one mode at the reference decay, for white input. */
double referencePower (double f, double sampleRate, float driverGain, float leftGain, float rightGain)
{
    const double q = f >= 1000.0 ? std::pow (1000.0 / f, 0.55) : std::pow (1000.0 / std::max (f, 100.0), 0.1);
    const double ceiling = 5.0e11 / (f * f * f);
    // Combines the two decay limits as 1/T = 1/(3q) + 1/ceiling, so the shorter one dominates. At
    // 1000 Hz they are 3 s and 500 s, giving about 2.98 s; at 10 kHz they are about 0.85 s and 0.5
    // s, giving about 0.31 s.
    const double decayTime = 3.0 * q * ceiling / (ceiling + 3.0 * q);
    const double samples = decayTime * sampleRate;
    // The pole radius whose envelope falls to a thousandth, 60 dB down, over the decay time; r2 is
    // its square.
    const double r = std::exp (-6.907755278982137 / samples);
    const double a1 = 2.0 * r * std::cos (2.0 * pi * f / sampleRate);
    const double r2 = std::exp (-13.815510557964274 / samples);
    const double onePlus = 1.0 + r2;
    // The closed form of the summed squared impulse response of a two-pole resonator, which equals
    // its output power for white input of unit power.
    const double resonatorPower = onePlus / ((onePlus * onePlus - a1 * a1) * (1.0 - r2));
    const double f2 = f * f;
    // The power response of a first-order high-pass at 35 Hz; squaring it in the result stands for
    // two such stages in series. The 0.5 there averages the left and right powers.
    const double highPass = f2 / (f2 + 1225.0);
    const double l = leftGain, rg = rightGain, d = driverGain;
    return resonatorPower * 0.5 * highPass * highPass * (l * l + rg * rg) * d * d;
}

} // namespace

PlateBandEdges plateBandEdges (const std::array<float, 3>& crossovers, int plateCount, int band)
{
    PlateBandEdges edges;
    // Neighbouring bands overlap across the whole fade, so both have modes where their weights are
    // above zero. With four plates and the default crossovers, band 1 runs from about 198 to 1260
    // Hz. A single plate reads no crossover at all.
    edges.low = band == 0 ? lowestFrequency : crossovers[static_cast<size_t> (band - 1)] * thirdOctaveDown;
    edges.high = band == plateCount - 1 ? highestFrequency : crossovers[static_cast<size_t> (band)] * thirdOctaveUp;
    return edges;
}

int plateModeBudget (int plateCount)
{
    // Rounding down keeps the sum of the budgets within the model: three plates get 2730 each,
    // 8190 in total.
    return PlateModel::maxModes / std::clamp (plateCount, 1, PlateModel::maxBands);
}

uint32_t plateModeHash (uint32_t bandNumber, uint32_t bandSeed, uint32_t i, uint32_t j)
{
    // Products wrap modulo 2^32 by design. The shifts and multiplications then spread each input
    // bit, so neighbouring indices get unrelated detunes; changing a constant would move the modes
    // of existing settings.
    uint32_t h = (bandNumber * 83492791u) ^ bandSeed ^ (i * 73856093u) ^ (j * 19349663u);
    h ^= h >> 16;
    h *= 0x7FEB352Du;
    h ^= h >> 15;
    h *= 0x846CA68Bu;
    h ^= h >> 16;
    return h;
}

void enumeratePlateModes (const BandSettings& band, double lowEdge, double highEdge, int budget,
                          double keepFraction, uint32_t bandSeed, double detuneDepth, int bandNumber,
                          std::vector<PlateMode>& modes)
{
    BandPlate plate;
    plate.sizeTerm = band.sizeTerm;
    plate.stiffness = band.stiffness;
    plate.shape = band.shape;
    // A plate without a size or an aspect would list without end; it has no modes.
    if (budget <= 0 || ! (plate.sizeTerm > 0.0) || ! (plate.shape > 0.0) || ! std::isfinite (plate.stiffness)
        || ! std::isfinite (plate.sizeTerm) || ! std::isfinite (plate.shape))
        return;

    plate.shapeSquared = plate.shape * plate.shape;
    plate.wavenumberTerm = pi * pi * (1.0 + 1.0 / plate.shapeSquared);
    plate.low = lowEdge;
    plate.high = highEdge;
    plate.detuneDepth = detuneDepth;
    // Steps towards the middle when the pool sits far right, so the moved centre stays on the
    // plate: 0.5 becomes 0.68, while 0.9 becomes 0.72.
    plate.shiftedWaterX = band.waterX > 0.77f ? band.waterX - 0.18 : band.waterX + 0.18;
    plate.bandNumber = static_cast<uint32_t> (bandNumber);
    plate.bandSeed = bandSeed;
    plate.band = &band;

    const double kappaLow = plate.kappaAt (lowEdge);
    const double kappaHigh = plate.kappaAt (highEdge);
    // Mode (1, 1) has κ = 1, so a band whose top lies at or below the plate's lowest frequency
    // gets no modes. The same bound is why the lower limit is raised to 1 below.
    if (! (kappaHigh > 1.0))
        return;
    const double squaredBottom = std::max (1.0, kappaLow) * plate.wavenumberTerm;
    const double squaredTop = kappaHigh * plate.wavenumberTerm;
    if (! (squaredBottom < squaredTop) || ! std::isfinite (squaredTop))
        return;

    // Estimates the mode count from the area of a quarter ring in the wavenumber plane, without
    // listing anything. For shape 2 and κ from 1 to 10000 it gives about 19633, which is listed; κ
    // up to 40000 gives about 78500, which is sampled.
    const double expected = (squaredTop - squaredBottom) * plate.shape * inverseFourPi;
    const uint32_t indexTopI = static_cast<uint32_t> (
        std::min (std::ceil (plate.shape * std::sqrt (squaredTop) / pi), mostIndex));

    if (expected > denseModeCount)
        sampleDenseBand (plate, squaredTop, expected, budget, indexTopI, modes);
    else
        listBand (plate, kappaLow, kappaHigh, budget, keepFraction, expected, indexTopI, modes);
}

PlateCrossoverLogs plateCrossoverLogs (const std::array<float, 3>& crossovers, int plateCount)
{
    PlateCrossoverLogs logs;
    logs.plateCount = std::clamp (plateCount, 1, PlateModel::maxBands);
    for (int k = 0; k < logs.plateCount - 1; ++k)
        logs.fadeStart[static_cast<size_t> (k)] = std::log2 (crossovers[static_cast<size_t> (k)]) - 1.0f / 3.0f;
    return logs;
}

std::array<float, 4> crossoverWeights (float frequency, const std::array<float, 3>& crossovers, int plateCount)
{
    return crossoverWeights (frequency, plateCrossoverLogs (crossovers, plateCount));
}

std::array<float, 4> crossoverWeights (float frequency, const PlateCrossoverLogs& crossovers) noexcept
{
    const int n = crossovers.plateCount;
    std::array<float, 4> weights {};
    // Needed before the general path, which would otherwise read rise[-1] for the last band.
    if (n == 1)
    {
        weights[0] = 1.0f;
        return weights;
    }

    const float lf = std::log2 (std::max (frequency, 1.0f));
    std::array<float, 3> rise {};
    for (int k = 0; k < n - 1; ++k)
    {
        // The factor 1.5 stretches two thirds of an octave onto 0..1, so t is 0.5 at the crossover
        // itself and both neighbours get a weight of one half.
        const float t = std::clamp ((lf - crossovers.fadeStart[static_cast<size_t> (k)]) * 1.5f, 0.0f, 1.0f);
        // Outside the fade the raised cosine is exactly 0 or 1.
        if (t == 0.0f)
            rise[static_cast<size_t> (k)] = 0.0f;
        else if (t == 1.0f)
            rise[static_cast<size_t> (k)] = 1.0f;
        else
            rise[static_cast<size_t> (k)] = 0.5f - 0.5f * std::cos (static_cast<float> (pi) * t);
    }
    // Each band takes the difference of two neighbouring rises, so the sum telescopes to 1. The
    // differences stay non-negative only while the crossovers ascend.
    weights[0] = 1.0f - rise[0];
    for (int k = 1; k < n - 1; ++k)
        weights[static_cast<size_t> (k)] = rise[static_cast<size_t> (k - 1)] - rise[static_cast<size_t> (k)];
    weights[static_cast<size_t> (n - 1)] = rise[static_cast<size_t> (n - 2)];
    return weights;
}

void buildPlateModel (PlateModel& model, const PlateBuildSettings& settings)
{
    const int n = std::clamp (settings.plateCount, 1, PlateModel::maxBands);
    const int budget = plateModeBudget (n);

    std::vector<PlateMode> all;
    all.reserve (PlateModel::maxModes);
    std::vector<PlateMode> bandModes;
    bandModes.reserve (static_cast<size_t> (budget));

    for (int b = 0; b < n; ++b)
    {
        const PlateBandEdges edges = plateBandEdges (settings.crossovers, n, b);
        const uint32_t bandSeed = settings.seed + static_cast<uint32_t> (b) * bandSeedStep;
        bandModes.clear();
        enumeratePlateModes (settings.bands[static_cast<size_t> (b)], edges.low, edges.high, budget,
                             settings.keepFraction, bandSeed, settings.detuneDepth, b + 1, bandModes);

        for (PlateMode& mode : bandModes)
        {
            const float w = crossoverWeights (static_cast<float> (mode.frequency), settings.crossovers, n)[static_cast<size_t> (b)];
            // The weights share out power, so the gain takes the square root: at a crossover both
            // bands are driven at about 0.707. The test keeps a zero or negative weight from
            // reaching the root.
            mode.driverGain *= w > 0.0f ? std::sqrt (w) : 0.0f;
            // The tilt pivots at 1000 Hz: with exponent 1 a 250 Hz mode is driven at a quarter and
            // a 4000 Hz mode at four times its gain.
            if (settings.excitationTilt != 0.0)
                mode.driverGain *= static_cast<float> (std::pow (mode.frequency * 0.001, settings.excitationTilt));
            mode.band = static_cast<uint8_t> (b);
            all.push_back (mode);
        }
    }

    // Overlapping bands interleave in frequency, so the joined list has to be sorted again; ties
    // stay in band order, which keeps builds repeatable.
    std::stable_sort (all.begin(), all.end(), byFrequency);
    const int count = static_cast<int> (std::min (all.size(), static_cast<size_t> (PlateModel::maxModes)));

    model.modeCount = count;
    model.generation = static_cast<int32_t> (static_cast<uint32_t> (model.generation) + 1u);   // wraps, never overflows
    model.plateCount = n;
    model.crossovers = settings.crossovers;
    for (int m = 0; m < count; ++m)
    {
        const PlateMode& mode = all[static_cast<size_t> (m)];
        const auto index = static_cast<size_t> (m);
        model.modes[index] = { static_cast<float> (mode.frequency * 0.25), mode.driverGain, mode.leftGain, mode.rightGain };
        model.waterCentre[index] = mode.waterCentre;
        model.waterShifted[index] = mode.waterShifted;
        model.modeI[index] = mode.modeI;
        model.modeJ[index] = mode.modeJ;
        model.modeBand[index] = mode.band;
    }
    // Fills all four entries even when fewer plates are active; those beyond the plate count have
    // no modes referring to them.
    for (size_t b = 0; b < PlateModel::maxBands; ++b)
    {
        const BandSettings& band = settings.bands[b];
        model.bandGeometry[b] = { band.shape, band.pickLX, band.pickLY, band.pickRX, band.pickRY };
    }

    double power = 0.0;
    for (int m = 0; m < count; ++m)
    {
        const PlateModeEntry& entry = model.modes[static_cast<size_t> (m)];
        const double f = 4.0 * static_cast<double> (entry.quarterFrequency);
        // Modes close to or above half the sample rate stay in the model but add nothing to the
        // reference. At 44100 Hz the limit is 20727 Hz, below the top band edge; at 48000 Hz it is
        // 22560 Hz and no mode is left out.
        if (f < 0.47 * settings.sampleRate)
            power += referencePower (f, settings.sampleRate, entry.driverGain, entry.leftGain, entry.rightGain);
    }
    // Mode powers are added as if the modes were uncorrelated, and the root turns the sum into an
    // amplitude. A model without counted modes gets 1, the value of a fresh model, instead of 0.
    model.gain = power > 0.0 ? static_cast<float> (std::sqrt (power)) : 1.0f;
}

} // namespace kestrilon
