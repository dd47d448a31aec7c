#pragma once

#include "sheet/strike/BeaterContact.h"

#include <cstdint>

namespace kestrilon::sheet
{

/** How a strike meets the sheet. */
struct ImpactDescriptor
{
    float velocity = 0.0f;    ///< strike velocity 0..1
    float impactSpeed = 0.0f; ///< beater speed at first touch, m/s; 0 or less: from velocity
    float angle = 30.0f;      ///< strike angle, degrees (90 = square on)
    uint8_t edgeFlag = 0;     ///< strike on the sheet's edge
};

/** A simulated contact force at the audio rate, from first touch. */
struct ContactPulse
{
    static constexpr int maxSamples = 4096;

    float samples[maxSamples];   ///< contact force, N
    int32_t sampleCount = 0;     ///< valid samples, 0..4096
    float contactDuration = 0.0f;///< samples with positive force times the sample period, s
    float peakForce = 0.0f;      ///< N
    float impulse = 0.0f;        ///< sample period times the sum of the samples, N s
    float reboundRatio = 0.0f;   ///< final speed away from the sheet over the impact speed, 0..1
    float effectiveMass = 0.0f;  ///< kg
    float impactSpeed = 0.0f;    ///< m/s
    float contactRadius = 0.0f;  ///< radius of the contact patch at the peak force, m
    float edgeTerm = 0.0f;       ///< 0.5 for an edge strike
    uint8_t cutOff = 0;          ///< 1 when the pulse was cut at a limit and faded out
};

/** Beater speed for a velocity 0..1: 0.8 x 10^v m/s (NaN counts as 0). */
float speedForVelocity (float velocity);

/** Simulates the beater falling onto the sheet, compressing the contact and bouncing off, and
    samples the force at sampleRate Hz into `pulse`. The preset comes with its hardness applied.
    Returns false (pulse zeroed) when the strike cannot be simulated. Any thread except the audio
    thread; no allocation, no shared state. */
bool simulateContact (const BeaterPreset& preset, const SheetContactSide& sheetSide, const ImpactDescriptor& descriptor,
                      double sampleRate, ContactPulse& pulse);

} // namespace kestrilon::sheet
