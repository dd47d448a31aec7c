#pragma once

#include <juce_graphics/juce_graphics.h>

#include <array>

namespace tavo_ui
{

/** Where a rotary knob sits in a slider's area and where it points. Angles in radians, 0 at twelve
    o'clock, clockwise. */
struct KnobFrame
{
    float cx = 0.0f, cy = 0.0f; // centre of the area inset by 2 px
    float r = 0.0f;             // knob radius: 0.36 of the inset area's shorter side
    float angle = 0.0f;         // start + position x (end - start)
};

KnobFrame knobFrame (int x, int y, int width, int height, float position, float startAngle, float endAngle);

/** The point at this distance from the centre along the angle. */
juce::Point<float> knobPoint (const KnobFrame& frame, float distance, float angle);

/** Style 0, arc and domed cap: track and value arc, cap and pointer measures for knob radius r. */
struct ArcKnobGeometry
{
    float arcRadius, arcStroke;     // 0.95 r, max (0.14 r, 2)
    float capRadius;                // 0.68 r
    float pointerFrom, pointerTo;   // 0.34 and 0.98 of the cap radius
    float pointerWidth;             // max (0.1 r, 2)
};

ArcKnobGeometry arcKnobGeometry (float r);

/** Style 2, segmented ring: 22 segments with gaps of 0.07 of a step; a segment is lit when the
    knob's angle is at or beyond its middle (in the direction from start to end). */
constexpr int numKnobSegments = 22;

struct KnobSegment
{
    float from = 0.0f, to = 0.0f;
    bool lit = false;
};

std::array<KnobSegment, numKnobSegments> knobSegments (float startAngle, float endAngle, float angle);

/** Style 3, brass knob: 9 scale ticks from start to end, starting 1.11 r from the centre, 5 px long
    at the ends and the middle, else 3 px; a tick is lit when the angle, allowed 0.001 rad, has
    reached it. */
constexpr int numKnobTicks = 9;

struct KnobTick
{
    float angle = 0.0f;
    float from = 0.0f, length = 0.0f;
    bool lit = false;
};

std::array<KnobTick, numKnobTicks> knobTicks (float startAngle, float endAngle, float angle, float r);

/** The pointer of the ivory knob (style 1): the skin's pointer colour (13) where it reads on the ivory
    body (contrast 3:1 on its middle tone), else the window colour (0), else black or white. A pale
    pointer colour (Rosewood's gold) would vanish on the body. */
juce::Colour ivoryKnobPointerColour (const std::array<juce::Colour, 15>& colours);

/** Paints one knob of the given style (0..3; any other style paints nothing) in the skin's
    colours. colours are the skin's fifteen; message thread or any thread drawing into an image. */
void paintKnob (juce::Graphics& g, int style, const KnobFrame& frame, float startAngle, float endAngle,
                const std::array<juce::Colour, 15>& colours);

} // namespace tavo_ui
