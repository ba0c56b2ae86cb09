// The tables kept between runs.
#include "conversion/table_cache.h"

#include <new>

namespace sorvanel {

SineCosineTableCache::Rows SineCosineTableCache::Find(const Key& key, std::size_t bytes,
                                                      const Fill& fill)
{
    // Filled under the lock: the runs that want the same tables would only
    // wait for them anyway, and a batch rarely mixes rates or tempos.
    std::lock_guard<std::mutex> lock(mutex_);
    for (const Entry& e : entries_)
        if (e.key == key) return {e.cosine.get(), e.sine.get()};
    const std::size_t floats = (bytes + sizeof(float) - 1) / sizeof(float);
    Entry e{key, std::unique_ptr<float[]>(new (std::nothrow) float[floats]),
            std::unique_ptr<float[]>(new (std::nothrow) float[floats])};
    if (!e.cosine || !e.sine) return {};
    fill(e.cosine.get(), e.sine.get());
    entries_.push_back(std::move(e));
    return {entries_.back().cosine.get(), entries_.back().sine.get()};
}

}  // namespace sorvanel
