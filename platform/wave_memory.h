// The wave that a wave device holds in memory, the device's error codes and
// their texts, and the converter that turns whatever the sound input
// delivers into the 8-bit mono waves that the analysis accepts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace sorvanel {

// Recordings are made in the one format the analysis takes.
inline constexpr std::uint32_t kRecordSampleRate = 11025;

// Failure causes of a wave device; 0 is success. The numbers are stable so
// that a caller may keep them.
enum WaveDeviceError : std::uint32_t {
    kWaveOk = 0,
    kWaveErrorInvalidDevice = 1,  // the identifier names no open device
    kWaveErrorFileOpen = 2,       // missing, unreadable or not a regular file
    kWaveErrorNotWave = 3,        // no RIFF WAVE header, or no "fmt " chunk
    kWaveErrorCompressed = 4,     // a format tag other than PCM or float
    kWaveErrorSampleFormat = 5,   // PCM, but a layout we cannot play
    kWaveErrorNoData = 6,         // no "data" chunk
    kWaveErrorOutOfMemory = 7,
    kWaveErrorNoInput = 8,        // no sound input device
    kWaveErrorNoOutput = 9,       // no sound output device
    kWaveErrorInputFormat = 10,   // the input offers nothing we can convert
    kWaveErrorOutputFormat = 11,  // the output cannot play the wave's format
    kWaveErrorRecordStart = 12,
    kWaveErrorPlayStart = 13,
    kWaveErrorInputLost = 14,   // the input failed during a recording
    kWaveErrorOutputLost = 15,  // the output failed during a playback
    kWaveErrorSaveFailed = 16,
    kWaveErrorTooLarge = 17,  // more than a RIFF file can hold
    kWaveErrorTooManyDevices = 18,
};

// A readable text for a device error code, at most 127 characters; codes
// that are not ours get a generic text that names the number.
std::string WaveErrorText(std::uint32_t code);

// How the sample bytes of a wave are laid out.
enum class SampleType { UInt8, Int16, Int24, Int32, Float32 };

struct WaveMemory {
    SampleType type = SampleType::UInt8;
    std::uint16_t channels = 1;
    std::uint32_t sampleRate = kRecordSampleRate;
    // The "fmt " chunk as read, written back unchanged on save so that an
    // opened file keeps its exact description; empty for a recording.
    std::vector<std::uint8_t> fmtChunk;
    std::vector<std::uint8_t> data;  // whole frames only

    std::size_t BytesPerFrame() const;
    // Length in milliseconds, rounded down.
    std::uint64_t DurationMs() const;
};

// Bytes per sample of one channel.
std::size_t SampleBytes(SampleType type);

// The format of the bytes that a sound input delivers.
struct CaptureFormat {
    SampleType type = SampleType::UInt8;
    int channels = 1;
    int sampleRate = static_cast<int>(kRecordSampleRate);
};

// Turns a stream of captured bytes into unsigned 8-bit mono samples at
// kRecordSampleRate: channels are averaged, other rates are resampled with
// a windowed-sinc low-pass so that no alias of a higher sound lands in the
// analysed range. Bytes in the recording format pass through unchanged.
class RecordingConverter {
public:
    // False (and nothing converted) for a format with no channels or rate.
    [[nodiscard]] bool Begin(const CaptureFormat& format);
    // Appends the samples that the bytes complete; a frame split between two
    // calls is joined.
    void Feed(const std::uint8_t* bytes, std::size_t count, std::vector<std::uint8_t>& out);
    // Appends the samples still held back by the filter at the end of the
    // stream; Feed after Flush starts a new stream.
    void Flush(std::vector<std::uint8_t>& out);

private:
    void Push(float mono, std::vector<std::uint8_t>& out);
    void Produce(bool atEnd, std::vector<std::uint8_t>& out);
    float Kernel(double distance) const;

    CaptureFormat format_;
    bool ready_ = false;
    bool passThrough_ = false;
    std::vector<std::uint8_t> partial_;  // bytes of an incomplete frame
    // Resampling state: input samples from absolute index historyStart_.
    std::vector<float> history_;
    std::int64_t historyStart_ = 0;
    std::int64_t inputCount_ = 0;
    std::int64_t outputIndex_ = 0;
    double cutoff_ = 0.5;  // cycles per input sample
    int halfWidth_ = 1;    // input samples each side of an output position
};

// One float in -1..1 as an unsigned 8-bit sample (128 is silence).
std::uint8_t FloatToU8(float value);

// The `channels` little-endian samples of `type` at `frame` as one float in
// -1..1: their mean, a sample that is not finite counting as 0.
float MixFrame(SampleType type, int channels, const std::uint8_t* frame);

}  // namespace sorvanel
