// The restart grid's promise, checked the hard way: a resampler restarted at
// grid points, fed from the point on, gives the one stream's samples bit for
// bit once its warm-up is over, even after the loudest input the run passes
// on, and drains the same tail.
#include "neural/resample_grid.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "neural/constants.h"
#include "neural/resampler.h"

namespace sorvanel::neural {
namespace {

std::vector<float> Converted(int rate, const float* in, std::size_t count)
{
    Resampler resampler;
    std::string error;
    std::vector<float> out;
    EXPECT_TRUE(resampler.Open(rate, kModelSampleRate, error)) << error;
    // Pieces of another size than the grid's search uses.
    for (std::size_t at = 0; at < count; at += 3000)
        EXPECT_TRUE(
            resampler.Process(in + at, std::min<std::size_t>(3000, count - at), false, out, error))
            << error;
    EXPECT_TRUE(resampler.Process(nullptr, 0, true, out, error)) << error;
    return out;
}

TEST(RestartGrid, RestartsOnTheGridGiveTheStreamsBits)
{
    for (int rate : {8000, 11025, 16000, 22050, 32000, 44100, 48000, 96000}) {
        const std::optional<RestartGrid> grid = FindRestartGrid(rate, 4);
        ASSERT_TRUE(grid) << rate << " Hz";
        EXPECT_EQ(grid->outputPeriod * rate, grid->period * kModelSampleRate) << rate << " Hz";
        // Silence and the loudest input in turn, then music-like noise, so
        // that each restart point has loud input just before it.
        const std::size_t length = static_cast<std::size_t>(3 * grid->period + 5 * rate) + 777;
        std::vector<float> input(length);
        std::uint32_t state = static_cast<std::uint32_t>(rate);
        for (std::size_t i = 0; i < length; ++i) {
            state = state * 1664525u + 1013904223u;
            const float noise = static_cast<float>(state >> 8) / 16777216.0f - 0.5f;
            const bool loud = (i / 997) % 3 == 1;
            input[i] = loud ? 2e4f * noise : ((i / 997) % 3 == 0 ? 0.0f : noise);
        }
        const std::vector<float> stream = Converted(rate, input.data(), input.size());
        for (std::int64_t k : {1, 2, 3}) {
            const std::int64_t from = k * grid->period;
            const std::vector<float> part =
                Converted(rate, input.data() + from, input.size() - static_cast<std::size_t>(from));
            const std::int64_t first = k * grid->outputPeriod;
            ASSERT_EQ(static_cast<std::int64_t>(part.size()),
                      static_cast<std::int64_t>(stream.size()) - first)
                << rate << " Hz, restart " << k;
            const auto warm = static_cast<std::size_t>(grid->warmUp);
            EXPECT_EQ(std::memcmp(part.data() + warm, stream.data() + first + warm,
                                  (part.size() - warm) * sizeof(float)),
                      0)
                << rate << " Hz, restart " << k << ": the samples after the warm-up differ";
        }
    }
}

TEST(RestartGrid, RatesWithoutAShortGridHaveNone)
{
    // 44,101 Hz: a whole number of outputs every 44,101 inputs at best, and
    // libsoxr's blocks on top: beyond what is looked for.
    EXPECT_FALSE(FindRestartGrid(44101, 2));
    EXPECT_FALSE(FindRestartGrid(0, 2));
}

}  // namespace
}  // namespace sorvanel::neural
