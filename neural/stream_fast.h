// The fast live analysis: a shorter look-ahead than the offline windows
// give. Every few frames the network runs on the newest window, whose last
// samples (those not yet heard) are zeros, and its newest frames go to a
// decoder of their own; the frames thus see only `lookAheadSamples` of what
// follows them instead of up to 1.8 s, at a cost in accuracy that the bench
// measures. The MIDI file still comes from the offline windows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "neural/network.h"
#include "neural/note_decoder.h"
#include "neural/resampler.h"
#include "neural/sample_source.h"

namespace sorvanel::neural {

struct FastStreamOptions {
    DecoderOptions decoder;
    // Samples at 22,050 Hz that a frame's centre must have after it before
    // the frame is computed (at most the 3,908 a window's last kept frame has).
    int lookAheadSamples = 1280;
    // Frames handed on per computation of the network: fewer is sooner and
    // costs more (one window's computation per hop).
    int hopFrames = 10;
};

class FastStream {
public:
    using Decided = std::function<void(const NoteEvent&)>;

    FastStream(const Network& network, const FastStreamOptions& options, Decided decided);

    // Prepares for input at `inputRate`. False with a message when the
    // resampler or the working memory cannot be had.
    [[nodiscard]] bool Open(int inputRate, std::string& error);
    // Takes the next samples of the input (at its rate), computes the
    // frames they complete and hands on what the decoder decides.
    void Push(const float* samples, std::size_t count);
    // The input ended (or the run stopped): its last frames, and the notes
    // still on ended. Later calls do nothing.
    void Finish();

private:
    // Hands on the frames up to `last` from one window, which hears the
    // input up to sample `heard` (at 22,050 Hz).
    void Emit(std::int64_t last, std::int64_t heard);
    std::int64_t PaddedEnd() const { return first_ + static_cast<std::int64_t>(samples_.size()); }

    FastStreamOptions options_;
    Decided decided_;
    WindowEvaluator evaluator_;
    NoteDecoder decoder_;
    Resampler resampler_;
    std::vector<float> samples_;  // resampled, behind the leading zeros, from first_ on
    std::int64_t first_ = 0;      // padded position of samples_[0]
    std::int64_t modelSamples_ = 0;
    std::int64_t nextFrame_ = 0;  // the next frame to hand on
    std::vector<float> window_, note_, onset_;
    bool failed_ = false;
    bool finished_ = false;
};

// A source that hands every sample it reads on to a FastStream too, and
// finishes it at the input's end.
class FastStreamTap final : public SampleSource {
public:
    FastStreamTap(SampleSource& source, FastStream& stream) : source_(source), stream_(stream) {}
    int SampleRate() const override { return source_.SampleRate(); }
    std::optional<std::uint64_t> Length() const override { return source_.Length(); }
    std::size_t Read(float* out, std::size_t count) override;

private:
    SampleSource& source_;
    FastStream& stream_;
    bool finished_ = false;
};

}  // namespace sorvanel::neural
