/*
 * Turns solved vibration modes into float grids of displacement and slopes, then lets views look
 * those grids up and sum them with mode amplitudes. Two builders, one for a sheet model and one
 * for a compiled shake model, fill a snapshot's metadata and a list of mode references. Both hand
 * over to one finishing step, which reuses the previous snapshot's grids if the layout matches and
 * samples new ones otherwise. Selection picks the snapshots that fit a query, and the evaluation
 * functions read their grids by the same index formula the sampler writes with.
 */
#include "sheet/snapshots/SheetVisualShapes.h"
#include "core/Numbers.h"

#include <Eigen/Core>

#include <algorithm>
#include <chrono>
#include <cmath>

namespace kestrilon::sheet
{
namespace
{

using RowMatrix = Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;

/** Table[p][a] = function a (or its slope) at grid point p. */
RowMatrix gridTable (bool freeBeams, int functions, double L, int points, int order)
{
    RowMatrix t (points, functions);
    for (int p = 0; p < points; ++p)
    {
        // Dividing before multiplying by L makes the last point exactly L, since (points - 1) /
        // (points - 1) is 1. A single point sits at 0, which also avoids dividing by zero.
        const double x = points > 1 ? (double) p / (points - 1) * L : 0.0;
        for (int a = 0; a < functions; ++a)
            t (p, a) = beamFunction (freeBeams, a, L, x, order);
    }
    return t;
}

/** Fills the common part of a snapshot, shares or samples its grids. */
SharedVisualShapes finish (std::shared_ptr<SheetVisualShapes> s, bool freeBeams, int basisNx, int basisNy,
                           const std::vector<ModeShapeRef>& refs, const SharedVisualShapes& previous)
{
    // On a match only the pointer to the grid vector is taken, so refs are never read and
    // buildMilliseconds stays 0. The coefficient pointers in refs are borrowed and need to live
    // only until this function returns, because sampling copies the results into floats.
    if (previous != nullptr && previous->grids != nullptr && sameVisualLayout (*previous, *s))
    {
        s->grids = previous->grids;
        s->gridsShared = true;
        return s;
    }
    const auto start = std::chrono::steady_clock::now();
    s->grids = std::make_shared<const std::vector<float>> (
        sampleModeShapes (freeBeams, s->lengthX, s->lengthY, basisNx, basisNy, refs, s->shapeScale, s->gridNx, s->gridNy));
    s->buildMilliseconds = std::chrono::duration<double, std::milli> (std::chrono::steady_clock::now() - start).count();
    return s;
}

// Keeps the spacing about equal on both axes: 0.6 by 1.2 gives lround(64) + 1 = 65 points. A strip
// 0.005 by 2 gives lround(0.32) + 1 = 1, which the clamp raises to 2, the fewest that still form a
// cell to interpolate in.
int32_t gridSide (double shorter, double longer)
{
    const long n = std::lround (128.0 * shorter / longer) + 1;
    return (int32_t) std::clamp (n, 2L, 129L);
}
} // namespace

// The arrays have no initialisers in the struct, so they are zeroed here. Zero is a real index, so
// the builders must still write -1 into the slots past modeCount.
SheetVisualShapes::SheetVisualShapes()
{
    std::fill (std::begin (frequencyHz), std::end (frequencyHz), 0.0f);
    std::fill (std::begin (eigenIndex), std::end (eigenIndex), 0);
    std::fill (std::begin (xIndex), std::end (xIndex), 0);
    std::fill (std::begin (yIndex), std::end (yIndex), 0);
}

VisualGridSize visualGridSize (double width, double height)
{
    VisualGridSize g;
    if (! (std::isfinite (width) && width > 0.0 && std::isfinite (height) && height > 0.0))
        return g; // 65 x 129
    // A square takes this branch and gets 129 points both ways; a 1.2 by 0.6 sheet takes the other
    // and gets 129 x 65.
    if (width <= height)
    {
        g.ny = 129;
        g.nx = gridSide (width, height);
    }
    else
    {
        g.nx = 129;
        g.ny = gridSide (height, width);
    }
    return g;
}

std::vector<float> sampleModeShapes (bool freeBeams, double W, double H, int basisNx, int basisNy,
                                     const std::vector<ModeShapeRef>& refs, double scale, int gridNx, int gridNy)
{
    const int nx = std::max (basisNx, 0), ny = std::max (basisNy, 0);
    const int gx = std::max (gridNx, 0), gy = std::max (gridNy, 0);
    // Analytic modes may use functions beyond the basis, so the tables are widened to the highest
    // index requested. With 10 basis functions and an analytic xIndex of 14, ex becomes 15, and
    // the eigen-solved branch must then cut the tables back with leftCols.
    int ex = nx, ey = ny;
    for (const ModeShapeRef& r : refs)
        if (r.coefficients == nullptr)
        {
            ex = std::max (ex, r.xIndex + 1);
            ey = std::max (ey, r.yIndex + 1);
        }

    const RowMatrix X = gridTable (freeBeams, ex, W, gx, 0), Xs = gridTable (freeBeams, ex, W, gx, 1);
    const RowMatrix Y = gridTable (freeBeams, ey, H, gy, 0), Ys = gridTable (freeBeams, ey, H, gy, 1);

    const size_t nodes = (size_t) gx * (size_t) gy;
    // The zero fill matters: a mode skipped below keeps its block as a flat shape, so later modes
    // stay at their expected offset.
    std::vector<float> out (refs.size() * nodes * 3, 0.0f);
    RowMatrix T, Ts, w, wx, wy;
    for (size_t k = 0; k < refs.size(); ++k)
    {
        float* dst = out.data() + k * nodes * 3;
        const ModeShapeRef& r = refs[k];
        if (r.coefficients != nullptr)
        {
            if (nx == 0 || ny == 0)
                continue;
            // Views the coefficients in place as nx rows of ny, function (i, j) at i * ny + j,
            // without copying them.
            const Eigen::Map<const RowMatrix> C (r.coefficients, nx, ny);
            // Coefficients against the y tables first (nx x gy), then the x tables against that.
            T.noalias() = C * Y.leftCols (ny).transpose();
            // Splitting the double sum in two saves most of the work. For 10 x 20 functions on a
            // 65 x 129 grid it takes 25,800 + 83,850 multiplications per field, against 1,677,000
            // for summing all functions at every node. T serves both w and its x slope; only the y
            // slope needs Ts.
            Ts.noalias() = C * Ys.leftCols (ny).transpose();
            w.noalias() = X.leftCols (nx) * T;
            wx.noalias() = Xs.leftCols (nx) * T;
            wy.noalias() = X.leftCols (nx) * Ts;
            // w, wx, wy are gx x gy: (i, j)
            for (int j = 0; j < gy; ++j)
                for (int i = 0; i < gx; ++i)
                {
                    // Rows run along x, three floats per node: with gx = 65, node i = 2, j = 1
                    // starts at (65 + 2) * 3 = 201.
                    float* node = dst + ((size_t) j * gx + (size_t) i) * 3;
                    node[0] = (float) (scale * w (i, j));
                    node[1] = (float) (scale * wx (i, j));
                    node[2] = (float) (scale * wy (i, j));
                }
        }
        else
        {
            if (r.xIndex < 0 || r.yIndex < 0)
                continue;
            for (int j = 0; j < gy; ++j)
                for (int i = 0; i < gx; ++i)
                {
                    float* node = dst + ((size_t) j * gx + (size_t) i) * 3;
                    // An analytic mode is a product of one function per axis, so each slope
                    // differentiates just one factor.
                    node[0] = (float) (scale * X (i, r.xIndex) * Y (j, r.yIndex));
                    node[1] = (float) (scale * Xs (i, r.xIndex) * Y (j, r.yIndex));
                    node[2] = (float) (scale * X (i, r.xIndex) * Ys (j, r.yIndex));
                }
        }
    }
    return out;
}

bool sameVisualLayout (const SheetVisualShapes& a, const SheetVisualShapes& b)
{
    // The comparison is exact, and a NaN makes it false, which only costs a new sampling.
    // Coefficients are not compared; basisVersion stands in for them. shapeScale counts because it
    // is already multiplied into the grid values.
    if (a.kind != b.kind || a.basisVersion != b.basisVersion || a.shapeScale != b.shapeScale
        || a.modeCount != b.modeCount || a.gridNx != b.gridNx || a.gridNy != b.gridNy || a.lengthX != b.lengthX
        || a.lengthY != b.lengthY || a.mounting != b.mounting)
        return false;
    // Both counts are equal by now, so one bound serves both; the clamp keeps the loop inside the
    // fixed arrays.
    for (int k = 0; k < std::clamp (a.modeCount, 0, SheetVisualShapes::modeCapacity); ++k)
        if (a.eigenIndex[k] != b.eigenIndex[k] || a.xIndex[k] != b.xIndex[k] || a.yIndex[k] != b.yIndex[k])
            return false;
    return true;
}

SharedVisualShapes buildVisualShapes (const SheetModalBasis& basis, const SheetModel& model,
                                      const SharedVisualShapes& previous)
{
    auto s = std::make_shared<SheetVisualShapes>();
    s->kind = 0;
    // version follows the model while basisVersion follows the basis, so a new model on an
    // unchanged basis gets its own snapshot yet can still share grids.
    s->version = model.version;
    s->modeCount = std::clamp (model.lowCount, 0, SheetVisualShapes::modeCapacity);
    s->lengthX = model.lengthX;
    s->lengthY = model.lengthY;
    s->mounting = basis.mounting;
    const VisualGridSize g = visualGridSize (s->lengthX, s->lengthY);
    s->gridNx = g.nx;
    s->gridNy = g.ny;
    s->basisVersion = model.basisVersion;
    s->shapeScale = model.modalScale;

    std::vector<ModeShapeRef> refs ((size_t) s->modeCount);
    for (int k = 0; k < SheetVisualShapes::modeCapacity; ++k)
    {
        if (k >= s->modeCount)
        {
            s->eigenIndex[k] = s->xIndex[k] = s->yIndex[k] = -1;
            continue;
        }
        s->frequencyHz[k] = model.lowFrequencyHz[k];
        s->eigenIndex[k] = model.modeEigenIndex[k];
        s->xIndex[k] = model.modeXIndex[k];
        s->yIndex[k] = model.modeYIndex[k];
        ModeShapeRef& r = refs[(size_t) k];
        // An eigen index outside the basis falls back to the function indices; if either of those
        // is negative, the sampler leaves the mode flat.
        if (s->eigenIndex[k] >= 0 && s->eigenIndex[k] < basis.modeCount())
            r.coefficients = basis.mode (s->eigenIndex[k]);
        else
        {
            r.xIndex = s->xIndex[k];
            r.yIndex = s->yIndex[k];
        }
    }
    return finish (std::move (s), basis.freeBeams, basis.basisNx, basis.basisNy, refs, previous);
}

SharedVisualShapes buildEngineVisualShapes (const CompiledShakeModel& compiled, const SharedVisualShapes& previous)
{
    const int R = compiled.ritzCount;
    if (! compiled.valid || compiled.inactive || R < 1 || compiled.basisNx < 1 || compiled.basisNy < 1)
        return nullptr;
    const int count = std::min (R, SheetVisualShapes::modeCapacity);
    const size_t functions = (size_t) compiled.basisNx * (size_t) compiled.basisNy;
    // Checked before any pointer into ritzVectors is formed, since each mode reads a full block of
    // functions values.
    if (compiled.ritzVectors.size() < (size_t) count * functions || compiled.ritzOmega.size() < (size_t) count)
        return nullptr;

    auto s = std::make_shared<SheetVisualShapes>();
    s->kind = 1;
    // The shake snapshot is published under its basis version, the number selectVisualShapes looks
    // it up by.
    s->version = compiled.basisVersion;
    s->basisVersion = compiled.basisVersion;
    s->modeCount = count;
    s->lengthX = compiled.lengthX;
    s->lengthY = compiled.lengthY;
    s->mounting = compiled.params.mounting;
    const VisualGridSize g = visualGridSize (s->lengthX, s->lengthY);
    s->gridNx = g.nx;
    s->gridNy = g.ny;
    s->shapeScale = 1.0;

    std::vector<ModeShapeRef> refs ((size_t) count);
    for (int k = 0; k < SheetVisualShapes::modeCapacity; ++k)
    {
        s->xIndex[k] = s->yIndex[k] = -1;
        if (k >= count)
        {
            s->eigenIndex[k] = -1;
            continue;
        }
        // Angular frequency to hertz: 628.3 rad/s gives about 100 Hz.
        s->frequencyHz[k] = (float) (compiled.ritzOmega[(size_t) k] / twoPi);
        s->eigenIndex[k] = k;
        refs[(size_t) k].coefficients = compiled.ritzVectors.data() + (size_t) k * functions;
    }
    return finish (std::move (s), compiled.freeBeams, compiled.basisNx, compiled.basisNy, refs, previous);
}

VisualShapeSelection selectVisualShapes (const VisualShapeQuery& query, const VisualShapesStore* workerStore,
                                         VisualShapesStore* shakeStore)
{
    VisualShapeSelection result;
    // Returns before touching the pin, so an earlier pinned snapshot stays in place.
    if (query.snapshotId == 0)
        return result;

    if (workerStore != nullptr)
    {
        SharedVisualShapes sheet = workerStore->get (query.modelVersion);
        // The mode count must match too, because the amplitudes are later read for as many modes
        // as the snapshot holds.
        if (sheet != nullptr && sheet->kind == 0 && sheet->modeCount == query.modeCount)
            result.sheet = std::move (sheet);
    }
    if (shakeStore == nullptr)
        return result;

    SharedVisualShapes shake = query.shakeBasisVersion != 0 ? shakeStore->get (query.shakeBasisVersion) : nullptr;
    // Amplitudes past the snapshot's last mode have no shape to draw. With modeCount 30 and a
    // nonzero amplitude at index 35, the snapshot is rejected as a whole rather than drawn in
    // part.
    if (shake != nullptr && shake->modeCount < SheetVisualShapes::modeCapacity && query.shakeAmplitudes != nullptr)
        for (int k = std::max (shake->modeCount, 0); k < SheetVisualShapes::modeCapacity; ++k)
            if (! (query.shakeAmplitudes[k] == 0.0)) // a NaN is not 0 either
            {
                shake = nullptr;
                break;
            }
    if (shake != nullptr && shake->kind == 1)
    {
        // The store drops a snapshot after two further publishes; the pin keeps this one findable
        // by version while the views still ask for it.
        shakeStore->pin (shake);
        result.shake = std::move (shake);
    }
    else
        shakeStore->pin (nullptr);
    return result;
}

// amplitudes must hold at least modeCount values; only its null case is checked.
double visualNodeDisplacement (const SheetVisualShapes& shapes, const double* amplitudes, int i, int j)
{
    if (shapes.grids == nullptr || amplitudes == nullptr || i < 0 || j < 0 || i >= shapes.gridNx || j >= shapes.gridNy)
        return 0.0;
    const std::vector<float>& g = *shapes.grids;
    const size_t nodes = (size_t) shapes.gridNx * (size_t) shapes.gridNy;
    const size_t node = (size_t) j * (size_t) shapes.gridNx + (size_t) i;
    double sum = 0.0;
    for (size_t k = 0; k < (size_t) std::max (shapes.modeCount, 0); ++k)
    {
        const size_t at = (k * nodes + node) * 3;
        // Ends the sum at the first mode a short grid vector does not reach.
        if (at >= g.size())
            break;
        sum += amplitudes[k] * (double) g[at];
    }
    return sum;
}

double visualDisplacementAt (const SheetVisualShapes& shapes, const double* amplitudes, double u, double v)
{
    if (shapes.grids == nullptr || shapes.gridNx < 2 || shapes.gridNy < 2 || amplitudes == nullptr)
        return 0.0;
    auto cell = [] (double t, int n, int& index, double& frac)
    {
        t = std::isfinite (t) ? std::clamp (t, 0.0, 1.0) : 0.0;
        const double f = (n - 1) * t;
        // The cap matters at the far edge: with n = 65, t = 1 gives f = 64, so index becomes 63
        // and frac 1, keeping index + 1 on the grid.
        index = std::min (n - 2, (int) std::floor (f));
        frac = f - index;
    };
    int i0 = 0, j0 = 0;
    double tx = 0.0, ty = 0.0;
    cell (u, shapes.gridNx, i0, tx);
    cell (v, shapes.gridNy, j0, ty);

    double sum = 0.0;
    for (int q = 0; q < 2; ++q)
        for (int p = 0; p < 2; ++p)
        {
            const double weight = (p ? tx : 1.0 - tx) * (q ? ty : 1.0 - ty);
            // Skipping zero weights saves a sum over the modes per node; a point exactly on a node
            // needs one sum instead of four.
            if (weight != 0.0)
                sum += weight * visualNodeDisplacement (shapes, amplitudes, i0 + p, j0 + q);
        }
    return sum;
}

void accumulateVisualFields (const SheetVisualShapes& shapes, const double* amplitudes, std::vector<double>* w,
                             std::vector<double>* dwdx, std::vector<double>* dwdy)
{
    const size_t nodes = (size_t) std::max (shapes.gridNx, 0) * (size_t) std::max (shapes.gridNy, 0);
    // Sized and zeroed before the early return, so a caller without grids or amplitudes still gets
    // fields of the right length.
    for (std::vector<double>* field : { w, dwdx, dwdy })
        if (field != nullptr)
            field->assign (nodes, 0.0);
    if (shapes.grids == nullptr || amplitudes == nullptr)
        return;
    const std::vector<float>& g = *shapes.grids;
    // Counts only modes whose block is complete: a 65 x 129 grid takes 25,155 floats per mode. The
    // test for zero nodes prevents a division by zero.
    const size_t modes = std::min ((size_t) std::max (shapes.modeCount, 0), nodes == 0 ? 0 : g.size() / (nodes * 3));
    for (size_t k = 0; k < modes; ++k)
    {
        const double a = amplitudes[k];
        const float* src = g.data() + k * nodes * 3;
        for (size_t n = 0; n < nodes; ++n)
        {
            if (w != nullptr)
                (*w)[n] += a * src[n * 3];
            if (dwdx != nullptr)
                (*dwdx)[n] += a * src[n * 3 + 1];
            if (dwdy != nullptr)
                (*dwdy)[n] += a * src[n * 3 + 2];
        }
    }
}

} // namespace kestrilon::sheet
