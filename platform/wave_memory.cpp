// The wave device's waves in memory, its error texts and the recording converter.
#include "platform/wave_memory.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

namespace sorvanel {

// Supplies the wave device's error sentences, the frame arithmetic of WaveMemory, and the
// conversion of captured sound to unsigned 8-bit mono at kRecordSampleRate.
// RecordingConverter::Begin chooses between copying bytes, mixing channels down, and mixing plus
// resampling. Feed cuts the incoming bytes into frames, MixFrame averages each to one float, Push
// writes it out or queues it, and Produce filters the queue into output samples. Begin must
// succeed first; Feed may then be called with blocks cut at any byte, and Flush ends the recording
// and readies the converter for another.
std::string WaveErrorText(std::uint32_t code)
{
    switch (code) {
        case kWaveOk:
            return "The wave device reported no error.";
        case kWaveErrorInvalidDevice:
            return "There is no open wave: open a wave file or record one first.";
        case kWaveErrorFileOpen:
            return "The file cannot be opened: it does not exist, or it cannot be read.";
        case kWaveErrorNotWave:
            return "The file is not a wave file (no RIFF WAVE header or no format chunk).";
        case kWaveErrorCompressed:
            return "The wave is compressed: only uncompressed PCM waves can be opened.";
        case kWaveErrorSampleFormat:
            return "The wave's sample layout is not supported (8, 16, 24 or 32-bit PCM, or 32-bit "
                   "float).";
        case kWaveErrorNoData:
            return "The wave file holds no sound data.";
        case kWaveErrorOutOfMemory:
            return "There is not enough memory to hold this wave.";
        case kWaveErrorNoInput:
            return "No sound input device is available: a wave cannot be recorded.";
        case kWaveErrorNoOutput:
            return "No sound output device is available: the wave cannot be played.";
        case kWaveErrorInputFormat:
            return "The sound input device offers no sample format that can be recorded.";
        case kWaveErrorOutputFormat:
            return "The sound output device cannot play this wave's format.";
        case kWaveErrorRecordStart:
            return "The sound input device could not be started.";
        case kWaveErrorPlayStart:
            return "The sound output device could not be started.";
        case kWaveErrorInputLost:
            return "The sound input device stopped working during the recording.";
        case kWaveErrorOutputLost:
            return "The sound output device stopped working during the playback.";
        case kWaveErrorSaveFailed:
            return "The wave cannot be written to that file: check the folder, the permissions and "
                   "the free space.";
        case kWaveErrorTooLarge:
            return "The wave is too large to be saved as a wave file.";
        case kWaveErrorTooManyDevices:
            return "Too many waves are open at once.";
        default:
            return "Unknown wave device error " + std::to_string(code) + ".";
    }
}

std::size_t SampleBytes(SampleType type)
{
    switch (type) {
        case SampleType::UInt8:
            return 1;
        case SampleType::Int16:
            return 2;
        case SampleType::Int24:
            return 3;
        case SampleType::Int32:
            return 4;
        case SampleType::Float32:
            return 4;
    }
    // Reached only for a value outside the enumeration.
    return 1;
}

std::size_t WaveMemory::BytesPerFrame() const
{
    return SampleBytes(type) * channels;
}

std::uint64_t WaveMemory::DurationMs() const
{
    const std::size_t frameBytes = BytesPerFrame();
    if (frameBytes == 0 || sampleRate == 0) return 0;
    // A partial frame is not counted and the result rounds down: 1500 frames at 8000 per second
    // are 187 ms. The product is formed in 64 bits, so long waves do not wrap.
    return static_cast<std::uint64_t>(data.size() / frameBytes) * 1000u / sampleRate;
}

std::uint8_t FloatToU8(float value)
{
    // NaN is the one value unequal to itself. It must be caught before lround, which has no
    // defined result for it.
    if (!(value == value)) return 128;  // NaN
    // 0.0 gives 128, 0.5 gives 192 and -1.0 gives 0; 1.0 gives 256, which the clamp brings to 255.
    const long v = std::lround(static_cast<double>(value) * 128.0) + 128;
    return static_cast<std::uint8_t>(std::clamp(v, 0L, 255L));
}

namespace {

// One sample of one channel as a float in -1..1.
float DecodeSample(SampleType type, const std::uint8_t* p)
{
    switch (type) {
        case SampleType::UInt8:
            return (static_cast<float>(p[0]) - 128.0f) / 128.0f;
        case SampleType::Int16: {
            // Narrowing to 16 bits restores the sign: bytes 00 80 form 0x8000, which becomes
            // -32768 and then -1.0.
            const auto v = static_cast<std::int16_t>(p[0] | (p[1] << 8));
            return static_cast<float>(v) / 32768.0f;
        }
        case SampleType::Int24: {
            std::int32_t v = p[0] | (p[1] << 8) | (p[2] << 16);
            // Bit 23 is the sign: FF FF FF is 16777215, less 16777216 makes -1.
            if (v & 0x800000) v -= 0x1000000;
            return static_cast<float>(v) / 8388608.0f;
        }
        case SampleType::Int32: {
            const auto u =
                static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
                (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
            return static_cast<float>(static_cast<double>(static_cast<std::int32_t>(u)) /
                                      2147483648.0);
        }
        case SampleType::Float32: {
            const std::uint32_t u =
                static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
                (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
            float f;
            std::memcpy(&f, &u, sizeof f);
            // An infinity or NaN would spoil every output whose filter window reaches it, so it
            // becomes silence. Finite values beyond -1..1 pass through and are clamped only in
            // FloatToU8.
            return std::isfinite(f) ? f : 0.0f;
        }
    }
    return 0.0f;
}

}  // namespace

float MixFrame(SampleType type, int channels, const std::uint8_t* frame)
{
    float sum = 0.0f;
    for (int c = 0; c < channels; ++c)
        sum += DecodeSample(type, frame + static_cast<std::size_t>(c) * SampleBytes(type));
    // Averaging keeps full-scale channels in range. channels must be at least 1, which Begin
    // checks for the converter.
    return sum / static_cast<float>(channels);
}

namespace {

// Zero crossings of the sinc on each side of an output position: enough to
// keep the filter's stop band well below what 8-bit samples can show.
constexpr int kZeroCrossings = 12;

}  // namespace

// The reset drops the partial frame, queue and counters of any earlier recording. After a refusal
// the converter stays in that fresh state, and Feed and Flush do nothing.
bool RecordingConverter::Begin(const CaptureFormat& format)
{
    *this = RecordingConverter{};
    if (format.channels < 1 || format.sampleRate < 1) return false;
    format_ = format;
    ready_ = true;
    passThrough_ = format.type == SampleType::UInt8 && format.channels == 1 &&
                   format.sampleRate == static_cast<int>(kRecordSampleRate);
    if (format.sampleRate != static_cast<int>(kRecordSampleRate)) {
        // Below both Nyquist limits, with a little room for the transition.
        const double lower = std::min<double>(format.sampleRate, kRecordSampleRate);
        // In cycles per input sample. Input at four times the record rate gives 0.45 / 4 = 0.1125
        // and a half width of ceil(12 / 0.225) = 54 samples; input below the record rate gives
        // 0.45 and 14.
        cutoff_ = 0.45 * lower / format.sampleRate;
        halfWidth_ = static_cast<int>(std::ceil(kZeroCrossings / (2.0 * cutoff_)));
    }
    return true;
}

// A windowed sinc low-pass, with distance in input samples. It needs the halfWidth_ that Begin
// sets only when the rates differ.
float RecordingConverter::Kernel(double distance) const
{
    const double x = distance / halfWidth_;
    if (x <= -1.0 || x >= 1.0) return 0.0f;
    const double arg = 2.0 * cutoff_ * distance;
    const double sinc =
        arg == 0.0 ? 1.0 : std::sin(std::numbers::pi * arg) / (std::numbers::pi * arg);
    // Blackman window over -halfWidth..halfWidth.
    const double w =
        0.42 + 0.5 * std::cos(std::numbers::pi * x) + 0.08 * std::cos(2.0 * std::numbers::pi * x);
    return static_cast<float>(2.0 * cutoff_ * sinc * w);
}

void RecordingConverter::Feed(const std::uint8_t* bytes, std::size_t count,
                              std::vector<std::uint8_t>& out)
{
    if (!ready_ || count == 0) return;
    if (passThrough_) {
        out.insert(out.end(), bytes, bytes + count);
        return;
    }
    const std::size_t frameBytes =
        SampleBytes(format_.type) * static_cast<std::size_t>(format_.channels);
    std::size_t i = 0;
    auto mix = [&](const std::uint8_t* frame) {
        Push(MixFrame(format_.type, format_.channels, frame), out);
    };
    // Completes the frame that the previous block left unfinished. With 16-bit stereo, blocks of 6
    // and 10 bytes give one frame and 2 spare bytes, then that frame completed and two more.
    if (!partial_.empty()) {
        const std::size_t need = std::min(frameBytes - partial_.size(), count);
        partial_.insert(partial_.end(), bytes, bytes + need);
        i = need;
        // The whole block went into partial_ and the frame is still short.
        if (partial_.size() < frameBytes) return;
        mix(partial_.data());
        partial_.clear();
    }
    for (; i + frameBytes <= count; i += frameBytes) mix(bytes + i);
    // Fewer than frameBytes bytes remain here, possibly none.
    partial_.assign(bytes + i, bytes + count);
    Produce(false, out);
}

void RecordingConverter::Push(float mono, std::vector<std::uint8_t>& out)
{
    if (format_.sampleRate == static_cast<int>(kRecordSampleRate)) {
        out.push_back(FloatToU8(mono));
        return;
    }
    // inputCount_ counts every sample since Begin, including those Produce has since removed from
    // history_.
    history_.push_back(mono);
    ++inputCount_;
}

void RecordingConverter::Produce(bool atEnd, std::vector<std::uint8_t>& out)
{
    if (format_.sampleRate == static_cast<int>(kRecordSampleRate)) return;
    const std::int64_t inRate = format_.sampleRate;
    const std::int64_t outRate = kRecordSampleRate;
    for (;;) {
        // Output n stands at input position n * inRate / outRate.
        const std::int64_t numerator = outputIndex_ * inRate;
        // Computing the position from the index in integers, not by adding up a fractional step,
        // keeps long recordings from drifting. At 2.5 input samples per output, output 3 stands at
        // 7.5: whole 7, frac 0.5.
        const std::int64_t whole = numerator / outRate;
        const double frac = static_cast<double>(numerator % outRate) / static_cast<double>(outRate);
        // During the stream an output waits until the last sample of its window has arrived. At
        // the end it needs only a position inside the input, so 1000 samples at four times the
        // record rate give 250 outputs in total.
        if (atEnd) {
            if (whole >= inputCount_) break;
        } else if (whole + halfWidth_ >= inputCount_) {
            break;
        }
        double sum = 0.0;
        double weight = 0.0;
        // These 2 * halfWidth_ positions are the only ones where Kernel can be nonzero.
        for (std::int64_t j = whole - halfWidth_ + 1; j <= whole + halfWidth_; ++j) {
            const double k = Kernel(static_cast<double>(j - whole) - frac);
            // Dividing by the weight gives a steady input the same level at every frac. Positions
            // outside the stream add weight too, so the edges fade towards silence instead of
            // being boosted.
            weight += k;
            if (j < historyStart_ || j >= inputCount_) continue;  // silence outside the stream
            sum += k * history_[static_cast<std::size_t>(j - historyStart_)];
        }
        out.push_back(FloatToU8(static_cast<float>(weight > 0.0 ? sum / weight : 0.0)));
        ++outputIndex_;
    }
    // Keep only what the next output's window still reaches.
    const std::int64_t nextWhole = outputIndex_ * inRate / outRate;
    // The same lower bound as the filter loop above. The max keeps the drop from going negative
    // while the window still reaches before the stream's start.
    const std::int64_t keepFrom = std::max<std::int64_t>(historyStart_, nextWhole - halfWidth_ + 1);
    const auto drop = static_cast<std::size_t>(std::min<std::int64_t>(
        keepFrom - historyStart_, static_cast<std::int64_t>(history_.size())));
    if (drop > 0) {
        history_.erase(history_.begin(), history_.begin() + static_cast<std::ptrdiff_t>(drop));
        // Moves with the erase, so history_[0] remains the sample at input position historyStart_.
        historyStart_ += static_cast<std::int64_t>(drop);
    }
}

void RecordingConverter::Flush(std::vector<std::uint8_t>& out)
{
    if (!ready_) return;
    // Writes the outputs still waiting for later input. Bytes of an unfinished frame in partial_
    // are discarded by the Begin below.
    Produce(true, out);
    // Ready again for the same format, which Begin accepted once already; a
    // refusal would leave the converter not ready, as Begin says.
    const CaptureFormat format = format_;
    // Begin resets the object before it reads its argument, which is a reference, so it must be
    // given the copy and not format_ itself.
    if (!Begin(format)) ready_ = false;
}

}  // namespace sorvanel
