// The fast live analysis on the caller's thread: one window's computation
// every hop, on the frame grid of the offline windows' first one (frame j
// at sample 256 j), so that its decoder sees frames as the offline one does.
#include "neural/stream_fast.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace sorvanel::neural {

namespace {

// The window's last kept frame, from its start, in frames.
constexpr int kLastKept = kTrimFrames + kKeptFrames - 1;
// How far past a window's last kept frame its samples reach.
constexpr int kLastKeptReach = kWindowSamples - kLastKept * kHopSamples;

}  // namespace

FastStream::FastStream(const Network& network, const FastStreamOptions& options, Decided decided)
    : options_(options),
      decided_(std::move(decided)),
      evaluator_(network),
      decoder_(options.decoder)
{
    options_.lookAheadSamples = std::clamp(options_.lookAheadSamples, 0, kLastKeptReach);
    options_.hopFrames = std::clamp(options_.hopFrames, 1, kKeptFrames);
    decoder_.FeedDecided(true);
}

bool FastStream::Open(int inputRate, std::string& error)
{
    if (!evaluator_.Ready()) {
        error = "not enough memory for the fast live analysis";
        return false;
    }
    if (!resampler_.Open(inputRate, kModelSampleRate, error)) return false;
    samples_.assign(kLeadingZeros, 0.0f);
    window_.assign(kWindowSamples, 0.0f);
    note_.assign(static_cast<std::size_t>(kKeptFrames) * kKeyCount, 0.0f);
    onset_.assign(note_.size(), 0.0f);
    return true;
}

void FastStream::Push(const float* samples, std::size_t count)
{
    if (failed_ || finished_) return;
    std::vector<float> held(samples, samples + count);
    CleanSamples(held.data(), held.size());
    const std::size_t before = samples_.size();
    std::string error;
    if (!resampler_.Process(held.data(), held.size(), false, samples_, error)) {
        failed_ = true;
        return;
    }
    modelSamples_ += static_cast<std::int64_t>(samples_.size() - before);
    // Whole hops whose newest frame has its look-ahead heard: the windows
    // fall where they would however the input came in.
    for (;;) {
        const std::int64_t last = nextFrame_ + options_.hopFrames - 1;
        if (last * kHopSamples + options_.lookAheadSamples > modelSamples_) break;
        Emit(last, last * kHopSamples + options_.lookAheadSamples);
    }
}

void FastStream::Finish()
{
    if (finished_) return;
    finished_ = true;
    std::string error;
    const std::size_t before = samples_.size();
    if (!failed_ && resampler_.Process(nullptr, 0, true, samples_, error))
        modelSamples_ += static_cast<std::int64_t>(samples_.size() - before);
    // Every frame whose centre lies inside the input, as the offline run.
    if (!failed_ && modelSamples_ > 0) {
        const std::int64_t lastFrame = (modelSamples_ - 1) / kHopSamples;
        while (nextFrame_ <= lastFrame) {
            const std::int64_t last = std::min(lastFrame, nextFrame_ + options_.hopFrames - 1);
            Emit(last, std::min(modelSamples_, last * kHopSamples + options_.lookAheadSamples));
        }
    }
    decoder_.Finish(modelSamples_);
    for (const NoteEvent& e : decoder_.TakeDecided()) decided_(e);
}

void FastStream::Emit(std::int64_t last, std::int64_t heard)
{
    // The window whose last kept frame is `last` (or the first window, for
    // the input's first frames). Past what a frame may hear, the sound is
    // mirrored back: a cut to zeros would sound like an onset.
    const std::int64_t start =
        std::max<std::int64_t>(0, (last + kTrimFrames - kLastKept) * kHopSamples);
    const std::int64_t cut = kLeadingZeros + heard;  // padded
    for (int i = 0; i < kWindowSamples; ++i) {
        std::int64_t at = start + i;
        if (at >= cut) at = std::max<std::int64_t>(first_, 2 * cut - 1 - at);
        window_[static_cast<std::size_t>(i)] =
            at < PaddedEnd() ? samples_[static_cast<std::size_t>(at - first_)] : 0.0f;
    }
    const std::int64_t firstKept = start / kHopSamples;  // the frame of kept index 0
    // Only the frames handed on now: the rest of the window is context.
    evaluator_.EvaluateKept(window_.data(), static_cast<int>(nextFrame_ - firstKept),
                            static_cast<int>(last - nextFrame_ + 1), note_.data(), onset_.data(),
                            nullptr);
    for (; nextFrame_ <= last; ++nextFrame_) {
        const std::size_t k = static_cast<std::size_t>(nextFrame_ - firstKept) * kKeyCount;
        decoder_.Frame(nextFrame_ * kHopSamples, note_.data() + k, onset_.data() + k, nullptr);
    }
    for (const NoteEvent& e : decoder_.TakeDecided()) decided_(e);
    // The next window starts no earlier than this, and mirrors no further back.
    const std::int64_t keep = std::max<std::int64_t>(
        0, (nextFrame_ + kTrimFrames - kLastKept) * kHopSamples - kWindowSamples);
    if (keep - first_ > (1 << 16) && keep - first_ <= static_cast<std::int64_t>(samples_.size())) {
        samples_.erase(samples_.begin(), samples_.begin() + (keep - first_));
        first_ = keep;
    }
}

std::size_t FastStreamTap::Read(float* out, std::size_t count)
{
    const std::size_t n = source_.Read(out, count);
    if (n > 0) {
        stream_.Push(out, n);
    } else if (!finished_) {
        finished_ = true;
        stream_.Finish();
    }
    return n;
}

}  // namespace sorvanel::neural
