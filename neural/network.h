// The network's computation for one window of 43,844 samples at 22,050 Hz:
// the constant-Q front end, the normalised log power, the harmonic stacking
// and the six convolutions, as the TensorFlow.js graph computes them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "neural/constants.h"
#include "neural/model.h"
#include "neural/simd/kernels.h"
#include "platform/instruction_set.h"

namespace sorvanel::neural {

// A convolution's taps and weights, laid out for simd::ConvJob.
struct ConvPlan {
    std::vector<std::int32_t> offsets;
    std::vector<float> weights;  // [tap][channels]
    std::vector<float> bias;     // [channels]
    std::vector<std::int32_t> blockTaps;
    int channels = 0;
};

// The model's weights rearranged for the kernels of one instruction set.
struct FrameRanges;

// Shared, read-only, by every WindowEvaluator.
class Network {
public:
    // Prepares the computation of `model` (which must be loaded and outlive
    // the network) for `level` (Best: the widest this processor runs; a
    // level without kernels of its own runs the next narrower ones).
    Network(const Model& model, SimdLevel level);

    // The kernels' instruction set: Avx2 or Scalar.
    SimdLevel Level() const { return level_; }

private:
    friend class WindowEvaluator;
    struct EdgePlan {
        int row = 0;
        ConvPlan plan;
    };

    const ModelTensors* tensors_ = nullptr;
    SimdLevel level_ = SimdLevel::Scalar;
    const simd::KernelSet* kernels_ = nullptr;
    std::vector<ConvPlan> cqt_;  // per octave, highest first
    void BuildConv1Spectra(const ModelTensors& t);

    simd::FftTables fft_{};
    // The first convolution by transforms: per channel and time tap, the
    // kernel's spectrum.
    std::vector<float> conv1SpectraRe_;
    std::vector<float> conv1SpectraIm_;
    // The rows near either end: what the transforms add too much there.
    std::vector<EdgePlan> conv1Edges_;
    ConvPlan conv2_;
    ConvPlan conv4_;
    ConvPlan conv4First_;
    ConvPlan conv4Last_;
    // The onset reach's three layers, when the model has one.
    void BuildReach(const ModelTensors& t);
    ConvPlan reachA_;
    ConvPlan reachB_;
    ConvPlan reachC_;
};

// The working memory of one thread: about 4 MB.
class WindowEvaluator {
public:
    explicit WindowEvaluator(const Network& network);
    WindowEvaluator(const WindowEvaluator&) = delete;
    WindowEvaluator& operator=(const WindowEvaluator&) = delete;
    WindowEvaluator(WindowEvaluator&&) noexcept = default;
    WindowEvaluator& operator=(WindowEvaluator&&) noexcept = delete;
    ~WindowEvaluator() = default;

    // False when the working memory could not be had.
    bool Ready() const { return static_cast<bool>(memory_); }

    // Computes the window's kept frames (kTrimFrames .. kTrimFrames +
    // kKeptFrames - 1) from kWindowSamples samples into note and onset
    // ([kKeptFrames][kKeyCount]) and, when not null, contour
    // ([kKeptFrames][kContourBins]). Needs Ready().
    void Evaluate(const float* window, float* note, float* onset, float* contour);
    // The same for the kept frames [first, first + count) alone, each at its
    // place in the arrays (the others are left as they are): the layers
    // then compute only the frames those outputs reach, which makes a
    // window for a few new frames several times cheaper. Their values are
    // those of Evaluate.
    void EvaluateKept(const float* window, int first, int count, float* note, float* onset,
                      float* contour);

private:
    void FrontEnd(const float* window);
    void Convolutions(const FrameRanges& ranges);
    void Run(const ConvPlan& plan, const float* input, std::ptrdiff_t inputRowStep, float* output,
             std::ptrdiff_t outputChannelStep, std::ptrdiff_t outputRowStep, int rows, int vectors,
             bool relu, bool accumulate = false) const;
    // A one-channel layer, stride 1, weights [height][width][channels].
    void RunSingle(const float* weights, float bias, int height, int width, int channels,
                   const float* input, std::ptrdiff_t channelStep, float* output, int rows,
                   int vectors) const;

    const Network* network_;
    // Zeroed pages had lazily (calloc): each worker's first window touches
    // its own, in parallel, instead of the caller zeroing them all in turn.
    struct FreeMemory {
        void operator()(float* p) const { std::free(p); }
    };
    std::unique_ptr<float, FreeMemory> memory_;
    float* even_ = nullptr;
    float* odd_ = nullptr;
    float* signal_[2] = {nullptr, nullptr};
    float* columns_ = nullptr;  // an octave's padded signal in phase rows
    float* cqtOut_ = nullptr;
    float* stacked_ = nullptr;     // the normalised spectrum, with zero rows around
    float* conv1_ = nullptr;       // the first convolution's rows
    float* contour_ = nullptr;     // the contour's rows
    float* conv2_ = nullptr;       // a band of the note branch's rows
    float* note_ = nullptr;        // the notes' rows
    float* concat_ = nullptr;      // a band of the notes and the onset branch's rows
    float* onset_ = nullptr;       // the onsets' rows
    float* spectrumRe_ = nullptr;  // the stacked spectrum's transforms, [bin][frame]
    float* spectrumIm_ = nullptr;
    float* fftScratch_ = nullptr;
    float* reachA_ = nullptr;  // the onset reach's layers, a block of keys
    float* reachB_ = nullptr;
};

}  // namespace sorvanel::neural
