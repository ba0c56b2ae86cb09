// The inner loop of the fast note spectrum, one translation unit per
// instruction set. A kernel measures a block of consecutive windows for a
// range of notes: the windows sit in the vector lanes, so one kernel value
// from the note-major tables serves every window at the same offset, and
// each lane repeats the reference sequence of roundings exactly.
#pragma once

#include <cstddef>
#include <cstdint>

namespace sorvanel::simd {

struct KernelJob {
    const std::uint8_t* samples = nullptr;  // first sample of the block's first window
    std::int32_t windowLength = 0;          // N; window w starts at samples + w * N
    int windowCount = 0;                    // 1..kernel's block width
    const float* cosine = nullptr;          // note-major tables, index note * N + j
    const float* sine = nullptr;
    int firstNote = 0;
    int noteCount = 0;
    // Transposed amplitudes of one chunk of samples, block width *
    // kSampleChunk floats, owned by the caller.
    float* scratch = nullptr;
    // Outputs, index (note - firstNote) * block width + window: the cosine
    // and sine sums, each the single-precision value of the reference loop.
    float* sumX = nullptr;
    float* sumY = nullptr;
};

// The windows are walked in chunks of this many samples, so that the
// transposed amplitudes stay small and in cache whatever the window length.
inline constexpr int kSampleChunk = 1024;

using KernelFunction = void (*)(const KernelJob&);

// Block widths: how many windows one call may measure.
inline constexpr int kScalarBlockWindows = 4;
inline constexpr int kSse2BlockWindows = 8;
inline constexpr int kAvx2BlockWindows = 16;
inline constexpr int kAvx512BlockWindows = 16;

void MeasureBlockScalar(const KernelJob& job);
#if defined(SORVANEL_SIMD_X86)
void MeasureBlockSse2(const KernelJob& job);
void MeasureBlockAvx2(const KernelJob& job);
void MeasureBlockAvx512(const KernelJob& job);
#endif

}  // namespace sorvanel::simd
