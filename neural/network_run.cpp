// The network over a whole input. Two threads of the run's own read and
// resample the input (input_pipeline.h); the caller's thread cuts windows into a
// small ring of slots, which the workers compute in any order, hands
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
#include <thread>
#include <vector>

#include "neural/input_pipeline.h"
#include "platform/thread_count.h"

namespace sorvanel::neural {
namespace {

using Clock = std::chrono::steady_clock;

// Polled well inside the 100 ms the callers rely on.
constexpr auto kProgressInterval = std::chrono::milliseconds(40);
// How long the run's thread waits for input while windows are running.
constexpr auto kInputWait = std::chrono::milliseconds(2);
constexpr int kSlotsPerThread = 2;

double SecondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

struct Slot {
    std::unique_ptr<float[]> samples;  // kWindowSamples
    std::unique_ptr<float[]> note;     // kKeptFrames * kKeyCount
    std::unique_ptr<float[]> onset;
    std::unique_ptr<float[]> contour;  // kKeptFrames * kContourBins, when asked for
    std::uint64_t window = 0;
    bool done = false;

    bool Allocate(bool withContour)
    {
        samples.reset(new (std::nothrow) float[kWindowSamples]);
        note.reset(new (std::nothrow) float[kKeptFrames * kKeyCount]);
        onset.reset(new (std::nothrow) float[kKeptFrames * kKeyCount]);
        if (withContour) contour.reset(new (std::nothrow) float[kKeptFrames * kContourBins]);
        return samples && note && onset && (!withContour || contour);
    }
};

// The workers and the queue of slots waiting for them.
class WorkerPool {
public:
    WorkerPool() = default;
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;
    ~WorkerPool() { Close(); }

    bool Start(const Network& network, int threads)
    {
        for (int i = 0; i < threads; ++i) {
            auto evaluator = std::make_unique<WindowEvaluator>(network);
            if (!evaluator->Ready()) return false;
            evaluators_.push_back(std::move(evaluator));
        }
        for (auto& evaluator : evaluators_)
            workers_.emplace_back([this, e = evaluator.get()] { Loop(*e); });
        return true;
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
    void Loop(WindowEvaluator& evaluator)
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
            const Clock::time_point start = Clock::now();
            evaluator.Evaluate(slot->samples.get(), slot->note.get(), slot->onset.get(),
                               slot->contour.get());
            const double busy = SecondsSince(start);
            {
                std::lock_guard<std::mutex> lock(mutex_);
                slot->done = true;
                busySeconds_ += busy;
            }
            done_.notify_all();
        }
    }

    std::vector<std::unique_ptr<WindowEvaluator>> evaluators_;
    std::vector<std::thread> workers_;
    std::mutex mutex_;
    std::condition_variable work_;
    std::condition_variable done_;
    std::deque<Slot*> queue_;
    bool closing_ = false;
    double busySeconds_ = 0.0;
};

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

    std::vector<Slot> slots(static_cast<std::size_t>(kSlotsPerThread * threads + 1));
    WorkerPool pool;
    bool allocated = true;
    for (Slot& slot : slots) allocated = allocated && slot.Allocate(options.contour);
    if (!allocated || !pool.Start(network, threads)) {
        result.error = RunError::OutOfMemory;
        result.message = "not enough memory for the neural analysis";
        return result;
    }
    std::vector<Slot*> freeSlots;
    for (Slot& slot : slots) freeSlots.push_back(&slot);
    std::deque<Slot*> inFlight;  // in window order

    const std::optional<std::uint64_t> length = source.Length();
    InputPipeline input(source, std::move(resampler));
    if (!input.Start()) {
        result.error = RunError::OutOfMemory;
        result.message = "not enough memory for the neural analysis";
        return result;
    }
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
        const std::int64_t inputEnd = input.EndedLength();
        const std::int64_t windowStart = static_cast<std::int64_t>(slot->window) * kWindowStep;
        for (int k = 0; k < kKeptFrames; ++k) {
            const std::int64_t position = windowStart + static_cast<std::int64_t>(k) * kHopSamples;
            if (inputEnd >= 0 && position >= inputEnd) break;
            // The frame's centre in the window's padded samples.
            const int centre = (kTrimFrames + k) * kHopSamples;
            float peak = 0.0f;
            for (int i = std::max(centre - kHopSamples, 0);
                 i < std::min(centre + kHopSamples, kWindowSamples); ++i)
                peak = std::max(peak, std::abs(slot->samples[static_cast<std::size_t>(i)]));
            sink.FrameInputPeak(position, peak);
            sink.Frame(position, slot->note.get() + k * kKeyCount,
                       slot->onset.get() + k * kKeyCount,
                       slot->contour ? slot->contour.get() + k * kContourBins : nullptr);
        }
        // The analysed input reaches the next window's first kept frame.
        result.endPosition = std::max(result.endPosition, windowStart + kWindowStep);
        if (inputEnd >= 0) result.endPosition = std::min(result.endPosition, inputEnd);
        result.timings.deliverSeconds += SecondsSince(start);
    };

    bool failed = false;
    while (!failed) {
        while (!inFlight.empty() && pool.IsDone(inFlight.front())) {
            deliver(inFlight.front());
            freeSlots.push_back(inFlight.front());
            inFlight.pop_front();
        }
        if (poll(false)) {
            result.stopped = true;
            break;
        }
        if (producing && !freeSlots.empty()) {
            const std::int64_t start = static_cast<std::int64_t>(nextWindow) * kWindowStep;
            Slot* slot = freeSlots.back();
            // While windows are running, the wait for input is short, so
            // that finished ones are handed on in time.
            const auto wait = inFlight.empty() ? kProgressInterval : kInputWait;
            const Clock::time_point copyStart = Clock::now();
            const InputPipeline::Take take =
                input.TakeWindow(start, kWindowSamples, start + kWindowStep, slot->samples.get(),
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
        if (!failed) deliver(inFlight.front());
        inFlight.pop_front();
    }
    pool.Close();
    input.Stop();
    if (failed) {
        result.error = RunError::Resampler;
        result.message = input.Message();
    }
    result.inputSamples = input.InputSamples();
    result.modelSamples = input.ModelSamples();
    const InputTimings inputTimings = input.Timings();
    result.timings.readSeconds = inputTimings.readSeconds;
    result.timings.resampleSeconds = inputTimings.resampleSeconds;
    result.timings.networkSeconds = pool.BusySeconds();
    if (!result.stopped && !failed) poll(true);
    result.timings.wallSeconds = SecondsSince(runStart);
    return result;
}

}  // namespace sorvanel::neural
