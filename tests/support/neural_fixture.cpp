// The model the neural tests share.
#include "tests/support/neural_fixture.h"
#include <cstdio>

namespace sorvanel::neural::testing {

// The static is loaded on the first call and kept for the whole process, so a failed load is not
// tried again. `why` is written on each call that finds no usable model, and left alone otherwise.
const Model& TestModel(std::string& why)
{
    static const ModelLoad load = LoadModelFromDirectory(SORVANEL_TEST_MODEL_DIR);
    if (!load.Ok()) why = "no usable model: " + load.message;
    return load.model;
}

const Model& BasicPitchTestModel(std::string& why)
{
    static const ModelLoad load = LoadModelFromDirectory(SORVANEL_TEST_BASIC_PITCH_DIR);
    if (!load.Ok())
        why =
            "no usable basic-pitch model (run tools/setup_machine.sh to fetch it): " + load.message;
    return load.model;
}

std::string OnsetReachJson(int channels, float scale, float lastBias, std::uint32_t seed)
{
    std::uint32_t state = seed;
    // Captures `state` by reference, so each array carries on the sequence instead of repeating
    // the one before.
    const auto values = [&](int count) {
        std::string text = "[";
        for (int i = 0; i < count; ++i) {
            state = state * 1664525u + 1013904223u;
            // The top 24 bits are mapped to [-1, 1): seed 1 gives state 1015568748, shifted
            // 3967065, so about -0.527.
            const double unit = static_cast<double>(state >> 8) / 16777216.0 * 2.0 - 1.0;
            char number[32];
            std::snprintf(number, sizeof number, "%.9g", scale * unit);
            text += (i ? "," : "") + std::string(number);
        }
        return text + "]";
    };
    const int c = channels;
    char bias[32];
    std::snprintf(bias, sizeof bias, "%.9g", static_cast<double>(lastBias));
    // The counts follow from `channels`: with 2, b_weight has 2 * 2 * 5 = 20 values and c_weight
    // 6.
    return "{\"channels\": " + std::to_string(c) +
           ", \"a_weight\": " + values(c * kReachInputs * 15) + ", \"a_bias\": " + values(c) +
           ", \"b_weight\": " + values(c * c * 5) + ", \"b_bias\": " + values(c) +
           ", \"c_weight\": " + values(c * 3) + ", \"c_bias\": [" + bias + "]}";
}

}  // namespace sorvanel::neural::testing
