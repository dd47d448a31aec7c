#pragma once

#include "core/ScrapeProgram.h"

#include <cstdint>

namespace kestrilon
{

/** The scrape tool's eight controls, in the order the tool takes them. */
struct ScrapeControls
{
    double scrapePressure = 2.0; // tool pressure, N, 0.5..10
    double scrapeSpeed = 0.15;   // tool speed, m/s, 0.05..0.5
    double malletGive = 360.0;   // contact stiffness of the tool, Hz, 15..400
    double grip = 0.85;          // friction grip 0..1
    double scrapeX0 = 0.2;       // start of the free path, fractions of width and height
    double scrapeY0 = 0.55;
    double scrapeX1 = 0.8;       // end of the free path
    double scrapeY1 = 0.7;
};

/** The instrument's design parameters, cleaned and in the model's units: one snapshot of all the
    automatable parameters (and the designed scrape of slot 0). Positions are fractions 0..1 of the
    width and height, y measured from the top edge. A plain value record. */
struct SheetSettings
{
    int32_t material = 0;     // row of the metal table, 0..6
    double thickness = 0.5;   // mm, 0.3..3
    double width = 0.6;       // m, 0.2..2
    double height = 1.2;      // m, 0.2..2
    int32_t mounting = 0;     // 0 "Hung (bar)", 1 "Hung (corners)", 2 "Simply supported", 3 "Free"
    int32_t damping = 0;      // 0 "None", 1 "Hand", 2 "Felt"
    int32_t beater = 1;       // 0 "Stick" .. 5 "Hand"
    double hardness = 0.5;    // 0..1
    int32_t gesture = 0;      // 0 "Strike", 1 "Pluck", 2 "Designed scrape"
    double strikeX = 0.72;
    double strikeY = 0.39;
    double pickupLX = 0.25;
    double pickupLY = 0.38;
    double pickupRX = 0.83;
    double pickupRY = 0.92;
    double outputLevel = 0.0; // dB, -24..12
    ScrapeControls scrape;
    ScrapeProgram scrapeProgram;
    double shake = 0.0;       // shake amount 0..1
    double shakeRate = 6.0;   // shakes per second, Hz, 3..10
    int32_t keyMode = 1;      // 0 "Same on all keys", 1 "Articulation map"
};

} // namespace kestrilon
