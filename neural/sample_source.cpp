// The in-memory sample source.
#include "neural/sample_source.h"

#include <algorithm>

namespace sorvanel::neural {

std::size_t MemorySampleSource::Read(float* out, std::size_t count)
{
    const std::size_t n = std::min(count, samples_.size() - next_);
    std::copy_n(samples_.begin() + static_cast<std::ptrdiff_t>(next_), n, out);
    next_ += n;
    return n;
}

}  // namespace sorvanel::neural
