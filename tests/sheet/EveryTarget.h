#pragma once

// Runs a kernel test once on every instruction set this build generated and the machine supports.
#include <gtest/gtest.h>
#include <hwy/targets.h>

#include <cstdint>
#include <vector>

namespace kestrilon::sheet::test
{

template <typename Body>
void onEveryTarget (Body&& body)
{
    const std::vector<int64_t> targets = hwy::SupportedAndGeneratedTargets();
    ASSERT_FALSE (targets.empty());
    for (int64_t target : targets)
    {
        hwy::SetSupportedTargetsForTest (target);
        SCOPED_TRACE (hwy::TargetName (target));
        body();
    }
    hwy::SetSupportedTargetsForTest (0);
}

} // namespace kestrilon::sheet::test
