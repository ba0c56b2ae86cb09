// The network's kernels, written once over a small traits type. Include it
// only from the per-instruction-set translation units: everything here has
// internal linkage, so that code compiled for a wide instruction set is
// never picked by the linker for another unit.
//
// A traits type T provides:
//   V                 a vector of kLanes floats;
//   Set1(x), Load(p), Store(p, v)   (unaligned);
//   Fma(a, b, c)      a * b + c per lane;
//   Add(a, b), Sub(a, b), Mul(a, b), Relu(v);
//   LogScaled(v, floor, scale)      scale * ln(v + floor) per lane;
//   Sigmoid(v)        1 / (1 + exp(-v)) per lane.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>

#include "neural/simd/kernels.h"

#if defined(__clang__)
#define SORVANEL_NEURAL_UNROLL _Pragma("unroll")
#elif defined(__GNUC__)
#define SORVANEL_NEURAL_UNROLL _Pragma("GCC unroll 16")
#else
#define SORVANEL_NEURAL_UNROLL
#endif

namespace sorvanel::neural::simd {
namespace {

// OB channels times VN vectors of frames of one row: OB * VN accumulators
// stay in registers while the taps stream by.
template <class T, int OB, int VN>
inline void ConvTile(const float* in, const std::int32_t* offsets, int tapBegin, int tapEnd,
                     const float* weights, int weightStride, const float* bias, float* out,
                     std::ptrdiff_t outChannelStep, bool relu, bool accumulate)
{
    using Vec = typename T::V;
    Vec acc[OB][VN];
    SORVANEL_NEURAL_UNROLL
    for (int ob = 0; ob < OB; ++ob) {
        const Vec b = T::Set1(bias[ob]);
        SORVANEL_NEURAL_UNROLL
        for (int v = 0; v < VN; ++v)
            acc[ob][v] =
                accumulate ? T::Add(b, T::Load(out + ob * outChannelStep + v * kLanes)) : b;
    }
    for (int k = tapBegin; k < tapEnd; ++k) {
        const float* p = in + offsets[k];
        Vec x[VN];
        SORVANEL_NEURAL_UNROLL
        for (int v = 0; v < VN; ++v) x[v] = T::Load(p + v * kLanes);
        const float* w = weights + static_cast<std::ptrdiff_t>(k) * weightStride;
        SORVANEL_NEURAL_UNROLL
        for (int ob = 0; ob < OB; ++ob) {
            const Vec wv = T::Set1(w[ob]);
            SORVANEL_NEURAL_UNROLL
            for (int v = 0; v < VN; ++v) acc[ob][v] = T::Fma(wv, x[v], acc[ob][v]);
        }
    }
    SORVANEL_NEURAL_UNROLL
    for (int ob = 0; ob < OB; ++ob) {
        SORVANEL_NEURAL_UNROLL
        for (int v = 0; v < VN; ++v) {
            const Vec r = relu ? T::Relu(acc[ob][v]) : acc[ob][v];
            T::Store(out + ob * outChannelStep + v * kLanes, r);
        }
    }
}

// One row of one block of channels, in tiles of VN vectors, the rest in
// narrower tiles.
template <class T, int OB, int VN>
inline void ConvRowBlock(const ConvJob& job, const float* in, float* out, int block)
{
    const int tapBegin = job.blockTaps[2 * block];
    const int tapEnd = job.blockTaps[2 * block + 1];
    const float* weights = job.weights + block * OB;
    const float* bias = job.bias + block * OB;
    int v = 0;
    for (; v + VN <= job.vectors; v += VN)
        ConvTile<T, OB, VN>(in + v * kLanes, job.offsets, tapBegin, tapEnd, weights, job.channels,
                            bias, out + v * kLanes, job.outputChannelStep, job.relu,
                            job.accumulate);
    if constexpr (VN > 2) {
        for (; v + 2 <= job.vectors; v += 2)
            ConvTile<T, OB, 2>(in + v * kLanes, job.offsets, tapBegin, tapEnd, weights,
                               job.channels, bias, out + v * kLanes, job.outputChannelStep,
                               job.relu, job.accumulate);
    }
    for (; v < job.vectors; ++v)
        ConvTile<T, OB, 1>(in + v * kLanes, job.offsets, tapBegin, tapEnd, weights, job.channels,
                           bias, out + v * kLanes, job.outputChannelStep, job.relu, job.accumulate);
}

template <class T>
void Conv(const ConvJob& job)
{
    // Four channels by three vectors, or one channel by eight: twelve or
    // eight accumulators, which leaves registers for the loads.
    constexpr int kMultiVectors = 3;
    constexpr int kSingleVectors = 8;
    for (int row = 0; row < job.rows; ++row) {
        const float* in = job.input + row * job.inputRowStep;
        float* out = job.output + row * job.outputRowStep;
        if (job.channels == 1) {
            ConvRowBlock<T, 1, kSingleVectors>(job, in, out, 0);
            continue;
        }
        const int blocks = job.channels / kBlockChannels;
        for (int b = 0; b < blocks; ++b)
            ConvRowBlock<T, kBlockChannels, kMultiVectors>(
                job, in, out + b * kBlockChannels * job.outputChannelStep, b);
    }
}

template <class T, int W>
void SingleConvWidth(const SingleConvJob& job)
{
    using Vec = typename T::V;
    constexpr int kRows = 4;
    constexpr int kVectors = 2;
    constexpr int kInputRows = kRows + W - 1;
    const Vec bias = T::Set1(job.bias);
    for (int r0 = 0; r0 < job.rows; r0 += kRows) {
        for (int v0 = 0; v0 < job.vectors; v0 += kVectors) {
            Vec acc[kRows][kVectors];
            SORVANEL_NEURAL_UNROLL
            for (int r = 0; r < kRows; ++r) {
                SORVANEL_NEURAL_UNROLL
                for (int v = 0; v < kVectors; ++v) acc[r][v] = bias;
            }
            for (int dt = 0; dt < job.height; ++dt) {
                for (int c = 0; c < job.channels; ++c) {
                    const float* base = job.input + c * job.channelStep +
                                        (r0 + job.firstRow) * job.rowStep + job.firstFrame + dt +
                                        v0 * kLanes;
                    Vec w[W];
                    SORVANEL_NEURAL_UNROLL
                    for (int df = 0; df < W; ++df)
                        w[df] = T::Set1(job.weights[(dt * W + df) * job.channels + c]);
                    SORVANEL_NEURAL_UNROLL
                    for (int i = 0; i < kInputRows; ++i) {
                        Vec x[kVectors];
                        SORVANEL_NEURAL_UNROLL
                        for (int v = 0; v < kVectors; ++v)
                            x[v] = T::Load(base + i * job.rowStep + v * kLanes);
                        // Input row i is row i - df of the block for tap df.
                        SORVANEL_NEURAL_UNROLL
                        for (int df = 0; df < W; ++df) {
                            const int r = i - df;
                            if (r < 0 || r >= kRows) continue;
                            SORVANEL_NEURAL_UNROLL
                            for (int v = 0; v < kVectors; ++v)
                                acc[r][v] = T::Fma(w[df], x[v], acc[r][v]);
                        }
                    }
                }
            }
            SORVANEL_NEURAL_UNROLL
            for (int r = 0; r < kRows; ++r) {
                SORVANEL_NEURAL_UNROLL
                for (int v = 0; v < kVectors; ++v)
                    T::Store(job.output + (r0 + r) * job.outputRowStep + (v0 + v) * kLanes,
                             acc[r][v]);
            }
        }
    }
}

template <class T>
void SingleConv(const SingleConvJob& job)
{
    switch (job.width) {
        case 3:
            SingleConvWidth<T, 3>(job);
            break;
        case 5:
            SingleConvWidth<T, 5>(job);
            break;
        default:
            break;
    }
}

// Each output sums its 256 products in tap order, one fused step at a
// time, as the graph's own convolution does; the low octaves' quiet bins
// come from sums that nearly cancel, so the order of the additions shows.
template <class T, int VN>
inline void DecimateTile(const DecimateJob& job, int j)
{
    using Vec = typename T::V;
    Vec acc[VN];
    SORVANEL_NEURAL_UNROLL
    for (int v = 0; v < VN; ++v) acc[v] = T::Set1(0.0f);
    const float* odd = job.odd + j - kDecimateHalfTaps;
    const float* even = job.even + j - kDecimateHalfTaps + 1;
    for (int i = 0; i < 2 * kDecimateHalfTaps; ++i) {
        const Vec h0 = T::Set1(job.taps[2 * i]);
        SORVANEL_NEURAL_UNROLL
        for (int v = 0; v < VN; ++v) acc[v] = T::Fma(h0, T::Load(odd + i + v * kLanes), acc[v]);
        const Vec h1 = T::Set1(job.taps[2 * i + 1]);
        SORVANEL_NEURAL_UNROLL
        for (int v = 0; v < VN; ++v) acc[v] = T::Fma(h1, T::Load(even + i + v * kLanes), acc[v]);
    }
    SORVANEL_NEURAL_UNROLL
    for (int v = 0; v < VN; ++v) T::Store(job.out + j + v * kLanes, acc[v]);
}

template <class T>
void Decimate(const DecimateJob& job)
{
    // Eight chains in flight hide the latency of each fused step.
    constexpr int kChains = 8;
    int j = 0;
    for (; j + kChains * kLanes <= job.count; j += kChains * kLanes)
        DecimateTile<T, kChains>(job, j);
    for (; j < job.count; j += kLanes) DecimateTile<T, 1>(job, j);
}

// One radix-2 butterfly: (a, b) becomes (a + w b, a - w b).
template <class T>
inline void Butterfly(typename T::V& ar, typename T::V& ai, typename T::V& br, typename T::V& bi,
                      typename T::V wr, typename T::V wi)
{
    using Vec = typename T::V;
    const Vec tr = T::Sub(T::Mul(wr, br), T::Mul(wi, bi));
    const Vec ti = T::Fma(wr, bi, T::Mul(wi, br));
    br = T::Sub(ar, tr);
    bi = T::Sub(ai, ti);
    ar = T::Add(ar, tr);
    ai = T::Add(ai, ti);
}

// A complex transform of 256 points in place, its input in bit-reversed
// order, each lane a transform of its own: exp(-2 pi i ...). The eight
// radix-2 stages run two at a time on four points held in registers (the
// same operations on the same values as stage after stage, so the same
// bits), which halves the passes over the 16 kB of the transform.
template <class T>
inline void Fft256(typename T::V* re, typename T::V* im, const FftTables& tables)
{
    using Vec = typename T::V;
    static_assert(kFftHalf == 256, "four pairs of stages");
    for (int half = 1; half < kFftHalf; half *= 4) {
        const int step = kFftHalf / 2 / half;  // the first stage's; the second's is half that
        for (int start = 0; start < kFftHalf; start += 4 * half) {
            for (int j = 0; j < half; ++j) {
                const int a = start + j;
                Vec r0 = re[a], i0 = im[a];
                Vec r1 = re[a + half], i1 = im[a + half];
                Vec r2 = re[a + 2 * half], i2 = im[a + 2 * half];
                Vec r3 = re[a + 3 * half], i3 = im[a + 3 * half];
                const Vec wr = T::Set1(tables.twiddleRe[j * step]);
                const Vec wi = T::Set1(tables.twiddleIm[j * step]);
                Butterfly<T>(r0, i0, r1, i1, wr, wi);
                Butterfly<T>(r2, i2, r3, i3, wr, wi);
                const Vec vr = T::Set1(tables.twiddleRe[j * step / 2]);
                const Vec vi = T::Set1(tables.twiddleIm[j * step / 2]);
                const Vec ur = T::Set1(tables.twiddleRe[(j + half) * step / 2]);
                const Vec ui = T::Set1(tables.twiddleIm[(j + half) * step / 2]);
                Butterfly<T>(r0, i0, r2, i2, vr, vi);
                Butterfly<T>(r1, i1, r3, i3, ur, ui);
                re[a] = r0;
                im[a] = i0;
                re[a + half] = r1;
                im[a + half] = i1;
                re[a + 2 * half] = r2;
                im[a + 2 * half] = i2;
                re[a + 3 * half] = r3;
                im[a + 3 * half] = i3;
            }
        }
    }
}

template <class T>
void Spectrum(const SpectrumJob& job)
{
    using Vec = typename T::V;
    Vec* re = reinterpret_cast<Vec*>(job.scratch);
    Vec* im = re + kFftHalf;
    const FftTables& tb = *job.tables;
    const Vec zero = T::Set1(0.0f);
    const Vec half = T::Set1(0.5f);
    const auto sample = [&](int n, int frame) {
        const int row = n + job.rowOffset;
        return row >= job.rowBegin && row < job.rowEnd
                   ? T::Load(job.input + row * job.rowStep + frame)
                   : zero;
    };
    for (int g = 0; g < job.groups; ++g) {
        const int frame = g * kLanes;
        for (int n = 0; n < kFftHalf; ++n) {
            re[tb.bitReversed[n]] = sample(2 * n, frame);
            im[tb.bitReversed[n]] = sample(2 * n + 1, frame);
        }
        Fft256<T>(re, im, tb);
        // X[k] = E[k] + exp(-2 pi i k / 512) O[k], with the transforms of the
        // even and odd samples E[k] = (Z[k] + conj Z[256 - k]) / 2 and
        // O[k] = -i (Z[k] - conj Z[256 - k]) / 2.
        for (int k = 0; k <= kFftHalf; ++k) {
            const int a = k % kFftHalf;
            const int b = (kFftHalf - k) % kFftHalf;
            const Vec er = T::Mul(half, T::Add(re[a], re[b]));
            const Vec ei = T::Mul(half, T::Sub(im[a], im[b]));
            const Vec orr = T::Mul(half, T::Add(im[a], im[b]));
            const Vec oi = T::Mul(half, T::Sub(re[b], re[a]));
            const Vec wr = T::Set1(k < kFftHalf ? tb.splitRe[k] : -1.0f);
            const Vec wi = T::Set1(k < kFftHalf ? tb.splitIm[k] : 0.0f);
            T::Store(job.re + k * job.spectrumStep + frame,
                     T::Add(er, T::Sub(T::Mul(wr, orr), T::Mul(wi, oi))));
            T::Store(job.im + k * job.spectrumStep + frame,
                     T::Add(ei, T::Fma(wr, oi, T::Mul(wi, orr))));
        }
    }
}

template <class T>
void SpectralConv(const SpectralConvJob& job)
{
    using Vec = typename T::V;
    Vec* re = reinterpret_cast<Vec*>(job.scratch);
    Vec* im = re + kFftHalf;
    Vec* xr = im + kFftHalf;  // [channel][bin]
    Vec* xi = xr + kFftBins * job.channels;
    const FftTables& tb = *job.tables;
    constexpr int kChannelsAtOnce = 4;
    for (int g = 0; g < job.groups; ++g) {
        const int frame = g * kLanes;
        // The products summed over the taps, four channels at a time.
        for (int c0 = 0; c0 < job.channels; c0 += kChannelsAtOnce) {
            const int cn =
                c0 + kChannelsAtOnce <= job.channels ? kChannelsAtOnce : job.channels - c0;
            for (int k = 0; k < kFftBins; ++k) {
                Vec ar[kChannelsAtOnce];
                Vec ai[kChannelsAtOnce];
                for (int c = 0; c < cn; ++c) ar[c] = ai[c] = T::Set1(0.0f);
                for (int tap = 0; tap < job.taps; ++tap) {
                    const std::ptrdiff_t at = k * job.spectrumStep + frame + job.frameOffsets[tap];
                    const Vec yr = T::Load(job.re + at);
                    const Vec yi = T::Load(job.im + at);
                    for (int c = 0; c < cn; ++c) {
                        const std::ptrdiff_t kat =
                            (static_cast<std::ptrdiff_t>(c0 + c) * job.taps + tap) * kFftBins + k;
                        const Vec kr = T::Set1(job.kernelRe[kat]);
                        const Vec ki = T::Set1(job.kernelIm[kat]);
                        ar[c] = T::Fma(yr, kr, T::Sub(ar[c], T::Mul(yi, ki)));
                        ai[c] = T::Fma(yr, ki, T::Fma(yi, kr, ai[c]));
                    }
                }
                for (int c = 0; c < cn; ++c) {
                    xr[(c0 + c) * kFftBins + k] = ar[c];
                    xi[(c0 + c) * kFftBins + k] = ai[c];
                }
            }
        }
        for (int c = 0; c < job.channels; ++c) {
            const Vec* cr = xr + c * kFftBins;
            const Vec* ci = xi + c * kFftBins;
            // Back to the transform of the even samples plus i times that of
            // the odd ones (the kernel spectra carry the factor 1/2 and the
            // inverse's 1/256), conjugated for a forward transform.
            for (int k = 0; k < kFftHalf; ++k) {
                const Vec sr = T::Add(cr[k], cr[kFftHalf - k]);
                const Vec si = T::Sub(ci[k], ci[kFftHalf - k]);
                const Vec dr = T::Sub(cr[k], cr[kFftHalf - k]);
                const Vec di = T::Add(ci[k], ci[kFftHalf - k]);
                // (dr + i di) * exp(+2 pi i k / 512)
                const Vec wr = T::Set1(tb.splitRe[k]);
                const Vec wi = T::Set1(-tb.splitIm[k]);
                const Vec orr = T::Sub(T::Mul(wr, dr), T::Mul(wi, di));
                const Vec oi = T::Fma(wr, di, T::Mul(wi, dr));
                // Z = E + i O, conjugated.
                const int n = tb.bitReversed[k];
                re[n] = T::Sub(sr, oi);
                im[n] = T::Sub(T::Set1(0.0f), T::Add(si, orr));
            }
            Fft256<T>(re, im, tb);
            // x[2n] = Re z[n], x[2n + 1] = Im z[n], z the conjugate of the result.
            const Vec bias = T::Set1(job.bias[c]);
            float* out = job.output + c * job.outputChannelStep + frame;
            for (int row = job.rowBegin; row < job.rowEnd; ++row) {
                const Vec v = row % 2 == 0 ? re[row / 2] : T::Sub(T::Set1(0.0f), im[row / 2]);
                const bool finish = row >= job.finishBegin && row < job.finishEnd;
                T::Store(out + row * job.outputRowStep, finish ? T::Relu(T::Add(v, bias)) : v);
            }
        }
    }
}

template <class T>
void LogScaled(float* x, std::size_t count, float floor, float scale)
{
    std::size_t i = 0;
    for (; i + kLanes <= count; i += kLanes)
        T::Store(x + i, T::LogScaled(T::Load(x + i), floor, scale));
    for (; i < count; ++i) x[i] = T::LogScaledScalar(x[i], floor, scale);
}

template <class T>
void Normalise(const NormaliseJob& job)
{
    using Vec = typename T::V;
    const auto row = [&](int r) { return job.rows + r * job.rowStep; };
    const int whole = job.frames / kLanes * kLanes;
    // Reductions of their lanes: min and max are exact, so the order of
    // the comparisons does not matter.
    const auto lanes = [](Vec v, float start, auto pick) {
        float l[kLanes];
        T::Store(l, v);
        for (float x : l) start = pick(start, x);
        return start;
    };
    const auto minimum = [](float a, float b) { return std::min(a, b); };
    const auto maximum = [](float a, float b) { return std::max(a, b); };

    float low = std::numeric_limits<float>::infinity();
    Vec lowV = T::Set1(low);
    for (int r = 0; r < job.rowCount; ++r) {
        float* x = row(r);
        LogScaled<T>(x, static_cast<std::size_t>(job.frames), job.floor, job.scale);
        for (int f = 0; f < whole; f += kLanes) lowV = T::Min(T::Load(x + f), lowV);
        for (int f = whole; f < job.frames; ++f) low = std::min(low, x[f]);
    }
    low = lanes(lowV, low, minimum);

    float high = -std::numeric_limits<float>::infinity();
    Vec highV = T::Set1(high);
    const Vec lowAll = T::Set1(low);
    for (int r = 0; r < job.rowCount; ++r) {
        float* x = row(r);
        for (int f = 0; f < whole; f += kLanes) {
            const Vec v = T::Sub(T::Load(x + f), lowAll);
            T::Store(x + f, v);
            highV = T::Max(v, highV);
        }
        for (int f = whole; f < job.frames; ++f) {
            x[f] -= low;
            high = std::max(high, x[f]);
        }
    }
    high = lanes(highV, high, maximum);

    const Vec highAll = T::Set1(high);
    const Vec scale = T::Set1(job.inputScale);
    const Vec offset = T::Set1(job.inputOffset);
    const float flat = 0.0f * job.inputScale + job.inputOffset;
    for (int r = 0; r < job.rowCount; ++r) {
        float* x = row(r);
        if (!(high > 0.0f)) {
            std::fill(x, x + job.frames, flat);
            continue;
        }
        for (int f = 0; f < whole; f += kLanes)
            T::Store(x + f, T::Add(T::Mul(T::Div(T::Load(x + f), highAll), scale), offset));
        for (int f = whole; f < job.frames; ++f)
            x[f] = x[f] / high * job.inputScale + job.inputOffset;
    }
}

template <class T>
void Sigmoid(float* x, std::size_t count)
{
    std::size_t i = 0;
    for (; i + kLanes <= count; i += kLanes) T::Store(x + i, T::Sigmoid(T::Load(x + i)));
    for (; i < count; ++i) x[i] = T::SigmoidScalar(x[i]);
}

template <class T>
constexpr KernelSet MakeKernelSet()
{
    KernelSet set;
    set.conv = &Conv<T>;
    set.singleConv = &SingleConv<T>;
    set.spectrum = &Spectrum<T>;
    set.spectralConv = &SpectralConv<T>;
    set.decimate = &Decimate<T>;
    set.logScaled = &LogScaled<T>;
    set.normalise = &Normalise<T>;
    set.sigmoid = &Sigmoid<T>;
    return set;
}

}  // namespace
}  // namespace sorvanel::neural::simd
