// The input side's two threads and the resampled stream between them and
// the run's thread.
#include "neural/input_pipeline.h"

#include <algorithm>
#include <cmath>
#include <system_error>

#include "neural/constants.h"

namespace sorvanel::neural {
namespace {

using Clock = std::chrono::steady_clock;

// Blocks of this many source samples go from the reading thread to the
// resampling one, at most kQueuedBlocks waiting; each side wakes the other
// only when it may be waiting (a wake-up costs milliseconds on a busy
// machine), and the peak memory stays that of a single thread's input.
constexpr std::size_t kReadChunk = 16384;
constexpr std::size_t kQueuedBlocks = 4;
// The resampling thread waits while this much of the stream is held, and is
// woken when a whole window's room is free again: it then runs a window's
// worth of blocks in one go, and memory stays bounded.
constexpr std::size_t kHeldSamples = kWindowSamples + 3 * kWindowStep;
constexpr std::size_t kWakeBelow = kHeldSamples - kWindowStep;
// Forgotten samples are dropped from the buffer's front once this many have
// gathered.
constexpr std::size_t kCompactSamples = 1 << 16;
// Room for one block's output (see Resampler::Process), and the most that is
// reserved ahead for it (inputs at very low rates grow the buffers instead).
constexpr std::size_t kOutputSlack = 8192;
constexpr std::size_t kMostReserved = 1 << 18;

double SecondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace

InputPipeline::InputPipeline(SampleSource& source, Resampler resampler)
    : source_(source), resampler_(std::move(resampler)), samples_(kLeadingZeros, 0.0f)
{
    // The buffers are had here, on the caller's thread: memory the two
    // threads allocated themselves would come from arenas of their own,
    // which stay resident beside the caller's.
    for (std::size_t i = 0; i < kQueuedBlocks + 2; ++i) {
        spare_.emplace_back();
        spare_.back().reserve(kReadChunk);
    }
    const double ratio = static_cast<double>(kModelSampleRate) / std::max(source.SampleRate(), 1);
    const std::size_t blockOut =
        std::min(static_cast<std::size_t>(static_cast<double>(kReadChunk) * ratio) + kOutputSlack,
                 kMostReserved);
    out_.reserve(blockOut);
    samples_.reserve(kHeldSamples + kCompactSamples + blockOut);
}

InputPipeline::~InputPipeline()
{
    Stop();
}

bool InputPipeline::Start()
{
    try {
        reader_ = std::thread([this] { ReadLoop(); });
        resampler_thread_ = std::thread([this] { ResampleLoop(); });
    } catch (const std::system_error&) {
        Stop();
        return false;
    }
    return true;
}

void InputPipeline::Stop()
{
    {
        std::scoped_lock lock(blocksMutex_, mutex_);
        stopping_ = true;
    }
    blocksChanged_.notify_all();
    room_.notify_all();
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
        CleanSamples(block.data(), n);
        block.resize(n);
        inputSamples_ += n;
        timings_.readSeconds += SecondsSince(start);
        bool wasEmpty = false;
        {
            std::lock_guard<std::mutex> lock(blocksMutex_);
            wasEmpty = full_.empty();
            full_.push_back(std::move(block));
        }
        if (wasEmpty) blocksChanged_.notify_all();
        if (n == 0) return;
    }
}

void InputPipeline::ResampleLoop()
{
    std::vector<float>& out = out_;
    std::string error;
    for (;;) {
        std::vector<float> block;
        bool wasFull = false;
        {
            std::unique_lock<std::mutex> lock(blocksMutex_);
            blocksChanged_.wait(lock, [this] { return stopping_ || !full_.empty(); });
            if (stopping_) return;
            wasFull = full_.size() >= kQueuedBlocks;
            block = std::move(full_.front());
            full_.pop_front();
        }
        if (wasFull) blocksChanged_.notify_all();
        const bool last = block.empty();
        out.clear();
        const Clock::time_point start = Clock::now();
        const bool ok = resampler_.Process(block.data(), block.size(), last, out, error);
        timings_.resampleSeconds += SecondsSince(start);
        {
            std::lock_guard<std::mutex> lock(blocksMutex_);
            spare_.push_back(std::move(block));
        }
        bool wake = true;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            if (!ok) {
                failed_ = true;
                message_ = error;
            } else {
                room_.wait(lock, [this] { return stopping_ || Held() < kHeldSamples; });
                if (stopping_) return;
                samples_.insert(samples_.end(), out.begin(), out.end());
                modelSamples_ += out.size();
                ended_ = last;
                // The run's thread is woken only when what it waits for is there.
                wake = last || (wanted_ >= 0 && HeldEnd() >= wanted_);
            }
        }
        if (wake) grew_.notify_all();
        if (!ok || last) return;
    }
}

InputPipeline::Take InputPipeline::TakeWindow(std::int64_t start, int count, std::int64_t keepFrom,
                                              float* out, std::chrono::milliseconds timeout)
{
    std::unique_lock<std::mutex> lock(mutex_);
    wanted_ = start + count;
    const bool ready = grew_.wait_for(
        lock, timeout, [&] { return failed_ || ended_ || HeldEnd() >= start + count; });
    wanted_ = -1;
    if (!ready) return Take::Pending;
    if (failed_) return Take::Failed;
    if (ended_ && start >= static_cast<std::int64_t>(modelSamples_)) return Take::Past;
    const std::size_t heldBefore = Held();
    const auto held = static_cast<std::int64_t>(heldBefore);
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
    const bool wake = heldBefore >= kWakeBelow && Held() < kWakeBelow;
    lock.unlock();
    if (wake) room_.notify_all();
    return Take::Ready;
}

std::int64_t InputPipeline::EndedLength() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return ended_ ? static_cast<std::int64_t>(modelSamples_) : -1;
}

}  // namespace sorvanel::neural
