/*
 * Computes a small shaded picture of the vibrating sheet. Mode shapes are first thinned to the
 * grid nodes the picture needs (gatherShadingNodes), which can be reused while shapes and size
 * stay the same. For each frame, sampleShadingField weights them with the mode amplitudes into
 * displacement and slopes, and shadeSheetImage mixes one or more such fields into pixel colours. A
 * field and the image must have the same size, or the field is ignored.
 */
#include "instrument/SheetShading.h"

#include <algorithm>
#include <cmath>

namespace kestrilon
{

namespace
{

// Also the length of the column table in gatherShadingNodes, so wider requests must be turned away
// there.
constexpr int maxCols = 33;
constexpr int maxRows = 65;

// One pixel per 6 units of length, within 2 and the limit: 120 gives 20, 300 gives 33 for columns,
// and 5 gives 2. A NaN or infinite length also gives 2; the test comes before the cast because
// converting such a float to int is undefined.
int pixelsFor (float length, int most)
{
    const float n = std::isfinite (length) ? std::clamp (length / 6.0f, 0.0f, (float) most) : 0.0f;
    return std::clamp ((int) n, 2, most);
}

bool fieldGridUsable (const sheet::SheetVisualShapes& shapes)
{
    return shapes.gridNx > 0 && shapes.gridNy > 0;
}

// assign zeroes old contents too, which the summing in sampleShadingField relies on when a field
// is reused.
void sizeField (ShadingField& field, int cols, int rows)
{
    const size_t n = (size_t) cols * (size_t) rows;
    field.cols = cols;
    field.rows = rows;
    field.displacement.assign (n, 0.0);
    field.slopeX.assign (n, 0.0);
    field.slopeY.assign (n, 0.0);
}

} // namespace

ShadingImageSize shadingImageSize (juce::Rectangle<float> r)
{
    return { pixelsFor (r.getWidth(), maxCols), pixelsFor (r.getHeight(), maxRows) };
}

// Maps a pixel's centre to a node from 0 to n - 1, rounding down. With 4 pixels over 9 nodes,
// pixel 0 gives 0.5 / 4 * 8 = 1 and pixel 3 gives 7.
int shadingGridNode (int pixel, int pixels, int n)
{
    return std::clamp ((int) (((double) pixel + 0.5) / (double) pixels * (double) (n - 1)), 0, n - 1);
}

void ShadingField::clear()
{
    cols = rows = 0;
    displacement.clear();
    slopeX.clear();
    slopeY.clear();
}

void ShadingNodes::clear()
{
    shapes.reset();
    cols = rows = modes = 0;
    values.clear();
}

void gatherShadingNodes (const sheet::SharedVisualShapes& shapes, int cols, int rows, ShadingNodes& nodes)
{
    // Holding the shared pointer keeps the shapes alive as long as the nodes refer to them. Shapes
    // and size are set even when the checks below stop the gathering; with modes at 0 the sampled
    // field is then flat.
    nodes.shapes = shapes;
    nodes.cols = cols;
    nodes.rows = rows;
    nodes.modes = 0;
    nodes.values.clear();
    if (shapes == nullptr || ! fieldGridUsable (*shapes) || cols <= 0 || rows <= 0 || cols > maxCols || rows > maxRows)
        return;
    if (shapes->grids == nullptr)
        return;

    const int nx = shapes->gridNx, ny = shapes->gridNy;
    const auto& g = *shapes->grids;
    const size_t gridNodes = (size_t) nx * (size_t) ny;
    // Limited by the data present, three floats per node and mode, so a mode count larger than the
    // grids hold cannot read past their end.
    const size_t modes = std::min ((size_t) std::max (shapes->modeCount, 0), g.size() / (gridNodes * 3));

    int columnNode[maxCols];
    for (int j = 0; j < cols; ++j)
        columnNode[j] = shadingGridNode (j, cols, nx);

    nodes.modes = (int) modes;
    nodes.values.resize (modes * (size_t) rows * (size_t) cols * 3);
    float* out = nodes.values.data();
    for (size_t k = 0; k < modes; ++k)
        for (int i = 0; i < rows; ++i)
        {
            // Grids are stored mode by mode, then row by row, with displacement, x slope and y
            // slope side by side per node. The output keeps that order, only with fewer nodes.
            const float* row = g.data() + (k * gridNodes + (size_t) shadingGridNode (i, rows, ny) * (size_t) nx) * 3;
            for (int j = 0; j < cols; ++j)
            {
                const float* node = row + (size_t) columnNode[j] * 3;
                *out++ = node[0];
                *out++ = node[1];
                *out++ = node[2];
            }
        }
}

void sampleShadingField (const ShadingNodes& nodes, const double* amplitudes, ShadingField& field)
{
    // Unusable shapes empty the field, so shading skips it, whereas missing amplitudes leave a
    // sized field of zeros: a sheet at rest.
    if (nodes.shapes == nullptr || ! fieldGridUsable (*nodes.shapes) || nodes.cols <= 0 || nodes.rows <= 0)
    {
        field.clear();
        return;
    }
    sizeField (field, nodes.cols, nodes.rows);
    if (amplitudes == nullptr)
        return;

    const size_t count = (size_t) nodes.cols * (size_t) nodes.rows;
    double* d = field.displacement.data();
    double* sx = field.slopeX.data();
    double* sy = field.slopeY.data();
    // Mode by mode through one small block; every node still sums the modes in order from 0.
    for (int k = 0; k < nodes.modes; ++k)
    {
        // The caller must supply at least nodes.modes amplitudes.
        const double a = amplitudes[k];
        const float* v = nodes.values.data() + (size_t) k * count * 3;
        for (size_t n = 0; n < count; ++n)
        {
            d[n] += a * v[n * 3];
            sx[n] += a * v[n * 3 + 1];
            sy[n] += a * v[n * 3 + 2];
        }
    }
}

void sampleShadingField (const sheet::SheetVisualShapes& shapes, const double* amplitudes, int cols, int rows,
                         ShadingField& field)
{
    ShadingNodes nodes;
    // A non-owning pointer: the nodes live only for this call.
    gatherShadingNodes (sheet::SharedVisualShapes (sheet::SharedVisualShapes(), &shapes), cols, rows, nodes);
    sampleShadingField (nodes, amplitudes, field);
}

void sampleShadingFieldFromFullGrid (const sheet::SheetVisualShapes& shapes, const double* amplitudes, int cols,
                                     int rows, ShadingField& field)
{
    if (! fieldGridUsable (shapes) || cols <= 0 || rows <= 0)
    {
        field.clear();
        return;
    }
    std::vector<double> w, dx, dy;
    // Sums the modes over the whole grid and only then picks nodes, through the same
    // shadingGridNode mapping as the thinned route.
    sheet::accumulateVisualFields (shapes, amplitudes, &w, &dx, &dy);
    sizeField (field, cols, rows);
    for (int i = 0; i < rows; ++i)
        for (int j = 0; j < cols; ++j)
        {
            const size_t n = (size_t) shadingGridNode (i, rows, shapes.gridNy) * (size_t) shapes.gridNx
                           + (size_t) shadingGridNode (j, cols, shapes.gridNx);
            const size_t at = (size_t) i * (size_t) cols + (size_t) j;
            field.displacement[at] = w[n];
            field.slopeX[at] = dx[n];
            field.slopeY[at] = dy[n];
        }
}

double sheetShade (double d, double sx, double sy, double sheetHeight)
{
    // The relief follows tanh of the displacement, whose derivative 1 - t * t scales the slopes.
    // At d = 0 they count in full; at d = 0.08 * sheetHeight t is about 0.76 and they drop to
    // 0.42, so large swings flatten out.
    const double t = std::tanh (d / (0.08 * sheetHeight));
    const double s = (1.0 - t * t) * shadingReliefGain;
    const double a = s * sx;
    const double b = s * sy;
    const double shade = (0.85 + 0.4 * a - 0.5 * b) / std::sqrt (1.0 + a * a + b * b);
    // 0.85 is also the shade of a level sheet, so a non-finite result, such as 0 / 0 from a zero
    // height, looks like one at rest.
    return std::isfinite (shade) ? std::clamp (shade, 0.0, 1.0) : 0.85;
}

void shadeSheetImage (juce::Image& image, const ShadingField* const* fields, const double* gains, int fieldCount,
                      double sheetHeight, juce::Colour dark, juce::Colour light)
{
    const int cols = image.getWidth(), rows = image.getHeight();
    juce::Image::BitmapData pixels (image, juce::Image::BitmapData::writeOnly);
    for (int i = 0; i < rows; ++i)
        for (int j = 0; j < cols; ++j)
        {
            double d = 0.0, sx = 0.0, sy = 0.0;
            for (int f = 0; f < fieldCount; ++f)
            {
                const ShadingField* field = fields[f];
                if (field == nullptr || field->empty() || field->cols != cols || field->rows != rows)
                    continue;
                // Fields are added before shading because sheetShade is not linear; shading each
                // one and blending the results would give a different picture.
                const size_t at = (size_t) i * (size_t) cols + (size_t) j;
                d += field->displacement[at] * gains[f];
                sx += field->slopeX[at] * gains[f];
                sy += field->slopeY[at] * gains[f];
            }
            // Shade 0 gives the dark colour and 1 the light one. Without a usable field the sums
            // stay 0 and the pixel gets the level shade.
            pixels.setPixelColour (j, i, dark.interpolatedWith (light, (float) sheetShade (d, sx, sy, sheetHeight)));
        }
}

} // namespace kestrilon
