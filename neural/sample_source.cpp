// The in-memory samples' source and reader, and the cleaning of every sample read.
#include "neural/sample_source.h"

#include <algorithm>
#include <cmath>
#include <new>

namespace sorvanel::neural {
namespace {

// Limits samples to a finite range and serves in-memory ones through readers that each keep their
// own position over the same shared span.
constexpr float kLargestSample = 1e4f;

}  // namespace

void CleanSamples(float* samples, std::size_t count)
{
    for (std::size_t i = 0; i < count; ++i)
        samples[i] = std::isfinite(samples[i])
                         ? std::clamp(samples[i], -kLargestSample, kLargestSample)
                         : 0.0f;
}

bool MemorySampleReader::Seek(std::uint64_t position)
{
    // The length itself is a valid position, where Read gives 0. Refusing more keeps next_ within
    // the span, so the subtraction in Read cannot wrap.
    if (position > samples_.size()) return false;
    next_ = static_cast<std::size_t>(position);
    return true;
}

std::size_t MemorySampleReader::Read(float* out, std::size_t count)
{
    const std::size_t n = std::min(count, samples_.size() - next_);
    std::copy_n(samples_.begin() + static_cast<std::ptrdiff_t>(next_), n, out);
    next_ += n;
    return n;
}

std::unique_ptr<SampleReader> MemorySampleSource::NewReader() const
{
    // Short memory gives null, which callers already take as a source read only in order.
    return std::unique_ptr<SampleReader>(new (std::nothrow) MemorySampleReader(samples_));
}

}  // namespace sorvanel::neural
