// Streaming conversion of the input to the network's 22,050 Hz with libsoxr,
// a block at a time, so that no whole resampled input is ever held.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

struct soxr;

namespace sorvanel::neural {

class Resampler {
public:
    Resampler() = default;
    ~Resampler();
    Resampler(Resampler&& other) noexcept;
    Resampler& operator=(Resampler&& other) noexcept;
    Resampler(const Resampler&) = delete;
    Resampler& operator=(const Resampler&) = delete;

    // Prepares a conversion from `inputRate` to `outputRate` (both >= 1).
    // Equal rates copy. Returns false with a message when libsoxr refuses.
    [[nodiscard]] bool Open(double inputRate, double outputRate, std::string& error);

    // Converts `count` samples and appends what is ready to `out`; with
    // count 0 and `last` set, drains the rest. Returns false with a message
    // on a libsoxr failure.
    [[nodiscard]] bool Process(const float* in, std::size_t count, bool last,
                               std::vector<float>& out, std::string& error);

    // Forgets the signal so far: what follows is converted as by a
    // resampler just opened for the same rates (libsoxr keeps its filters).
    // Returns false with a message on a libsoxr failure.
    [[nodiscard]] bool Restart(std::string& error);

    bool PassThrough() const { return passThrough_; }

private:
    soxr* soxr_ = nullptr;
    bool passThrough_ = false;
    double ratio_ = 1.0;
};

}  // namespace sorvanel::neural
