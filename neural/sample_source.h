// Where the neural analysis pulls its input from: mono float samples at any
// rate, read in order, as a decoder or a recording delivers them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace sorvanel::neural {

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
};

// Samples held in memory by the caller, who keeps them alive while read.
class MemorySampleSource final : public SampleSource {
public:
    MemorySampleSource(std::span<const float> samples, int sampleRate)
        : samples_(samples), sampleRate_(sampleRate)
    {
    }
    int SampleRate() const override { return sampleRate_; }
    std::size_t Read(float* out, std::size_t count) override;
    std::optional<std::uint64_t> Length() const override { return samples_.size(); }

private:
    std::span<const float> samples_;
    int sampleRate_;
    std::size_t next_ = 0;
};

}  // namespace sorvanel::neural
