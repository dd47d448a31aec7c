/*
 * Fills, compares and reads the plain records around a model build. Settings become a parameter
 * record, two comparisons tell whether records differ at all or only in ways that keep the modes,
 * and a finished model's damping rates are summed by the held flags.
 */
#include "sheet/model/SheetModel.h"

#include "core/SheetMaterialTable.h"

#include <algorithm>
#include <iterator>

namespace kestrilon::sheet
{

SheetModel::SheetModel()
{
    // The in-class initialiser leaves zeros, and 0 is a valid Ritz index, so the entries need -1
    // to read as unused.
    std::fill (std::begin (lowEigenIndex), std::end (lowEigenIndex), -1);
}

SheetModelParams makeSheetModelParams (const kestrilon::SheetSettings& settings, double sampleRate)
{
    SheetModelParams p;
    p.width = settings.width;
    p.height = settings.height;
    p.mounting = settings.mounting;
    p.material = std::clamp (settings.material, 0, kestrilon::sheetMaterialCount - 1);
    p.thickness = settings.thickness;
    p.damping = settings.damping;
    p.strikeX = settings.strikeX;
    p.strikeY = settings.strikeY;
    p.pickupLX = settings.pickupLX;
    p.pickupLY = settings.pickupLY;
    p.pickupRX = settings.pickupRX;
    p.pickupRY = settings.pickupRY;
    p.sampleRate = sampleRate;
    p.useMaterialLoss = 1;
    p.longDecay = 1;
    p.version = 0;
    return p;
}

bool sameSheetModelParams (const SheetModelParams& a, const SheetModelParams& b)
{
    return sameModalLayout (a, b)
        && a.damping == b.damping
        && a.useMaterialLoss == b.useMaterialLoss
        && a.longDecay == b.longDecay
        && a.strikeX == b.strikeX && a.strikeY == b.strikeY
        && a.pickupLX == b.pickupLX && a.pickupLY == b.pickupLY
        && a.pickupRX == b.pickupRX && a.pickupRY == b.pickupRY;
}

bool sameModalLayout (const SheetModelParams& a, const SheetModelParams& b)
{
    return a.width == b.width && a.height == b.height
        && a.mounting == b.mounting && a.material == b.material
        && a.thickness == b.thickness && a.sampleRate == b.sampleRate;
}

double dampingExtraDecay (const SheetModel& model, int m, int flags)
{
    // The flags add up: 3 gives palm plus pinch, 0 gives 0. m is not range-checked and must be
    // below modeCount(), since later entries may be left from an earlier build.
    double d = 0.0;
    if ((flags & 1) != 0)
        d += model.palmDamping[m];
    if ((flags & 2) != 0)
        d += model.pinchDamping[m];
    return d;
}

} // namespace kestrilon::sheet
