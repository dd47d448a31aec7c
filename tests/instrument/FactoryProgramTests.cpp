// The eight factory programmes through the host's program interface: names, the design values they
// set, the output level that moves by the difference of the programmes' offsets, and gestures.
#include "instrument/SheetFactoryPrograms.h"
#include "instrument/SheetProcessor.h"

#include <gtest/gtest.h>

#include <memory>

namespace
{

using kestrilon::SheetProcessor;

// The parameter stores its value as 0 to 1, so it is converted through the parameter's own range
// and the tests compare real units. The id must exist in the tree, because the pointer is used
// without a check.
float realValue (SheetProcessor& p, const char* id)
{
    auto* parameter = p.parameterTree().getParameter (id);
    return parameter->convertFrom0to1 (parameter->getValue());
}

// The inverse of realValue: the real value is normalised first, since setValueNotifyingHost takes
// 0 to 1. It opens no gesture of its own.
void setReal (SheetProcessor& p, const char* id, float value)
{
    auto* parameter = p.parameterTree().getParameter (id);
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
}

// Choices such as material are held as float indices beside the continuous values. The field order
// is a contract: designOf and the rows of programRows both fill this struct by position, so moving
// a field means reordering them too.
struct DesignValues
{
    float material, mounting, damping, thickness, width, height, beater, hardness;
};

DesignValues designOf (SheetProcessor& p)
{
    return { realValue (p, "material"), realValue (p, "mounting"), realValue (p, "damping"),
             realValue (p, "thickness"), realValue (p, "width"),   realValue (p, "height"),
             realValue (p, "beater"),   realValue (p, "hardness") };
}

// A row's position in programRows is its programme index. The offset is in decibels.
struct ProgramRow
{
    const char* name;
    DesignValues design;
    float offset;
};

// Every value written out: the defaults stand where a programme names nothing.
const ProgramRow programRows[] = {
    { "Thunder Sheet", { 0, 0, 0, 0.5f, 0.6f, 1.2f, 1, 0.5f }, 0.0f },
    { "Big Thunder", { 0, 0, 0, 0.4f, 1.6f, 2.0f, 2, 0.3f }, 5.5f },
    { "Brass Sheet", { 1, 0, 0, 0.8f, 0.7f, 1.0f, 2, 0.5f }, 4.0f },
    { "Aluminium Shimmer", { 3, 0, 0, 0.8f, 0.8f, 1.2f, 0, 0.9f }, 0.0f },
    { "Thick Steel Plate", { 0, 1, 0, 2.5f, 0.5f, 0.7f, 0, 0.8f }, 4.0f },
    { "Felt-Damped Panel", { 0, 2, 2, 1.2f, 0.45f, 0.5f, 2, 0.5f }, 1.5f },
    { "Small Bright Panel", { 6, 3, 0, 1.0f, 0.3f, 0.4f, 0, 0.7f }, -7.0f },
    { "Corner-Hung Gong Sheet", { 2, 1, 0, 1.5f, 0.8f, 0.8f, 1, 0.3f }, 11.5f },
};

TEST (FactoryPrograms, NamesAndDesignValues)
{
    SheetProcessor p;
    ASSERT_EQ (p.getNumPrograms(), 8);
    EXPECT_EQ (p.getCurrentProgram(), 0);
    EXPECT_TRUE (p.isProgramSelected());
    // 8 is the first index past the end; both sides of the range give an empty name.
    EXPECT_EQ (p.getProgramName (8), juce::String());
    EXPECT_EQ (p.getProgramName (-1), juce::String());

    // Visit them out of order so that every programme starts from another's values.
    for (int index : { 7, 3, 5, 1, 6, 2, 4, 0 })
    {
        const auto& row = programRows[index];
        SCOPED_TRACE (row.name);
        EXPECT_EQ (p.getProgramName (index), row.name);
        // The offset is compared directly because selecting a programme only shows differences
        // between offsets.
        EXPECT_FLOAT_EQ (kestrilon::sheetFactoryPrograms[index].levelOffsetDb, row.offset);
        p.setCurrentProgram (index);
        EXPECT_EQ (p.getCurrentProgram(), index);
        const auto d = designOf (p);
        EXPECT_FLOAT_EQ (d.material, row.design.material);
        EXPECT_FLOAT_EQ (d.mounting, row.design.mounting);
        EXPECT_FLOAT_EQ (d.damping, row.design.damping);
        // Continuous values get a small tolerance for the rounding of the trip through 0 to 1; the
        // choices are whole numbers.
        EXPECT_NEAR (d.thickness, row.design.thickness, 1e-5);
        EXPECT_NEAR (d.width, row.design.width, 1e-5);
        EXPECT_NEAR (d.height, row.design.height, 1e-5);
        EXPECT_FLOAT_EQ (d.beater, row.design.beater);
        EXPECT_NEAR (d.hardness, row.design.hardness, 1e-5);
    }
}

TEST (FactoryPrograms, LevelMovesByTheDifferenceOfOffsetsAndClamps)
{
    SheetProcessor p;
    p.setCurrentProgram (7);
    // From 0 dB on programme 0 the level moves by 11.5 - 0. The next step adds -7 - 11.5 and lands
    // on -7, and the last adds 0 - (-7) and returns to 0.
    EXPECT_NEAR (realValue (p, "outputLevel"), 11.5f, 1e-4);
    p.setCurrentProgram (6);
    EXPECT_NEAR (realValue (p, "outputLevel"), -7.0f, 1e-4);
    p.setCurrentProgram (0);
    EXPECT_NEAR (realValue (p, "outputLevel"), 0.0f, 1e-4);

    // A level set by hand survives: -3 dB on "Brass Sheet" (+4) becomes -1.5 dB on "Big Thunder" (+5.5).
    p.setCurrentProgram (2);
    setReal (p, "outputLevel", -3.0f);
    p.setCurrentProgram (1);
    EXPECT_NEAR (realValue (p, "outputLevel"), -1.5f, 1e-4);

    // At the top of the range a higher offset is clamped away, and going back lowers by the full step.
    p.setCurrentProgram (0);
    setReal (p, "outputLevel", 12.0f);
    p.setCurrentProgram (7);
    EXPECT_NEAR (realValue (p, "outputLevel"), 12.0f, 1e-4);
    p.setCurrentProgram (0);
    // 12 + 11.5 was cut to 12 and the excess is not remembered, so going back gives 12 - 11.5 =
    // 0.5 rather than the 12 set by hand.
    EXPECT_NEAR (realValue (p, "outputLevel"), 0.5f, 1e-4);
}

TEST (FactoryPrograms, ReselectingResetsTheDesignAndKeepsTheLevel)
{
    SheetProcessor p;
    p.setCurrentProgram (4);
    setReal (p, "width", 1.9f);
    setReal (p, "outputLevel", 2.0f);
    p.setCurrentProgram (4);
    EXPECT_NEAR (realValue (p, "width"), 0.5f, 1e-5);
    // The same programme on both sides makes the offset difference 4 - 4 = 0, so the level set by
    // hand stays while the width returns from 1.9 to 0.5.
    EXPECT_NEAR (realValue (p, "outputLevel"), 2.0f, 1e-4);
}

TEST (FactoryPrograms, OutOfRangeIndicesChangeNothing)
{
    SheetProcessor p;
    p.setCurrentProgram (3);
    // 1.3 differs from the 0.8 of programme 3, so a bad index that reselected the current
    // programme would show up here, as would one that fell back to programme 0.
    setReal (p, "width", 1.3f);
    for (int index : { 8, -1, 1000 })
    {
        p.setCurrentProgram (index);
        EXPECT_EQ (p.getCurrentProgram(), 3);
        EXPECT_NEAR (realValue (p, "width"), 1.3f, 1e-5);
    }
}

TEST (FactoryPrograms, UntouchedParametersStayAndChangesAreGestures)
{
    SheetProcessor p;
    // Neither parameter belongs to a programme's design. Both are set before the listener is
    // added, so these changes are not recorded.
    setReal (p, "strikeX", 0.1f);
    setReal (p, "keyMode", 0.0f);

    // Keeps the parameter indices in the order the callbacks arrive, one list for each kind of
    // callback.
    struct Recorder : juce::AudioProcessorListener
    {
        std::vector<int> begun, ended, changed;
        void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float) override { changed.push_back (index); }
        void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
        void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int index) override { begun.push_back (index); }
        void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int index) override { ended.push_back (index); }
    } recorder;
    p.addListener (&recorder);
    p.setCurrentProgram (7); // level, material, mounting, thickness, width, height, hardness move; beater stays
    // The recorder is destroyed before the processor, so it must be detached while it still
    // exists.
    p.removeListener (&recorder);

    // Damping is 0 in both programmes and beater 1 in both, and a value that does not move gets no
    // gesture. That leaves seven of the nine parameters a programme can set.
    EXPECT_EQ (recorder.begun.size(), 7u);
    // The lists must match element by element: the same parameters, in the same order, begun,
    // changed and ended.
    EXPECT_EQ (recorder.begun, recorder.ended);
    EXPECT_EQ (recorder.begun, recorder.changed);
    EXPECT_NEAR (realValue (p, "strikeX"), 0.1f, 1e-5);
    EXPECT_FLOAT_EQ (realValue (p, "keyMode"), 0.0f);
}

} // namespace
