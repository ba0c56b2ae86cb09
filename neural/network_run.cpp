// The network over a whole input. Two threads of the run's own read and
// resample the input (input_pipeline.h), or one reads and each worker
// resamples its own windows (window_input.h); the caller's thread queues
// windows into a small ring of slots, which the workers compute in any order, hands
// finished windows on in order and polls the progress callback while it
// waits. Memory stays bounded by the ring, whatever the input's length.
#include "neural/network_run.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "neural/input_pipeline.h"
#include "neural/resample_grid.h"
#include "neural/window_input.h"
#include "platform/thread_count.h"

namespace sorvanel::neural {
namespace {

using Clock = std::chrono::steady_clock;

// Polled well inside the 100 ms the callers rely on.
constexpr auto kProgressInterval = std::chrono::milliseconds(40);
// How long the run's thread waits for input while windows are running.
constexpr auto kInputWait = std::chrono::milliseconds(2);
constexpr int kSlotsPerThread = 2;
// The workers resample their own windows only for inputs at least this long
// (the search for the restart grid takes a few milliseconds).
constexpr std::uint64_t kLeastWindowedSeconds = 120;
// Below this rate a restart of libsoxr costs more (0.6 ms a window at
// 8,000 Hz) than the stream's thread, which has little to do there.
constexpr int kLeastWindowedRate = 11025;
// How far the resampled input's length may lie from the expected one before
// the run waits to learn it (libsoxr rounds the product of length and ratio).
constexpr std::int64_t kLengthDoubt = 64;
constexpr const char* kUnreadable = "the input cannot be read again from a point inside it";

double SecondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// The largest magnitude of the window's padded samples within a hop of each
// kept frame's centre.
void KeptFramePeaks(const float* window, float* peaks)
{
    for (int k = 0; k < kKeptFrames; ++k) {
        const int centre = (kTrimFrames + k) * kHopSamples;
        float peak = 0.0f;
        for (int i = std::max(centre - kHopSamples, 0);
             i < std::min(centre + kHopSamples, kWindowSamples); ++i)
            peak = std::max(peak, std::abs(window[i]));
        peaks[k] = peak;
    }
}

struct Slot {
    std::unique_ptr<float[]> samples;  // kWindowSamples, when the run's thread cuts windows
    std::unique_ptr<float[]> peaks;    // kKeptFrames: each kept frame's input peak
    std::unique_ptr<float[]> note;     // kKeptFrames * kKeyCount
    std::unique_ptr<float[]> onset;
    std::unique_ptr<float[]> contour;  // kKeptFrames * kContourBins, when asked for
    std::uint64_t window = 0;
    bool done = false;
    // What came of the window's input when its worker filled it.
    WindowInput::Fill fill = WindowInput::Fill::Ready;

    bool Allocate(bool withContour, bool withSamples)
    {
        if (withSamples) samples.reset(new (std::nothrow) float[kWindowSamples]);
        peaks.reset(new (std::nothrow) float[kKeptFrames]);
        note.reset(new (std::nothrow) float[kKeptFrames * kKeyCount]);
        onset.reset(new (std::nothrow) float[kKeptFrames * kKeyCount]);
        if (withContour) contour.reset(new (std::nothrow) float[kKeptFrames * kContourBins]);
        return (samples || !withSamples) && peaks && note && onset && (!withContour || contour);
    }
};

// The workers and the queue of slots waiting for them.
class WorkerPool {
public:
    WorkerPool() = default;
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;
    ~WorkerPool() { Close(); }

    // With a grid, each worker first fills its slot's samples itself,
    // reading with its own of `readers` (one a worker) input at `rate`.
    bool Start(const Network& network, int threads,
               std::vector<std::unique_ptr<SampleReader>>& readers, int rate,
               const std::optional<RestartGrid>& grid)
    {
        for (int i = 0; i < threads; ++i) {
            auto evaluator = std::make_unique<WindowEvaluator>(network);
            if (!evaluator->Ready()) return false;
            evaluators_.push_back(std::move(evaluator));
            if (grid) {
                windows_.emplace_back(new (std::nothrow) float[kWindowSamples]);
                if (!windows_.back()) return false;
                inputs_.emplace_back();
                std::string error;
                if (!inputs_.back().Open(std::move(readers[static_cast<std::size_t>(i)]), rate,
                                         *grid, error))
                    return false;
            }
        }
        try {
            for (std::size_t i = 0; i < evaluators_.size(); ++i)
                workers_.emplace_back([this, i] {
                    Loop(*evaluators_[i], inputs_.empty() ? nullptr : &inputs_[i],
                         inputs_.empty() ? nullptr : windows_[i].get());
                });
        } catch (const std::system_error&) {
            Close();
            return false;
        }
        return true;
    }

    // Why a worker's input failed (after Close).
    const std::string& Message() const { return message_; }

    // The resampled input's length once a worker's conversion reached its
    // end, else -1.
    std::int64_t EndedLength()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return endedLength_;
    }
    std::int64_t InputLength()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return inputLength_;
    }

    // The workers' seconds reading and resampling, all added (after Close).
    InputTimings InputSeconds() const
    {
        InputTimings t;
        for (const WindowInput& input : inputs_) {
            t.readSeconds += input.ReadSeconds();
            t.resampleSeconds += input.ResampleSeconds();
        }
        return t;
    }

    void Queue(Slot* slot)
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            slot->done = false;
            queue_.push_back(slot);
        }
        work_.notify_one();
    }

    // Waits at most `timeout` for `slot` to be finished; true when it is.
    bool WaitDone(const Slot* slot, std::chrono::milliseconds timeout)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        return done_.wait_for(lock, timeout, [slot] { return slot->done; });
    }

    bool IsDone(const Slot* slot)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return slot->done;
    }

    // Takes back the slots not yet started; those running finish.
    void CancelQueued(std::vector<Slot*>& cancelled)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        cancelled.assign(queue_.begin(), queue_.end());
        queue_.clear();
    }

    // The workers' seconds in the network, all added.
    double BusySeconds()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return busySeconds_;
    }

    void Close()
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            closing_ = true;
        }
        work_.notify_all();
        for (std::thread& t : workers_)
            if (t.joinable()) t.join();
        workers_.clear();
    }

private:
    // With `input`, `window` is the worker's own buffer for its windows.
    void Loop(WindowEvaluator& evaluator, WindowInput* input, float* window)
    {
        for (;;) {
            Slot* slot = nullptr;
            {
                std::unique_lock<std::mutex> lock(mutex_);
                work_.wait(lock, [this] { return closing_ || !queue_.empty(); });
                if (queue_.empty()) return;
                slot = queue_.front();
                queue_.pop_front();
            }
            std::int64_t length = -1;
            std::int64_t inputLength = -1;
            std::string error;
            const float* samples = slot->samples.get();
            if (input) {
                slot->fill = input->Window(static_cast<std::int64_t>(slot->window) * kWindowStep,
                                           kWindowSamples, window, length, inputLength, error);
                samples = window;
            }
            const Clock::time_point start = Clock::now();
            if (slot->fill == WindowInput::Fill::Ready) {
                evaluator.Evaluate(samples, slot->note.get(), slot->onset.get(),
                                   slot->contour.get());
                KeptFramePeaks(samples, slot->peaks.get());
            }
            const double busy = SecondsSince(start);
            {
                std::lock_guard<std::mutex> lock(mutex_);
                slot->done = true;
                busySeconds_ += busy;
                // Every worker that reached the end saw the same one; the
                // least guards against one that only saw it before its start.
                if (length >= 0 && (endedLength_ < 0 || length < endedLength_)) {
                    endedLength_ = length;
                    inputLength_ = inputLength;
                }
                if (slot->fill == WindowInput::Fill::Failed && message_.empty()) message_ = error;
            }
            done_.notify_all();
        }
    }

    std::vector<std::unique_ptr<WindowEvaluator>> evaluators_;
    std::vector<WindowInput> inputs_;  // one a worker, with a grid
    std::vector<std::unique_ptr<float[]>> windows_;
    std::vector<std::thread> workers_;
    std::mutex mutex_;
    std::condition_variable work_;
    std::condition_variable done_;
    std::deque<Slot*> queue_;
    bool closing_ = false;
    double busySeconds_ = 0.0;
    std::int64_t endedLength_ = -1;
    std::int64_t inputLength_ = -1;
    std::string message_;
};

// Whether the workers resample their own windows: when the input's length
// is known, it is long enough for the grid's search to pay, and the input
// side's own threads would take cores from the workers.
bool WorkersResample(const NetworkRunOptions& options, const std::optional<std::uint64_t>& length,
                     int rate, int threads)
{
    switch (options.input) {
        case InputSide::Stream:
            return false;
        case InputSide::Windows:
            return length.has_value();
        case InputSide::Auto:
            break;
    }
    // The input side's two threads beside the workers would leave them
    // fewer cores than they are.
    const int cores = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    return length && *length >= kLeastWindowedSeconds * static_cast<std::uint64_t>(rate) &&
           rate >= kLeastWindowedRate && threads >= 3 && threads + 2 > cores;
}

}  // namespace

NetworkRunResult RunNetwork(const Network& network, SampleSource& source,
                            const NetworkRunOptions& options, FrameSink& sink,
                            const ProgressCallback& progress)
{
    const Clock::time_point runStart = Clock::now();
    NetworkRunResult result;
    const int rate = source.SampleRate();
    if (rate < 1) {
        result.error = RunError::BadSampleRate;
        result.message = "the input has no sample rate";
        return result;
    }
    Resampler resampler;
    if (!resampler.Open(rate, kModelSampleRate, result.message)) {
        result.error = RunError::Resampler;
        return result;
    }
    const int threads = ThreadCountFor(options.threads);
    const std::optional<std::uint64_t> length = source.Length();
    std::optional<RestartGrid> grid;
    // Only a source that can be read from inside gives the workers readers.
    std::vector<std::unique_ptr<SampleReader>> readers;
    if (WorkersResample(options, length, rate, threads)) {
        while (static_cast<int>(readers.size()) < threads) {
            readers.push_back(source.NewReader());
            if (!readers.back()) break;
        }
        if (readers.back()) grid = FindRestartGrid(rate, threads);
    }

    // The workers' own windows never wait for the input, so half as many
    // finished windows waiting for an earlier one keep them busy.
    const int slotCount = grid ? threads + threads / 2 + 1 : kSlotsPerThread * threads + 1;
    std::vector<Slot> slots(static_cast<std::size_t>(slotCount));
    WorkerPool pool;
    bool allocated = true;
    for (Slot& slot : slots) allocated = allocated && slot.Allocate(options.contour, !grid);
    // libsoxr took the rate above, so only memory fails the workers' own.
    if (!allocated || !pool.Start(network, threads, readers, rate, grid)) {
        result.error = RunError::OutOfMemory;
        result.message = "not enough memory for the neural analysis";
        return result;
    }
    std::vector<Slot*> freeSlots;
    for (Slot& slot : slots) freeSlots.push_back(&slot);
    std::deque<Slot*> inFlight;  // in window order

    InputPipeline stream(source, std::move(resampler));
    if (!grid && !stream.Start()) {
        result.error = RunError::OutOfMemory;
        result.message = "not enough memory for the neural analysis";
        return result;
    }
    // The resampled input's length, as libsoxr gives it for a known length
    // (only a guide: the input may end elsewhere).
    const std::int64_t expectedLength =
        length ? std::llround(static_cast<double>(*length) * kModelSampleRate / rate) : -1;
    const auto endedLength = [&] { return grid ? pool.EndedLength() : stream.EndedLength(); };
    std::uint64_t nextWindow = 0;
    bool producing = true;
    Clock::time_point lastProgress = Clock::now();

    const auto samplesLeft = [&]() -> std::int64_t {
        if (!length) return -1;
        const double analysed = static_cast<double>(result.endPosition) * rate / kModelSampleRate;
        const double left = static_cast<double>(*length) - analysed;
        return left > 0.0 ? static_cast<std::int64_t>(std::ceil(left)) : 0;
    };
    const auto poll = [&](bool force) {
        const Clock::time_point now = Clock::now();
        if (!force && now - lastProgress < kProgressInterval) return false;
        lastProgress = now;
        return progress && progress(samplesLeft());
    };
    const auto deliver = [&](Slot* slot) {
        const Clock::time_point start = Clock::now();
        // Frames past the input's end are not handed on; a window taken
        // before the end was known holds none.
        const std::int64_t inputEnd = endedLength();
        const std::int64_t windowStart = static_cast<std::int64_t>(slot->window) * kWindowStep;
        for (int k = 0; k < kKeptFrames; ++k) {
            const std::int64_t position = windowStart + static_cast<std::int64_t>(k) * kHopSamples;
            if (inputEnd >= 0 && position >= inputEnd) break;
            sink.FrameInputPeak(position, slot->peaks[static_cast<std::size_t>(k)]);
            sink.Frame(position, slot->note.get() + k * kKeyCount,
                       slot->onset.get() + k * kKeyCount,
                       slot->contour ? slot->contour.get() + k * kContourBins : nullptr);
        }
        // The analysed input reaches the next window's first kept frame.
        result.endPosition = std::max(result.endPosition, windowStart + kWindowStep);
        if (inputEnd >= 0) result.endPosition = std::min(result.endPosition, inputEnd);
        result.timings.deliverSeconds += SecondsSince(start);
    };
    // A finished window in order: handed on, dropped when it lay past the
    // input, or the run's failure.
    bool unreadable = false;  // a window in the input could not be read
    // A reader may refuse to seek past the input's end where a damaged
    // header promised more: by then an earlier window has found the end.
    const auto finish = [&](Slot* slot) {
        switch (slot->fill) {
            case WindowInput::Fill::Ready:
                deliver(slot);
                return true;
            case WindowInput::Fill::Past:
                return true;
            case WindowInput::Fill::Unreadable: {
                const std::int64_t ended = endedLength();
                if (ended >= 0 && static_cast<std::int64_t>(slot->window) * kWindowStep >= ended)
                    return true;
                unreadable = true;
                return false;
            }
            case WindowInput::Fill::Failed:
                break;
        }
        return false;
    };

    // The next window for the workers that resample their own: false when
    // it must wait for the windows in flight (they tell where the input
    // ends).
    const auto queueWindow = [&](Slot* slot) {
        const std::int64_t start = static_cast<std::int64_t>(nextWindow) * kWindowStep;
        const std::int64_t ended = endedLength();
        if (ended >= 0 && start >= ended) {
            producing = false;
            return true;
        }
        if (ended < 0 && start >= expectedLength - kLengthDoubt && !inFlight.empty()) return false;
        slot->window = nextWindow++;
        slot->fill = WindowInput::Fill::Ready;
        freeSlots.pop_back();
        pool.Queue(slot);
        inFlight.push_back(slot);
        return true;
    };

    bool failed = false;
    while (!failed) {
        while (!failed && !inFlight.empty() && pool.IsDone(inFlight.front())) {
            failed = !finish(inFlight.front());
            freeSlots.push_back(inFlight.front());
            inFlight.pop_front();
        }
        if (failed) break;
        if (poll(false)) {
            result.stopped = true;
            break;
        }
        if (producing && !freeSlots.empty()) {
            Slot* slot = freeSlots.back();
            if (grid) {
                if (queueWindow(slot)) continue;
            } else {
                const std::int64_t start = static_cast<std::int64_t>(nextWindow) * kWindowStep;
                // While windows are running, the wait for input is short, so
                // that finished ones are handed on in time.
                const auto wait = inFlight.empty() ? kProgressInterval : kInputWait;
                const Clock::time_point copyStart = Clock::now();
                const InputPipeline::Take take = stream.TakeWindow(
                    start, kWindowSamples, start + kWindowStep, slot->samples.get(),
                    std::chrono::duration_cast<std::chrono::milliseconds>(wait));
                if (take == InputPipeline::Take::Failed) {
                    failed = true;
                    break;
                }
                if (take == InputPipeline::Take::Past) {
                    // A window whose first kept frame lies past the input adds nothing.
                    producing = false;
                    continue;
                }
                if (take == InputPipeline::Take::Pending) {
                    result.timings.inputWaitSeconds += SecondsSince(copyStart);
                    continue;
                }
                result.timings.windowSeconds += SecondsSince(copyStart);
                freeSlots.pop_back();
                slot->window = nextWindow++;
                pool.Queue(slot);
                inFlight.push_back(slot);
                continue;
            }
        }
        if (inFlight.empty()) break;  // nothing left to produce or wait for
        pool.WaitDone(inFlight.front(),
                      std::chrono::duration_cast<std::chrono::milliseconds>(kProgressInterval));
    }

    // On a stop or a failure: what has not started is dropped, what runs
    // finishes, and what finished in order is still handed on.
    std::vector<Slot*> cancelled;
    pool.CancelQueued(cancelled);
    for (Slot* slot : cancelled) inFlight.erase(std::find(inFlight.begin(), inFlight.end(), slot));
    // Each worker finishes at most the window it is on: no more reports
    // after a stop was asked for.
    while (!inFlight.empty()) {
        while (!pool.WaitDone(
            inFlight.front(),
            std::chrono::duration_cast<std::chrono::milliseconds>(kProgressInterval))) {
        }
        if (!failed) failed = !finish(inFlight.front());
        inFlight.pop_front();
    }
    pool.Close();
    stream.Stop();
    if (failed) {
        result.error = RunError::Resampler;
        result.message = !grid        ? stream.Message()
                         : unreadable ? std::string(kUnreadable)
                                      : pool.Message();
    }
    if (grid) {
        result.inputSamples =
            static_cast<std::uint64_t>(std::max<std::int64_t>(pool.InputLength(), 0));
        result.modelSamples =
            static_cast<std::uint64_t>(std::max<std::int64_t>(pool.EndedLength(), 0));
    } else {
        result.inputSamples = stream.InputSamples();
        result.modelSamples = stream.ModelSamples();
    }
    const InputTimings inputTimings = grid ? pool.InputSeconds() : stream.Timings();
    result.timings.readSeconds = inputTimings.readSeconds;
    result.timings.resampleSeconds = inputTimings.resampleSeconds;
    result.timings.networkSeconds = pool.BusySeconds();
    if (!result.stopped && !failed) poll(true);
    result.timings.wallSeconds = SecondsSince(runStart);
    return result;
}

}  // namespace sorvanel::neural
