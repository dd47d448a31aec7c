#pragma once

#include "sheet/model/SheetModel.h"

#include <cstdint>

namespace kestrilon::sheet
{

struct PackedBasis;

/** The modes one bank's model shares with the scrape tool: the low modes and a window of high
    modes around the holder's frequency, integrated inside the tool in exact state-space form, plus
    a few modes that left the window while still ringing. High mode h of the window always sits in
    slot coupledLowCount + (h mod windowSize). Also the per-mode input-1 gains (scrape weights) the
    tool has given the bank's other modes. Structure of arrays; everything zero after construction.
    About 50 KB: the engine keeps one behind each bank, on the heap. */
struct ScrapeCoupling
{
    static constexpr int slotCapacity = 400;
    static constexpr int maxLingering = 64;
    static constexpr int weightCapacity = SheetModel::highCapacity;

    int32_t coupledCount = 0;    // slots 0..coupledCount-1 hold the coupled set
    int32_t coupledLowCount = 0; // the first coupledLowCount of them are the low modes
    int32_t windowSize = 0;      // coupledCount - coupledLowCount high modes in the window
    int32_t windowStart = 0;     // first high mode of the window
    int32_t lingerCount = 0;     // ringing modes kept after the coupled set

    int32_t modeIndex[slotCapacity] {}; // model mode index: low k is k, high h is lowCount + h
    alignas (64) double q[slotCapacity] {};          // modal displacement
    alignas (64) double p[slotCapacity] {};          // modal velocity
    alignas (64) double phi11[slotCapacity] {};
    alignas (64) double phi12[slotCapacity] {};
    alignas (64) double phi21[slotCapacity] {};
    alignas (64) double phi22[slotCapacity] {};
    alignas (64) double dispResponse[slotCapacity] {}; // q after one sample of unit force from rest
    alignas (64) double velResponse[slotCapacity] {};  // p after one sample of unit force from rest
    alignas (64) double omegaSquared[slotCapacity] {};
    alignas (64) double rawShape[slotCapacity] {};     // shape at the contact point: force input weight
    alignas (64) double bandShape[slotCapacity] {};    // rawShape inside the tool's band, else 0: velocity read-out
    alignas (64) double pickupL[slotCapacity] {};
    alignas (64) double pickupR[slotCapacity] {};
    bool audible[slotCapacity] {};        // undamped frequency at least 20 Hz

    alignas (64) float scrapeWeight[weightCapacity] {}; // input-1 gain of each high mode in the bank
    bool weightsModified = false;
    bool active = false;                   // stepped and not yet fallen silent

    int occupiedSlots() const;
    /** Slot i's energy per unit modal mass, doubled: omega^2 q^2 + p^2. */
    double slotEnergy (int i) const { return q[i] * q[i] * omegaSquared[i] + p[i] * p[i]; }
};

/** Loads model mode `modeIndex` into `slot`: transition, force responses, omega^2, pickups and the
    audible flag, with the extra decay of the palm (bit 0) and pinch (bit 1) flags. An overdamped
    mode gets the exact non-oscillating transition. The slot's state stays. Audio thread. */
void loadCoupledMode (ScrapeCoupling& coupling, const SheetModel& model, int slot, int modeIndex,
                      int dampingFlags, double sampleRate);

/** Silences every slot (q = p = 0), drops the lingering modes and clears the active flag. The
    caller puts the bank's scrape weights back to 0 when weightsModified is set. Audio thread. */
void clearScrapeCoupling (ScrapeCoupling& coupling);

/** True when basis exists, is valid, and was solved for this model's basis version, size,
    mounting and function counts. Any thread. */
bool basisMatchesModel (const SheetModel& model, const PackedBasis* basis);

/** The first `count` (at most 1024) unit-normalised 1-D functions of a sheet side of length L at
    the fraction x (non-finite gives 0.5) into values: free-free beams from beamTable (four
    coefficients per function: wavenumber, sine weight, growing and decaying end terms) or
    simply supported sines. Nothing is written for count 0 or L not positive. Audio thread. */
void beamValuesAt (bool freeBeams, const double (*beamTable)[4], int count, double L, double x, double* values);

} // namespace kestrilon::sheet
