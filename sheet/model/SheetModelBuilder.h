#pragma once

#include "core/Numbers.h"
#include "sheet/model/SheetBasis.h"
#include "sheet/model/SheetModel.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace kestrilon::sheet
{

/** One mode before selection: a Ritz mode of the basis or an analytic separable beam product. */
struct ModeCandidate
{
    double lambda = 0.0;       // 1/m^4
    int32_t eigenIndex = -1;   // Ritz index, -1 for an analytic mode
    int32_t xIndex = -1;       // x and y function of an analytic mode, -1 for a Ritz mode
    int32_t yIndex = -1;
};

/** Viscous damping coefficient of each damping choice: "None", "Hand", "Felt". */
constexpr double sheetDampingLevels[3] = { 0.0, 0.01, 0.004 };

/** Most modes a model keeps; past this the upper candidates are thinned. */
constexpr int maxSelectedModes = SheetModel::modeCapacity;
/** Lowest modes always kept exactly when the list is thinned. */
constexpr int exactModeCount = 5734;
/** Thinned modes drawn from the rest. */
constexpr int sampledModeCount = maxSelectedModes - exactModeCount;

/** Target number of resolved plate modes of the model's Ritz basis. */
constexpr int sheetBasisTarget = 400;

/** The basis in floats as the engine keeps it for the scrape tool. About 4 MB: owners allocate it
    on the heap, once. */
struct PackedBasis
{
    static constexpr int modeCapacity = 1024;
    static constexpr int functionCapacity = 1024;

    int32_t basisVersion = 0;
    uint8_t valid = 0;
    double lengthX = 0.6;
    double lengthY = 1.2;
    int32_t mounting = 0;
    int32_t basisNx = 0;
    int32_t basisNy = 0;
    int32_t modeCount = 0;

    // The sheet is symmetric across its width, so a mode is even or odd in x up to roundoff and
    // half its coefficients are numerically zero. Columns are kept in class order: every (i, j)
    // with i even (by i, then j), then every one with i odd. An even mode stores only the first
    // evenColumns, an odd one only the last oddColumns, a mode that is neither (classMixed) all.
    static constexpr int8_t classEven = 0, classOdd = 1, classMixed = 2;
    int32_t evenColumns = 0, oddColumns = 0;
    int8_t parityClass[modeCapacity] {};
    int32_t rowOffset[modeCapacity] {};   // where mode e's stored coefficients start
    float coefficients[(std::size_t) modeCapacity * functionCapacity]; // the stored rows, back to back

    /** Coefficient of basis function (i, j) in mode e (0 where its class dropped it). */
    float coefficientAt (int e, int i, int j) const;
    /** The column of (i, j) in class order. */
    int columnOf (int i, int j) const { return (i % 2 == 0 ? (i / 2) * basisNy : evenColumns + (i / 2) * basisNy) + j; }
};

/** The parity class of a mode vector of nx x ny coefficients ((i, j) at i * ny + j): even when its
    odd-x coefficients stay within float epsilon of its largest even one, odd the other way round,
    else mixed. */
int8_t parityClassOf (const double* vector, int nx, int ny);

/** What one caller keeps between model builds: the last basis and its number, Gram records of the
    1-D functions, Gauss rules, and lists that keep their capacity. Used by one thread at a time. */
struct SheetModelBuilder
{
    SheetModelBuilder();
    ~SheetModelBuilder();

    /** The basis of the last successful build, or null. */
    const SheetModalBasis* basis() const { return currentBasis.get(); }

    /** Gram record of 1-D function n of the x family (on lengthX) or the y family (on lengthY),
        computing the missing ones in index order. Needs a basis. */
    const BeamGram& gram (bool xFamily, int n);

    /** Solves a new basis; makeSheetBasis unless a test puts a failing solver here. */
    std::function<SheetModalBasis (const SheetModelParams&, int)> makeBasis;

    std::unique_ptr<SheetModalBasis> currentBasis;
    int32_t basisVersion = 0;

    std::vector<BeamGram> xGrams, yGrams;
    std::vector<GaussRule> unitRules; // Gauss rules on [0, 1], entry r has 64 (r + 1) points

    std::vector<ModeCandidate> candidates, selection;
    std::vector<int32_t> reservoir;

    // X_i at the point's x for i < extendedNx, Y_j at its y for j < extendedNy
    std::vector<double> strikeX, strikeY, leftX, leftY, rightX, rightY;
    // X_i at patch point a in entry i * points + a
    std::vector<double> palmX, palmY, pinchX, pinchY;
    std::vector<double> scratch;
};

/** Builds one model into `model`; `cancel` may be null or a flag another thread sets.
    Invalid width, height, thickness or sample rate (not finite, not positive): false, model and
    builder untouched. A failed eigen-solve or an allocation failure: false, the builder keeps its
    previous basis and the model is untouched. Cancel: false; a cancel seen in the final mode loop
    leaves the model partly written, and the caller must not publish it. Never throws.
    Model worker or export thread, never the audio thread. */
bool buildSheetModel (SheetModelBuilder& builder, const SheetModelParams& params, SheetModel& model,
                      const std::atomic<bool>* cancel);

/** Base 60 dB decay time of a mode at frequencyHz, seconds, before damping and metal loss. */
double sheetBaseDecayTime (double frequencyHz, bool longDecay);

/** Decay rate sigma, 1/s, of a mode at angular frequency omega: the base decay, the damping
    choice's viscous part and the metal's loss above steel's. */
double sheetModeDecayRate (double omega, int material, int damping, bool useMaterialLoss, bool longDecay);

/** Fills selection from candidates (sorted by lambda): all of them when they fit the model,
    otherwise the lowest exactModeCount and a fixed reservoir sample of sampledModeCount from the
    rest, in ascending order, whose amplitude weight is written to sampleWeight (1 otherwise).
    Returns how many leading modes carry weight 1. */
int selectModeCandidates (const std::vector<ModeCandidate>& candidates, std::vector<ModeCandidate>& selection,
                          std::vector<int32_t>& reservoir, double& sampleWeight);

/** A position fraction as the builder and the compiler clamp it: clampUnitOrMiddle (NaN or an
    infinity gives 0.5). */
inline double clampUnit (double x) { return kestrilon::clampUnitOrMiddle (x); }

/** Mean of the squared displacement shape (times 1/(rho h)) of a mode over a grid of patch points.
    xTable holds X_i at xPoints points (entry i * xPoints + a), yTable Y_j at yPoints points; a Ritz
    mode needs basis and scratch of basisNx * yPoints doubles. */
double patchMeanSquare (const SheetModalBasis& basis, const ModeCandidate& mode,
                        const double* xTable, int xPoints, const double* yTable, int yPoints,
                        double rhoH, double* scratch);

/** Copies a basis into the engine's float buffer. Sizes and version are always written; the
    coefficients (and valid = 1) only when the basis fits the buffer's capacity. */
void packBasisForAudio (const SheetModalBasis& basis, int32_t version, PackedBasis& out);

} // namespace kestrilon::sheet
