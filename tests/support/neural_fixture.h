// Fixtures of the tests that run the neural analysis: the models the build was configured with (or
// a reason to skip), and the input that tools/neural/make_fixture.mjs renders for TensorFlow.js,
// made here in the same order of operations.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "neural/model.h"

namespace sorvanel::neural::testing {

// The default model (SORVANEL_MODEL_DIR), loaded once; empty when absent or
// refused, with the reason in `why`.
const Model& TestModel(std::string& why);
// basic-pitch's own (SORVANEL_BASIC_PITCH_DIR), which TensorFlow.js's
// outputs and the reach's zero start are measured against.
const Model& BasicPitchTestModel(std::string& why);

#define SORVANEL_NEED_MODEL_OF(model, loader)                                                      \
    std::string modelSkipReason;                                                                   \
    const ::sorvanel::neural::Model& model = ::sorvanel::neural::testing::loader(modelSkipReason); \
    if (!model.Loaded()) GTEST_SKIP() << modelSkipReason
#define SORVANEL_NEED_MODEL(model) SORVANEL_NEED_MODEL_OF(model, TestModel)
#define SORVANEL_NEED_BASIC_PITCH_MODEL(model) SORVANEL_NEED_MODEL_OF(model, BasicPitchTestModel)

// The text of an onset reach's file: `channels` channels, every weight
// drawn from a linear congruential generator within +-scale (0: all zero),
// the last layer's bias `lastBias`.
std::string OnsetReachJson(int channels, float scale, float lastBias, std::uint32_t seed = 1);

inline constexpr int kFixtureSampleCount = 48510;  // 2.2 s at 22,050 Hz

struct FixtureNote {
    double start, length;
    int key;  // standard numbering
    double amplitude;
};
inline constexpr FixtureNote kFixtureNotes[] = {
    {0.10, 0.80, 60, 0.30}, {0.45, 1.20, 64, 0.25}, {0.45, 1.20, 67, 0.20}, {0.90, 1.10, 45, 0.30},
    {1.40, 0.60, 76, 0.20}, {1.60, 0.50, 84, 0.15}, {1.75, 0.40, 33, 0.35},
};

// A few notes with six harmonics each (attack, decay, release) over a quiet
// noise from a 32-bit linear congruential generator; 2.2 s at `rate`, and
// with `eightBits` quantised as an 8-bit recording.
inline std::vector<float> FixtureSignal(int rate = 22050, bool eightBits = false)
{
    constexpr int kHarmonics = 6;
    constexpr double kPi = 3.14159265358979323846;
    const int count = static_cast<int>(std::lround(2.2 * rate));
    std::vector<float> out(static_cast<std::size_t>(count));
    std::uint32_t state = 12345;
    for (int i = 0; i < count; ++i) {
        const double t = static_cast<double>(i) / rate;
        double value = 0.0;
        for (const FixtureNote& n : kFixtureNotes) {
            const double local = t - n.start;
            if (local < 0 || local >= n.length) continue;
            const double attack = std::min(1.0, local / 0.01);
            const double release = std::min(1.0, (n.length - local) / 0.02);
            const double envelope = attack * release * std::exp(-3 * local);
            const double frequency = 440 * std::pow(2.0, (n.key - 69) / 12.0);
            for (int h = 1; h <= kHarmonics; ++h)
                value += (n.amplitude / h) * envelope * std::sin(2 * kPi * frequency * h * local);
        }
        state = state * 1664525u + 1013904223u;
        value += ((state >> 8) / 16777216.0 - 0.5) * 0.002;
        if (eightBits) value = std::clamp(std::round(value * 128.0), -128.0, 127.0) / 128.0;
        out[static_cast<std::size_t>(i)] = static_cast<float>(value);
    }
    return out;
}

// The signal as the desktop records it (8 bits at 11025 Hz), `repeats`
// times over.
inline std::vector<std::uint8_t> FixtureSamples8(int repeats = 1)
{
    const std::vector<float> signal = FixtureSignal(11025, true);
    std::vector<std::uint8_t> samples;
    samples.reserve(signal.size() * static_cast<std::size_t>(std::max(repeats, 0)));
    for (int r = 0; r < repeats; ++r)
        for (const float v : signal)
            samples.push_back(
                static_cast<std::uint8_t>(std::clamp(128.0 + std::round(v * 128.0), 0.0, 255.0)));
    return samples;
}

}  // namespace sorvanel::neural::testing
