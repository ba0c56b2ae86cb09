// The network's computation for one window. Every buffer holds rows of
// frames (time contiguous), so that the kernels put consecutive frames in
// the vector lanes; zero rows around each buffer stand for the graph's zero
// padding in frequency. Of each window only the frames that reach the kept
// outputs are computed: as the receptive field of a kept frame never leaves
// the window, no layer ever needs the graph's padding in time.
#include "neural/network.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <limits>
#include <map>
#include <new>

#include "platform/instruction_set.h"

namespace sorvanel::neural {
namespace {

constexpr int kLanes = simd::kLanes;
constexpr int kRow = 176;  // floats per row: kWindowFrames rounded up to whole vectors
constexpr int kColumnVectors = kRow / kLanes;

// The stacked spectrum's rows: the 309 bins, with zero rows below and above
// so that every harmonic's shift reads zeros outside the spectrum.
constexpr int kStackBelow = 40;
constexpr int kStackAbove = 64;
constexpr int kStackRows = kStackBelow + kCqtBins + kStackAbove;

// Margins of zero rows in frequency around the contour's and the notes'
// rows, which the next layers read whole.
constexpr int kWideMargin = 4;    // around the 264 contour rows
constexpr int kNarrowMargin = 2;  // around the 88 key rows
constexpr int kWideRows = kContourBins + 2 * kWideMargin;
constexpr int kNarrowRows = kKeyCount + 2 * kNarrowMargin;

// The many-channel layers of the two key branches live in bands of rows that
// slide along the keys, a block of output rows at a time, so that a
// thread's working memory stays in its core's cache: each band holds the
// rows its next layer reads for one block, its reach on either side
// included.
constexpr int kKeyBlock = 8;                 // a multiple of 4 that divides 88
constexpr int kKeyBandRows = kKeyBlock + 2;  // the note and onset reach 1
constexpr std::ptrdiff_t kWideChannel = static_cast<std::ptrdiff_t>(kWideRows) * kRow;
constexpr std::ptrdiff_t kKeyBandChannel = static_cast<std::ptrdiff_t>(kKeyBandRows) * kRow;

// The layers' kernel sizes, as the graph declares them.
constexpr int kConv1Height = 3, kConv1Width = 39, kConv1Out = 8;
constexpr int kContourSize = 5;
constexpr int kConv2Size = 7, kConv2Out = 32;
constexpr int kNoteHeight = 7, kNoteWidth = 3;
constexpr int kConv4Size = 5, kConv4Out = 32;
constexpr int kOnsetSize = 3, kOnsetIn = kConv4Out + 1;
static_assert(kConv4Out == kReachInputs);
// How far the onset reach's layers read, in frames.
constexpr int kReachAReach = kReachAFrames / 2;
constexpr int kReachBReach = kReachDilation * (kReachBFrames / 2);
constexpr int kReachCReach = kReachDilation * (kReachCFrames / 2);
constexpr std::ptrdiff_t kReachChannel = static_cast<std::ptrdiff_t>(kKeyBlock) * kRow;
constexpr int kKeyStride = 3;                     // contour bins per key
constexpr int kCqtChannels = 2 * kBinsPerOctave;  // real and imaginary parts

// The frames each layer computes, [first, first + vectors * kLanes): from
// the wanted outputs back through each kernel's reach in time (half its
// height), rounded up to whole vectors (an even count for the one-channel
// layers, which run two vectors at a time). Extra frames at a range's end
// are computed from zeros or other extra frames and never read by a wanted
// one; a range that would read past its input starts earlier instead.
}  // namespace

struct LayerFrames {
    int first = 0;
    int vectors = 0;
};

struct FrameRanges {
    LayerFrames onset, note, conv4, conv2, contour, conv1;
    LayerFrames reachA, reachB;  // with the onset reach only
    int spectrumFirst = 0;
    int spectrumGroups = 0;
};

namespace {

// Frames [first, end) whose reads of its input reach `reach` frames on
// either side and must stay below `limit`.
constexpr LayerFrames FramesFor(int first, int end, int reach, int limit, bool even)
{
    int vectors = (end - first + kLanes - 1) / kLanes;
    if (even && vectors % 2 != 0) ++vectors;
    if (first + vectors * kLanes + reach > limit) first = limit - reach - vectors * kLanes;
    return {first, vectors};
}

// The ranges that compute the outputs of window frames [first, end), both
// within the kept frames, with or without the onset reach.
constexpr FrameRanges RangesFor(int first, int end, bool reach = false)
{
    FrameRanges r;
    // The reach's last layer reads its second over every onset frame computed.
    r.onset = FramesFor(first, end, reach ? kReachCReach : kOnsetSize / 2, kRow, true);
    const int noteEnd = end + kOnsetSize / 2;
    r.note = FramesFor(r.onset.first - kOnsetSize / 2, noteEnd, kNoteHeight / 2, kRow, true);
    // The onset branch's own channels beside the notes, from the stacked
    // spectrum; with the reach, also where its first layer reads them.
    int conv4First = r.note.first;
    int conv4End = noteEnd;
    if (reach) {
        r.reachB =
            FramesFor(r.onset.first - kReachCReach, end + kReachCReach, kReachBReach, kRow, false);
        r.reachA = FramesFor(r.reachB.first - kReachBReach, end + kReachCReach + kReachBReach,
                             kReachAReach, kRow, false);
        conv4First = std::min(conv4First, r.reachA.first - kReachAReach);
        conv4End = std::max(conv4End, end + kReachCReach + kReachBReach + kReachAReach);
    }
    r.conv4 = FramesFor(conv4First, conv4End, kConv4Size / 2, kWindowFrames, false);
    const int conv2End = noteEnd + kNoteHeight / 2;
    r.conv2 = FramesFor(r.note.first - kNoteHeight / 2, conv2End, kConv2Size / 2, kRow, false);
    const int contourEnd = conv2End + kConv2Size / 2;
    r.contour = FramesFor(r.conv2.first - kConv2Size / 2, contourEnd, kContourSize / 2, kRow, true);
    const int conv1End = contourEnd + kContourSize / 2;
    r.conv1 = FramesFor(r.contour.first - kContourSize / 2, conv1End, kConv1Height / 2,
                        kWindowFrames, false);
    // The spectra for the first convolution's frames and one more on either
    // side, in whole groups of frames.
    r.spectrumGroups = (r.conv1.vectors * kLanes + 2 * (kConv1Height / 2) + kLanes - 1) / kLanes;
    r.spectrumFirst = std::min(r.conv1.first - kConv1Height / 2, kRow - r.spectrumGroups * kLanes);
    return r;
}

constexpr int kKeptEnd = kTrimFrames + kKeptFrames;
constexpr FrameRanges kAllKept = RangesFor(kTrimFrames, kKeptEnd);
// Every read stays within the rows and the window, for the whole window and
// for its last frames alone (the fast live analysis).
constexpr bool Fits(const FrameRanges& r)
{
    return r.conv1.first - kConv1Height / 2 >= 0 && r.conv4.first - kConv4Size / 2 >= 0 &&
           r.spectrumFirst >= 0 && r.spectrumFirst + r.spectrumGroups * kLanes <= kRow &&
           r.spectrumFirst <= r.conv1.first - kConv1Height / 2 &&
           r.spectrumFirst + r.spectrumGroups * kLanes >=
               r.conv1.first + r.conv1.vectors * kLanes + kConv1Height / 2;
}
static_assert(Fits(kAllKept));
static_assert(Fits(RangesFor(kKeptEnd - 1, kKeptEnd)));
static_assert(Fits(RangesFor(kTrimFrames, kTrimFrames + 1)));
// With the reach, each layer also reads its input within the rows and no
// earlier than the layer below computed it.
constexpr bool ReachFits(const FrameRanges& r)
{
    return Fits(r) && r.reachB.first - kReachCReach >= 0 &&
           r.reachB.first <= r.onset.first - kReachCReach &&
           r.reachA.first <= r.reachB.first - kReachBReach &&
           r.conv4.first <= r.reachA.first - kReachAReach && r.reachA.first - kReachAReach >= 0;
}
static_assert(ReachFits(RangesFor(kTrimFrames, kKeptEnd, true)));
static_assert(ReachFits(RangesFor(kKeptEnd - 1, kKeptEnd, true)));
static_assert(ReachFits(RangesFor(kTrimFrames, kTrimFrames + 1, true)));
// The whole window's ranges, as they were when they were constants.
static_assert(kAllKept.onset.first == 15 && kAllKept.onset.vectors == 18);
static_assert(kAllKept.note.first == 14 && kAllKept.note.vectors == 18);
static_assert(kAllKept.conv4.first == 14 && kAllKept.conv4.vectors == 18);
static_assert(kAllKept.conv2.first == 11 && kAllKept.conv2.vectors == 19);
static_assert(kAllKept.contour.first == 8 && kAllKept.contour.vectors == 20);
static_assert(kAllKept.conv1.first == 6 && kAllKept.conv1.vectors == 20);
static_assert(kAllKept.spectrumFirst == 5 && kAllKept.spectrumGroups == 21);

// Rows of the first convolution whose 39 stacked inputs all lie within the
// 264 stacked rows.
constexpr int kConv1Reach = kConv1Width / 2;
constexpr int kConv1InteriorFirst = kConv1Reach;
constexpr int kConv1InteriorEnd = kContourBins - kConv1Reach;
// Folded over the eight shifted copies, the first convolution reads the
// spectrum from 55 rows below its own row to 120 above: 176 rows.
constexpr int kConv1Before = kConv1Reach - kHarmonicShifts[0];
constexpr int kConv1KernelRows =
    kConv1Before + kConv1Reach + kHarmonicShifts[kHarmonicCount - 1] + 1;
static_assert(kConv1KernelRows == 176, "");
static_assert(kContourBins - 1 + kConv1KernelRows <= simd::kFftSize,
              "the correlation would wrap around the transform");
constexpr std::size_t kFftScratch =
    (2 * simd::kFftHalf + 2 * simd::kFftBins * kConv1Out) * static_cast<std::size_t>(kLanes);

std::size_t WeightIndex(int dt, int df, int c, int o, int width, int in, int out)
{
    return ((static_cast<std::size_t>(dt) * width + df) * in + c) * out + o;
}

// Blocks of kBlockChannels channels that all use every tap.
void AllTapsPerBlock(ConvPlan& plan)
{
    const int blocks = plan.channels == 1 ? 1 : plan.channels / simd::kBlockChannels;
    plan.blockTaps.clear();
    for (int b = 0; b < blocks; ++b) {
        plan.blockTaps.push_back(0);
        plan.blockTaps.push_back(static_cast<std::int32_t>(plan.offsets.size()));
    }
}

// A tap at `offset` with one weight per channel; several taps at one offset
// are summed into one, and a tap whose weights are all zero is dropped.
class PlanBuilder {
public:
    explicit PlanBuilder(int channels) { plan_.channels = channels; }
    void Add(std::int32_t offset, int channel, float weight)
    {
        auto [it, inserted] = index_.try_emplace(offset, 0);
        if (inserted) {
            it->second = taps_.size();
            taps_.push_back(
                {offset, std::vector<float>(static_cast<std::size_t>(plan_.channels), 0.0f)});
        }
        taps_[it->second].weights[static_cast<std::size_t>(channel)] += weight;
    }
    ConvPlan Finish(const float* bias)
    {
        for (const Tap& tap : taps_) {
            if (std::all_of(tap.weights.begin(), tap.weights.end(),
                            [](float w) { return w == 0.0f; }))
                continue;
            plan_.offsets.push_back(tap.offset);
            plan_.weights.insert(plan_.weights.end(), tap.weights.begin(), tap.weights.end());
        }
        plan_.bias.assign(bias, bias + plan_.channels);
        AllTapsPerBlock(plan_);
        return std::move(plan_);
    }

private:
    struct Tap {
        std::int32_t offset;
        std::vector<float> weights;
    };
    ConvPlan plan_;
    std::vector<Tap> taps_;
    std::map<std::int32_t, std::size_t> index_;
};

// An octave's padded signal is held in `hop` phase rows, row p holding its
// samples p, p + hop, p + 2 hop, ...: tap k of frame t is sample k + hop t,
// which is element t + k / hop of row k % hop, so every tap reads its frames
// from a run of one row and the rows together hold each sample once.
constexpr int PhaseStride(int hop)
{
    return (kRow + (kCqtTaps - 1) / hop + kLanes - 1) / kLanes * kLanes;
}
constexpr bool PhaseRowsFit()
{
    for (int hop = kHopSamples; hop >= 1; hop /= 2)
        if (hop * PhaseStride(hop) > kCqtTaps * kRow) return false;
    return true;
}
static_assert(PhaseRowsFit(), "the phase rows fit the columns' buffer");

// The constant-Q convolution of one octave (frames `hop` samples apart) over
// its phase rows: channel 2b is bin b's real part, 2b + 1 its imaginary
// part, and each block of two bins runs only over the taps where either of
// its kernels is not zero.
ConvPlan CqtPlan(const float* real, const float* imag, int hop)
{
    ConvPlan plan;
    plan.channels = kCqtChannels;
    for (int k = 0; k < kCqtTaps; ++k) {
        plan.offsets.push_back((k % hop) * PhaseStride(hop) + k / hop);
        for (int b = 0; b < kBinsPerOctave; ++b) {
            plan.weights.push_back(real[k * kBinsPerOctave + b]);
            plan.weights.push_back(imag[k * kBinsPerOctave + b]);
        }
    }
    plan.bias.assign(kCqtChannels, 0.0f);
    for (int block = 0; block < kCqtChannels / simd::kBlockChannels; ++block) {
        int first = kCqtTaps;
        int end = 0;
        for (int k = 0; k < kCqtTaps; ++k) {
            for (int ch = block * simd::kBlockChannels; ch < (block + 1) * simd::kBlockChannels;
                 ++ch) {
                if (plan.weights[static_cast<std::size_t>(k) * kCqtChannels + ch] != 0.0f) {
                    first = std::min(first, k);
                    end = std::max(end, k + 1);
                }
            }
        }
        if (first >= end) first = end = 0;
        plan.blockTaps.push_back(first);
        plan.blockTaps.push_back(end);
    }
    return plan;
}

// The first convolution reads the eight shifted copies of the one stacked
// spectrum, so its 3 x 39 x 8 taps fold into at most 3 x 176 taps on the
// spectrum itself, which the transforms compute for every row. For a row
// near either end, the copies' own zero padding hides the taps that fall
// outside their 264 rows: this plan takes back those that read inside the
// spectrum, to be added to the transforms' result with the bias.
ConvPlan Conv1EdgeCorrection(const ModelTensors& t, int row)
{
    PlanBuilder builder(kConv1Out);
    for (int dt = 0; dt < kConv1Height; ++dt) {
        for (int df = 0; df < kConv1Width; ++df) {
            const int stackedRow = row + df - kConv1Reach;
            if (stackedRow >= 0 && stackedRow < kContourBins) continue;
            for (int c = 0; c < kHarmonicCount; ++c) {
                const int bin = stackedRow + kHarmonicShifts[c];
                if (bin < 0 || bin >= kCqtBins) continue;  // reads zeros anyway
                const int binOffset = df - kConv1Reach + kHarmonicShifts[c];
                const std::int32_t offset = binOffset * kRow + (dt - kConv1Height / 2);
                for (int o = 0; o < kConv1Out; ++o)
                    builder.Add(offset, o,
                                -t.conv1Weights[WeightIndex(dt, df, c, o, kConv1Width,
                                                            kHarmonicCount, kConv1Out)]);
            }
        }
    }
    return builder.Finish(t.conv1Bias);
}

// The transform tables, in double precision rounded once.
simd::FftTables MakeFftTables()
{
    constexpr double kPi = 3.14159265358979323846;
    simd::FftTables t{};
    for (int j = 0; j < simd::kFftHalf / 2; ++j) {
        t.twiddleRe[j] = static_cast<float>(std::cos(2 * kPi * j / simd::kFftHalf));
        t.twiddleIm[j] = static_cast<float>(-std::sin(2 * kPi * j / simd::kFftHalf));
    }
    for (int k = 0; k < simd::kFftHalf; ++k) {
        t.splitRe[k] = static_cast<float>(std::cos(2 * kPi * k / simd::kFftSize));
        t.splitIm[k] = static_cast<float>(-std::sin(2 * kPi * k / simd::kFftSize));
        int r = 0;
        for (int bit = 1, v = k; bit < simd::kFftHalf; bit <<= 1, v >>= 1) r = (r << 1) | (v & 1);
        t.bitReversed[k] = static_cast<std::uint16_t>(r);
    }
    return t;
}

// The onset branch's first convolution, stride 3 in frequency, over the
// stacked copies; row j's taps start at stacked row 3j - 1. `key` only
// matters at the two ends, where a tap falls outside the copies.
ConvPlan Conv4Plan(const ModelTensors& t, int key)
{
    ConvPlan plan;
    plan.channels = kConv4Out;
    for (int dt = 0; dt < kConv4Size; ++dt) {
        for (int df = 0; df < kConv4Size; ++df) {
            const int stackedRow = kKeyStride * key + df - 1;
            if (stackedRow < 0 || stackedRow >= kContourBins) continue;
            for (int c = 0; c < kHarmonicCount; ++c) {
                plan.offsets.push_back((df - 1 + kHarmonicShifts[c]) * kRow +
                                       (dt - kConv4Size / 2));
                for (int o = 0; o < kConv4Out; ++o)
                    plan.weights.push_back(t.conv4Weights[WeightIndex(dt, df, c, o, kConv4Size,
                                                                      kHarmonicCount, kConv4Out)]);
            }
        }
    }
    plan.bias.assign(t.conv4Bias, t.conv4Bias + kConv4Out);
    AllTapsPerBlock(plan);
    return plan;
}

// Where frame t of octave signal s (length n) reads sample i: the graph pads
// each octave by reflection (the edge sample itself not repeated).
int Reflect(int i, int n)
{
    if (i < 0) i = -i;
    if (i >= n) i = 2 * (n - 1) - i;
    return i;
}

constexpr int kEvenMargin = simd::kDecimateHalfTaps;
constexpr int kSignalMax = kWindowSamples / 2 + 2 * kLanes;
constexpr int kHalfMax = kEvenMargin + kWindowSamples / 2 + 1 + kEvenMargin + 4 * kLanes;

}  // namespace

Network::Network(const Model& model, SimdLevel level) : tensors_(&model.Tensors())
{
    const SimdLevel resolved = ResolveSimdLevel(level);
#if defined(SORVANEL_SIMD_X86)
    if (resolved == SimdLevel::Avx2 || resolved == SimdLevel::Avx512) {
        level_ = SimdLevel::Avx2;
        kernels_ = &simd::kAvx2Kernels;
    }
#endif
    if (!kernels_) {
        level_ = SimdLevel::Scalar;
        kernels_ = &simd::kPortableKernels;
    }
    const ModelTensors& t = *tensors_;
    for (int octave = 0; octave < kOctaveCount; ++octave)
        cqt_.push_back(CqtPlan(t.cqtReal[octave], t.cqtImag[octave], kHopSamples >> octave));
    BuildConv1Spectra(t);
    for (int row = 0; row < kContourBins; ++row) {
        if (row >= kConv1InteriorFirst && row < kConv1InteriorEnd) continue;
        conv1Edges_.push_back({row, Conv1EdgeCorrection(t, row)});
    }
    {
        ConvPlan& plan = conv2_;
        plan.channels = kConv2Out;
        for (int dt = 0; dt < kConv2Size; ++dt)
            for (int df = 0; df < kConv2Size; ++df) {
                // Stride 3 with 2 rows of the graph's padding before the first.
                plan.offsets.push_back((df - 2) * kRow + (dt - kConv2Size / 2));
                for (int o = 0; o < kConv2Out; ++o)
                    plan.weights.push_back(
                        t.conv2Weights[WeightIndex(dt, df, 0, o, kConv2Size, 1, kConv2Out)]);
            }
        plan.bias.assign(t.conv2Bias, t.conv2Bias + kConv2Out);
        AllTapsPerBlock(plan);
    }
    conv4_ = Conv4Plan(t, 1);
    conv4First_ = Conv4Plan(t, 0);
    conv4Last_ = Conv4Plan(t, kKeyCount - 1);
    if (t.reachChannels > 0) BuildReach(t);
}

void Network::BuildReach(const ModelTensors& t)
{
    const int channels = t.reachChannels;
    const auto at = [](const float* w, int o, int c, int i, int in, int taps) {
        return w[(static_cast<std::size_t>(o) * in + c) * taps + i];
    };
    PlanBuilder a(channels);
    for (int c = 0; c < kReachInputs; ++c)
        for (int dt = 0; dt < kReachAFrames; ++dt)
            for (int dk = 0; dk < kReachAKeys; ++dk)
                for (int o = 0; o < channels; ++o)
                    a.Add(static_cast<std::int32_t>(c * kKeyBandChannel +
                                                    (dk - kReachAKeys / 2) * kRow +
                                                    (dt - kReachAReach)),
                          o,
                          at(t.reachAWeights, o, c, dt * kReachAKeys + dk, kReachInputs,
                             kReachAFrames * kReachAKeys));
    reachA_ = a.Finish(t.reachABias);
    PlanBuilder b(channels);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < kReachBFrames; ++i)
            for (int o = 0; o < channels; ++o)
                b.Add(static_cast<std::int32_t>(c * kReachChannel + kReachDilation * i -
                                                kReachBReach),
                      o, at(t.reachBWeights, o, c, i, channels, kReachBFrames));
    reachB_ = b.Finish(t.reachBBias);
    PlanBuilder last(1);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < kReachCFrames; ++i)
            last.Add(
                static_cast<std::int32_t>(c * kReachChannel + kReachDilation * i - kReachCReach), 0,
                at(t.reachCWeights, 0, c, i, channels, kReachCFrames));
    reachC_ = last.Finish(&t.reachCBias);
}

void Network::BuildConv1Spectra(const ModelTensors& t)
{
    // Per channel and time tap the kernel folded over the copies, row m of
    // it at spectrum row m - 55 from the output's row; its transform
    // conjugated (so that the inverse correlates) and over 512 (the split's
    // 1/2 and the inverse's 1/256).
    constexpr double kPi = 3.14159265358979323846;
    fft_ = MakeFftTables();
    conv1SpectraRe_.assign(static_cast<std::size_t>(kConv1Out) * kConv1Height * simd::kFftBins,
                           0.0f);
    conv1SpectraIm_.assign(conv1SpectraRe_.size(), 0.0f);
    // The phases are those of every channel and tap: each cosine and sine
    // once, the same values as computed in place.
    std::vector<double> cosines(static_cast<std::size_t>(simd::kFftBins) * kConv1KernelRows);
    std::vector<double> sines(cosines.size());
    for (int k = 0; k < simd::kFftBins; ++k)
        for (int m = 0; m < kConv1KernelRows; ++m) {
            const double phase = 2 * kPi * k * m / simd::kFftSize;
            cosines[static_cast<std::size_t>(k) * kConv1KernelRows + m] = std::cos(phase);
            sines[static_cast<std::size_t>(k) * kConv1KernelRows + m] = std::sin(phase);
        }
    for (int o = 0; o < kConv1Out; ++o) {
        for (int dt = 0; dt < kConv1Height; ++dt) {
            double kernel[kConv1KernelRows] = {};
            for (int df = 0; df < kConv1Width; ++df)
                for (int c = 0; c < kHarmonicCount; ++c)
                    kernel[df - kConv1Reach + kHarmonicShifts[c] + kConv1Before] +=
                        t.conv1Weights[WeightIndex(dt, df, c, o, kConv1Width, kHarmonicCount,
                                                   kConv1Out)];
            for (int k = 0; k < simd::kFftBins; ++k) {
                double re = 0.0, im = 0.0;
                const double* cosine = &cosines[static_cast<std::size_t>(k) * kConv1KernelRows];
                const double* sine = &sines[static_cast<std::size_t>(k) * kConv1KernelRows];
                for (int m = 0; m < kConv1KernelRows; ++m) {
                    re += kernel[m] * cosine[m];
                    im -= kernel[m] * sine[m];
                }
                const std::size_t at =
                    (static_cast<std::size_t>(o) * kConv1Height + dt) * simd::kFftBins + k;
                conv1SpectraRe_[at] = static_cast<float>(re / simd::kFftSize);
                conv1SpectraIm_[at] = static_cast<float>(-im / simd::kFftSize);
            }
        }
    }
}

WindowEvaluator::WindowEvaluator(const Network& network) : network_(&network)
{
    const std::size_t sizes[] = {
        kHalfMax,                                   // even
        kHalfMax,                                   // odd
        kSignalMax,                                 // signal 0
        kSignalMax,                                 // signal 1
        static_cast<std::size_t>(kCqtTaps) * kRow,  // columns
        static_cast<std::size_t>(kCqtChannels) * kRow,
        static_cast<std::size_t>(kStackRows) * kRow,
        static_cast<std::size_t>(kConv1Out) * kWideChannel,
        static_cast<std::size_t>(kWideRows) * kRow,
        static_cast<std::size_t>(kConv2Out) * kKeyBandChannel,
        static_cast<std::size_t>(kNarrowRows) * kRow,
        static_cast<std::size_t>(kOnsetIn) * kKeyBandChannel,
        static_cast<std::size_t>(kKeyCount) * kRow,
        static_cast<std::size_t>(simd::kFftBins) * kRow,
        static_cast<std::size_t>(simd::kFftBins) * kRow,
        kFftScratch,
        static_cast<std::size_t>(network.tensors_->reachChannels) * kReachChannel,
        static_cast<std::size_t>(network.tensors_->reachChannels) * kReachChannel,
    };
    // Every buffer starts on a cache line, which the vector kernels rely on.
    constexpr std::size_t kAlign = 16;  // floats
    const auto rounded = [](std::size_t n) { return (n + kAlign - 1) / kAlign * kAlign; };
    std::size_t total = kAlign;
    for (std::size_t s : sizes) total += rounded(s);
    memory_.reset(static_cast<float*>(std::calloc(total, sizeof(float))));
    if (!memory_) return;
    void* start = memory_.get();
    std::size_t space = total * sizeof(float);
    float* p = static_cast<float*>(std::align(kAlign * sizeof(float), sizeof(float), start, space));
    float** targets[] = {&even_,    &odd_,        &signal_[0],  &signal_[1],  &columns_, &cqtOut_,
                         &stacked_, &conv1_,      &contour_,    &conv2_,      &note_,    &concat_,
                         &onset_,   &spectrumRe_, &spectrumIm_, &fftScratch_, &reachA_,  &reachB_};
    static_assert(std::size(targets) == std::size(sizes));
    for (std::size_t i = 0; i < std::size(sizes); ++i) {
        *targets[i] = p;
        p += rounded(sizes[i]);
    }
}

void WindowEvaluator::Run(const ConvPlan& plan, const float* input, std::ptrdiff_t inputRowStep,
                          float* output, std::ptrdiff_t outputChannelStep,
                          std::ptrdiff_t outputRowStep, int rows, int vectors, bool relu,
                          bool accumulate) const
{
    simd::ConvJob job;
    job.input = input;
    job.inputRowStep = inputRowStep;
    job.output = output;
    job.outputChannelStep = outputChannelStep;
    job.outputRowStep = outputRowStep;
    job.rows = rows;
    job.vectors = vectors;
    job.offsets = plan.offsets.data();
    job.weights = plan.weights.data();
    job.bias = plan.bias.data();
    job.channels = plan.channels;
    job.blockTaps = plan.blockTaps.data();
    job.relu = relu;
    job.accumulate = accumulate;
    network_->kernels_->conv(job);
}

void WindowEvaluator::RunSingle(const float* weights, float bias, int height, int width,
                                int channels, const float* input, std::ptrdiff_t channelStep,
                                float* output, int rows, int vectors) const
{
    simd::SingleConvJob job;
    job.input = input;
    job.channelStep = channelStep;
    job.rowStep = kRow;
    job.channels = channels;
    job.height = height;
    job.width = width;
    job.firstRow = -(width / 2);
    job.firstFrame = -(height / 2);
    job.weights = weights;
    job.bias = bias;
    job.output = output;
    job.outputRowStep = kRow;
    job.rows = rows;
    job.vectors = vectors;
    network_->kernels_->singleConv(job);
}

void WindowEvaluator::FrontEnd(const float* window)
{
    const Network& net = *network_;
    const ModelTensors& t = *net.tensors_;
    const simd::KernelSet& k = *net.kernels_;
    const float* s = window;
    int length = kWindowSamples;
    for (int octave = 0; octave < kOctaveCount; ++octave) {
        // Frame t of this octave starts hop * t samples into the signal
        // padded by reflection: the padded signal into its phase rows (see
        // PhaseStride), zeros past its end.
        const int hop = kHopSamples >> octave;
        const int stride = PhaseStride(hop);
        const int padded = length + kCqtTaps;
        for (int p = 0; p < hop; ++p) {
            float* row = columns_ + static_cast<std::size_t>(p) * stride;
            for (int m = 0; m < stride; ++m) {
                const int i = p + hop * m;
                row[m] = i < padded ? s[Reflect(i - kCqtTaps / 2, length)] : 0.0f;
            }
        }
        Run(net.cqt_[static_cast<std::size_t>(octave)], columns_, 0, cqtOut_, kRow, 0, 1,
            kColumnVectors, false);
        // The octaves stack lowest first and the top 309 of their bins stay.
        const int firstBin = (kOctaveCount - 1 - octave) * kBinsPerOctave -
                             (kOctaveCount * kBinsPerOctave - kCqtBins);
        for (int b = 0; b < kBinsPerOctave; ++b) {
            const int bin = firstBin + b;
            if (bin < 0) continue;
            const float scale = t.cqtScale[bin];
            const float* re = cqtOut_ + static_cast<std::size_t>(2 * b) * kRow;
            const float* im = re + kRow;
            float* power = stacked_ + static_cast<std::size_t>(kStackBelow + bin) * kRow;
            for (int f = 0; f < kWindowFrames; ++f) {
                const float x = re[f] * scale;
                const float y = im[f] * scale;
                power[f] = x * x + y * y;
            }
        }
        if (octave + 1 == kOctaveCount) break;

        // Halve the rate for the next octave.
        const int evens = (length + 1) / 2;
        const int odds = length / 2;
        for (int i = 0; i < evens; ++i) even_[kEvenMargin + i] = s[2 * i];
        for (int i = 0; i < odds; ++i) odd_[kEvenMargin + i] = s[2 * i + 1];
        std::fill(even_ + kEvenMargin + evens, even_ + kHalfMax, 0.0f);
        std::fill(odd_ + kEvenMargin + odds, odd_ + kHalfMax, 0.0f);
        float* next = signal_[octave % 2];
        simd::DecimateJob job;
        job.even = even_ + kEvenMargin;
        job.odd = odd_ + kEvenMargin;
        job.taps = t.lowpass[static_cast<std::size_t>(octave)];
        job.out = next;
        job.count = length / 2;
        k.decimate(job);
        s = next;
        length /= 2;
    }

    // Decibels, then scaled into 0..1 by the window's own extremes, then the
    // batch normalisation.
    simd::NormaliseJob job;
    job.rows = stacked_ + static_cast<std::size_t>(kStackBelow) * kRow;
    job.rowStep = kRow;
    job.rowCount = kCqtBins;
    job.frames = kWindowFrames;
    job.floor = t.powerFloor;
    job.scale = t.decibelScale;
    job.inputScale = t.inputScale;
    job.inputOffset = t.inputOffset;
    k.normalise(job);
}

namespace {

// Rows [origin, origin + capacity) of a layer's channels, of which those
// below `computed` are done. Rows outside the layer are zeros.
struct Band {
    float* data;
    int channels;
    int capacity;
    int origin;
    int computed;

    std::ptrdiff_t ChannelStep() const { return static_cast<std::ptrdiff_t>(capacity) * kRow; }
    float* Row(int row) const { return data + static_cast<std::ptrdiff_t>(row - origin) * kRow; }
    // A new window: the rows before the layer's first are zeros.
    void Reset(int reach)
    {
        origin = -reach;
        computed = 0;
        for (int c = 0; c < channels; ++c)
            std::fill(data + c * ChannelStep(), data + c * ChannelStep() + reach * kRow, 0.0f);
    }
    // Makes `first` the first row held, keeping the computed rows from it on.
    void SlideTo(int first)
    {
        const int keep = computed - first;
        if (first != origin && keep > 0) {
            for (int c = 0; c < channels; ++c) {
                float* channel = data + c * ChannelStep();
                std::memmove(channel, channel + static_cast<std::ptrdiff_t>(first - origin) * kRow,
                             static_cast<std::size_t>(keep) * kRow * sizeof(float));
            }
        }
        origin = first;
    }
    // Zeros for the rows [from, to) past the layer's last.
    void ZeroRows(int from, int to)
    {
        for (int c = 0; c < channels; ++c)
            for (int row = from; row < to; ++row)
                std::fill_n(Row(row) + c * ChannelStep(), kRow, 0.0f);
    }
};

}  // namespace

void WindowEvaluator::Convolutions(const FrameRanges& r)
{
    const Network& net = *network_;
    const ModelTensors& t = *net.tensors_;
    const simd::KernelSet& k = *net.kernels_;
    const auto stackedRow = [&](int row, int frame) {
        return stacked_ + static_cast<std::ptrdiff_t>(kStackBelow + row) * kRow + frame;
    };
    const auto contourRow = [&](int row, int frame) {
        return contour_ + static_cast<std::ptrdiff_t>(kWideMargin + row) * kRow + frame;
    };
    const auto wideRow = [&](float* buffer, int row, int frame) {
        return buffer + static_cast<std::ptrdiff_t>(kWideMargin + row) * kRow + frame;
    };
    const auto noteRow = [&](int row, int frame) {
        return note_ + static_cast<std::ptrdiff_t>(kNarrowMargin + row) * kRow + frame;
    };

    // The contour branch: the first convolution's rows in a sliding band,
    // the contour whole.
    // The first convolution: its interior rows by transforms along the
    // frequencies, the rows near either end directly.
    simd::SpectrumJob spectrum;
    spectrum.input = stackedRow(0, r.spectrumFirst);
    spectrum.rowStep = kRow;
    spectrum.rowOffset = -kConv1Before;
    spectrum.rowBegin = 0;
    spectrum.rowEnd = kCqtBins;
    spectrum.groups = r.spectrumGroups;
    spectrum.re = spectrumRe_ + r.spectrumFirst;
    spectrum.im = spectrumIm_ + r.spectrumFirst;
    spectrum.spectrumStep = kRow;
    spectrum.tables = &net.fft_;
    spectrum.scratch = fftScratch_;
    k.spectrum(spectrum);
    static constexpr int kFrameOffsets[kConv1Height] = {-1, 0, 1};
    simd::SpectralConvJob conv;
    conv.re = spectrumRe_ + r.conv1.first;
    conv.im = spectrumIm_ + r.conv1.first;
    conv.spectrumStep = kRow;
    conv.taps = kConv1Height;
    conv.frameOffsets = kFrameOffsets;
    conv.kernelRe = net.conv1SpectraRe_.data();
    conv.kernelIm = net.conv1SpectraIm_.data();
    conv.bias = net.tensors_->conv1Bias;
    conv.channels = kConv1Out;
    conv.output = wideRow(conv1_, 0, r.conv1.first);
    conv.outputChannelStep = kWideChannel;
    conv.outputRowStep = kRow;
    conv.rowBegin = 0;
    conv.rowEnd = kContourBins;
    conv.finishBegin = kConv1InteriorFirst;
    conv.finishEnd = kConv1InteriorEnd;
    conv.groups = r.conv1.vectors;
    conv.tables = &net.fft_;
    conv.scratch = fftScratch_;
    k.spectralConv(conv);
    for (const Network::EdgePlan& edge : net.conv1Edges_)
        Run(edge.plan, stackedRow(edge.row, r.conv1.first), kRow,
            wideRow(conv1_, edge.row, r.conv1.first), kWideChannel, kRow, 1, r.conv1.vectors, true,
            true);
    RunSingle(t.contourWeights, t.contourBias, kContourSize, kContourSize, kConv1Out,
              wideRow(conv1_, 0, r.contour.first), kWideChannel, contourRow(0, r.contour.first),
              kContourBins, r.contour.vectors);
    for (int row = 0; row < kContourBins; ++row)
        k.sigmoid(contourRow(row, r.contour.first),
                  static_cast<std::size_t>(r.contour.vectors) * kLanes);

    // The note branch, its 32 channels in a band.
    Band keys{conv2_, kConv2Out, kKeyBandRows, 0, 0};
    keys.Reset(kNoteWidth / 2);
    for (int j0 = 0; j0 < kKeyCount; j0 += kKeyBlock) {
        const int j1 = std::min(j0 + kKeyBlock, kKeyCount);
        keys.SlideTo(j0 - kNoteWidth / 2);
        const int need = std::min(j1 + kNoteWidth / 2, kKeyCount);
        Run(net.conv2_, contourRow(kKeyStride * keys.computed, r.conv2.first), kKeyStride * kRow,
            keys.Row(keys.computed) + r.conv2.first, keys.ChannelStep(), kRow, need - keys.computed,
            r.conv2.vectors, true);
        keys.computed = need;
        keys.ZeroRows(need, j1 + kNoteWidth / 2);
        RunSingle(t.noteWeights, t.noteBias, kNoteHeight, kNoteWidth, kConv2Out,
                  keys.Row(j0) + r.note.first, keys.ChannelStep(), noteRow(j0, r.note.first),
                  j1 - j0, r.note.vectors);
    }
    for (int row = 0; row < kKeyCount; ++row)
        k.sigmoid(noteRow(row, r.note.first), static_cast<std::size_t>(r.note.vectors) * kLanes);

    // The onset branch: the notes, then its own 32 channels, in a band.
    Band concat{concat_, kOnsetIn, kKeyBandRows, 0, 0};
    concat.Reset(kOnsetSize / 2);
    for (int j0 = 0; j0 < kKeyCount; j0 += kKeyBlock) {
        const int j1 = std::min(j0 + kKeyBlock, kKeyCount);
        concat.SlideTo(j0 - kOnsetSize / 2);
        const int need = std::min(j1 + kOnsetSize / 2, kKeyCount);
        for (int row = concat.computed; row < need; ++row)
            std::copy_n(noteRow(row, 0), kRow, concat.Row(row));
        float* own = concat.data + concat.ChannelStep();  // channel 1
        const auto ownRow = [&](int row) {
            return own + (row - concat.origin) * kRow + r.conv4.first;
        };
        for (int row = concat.computed; row < need;) {
            if (row == 0 || row == kKeyCount - 1) {
                Run(row == 0 ? net.conv4First_ : net.conv4Last_,
                    stackedRow(kKeyStride * row, r.conv4.first), 0, ownRow(row),
                    concat.ChannelStep(), 0, 1, r.conv4.vectors, true);
                ++row;
            } else {
                const int rows = std::min(need, kKeyCount - 1) - row;
                Run(net.conv4_, stackedRow(kKeyStride * row, r.conv4.first), kKeyStride * kRow,
                    ownRow(row), concat.ChannelStep(), kRow, rows, r.conv4.vectors, true);
                row += rows;
            }
        }
        concat.computed = need;
        concat.ZeroRows(need, j1 + kOnsetSize / 2);
        RunSingle(t.onsetWeights, t.onsetBias, kOnsetSize, kOnsetSize, kOnsetIn,
                  concat.Row(j0) + r.onset.first, concat.ChannelStep(),
                  onset_ + static_cast<std::ptrdiff_t>(j0) * kRow + r.onset.first, j1 - j0,
                  r.onset.vectors);
        if (t.reachChannels > 0) {
            // The reach adds to the block's onset logits.
            Run(net.reachA_,
                own + static_cast<std::ptrdiff_t>(j0 - concat.origin) * kRow + r.reachA.first, kRow,
                reachA_ + r.reachA.first, kReachChannel, kRow, j1 - j0, r.reachA.vectors, true);
            Run(net.reachB_, reachA_ + r.reachB.first, kRow, reachB_ + r.reachB.first,
                kReachChannel, kRow, j1 - j0, r.reachB.vectors, true);
            Run(net.reachC_, reachB_ + r.onset.first, kRow,
                onset_ + static_cast<std::ptrdiff_t>(j0) * kRow + r.onset.first, 0, kRow, j1 - j0,
                r.onset.vectors, false, true);
        }
    }
    for (int row = 0; row < kKeyCount; ++row)
        k.sigmoid(onset_ + static_cast<std::ptrdiff_t>(row) * kRow + r.onset.first,
                  static_cast<std::size_t>(r.onset.vectors) * kLanes);
}

void WindowEvaluator::Evaluate(const float* window, float* note, float* onset, float* contour)
{
    EvaluateKept(window, 0, kKeptFrames, note, onset, contour);
}

void WindowEvaluator::EvaluateKept(const float* window, int first, int count, float* note,
                                   float* onset, float* contour)
{
    FrontEnd(window);
    Convolutions(RangesFor(kTrimFrames + first, kTrimFrames + first + count,
                           network_->tensors_->reachChannels > 0));
    for (int f = first; f < first + count; ++f) {
        const int frame = kTrimFrames + f;
        for (int key = 0; key < kKeyCount; ++key) {
            note[f * kKeyCount + key] =
                note_[static_cast<std::ptrdiff_t>(kNarrowMargin + key) * kRow + frame];
            onset[f * kKeyCount + key] = onset_[static_cast<std::ptrdiff_t>(key) * kRow + frame];
        }
        if (contour) {
            for (int bin = 0; bin < kContourBins; ++bin)
                contour[f * kContourBins + bin] =
                    contour_[static_cast<std::ptrdiff_t>(kWideMargin + bin) * kRow + frame];
        }
    }
}

}  // namespace sorvanel::neural
