#pragma once

namespace kestrilon
{

/** The most modes one pole batch holds, and the lanes it is padded to: callers fill the entries
    from `count` up to the next multiple of platePoleLaneQuantum with harmless values (see below). */
constexpr int platePoleBatchModes = 256;
constexpr int platePoleLaneQuantum = 8;

/** One batch of modes whose resonator poles are computed together, in double precision.
    Per mode: the frequency f in Hz, the air damping H^G (H = 1000 / f above 1 kHz, else
    1000 / max (f, 100)), ln D (the bands' weighted log decay) and the metal's decay factor;
    the global decay in seconds and the rate are shared. Out: the decay time T in seconds,
    a1 = 2 r cos (2 pi f / fs) and a2 = -r^2 with r = exp (-ln (1000) / (fs T)).
    A T that is not a positive finite time leaves a1 and a2 meaningless: the caller silences
    that mode. Harmless padding: f 1000, H 1, G 0.1, ln D 0, decay factor 1. */
struct PlatePoleBatch
{
    const double* frequency;
    const double* dampingBase;     // H
    const double* dampingPower;    // G
    const double* logDecay;        // ln D
    const double* decayFactor;
    double decay = 1.0;            // seconds
    double sampleRate = 48000.0;
    double* decayTime;             // T
    double* a1;
    double* a2;
    int count = 0;                 // a multiple of platePoleLaneQuantum, at most platePoleBatchModes
};

/** The poles in double-precision vector lanes, dispatched at run time to the best instruction set
    (Highway's exp, log and cos). Every coefficient rounded to float lies within one unit in the
    last place of the reference's. Audio thread; no allocation. */
void computePlatePoles (const PlatePoleBatch& batch) noexcept;

/** The same poles one mode at a time with the C library's pow, exp and cos, in the order of the
    original per-mode refresh. Audio thread; no allocation. */
void computePlatePolesReference (const PlatePoleBatch& batch) noexcept;

} // namespace kestrilon
