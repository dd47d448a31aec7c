/*
 * Fills one buffer from a fixed seed on the first call; later calls return the same samples.
 */
#pragma once

#include <random>
#include <vector>

namespace kestrilon::bench
{

/** Ten seconds of pink noise at 48 kHz (Kellet's filter on white noise), peaks about 0.5. */
inline const std::vector<float>& pinkNoise()
{
    static const std::vector<float> noise = [] {
        std::vector<float> x (48000 * 10);
        std::mt19937 gen (11);
        std::uniform_real_distribution<float> white (-1.0f, 1.0f);
        float b0 = 0, b1 = 0, b2 = 0, b3 = 0, b4 = 0, b5 = 0, b6 = 0;
        for (float& v : x)
        {
            const float w = white (gen);
            // b0 to b5 are one-pole filters with different memories: 0.99886 decays over about 1 /
            // 0.00114 = 877 samples, 0.55 over about 2.
            b0 = 0.99886f * b0 + w * 0.0555179f;
            b1 = 0.99332f * b1 + w * 0.0750759f;
            b2 = 0.96900f * b2 + w * 0.1538520f;
            b3 = 0.86650f * b3 + w * 0.3104856f;
            b4 = 0.55000f * b4 + w * 0.5329522f;
            b5 = -0.7616f * b5 - w * 0.0168980f;
            v = (b0 + b1 + b2 + b3 + b4 + b5 + b6 + w * 0.5362f) * 0.08f;
            // Set after the sum, so v takes b6 from the previous sample, zero for the first.
            b6 = w * 0.115926f;
        }
        return x;
    }();
    return noise;
}

} // namespace kestrilon::bench
