// Runs the network over a whole input: reading and resampling on threads of
// the run's own or on the workers, windows computed on worker threads, frames handed on in
// time order on the caller's thread, with progress and a stop request polled
// there.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "neural/network.h"
#include "neural/sample_source.h"
#include "platform/instruction_set.h"

namespace sorvanel::neural {

// Receives the network's frames in time order.
class FrameSink {
public:
    virtual ~FrameSink() = default;
    // One frame: its centre in samples at 22,050 Hz from the input's start
    // (positions rise, usually by 256), and its 88 note and 88 onset
    // activations (keys 21..108) and, when asked for, its 264 contour
    // activations (else null). The arrays are valid during the call only.
    virtual void Frame(std::int64_t position, const float* note, const float* onset,
                       const float* contour) = 0;
    // Just before each Frame: the largest magnitude of the input samples
    // within a hop of the frame's centre. The network scales each window
    // to its own range, so it answers even a window of digital silence
    // (see FrameInputPeak's caller); a sink may want to know.
    virtual void FrameInputPeak(std::int64_t position, float peak)
    {
        static_cast<void>(position);
        static_cast<void>(peak);
    }
};

// Called on the caller's thread at least every 100 ms while the run lasts,
// with the input samples (at the input's own rate) not yet analysed, or -1
// when the input's length is unknown. Returns true to stop the run.
using ProgressCallback = std::function<bool(std::int64_t samplesLeft)>;

// How the input reaches the workers; the frames are the same bits either way.
enum class InputSide {
    Auto,     // Windows for long inputs of known length at 11,025 Hz or more when the workers
              // fill every core
    Stream,   // one thread reads, one resamples the whole input, windows are cut from it
    Windows,  // one thread reads, each worker resamples its own windows (a known
              // length and a restart grid for the rate needed, else Stream)
};

struct NetworkRunOptions {
    int threads = 0;       // worker threads; 0 = one per core
    bool contour = false;  // hand the contour activations on too
    InputSide input = InputSide::Auto;
};

enum class RunError {
    None,
    NoModel,        // the model given is not loaded
    BadSampleRate,  // the source's rate is below 1
    Resampler,      // libsoxr refused or failed, or a worker could not read the input again
    OutOfMemory,    // the working memory could not be had
};

// Where a run's time went, in seconds.
struct RunTimings {
    double wallSeconds = 0.0;
    double readSeconds = 0.0;       // the source's Read (its thread's, or all workers' added)
    double resampleSeconds = 0.0;   // the resampler (its thread's, or all workers' added)
    double windowSeconds = 0.0;     // cutting windows (on the caller's thread)
    double inputWaitSeconds = 0.0;  // the caller's thread waiting for input
    double networkSeconds = 0.0;    // the network, all workers' seconds added
    double deliverSeconds = 0.0;    // the sink (on the caller's thread)
};

struct NetworkRunResult {
    RunError error = RunError::None;
    std::string message;             // one line, empty without an error
    bool stopped = false;            // the progress callback asked to stop
    std::uint64_t inputSamples = 0;  // read from the source, at its rate
    std::uint64_t modelSamples = 0;  // after resampling, at 22,050 Hz
    std::int64_t endPosition = 0;    // where the analysed input ends, at 22,050 Hz
    RunTimings timings;
    bool Ok() const { return error == RunError::None; }
};

// Runs `network` over everything `source` holds. The source's Read is
// called on a thread of the run's own (one at a time, never after the
// return), its other functions on the caller's thread. The sink receives every
// frame whose centre lies inside the input (none for an empty input). On a
// stop, the frames of the windows finished in order so far have been
// handed on, and endPosition is where they end.
[[nodiscard]] NetworkRunResult RunNetwork(const Network& network, SampleSource& source,
                                          const NetworkRunOptions& options, FrameSink& sink,
                                          const ProgressCallback& progress);

}  // namespace sorvanel::neural
