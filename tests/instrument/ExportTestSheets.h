#pragma once

#include "core/SheetSettings.h"

namespace kestrilon::test
{

/** A small free sheet for the export's tests: its model builds and renders quickly. */
inline SheetSettings smallSheet()
{
    SheetSettings s;
    s.width = 0.3;
    s.height = 0.4;
    s.thickness = 1.0;
    s.mounting = 3;
    return s;
}

} // namespace kestrilon::test
