#pragma once

#include "sheet/scrape/ScrapeCoupling.h"

#include <cstdint>

namespace kestrilon::sheet
{

class ModeBank;
struct PackedBasis;
struct SheetModel;

/** Which of a bank's modes the scrape tool simulates itself and how hard the force drives the
    rest: the coupled set (the low modes and a window of high modes around the holder's frequency,
    sliding with the give, with lingering modes that still ring after they left it), the mode
    shapes at the contact point (beam values for the analytic modes, eigenvector dot products for
    the Ritz modes), and the bank's input-1 scrape weights, refreshed round-robin. Audio thread; no
    allocation. Fields are readable for tests. */
struct ScrapeModeWindow
{
    static constexpr int minCoupledModes = 48;
    static constexpr int maxCoupledModes = ScrapeCoupling::slotCapacity;
    static constexpr int beamCapacity = 1024;

    /** The free-free beam table; the rate for the coupled modes' transitions. */
    void prepare (double sampleRate);
    /** No contact shapes yet; the next refresh of the bank's weights is a full one. */
    void reset();
    /** Modes simulated inside the tool, clamped to 48..400; used when a model is next loaded fresh. */
    void setCoupledModeCount (int n);

    /** Chooses the coupled set for a model being loaded into a bank (fresh: a different model; not
        fresh: the same layout updated in place), around the give (Hz). */
    void loadModel (ScrapeCoupling& coupling, const SheetModel& model, bool fresh, double give);
    /** Reloads every occupied slot's coefficients after the damping flags changed. */
    void reloadCoupledModes (ScrapeCoupling& coupling, const SheetModel& model) const;
    /** After the engine silences a bank: every high mode's scrape weight back to 0 when the
        coupling has set any. */
    void restoreScrapeWeights (ScrapeCoupling& coupling, const SheetModel& model, ModeBank& bank) const;
    /** Free ringing of the slots for n samples at the output gain, added to the outputs. */
    void ringCoupledModes (ScrapeCoupling& coupling, double* outL, double* outR, int n, double outputGain) const;

    /** The control step's coupling at the contact point (fractions) for the give: beam values,
        contact product, window slide, lingering modes and contact shapes; returns the plate's
        mobility at the contact within the tool's band. */
    double maintain (ScrapeCoupling& coupling, const SheetModel& model, const PackedBasis* basis, ModeBank& bank,
                     double contactX, double contactY, double give, bool coupledActive);
    /** Slots far below hearing are set to rest before their states turn subnormal. */
    void flushTinySlots (ScrapeCoupling& coupling) const;
    /** Refreshes the bank's scrape weights outside the window round-robin: the next 1024 a frame
        (after a full-refresh request, every weight once round first), at most 48 of them Ritz
        modes, whose shapes are dot products over the basis. */
    void refreshBank (ScrapeCoupling& coupling, const SheetModel& model, const PackedBasis* basis, ModeBank& bank);

    /** First high mode of the window for give g, band b..c and current start d (negative: none). */
    int selectWindow (const ScrapeCoupling& coupling, const SheetModel& model, double g, double b, double c, int d) const;
    /** Moves the window to newStart (by at most 32 modes while the slots ring), keeping ringing
        modes that leave it and handing the bank's scrape weights over. */
    void slideWindow (ScrapeCoupling& coupling, const SheetModel& model, const PackedBasis* basis, ModeBank& bank, int newStart);
    /** Gives the bank's high mode h the scrape weight w (reloading the mode) when it differs. */
    void setBankScrapeWeight (ScrapeCoupling& coupling, const SheetModel& model, ModeBank& bank, int h, float w) const;
    /** Mode m's shape at the current contact point, times the model's modal scale. */
    double modeShapeAtContact (const SheetModel& model, const PackedBasis* basis, int m) const;

    double sampleRate = 48000.0;
    int32_t dampingFlags = 0;
    int32_t coupledModeCount = 300;
    double beamTable[beamCapacity][4] {};
    double beamX[beamCapacity] {}, beamY[beamCapacity] {};
    int32_t beamCountX = 0, beamCountY = 0;
    alignas (64) float contactProduct[beamCapacity] {};
    bool productValid = false;
    int32_t refreshCursor = 0;
    int32_t refreshLeft = 0;  // weights a full refresh still has to go round
    bool fullRefresh = true;
};

} // namespace kestrilon::sheet
