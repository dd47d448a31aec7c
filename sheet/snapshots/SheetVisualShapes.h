#pragma once

#include "sheet/shake/ShakeModelCompiler.h"
#include "sheet/model/SheetBasis.h"
#include "sheet/model/SheetModel.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace kestrilon::sheet
{

/** Up to 48 mode shapes sampled on a grid over the sheet, for the views. Immutable once published
    and shared by reference count; consecutive snapshots may share one grid vector. */
struct SheetVisualShapes
{
    static constexpr int modeCapacity = 48;

    SheetVisualShapes();

    int32_t kind = 0;        // 0 shapes of a SheetModel, 1 of a compiled shake model
    int32_t version = 0;     // kind 0: the model's version; kind 1: the compiled model's basisVersion
    int32_t modeCount = 0;   // 0..48
    double lengthX = 0.0;    // m
    double lengthY = 0.0;
    int32_t mounting = 0;
    int32_t gridNx = 0;
    int32_t gridNy = 0;
    float frequencyHz[modeCapacity];  // undamped, 0 past modeCount
    int32_t eigenIndex[modeCapacity]; // Ritz index, -1 for analytic modes and past modeCount
    int32_t xIndex[modeCapacity];     // function indices of an analytic mode, -1 otherwise
    int32_t yIndex[modeCapacity];
    int32_t basisVersion = 0;
    double shapeScale = 1.0;          // applied to every grid value
    double buildMilliseconds = 0.0;   // time spent sampling (0 when shared)
    bool gridsShared = false;
    /** Mode k, row j (y), column i (x): w, dw/dx, dw/dy at ((k * gridNy + j) * gridNx + i) * 3. */
    std::shared_ptr<const std::vector<float>> grids;
};

using SharedVisualShapes = std::shared_ptr<const SheetVisualShapes>;

/** One mode to sample: Ritz coefficients (basisNx * basisNy of them), or null with the analytic
    x and y function indices. */
struct ModeShapeRef
{
    const double* coefficients = nullptr;
    int32_t xIndex = -1;
    int32_t yIndex = -1;
};

struct VisualGridSize
{
    int32_t nx = 65;
    int32_t ny = 129;
};

/** 129 points along the longer side, proportionally fewer (at least 2) along the shorter one;
    65 x 129 for a size that is not finite and positive. */
VisualGridSize visualGridSize (double width, double height);

/** Samples the modes on a gridNx x gridNy grid over W x H, laid out like SheetVisualShapes::grids,
    every value times scale. Allocates; worker or shake compile thread. */
std::vector<float> sampleModeShapes (bool freeBeams, double W, double H, int basisNx, int basisNy,
                                     const std::vector<ModeShapeRef>& refs, double scale, int gridNx, int gridNy);

/** True when the two snapshots' grids would be identical (frequencies and version not compared). */
bool sameVisualLayout (const SheetVisualShapes& a, const SheetVisualShapes& b);

/** Kind 0 shapes of a model built on basis; shares previous's grids when the layout is the same.
    Model worker thread. */
SharedVisualShapes buildVisualShapes (const SheetModalBasis& basis, const SheetModel& model,
                                      const SharedVisualShapes& previous);

/** Kind 1 shapes of a compiled shake model, or null when it has no usable Ritz modes.
    Shake compile thread. */
SharedVisualShapes buildEngineVisualShapes (const CompiledShakeModel& compiled, const SharedVisualShapes& previous);

/** Newest, previous and pinned snapshot behind one mutex. Publishers and the views on any thread;
    never the audio thread. Displaced snapshots are released after the mutex is unlocked. */
template <typename T>
class VersionedSnapshotStore
{
public:
    using Pointer = std::shared_ptr<const T>;

    void publish (Pointer snapshot)
    {
        Pointer released;
        {
            std::lock_guard<std::mutex> lock (mutex);
            released = std::move (previous);
            previous = std::move (newest);
            newest = std::move (snapshot);
        }
    }

    /** The first of newest, previous and pinned whose version is v, or null. */
    Pointer get (int32_t v) const
    {
        std::lock_guard<std::mutex> lock (mutex);
        for (const Pointer* p : { &newest, &previous, &pinned })
            if (*p != nullptr && (*p)->version == v)
                return *p;
        return nullptr;
    }

    /** Keeps s reachable by get until another pin; null clears the pin. */
    void pin (Pointer snapshot)
    {
        Pointer released;
        {
            std::lock_guard<std::mutex> lock (mutex);
            if (snapshot == pinned)
                return;
            released = std::move (pinned);
            pinned = std::move (snapshot);
        }
    }

private:
    mutable std::mutex mutex;
    Pointer newest, previous, pinned;
};

using VisualShapesStore = VersionedSnapshotStore<SheetVisualShapes>;

struct VisualShapeSelection
{
    SharedVisualShapes sheet; // kind 0 shapes matching the ringing model, or null
    SharedVisualShapes shake; // kind 1 shapes matching the shake model, or null
};

/** What the views' mode snapshot says about the models it shows. */
struct VisualShapeQuery
{
    uint64_t snapshotId = 0;          // 0: no snapshot yet
    int32_t modelVersion = 0;
    int32_t modeCount = 0;
    int32_t shakeBasisVersion = 0;    // 0: no shake model
    const double* shakeAmplitudes = nullptr; // 48 values, or null for all zero
};

/** The shapes the views draw for a mode snapshot: the worker's sheet shapes of its model version
    and mode count, and the shake shapes of its shake version (pinned in shakeStore while drawn).
    Either store may be null. Message thread. */
VisualShapeSelection selectVisualShapes (const VisualShapeQuery& query, const VisualShapesStore* workerStore,
                                         VisualShapesStore* shakeStore);

/** Sum over modes of a[k] times the displacement of node (i, j). Message thread. */
double visualNodeDisplacement (const SheetVisualShapes& shapes, const double* amplitudes, int i, int j);

/** Bilinear displacement at fractions u, v of width and height (clamped; non-finite counts as 0).
    0 without grids or amplitudes. Message thread. */
double visualDisplacementAt (const SheetVisualShapes& shapes, const double* amplitudes, double u, double v);

/** Resizes each given field to gridNx * gridNy and fills it with the amplitude-weighted sum of
    the modes' displacement and slopes; dwdx and dwdy may be null. Message thread. */
void accumulateVisualFields (const SheetVisualShapes& shapes, const double* amplitudes, std::vector<double>* w,
                             std::vector<double>* dwdx = nullptr, std::vector<double>* dwdy = nullptr);

} // namespace kestrilon::sheet
