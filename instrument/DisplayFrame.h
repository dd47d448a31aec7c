#pragma once

#include "sheet/engine/ModeSnapshotRing.h"
#include "sheet/snapshots/SheetVisualShapes.h"

namespace kestrilon
{

/** One animated picture of the ringing sheet, as the sheet view frame hands it to the mode display:
    a copy of the engine's mode snapshot whose two amplitude arrays hold the animated amplitudes,
    and the mode shapes that belong to it. Set A are the sheet model's modes (the worker's shapes),
    set B the shake model's (the shake compile thread's shapes). Message thread. */
struct DisplayFrame
{
    static constexpr double sheetGain = 1.39720495335; // display gain of set A
    static constexpr double shakeGain = 1.35049519253; // display gain of set B

    /** A zeroed snapshot whose last strike kind is -1, no shapes, the two gains, saturation on. */
    DisplayFrame();

    sheet::SheetModeSnapshot snapshot;
    sheet::SharedVisualShapes shapesA;
    sheet::SharedVisualShapes shapesB;
    double gainA = sheetGain;
    double gainB = shakeGain;
    bool saturate = true;
};

/** Drops shapes that do not belong to the frame's snapshot: set A unless it is a sheet model's
    (kind 0) of the snapshot's model version and mode count; set B unless the snapshot names an
    engine-shapes id and the shapes are a shake model's (kind 1) of that id. */
void enforceDisplayFrameInvariant (DisplayFrame& frame);

} // namespace kestrilon
