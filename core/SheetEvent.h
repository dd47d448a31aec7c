#pragma once

#include <cstdint>

namespace kestrilon
{

/** What a Play event plays. */
enum class StrikeKind : int32_t
{
    strike = 0,       // a strike through a key slot's or the current strike table
    pluck = 1,
    activeScrape = 2, // start the engine's active designed scrape
};

/** The strike a Play event stands for. The engine reads kind, velocity and key slot; beater and
    hardness name the pair the strike table was built for. */
struct StrikeDescriptor
{
    int32_t kind = (int32_t) StrikeKind::strike;
    int32_t beater = 1;      // 0..5
    float hardness = 0.5f;   // 0..1
    float velocity = 0.8f;   // 0..1
    int32_t keySlot = -1;    // 0..11 for a key slot's table, -1 for the current strike table
};

enum class SheetEventType : int32_t
{
    Play = 0,           // play the strike descriptor
    Wheel = 1,          // scrape drive from the mod wheel := value
    Pressure = 2,       // scrape drive from MIDI pressure := value
    Drag = 3,           // put the scrape tool on the sheet, or move it, at (x, y); drag drive := value
    DragEnd = 4,        // the tool leaves the sheet at (x, y); drag drive := 0
    Hold = 5,           // scrape drive from the hold button := value
    DesignedScrape = 6, // make designed-scrape slot `slot` active and start it at level value
    ScrapeStop = 7,     // stop the scrape tool
};

enum class ShakeControl : int32_t
{
    none = 0,
    bendLevel = 1, // the shake model's pitch-bend level := value
    amount = 2,    // shake amount := value
    rate = 3,      // shake rate := value
};

/** Damping flag bits of setFlags and clearFlags. */
constexpr uint32_t palmFlag = 1u;
constexpr uint32_t pinchFlag = 2u;

/** One sample-accurate event for the sheet engine. A plain 60-byte record; writers start from the
    default and change only what their case needs. The engine applies, in this order: reset (and
    nothing else); else set flags (stops the scrape tool); else clear flags; else a shake control;
    else the type. */
struct SheetEvent
{
    int32_t offset = 0;   // sample offset inside the block
    bool reset = false;   // reset the engine; nothing else of the event applies
    StrikeDescriptor strike;
    int32_t type = (int32_t) SheetEventType::Play;
    float value = 0.0f;
    float x = 0.5f;       // point on the sheet, fractions of width and height
    float y = 0.5f;
    int32_t shake = (int32_t) ShakeControl::none; // when not none, the event is a shake control
    int32_t slot = 0;     // designed-scrape slot 0..2
    uint32_t setFlags = 0;   // damping flags to switch on
    uint32_t clearFlags = 0; // damping flags to switch off
};

static_assert (sizeof (StrikeDescriptor) == 20, "the strike descriptor is five 32-bit fields");
static_assert (sizeof (SheetEvent) == 60, "the event record is 60 bytes");

} // namespace kestrilon
