#pragma once

#include "reverb/engine/PlateModel.h"
#include "reverb/engine/PlateSettings.h"

#include <array>
#include <cstdint>
#include <vector>

namespace kestrilon
{

/** Everything a plate-model build depends on. The defaults are the values the reverb uses. */
struct PlateBuildSettings
{
    int32_t plateCount = 4;                                    // clamped to 1..4 by the builder
    std::array<BandSettings, PlateSettings::bandCount> bands {};
    std::array<float, 3> crossovers { 250.0f, 1000.0f, 4000.0f };   // Hz, ascending
    uint32_t seed = 0x9E3779B9u;                               // base seed of all hashing and sampling
    double keepFraction = 0.7;      // share of an over-full band's budget given to its lowest modes
    double sampleRate = 48000.0;    // Hz, used only for the loudness reference
    double excitationTilt = 1.0;    // exponent of the driver gains' frequency tilt
    double detuneDepth = 0.005;     // relative depth of the fixed per-mode detune
};

/** The frequency range of one band plate, in Hz. */
struct PlateBandEdges
{
    double low = 0.0;
    double high = 0.0;
};

/** The range of band `band` (0..plateCount-1) of `plateCount` (1..4) plates: 20 Hz to 21 kHz at the
    outer ends, a third of an octave beyond each crossover towards the neighbour. */
PlateBandEdges plateBandEdges (const std::array<float, 3>& crossovers, int plateCount, int band);

/** The most modes one band may contribute when `plateCount` (1..4) bands share the model. */
int plateModeBudget (int plateCount);

/** The per-mode hash behind the fixed detune: bandNumber is 1..4, i and j the mode indices. */
uint32_t plateModeHash (uint32_t bandNumber, uint32_t bandSeed, uint32_t i, uint32_t j);

/** One step of the builder's 32-bit linear congruential generator. */
constexpr uint32_t plateRandomStep (uint32_t x) { return x * 1664525u + 1013904223u; }

/** Appends at most `budget` modes of one simply supported band plate whose detuned frequencies lie in
    [lowEdge, highEdge] Hz. bandNumber is 1..4. Worker thread: allocates. */
void enumeratePlateModes (const BandSettings& band, double lowEdge, double highEdge, int budget,
                          double keepFraction, uint32_t bandSeed, double detuneDepth, int bandNumber,
                          std::vector<PlateMode>& modes);

/** The crossovers of one model in the form the band weights use: the plate count (clamped to 1..4)
    and, per crossover, where its fade starts, log2 of the crossover less a third of an octave. */
struct PlateCrossoverLogs
{
    int plateCount = 4;
    std::array<float, 3> fadeStart {};
};

/** The fade starts of the crossovers for plateCount plates. Any thread; no allocation. */
PlateCrossoverLogs plateCrossoverLogs (const std::array<float, 3>& crossovers, int plateCount);

/** How much of a frequency (Hz) each of the four bands takes: raised-cosine fades over the two thirds
    of an octave around each crossover, summing to 1; bands at or beyond plateCount get 0.
    Any thread, audio thread included; no allocation. */
std::array<float, 4> crossoverWeights (float frequency, const std::array<float, 3>& crossovers, int plateCount);

/** The same weights from the crossovers' logarithms, computed once per model: the same bits, with
    one logarithm per call and a cosine only inside a fade. Any thread; no allocation. */
std::array<float, 4> crossoverWeights (float frequency, const PlateCrossoverLogs& crossovers) noexcept;

/** Overwrites the model with the modes of the settings' band plates, sorted by frequency, and its
    loudness reference. The same settings always give the same bytes. Entries past the new
    `modeCount` keep what they held; `generation` goes up by one. Never on the audio thread: it
    allocates its working lists. */
void buildPlateModel (PlateModel& model, const PlateBuildSettings& settings);

} // namespace kestrilon
