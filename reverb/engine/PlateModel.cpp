/*
 * Resets a caller's plate model by assigning one field after another; the values repeat the
 * struct's default initialisers, so the two must be changed together.
 */
#include "reverb/engine/PlateModel.h"

namespace kestrilon
{

void initPlateModel (PlateModel& model)
{
    model.modeCount = 0;
    model.generation = 0;
    model.plateCount = 4;
    model.gain = 1.0f;
    model.crossovers = { 250.0f, 1000.0f, 4000.0f };
    model.modes.fill (PlateModeEntry());
    model.waterCentre.fill (0.0f);
    model.waterShifted.fill (0.0f);
    model.modeI.fill (0);
    model.modeJ.fill (0);
    model.modeBand.fill (0);
    model.bandGeometry.fill (PlateBandGeometry());
}

} // namespace kestrilon
