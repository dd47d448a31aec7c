#pragma once

// Shared rig of the sheet view tests: a processor whose parameters are set in real units, a
// look-and-feel and the marker colour the editor gives the views and hand-made mode shapes; the host
// change gestures the views open and close are logged by tests/support/GestureLog.h.

#include "instrument/SheetProcessor.h"
#include "instrument/SheetView2D.h"
#include "instrument/SheetView3D.h"
#include "tavo_ui/lookandfeel/TavoLookAndFeel.h"
#include "tavo_ui/skins/SkinRegistry.h"
#include "tests/support/GestureLog.h"
#include "tests/support/GuiTestSupport.h"

#include <gtest/gtest.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>
#include <memory>
#include <vector>

namespace kestrilon::test
{

/** The marker colour the editor sets on the sheet views in every skin. */
inline const juce::Colour viewMarkerColour { 0xff0e1116 };

inline juce::RangedAudioParameter& parameterOf (SheetProcessor& p, const char* id)
{
    auto* parameter = p.parameterTree().getParameter (id);
    jassert (parameter != nullptr);
    return *parameter;
}

/** Sets a parameter to a value in its own unit, as the host would. */
inline void setParameter (SheetProcessor& p, const juce::String& id, float realValue)
{
    auto* parameter = p.parameterTree().getParameter (id);
    ASSERT_NE (parameter, nullptr) << id;
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (realValue));
}

inline float rawParameter (SheetProcessor& p, const char* id)
{
    return p.parameterTree().getRawParameterValue (id)->load();
}

/** A look-and-feel in a skin, set on a view for the life of the object, with the editor's marker
    colour; clears itself from the view first when it goes. */
class ViewLook
{
public:
    ViewLook (juce::Component& view, const juce::String& skinId = "tavoModern")
        : target (view), laf (tavo_ui::findSkin (skinId))
    {
        target.setLookAndFeel (&laf);
        target.setColour (juce::Slider::thumbColourId, viewMarkerColour);
        if (auto* frame = dynamic_cast<SheetView3D*> (&target))
            frame->display.setColour (juce::Slider::thumbColourId, viewMarkerColour);
    }
    ~ViewLook() { target.setLookAndFeel (nullptr); }

    tavo_ui::TavoLookAndFeel& lookAndFeel() { return laf; }

private:
    juce::Component& target;
    tavo_ui::TavoLookAndFeel laf;
};

/** Mode shapes of one kind and version on an nx x ny grid; each mode's displacement and slopes
    at a node come from `value` (mode, column, row) -> {w, dw/dx, dw/dy}. */
struct NodeValue
{
    float w = 0.0f, dx = 0.0f, dy = 0.0f;
};

inline sheet::SharedVisualShapes makeShapes (int kind, int version, int modes, int nx, int ny,
                                             const std::function<NodeValue (int, int, int)>& value,
                                             float frequencyHz = 200.0f)
{
    auto shapes = std::make_shared<sheet::SheetVisualShapes>();
    shapes->kind = kind;
    shapes->version = version;
    shapes->basisVersion = version;
    shapes->modeCount = modes;
    shapes->gridNx = nx;
    shapes->gridNy = ny;
    shapes->lengthX = 0.6;
    shapes->lengthY = 1.2;
    for (int k = 0; k < modes; ++k)
        shapes->frequencyHz[k] = frequencyHz;
    auto grid = std::make_shared<std::vector<float>> ((size_t) modes * (size_t) nx * (size_t) ny * 3);
    for (int k = 0; k < modes; ++k)
        for (int j = 0; j < ny; ++j)
            for (int i = 0; i < nx; ++i)
            {
                const auto v = value (k, i, j);
                float* at = grid->data() + (((size_t) k * (size_t) ny + (size_t) j) * (size_t) nx + (size_t) i) * 3;
                at[0] = v.w;
                at[1] = v.dx;
                at[2] = v.dy;
            }
    shapes->grids = grid;
    return shapes;
}

/** A snapshot that names sheet shapes of this version and mode count. */
inline sheet::SheetModeSnapshot snapshotFor (uint64_t id, int version, int modes)
{
    sheet::SheetModeSnapshot s;
    sheet::initModeDisplay (s);
    s.id = id;
    s.modelVersion = version;
    s.modeCount = modes;
    return s;
}

} // namespace kestrilon::test
