// The neural run's input on two threads of its own: one reads the source and
// cleans its samples, one resamples them, and the run's thread takes the
// windows of the resampled stream as soon as they are there. The resampler
// is fed the blocks in order (and libsoxr's output does not depend on how
// its input is cut into blocks), so the stream's values do not depend on how
// the threads interleave.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "neural/resampler.h"
#include "neural/sample_source.h"

namespace sorvanel::neural {

// Seconds spent in each part of the input side.
struct InputTimings {
    double readSeconds = 0.0;      // the source's Read and the samples' cleaning
    double resampleSeconds = 0.0;  // the resampler
};

class InputPipeline {
public:
    // Reads `source` (from the reading thread only, until Stop or its end)
    // through `resampler` (opened for the source's rate).
    InputPipeline(SampleSource& source, Resampler resampler);
    InputPipeline(const InputPipeline&) = delete;
    InputPipeline& operator=(const InputPipeline&) = delete;
    ~InputPipeline();

    // Starts both threads; false when the system has no thread to give.
    [[nodiscard]] bool Start();

    enum class Take {
        Ready,    // the window was copied
        Pending,  // its samples are not all there yet (the wait timed out)
        Past,     // the input ended with `start` resampled samples or fewer
        Failed,   // the resampler failed: see Message()
    };
    // Copies padded positions [start, start + count) of the stream (the
    // resampled input behind its leading zeros; zeros past the input's end)
    // into `out`, waiting at most `timeout` for them, and forgets what lies
    // before `keepFrom` (at most start + count). Starts never go back.
    [[nodiscard]] Take TakeWindow(std::int64_t start, int count, std::int64_t keepFrom, float* out,
                                  std::chrono::milliseconds timeout);

    // Ends both threads; what was read stays counted.
    void Stop();

    // The resampled input's length once it has ended, else -1.
    std::int64_t EndedLength() const;

    // Valid after Stop.
    std::uint64_t InputSamples() const { return inputSamples_; }
    std::uint64_t ModelSamples() const { return modelSamples_; }
    const std::string& Message() const { return message_; }
    InputTimings Timings() const { return timings_; }

private:
    void ReadLoop();
    void ResampleLoop();
    std::size_t Held() const { return samples_.size() - dead_; }
    std::int64_t HeldEnd() const { return first_ + static_cast<std::int64_t>(Held()); }

    SampleSource& source_;
    Resampler resampler_;
    std::thread reader_;
    std::thread resampler_thread_;

    // Blocks read and cleaned, waiting for the resampler (an empty block is
    // the input's end), and the emptied ones for the reader to fill again.
    std::mutex blocksMutex_;
    std::condition_variable blocksChanged_;
    std::deque<std::vector<float>> full_;
    std::vector<std::vector<float>> spare_;
    std::vector<float> out_;  // the resampler's output for one block

    // The resampled stream from the next window's start on, under mutex_
    // (stopping_ under both mutexes).
    mutable std::mutex mutex_;
    std::condition_variable grew_;  // what the run's thread waits for is there
    std::condition_variable room_;  // room for a window, or a stop
    std::vector<float> samples_;
    std::size_t dead_ = 0;      // samples_[0 .. dead_) are forgotten
    std::int64_t first_ = 0;    // padded position of samples_[dead_]
    std::int64_t wanted_ = -1;  // the end the run's thread waits for, -1 none
    bool ended_ = false;
    bool failed_ = false;
    bool stopping_ = false;
    std::string message_;
    std::uint64_t modelSamples_ = 0;

    // Each written by its own thread, read after Stop.
    std::uint64_t inputSamples_ = 0;
    InputTimings timings_;
};

}  // namespace sorvanel::neural
