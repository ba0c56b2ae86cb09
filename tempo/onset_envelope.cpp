// The spectral flux, with a radix-2 transform of its own.
#include "tempo/onset_envelope.h"

#include <cmath>
#include <algorithm>
#include <numbers>

namespace sorvanel::tempo {

namespace {

// An in-place transform of re + i im (size a power of 2), with the
// products written out: std::complex's operator* guards against infinities
// at a cost that dominated the whole envelope.
void Transform(std::vector<float>& re, std::vector<float>& im, const std::vector<float>& cosines,
               const std::vector<float>& sines)
{
    const std::size_t n = re.size();
    for (std::size_t i = 1, j = 0; i < n; ++i) {
        std::size_t bit = n >> 1;
        for (; (j & bit) != 0; bit >>= 1) j ^= bit;
        j ^= bit;
        if (i < j) {
            std::swap(re[i], re[j]);
            std::swap(im[i], im[j]);
        }
    }
    for (std::size_t len = 2; len <= n; len <<= 1) {
        const std::size_t half = len / 2;
        const std::size_t stride = n / len;
        for (std::size_t i = 0; i < n; i += len) {
            for (std::size_t k = 0; k < half; ++k) {
                const float wr = cosines[k * stride];
                const float wi = sines[k * stride];
                const std::size_t a = i + k;
                const std::size_t b = a + half;
                const float vr = re[b] * wr - im[b] * wi;
                const float vi = re[b] * wi + im[b] * wr;
                re[b] = re[a] - vr;
                im[b] = im[a] - vi;
                re[a] += vr;
                im[a] += vi;
            }
        }
    }
}

}  // namespace

OnsetEnvelope SpectralFluxEnvelope(const float* samples, std::size_t count, int sampleRate)
{
    OnsetEnvelope envelope;
    if (sampleRate <= 0) return envelope;
    // Rates of 22,050 Hz and more are averaged down to about 11,025 Hz
    // first: the beats need nothing higher, and both input forms then give
    // the same envelope.
    const auto factor = static_cast<std::size_t>(std::max(1, sampleRate / 11025));
    const double rate = static_cast<double>(sampleRate) / static_cast<double>(factor);
    std::vector<float> reduced(count / factor);
    for (std::size_t i = 0; i < reduced.size(); ++i) {
        float sum = 0.0f;
        for (std::size_t j = 0; j < factor; ++j) sum += samples[i * factor + j];
        reduced[i] = sum / static_cast<float>(factor);
    }

    std::size_t size = 64;
    while (static_cast<double>(size) < 0.046 * rate) size <<= 1;
    const std::size_t hop = size / 4;
    envelope.framesPerSecond = rate / static_cast<double>(hop);
    envelope.startSeconds = static_cast<double>(size) / 2.0 / rate;
    if (reduced.size() < size) return envelope;

    // Bins up to 5 kHz: above it little but noise and the cymbals' wash.
    const std::size_t bins =
        std::min(size / 2, static_cast<std::size_t>(5000.0 * static_cast<double>(size) / rate));
    std::vector<float> window(size);
    std::vector<float> cosines(size / 2);
    std::vector<float> sines(size / 2);
    for (std::size_t i = 0; i < size; ++i) {
        const double angle = 2.0 * std::numbers::pi * static_cast<double>(i) / static_cast<double>(size);
        window[i] = static_cast<float>(0.5 - 0.5 * std::cos(angle));
        if (i < size / 2) {
            cosines[i] = static_cast<float>(std::cos(angle));
            sines[i] = static_cast<float>(-std::sin(angle));
        }
    }
    std::vector<float> re(size);
    std::vector<float> im(size);
    std::vector<float> previous(bins, 0.0f);
    std::vector<float> current(bins, 0.0f);
    const std::size_t frames = (reduced.size() - size) / hop + 1;
    envelope.values.reserve(frames);
    for (std::size_t f = 0; f < frames; ++f) {
        const float* at = reduced.data() + f * hop;
        for (std::size_t i = 0; i < size; ++i) {
            re[i] = at[i] * window[i];
            im[i] = 0.0f;
        }
        Transform(re, im, cosines, sines);
        float flux = 0.0f;
        for (std::size_t b = 1; b < bins; ++b) {
            // Log compression: a soft note's start counts beside a loud one's.
            current[b] = std::log1p(100.0f * std::sqrt(re[b] * re[b] + im[b] * im[b]));
            const float rise = current[b] - previous[b];
            if (rise > 0.0f && f > 0) flux += rise;
        }
        std::swap(previous, current);
        envelope.values.push_back(flux);
    }
    return envelope;
}

}  // namespace sorvanel::tempo
