// Inputs that the program's own wave loader does not analyse (16-bit or
// stereo waves, FLAC, AIFF, Ogg, ...) decoded with libsndfile into the one
// form it does: unsigned 8-bit mono PCM at the source's sample rate.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "conversion/wave_loader.h"
#include "neural/sample_source.h"

namespace sorvanel {

// Which way an input goes.
enum class InputRoute {
    ProgramLoader,  // a RIFF WAVE of 8-bit mono PCM, or a damaged one: the
                    // loader reads it and reports its own faults
    Decode,         // not RIFF WAVE at all, or a wave of another sample format
};

// Looks at the RIFF header and the "fmt " chunk the way the loader finds
// them. An unreadable path gives ProgramLoader, whose message then says so.
InputRoute ChooseInputRoute(std::span<const std::uint8_t> bytes);
InputRoute ChooseInputRoute(const std::filesystem::path& path);

// A RIFF WAVE whose "data" chunk promises more than the file holds (cut
// short, or a damaged size): the seconds there are and those promised, by
// the format's bytes per second.
struct WaveShortfall {
    double heldSeconds = 0.0;
    double promisedSeconds = 0.0;
};
// Nothing for a whole wave, any other format, or one whose data size is a
// pipe's placeholder (0 or all ones).
std::optional<WaveShortfall> FindWaveShortfall(std::span<const std::uint8_t> bytes);
std::optional<WaveShortfall> FindWaveShortfall(const std::filesystem::path& path);
// "read 1.50 s of the 3.00 s its header promises".
std::string DescribeShortfall(const WaveShortfall& shortfall);

// The largest "data" chunk a RIFF file can describe with its 32-bit sizes.
inline constexpr std::uint64_t kMaxWaveSamples = 0xFFFFFFFFull - 36 - 1;

struct DecodedInput {
    std::uint32_t sampleRate = 0;
    int sourceChannels = 0;
    std::string formatName;             // libsndfile's name of the container, e.g. "FLAC"
    std::string subtypeName;            // and of the sample encoding, e.g. "Signed 16 bit PCM"
    std::vector<std::uint8_t> samples;  // mono, unsigned 8-bit around 127
};

// Amplitude in [-1, 1] to an unsigned 8-bit sample around the zero level
// 127: clamp(round(127 + a * 127), 0, 255); NaN gives 127.
std::uint8_t QuantiseSample(double amplitude);

// Decodes, mixes the channels down to their mean and quantises. Returns
// true, or false with the reason in `problem` (libsndfile cannot read it, no sample
// rate, more than maxSamples samples). Never reads past the given bytes.
[[nodiscard]] bool DecodeInput(std::span<const std::uint8_t> bytes, DecodedInput& out,
                               std::string& problem, std::uint64_t maxSamples = kMaxWaveSamples);
[[nodiscard]] bool DecodeInput(const std::filesystem::path& path, DecodedInput& out,
                               std::string& problem, std::uint64_t maxSamples = kMaxWaveSamples);
// The same, also handing each block's mono samples before they are quantised
// (floats, as SoundFileSource reads them) to `mono`, so that the beats need
// no second reading of the file; `out.sampleRate` is set before its first
// call.
[[nodiscard]] bool DecodeInput(const std::filesystem::path& path, DecodedInput& out,
                               std::string& problem,
                               const std::function<void(const float*, std::size_t)>& mono,
                               std::uint64_t maxSamples = kMaxWaveSamples);

// The decoded samples as a RIFF WAVE file of 8-bit mono PCM.
std::vector<std::uint8_t> Wave8HeaderBytes(std::uint32_t sampleRate, std::uint32_t sampleCount);
// Writes that file; false on any failure (nothing is left behind then).
bool WriteWave8File(const std::filesystem::path& path, const DecodedInput& decoded);

// The decoded input as the bytes of that file, read in place from the
// samples for the engine's loader: no copy, no file in between. The samples
// must stay as they are while it is read.
class DecodedWaveSource final : public ByteSource {
public:
    explicit DecodedWaveSource(const DecodedInput& decoded);
    std::uint64_t Size() const override;
    std::size_t ReadAt(std::uint64_t offset, void* destination, std::size_t count) override;

private:
    std::vector<std::uint8_t> header_;
    const std::vector<std::uint8_t>& samples_;
};

// A sound file read by libsndfile as the neural analysis pulls it: mono
// float samples (the mean of the channels) at the file's own rate, a block
// at a time, never the whole file in memory.
class SoundFileSource final : public neural::SampleSource {
public:
    SoundFileSource() = default;
    ~SoundFileSource() override;
    SoundFileSource(const SoundFileSource&) = delete;
    SoundFileSource& operator=(const SoundFileSource&) = delete;

    // Opens the file; false with libsndfile's reason in `problem` (also for
    // a file without a sample rate or channels).
    [[nodiscard]] bool Open(const std::filesystem::path& path, std::string& problem);

    int SampleRate() const override;
    std::size_t Read(float* out, std::size_t count) override;
    std::optional<std::uint64_t> Length() const override;
    // The file opened once more, for plain samples (the same wherever the
    // reading starts); null for compressed codings.
    std::unique_ptr<neural::SampleReader> NewReader() const override;

private:
    struct File;
    struct FileClose {
        void operator()(File* file) const;
    };
    std::unique_ptr<File, FileClose> file_;
};

// Whether a file's name says it holds sound that libsndfile reads: its
// extension is one of libsndfile's formats (or a usual other spelling of
// one: .wave, .aiff, .aifc, .oga, .opus), in any case.
bool IsSoundFileName(const std::filesystem::path& path);

// libsndfile's name of a format's major part (command SFC_GET_FORMAT_MAJOR)
// or its subtype (SFC_GET_FORMAT_SUBTYPE): "FLAC", "Signed 16 bit PCM".
std::string SoundFormatName(int format, int command);

// "FLAC, Signed 16 bit PCM, 2 channels, 44100 Hz, 88200 samples".
std::string DescribeDecodedInput(const DecodedInput& decoded);

}  // namespace sorvanel
