// The kernel shared by every instruction set, written once over a small
// traits type. Include it only from the per-instruction-set translation
// units: everything here has internal linkage, so that code compiled for a
// wide instruction set can never be picked by the linker for another unit.
//
// A traits type T provides:
//   D                  a vector of kLanes doubles;
//   Zero()             all lanes 0;
//   Load(p)            kLanes floats at p, widened;
//   Kernel(p)          the float at p, widened, in every lane;
//   Step(a, c, x)      float(a * c + x) per lane, returned widened. a * c of
//                      an 8-bit amplitude and a float is exact in double, so
//                      a fused multiply-add gives the same bits as the
//                      reference's multiply then add;
//   Store(out, x)      the kLanes values, narrowed, at out (exact: they are
//                      single-precision values).
#pragma once

#include <cstddef>
#include <cstdint>

#include "spectrum/simd/spectrum_kernel.h"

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

// Sample j0 + j of lane w sits at scratch[j * kBlock + w]; lanes past the
// last window hold silence, whose sums are simply never read.
template <int kBlock>
void TransposeChunk(const KernelJob& job, std::size_t j0, std::size_t count)
{
    const std::size_t n = static_cast<std::size_t>(job.windowLength);
    for (int w = 0; w < kBlock; ++w) {
        float* out = job.scratch + w;
        if (w < job.windowCount) {
            const std::uint8_t* in = job.samples + static_cast<std::size_t>(w) * n + j0;
            for (std::size_t j = 0; j < count; ++j)
                out[j * kBlock] = static_cast<float>(static_cast<int>(in[j]) - 127);
        } else {
            for (std::size_t j = 0; j < count; ++j) out[j * kBlock] = 0.0f;
        }
    }
}

// G notes times V vectors of windows over one chunk of samples: 2 * G * V
// independent chains, enough to hide the latency of each step's round trip
// through single precision. The sums carry over from chunk to chunk in the
// output arrays; they are single-precision values, so nothing is lost.
template <class T, int G, int V>
void MeasureGroup(const KernelJob& job, int noteOffset, std::size_t j0, std::size_t count)
{
    using D = typename T::D;
    constexpr int kLanes = T::kLanes;
    constexpr int kBlock = kLanes * V;
    const std::size_t n = static_cast<std::size_t>(job.windowLength);

    const float* c[G];
    const float* s[G];
    float* sumX[G];
    float* sumY[G];
    D x[G][V];
    D y[G][V];
    SORVANEL_UNROLL
    for (int g = 0; g < G; ++g) {
        const std::size_t row = static_cast<std::size_t>(job.firstNote + noteOffset + g) * n + j0;
        c[g] = job.cosine + row;
        s[g] = job.sine + row;
        sumX[g] = job.sumX + static_cast<std::size_t>(noteOffset + g) * kBlock;
        sumY[g] = job.sumY + static_cast<std::size_t>(noteOffset + g) * kBlock;
        SORVANEL_UNROLL
        for (int v = 0; v < V; ++v) {
            x[g][v] = T::Load(sumX[g] + v * kLanes);
            y[g][v] = T::Load(sumY[g] + v * kLanes);
        }
    }

    const float* amplitudes = job.scratch;
    for (std::size_t j = 0; j < count; ++j, amplitudes += kBlock) {
        D a[V];
        SORVANEL_UNROLL
        for (int v = 0; v < V; ++v) a[v] = T::Load(amplitudes + v * kLanes);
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

    SORVANEL_UNROLL
    for (int g = 0; g < G; ++g) {
        SORVANEL_UNROLL
        for (int v = 0; v < V; ++v) {
            T::Store(sumX[g] + v * kLanes, x[g][v]);
            T::Store(sumY[g] + v * kLanes, y[g][v]);
        }
    }
}

// The notes left over after the full groups, as one smaller group.
template <class T, int G, int V>
void MeasureRest(const KernelJob& job, int noteOffset, int rest, std::size_t j0, std::size_t count)
{
    if constexpr (G > 1) {
        if (rest == G - 1) {
            MeasureGroup<T, G - 1, V>(job, noteOffset, j0, count);
            return;
        }
        MeasureRest<T, G - 1, V>(job, noteOffset, rest, j0, count);
    } else {
        (void)job;
        (void)noteOffset;
        (void)rest;
        (void)j0;
        (void)count;
    }
}

template <class T, int G, int V>
void MeasureBlock(const KernelJob& job)
{
    constexpr int kBlock = T::kLanes * V;
    const std::size_t sums = static_cast<std::size_t>(job.noteCount) * kBlock;
    for (std::size_t i = 0; i < sums; ++i) {
        job.sumX[i] = 0.0f;
        job.sumY[i] = 0.0f;
    }
    const std::size_t n = static_cast<std::size_t>(job.windowLength);
    for (std::size_t j0 = 0; j0 < n; j0 += kSampleChunk) {
        const std::size_t count = n - j0 < kSampleChunk ? n - j0 : kSampleChunk;
        TransposeChunk<kBlock>(job, j0, count);
        int note = 0;
        for (; note + G <= job.noteCount; note += G) MeasureGroup<T, G, V>(job, note, j0, count);
        if (note < job.noteCount) MeasureRest<T, G, V>(job, note, job.noteCount - note, j0, count);
    }
}

}  // namespace
}  // namespace sorvanel::simd

#undef SORVANEL_UNROLL
