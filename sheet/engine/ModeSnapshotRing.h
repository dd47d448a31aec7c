#pragma once

#include <atomic>
#include <cstdint>

namespace kestrilon::sheet
{

/** What the engine tells the sheet views about the ringing sheet, about 30 times a second: the low
    modes' displacements, where the sheet is struck and heard, energies, output peaks and the shake
    and scrape state. Plain data, copied whole. */
struct SheetModeSnapshot
{
    static constexpr int modeCapacity = 48;

    uint64_t id = 0;
    int32_t modelVersion = 0;
    int32_t modeCount = 0;
    double amplitude[modeCapacity] {};
    float frequency[modeCapacity] {};
    int32_t eigenIndex[modeCapacity] {};
    float strikeX = 0.0f, strikeY = 0.0f;
    int32_t lastStrikeKind = -1;
    int32_t strikeCount = 0;
    float pickupLX = 0.0f, pickupLY = 0.0f, pickupRX = 0.0f, pickupRY = 0.0f;
    double lowModeEnergy = 0.0;
    double bankEnergy = 0.0;
    float peakLeft = 0.0f, peakRight = 0.0f;
    double shakeAmplitude[modeCapacity] {};
    int32_t shakeBasisVersion = 0;
    double shakeDrivePosition = 0.0, shakeDriveVelocity = 0.0;
    bool shakeValid = false;
    float scrapeX = 0.0f, scrapeY = 0.0f;
    bool scrapeActive = false;
    bool programmePlaying = false;
    float programmeTime = 0.0f;
    bool programmeSpeedClamped = false;
    float programmeLength = 0.0f, programmeSpeed = 0.0f;
};

/** Fills the record with zeros and sets its last strike kind to -1. Any thread. */
void initModeDisplay (SheetModeSnapshot& record);

/** Lock-free hand-off of mode snapshots from the audio thread to the views through three slots:
    the writer never writes the slot that is published or being read, and a reader checks its
    claim by reading published again after setting reading. One writer, one reader at a time. */
struct ModeSnapshotRing
{
    ModeSnapshotRing();

    /** Copies record into a free slot and publishes it. Audio thread; no lock, no allocation. */
    void publish (const SheetModeSnapshot& record);

    /** Copies the newest snapshot not yet seen into out; false when there is none or the writer
        moved on during the claim (try again on the next tick). Reader thread; never blocks. */
    bool read (SheetModeSnapshot& out);

    SheetModeSnapshot records[3];
    std::atomic<int32_t> published { -1 };
    std::atomic<int32_t> reading { -1 };
    std::atomic<uint64_t> publishCount { 0 };
    uint64_t seenCount = 0; // the reader's
};

} // namespace kestrilon::sheet
