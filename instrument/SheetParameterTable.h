#pragma once

#include "core/SheetMaterialTable.h"

namespace kestrilon::sheetParameterIds
{

// The instrument's parameter ids, in host order. They are stored in hosts' projects and in preset
// files: never rename one.
inline constexpr const char* material = "material";
inline constexpr const char* thickness = "thickness";
inline constexpr const char* width = "width";
inline constexpr const char* height = "height";
inline constexpr const char* mounting = "mounting";
inline constexpr const char* damping = "damping";
inline constexpr const char* beater = "beater";
inline constexpr const char* hardness = "hardness";
inline constexpr const char* gesture = "gesture";
inline constexpr const char* strikeX = "strikeX";
inline constexpr const char* strikeY = "strikeY";
inline constexpr const char* pickupLX = "pickupLX";
inline constexpr const char* pickupLY = "pickupLY";
inline constexpr const char* pickupRX = "pickupRX";
inline constexpr const char* pickupRY = "pickupRY";
inline constexpr const char* outputLevel = "outputLevel";
inline constexpr const char* scrapePressure = "scrapePressure";
inline constexpr const char* scrapeSpeed = "scrapeSpeed";
inline constexpr const char* malletGive = "malletGive";
inline constexpr const char* grip = "grip";
inline constexpr const char* scrapeX0 = "scrapeX0";
inline constexpr const char* scrapeY0 = "scrapeY0";
inline constexpr const char* scrapeX1 = "scrapeX1";
inline constexpr const char* scrapeY1 = "scrapeY1";
inline constexpr const char* shake = "shake";
inline constexpr const char* shakeRate = "shakeRate";
inline constexpr const char* keyMode = "keyMode";

inline constexpr int count = 27;

} // namespace kestrilon::sheetParameterIds

namespace kestrilon
{

// Texts of the instrument's choice parameters, in index order. Hosts, presets and the settings
// snapshot rely on the order.
// The material choice names are the metal table's names, so a choice index is a table row.
inline constexpr const char* sheetMaterialNames[] = { SheetMaterialTable[0].name, SheetMaterialTable[1].name,
                                                      SheetMaterialTable[2].name, SheetMaterialTable[3].name,
                                                      SheetMaterialTable[4].name, SheetMaterialTable[5].name,
                                                      SheetMaterialTable[6].name };
static_assert (sizeof (sheetMaterialNames) / sizeof (sheetMaterialNames[0]) == sheetMaterialCount);
inline constexpr const char* sheetMountingNames[] = { "Hung (bar)", "Hung (corners)", "Simply supported", "Free" };
inline constexpr const char* sheetDampingNames[] = { "None", "Hand", "Felt" };
inline constexpr const char* sheetBeaterNames[] = { "Stick", "Felt mallet", "Rubber mallet", "Superball", "Metal rod", "Hand" };
inline constexpr const char* sheetGestureNames[] = { "Strike", "Pluck", "Designed scrape" };
inline constexpr const char* sheetKeyModeNames[] = { "Same on all keys", "Articulation map" };

template <typename T, int N>
constexpr int choiceCount (const T (&)[N]) { return N; }

/** Range and step of a float parameter, in its real unit. */
struct SheetParameterRange
{
    double min, max, step;
};

namespace sheetParameterRanges
{
inline constexpr SheetParameterRange thickness { 0.3, 3.0, 0.01 };     // mm
inline constexpr SheetParameterRange width { 0.2, 2.0, 0.01 };         // m
inline constexpr SheetParameterRange height { 0.2, 2.0, 0.01 };        // m
inline constexpr SheetParameterRange unit { 0.0, 1.0, 0.001 };         // hardness, grip, positions, shake
inline constexpr SheetParameterRange outputLevel { -24.0, 12.0, 0.1 }; // dB
inline constexpr SheetParameterRange scrapePressure { 0.5, 10.0, 0.01 }; // N
inline constexpr SheetParameterRange scrapeSpeed { 0.05, 0.5, 0.001 };   // m/s
inline constexpr SheetParameterRange malletGive { 15.0, 400.0, 0.1 };    // Hz, logarithmic control
inline constexpr SheetParameterRange shakeRate { 3.0, 10.0, 0.01 };      // Hz
} // namespace sheetParameterRanges

} // namespace kestrilon
