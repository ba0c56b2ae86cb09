// Where a resampler started afresh inside an input gives, bit for bit, the
// samples of one that converted the input from its start. libsoxr filters
// in blocks on a grid that starts with the input; a restart on that grid,
// fed enough input before the samples wanted, computes them with the same
// operations. This lets the workers each resample their own windows.
#pragma once

#include <cstdint>
#include <optional>

namespace sorvanel::neural {

struct RestartGrid {
    // Input samples between the points where a restart agrees; a multiple
    // of the input samples of a whole number of output samples.
    std::int64_t period = 0;
    std::int64_t outputPeriod = 0;  // the same in output samples
    // Output samples after a restart that may still differ: those that the
    // input before the restart reaches, rounding included.
    std::int64_t warmUp = 0;
};

// Restart periods longer than this are not looked for (a restart then costs
// more conversion than it saves).
inline constexpr std::int64_t kMostRestartPeriod = 1 << 17;

// Finds the grid of the Resampler's conversion from `inputRate` to the
// network's rate by converting test signals both ways, on up to `threads`
// threads (20 to 120 ms of work, shared out).
// The equal rate copies: period 1, no warm-up. Returns nullopt when there
// is no grid within kMostRestartPeriod, when libsoxr refuses, or without
// memory: the caller then resamples the input as one stream.
std::optional<RestartGrid> FindRestartGrid(int inputRate, int threads);

}  // namespace sorvanel::neural
