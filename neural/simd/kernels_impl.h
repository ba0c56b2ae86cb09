// The network's kernels, written once over a small traits type. Include it
// only from the per-instruction-set translation units: everything here has
// internal linkage, so that code compiled for a wide instruction set is
// never picked by the linker for another unit.
//
// A traits type T provides:
//   V                 a vector of kLanes floats;
//   Set1(x), Load(p), Store(p, v)   (unaligned);
//   Fma(a, b, c)      a * b + c per lane;
//   Add(a, b), Relu(v);
//   LogScaled(v, floor, scale)      scale * ln(v + floor) per lane;
//   Sigmoid(v)        1 / (1 + exp(-v)) per lane.
#pragma once

#include <cstddef>
#include <cstdint>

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
                     std::ptrdiff_t outChannelStep, bool relu)
{
    using Vec = typename T::V;
    Vec acc[OB][VN];
    SORVANEL_NEURAL_UNROLL
    for (int ob = 0; ob < OB; ++ob) {
        const Vec b = T::Set1(bias[ob]);
        SORVANEL_NEURAL_UNROLL
        for (int v = 0; v < VN; ++v) acc[ob][v] = b;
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
                            bias, out + v * kLanes, job.outputChannelStep, job.relu);
    if constexpr (VN > 2) {
        for (; v + 2 <= job.vectors; v += 2)
            ConvTile<T, OB, 2>(in + v * kLanes, job.offsets, tapBegin, tapEnd, weights,
                               job.channels, bias, out + v * kLanes, job.outputChannelStep,
                               job.relu);
    }
    for (; v < job.vectors; ++v)
        ConvTile<T, OB, 1>(in + v * kLanes, job.offsets, tapBegin, tapEnd, weights, job.channels,
                           bias, out + v * kLanes, job.outputChannelStep, job.relu);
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

template <class T>
void LogScaled(float* x, std::size_t count, float floor, float scale)
{
    std::size_t i = 0;
    for (; i + kLanes <= count; i += kLanes)
        T::Store(x + i, T::LogScaled(T::Load(x + i), floor, scale));
    for (; i < count; ++i) x[i] = T::LogScaledScalar(x[i], floor, scale);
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
    set.decimate = &Decimate<T>;
    set.logScaled = &LogScaled<T>;
    set.sigmoid = &Sigmoid<T>;
    return set;
}

}  // namespace
}  // namespace sorvanel::neural::simd
