// Where the neural analysis pulls its input from: mono float samples at any
// rate, read in order, as a decoder or a recording delivers them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>

namespace sorvanel::neural {

// A source's samples from any position on, for one thread of its own.
class SampleReader {
public:
    virtual ~SampleReader() = default;
    // Moves to sample `position` (at most the source's length); false when
    // it cannot.
    [[nodiscard]] virtual bool Seek(std::uint64_t position) = 0;
    // As SampleSource::Read, from the position on.
    virtual std::size_t Read(float* out, std::size_t count) = 0;
};

class SampleSource {
public:
    virtual ~SampleSource() = default;
    // Samples per second, at least 1; constant for the whole input.
    virtual int SampleRate() const = 0;
    // Copies up to `count` next samples into `out` and returns how many; 0
    // only at the end. Samples are nominally within -1..1; larger values
    // are taken as they are up to 10,000, values that are not finite as 0.
    virtual std::size_t Read(float* out, std::size_t count) = 0;
    // The total number of samples when known, for progress.
    virtual std::optional<std::uint64_t> Length() const { return std::nullopt; }
    // Another reader of the same samples, which seeks: each position gives
    // what Read gives there in order. Null when the source can only be read
    // in order. Called before Read; the readers may be used on other threads
    // while the source lives, each by one thread at a time.
    virtual std::unique_ptr<SampleReader> NewReader() const { return nullptr; }
};

// Values that are not numbers count as silence, and huge ones are held at
// +-10,000, where their power still fits a float (the network scales each
// window to its own range anyway): applied to every sample read.
void CleanSamples(float* samples, std::size_t count);

// Samples held in memory by the caller, read from any position on.
class MemorySampleReader final : public SampleReader {
public:
    explicit MemorySampleReader(std::span<const float> samples) : samples_(samples) {}
    bool Seek(std::uint64_t position) override;
    std::size_t Read(float* out, std::size_t count) override;

private:
    std::span<const float> samples_;
    std::size_t next_ = 0;
};

// Samples held in memory by the caller, who keeps them alive while read.
class MemorySampleSource final : public SampleSource {
public:
    MemorySampleSource(std::span<const float> samples, int sampleRate)
        : samples_(samples), sampleRate_(sampleRate), reader_(samples)
    {
    }
    int SampleRate() const override { return sampleRate_; }
    std::size_t Read(float* out, std::size_t count) override { return reader_.Read(out, count); }
    std::optional<std::uint64_t> Length() const override { return samples_.size(); }
    std::unique_ptr<SampleReader> NewReader() const override;

private:
    std::span<const float> samples_;
    int sampleRate_;
    MemorySampleReader reader_;
};

}  // namespace sorvanel::neural
