#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace kestrilon
{

/** One packed mode of a plate model: its frequency divided by 4 in Hz (the bank multiplies by 4
    again), the driver's excitation gain and the two pickups' gains. */
struct PlateModeEntry
{
    float quarterFrequency = 1.0f;
    float driverGain = 0.0f;
    float leftGain = 0.0f;
    float rightGain = 0.0f;
};

/** The aspect ratio and pickup positions of one band plate, kept for the bank's moving pickups. */
struct PlateBandGeometry
{
    float shape = 2.0f;
    float pickLX = 0.23f;
    float pickLY = 0.38f;
    float pickRX = 0.87f;
    float pickRY = 0.54f;
};

/** The compiled, read-only modes of all active band plates, sorted by ascending frequency.
    A plain fixed-size record of about 240 KB: copy it whole, keep it on the heap. Only the first
    `modeCount` entries of the per-mode arrays are meaningful. */
struct PlateModel
{
    static constexpr int maxModes = 8192;
    static constexpr int maxBands = 4;

    int32_t modeCount = 0;
    int32_t generation = 0;          // sequence number of the geometry it was built from
    int32_t plateCount = 4;          // active band plates, 1..4
    float gain = 1.0f;               // square root of the expected output power at reference settings
    std::array<float, 3> crossovers { 250.0f, 1000.0f, 4000.0f };
    std::array<PlateModeEntry, maxModes> modes {};
    std::array<float, maxModes> waterCentre {};      // squared mode shape at the pool's centre
    std::array<float, maxModes> waterShifted {};     // squared mode shape at the pool's centre moved 0.18 along x
    std::array<uint16_t, maxModes> modeI {};         // half-waves across the width, 1..
    std::array<uint16_t, maxModes> modeJ {};         // half-waves across the height, 1..
    std::array<uint8_t, maxModes> modeBand {};       // band plate 0..3
    std::array<PlateBandGeometry, maxBands> bandGeometry {};
};

static_assert (std::is_trivially_copyable_v<PlateModel>, "plate models are copied as bytes");

/** Resets every field of the model, the per-mode arrays in full, to the values of a fresh model:
    no modes, four plates, gain 1, crossovers 250, 1000 and 4000 Hz. Works in place, so it never
    puts a model on the stack. Any thread except while a bank reads the model; no allocation. */
void initPlateModel (PlateModel& model);

/** The builder's working record of one mode, before the model is packed. */
struct PlateMode
{
    double frequency = 0.0;          // Hz, with detune
    float driverGain = 0.0f;
    float leftGain = 0.0f;
    float rightGain = 0.0f;
    float waterCentre = 0.0f;
    float waterShifted = 0.0f;
    uint16_t modeI = 0;
    uint16_t modeJ = 0;
    uint8_t band = 0;
};

/** One metal of the reverb's plates: its display name, how it scales pitch and decay, and the
    appearance values of the editor's plate drawing (all 0..1). */
struct PlateMaterial
{
    const char* name;
    float frequencyScale;
    float decayFactor;
    float colourR, colourG, colourB;
    float roughness;
    float shine;
    float patina;
    float patinaR, patinaG, patinaB;
};

constexpr int plateMetalCount = 6;

/** The six metals in the order of the Material choices. Index it only through `plateMaterial` or
    with an index clamped by `clampPlateMetal`. */
inline constexpr std::array<PlateMaterial, plateMetalCount> PlateMaterialTable { {
    { "Steel",    1.00f, 1.00f, 0.60f, 0.62f, 0.65f, 0.58f, 0.42f, 0.14f, 0.34f, 0.36f, 0.38f },
    { "Aluminum", 1.00f, 1.80f, 0.80f, 0.81f, 0.83f, 0.52f, 0.46f, 0.10f, 0.55f, 0.56f, 0.58f },
    { "Titanium", 1.01f, 1.50f, 0.66f, 0.66f, 0.69f, 0.64f, 0.36f, 0.16f, 0.40f, 0.43f, 0.49f },
    { "Brass",    0.68f, 0.45f, 0.78f, 0.64f, 0.34f, 0.54f, 0.44f, 0.30f, 0.46f, 0.37f, 0.19f },
    { "Copper",   0.71f, 0.22f, 0.78f, 0.47f, 0.34f, 0.58f, 0.38f, 0.42f, 0.26f, 0.55f, 0.46f },
    { "Bronze",   0.70f, 0.70f, 0.70f, 0.54f, 0.33f, 0.68f, 0.32f, 0.46f, 0.30f, 0.27f, 0.15f },
} };

/** The metal index clamped to 0..5. */
constexpr int clampPlateMetal (int metal) noexcept
{
    return metal < 0 ? 0 : (metal >= plateMetalCount ? plateMetalCount - 1 : metal);
}

/** The table row of a metal index, clamped first. Any thread. */
constexpr const PlateMaterial& plateMaterial (int metal) noexcept
{
    return PlateMaterialTable[static_cast<std::size_t> (clampPlateMetal (metal))];
}

} // namespace kestrilon
