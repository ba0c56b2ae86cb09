// The input side's two threads and the resampled stream between them and
// the run's thread.
#include "neural/input_pipeline.h"

#include <algorithm>
#include <cmath>

#include "neural/constants.h"

namespace sorvanel::neural {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kReadChunk = 16384;
// Blocks read ahead of the resampler: enough to ride over a slow read.
constexpr std::size_t kQueuedBlocks = 2;
// The resampler waits while this much of the stream is held: the next
// window and half the one after are there for the run's thread, and memory
// stays bounded.
constexpr std::size_t kHeldSamples = kWindowSamples + kWindowStep / 2;
// Forgotten samples are dropped from the buffer's front once this many have
// gathered.
constexpr std::size_t kCompactSamples = 1 << 16;
constexpr float kLargestSample = 1e4f;

double SecondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace

InputPipeline::InputPipeline(SampleSource& source, Resampler resampler)
    : source_(source), resampler_(std::move(resampler)), samples_(kLeadingZeros, 0.0f)
{
}

InputPipeline::~InputPipeline()
{
    Stop();
}

void InputPipeline::Start()
{
    reader_ = std::thread([this] { ReadLoop(); });
    resampler_thread_ = std::thread([this] { ResampleLoop(); });
}

void InputPipeline::Stop()
{
    {
        std::scoped_lock lock(blocksMutex_, streamMutex_);
        stopping_ = true;
    }
    blocksChanged_.notify_all();
    streamShrank_.notify_all();
    streamGrew_.notify_all();
    if (reader_.joinable()) reader_.join();
    if (resampler_thread_.joinable()) resampler_thread_.join();
}

void InputPipeline::ReadLoop()
{
    for (;;) {
        std::vector<float> block;
        {
            std::unique_lock<std::mutex> lock(blocksMutex_);
            blocksChanged_.wait(lock, [this] { return stopping_ || full_.size() < kQueuedBlocks; });
            if (stopping_) return;
            if (!spare_.empty()) {
                block = std::move(spare_.back());
                spare_.pop_back();
            }
        }
        const Clock::time_point start = Clock::now();
        block.resize(kReadChunk);
        const std::size_t n = source_.Read(block.data(), block.size());
        // Values that are not numbers count as silence, and huge ones are
        // held where their power still fits a float (the network scales
        // each window to its own range anyway).
        for (std::size_t i = 0; i < n; ++i)
            block[i] = std::isfinite(block[i])
                           ? std::clamp(block[i], -kLargestSample, kLargestSample)
                           : 0.0f;
        block.resize(n);
        inputSamples_ += n;
        timings_.readSeconds += SecondsSince(start);
        {
            std::lock_guard<std::mutex> lock(blocksMutex_);
            full_.push_back(std::move(block));
        }
        blocksChanged_.notify_all();
        if (n == 0) return;
    }
}

void InputPipeline::ResampleLoop()
{
    std::vector<float> out;
    std::string error;
    for (;;) {
        std::vector<float> block;
        {
            std::unique_lock<std::mutex> lock(blocksMutex_);
            blocksChanged_.wait(lock, [this] { return stopping_ || !full_.empty(); });
            if (stopping_) return;
            block = std::move(full_.front());
            full_.pop_front();
        }
        blocksChanged_.notify_all();
        const bool last = block.empty();
        out.clear();
        const Clock::time_point start = Clock::now();
        const bool ok = resampler_.Process(block.data(), block.size(), last, out, error);
        timings_.resampleSeconds += SecondsSince(start);
        {
            std::lock_guard<std::mutex> lock(blocksMutex_);
            spare_.push_back(std::move(block));
        }
        {
            std::unique_lock<std::mutex> lock(streamMutex_);
            if (!ok) {
                failed_ = true;
                message_ = error;
            } else {
                streamShrank_.wait(
                    lock, [this] { return stopping_ || samples_.size() - dead_ < kHeldSamples; });
                if (stopping_) return;
                samples_.insert(samples_.end(), out.begin(), out.end());
                modelSamples_ += out.size();
                ended_ = last;
            }
        }
        streamGrew_.notify_all();
        if (!ok || last) return;
    }
}

InputPipeline::Take InputPipeline::TakeWindow(std::int64_t start, int count, std::int64_t keepFrom,
                                              float* out, std::chrono::milliseconds timeout)
{
    std::unique_lock<std::mutex> lock(streamMutex_);
    const bool ready = streamGrew_.wait_for(
        lock, timeout, [&] { return failed_ || ended_ || HeldEnd() >= start + count; });
    if (!ready) return Take::Pending;
    if (failed_) return Take::Failed;
    if (ended_ && start >= static_cast<std::int64_t>(modelSamples_)) return Take::Past;
    const std::int64_t held = static_cast<std::int64_t>(samples_.size() - dead_);
    for (int i = 0; i < count; ++i) {
        const std::int64_t at = start + i - first_;
        out[i] = at < held ? samples_[dead_ + static_cast<std::size_t>(at)] : 0.0f;
    }
    const std::int64_t n = std::min<std::int64_t>(keepFrom - first_, held);
    if (n > 0) {
        dead_ += static_cast<std::size_t>(n);
        first_ += n;
        if (dead_ >= kCompactSamples) {
            samples_.erase(samples_.begin(), samples_.begin() + static_cast<std::ptrdiff_t>(dead_));
            dead_ = 0;
        }
    }
    lock.unlock();
    streamShrank_.notify_all();
    return Take::Ready;
}

std::int64_t InputPipeline::EndedLength() const
{
    std::lock_guard<std::mutex> lock(streamMutex_);
    return ended_ ? static_cast<std::int64_t>(modelSamples_) : -1;
}

}  // namespace sorvanel::neural
