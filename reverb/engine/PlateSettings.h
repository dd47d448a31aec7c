#pragma once

#include <array>
#include <cstdint>

namespace kestrilon
{

/** The geometry of one band's plate: its size term, dispersion, aspect ratio and the positions of
    the driver, the two pickups and the water pool, as fractions of the width and the height. */
struct BandSettings
{
    float sizeTerm = 4.0f;    // 8 * 0.25^size: frequency of the plate's (1, 1) mode in Hz
    float stiffness = 1.0f;   // 0 = membrane-like dispersion, 1 = bending-plate dispersion
    float shape = 2.0f;       // aspect ratio, width over height, 1..3
    float driverX = 0.53f;
    float driverY = 0.71f;
    float pickLX = 0.23f;
    float pickLY = 0.38f;
    float pickRX = 0.87f;
    float pickRY = 0.54f;
    float waterX = 0.5f;
    float waterY = 0.5f;
};

/** Sets the eleven default geometry values that the parameters, the engine, the model worker and
    a fresh plate model all start from. Any thread; no allocation. */
inline void initBandDefaults (BandSettings& band) { band = BandSettings(); }

/** The reverb's per-block picture of its parameters in the engine's units. Arrays of four are
    indexed by band, 0 being the lowest band. A default-constructed record holds the values the
    engine starts from (note `mix` 0 here, while the parameter's default is 0.35). */
struct PlateSettings
{
    static constexpr int bandCount = 4;

    float mix = 0.0f;                                  // wet share, 0..1
    float decay = 3.0f;                                // global decay time, seconds
    float airTerm = 0.55f;                             // 1 - 0.9 * air
    std::array<float, bandCount> bandDecay { 1.0f, 1.0f, 1.0f, 1.0f };
    std::array<float, bandCount> bandLevel { 1.0f, 1.0f, 1.0f, 1.0f };   // linear, 0 when muted or not soloed
    std::array<float, bandCount> bandWater {};         // 0..1
    float sloshRate = 0.8f;                            // Hz
    std::array<float, bandCount> bandOrbit {};         // 0..1
    float orbitRate = 0.5f;                            // Hz
    std::array<float, bandCount> bandWhoop {};         // 0..1
    std::array<float, bandCount> bandDrift {};         // 0..1
    bool sidechainOn = false;
    float sidechainWhoop = 0.0f;
    float sidechainSlosh = 0.0f;
    float sidechainFollow = 0.5f;
    float sidechainBloom = 0.0f;
    bool midiOn = false;
    float drive = 1.0f;                                // linear input gain, 0..2
    float tilt = 0.0f;                                 // -1 dark .. +1 bright
    float predelayMs = 0.0f;
    float lowCutHz = 35.0f;
    std::array<BandSettings, bandCount> bands {};
    std::array<float, 3> crossovers { 250.0f, 1000.0f, 4000.0f };   // Hz, ascending
    int32_t plateCount = 4;                            // 1..4
    std::array<int32_t, bandCount> material {};        // metal index 0..5
};

} // namespace kestrilon
