#pragma once

#include "tests/support/VstHost.h"

#include <gtest/gtest.h>

#include <memory>

namespace kestrilon::test
{

/** The built instrument bundle loaded through JUCE's VST3 hosting; a test failure when it cannot be. */
inline std::unique_ptr<VstHost> loadInstrument()
{
    const auto bundle = juce::File (KESTRILON_INSTRUMENT_VST3_BINARY_DIR).getParentDirectory().getParentDirectory();
    juce::String error;
    auto host = VstHost::load (bundle, error);
    EXPECT_NE (host, nullptr) << error;
    return host;
}

} // namespace kestrilon::test
