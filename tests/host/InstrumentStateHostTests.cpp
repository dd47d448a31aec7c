// The instrument's state and programmes as a VST3 host sees them: the host's stored state carries
// every parameter and the programme into a second instance, and the eight programmes are listed.
#include "tests/host/InstrumentHost.h"

#include <gtest/gtest.h>

namespace
{

using kestrilon::test::loadInstrument;

constexpr int parameterCount = 27;

TEST (InstrumentStateInHost, ProgrammesAreListed)
{
    auto host = loadInstrument();
    ASSERT_NE (host, nullptr);
    auto& plugin = host->plugin();
    ASSERT_EQ (plugin.getNumPrograms(), 8);
    EXPECT_EQ (plugin.getProgramName (0), "Thunder Sheet");
    EXPECT_EQ (plugin.getProgramName (7), "Corner-Hung Gong Sheet");
}

TEST (InstrumentStateInHost, StateRoundTripsThroughASecondInstance)
{
    auto source = loadInstrument();
    ASSERT_NE (source, nullptr);
    ASSERT_TRUE (source->prepare (48000.0, 256));
    auto& a = source->plugin();
    // The host hands a programme change to the plug-in's controller later than parameter
    // changes: let it arrive before moving the parameters.
    a.setCurrentProgram (7);
    source->render (256);
    const auto& params = a.getParameters();
    ASSERT_GE (params.size(), parameterCount);
    for (int i = 0; i < parameterCount; ++i)
    {
        // Away from the default, and on a step of every parameter's range.
        auto* p = params[i];
        const int steps = p->getNumSteps();
        const float target = std::fmod (p->getDefaultValue() + 0.41f + 0.013f * (float) i, 1.0f);
        p->setValueNotifyingHost (steps > 1 && steps < 100 ? std::round (target * (float) (steps - 1)) / (float) (steps - 1)
                                                            : target);
    }
    source->render (1024);
    const auto block = source->state();
    ASSERT_GT (block.getSize(), 0u);

    auto target = loadInstrument();
    ASSERT_NE (target, nullptr);
    ASSERT_TRUE (target->prepare (48000.0, 256));
    auto& b = target->plugin();
    target->restore (block);
    target->render (512);
    for (int i = 0; i < parameterCount; ++i)
    {
        SCOPED_TRACE (params[i]->getName (100));
        EXPECT_EQ (b.getParameters()[i]->getCurrentValueAsText(), params[i]->getCurrentValueAsText());
    }
    EXPECT_EQ (b.getCurrentProgram(), 7);

    // Whatever the block holds comes out of the second instance unchanged.
    EXPECT_EQ (target->state(), block);
}

} // namespace
