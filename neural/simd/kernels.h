// The network's inner loops, one translation unit per instruction set: a
// convolution over time-contiguous rows (the frames of a row sit in the
// vector lanes), the halving of the rate between octaves, and the
// element-wise logarithm and sigmoid.
#pragma once

#include <cstddef>
#include <cstdint>

namespace sorvanel::neural::simd {

// Every path works in groups of this many frames.
inline constexpr int kLanes = 8;
// Output channels computed together by a multi-channel convolution.
inline constexpr int kBlockChannels = 4;

// One convolution over `rows` output rows of `vectors` * kLanes frames each:
//   out[ch][row][t] = bias[ch] + sum over taps k of
//                     weights[k * channels + ch] * input[row * inputRowStep + offsets[k] + t]
// optionally clamped at 0 (ReLU). A tap is one input element relative to the
// output's own position, so that frequency offsets, time offsets and input
// channels are all just distances in floats.
struct ConvJob {
    const float* input = nullptr;     // the input base of the first row, at its first frame
    std::ptrdiff_t inputRowStep = 0;  // floats between consecutive rows' input bases
    float* output = nullptr;          // first channel, first row, first frame
    std::ptrdiff_t outputChannelStep = 0;
    std::ptrdiff_t outputRowStep = 0;
    int rows = 0;
    int vectors = 0;
    const std::int32_t* offsets = nullptr;  // per tap
    const float* weights = nullptr;         // [tap][channels]
    const float* bias = nullptr;            // [channels]
    int channels = 0;                       // 1, or a multiple of kBlockChannels
    // Per block of kBlockChannels channels (one block when channels is 1):
    // the first tap and one past the last that the block uses.
    const std::int32_t* blockTaps = nullptr;
    bool relu = false;
    // Add to what the output holds instead of starting from nothing.
    bool accumulate = false;
};

// A convolution with one output channel, stride 1 in frequency:
//   out[row][t] = bias + sum over dt < height, df < width, c < channels of
//                 weights[(dt * width + df) * channels + c] *
//                 input[c * channelStep + (row + firstRow + df) * rowStep + t + firstFrame + dt]
// Rows come in blocks of four and vectors in pairs, so that each input row
// loaded serves up to four output rows: rows must be a multiple of 4 and
// vectors of 2, width 3 or 5 (any other computes nothing).
struct SingleConvJob {
    const float* input = nullptr;  // row 0, first output frame
    std::ptrdiff_t channelStep = 0;
    std::ptrdiff_t rowStep = 0;
    int channels = 0;
    int height = 0;
    int width = 0;
    int firstRow = 0;
    int firstFrame = 0;
    const float* weights = nullptr;
    float bias = 0.0f;
    float* output = nullptr;  // row 0, first output frame
    std::ptrdiff_t outputRowStep = 0;
    int rows = 0;
    int vectors = 0;
};

// Halves the rate: out[j] = sum over k in 0..255 of taps[k] * x[2j + k - 127],
// x zero outside its samples, for j in 0..count-1 rounded up to whole
// vectors (out has room for them). x comes split into its even and odd
// samples, even[i] = x[2i] and odd[i] = x[2i + 1], each readable (zeros) from
// kDecimateHalfTaps before its first sample to that many plus kLanes past
// count.
inline constexpr int kDecimateHalfTaps = 64;
struct DecimateJob {
    const float* even = nullptr;
    const float* odd = nullptr;
    const float* taps = nullptr;  // [256]
    float* out = nullptr;
    int count = 0;
};

// Spectra along the frequencies for the first convolution, which is a
// correlation of each frame's column of the stacked spectrum with a kernel
// 176 rows long, done by transforms of 512 points: a real transform is one
// complex transform of 256 points, its even samples as the real part and
// its odd samples as the imaginary part, then split.
inline constexpr int kFftSize = 512;
inline constexpr int kFftHalf = kFftSize / 2;
inline constexpr int kFftBins = kFftHalf + 1;

struct FftTables {
    float twiddleRe[kFftHalf / 2];  // exp(-2 pi i j / 256)
    float twiddleIm[kFftHalf / 2];
    float splitRe[kFftHalf];  // exp(-2 pi i k / 512)
    float splitIm[kFftHalf];
    std::uint16_t bitReversed[kFftHalf];
};

// The spectra of `groups` groups of kLanes frames. Sample n (0..511) of a
// frame is row n + rowOffset of the input when that lies in [rowBegin,
// rowEnd), else 0; bin k of the frames goes to re/im + k * spectrumStep.
struct SpectrumJob {
    const float* input = nullptr;  // row 0, first frame
    std::ptrdiff_t rowStep = 0;
    int rowOffset = 0;
    int rowBegin = 0;
    int rowEnd = 0;
    int groups = 0;
    float* re = nullptr;  // bin 0, first frame
    float* im = nullptr;
    std::ptrdiff_t spectrumStep = 0;
    const FftTables* tables = nullptr;
    float* scratch = nullptr;  // 2 * kFftHalf * kLanes floats
};

// For each group of kLanes output frames and each channel: the spectra at
// the frames shifted by each tap's frame offset times that tap's kernel
// spectrum (the conjugate of the kernel's transform over 512, so that the
// inverse gives the correlation), summed, transformed back; rows [rowBegin,
// rowEnd) of the result go to output + channel * outputChannelStep + row *
// outputRowStep, those in [finishBegin, finishEnd) plus the channel's bias
// and clamped at 0, the others as they are.
struct SpectralConvJob {
    const float* re = nullptr;  // bin 0, first output frame
    const float* im = nullptr;
    std::ptrdiff_t spectrumStep = 0;
    int taps = 0;
    const int* frameOffsets = nullptr;  // per tap
    const float* kernelRe = nullptr;    // [channel][tap][bin]
    const float* kernelIm = nullptr;
    const float* bias = nullptr;
    int channels = 0;
    float* output = nullptr;  // row 0, first output frame
    std::ptrdiff_t outputChannelStep = 0;
    std::ptrdiff_t outputRowStep = 0;
    int rowBegin = 0;
    int rowEnd = 0;
    int finishBegin = 0;
    int finishEnd = 0;
    int groups = 0;
    const FftTables* tables = nullptr;
    float* scratch = nullptr;  // (2 * kFftHalf + 2 * kFftBins * channels) * kLanes floats
};

// The log power scaled into 0..1 by its own extremes, then shifted: for
// `rows` rows of `frames` values, rowStep apart, x = scale * ln(x + floor);
// low = the smallest x; x -= low; high = the largest x; then
// x = (high > 0 ? x / high : 0) * inputScale + inputOffset.
struct NormaliseJob {
    float* rows = nullptr;
    std::ptrdiff_t rowStep = 0;
    int rowCount = 0;
    int frames = 0;
    float floor = 0.0f;
    float scale = 0.0f;
    float inputScale = 0.0f;
    float inputOffset = 0.0f;
};

struct KernelSet {
    void (*conv)(const ConvJob& job) = nullptr;
    void (*singleConv)(const SingleConvJob& job) = nullptr;
    void (*spectrum)(const SpectrumJob& job) = nullptr;
    void (*spectralConv)(const SpectralConvJob& job) = nullptr;
    void (*decimate)(const DecimateJob& job) = nullptr;
    // x[i] = scale * ln(x[i] + floor), for x[i] >= 0.
    void (*logScaled)(float* x, std::size_t count, float floor, float scale) = nullptr;
    void (*normalise)(const NormaliseJob& job) = nullptr;
    // x[i] = 1 / (1 + exp(-x[i])).
    void (*sigmoid)(float* x, std::size_t count) = nullptr;
};

extern const KernelSet kPortableKernels;
#if defined(SORVANEL_SIMD_X86)
extern const KernelSet kAvx2Kernels;
#endif

}  // namespace sorvanel::neural::simd
