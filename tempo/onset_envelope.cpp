// The spectral flux, with a radix-2 transform of its own.
#include "tempo/onset_envelope.h"

#if defined(__SSE2__) || defined(_M_X64) || (defined(_M_IX86_FP) && _M_IX86_FP >= 2)
#include <emmintrin.h>
#define SORVANEL_FLUX_SSE2 1
#endif

#include <algorithm>
#include <bit>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <new>
#include <numbers>
#include <system_error>
#include <thread>

#include "tempo/run_in_parts.h"

namespace sorvanel::tempo {

namespace {

// The bands of the band levels: a quarter octave wide from 40 Hz, enough to
// tell one chord from the next without following every partial.
constexpr double kBandsPerOctave = 4.0;
constexpr double kLowestBandHz = 40.0;

// log(1 + x) for x >= 0 to about 1e-4, from the float's exponent and a
// short series for its mantissa: the flux needs no more, and std::log1p
// took a third of its time. The exponent and mantissa are read from the
// bits (std::frexp's own values for a finite float of 1 or more: a call to
// it cost a tenth of the flux).
inline float LogOnePlus(float x)
{
    const float y = 1.0f + x;
    constexpr std::uint32_t kExponentBits = 0x7F800000u;
    const auto bits = std::bit_cast<std::uint32_t>(y);
    int exponent = 0;
    float m = 0.0f;  // y = m * 2^exponent, m in [0.5, 1)
    if ((bits & kExponentBits) == kExponentBits) {
        m = std::frexp(y, &exponent);
    } else {
        exponent = static_cast<int>((bits & kExponentBits) >> 23) - 126;
        m = std::bit_cast<float>((bits & ~kExponentBits) | (126u << 23));
    }
    // log(m) for m in [0.5, 1) through t = (m - 1) / (m + 1).
    const float t = (m - 1.0f) / (m + 1.0f);
    const float t2 = t * t;
    const float logM = 2.0f * t * (1.0f + t2 * (1.0f / 3.0f + t2 * (0.2f + t2 * (1.0f / 7.0f))));
    return logM + static_cast<float>(exponent) * 0.69314718f;
}

#if defined(SORVANEL_FLUX_SSE2)
// LogOnePlus of four values at once, each rounded as LogOnePlus rounds it
// (SSE's arithmetic is IEEE's, lane by lane); a group with an infinity or
// NaN goes through LogOnePlus itself.
inline __m128 LogOnePlus4(__m128 x)
{
    const __m128 one = _mm_set1_ps(1.0f);
    const __m128 y = _mm_add_ps(one, x);
    const __m128i bits = _mm_castps_si128(y);
    const __m128i exponentBits = _mm_set1_epi32(0x7F800000);
    const __m128i exponentOf = _mm_and_si128(bits, exponentBits);
    if (_mm_movemask_epi8(_mm_cmpeq_epi32(exponentOf, exponentBits)) != 0) {
        alignas(16) float v[4];
        _mm_store_ps(v, x);
        for (float& value : v) value = LogOnePlus(value);
        return _mm_load_ps(v);
    }
    const __m128 exponent =
        _mm_cvtepi32_ps(_mm_sub_epi32(_mm_srli_epi32(exponentOf, 23), _mm_set1_epi32(126)));
    const __m128 m = _mm_castsi128_ps(
        _mm_or_si128(_mm_andnot_si128(exponentBits, bits), _mm_set1_epi32(126 << 23)));
    const __m128 t = _mm_div_ps(_mm_sub_ps(m, one), _mm_add_ps(m, one));
    const __m128 t2 = _mm_mul_ps(t, t);
    __m128 series = _mm_add_ps(_mm_set1_ps(0.2f), _mm_mul_ps(t2, _mm_set1_ps(1.0f / 7.0f)));
    series = _mm_add_ps(_mm_set1_ps(1.0f / 3.0f), _mm_mul_ps(t2, series));
    series = _mm_add_ps(one, _mm_mul_ps(t2, series));
    const __m128 logM = _mm_mul_ps(_mm_mul_ps(_mm_set1_ps(2.0f), t), series);
    return _mm_add_ps(logM, _mm_mul_ps(exponent, _mm_set1_ps(0.69314718f)));
}
#endif

// LogOnePlus of values[0, count) in place.
void LogOnePlusAll(float* values, std::size_t count)
{
    std::size_t i = 0;
#if defined(SORVANEL_FLUX_SSE2)
    for (; i + 4 <= count; i += 4) _mm_storeu_ps(values + i, LogOnePlus4(_mm_loadu_ps(values + i)));
#endif
    for (; i < count; ++i) values[i] = LogOnePlus(values[i]);
}

}  // namespace

ReducedSamples::ReducedSamples(int sampleRate)
    : factor_(static_cast<std::size_t>(std::max(1, sampleRate / 5512))),
      rate_(sampleRate > 0 ? static_cast<double>(sampleRate) / static_cast<double>(factor_) : 0.0)
{
}

void ReducedSamples::Push(const float* samples, std::size_t count)
{
    const auto factor = static_cast<float>(factor_);
    std::size_t i = 0;
    // A group begun in the last block first, then whole groups summed in
    // locals (each in the same order, so the same values), then the start
    // of the next.
    for (; i < count && summed_ != 0; ++i) {
        sum_ += samples[i];
        if (++summed_ == factor_) {
            samples_.push_back(sum_ / factor);
            sum_ = 0.0f;
            summed_ = 0;
        }
    }
    const std::size_t groups = (count - i) / factor_;
    const std::size_t had = samples_.size();
    samples_.resize(had + groups);
    float* out = samples_.data() + had;
    // Eight groups side by side: each sum still adds its samples in order,
    // but the eight chains of additions overlap in the processor.
    constexpr std::size_t kSideBySide = 8;
    std::size_t g = 0;
    for (; g + kSideBySide <= groups; g += kSideBySide, i += kSideBySide * factor_) {
        float sums[kSideBySide] = {};
        for (std::size_t j = 0; j < factor_; ++j)
            for (std::size_t k = 0; k < kSideBySide; ++k) sums[k] += samples[i + k * factor_ + j];
        for (std::size_t k = 0; k < kSideBySide; ++k) out[g + k] = sums[k] / factor;
    }
    for (; g < groups; ++g, i += factor_) {
        float sum = 0.0f;
        for (std::size_t j = 0; j < factor_; ++j) sum += samples[i + j];
        out[g] = sum / factor;
    }
    for (; i < count; ++i) {
        sum_ += samples[i];
        ++summed_;
    }
}

OnsetEnvelope SpectralFluxEnvelope(const float* samples, std::size_t count, int sampleRate,
                                   unsigned threads)
{
    ReducedSamples reduced(sampleRate);
    reduced.Push(samples, count);
    return SpectralFluxEnvelope(reduced, threads);
}

// What every frame of one envelope shares: the transform's size, the
// window, the twiddles and the bins' bands.
struct FluxPlan {
    std::size_t size = 0;
    std::size_t hop = 0;
    std::size_t bins = 0;
    std::vector<float> window;
    std::vector<float> cosines;
    std::vector<float> sines;
    std::vector<std::size_t> reversed;  // each sample's place in the transform's input
    // The twiddles of each stage from 8 points up, side by side (the stage
    // of `len` points at len / 2 - 4: cosines[k * size / len] for k below
    // len / 2).
    std::vector<float> stageCosines;
    std::vector<float> stageSines;
    std::vector<std::size_t> bandStart;  // band j has the bins [bandStart[j], bandStart[j + 1])
    std::vector<float> binsIn;           // how many bins each band has
};

namespace {

FluxPlan MakePlan(double rate)
{
    FluxPlan plan;
    plan.size = 64;
    while (static_cast<double>(plan.size) < 0.046 * rate) plan.size <<= 1;
    const std::size_t size = plan.size;
    plan.hop = size / 4;
    // Bins up to 5 kHz (all of them at the reduced rate): above it little
    // but noise and the cymbals' wash.
    plan.bins =
        std::min(size / 2, static_cast<std::size_t>(5000.0 * static_cast<double>(size) / rate));
    plan.window.resize(size);
    plan.cosines.resize(size / 2);
    plan.sines.resize(size / 2);
    for (std::size_t i = 0; i < size; ++i) {
        const double angle =
            2.0 * std::numbers::pi * static_cast<double>(i) / static_cast<double>(size);
        plan.window[i] = static_cast<float>(0.5 - 0.5 * std::cos(angle));
        if (i < size / 2) {
            plan.cosines[i] = static_cast<float>(std::cos(angle));
            plan.sines[i] = static_cast<float>(-std::sin(angle));
        }
    }
    plan.reversed.resize(size);
    for (std::size_t i = 1, j = 0; i < size; ++i) {
        std::size_t bit = size >> 1;
        for (; (j & bit) != 0; bit >>= 1) j ^= bit;
        j ^= bit;
        plan.reversed[i] = j;
    }
    for (std::size_t len = 8; len <= size; len <<= 1)
        for (std::size_t k = 0; k < len / 2; ++k) {
            plan.stageCosines.push_back(plan.cosines[k * (size / len)]);
            plan.stageSines.push_back(plan.sines[k * (size / len)]);
        }
    int last = -1;
    for (std::size_t k = 1; k < plan.bins; ++k) {
        const double hz = static_cast<double>(k) * rate / static_cast<double>(size);
        if (hz < kLowestBandHz) continue;
        const auto band = static_cast<int>(kBandsPerOctave * std::log2(hz / kLowestBandHz));
        if (band != last) {
            plan.bandStart.push_back(k);
            plan.binsIn.push_back(0.0f);
            last = band;
        }
        plan.binsIn.back() += 1.0f;
    }
    plan.bandStart.push_back(plan.bins);
    return plan;
}

// An in-place transform of re + i im (size a power of 2) whose input is
// in bit-reversed order already, with the products written out:
// std::complex's operator* guards against infinities at a cost that
// dominated the whole envelope. Each butterfly rounds as written, four at a
// time where the stages are wide enough.
void Transform(const FluxPlan& plan, float* re, float* im)
{
    const std::size_t n = plan.size;
    const auto butterfly = [re, im](std::size_t a, std::size_t b, float wr, float wi) {
        const float vr = re[b] * wr - im[b] * wi;
        const float vi = re[b] * wi + im[b] * wr;
        re[b] = re[a] - vr;
        im[b] = im[a] - vi;
        re[a] += vr;
        im[a] += vi;
    };
    // The stages of 2 and 4 points (the plan has 64 at least) four points at
    // a time: a group's second stage needs only its own first.
    const float c0 = plan.cosines[0];
    const float s0 = plan.sines[0];
    const float c1 = plan.cosines[n / 4];
    const float s1 = plan.sines[n / 4];
    for (std::size_t i = 0; i < n; i += 4) {
        butterfly(i, i + 1, c0, s0);
        butterfly(i + 2, i + 3, c0, s0);
        butterfly(i, i + 2, c0, s0);
        butterfly(i + 1, i + 3, c1, s1);
    }
    const float* cosines = plan.stageCosines.data();
    const float* sines = plan.stageSines.data();
    for (std::size_t len = 8; len <= n; len <<= 1) {
        const std::size_t half = len / 2;
        for (std::size_t i = 0; i < n; i += len) {
#if defined(SORVANEL_FLUX_SSE2)
            for (std::size_t k = 0; k < half; k += 4) {
                float* ra = re + i + k;
                float* ia = im + i + k;
                float* rb = ra + half;
                float* ib = ia + half;
                const __m128 wr = _mm_loadu_ps(cosines + k);
                const __m128 wi = _mm_loadu_ps(sines + k);
                const __m128 xr = _mm_loadu_ps(rb);
                const __m128 xi = _mm_loadu_ps(ib);
                const __m128 vr = _mm_sub_ps(_mm_mul_ps(xr, wr), _mm_mul_ps(xi, wi));
                const __m128 vi = _mm_add_ps(_mm_mul_ps(xr, wi), _mm_mul_ps(xi, wr));
                const __m128 ar = _mm_loadu_ps(ra);
                const __m128 ai = _mm_loadu_ps(ia);
                _mm_storeu_ps(rb, _mm_sub_ps(ar, vr));
                _mm_storeu_ps(ib, _mm_sub_ps(ai, vi));
                _mm_storeu_ps(ra, _mm_add_ps(ar, vr));
                _mm_storeu_ps(ia, _mm_add_ps(ai, vi));
            }
#else
            for (std::size_t k = 0; k < half; ++k)
                butterfly(i + k, i + k + half, cosines[k], sines[k]);
#endif
        }
        cosines += half;
        sines += half;
    }
}

// The summed rises of the pair's frames in bins [1, bins), each in order of
// the bins: of `first` over `previous` and of `second` over `first`. A fall
// adds 0 in place of being skipped (the same sum, without a branch that the
// processor cannot foresee), and the two sums overlap. `rises` holds 2 *
// bins.
void Rises(const float* previous, const float* first, const float* second, std::size_t bins,
           float* rises, float& firstRise, float& secondRise)
{
    float* ra = rises;
    float* rb = rises + bins;
    std::size_t k = 1;
#if defined(SORVANEL_FLUX_SSE2)
    // max(rise, 0) is 0 for a fall, for no change and for NaN, as the test is.
    const __m128 zero = _mm_setzero_ps();
    for (; k + 4 <= bins; k += 4) {
        const __m128 f = _mm_loadu_ps(first + k);
        _mm_storeu_ps(ra + k, _mm_max_ps(_mm_sub_ps(f, _mm_loadu_ps(previous + k)), zero));
        _mm_storeu_ps(rb + k, _mm_max_ps(_mm_sub_ps(_mm_loadu_ps(second + k), f), zero));
    }
#endif
    for (; k < bins; ++k) {
        const float a = first[k] - previous[k];
        const float b = second[k] - first[k];
        ra[k] = a > 0.0f ? a : 0.0f;
        rb[k] = b > 0.0f ? b : 0.0f;
    }
    float a = 0.0f;
    float b = 0.0f;
    for (k = 1; k < bins; ++k) {
        a += ra[k];
        b += rb[k];
    }
    firstRise = a;
    secondRise = b;
}

// The flux and band levels of frames [from, to) of `frames` into values[0,
// to - from) and bandLevels[0, (to - from) * bands); `reduced` starts at
// frame `base` (from - 2 or earlier). `from` is even: two frames go through
// one transform, one as the real and one as the imaginary part (their
// spectra part again by the transform's symmetry), and the pairs are those of
// a single pass, so that any split into parts gives the same values.
void FluxFrames(const FluxPlan& plan, const float* reduced, std::size_t base, std::size_t frames,
                std::size_t from, std::size_t to, float* values, float* bandLevels)
{
    const std::size_t size = plan.size;
    const std::size_t bins = plan.bins;
    const std::size_t bands = plan.binsIn.size();
    std::vector<float> re(size);
    std::vector<float> im(size);
    // The previous frame's log magnitudes and the pair's two, the first
    // frame's magnitudes then the second's (as they are summed into bands),
    // and the pair's band sums.
    std::vector<float> logs(3 * bins, 0.0f);
    float* previous = logs.data();
    float* first = previous + bins;
    float* second = first + bins;
    std::vector<float> magnitudes(2 * bins, 0.0f);
    std::vector<float> bandSums(2 * bands);
    std::vector<float> rises(2 * bins);
    const auto spectra = [&](std::size_t f) {
        const bool pair = f + 1 < frames;
        const float* a = reduced + (f - base) * plan.hop;
        const float* b = pair ? a + plan.hop : nullptr;
        for (std::size_t i = 0; i < size; ++i) re[plan.reversed[i]] = a[i] * plan.window[i];
        if (b)
            for (std::size_t i = 0; i < size; ++i) im[plan.reversed[i]] = b[i] * plan.window[i];
        else
            std::fill(im.begin(), im.end(), 0.0f);
        Transform(plan, re.data(), im.data());
        float* x = magnitudes.data();
        float* y = x + bins;
        std::size_t k = 1;
#if defined(SORVANEL_FLUX_SSE2)
        const __m128 half = _mm_set1_ps(0.5f);
        for (; k + 4 <= bins; k += 4) {
            const std::size_t m = size - k - 3;  // re[m + 3 - j] pairs with re[k + j]
            const __m128 rk = _mm_loadu_ps(&re[k]);
            const __m128 ik = _mm_loadu_ps(&im[k]);
            const __m128 rm =
                _mm_shuffle_ps(_mm_loadu_ps(&re[m]), _mm_loadu_ps(&re[m]), _MM_SHUFFLE(0, 1, 2, 3));
            const __m128 imm =
                _mm_shuffle_ps(_mm_loadu_ps(&im[m]), _mm_loadu_ps(&im[m]), _MM_SHUFFLE(0, 1, 2, 3));
            const __m128 xr = _mm_mul_ps(half, _mm_add_ps(rk, rm));
            const __m128 xi = _mm_mul_ps(half, _mm_sub_ps(ik, imm));
            const __m128 yr = _mm_mul_ps(half, _mm_add_ps(ik, imm));
            const __m128 yi = _mm_mul_ps(half, _mm_sub_ps(rm, rk));
            _mm_storeu_ps(x + k, _mm_sqrt_ps(_mm_add_ps(_mm_mul_ps(xr, xr), _mm_mul_ps(xi, xi))));
            _mm_storeu_ps(y + k, _mm_sqrt_ps(_mm_add_ps(_mm_mul_ps(yr, yr), _mm_mul_ps(yi, yi))));
        }
#endif
        for (; k < bins; ++k) {
            const std::size_t m = size - k;
            const float xr = 0.5f * (re[k] + re[m]);
            const float xi = 0.5f * (im[k] - im[m]);
            const float yr = 0.5f * (im[k] + im[m]);
            const float yi = 0.5f * (re[m] - re[k]);
            x[k] = std::sqrt(xr * xr + xi * xi);
            y[k] = std::sqrt(yr * yr + yi * yi);
        }
        // Log compression: a soft note's start counts beside a loud one's.
        for (std::size_t j = 1; j < bins; ++j) {
            first[j] = 100.0f * x[j];
            second[j] = 100.0f * y[j];
        }
        LogOnePlusAll(first + 1, bins - 1);
        LogOnePlusAll(second + 1, bins - 1);
        // Each band's bins summed in their order, in registers.
        for (std::size_t band = 0; band < bands; ++band) {
            float sx = 0.0f;
            float sy = 0.0f;
            for (std::size_t j = plan.bandStart[band]; j < plan.bandStart[band + 1]; ++j) {
                sx += x[j];
                sy += y[j];
            }
            bandSums[band] = sx;
            bandSums[bands + band] = sy;
        }
    };
    // The band levels of the pair's frames (both, or the first alone).
    const auto levels = [&](std::size_t f, std::size_t count) {
        float* out = bandLevels + (f - from) * bands;
        for (std::size_t i = 0; i < count; ++i)
            for (std::size_t j = 0; j < bands; ++j)
                out[i * bands + j] = 100.0f * bandSums[i * bands + j] / plan.binsIn[j];
        LogOnePlusAll(out, count * bands);
    };
    // The frame before the part, from its own pair.
    if (from >= 2) {
        spectra(from - 2);
        std::swap(previous, second);
    }
    for (std::size_t f = from; f < to; f += 2) {
        spectra(f);
        float firstRise = 0.0f;
        float secondRise = 0.0f;
        Rises(previous, first, second, bins, rises.data(), firstRise, secondRise);
        values[f - from] = f > 0 ? firstRise : 0.0f;
        const bool both = f + 1 < to;
        if (both) values[f + 1 - from] = secondRise;
        levels(f, both ? 2 : 1);
        std::swap(previous, second);
    }
}

// The envelope's timing for a sound of `reducedCount` averaged samples,
// and room for its frames; returns how many (0 when the sound is shorter
// than one transform).
std::size_t SizeEnvelope(const FluxPlan& plan, double rate, std::uint64_t reducedCount,
                         OnsetEnvelope& envelope)
{
    envelope.framesPerSecond = rate / static_cast<double>(plan.hop);
    envelope.startSeconds = static_cast<double>(plan.size) / 2.0 / rate;
    if (reducedCount < plan.size) return 0;
    const auto frames = static_cast<std::size_t>((reducedCount - plan.size) / plan.hop + 1);
    envelope.bandCount = plan.binsIn.size();
    envelope.values.resize(frames);
    envelope.bandLevels.resize(frames * envelope.bandCount);
    return frames;
}

// The fewest frames of a whole sound's part: 15 s.
std::size_t PartFramesAtLeast(const OnsetEnvelope& envelope)
{
    return static_cast<std::size_t>(15.0 * envelope.framesPerSecond);
}

// Frames a piece of `count` frames shared by up to `threads`, each an even
// number of frames and at least about `fewest`: fewer threads for a short
// stretch. Rounded to even, the pieces may need one more than threads.
std::size_t EvenPieceFrames(std::size_t count, std::size_t fewest, unsigned threads)
{
    const std::size_t pieces =
        std::clamp<std::size_t>(count / std::max<std::size_t>(1, fewest), 1, std::max(1u, threads));
    return (count / pieces + 1) & ~static_cast<std::size_t>(1);
}

}  // namespace

OnsetEnvelope SpectralFluxEnvelope(const ReducedSamples& input, unsigned threads)
{
    OnsetEnvelope envelope;
    const double rate = input.Rate();
    if (rate <= 0.0) return envelope;
    const std::vector<float>& reduced = input.Samples();

    const FluxPlan plan = MakePlan(rate);
    const std::size_t frames = SizeEnvelope(plan, rate, reduced.size(), envelope);
    if (frames == 0) return envelope;

    // Parts of at least 15 s each (about a millisecond's work, against a
    // thread's start-up of a twentieth of that).
    const std::size_t partFrames = EvenPieceFrames(frames, PartFramesAtLeast(envelope), threads);
    RunInParts((frames + partFrames - 1) / partFrames, [&](std::size_t part) {
        const std::size_t from = part * partFrames;
        FluxFrames(plan, reduced.data(), 0, frames, from, std::min(frames, from + partFrames),
                   envelope.values.data() + from,
                   envelope.bandLevels.data() + from * envelope.bandCount);
    });
    return envelope;
}

std::optional<OnsetEnvelope> SeekingFluxEnvelope(
    int sampleRate, std::uint64_t length,
    const std::function<std::unique_ptr<SampleReaderAt>()>& open, unsigned threads)
{
    OnsetEnvelope envelope;
    const ReducedSamples shape(sampleRate);
    const double rate = shape.Rate();
    if (rate <= 0.0) return envelope;
    const std::size_t factor = shape.Factor();
    const FluxPlan plan = MakePlan(rate);
    const std::size_t frames = SizeEnvelope(plan, rate, length / factor, envelope);
    if (frames == 0) return envelope;
    const std::size_t bands = envelope.bandCount;

    // Parts as SpectralFluxEnvelope's, each from its own reading of its
    // samples (from the pair before it, the averaging's groups where a
    // single pass has them).
    const std::size_t partFrames = EvenPieceFrames(frames, PartFramesAtLeast(envelope), threads);
    const std::size_t parts = (frames + partFrames - 1) / partFrames;
    std::vector<std::unique_ptr<SampleReaderAt>> readers(parts);
    for (std::unique_ptr<SampleReaderAt>& reader : readers)
        if (!(reader = open())) return std::nullopt;
    std::vector<char> whole(parts, 0);  // each part's own flag: read and computed
    RunInParts(parts, [&](std::size_t part) {
        // A part runs on a thread of its own: memory that runs short ends
        // the part, not the program.
        try {
            const std::size_t from = part * partFrames;
            const std::size_t to = std::min(frames, from + partFrames);
            const std::size_t base = from >= 2 ? from - 2 : 0;
            const std::uint64_t first = static_cast<std::uint64_t>(base * plan.hop) * factor;
            const std::uint64_t end =
                static_cast<std::uint64_t>((to - 1) * plan.hop + plan.size) * factor;
            ReducedSamples reduced(sampleRate);
            std::vector<float> block(std::size_t{1} << 16);
            for (std::uint64_t at = first; at < end;) {
                const auto count =
                    static_cast<std::size_t>(std::min<std::uint64_t>(block.size(), end - at));
                if (readers[part]->ReadAt(at, block.data(), count) != count) return;
                reduced.Push(block.data(), count);
                at += count;
            }
            FluxFrames(plan, reduced.Samples().data(), base, frames, from, to,
                       envelope.values.data() + from, envelope.bandLevels.data() + from * bands);
            whole[part] = 1;
        } catch (const std::bad_alloc&) {
        }
    });
    if (std::find(whole.begin(), whole.end(), 0) != whole.end()) return std::nullopt;
    return envelope;
}

// The samples handed from the reading thread to the feeder's.
struct StreamingFlux::Feeder {
    std::mutex lock;
    std::condition_variable ready;
    std::deque<std::vector<float>> handed;  // under the lock: blocks not yet taken
    std::vector<std::vector<float>> spare;  // under the lock: taken blocks, to fill again
    bool done = false;                      // under the lock: no more samples come
    bool lost = false;             // under the lock: memory ran short on the feeder's thread
    std::vector<float> gathering;  // the reading thread's own, until a handover's worth
    std::thread thread;
};

struct StreamingFlux::Part {
    std::size_t from = 0;
    std::vector<float> values;
    std::vector<float> bandLevels;
    std::thread worker;  // not joinable when it ran on the caller's thread
};

StreamingFlux::StreamingFlux(int sampleRate, unsigned threads)
    : reduced_(sampleRate),
      threads_(std::max(1u, threads)),
      plan_(std::make_unique<FluxPlan>(MakePlan(reduced_.Rate() > 0.0 ? reduced_.Rate() : 1.0)))
{
    // Parts of 10 s of frames (even): the first starts while the rest is
    // still being read.
    partFrames_ =
        (static_cast<std::size_t>(10.0 * reduced_.Rate() / static_cast<double>(plan_->hop)) + 1) &
        ~static_cast<std::size_t>(1);
    partFrames_ = std::max<std::size_t>(2, partFrames_);
    if (threads_ > 1) {
        feeder_ = std::make_unique<Feeder>();
        try {
            feeder_->thread = std::thread([this] { Feed(); });
        } catch (const std::system_error&) {
            feeder_.reset();  // the reading thread does the feeder's work
        }
    }
}

StreamingFlux::~StreamingFlux()
{
    if (feeder_ && feeder_->thread.joinable()) {
        {
            const std::lock_guard<std::mutex> hold(feeder_->lock);
            feeder_->done = true;
        }
        feeder_->ready.notify_one();
        feeder_->thread.join();
    }
    for (const std::unique_ptr<Part>& part : parts_)
        if (part->worker.joinable()) part->worker.join();
}

void StreamingFlux::Push(const float* samples, std::size_t count)
{
    if (!feeder_) {
        Take(samples, count);
        return;
    }
    // Handed over a few thousand blocks' worth at a time: each handover may
    // wake the feeder, at the cost of a call into the system.
    Feeder& feeder = *feeder_;
    feeder.gathering.insert(feeder.gathering.end(), samples, samples + count);
    if (feeder.gathering.size() >= kHandOver) HandOver();
}

void StreamingFlux::HandOver()
{
    Feeder& feeder = *feeder_;
    if (feeder.gathering.empty()) return;
    std::vector<float> next;
    {
        const std::lock_guard<std::mutex> hold(feeder.lock);
        if (feeder.lost) throw std::bad_alloc();
        feeder.handed.push_back(std::move(feeder.gathering));
        if (!feeder.spare.empty()) {
            next = std::move(feeder.spare.back());
            feeder.spare.pop_back();
        }
    }
    feeder.gathering = std::move(next);
    feeder.gathering.clear();
    feeder.ready.notify_one();
}

void StreamingFlux::Feed()
{
    Feeder& feeder = *feeder_;
    std::vector<float> block;
    for (;;) {
        {
            std::unique_lock<std::mutex> hold(feeder.lock);
            // The block taken last goes back for the reading thread to fill.
            if (block.capacity() != 0) feeder.spare.push_back(std::move(block));
            feeder.ready.wait(hold, [&feeder] { return !feeder.handed.empty() || feeder.done; });
            if (feeder.handed.empty()) return;  // done, and all taken
            block = std::move(feeder.handed.front());
            feeder.handed.pop_front();
        }
        try {
            Take(block.data(), block.size());
        } catch (const std::bad_alloc&) {
            const std::lock_guard<std::mutex> hold(feeder.lock);
            feeder.lost = true;
            return;
        }
    }
}

void StreamingFlux::Take(const float* samples, std::size_t count)
{
    reduced_.Push(samples, count);
    if (reduced_.Rate() <= 0.0) return;
    const std::vector<float>& reduced = reduced_.Samples();
    const FluxPlan& plan = *plan_;
    // A part is ready when its last frame's samples are in.
    for (;;) {
        const std::size_t from = parts_.size() * partFrames_;
        const std::size_t to = from + partFrames_;
        if (reduced.size() < (to - 1) * plan.hop + plan.size) return;
        // The part's own copy of its samples (from the pair before it): the
        // reading goes on growing, and so moving, the samples.
        const std::size_t base = from >= 2 ? from - 2 : 0;
        const std::size_t end = (to - 1) * plan.hop + plan.size;
        auto copy = std::make_shared<std::vector<float>>(
            reduced.begin() + static_cast<std::ptrdiff_t>(base * plan.hop),
            reduced.begin() + static_cast<std::ptrdiff_t>(end));
        Part& part = *parts_.emplace_back(std::make_unique<Part>());
        part.from = from;
        part.values.resize(partFrames_);
        part.bandLevels.resize(partFrames_ * plan.binsIn.size());
        const auto run = [&plan, copy, base, from, to, values = part.values.data(),
                          bands = part.bandLevels.data()] {
            // Its last frame is not the sound's, so its pairs are whole.
            FluxFrames(plan, copy->data(), base, to, from, to, values, bands);
        };
        // The reading is one of the threads: one thread computes each part
        // here, more share them with up to threads - 1 workers, the oldest
        // waited for when all are busy.
        if (threads_ == 1) {
            run();
            continue;
        }
        std::size_t running = 0;
        for (const std::unique_ptr<Part>& p : parts_) running += p->worker.joinable() ? 1 : 0;
        if (running >= threads_ - 1)
            for (const std::unique_ptr<Part>& p : parts_)
                if (p->worker.joinable()) {
                    p->worker.join();
                    break;
                }
        try {
            part.worker = std::thread(run);
        } catch (const std::system_error&) {
            run();
        }
    }
}

OnsetEnvelope StreamingFlux::Finish()
{
    if (feeder_) {
        HandOver();
        {
            const std::lock_guard<std::mutex> hold(feeder_->lock);
            feeder_->done = true;
        }
        feeder_->ready.notify_one();
        feeder_->thread.join();
        const bool lost = feeder_->lost;
        feeder_.reset();
        if (lost) throw std::bad_alloc();
    }
    for (const std::unique_ptr<Part>& part : parts_)
        if (part->worker.joinable()) part->worker.join();
    OnsetEnvelope envelope;
    const double rate = reduced_.Rate();
    if (rate <= 0.0) return envelope;
    const FluxPlan& plan = *plan_;
    const std::vector<float>& reduced = reduced_.Samples();
    const std::size_t frames = SizeEnvelope(plan, rate, reduced.size(), envelope);
    if (frames == 0) return envelope;
    const std::size_t bands = envelope.bandCount;
    for (const std::unique_ptr<Part>& part : parts_) {
        std::copy(part->values.begin(), part->values.end(),
                  envelope.values.begin() + static_cast<std::ptrdiff_t>(part->from));
        std::copy(part->bandLevels.begin(), part->bandLevels.end(),
                  envelope.bandLevels.begin() + static_cast<std::ptrdiff_t>(part->from * bands));
    }
    // The frames after the last part, shared by the threads in pieces of an
    // even number of frames (two seconds' at least).
    const std::size_t rest = parts_.size() * partFrames_;
    if (rest < frames) {
        const auto fewest = static_cast<std::size_t>(2.0 * envelope.framesPerSecond) + 2;
        const std::size_t pieceFrames = EvenPieceFrames(frames - rest, fewest, threads_);
        RunInParts((frames - rest + pieceFrames - 1) / pieceFrames, [&](std::size_t piece) {
            const std::size_t from = rest + piece * pieceFrames;
            FluxFrames(plan, reduced.data(), 0, frames, from, std::min(frames, from + pieceFrames),
                       envelope.values.data() + from, envelope.bandLevels.data() + from * bands);
        });
    }
    return envelope;
}

}  // namespace sorvanel::tempo
