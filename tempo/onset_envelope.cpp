// The spectral flux, with a radix-2 transform of its own.
#include "tempo/onset_envelope.h"

#include <cmath>
#include <complex>
#include <numbers>

namespace sorvanel::tempo {

namespace {

void Transform(std::vector<std::complex<float>>& a)
{
    const std::size_t n = a.size();
    for (std::size_t i = 1, j = 0; i < n; ++i) {
        std::size_t bit = n >> 1;
        for (; (j & bit) != 0; bit >>= 1) j ^= bit;
        j ^= bit;
        if (i < j) std::swap(a[i], a[j]);
    }
    for (std::size_t len = 2; len <= n; len <<= 1) {
        const double angle = -2.0 * std::numbers::pi / static_cast<double>(len);
        const std::complex<float> step(static_cast<float>(std::cos(angle)),
                                       static_cast<float>(std::sin(angle)));
        for (std::size_t i = 0; i < n; i += len) {
            std::complex<float> w(1.0f, 0.0f);
            for (std::size_t k = 0; k < len / 2; ++k) {
                const std::complex<float> u = a[i + k];
                const std::complex<float> v = a[i + k + len / 2] * w;
                a[i + k] = u + v;
                a[i + k + len / 2] = u - v;
                w *= step;
            }
        }
    }
}

}  // namespace

OnsetEnvelope SpectralFluxEnvelope(const float* samples, std::size_t count, int sampleRate)
{
    OnsetEnvelope envelope;
    if (sampleRate <= 0) return envelope;
    std::size_t size = 256;
    while (static_cast<double>(size) < 0.046 * sampleRate) size <<= 1;
    const std::size_t hop = size / 4;
    envelope.framesPerSecond = static_cast<double>(sampleRate) / static_cast<double>(hop);
    envelope.startSeconds = static_cast<double>(size) / 2.0 / sampleRate;
    if (count < size) return envelope;

    // Bins up to 8 kHz: above it little but noise and cymbals' wash.
    const std::size_t bins = std::min(
        size / 2, static_cast<std::size_t>(8000.0 * static_cast<double>(size) / sampleRate));
    std::vector<float> window(size);
    for (std::size_t i = 0; i < size; ++i)
        window[i] = static_cast<float>(
            0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * static_cast<double>(i) /
                                 static_cast<double>(size)));
    std::vector<std::complex<float>> frame(size);
    std::vector<float> previous(bins, 0.0f);
    std::vector<float> current(bins);
    const std::size_t frames = (count - size) / hop + 1;
    envelope.values.reserve(frames);
    for (std::size_t f = 0; f < frames; ++f) {
        const float* at = samples + f * hop;
        for (std::size_t i = 0; i < size; ++i) frame[i] = {at[i] * window[i], 0.0f};
        Transform(frame);
        float flux = 0.0f;
        for (std::size_t b = 1; b < bins; ++b) {
            // Log compression: a soft note's start counts beside a loud one's.
            current[b] = std::log1p(100.0f * std::abs(frame[b]));
            const float rise = current[b] - previous[b];
            if (rise > 0.0f && f > 0) flux += rise;
        }
        std::swap(previous, current);
        envelope.values.push_back(flux);
    }
    return envelope;
}

}  // namespace sorvanel::tempo
