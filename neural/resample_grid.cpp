// The restart grid, found by experiment: libsoxr's block sizes are its own,
// so the grid is measured rather than derived.
#include "neural/resample_grid.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <new>
#include <numeric>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "neural/constants.h"
#include "neural/resampler.h"

namespace sorvanel::neural {
namespace {

// Fed as the input side feeds it (the output does not depend on the cut).
constexpr std::size_t kFeedBlock = 4096;
// A restart is taken to agree when these outputs agree, after a warm-up of
// at most kMostWarmUp outputs.
constexpr std::int64_t kMostWarmUp = 2560;
constexpr std::int64_t kCompared = 1024;
// The grid is checked over a few of its periods only; ratios of small whole
// numbers (every usual rate: 8,000 Hz needs 160 inputs for 441 outputs,
// 48,000 Hz 320 for 147) were seen to repeat exactly over an hour's
// restarts, larger ones are left to the stream.
constexpr std::int64_t kMostStep = 2048;
// The loudest input the run passes on (the input side clamps to it), so
// that the measured warm-up covers every input's reach.
constexpr float kLoudest = 1e4f;

// Noise from a fixed seed: every filter phase and block sees other values.
void FillNoise(float* out, std::size_t count, float level)
{
    std::uint32_t state = 0x9e3779b9u;
    for (std::size_t i = 0; i < count; ++i) {
        state = state * 1664525u + 1013904223u;
        out[i] = level * (static_cast<float>(state >> 8) / 16777216.0f - 0.5f);
    }
}

// Converts in[0, count) afresh, until `wanted` outputs are there, or
// (wanted < 0) to the input's end with the tail drained.
bool Convert(Resampler& resampler, const float* in, std::size_t count, std::int64_t wanted,
             std::vector<float>& out)
{
    std::string error;
    out.clear();
    if (!resampler.Restart(error)) return false;
    for (std::size_t at = 0; at < count; at += kFeedBlock) {
        if (wanted >= 0 && static_cast<std::int64_t>(out.size()) >= wanted) return true;
        if (!resampler.Process(in + at, std::min(kFeedBlock, count - at), false, out, error))
            return false;
    }
    return resampler.Process(nullptr, 0, true, out, error);
}

bool SameBits(const float* a, const float* b, std::size_t count)
{
    return std::memcmp(a, b, count * sizeof(float)) == 0;
}

struct Probe {
    std::int64_t step = 0;     // input samples of a whole number of outputs
    std::int64_t outStep = 0;  // those outputs
    std::vector<float> signal;
    std::vector<float> reference;  // the signal converted in one stream

    std::int64_t OutputAt(std::int64_t input) const { return input / step * outStep; }

    // Whether a restart at `start` gives the stream's outputs after the
    // warm-up allowed.
    bool Agrees(Resampler& resampler, std::int64_t start, std::vector<float>& out) const
    {
        const std::int64_t first = OutputAt(start);
        if (!Convert(resampler, signal.data() + start, signal.size() - start,
                     kMostWarmUp + kCompared, out))
            return false;
        if (static_cast<std::int64_t>(out.size()) < kMostWarmUp + kCompared ||
            static_cast<std::int64_t>(reference.size()) < first + kMostWarmUp + kCompared)
            return false;
        return SameBits(out.data() + kMostWarmUp, reference.data() + first + kMostWarmUp,
                        static_cast<std::size_t>(kCompared));
    }
};

std::optional<RestartGrid> Find(int inputRate, int threads)
{
    Probe probe;
    const std::int64_t common = std::gcd(std::int64_t{inputRate}, std::int64_t{kModelSampleRate});
    probe.step = inputRate / common;
    probe.outStep = kModelSampleRate / common;
    if (probe.step > kMostStep) return std::nullopt;
    // Input for the warm-up and the compared outputs after the last
    // candidate (and after twice the last, for the second check).
    const std::int64_t tail = (kMostWarmUp + kCompared) * inputRate / kModelSampleRate +
                              2 * static_cast<std::int64_t>(kFeedBlock);
    probe.signal.resize(static_cast<std::size_t>(2 * kMostRestartPeriod + tail));
    FillNoise(probe.signal.data(), probe.signal.size(), 0.5f);

    std::string error;
    Resampler first;
    if (!first.Open(inputRate, kModelSampleRate, error)) return std::nullopt;
    if (!Convert(first, probe.signal.data(), probe.signal.size(), -1, probe.reference))
        return std::nullopt;

    // The smallest agreeing multiple of the step, the candidates shared out
    // in turn among the threads.
    const std::int64_t candidates = kMostRestartPeriod / probe.step;
    const int used = static_cast<int>(std::clamp<std::int64_t>(candidates / 16, 1, threads));
    std::atomic<std::int64_t> best{candidates + 1};
    std::atomic<bool> failed{false};
    const auto search = [&](int part) {
        Resampler resampler;
        std::string problem;
        std::vector<float> out;
        if (!resampler.Open(inputRate, kModelSampleRate, problem)) {
            failed = true;
            return;
        }
        for (std::int64_t m = part + 1; m <= candidates && m < best.load(); m += used) {
            if (probe.Agrees(resampler, m * probe.step, out)) {
                std::int64_t seen = best.load();
                while (m < seen && !best.compare_exchange_weak(seen, m)) {
                }
                return;
            }
        }
    };
    std::vector<std::thread> helpers;
    try {
        for (int part = 1; part < used; ++part) helpers.emplace_back(search, part);
    } catch (const std::system_error&) {
        failed = true;
    }
    search(0);
    for (std::thread& t : helpers) t.join();
    if (failed || best.load() > candidates) return std::nullopt;

    RestartGrid grid;
    grid.period = best.load() * probe.step;
    grid.outputPeriod = probe.OutputAt(grid.period);

    // A second point of the grid agrees, and a restart on it drains the
    // same tail, as many samples, as the stream.
    std::vector<float> out;
    if (!probe.Agrees(first, 2 * grid.period, out)) return std::nullopt;
    if (!Convert(first, probe.signal.data() + grid.period, probe.signal.size() - grid.period, -1,
                 out))
        return std::nullopt;
    const std::int64_t restOfStream =
        static_cast<std::int64_t>(probe.reference.size()) - grid.outputPeriod;
    if (static_cast<std::int64_t>(out.size()) != restOfStream ||
        !SameBits(out.data() + kMostWarmUp,
                  probe.reference.data() + grid.outputPeriod + kMostWarmUp,
                  static_cast<std::size_t>(restOfStream - kMostWarmUp)))
        return std::nullopt;

    // The warm-up: the loudest input before the restart point and silence
    // after it; a restart gives exact zeros there, so the stream's outputs
    // differ from it exactly as far as that input reaches.
    std::vector<float> loud(static_cast<std::size_t>(grid.period + tail), 0.0f);
    FillNoise(loud.data(), static_cast<std::size_t>(grid.period), 2.0f * kLoudest);
    std::vector<float> ringing;
    if (!Convert(first, loud.data(), loud.size(), grid.outputPeriod + kMostWarmUp + kCompared,
                 ringing) ||
        static_cast<std::int64_t>(ringing.size()) < grid.outputPeriod + kMostWarmUp + kCompared)
        return std::nullopt;
    std::int64_t reach = 0;
    for (std::int64_t i = 0; i < kMostWarmUp + kCompared; ++i)
        if (ringing[static_cast<std::size_t>(grid.outputPeriod + i)] != 0.0f) reach = i + 1;
    if (reach > kMostWarmUp) return std::nullopt;
    grid.warmUp = reach;
    return grid;
}

}  // namespace

std::optional<RestartGrid> FindRestartGrid(int inputRate, int threads)
{
    if (inputRate < 1) return std::nullopt;
    if (inputRate == kModelSampleRate) return RestartGrid{1, 1, 0};
    try {
        return Find(inputRate, std::max(threads, 1));
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    }
}

}  // namespace sorvanel::neural
