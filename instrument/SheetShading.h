#pragma once

#include "sheet/snapshots/SheetVisualShapes.h"

#include <juce_graphics/juce_graphics.h>

#include <vector>

namespace kestrilon
{

/** Size of the shading image: one pixel per 6 px of the sheet rectangle, 2..33 columns along the
    width and 2..65 rows along the height. Non-finite sizes give the smallest image. */
struct ShadingImageSize
{
    int cols = 2;
    int rows = 2;
};

ShadingImageSize shadingImageSize (juce::Rectangle<float> sheetRectangle);

/** The grid node (0..n - 1) that the shading image's pixel `pixel` of `pixels` reads from a shape
    grid of n nodes along that side. */
int shadingGridNode (int pixel, int pixels, int n);

/** A mode set's summed displacement and slopes at the nodes the shading image reads: row i,
    column j at i * cols + j. Empty when the set has no shapes or an empty grid. */
struct ShadingField
{
    int cols = 0;
    int rows = 0;
    std::vector<double> displacement, slopeX, slopeY;

    bool empty() const { return displacement.empty(); }
    void clear();
};

/** A mode set's shape values (w, dw/dx, dw/dy of every mode) at only the cols x rows grid nodes
    the shading image reads, copied out of the shapes' grid once: mode k, image row i, column j at
    ((k * rows + i) * cols + j) * 3. A push then reads about a thirtieth of the grid, from one
    small block, instead of the whole grid of every mode. */
struct ShadingNodes
{
    sheet::SharedVisualShapes shapes; // the shapes the values were taken from
    int cols = 0;
    int rows = 0;
    int modes = 0;
    std::vector<float> values;

    bool matches (const sheet::SharedVisualShapes& s, int c, int r) const
    {
        return s == shapes && c == cols && r == rows;
    }
    void clear();
};

/** Copies the shapes' values at the shading image's nodes (reusing the storage). Message thread;
    allocates when the size grows. */
void gatherShadingNodes (const sheet::SharedVisualShapes& shapes, int cols, int rows, ShadingNodes& nodes);

/** The amplitude-weighted sums of the modes' displacement and slopes at the gathered nodes. The
    same values, to the bit, as accumulateVisualFields over the whole grid at those nodes (each
    node sums the modes in the same order). An empty field when the shapes have no usable grid. */
void sampleShadingField (const ShadingNodes& nodes, const double* amplitudes, ShadingField& field);

/** Both steps at once, for one-off use. */
void sampleShadingField (const sheet::SheetVisualShapes& shapes, const double* amplitudes, int cols, int rows,
                         ShadingField& field);

/** The same field taken from accumulateVisualFields over the whole grid: the reference the
    shortcut above must match. */
void sampleShadingFieldFromFullGrid (const sheet::SheetVisualShapes& shapes, const double* amplitudes, int cols,
                                     int rows, ShadingField& field);

/** How much steeper than the displayed displacement the shading draws the sheet's surface.
    The fields are the real motion in metres (times the frame's display gains of about 1.4): a
    steel sheet struck hard tilts by about 0.1, which lit as it stands moves the shading by a grey
    level or two. The saturation must keep acting on that displacement (a gain on both would
    flatten the whole sheet long before it lit up), so only the slopes are steepened: a hard
    strike on the default sheet then just reaches the dark end of the ramp at its steepest points,
    and a soft one (velocity 0.4) about a third of the way. The frame's quiet-tick bound stays on
    the displacement: it is loose enough that a decaying sheet already shows flat when it stops
    being pushed. */
constexpr double shadingReliefGain = 12.0;

/** Shades the image (cols x rows of the fields, RGB) as a surface lit from a fixed direction:
    each pixel adds every non-empty field times its gain, soft-limits the displacement at 0.08 of
    the sheet height (metres), which flattens the slopes of saturated points, and blends from dark
    to light by the brightness. Null or empty fields contribute nothing. */
void shadeSheetImage (juce::Image& image, const ShadingField* const* fields, const double* gains, int fieldCount,
                      double sheetHeight, juce::Colour dark, juce::Colour light);

/** The brightness 0..1 of the surface with displacement d and slopes sx, sy (gains applied),
    its slopes steepened by shadingReliefGain. */
double sheetShade (double d, double sx, double sy, double sheetHeight);

} // namespace kestrilon
