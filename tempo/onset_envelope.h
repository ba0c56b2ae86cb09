// How strongly new sound starts, frame by frame: the input of the beat
// tracker.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace sorvanel::tempo {

struct OnsetEnvelope {
    double framesPerSecond = 0.0;
    double startSeconds = 0.0;  // the time of values[0]
    std::vector<float> values;  // 0 or more, larger where more sound starts
    // Optional: the sound's level in bandCount bands a quarter octave wide
    // (log magnitude), frame by frame (bandLevels[frame * bandCount + band]);
    // the tracker compares the sound before and after a beat with them.
    std::size_t bandCount = 0;
    std::vector<float> bandLevels;

    double SecondsOf(std::size_t frame) const
    {
        return startSeconds + static_cast<double>(frame) / framesPerSecond;
    }
};

// Mono samples averaged down to about 5.5 kHz as they come (by a whole
// factor of the rate): the beats need nothing higher, both input forms then
// give the same envelope, and a long input need not be held whole.
class ReducedSamples {
public:
    explicit ReducedSamples(int sampleRate);
    void Push(const float* samples, std::size_t count);
    const std::vector<float>& Samples() const { return samples_; }
    double Rate() const { return rate_; }           // 0 for a rate of 0 or less
    std::size_t Factor() const { return factor_; }  // samples averaged into one

private:
    std::size_t factor_;
    double rate_;
    std::vector<float> samples_;
    float sum_ = 0.0f;
    std::size_t summed_ = 0;
};

// The spectral flux of mono samples in -1..1 at sampleRate: the summed rise
// of each bin's log magnitude (up to the reduced rate's half) from one frame
// to the next, in frames of about 46 ms every quarter frame (86 frames a
// second), of the samples reduced as ReducedSamples does; with the band
// levels of the same frames (40 Hz up to the reduced rate's half). Up to
// `threads` threads share a long sound's frames (a minute of sound each at
// least); the values are the same for any number.
OnsetEnvelope SpectralFluxEnvelope(const float* samples, std::size_t count, int sampleRate,
                                   unsigned threads = 1);
OnsetEnvelope SpectralFluxEnvelope(const ReducedSamples& samples, unsigned threads = 1);

// A sound's mono samples from any position on, for one thread.
class SampleReaderAt {
public:
    virtual ~SampleReaderAt() = default;
    // Up to `count` samples from sample `from` on into `out`; fewer only at
    // the end of the sound or when it cannot be read.
    virtual std::size_t ReadAt(std::uint64_t from, float* out, std::size_t count) = 0;
};

// The spectral flux of a sound of `length` samples that can be read from
// any position: its parts read and computed at once, on up to `threads`
// threads, each with a reader of its own from `open` (called on the calling
// thread; null when none can be had). The same envelope as
// SpectralFluxEnvelope of all the samples; nullopt when a reader cannot be
// had or a part comes up short (the sound is then to be read in order). May
// throw std::bad_alloc when memory runs short.
std::optional<OnsetEnvelope> SeekingFluxEnvelope(
    int sampleRate, std::uint64_t length,
    const std::function<std::unique_ptr<SampleReaderAt>()>& open, unsigned threads);

struct FluxPlan;  // what every frame of one envelope shares

// The spectral flux of a sound read a block at a time, computed in parts of
// 10 s as their samples come in: with `threads` above 1, the samples are
// averaged down and shared out by a thread of its own (the reading thread
// only hands them over) and each part runs on a worker of its own (up to
// threads - 1 at once), so that the reading and the flux overlap; with 1,
// all on the reading thread. Finish gives the same envelope as
// SpectralFluxEnvelope of all the samples. Making one, Push and Finish may
// throw std::bad_alloc when memory runs short; the destructor waits for the
// threads.
class StreamingFlux {
public:
    StreamingFlux(int sampleRate, unsigned threads);
    ~StreamingFlux();
    StreamingFlux(const StreamingFlux&) = delete;
    StreamingFlux& operator=(const StreamingFlux&) = delete;
    void Push(const float* samples, std::size_t count);
    OnsetEnvelope Finish();

private:
    struct Part;
    struct Feeder;
    static constexpr std::size_t kHandOver = std::size_t{1} << 16;  // samples
    void HandOver();                                     // the gathered samples to the feeder
    void Feed();                                         // the feeder's thread
    void Take(const float* samples, std::size_t count);  // on the feeder's thread, if any
    ReducedSamples reduced_;
    unsigned threads_;
    std::unique_ptr<FluxPlan> plan_;
    std::size_t partFrames_ = 0;
    std::vector<std::unique_ptr<Part>> parts_;  // a running part's slots never move
    std::unique_ptr<Feeder> feeder_;            // null: the reading thread does its work
};

}  // namespace sorvanel::tempo
