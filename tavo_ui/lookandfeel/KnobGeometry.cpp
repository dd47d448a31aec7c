/*
 * Computes where a knob's parts lie and paints it in one of four styles. A KnobFrame from
 * knobFrame holds centre, radius and current angle, and paintKnob passes it to the painter for the
 * style. Angles are radians clockwise from straight up, and knobPoint turns them into coordinates.
 * Segments, ticks and arc sizes are worked out by separate functions without drawing. In the
 * painters later strokes cover earlier ones, so their order matters.
 */
#include "tavo_ui/lookandfeel/KnobGeometry.h"

#include "tavo_ui/skins/SkinRegistry.h"

#include <cmath>

namespace tavo_ui
{
namespace
{

// True when angle has reached mark going from start towards end.
bool reached (float angle, float mark, float startAngle, float endAngle)
{
    // A sweep may run either way, so the comparison flips with it: from 2.4 down to -2.4, angle 1
    // has reached mark 2. Landing exactly on the mark counts.
    return endAngle >= startAngle ? angle >= mark : angle <= mark;
}

juce::Path arc (const KnobFrame& f, float radius, float from, float to)
{
    juce::Path p;
    // The final true starts a new sub-path at the arc's start; from and to may run in either
    // direction.
    p.addCentredArc (f.cx, f.cy, radius, radius, 0.0f, from, to, true);
    return p;
}

juce::Rectangle<float> circle (float cx, float cy, float radius)
{
    return { cx - radius, cy - radius, 2.0f * radius, 2.0f * radius };
}

void strokeRadial (juce::Graphics& g, const KnobFrame& f, float angle, float from, float to, float width,
                   juce::Point<float> offset = {})
{
    // Both ends get the same offset, so the line is shifted without turning.
    g.drawLine ({ knobPoint (f, from, angle) + offset, knobPoint (f, to, angle) + offset }, width);
}

juce::PathStrokeType roundArc (float width)
{
    return { width, juce::PathStrokeType::curved, juce::PathStrokeType::rounded };
}

void paintArcKnob (juce::Graphics& g, const KnobFrame& f, float start, float end, const std::array<juce::Colour, 15>& c)
{
    const auto geo = arcKnobGeometry (f.r);

    g.setColour (c[12]);
    // The full track goes down first, then the part from start to the current angle covers it in
    // c[9].
    g.strokePath (arc (f, geo.arcRadius, start, end), roundArc (geo.arcStroke));
    g.setColour (c[9]);
    g.strokePath (arc (f, geo.arcRadius, start, f.angle), roundArc (geo.arcStroke));

    const float b = geo.capRadius;
    g.setColour (juce::Colours::black.withAlpha (0.25f));
    g.fillEllipse (circle (f.cx, f.cy + 1.2f, b));
    // At radius zero the gradient's two end points would coincide, so the fill is skipped.
    if (b > 0.0f)
    {
        g.setGradientFill (juce::ColourGradient (c[2].brighter (0.14f), f.cx, f.cy - b,
                                                 c[2].darker (0.18f), f.cx, f.cy + b, false));
        g.fillEllipse (circle (f.cx, f.cy, b));
    }
    g.setColour (c[3]);
    g.drawEllipse (circle (f.cx, f.cy, b), 1.0f);
    g.setColour (juce::Colours::white.withAlpha (0.07f));
    // Shrinking by 0.6 and moving up by 0.6 keeps the highlight's top on the rim's top while its
    // bottom sits 1.2 inside.
    g.drawEllipse (circle (f.cx, f.cy, b).reduced (0.6f).translated (0.0f, -0.6f), 1.0f);

    g.setColour (c[13]);
    strokeRadial (g, f, f.angle, geo.pointerFrom, geo.pointerTo, geo.pointerWidth);
}

// Takes no end angle, because this style draws only the value arc and no track for the rest of the
// sweep.
void paintIvoryKnob (juce::Graphics& g, const KnobFrame& f, float start, const std::array<juce::Colour, 15>& c)
{
    const float r = f.r;
    g.setColour (juce::Colours::black.withAlpha (0.3f));
    g.fillEllipse (circle (f.cx, f.cy + 1.6f, r));

    if (r > 0.0f)
    {
        // A radial gradient centred up and left of the middle. Its radius is the distance between
        // the two points, (0.9r, 1.2r), so 1.5r; the lower right rim lies up to about 1.64r away
        // and is solid end colour.
        juce::ColourGradient body (juce::Colour (0xFFF2ECD8), f.cx - 0.4f * r, f.cy - 0.5f * r,
                                   juce::Colour (0xFFB8A985), f.cx + 0.5f * r, f.cy + 0.7f * r, true);
        body.addColour (0.55, juce::Colour (0xFFD9CBA7));
        g.setGradientFill (body);
        g.fillEllipse (circle (f.cx, f.cy, r));
    }

    g.setColour (juce::Colours::black.withAlpha (0.06f));
    for (float ring : { 0.82f, 0.64f, 0.46f, 0.30f })
        g.drawEllipse (circle (f.cx, f.cy, ring * r), 0.6f);

    g.setColour (c[12].withAlpha (0.9f));
    g.drawEllipse (circle (f.cx, f.cy, r), 1.0f);

    g.setColour (c[9]);
    // The arc runs outside the body: radius r + 3 and width 2.2 put its outer edge at r + 4.1.
    g.strokePath (arc (f, r + 3.0f, start, f.angle), roundArc (2.2f));

    g.setColour (ivoryKnobPointerColour (c));
    strokeRadial (g, f, f.angle, 0.3f * r, 0.86f * r, 2.6f);
}

void paintSegmentKnob (juce::Graphics& g, const KnobFrame& f, float start, float end, const std::array<juce::Colour, 15>& c)
{
    const float radius = f.r + 2.0f;
    // Flat ends keep the gaps between segments open; round caps would add half the stroke width at
    // each end, 1.3 for the 2.6 stroke.
    const auto butt = [] (float width) {
        return juce::PathStrokeType (width, juce::PathStrokeType::curved, juce::PathStrokeType::butt);
    };

    for (const auto& segment : knobSegments (start, end, f.angle))
    {
        const auto path = arc (f, radius, segment.from, segment.to);
        if (segment.lit)
        {
            // A lit segment is drawn twice: a wide, faint halo first, then the solid stroke on
            // top.
            g.setColour (c[9].withAlpha (0.28f));
            g.strokePath (path, butt (5.5f));
            g.setColour (c[9]);
            g.strokePath (path, butt (2.6f));
        }
        else
        {
            g.setColour (c[12].withAlpha (0.7f));
            g.strokePath (path, butt (2.6f));
        }
    }

    g.setColour (c[2].darker (0.4f));
    g.fillEllipse (circle (f.cx, f.cy, 0.65f * f.r));
    g.setColour (c[9].withAlpha (0.5f));
    g.drawEllipse (circle (f.cx, f.cy, 0.65f * f.r), 1.0f);

    g.setColour (c[9]);
    strokeRadial (g, f, f.angle, 0.18f * f.r, 0.62f * f.r, 2.0f);
}

void paintBrassKnob (juce::Graphics& g, const KnobFrame& f, float start, float end, const std::array<juce::Colour, 15>& c)
{
    const float r = f.r;

    // Ticks start at 1.11r, outside the body and the shadow drawn later, so those fills do not
    // cover them.
    for (const auto& tick : knobTicks (start, end, f.angle, r))
    {
        if (tick.lit)
            g.setColour (juce::Colour (0xFFD7B963).withAlpha (0.75f));
        else
            g.setColour (juce::Colours::black.withAlpha (0.5f));
        strokeRadial (g, f, tick.angle, tick.from, tick.from + tick.length, tick.lit ? 1.4f : 1.0f);
    }

    g.setColour (c[9].brighter (0.4f).withAlpha (0.8f));
    g.strokePath (arc (f, 1.09f * r, start, f.angle), roundArc (1.6f));

    g.setColour (juce::Colours::black.withAlpha (0.4f));
    g.fillEllipse (circle (f.cx + 1.2f, f.cy + 1.6f, 1.05f * r));
    // A dark disc slightly larger than the body and 1.6 lower stays visible as a rim under it.
    g.setColour (juce::Colour (0xFF17100A));
    g.fillEllipse (circle (f.cx, f.cy + 1.6f, 1.045f * r));

    if (r > 0.0f)
    {
        // The gradient radius is about 1.98r, from (1.3r, 1.5r), while the farthest rim point is
        // about 1.67r from its centre. The last colour is therefore not fully reached on the body.
        juce::ColourGradient body (juce::Colour (0xFFF2DC9B), f.cx - 0.45f * r, f.cy - 0.5f * r,
                                   juce::Colour (0xFF6E4E1E), f.cx + 0.85f * r, f.cy + r, true);
        body.addColour (0.28, juce::Colour (0xFFE6C878));
        body.addColour (0.62, juce::Colour (0xFFC9A24B));
        g.setGradientFill (body);
        g.fillEllipse (circle (f.cx, f.cy, r));
    }

    // Each pair is a ring's radius as a fraction of r and its opacity.
    const std::pair<float, float> rings[] = { { 0.36f, 0.08f }, { 0.51f, 0.05f }, { 0.62f, 0.09f }, { 0.78f, 0.06f } };
    for (const auto& [ring, alpha] : rings)
    {
        g.setColour (juce::Colours::black.withAlpha (alpha));
        g.drawEllipse (circle (f.cx, f.cy, ring * r), 0.5f);
    }

    g.setColour (juce::Colours::black.withAlpha (0.55f));
    g.drawEllipse (circle (f.cx, f.cy, r), 1.1f);

    g.setColour (juce::Colours::white.withAlpha (0.24f));
    // Negative angles lie left of the top, so this highlight stays on the left side whatever the
    // knob's value.
    g.strokePath (arc (f, r - 0.8f, -2.6f, -0.6f),
                  juce::PathStrokeType (0.9f, juce::PathStrokeType::mitered, juce::PathStrokeType::butt));

    // The pointer is built in three passes: a wide soft shadow, the dark bar, and a thin light
    // line moved 0.6 up and left.
    g.setColour (juce::Colours::black.withAlpha (0.35f));
    strokeRadial (g, f, f.angle, 0.42f * r, 0.88f * r, 5.0f);
    g.setColour (juce::Colour (0xFF241508));
    strokeRadial (g, f, f.angle, 0.42f * r, 0.88f * r, 2.4f);
    g.setColour (juce::Colour (0xFFF2DC9B).withAlpha (0.55f));
    strokeRadial (g, f, f.angle, 0.42f * r, 0.88f * r, 0.6f, { -0.6f, -0.6f });
}

} // namespace

juce::Colour ivoryKnobPointerColour (const std::array<juce::Colour, 15>& colours)
{
    // The first colour equals the 0.55 stop of the ivory body's gradient; change both together so
    // the pointer is matched against the body it lies on.
    return pickContrastingColour (juce::Colour (0xFFD9CBA7), 3.0, colours[13], { colours[0] });
}

KnobFrame knobFrame (int x, int y, int width, int height, float position, float startAngle, float endAngle)
{
    // Takes 2 off each side and stops at zero. A 60 by 80 box at the origin gives w 56, h 76,
    // centre (30, 40) and r 20.16.
    const float w = (float) juce::jmax (width - 4, 0);
    const float h = (float) juce::jmax (height - 4, 0);
    KnobFrame f;
    f.cx = (float) x + 2.0f + 0.5f * w;
    f.cy = (float) y + 2.0f + 0.5f * h;
    f.r = 0.36f * juce::jmin (w, h);
    // Position is not clamped here; 0 gives the start angle and 1 the end angle. Halfway from -2.4
    // to 2.4 is 0, straight up.
    f.angle = startAngle + position * (endAngle - startAngle);
    return f;
}

juce::Point<float> knobPoint (const KnobFrame& frame, float distance, float angle)
{
    // Screen y grows downwards, hence the minus: angle 0 points up and a quarter turn points
    // right.
    return { frame.cx + distance * std::sin (angle), frame.cy - distance * std::cos (angle) };
}

ArcKnobGeometry arcKnobGeometry (float r)
{
    // For r = 20 the arc has radius 19 and width 2.8, the cap 13.6, and the pointer runs from
    // about 4.6 to 13.3. The minimum width of 2 takes over for the arc below r of about 14.3 and
    // for the pointer below 20.
    ArcKnobGeometry geo {};
    geo.arcRadius = 0.95f * r;
    geo.arcStroke = juce::jmax (0.14f * r, 2.0f);
    geo.capRadius = 0.68f * r;
    geo.pointerFrom = 0.34f * geo.capRadius;
    geo.pointerTo = 0.98f * geo.capRadius;
    geo.pointerWidth = juce::jmax (0.1f * r, 2.0f);
    return geo;
}

std::array<KnobSegment, numKnobSegments> knobSegments (float startAngle, float endAngle, float angle)
{
    std::array<KnobSegment, numKnobSegments> segments;
    const float step = (endAngle - startAngle) / (float) numKnobSegments;
    // Taken off both ends of a segment, so neighbours lie 0.14 of a step apart. For a sweep that
    // runs backwards, step and gap are both negative and the sums still hold.
    const float gap = 0.07f * step;
    for (int i = 0; i < numKnobSegments; ++i)
    {
        auto& s = segments[(size_t) i];
        s.from = startAngle + (float) i * step + gap;
        s.to = startAngle + (float) (i + 1) * step - gap;
        const float middle = startAngle + ((float) i + 0.5f) * step;
        // A segment lights once the angle reaches its middle, so at the start position none is lit
        // unless the sweep is empty.
        s.lit = reached (angle, middle, startAngle, endAngle);
    }
    return segments;
}

std::array<KnobTick, numKnobTicks> knobTicks (float startAngle, float endAngle, float angle, float r)
{
    std::array<KnobTick, numKnobTicks> ticks;
    const bool forwards = endAngle >= startAngle;
    for (int i = 0; i < numKnobTicks; ++i)
    {
        auto& t = ticks[(size_t) i];
        // Dividing by the count less one puts the first tick on the start angle and the last on
        // the end angle.
        t.angle = startAngle + (float) i * (endAngle - startAngle) / (float) (numKnobTicks - 1);
        t.from = 1.11f * r;
        // The long ticks are fixed by index, so a change to numKnobTicks needs a look here.
        t.length = (i == 0 || i == 4 || i == 8) ? 5.0f : 3.0f;
        // The angle is nudged 0.001 in the sweep's direction so that rounding does not leave a
        // tick dark when the knob stands right on it. The first tick is lit even at the start
        // position.
        t.lit = reached (forwards ? angle + 0.001f : angle - 0.001f, t.angle, startAngle, endAngle);
    }
    return ticks;
}

void paintKnob (juce::Graphics& g, int style, const KnobFrame& frame, float startAngle, float endAngle,
                const std::array<juce::Colour, 15>& colours)
{
    switch (style)
    {
        case 0: paintArcKnob (g, frame, startAngle, endAngle, colours); break;
        case 1: paintIvoryKnob (g, frame, startAngle, colours); break;
        case 2: paintSegmentKnob (g, frame, startAngle, endAngle, colours); break;
        case 3: paintBrassKnob (g, frame, startAngle, endAngle, colours); break;
        // An unknown style number paints nothing.
        default: break;
    }
}

} // namespace tavo_ui
