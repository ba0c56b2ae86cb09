// Sine and cosine tables kept for several runs, such as a batch's files of
// one rate and tempo: filled once, by the first run that asks, and read by
// every run after it. The memory is the cache's own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace sorvanel {

class SineCosineTableCache {
public:
    // What a set of tables is for: the wave's rate, the window's length and
    // the notes whose rows are filled.
    struct Key {
        std::int32_t sampleRate = 0;
        std::int32_t windowLength = 0;
        int firstNote = 0;
        int lastNote = 0;
        bool operator==(const Key&) const = default;
    };
    struct Rows {
        const float* cosine = nullptr;
        const float* sine = nullptr;
    };
    // Fills the rows of both tables of `bytes` each.
    using Fill = std::function<void(float* cosine, float* sine)>;

    SineCosineTableCache() = default;
    SineCosineTableCache(const SineCosineTableCache&) = delete;
    SineCosineTableCache& operator=(const SineCosineTableCache&) = delete;

    // The tables for `key`, of `bytes` each, filled by `fill` on the first
    // call for the key (the other callers wait for it); null rows when the
    // memory could not be had. Safe on any thread; the rows stay valid while
    // the cache lives.
    [[nodiscard]] Rows Find(const Key& key, std::size_t bytes, const Fill& fill);

private:
    struct Entry {
        Key key;
        std::unique_ptr<float[]> cosine;
        std::unique_ptr<float[]> sine;
    };
    std::mutex mutex_;
    std::vector<Entry> entries_;
};

}  // namespace sorvanel
