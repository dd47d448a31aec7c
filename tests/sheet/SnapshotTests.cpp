// Mode-shape snapshots for the views: grid sizes, sampled shapes against a direct evaluation of the
// basis, grid sharing, the versioned store with its pin, the selection rules and the queries.
#include "sheet/shake/ShakeModelCompiler.h"
#include "sheet/model/SheetModelBuilder.h"
#include "sheet/snapshots/SheetVisualShapes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <vector>

using namespace kestrilon::sheet;

namespace
{
// Compares sampled mode shapes with values computed independently, then checks how the stored
// shapes are kept and chosen. The fixture builds one sheet model, and buildVisualShapes samples
// its modes into one flat float array that holds displacement, x slope and y slope for each node;
// directShape gives the reference from the same basis, so the builder has to stay alive as long as
// the tests use it. The store and selection tests work on bare records without grids, since
// version, kind and mode count decide there. The last test takes the same route from a compiled
// shake model.
const double notANumber = std::numeric_limits<double>::quiet_NaN();

/** Shape of mode k of a model, evaluated straight from the basis at (x, y) metres: displacement
    (order 0) or the x or y slope (xOrder / yOrder 1), times the modal scale. */
double directShape (const SheetModalBasis& basis, const SheetModel& model, int k, double x, double y, int xOrder,
                    int yOrder)
{
    // A negative eigen index marks an analytic mode, which is simply the product of two beam
    // functions. Other modes are sums over the whole basis: the beam functions of each axis are
    // evaluated once at the point and projectModeAtPoint combines them with the eigenvector e. A
    // slope raises the order on one axis only, so the x slope is X' times Y.
    const int e = model.modeEigenIndex[k];
    if (e < 0)
        return model.modalScale * beamFunction (basis.freeBeams, model.modeXIndex[k], basis.lengthX, x, xOrder)
               * beamFunction (basis.freeBeams, model.modeYIndex[k], basis.lengthY, y, yOrder);
    std::vector<double> X ((size_t) basis.basisNx), Y ((size_t) basis.basisNy);
    for (int i = 0; i < basis.basisNx; ++i)
        X[(size_t) i] = beamFunction (basis.freeBeams, i, basis.lengthX, x, xOrder);
    for (int j = 0; j < basis.basisNy; ++j)
        Y[(size_t) j] = beamFunction (basis.freeBeams, j, basis.lengthY, y, yOrder);
    return model.modalScale * projectModeAtPoint (basis, e, X.data(), Y.data());
}

/** The default sheet built once, and a second build that differs only in damping. */
class SnapshotDefaultSheet : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        builder = new SheetModelBuilder();
        model = new SheetModel();
        SheetModelParams p = makeSheetModelParams (kestrilon::SheetSettings {}, 48000.0);
        // An arbitrary number that has to come out again as the version of the shapes; the sharing
        // test continues with 8 and 9.
        p.version = 7;
        ok = buildSheetModel (*builder, p, *model, nullptr);
        // Passing no predecessor forces freshly sampled grids, which the sharing test later offers
        // for reuse. If the model build failed, shapes stays null and the tests stop at their
        // check of ok.
        if (ok)
            shapes = buildVisualShapes (*builder->basis(), *model, nullptr);
    }
    static void TearDownTestSuite()
    {
        // The shared pointer is static, so without this reset the grids would live on until the
        // program exits.
        shapes.reset();
        delete model;
        delete builder;
    }
    static inline SheetModelBuilder* builder = nullptr;
    static inline SheetModel* model = nullptr;
    static inline bool ok = false;
    static inline SharedVisualShapes shapes;
};

// Leaves the grids unset, so these records suit lookups and selection but not the field queries.
std::shared_ptr<SheetVisualShapes> plainShapes (int kind, int version, int modeCount)
{
    auto s = std::make_shared<SheetVisualShapes>();
    s->kind = kind;
    s->version = version;
    s->modeCount = modeCount;
    return s;
}
} // namespace

TEST (SnapshotGrid, Sizes)
{
    struct Case
    {
        double w, h;
        int nx, ny;
    };
    // The longer side gets 129 nodes and the shorter one lround(128 * short / long) + 1, with 2 as
    // the least. For 2.0 x 0.2 that is 12.8, rounded to 13, plus 1 = 14; for 2.0 x 0.001 it would
    // be 1 and is raised to 2. A side of NaN or 0 gives 65 x 129, the same grid as 0.6 x 1.2.
    for (const Case& c : { Case { 0.6, 1.2, 65, 129 }, Case { 2.0, 0.2, 129, 14 }, Case { 1.0, 1.0, 129, 129 },
                           Case { notANumber, 1.0, 65, 129 }, Case { 0.0, 1.0, 65, 129 }, Case { 2.0, 0.001, 129, 2 },
                           Case { 0.2, 2.0, 14, 129 } })
    {
        const VisualGridSize g = visualGridSize (c.w, c.h);
        EXPECT_EQ (g.nx, c.nx) << c.w << " x " << c.h;
        EXPECT_EQ (g.ny, c.ny) << c.w << " x " << c.h;
    }
}

TEST_F (SnapshotDefaultSheet, FieldsAndGridsMatchTheBasis)
{
    ASSERT_TRUE (ok);
    ASSERT_NE (shapes, nullptr);
    const SheetVisualShapes& s = *shapes;
    const SheetModalBasis& basis = *builder->basis();
    EXPECT_EQ (s.kind, 0);
    EXPECT_EQ (s.version, 7);
    EXPECT_EQ (s.modeCount, 48);
    EXPECT_EQ (s.gridNx, 65);
    EXPECT_EQ (s.gridNy, 129);
    EXPECT_EQ (s.basisVersion, model->basisVersion);
    EXPECT_EQ (s.shapeScale, model->modalScale);
    EXPECT_FALSE (s.gridsShared);
    EXPECT_GT (s.buildMilliseconds, 0.0);
    ASSERT_NE (s.grids, nullptr);
    // Three floats for each node of each mode, 1207440 in total.
    ASSERT_EQ (s.grids->size(), (size_t) 48 * 65 * 129 * 3);
    for (int k = 0; k < 48; ++k)
    {
        EXPECT_EQ (s.frequencyHz[k], model->lowFrequencyHz[k]);
        EXPECT_EQ (s.eigenIndex[k], model->modeEigenIndex[k]);
    }

    // Every tenth node of a few modes, value and both slopes, against the basis evaluated directly.
    const std::vector<float>& g = *s.grids;
    // The columns run from 0 to 64 in steps of 8 and so include both edges; the rows stop at 120
    // of 128. The modes include the first and the last one stored.
    for (int k : { 0, 1, 17, 47 })
        for (int j = 0; j < s.gridNy; j += 10)
            for (int i = 0; i < s.gridNx; i += 8)
            {
                const double x = (double) i / (s.gridNx - 1) * s.lengthX, y = (double) j / (s.gridNy - 1) * s.lengthY;
                // Modes are the outermost index, then rows, then columns, with three values per
                // node. Mode 1 therefore starts at 129 * 65 * 3 = 25155.
                const size_t at = (((size_t) k * s.gridNy + (size_t) j) * s.gridNx + (size_t) i) * 3;
                const double w = directShape (basis, *model, k, x, y, 0, 0);
                const double dx = directShape (basis, *model, k, x, y, 1, 0);
                const double dy = directShape (basis, *model, k, x, y, 0, 1);
                // The tolerance is absolute near zero and relative for large values, so nodes
                // close to a nodal line do not demand more precision than the stored floats can
                // give.
                EXPECT_NEAR (g[at], w, 1e-5 * (1.0 + std::abs (w))) << k << " " << i << " " << j;
                EXPECT_NEAR (g[at + 1], dx, 1e-5 * (1.0 + std::abs (dx))) << k << " " << i << " " << j;
                EXPECT_NEAR (g[at + 2], dy, 1e-5 * (1.0 + std::abs (dy))) << k << " " << i << " " << j;
            }
}

TEST_F (SnapshotDefaultSheet, QueriesAgainstADirectEvaluation)
{
    ASSERT_TRUE (ok);
    const SheetVisualShapes& s = *shapes;
    const SheetModalBasis& basis = *builder->basis();
    std::vector<double> a ((size_t) s.modeCount);
    // Amplitudes of mixed size and sign, 1, 0.382, 0.057 and so on, make the sum depend on many
    // modes at once, so a mode that is skipped, swapped or given the wrong sign changes the
    // result.
    for (size_t k = 0; k < a.size(); ++k)
        a[k] = std::cos (0.7 * (double) k) / (1.0 + (double) k);

    auto direct = [&] (double x, double y, int xOrder, int yOrder)
    {
        double sum = 0.0;
        for (int k = 0; k < s.modeCount; ++k)
            sum += a[(size_t) k] * directShape (basis, *model, k, x, y, xOrder, yOrder);
        return sum;
    };

    std::vector<double> w, dwdx, dwdy;
    // The three fields come back as separate arrays with one value per node, so the index n below
    // has no factor 3, unlike the index into the grids.
    accumulateVisualFields (s, a.data(), &w, &dwdx, &dwdy);
    ASSERT_EQ (w.size(), (size_t) (s.gridNx * s.gridNy));
    ASSERT_EQ (dwdy.size(), w.size());
    // The rows 3, 28, ... reach 128, the last one, where v is exactly 1. The query has no cell
    // beyond it and must still return the node's value.
    for (int j = 3; j < s.gridNy; j += 25)
        for (int i = 2; i < s.gridNx; i += 13)
        {
            const double x = (double) i / (s.gridNx - 1) * s.lengthX, y = (double) j / (s.gridNy - 1) * s.lengthY;
            const size_t n = (size_t) (j * s.gridNx + i);
            const double expected = direct (x, y, 0, 0);
            EXPECT_NEAR (w[n], expected, 1e-4 * (1.0 + std::abs (expected)));
            EXPECT_NEAR (dwdx[n], direct (x, y, 1, 0), 1e-3 * (1.0 + std::abs (dwdx[n])));
            EXPECT_NEAR (dwdy[n], direct (x, y, 0, 1), 1e-3 * (1.0 + std::abs (dwdy[n])));
            // At a node the bilinear query is the node itself.
            const double u = (double) i / (s.gridNx - 1), v = (double) j / (s.gridNy - 1);
            EXPECT_NEAR (visualDisplacementAt (s, a.data(), u, v), w[n], 1e-9 * (1.0 + std::abs (w[n])));
            EXPECT_NEAR (visualNodeDisplacement (s, a.data(), i, j), w[n], 1e-9 * (1.0 + std::abs (w[n])));
        }

    // Between nodes: the bilinear blend of the four corners, and close to the true shape on a fine grid.
    const double u = 0.4321, v = 0.6789;
    // With 64 by 128 cells, u = 0.4321 gives fx = 27.6544 and v = 0.6789 gives fy = 86.8992: cell
    // (27, 86) with weights 0.6544 and 0.8992 towards the next column and row.
    const double fx = (s.gridNx - 1) * u, fy = (s.gridNy - 1) * v;
    const int i0 = (int) fx, j0 = (int) fy;
    const double tx = fx - i0, ty = fy - j0;
    auto node = [&] (int i, int j) { return w[(size_t) (j * s.gridNx + i)]; };
    const double blend = (1 - tx) * (1 - ty) * node (i0, j0) + tx * (1 - ty) * node (i0 + 1, j0)
                         + (1 - tx) * ty * node (i0, j0 + 1) + tx * ty * node (i0 + 1, j0 + 1);
    const double at = visualDisplacementAt (s, a.data(), u, v);
    EXPECT_NEAR (at, blend, 1e-9 * (1.0 + std::abs (blend)));
    // Magnitude of the field around the cell, taken from two opposite corners; the small constant
    // keeps the tolerance above zero. The blend is only an approximation of the curved shape
    // between nodes, so 5 percent of this is allowed, while the comparison with the blend itself
    // is tight.
    const double scale = std::abs (node (i0, j0)) + std::abs (node (i0 + 1, j0 + 1)) + 1e-12;
    EXPECT_NEAR (at, direct (u * s.lengthX, v * s.lengthY, 0, 0), 0.05 * scale);

    // Edges: u = 1 uses the last cell at its far side, NaN the first column; out of range clamps.
    EXPECT_NEAR (visualDisplacementAt (s, a.data(), 1.0, v), visualDisplacementAt (s, a.data(), 7.0, v), 0.0);
    const double lastColumn = (1 - ty) * node (s.gridNx - 1, j0) + ty * node (s.gridNx - 1, j0 + 1);
    EXPECT_NEAR (visualDisplacementAt (s, a.data(), 1.0, v), lastColumn, 1e-9 * (1.0 + std::abs (lastColumn)));
    const double firstColumn = (1 - ty) * node (0, j0) + ty * node (0, j0 + 1);
    EXPECT_NEAR (visualDisplacementAt (s, a.data(), notANumber, v), firstColumn, 1e-9 * (1.0 + std::abs (firstColumn)));
    EXPECT_EQ (visualDisplacementAt (s, a.data(), -3.0, v), visualDisplacementAt (s, a.data(), 0.0, v));
    EXPECT_EQ (visualDisplacementAt (s, nullptr, 0.5, 0.5), 0.0);

    // Only w asked for; no amplitudes gives zeroed fields of the grid's size.
    std::vector<double> onlyW { 1.0, 2.0 };
    accumulateVisualFields (s, nullptr, &onlyW);
    EXPECT_EQ (onlyW.size(), w.size());
    EXPECT_EQ (onlyW[0], 0.0);
}

TEST_F (SnapshotDefaultSheet, GridsAreSharedWhenOnlyDecaysOrGainsChange)
{
    ASSERT_TRUE (ok);
    SheetModelParams p = model->params;
    SheetModel* other = new SheetModel();
    std::unique_ptr<SheetModel> owner (other);

    // Damping changes neither the basis nor the modal scale, so the new record gets its own
    // version but points to the very same grids, and its build time is 0 because nothing was
    // sampled.
    p.damping = 1;
    p.version = 8;
    ASSERT_TRUE (buildSheetModel (*builder, p, *other, nullptr));
    const SharedVisualShapes damped = buildVisualShapes (*builder->basis(), *other, shapes);
    EXPECT_EQ (damped->version, 8);
    EXPECT_TRUE (damped->gridsShared);
    EXPECT_EQ (damped->grids, shapes->grids);
    EXPECT_EQ (damped->buildMilliseconds, 0.0);

    // The modal scale is multiplied into the stored samples, so a changed scale needs new grids
    // even though the basis is the same.
    p.thickness = 0.8; // same basis, other scale
    p.version = 9;
    ASSERT_TRUE (buildSheetModel (*builder, p, *other, nullptr));
    const SharedVisualShapes thicker = buildVisualShapes (*builder->basis(), *other, damped);
    EXPECT_FALSE (thicker->gridsShared);
    EXPECT_NE (thicker->grids, damped->grids);

    // A model with 10 modes, and one with none.
    SheetModel& few = *other;
    // Lowering the count on the finished model is enough to get a short record. The grids shrink
    // to ten modes, while the fixed arrays keep 48 entries whose unused ones read -1 or 0.
    few.lowCount = 10;
    const SharedVisualShapes ten = buildVisualShapes (*builder->basis(), few, nullptr);
    EXPECT_EQ (ten->modeCount, 10);
    for (int k = 10; k < 48; ++k)
    {
        EXPECT_EQ (ten->eigenIndex[k], -1);
        EXPECT_EQ (ten->xIndex[k], -1);
        EXPECT_EQ (ten->frequencyHz[k], 0.0f);
    }
    EXPECT_EQ (ten->grids->size(), (size_t) 10 * ten->gridNx * ten->gridNy * 3);
    few.lowCount = 0;
    const SharedVisualShapes none = buildVisualShapes (*builder->basis(), few, nullptr);
    EXPECT_EQ (none->modeCount, 0);
    // A model without modes yields an empty array rather than a null pointer, so a reader may look
    // at the size without checking the pointer first.
    ASSERT_NE (none->grids, nullptr);
    EXPECT_TRUE (none->grids->empty());
}

TEST (SnapshotSampling, AnalyticModesAreBeamProducts)
{
    const double W = 0.5, H = 0.8;
    // A null first member means that the mode has no coefficients, so its shape must come from the
    // two beam indices alone.
    const std::vector<ModeShapeRef> refs { { nullptr, 7, 3 }, { nullptr, 2, 9 } };
    const int gx = 9, gy = 5;
    const std::vector<float> g = sampleModeShapes (true, W, H, 4, 4, refs, 2.0, gx, gy);
    ASSERT_EQ (g.size(), (size_t) 2 * gx * gy * 3);
    for (size_t k = 0; k < refs.size(); ++k)
        for (int j = 0; j < gy; ++j)
            for (int i = 0; i < gx; ++i)
            {
                const double x = i * W / (gx - 1), y = j * H / (gy - 1);
                const int l = refs[k].xIndex, m = refs[k].yIndex;
                const float* n = &g[((k * gy + (size_t) j) * gx + (size_t) i) * 3];
                EXPECT_NEAR (n[0], 2.0 * beamFunction (true, l, W, x, 0) * beamFunction (true, m, H, y, 0), 1e-5);
                // These tolerances are absolute, and slopes are larger numbers than displacements
                // because each derivative brings in a factor of mode number over length, hence ten
                // times the margin used for the value.
                EXPECT_NEAR (n[1], 2.0 * beamFunction (true, l, W, x, 1) * beamFunction (true, m, H, y, 0), 1e-4);
                EXPECT_NEAR (n[2], 2.0 * beamFunction (true, l, W, x, 0) * beamFunction (true, m, H, y, 1), 1e-4);
            }
}

TEST (SnapshotStore, NewestPreviousAndPin)
{
    VisualShapesStore store;
    EXPECT_EQ (store.get (1), nullptr);
    const auto v1 = plainShapes (0, 1, 5), v2 = plainShapes (0, 2, 5), v3 = plainShapes (0, 3, 5);
    store.publish (v1);
    store.publish (v2);
    store.publish (v3);
    // The store keeps the newest record and the one before it, so the third publication pushes out
    // version 1.
    EXPECT_EQ (store.get (1), nullptr);
    EXPECT_EQ (store.get (2), v2);
    EXPECT_EQ (store.get (3), v3);

    VisualShapesStore pinned;
    pinned.publish (v1);
    pinned.pin (v1);
    pinned.pin (v1); // pinning the pinned one changes nothing
    pinned.publish (v2);
    pinned.publish (v3);
    EXPECT_EQ (pinned.get (1), v1);
    // Version 1 was neither the newest nor the previous record any more and was found through the
    // pin alone, so clearing the pin removes it at once.
    pinned.pin (nullptr);
    EXPECT_EQ (pinned.get (1), nullptr);

    // What a lookup returned outlives the store's interest in it.
    std::weak_ptr<const SheetVisualShapes> gone;
    {
        VisualShapesStore s;
        auto v = plainShapes (0, 4, 1);
        gone = v;
        // Moving v gives up the test's own reference. After the two later publications the store
        // has let go of version 4 as well, so held is its sole owner, and the weak pointer expires
        // when the block ends.
        s.publish (std::move (v));
        const SharedVisualShapes held = s.get (4);
        s.publish (plainShapes (0, 5, 1));
        s.publish (plainShapes (0, 6, 1));
        EXPECT_FALSE (gone.expired());
        EXPECT_EQ (held->version, 4);
    }
    EXPECT_TRUE (gone.expired());
}

TEST (SnapshotSelection, SheetAndShakeRules)
{
    VisualShapesStore worker, shake;
    worker.publish (plainShapes (0, 11, 48));
    const auto shake30 = plainShapes (1, 3, 30);
    shake.publish (shake30);

    double amplitudes[48] = {};
    VisualShapeQuery q;
    q.snapshotId = 0;
    q.modelVersion = 11;
    q.modeCount = 48;
    q.shakeBasisVersion = 3;
    // The query keeps a pointer to the array, so later changes to amplitudes[35] reach the
    // selection without setting q again.
    q.shakeAmplitudes = amplitudes;

    VisualShapeSelection none = selectVisualShapes (q, &worker, &shake);
    EXPECT_EQ (none.sheet, nullptr); // no snapshot yet
    EXPECT_EQ (none.shake, nullptr);

    q.snapshotId = 1;
    // A successful selection also pins the shake shapes it returns. That is why version 3 can
    // still be found after versions 4 and 5 have taken both regular places.
    VisualShapeSelection both = selectVisualShapes (q, &worker, &shake);
    ASSERT_NE (both.sheet, nullptr);
    EXPECT_EQ (both.shake, shake30);
    // Pinned: still found after two newer publications.
    shake.publish (plainShapes (1, 4, 30));
    shake.publish (plainShapes (1, 5, 30));
    EXPECT_EQ (shake.get (3), shake30);

    q.modeCount = 12; // the ringing model has 12 low modes, the stored shapes 48
    EXPECT_EQ (selectVisualShapes (q, &worker, &shake).sheet, nullptr);
    q.modeCount = 48;

    // Index 35 lies past the 30 stored shapes, so an amplitude there shows that the snapshot
    // belongs to another shake model. NaN has to count as nonzero too. The sheet shapes are judged
    // separately and are still returned.
    for (double stray : { 0.001, notANumber })
    {
        amplitudes[35] = stray; // beyond the 30 shapes: they are not the shapes of this shake model
        const VisualShapeSelection s = selectVisualShapes (q, &worker, &shake);
        EXPECT_NE (s.sheet, nullptr);
        EXPECT_EQ (s.shake, nullptr);
        EXPECT_EQ (shake.get (3), nullptr); // the pin was cleared
        // Restores the pin that the refusal cleared. The next round needs it, and so does the
        // check after the loop, where basis version 0 has to clear it again.
        shake.pin (shake30);
    }
    amplitudes[35] = 0.0;

    q.shakeBasisVersion = 0;
    EXPECT_EQ (selectVisualShapes (q, &worker, &shake).shake, nullptr);
    EXPECT_EQ (shake.get (3), nullptr);

    // A kind-0 record in the shake store is not shake shapes; a kind-1 record in the worker's is not sheet shapes.
    VisualShapesStore wrongShake, wrongWorker;
    wrongShake.publish (plainShapes (0, 9, 48));
    wrongWorker.publish (plainShapes (1, 11, 48));
    // Version, mode count and amplitudes all fit these two records, so the kind is the one thing
    // left that can cause the refusal.
    q.shakeBasisVersion = 9;
    const VisualShapeSelection wrong = selectVisualShapes (q, &wrongWorker, &wrongShake);
    EXPECT_EQ (wrong.sheet, nullptr);
    EXPECT_EQ (wrong.shake, nullptr);
}

TEST (SnapshotEngineShapes, FromACompiledShakeModel)
{
    ShakeBasisCache cache;
    ShakeModelParams p = makeShakeModelParams (kestrilon::SheetSettings {}, 48000.0);
    p.width = 0.3;
    p.height = 0.45;
    CompiledShakeModel compiled;
    ASSERT_TRUE (compileEngineModel (cache, p, compiled, nullptr));
    ASSERT_TRUE (compiled.valid);

    const SharedVisualShapes s = buildEngineVisualShapes (compiled, nullptr);
    ASSERT_NE (s, nullptr);
    EXPECT_EQ (s->kind, 1);
    EXPECT_EQ (s->version, compiled.basisVersion);
    EXPECT_EQ (s->modeCount, std::min (compiled.ritzCount, 48));
    EXPECT_EQ (s->shapeScale, 1.0);
    EXPECT_EQ (s->gridNy, 129);
    EXPECT_EQ (s->gridNx, 86); // lround(128 * 0.3 / 0.45) + 1
    for (int k = 0; k < s->modeCount; ++k)
    {
        // The compiled model holds angular frequencies in rad/s, the shapes hold Hz. Each stored
        // mode is its own eigenvector, hence eigen index k, and -1 says that it is no beam
        // product.
        EXPECT_NEAR (s->frequencyHz[k], compiled.ritzOmega[(size_t) k] / (2.0 * 3.14159265358979323846), 1e-3);
        EXPECT_EQ (s->eigenIndex[k], k);
        EXPECT_EQ (s->xIndex[k], -1);
    }

    // Node values against the compiler's own point evaluation.
    std::vector<double> ritz, high;
    // Rows 0 and 128 and columns 0 and 85 are the edges of the 86 x 129 grid, so corners, edges
    // and inner nodes are covered.
    for (int j : { 0, 40, 128 })
        for (int i : { 0, 31, 85 })
        {
            evaluateShapesAt (compiled, i * s->lengthX / (s->gridNx - 1), j * s->lengthY / (s->gridNy - 1), ritz, high);
            for (int k = 0; k < s->modeCount; k += 5)
            {
                const float g = (*s->grids)[(((size_t) k * s->gridNy + (size_t) j) * s->gridNx + (size_t) i) * 3];
                EXPECT_NEAR (g, ritz[(size_t) k], 1e-5 * (1.0 + std::abs (ritz[(size_t) k])));
            }
        }

    // Giving the first result as predecessor for the same compiled model must return the same
    // grids instead of sampling them again.
    const SharedVisualShapes again = buildEngineVisualShapes (compiled, s);
    EXPECT_TRUE (again->gridsShared);
    EXPECT_EQ (again->grids, s->grids);

    // A default-constructed model has not been compiled and gives no shapes at all. The copy below
    // still claims to be valid, but its eigenvectors are cut to 10 numbers, fewer than its mode
    // count needs, so it has to be refused before the sampling reads past their end.
    CompiledShakeModel inactive;
    EXPECT_EQ (buildEngineVisualShapes (inactive, nullptr), nullptr);
    CompiledShakeModel truncated = compiled;
    truncated.ritzVectors.resize (10);
    EXPECT_EQ (buildEngineVisualShapes (truncated, nullptr), nullptr);
}
