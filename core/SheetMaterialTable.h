#pragma once

namespace kestrilon
{

/** One metal of the instrument. */
struct SheetMaterial
{
    const char* name;
    double youngsModulus; // Pa
    double density;       // kg/m^3
    double poissonRatio;
    double lossFactor;    // structural loss factor eta
};

constexpr int sheetMaterialCount = 7;

/** The instrument's seven metals, in the order of the `material` choice parameter. */
constexpr SheetMaterial SheetMaterialTable[sheetMaterialCount] = {
    { "Steel",     2.0e11,  7850.0, 0.30, 0.0002 },
    { "Brass",     1.0e11,  8500.0, 0.34, 0.0005 },
    { "Bronze",    1.1e11,  8800.0, 0.34, 0.0003 },
    { "Aluminium", 6.9e10,  2700.0, 0.33, 0.0001 },
    { "Copper",    1.17e11, 8960.0, 0.34, 0.002 },
    { "Zinc",      1.08e11, 7140.0, 0.25, 0.003 },
    { "Titanium",  1.16e11, 4506.0, 0.32, 0.00013 },
};

/** The row for a material number, clamped to the table (below 0 gives 0, past the end the last). */
constexpr const SheetMaterial& sheetMaterial (int index)
{
    return SheetMaterialTable[index < 0 ? 0 : (index >= sheetMaterialCount ? sheetMaterialCount - 1 : index)];
}

} // namespace kestrilon
