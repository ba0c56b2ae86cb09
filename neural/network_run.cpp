// The network over a whole input. The caller's thread reads, resamples and
// cuts windows into a small ring of slots, which the workers compute in any
// order; the caller's thread hands finished windows on in order and polls
// the progress callback while it waits. Memory stays bounded by the ring,
// whatever the input's length.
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

#include "neural/resampler.h"
#include "platform/thread_count.h"

namespace sorvanel::neural {
namespace {

using Clock = std::chrono::steady_clock;

// Polled well inside the 100 ms the callers rely on.
constexpr auto kProgressInterval = std::chrono::milliseconds(40);
constexpr std::size_t kReadChunk = 16384;
// Resampled samples before the next window's start are dropped once this
// many have gathered.
constexpr std::size_t kCompactSamples = 1 << 16;
constexpr int kSlotsPerThread = 2;
constexpr float kLargestSample = 1e4f;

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
            evaluator.Evaluate(slot->samples.get(), slot->note.get(), slot->onset.get(),
                               slot->contour.get());
            {
                std::lock_guard<std::mutex> lock(mutex_);
                slot->done = true;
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
};

// The resampled input behind its leading zeros, from the next window's
// start on.
class Stream {
public:
    Stream() : samples_(kLeadingZeros, 0.0f) {}
    std::vector<float>& Samples() { return samples_; }
    // One past the last padded position held.
    std::int64_t End() const { return first_ + static_cast<std::int64_t>(samples_.size() - dead_); }
    // Copies padded positions [start, start + kWindowSamples) into out,
    // zeros past the end.
    void CopyWindow(std::int64_t start, float* out) const
    {
        for (int i = 0; i < kWindowSamples; ++i) {
            const std::int64_t at = start + i - first_;
            out[i] = at < static_cast<std::int64_t>(samples_.size() - dead_) ? samples_[dead_ + at]
                                                                             : 0.0f;
        }
    }
    // Forgets what lies before padded position `start`.
    void DropBefore(std::int64_t start)
    {
        const std::int64_t n = std::min<std::int64_t>(
            start - first_, static_cast<std::int64_t>(samples_.size() - dead_));
        if (n <= 0) return;
        dead_ += static_cast<std::size_t>(n);
        first_ += n;
        if (dead_ >= kCompactSamples) {
            samples_.erase(samples_.begin(), samples_.begin() + static_cast<std::ptrdiff_t>(dead_));
            dead_ = 0;
        }
    }

private:
    std::vector<float> samples_;
    std::size_t dead_ = 0;    // samples_[0 .. dead_) are forgotten
    std::int64_t first_ = 0;  // padded position of samples_[dead_]
};

}  // namespace

NetworkRunResult RunNetwork(const Network& network, SampleSource& source,
                            const NetworkRunOptions& options, FrameSink& sink,
                            const ProgressCallback& progress)
{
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
    Stream stream;
    std::vector<float> chunk(kReadChunk);
    bool inputEnded = false;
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
        const std::int64_t windowStart = static_cast<std::int64_t>(slot->window) * kWindowStep;
        for (int k = 0; k < kKeptFrames; ++k) {
            const std::int64_t position = windowStart + static_cast<std::int64_t>(k) * kHopSamples;
            if (inputEnded && position >= static_cast<std::int64_t>(result.modelSamples)) break;
            sink.Frame(position, slot->note.get() + k * kKeyCount,
                       slot->onset.get() + k * kKeyCount,
                       slot->contour ? slot->contour.get() + k * kContourBins : nullptr);
        }
        // The analysed input reaches the next window's first kept frame.
        result.endPosition = std::max(result.endPosition, windowStart + kWindowStep);
        if (inputEnded)
            result.endPosition =
                std::min(result.endPosition, static_cast<std::int64_t>(result.modelSamples));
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
            if (!inputEnded && stream.End() < start + kWindowSamples) {
                const std::size_t n = source.Read(chunk.data(), chunk.size());
                // Values that are not numbers count as silence, and huge ones
                // are held where their power still fits a float (the network
                // scales each window to its own range anyway).
                for (std::size_t i = 0; i < n; ++i)
                    chunk[i] = std::isfinite(chunk[i])
                                   ? std::clamp(chunk[i], -kLargestSample, kLargestSample)
                                   : 0.0f;
                result.inputSamples += n;
                const std::size_t before = stream.Samples().size();
                if (!resampler.Process(chunk.data(), n, n == 0, stream.Samples(), result.message)) {
                    result.error = RunError::Resampler;
                    failed = true;
                    break;
                }
                result.modelSamples += stream.Samples().size() - before;
                if (n == 0) inputEnded = true;
                continue;
            }
            // A window whose first kept frame lies past the input adds nothing.
            if (inputEnded && start >= static_cast<std::int64_t>(result.modelSamples)) {
                producing = false;
                continue;
            }
            Slot* slot = freeSlots.back();
            freeSlots.pop_back();
            slot->window = nextWindow++;
            stream.CopyWindow(start, slot->samples.get());
            stream.DropBefore(start + kWindowStep);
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
    if (!result.stopped && !failed) poll(true);
    return result;
}

}  // namespace sorvanel::neural
