// The kernel shared by every instruction set, written once over a small
// traits type. Include it only from the per-instruction-set translation
// units: everything here has internal linkage, so that code compiled for a
// wide instruction set can never be picked by the linker for another unit.
//
// A traits type T provides:
//   D                  a vector of kLanes doubles;
//   Zero()             all lanes 0;
//   Amplitudes(p)      kLanes floats at p, widened;
//   Kernel(p)          the float at p, widened, in every lane;
//   Step(a, c, x)      float(a * c + x) per lane, returned widened. a * c of
//                      an 8-bit amplitude and a float is exact in double, so
//                      a fused multiply-add gives the same bits as the
//                      reference's multiply then add;
//   Store(out, x)      the kLanes values, narrowed, at out.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/simd/spectrum_kernel.h"

// The loops over the chains must be unrolled for their accumulators to
// stay in registers.
#if defined(__clang__)
#define SORVANEL_UNROLL _Pragma("unroll")
#elif defined(__GNUC__)
#define SORVANEL_UNROLL _Pragma("GCC unroll 16")
#else
#define SORVANEL_UNROLL
#endif

namespace sorvanel::simd {
namespace {

// Sample j of lane w sits at scratch[j * kBlock + w]; lanes past the last
// window hold silence, whose sums are simply not stored.
template <int kBlock>
void TransposeAmplitudes(const KernelJob& job)
{
    const std::size_t n = static_cast<std::size_t>(job.windowLength);
    for (int w = 0; w < kBlock; ++w) {
        float* out = job.scratch + w;
        if (w < job.windowCount) {
            const std::uint8_t* in = job.samples + static_cast<std::size_t>(w) * n;
            for (std::size_t j = 0; j < n; ++j)
                out[j * kBlock] = static_cast<float>(static_cast<int>(in[j]) - 127);
        } else {
            for (std::size_t j = 0; j < n; ++j) out[j * kBlock] = 0.0f;
        }
    }
}

// G notes times V vectors of windows: 2 * G * V independent chains, enough
// to hide the latency of each step's round trip through single precision.
template <class T, int G, int V>
void MeasureGroup(const KernelJob& job, int noteOffset)
{
    using D = typename T::D;
    constexpr int kLanes = T::kLanes;
    constexpr int kBlock = kLanes * V;
    const std::size_t n = static_cast<std::size_t>(job.windowLength);

    const float* c[G];
    const float* s[G];
    for (int g = 0; g < G; ++g) {
        const std::size_t row = static_cast<std::size_t>(job.firstNote + noteOffset + g) * n;
        c[g] = job.cosine + row;
        s[g] = job.sine + row;
    }
    D x[G][V];
    D y[G][V];
    for (int g = 0; g < G; ++g) {
        for (int v = 0; v < V; ++v) {
            x[g][v] = T::Zero();
            y[g][v] = T::Zero();
        }
    }

    const float* amplitudes = job.scratch;
    for (std::size_t j = 0; j < n; ++j, amplitudes += kBlock) {
        D a[V];
        SORVANEL_UNROLL
        for (int v = 0; v < V; ++v) a[v] = T::Amplitudes(amplitudes + v * kLanes);
        SORVANEL_UNROLL
        for (int g = 0; g < G; ++g) {
            const D cj = T::Kernel(c[g] + j);
            const D sj = T::Kernel(s[g] + j);
            SORVANEL_UNROLL
            for (int v = 0; v < V; ++v) {
                x[g][v] = T::Step(a[v], cj, x[g][v]);
                y[g][v] = T::Step(a[v], sj, y[g][v]);
            }
        }
    }

    float lanesX[kBlock];
    float lanesY[kBlock];
    for (int g = 0; g < G; ++g) {
        for (int v = 0; v < V; ++v) {
            T::Store(lanesX + v * kLanes, x[g][v]);
            T::Store(lanesY + v * kLanes, y[g][v]);
        }
        for (int w = 0; w < job.windowCount; ++w) {
            const std::size_t at =
                static_cast<std::size_t>(w) * static_cast<std::size_t>(job.noteCount) +
                static_cast<std::size_t>(noteOffset + g);
            job.sumX[at] = lanesX[w];
            job.sumY[at] = lanesY[w];
        }
    }
}

// The notes left over after the full groups, one smaller group.
template <class T, int G, int V>
void MeasureRest(const KernelJob& job, int noteOffset, int rest)
{
    if constexpr (G > 1) {
        if (rest == G - 1) {
            MeasureGroup<T, G - 1, V>(job, noteOffset);
            return;
        }
        MeasureRest<T, G - 1, V>(job, noteOffset, rest);
    } else {
        (void)job;
        (void)noteOffset;
        (void)rest;
    }
}

template <class T, int G, int V>
void MeasureBlock(const KernelJob& job)
{
    TransposeAmplitudes<T::kLanes * V>(job);
    int note = 0;
    for (; note + G <= job.noteCount; note += G) MeasureGroup<T, G, V>(job, note);
    if (note < job.noteCount) MeasureRest<T, G, V>(job, note, job.noteCount - note);
}

}  // namespace
}  // namespace sorvanel::simd

#undef SORVANEL_UNROLL
