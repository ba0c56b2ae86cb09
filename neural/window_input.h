// The neural run's input when the workers resample their own windows: each
// worker reads the stretch of the source its window needs with a reader of
// its own and converts it with a resampler of its own, restarted on the grid
// where a restart gives the stream's own samples (resample_grid.h). Reading
// and resampling are then spread over every worker instead of two threads
// that they all wait for, and no input is held beyond a worker's piece.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "neural/resample_grid.h"
#include "neural/resampler.h"
#include "neural/sample_source.h"

namespace sorvanel::neural {

// The source sample from which the window at padded position `start` is
// converted on `grid`: the last restart point whose warm-up is over before
// the window's first resampled sample.
std::int64_t WindowRestart(const RestartGrid& grid, std::int64_t start);

// One worker's input for whole windows.
class WindowInput {
public:
    WindowInput() = default;

    // For the source at `rate` on `grid`, read with `reader`; false with a
    // message when libsoxr refuses or there is no memory.
    [[nodiscard]] bool Open(std::unique_ptr<SampleReader> reader, int rate, const RestartGrid& grid,
                            std::string& error);

    enum class Fill {
        Ready,  // out holds the window
        Past,   // the input ends before `start`: no window
        // The reader could not seek to the window's restart point: no
        // window if the input ends before it, else a failure.
        Unreadable,
        Failed,  // the reader or the resampler failed: see error
    };
    // Fills out[0, count) with the padded positions [start, start + count)
    // of the resampled stream (kLeadingZeros zeros, then the input at
    // 22,050 Hz, zeros after its end), as one resampler over the whole input
    // gives them. When the conversion reached the input's end, `length` is
    // the resampled input's length and `inputLength` the source's (else both
    // are left as they are).
    [[nodiscard]] Fill Window(std::int64_t start, int count, float* out, std::int64_t& length,
                              std::int64_t& inputLength, std::string& error);

    double ReadSeconds() const { return readSeconds_; }
    double ResampleSeconds() const { return resampleSeconds_; }

private:
    std::unique_ptr<SampleReader> reader_;
    Resampler resampler_;
    RestartGrid grid_;
    std::unique_ptr<float[]> piece_;  // source samples read at once
    std::vector<float> converted_;    // their conversion
    double readSeconds_ = 0.0;
    double resampleSeconds_ = 0.0;
};

}  // namespace sorvanel::neural
