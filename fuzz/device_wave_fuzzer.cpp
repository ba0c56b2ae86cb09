// The wave device's own wave handling, which sees every file the user opens
// in the main window and every recording. The first byte picks the part:
// even, the RIFF reader: a wave it accepts is written back and read again
// unchanged, and the engine's loader reads the written file with the same
// samples (or refuses only for its format tag or an empty data chunk); odd,
// the recording converter: a format from the next bytes, then the rest fed
// in pieces, which must give the same samples as one feed, and pass bytes
// of the recording format through unchanged.
#include <algorithm>
#include <set>
#include <string>

#include "conversion/wave_loader.h"
#include "fuzz/fuzz_support.h"
#include "platform/riff_wave.h"
#include "platform/wave_memory.h"

using namespace sorvanel;
using namespace sorvanel::fuzzing;

namespace {

bool SameWave(const WaveMemory& a, const WaveMemory& b)
{
    return a.type == b.type && a.channels == b.channels && a.sampleRate == b.sampleRate &&
           a.fmtChunk == b.fmtChunk && a.data == b.data;
}

void CheckReader(std::span<const std::uint8_t> in)
{
    WaveMemory wave;
    const std::uint32_t code = ParseRiffWave(in, wave);
    const std::set<std::uint32_t> refusals = {kWaveErrorNotWave, kWaveErrorCompressed,
                                              kWaveErrorSampleFormat, kWaveErrorNoData,
                                              kWaveErrorOutOfMemory};
    if (code != kWaveOk) {
        FUZZ_CHECK(refusals.count(code) == 1, "unexpected reader code " + std::to_string(code));
        FUZZ_CHECK(!WaveErrorText(code).empty() && WaveErrorText(code).size() <= 127, "error text");
        return;
    }
    FUZZ_CHECK(wave.channels >= 1, "a wave without channels");
    FUZZ_CHECK(wave.BytesPerFrame() == SampleBytes(wave.type) * wave.channels, "frame size");
    FUZZ_CHECK(wave.data.size() % wave.BytesPerFrame() == 0, "a partial frame was kept");
    FUZZ_CHECK(wave.data.size() <= in.size(), "more data than input");
    (void)wave.DurationMs();

    std::vector<std::uint8_t> file;
    FUZZ_CHECK(EncodeRiffWave(wave, file) == kWaveOk, "a read wave cannot be written");
    WaveMemory again;
    FUZZ_CHECK(ParseRiffWave(file, again) == kWaveOk && SameWave(wave, again),
               "written wave reads back differently");

    // What an analysis of this wave loads.
    TestServices services;
    WaveHandle loaded = LoadWaveBytes(services, file);
    if (loaded) {
        FUZZ_CHECK(loaded->dataSize == wave.data.size() &&
                       std::equal(wave.data.begin(), wave.data.end(), loaded->Samples()),
                   "the engine loads other samples than the device wrote");
        FUZZ_CHECK(wave.type != SampleType::UInt8 || wave.channels != 1 ||
                       (loaded->format.bitsPerSample == 8 && loaded->format.channels == 1),
                   "an 8-bit mono wave is not 8-bit mono to the engine");
        loaded.Reset();
    } else {
        const auto boxes = services.BoxTexts();
        FUZZ_CHECK(
            boxes == std::vector<std::string>{"Error int file structure"} ||
                (wave.data.empty() && boxes == std::vector<std::string>{"Memory locking error"}),
            "the engine cannot read the device's file: " + Join(boxes));
    }
    FUZZ_CHECK(services.LiveBlocks() == 0, "memory held");
}

void CheckConverter(std::span<const std::uint8_t> in)
{
    if (in.size() < 4) return;
    const SampleType types[5] = {SampleType::UInt8, SampleType::Int16, SampleType::Int24,
                                 SampleType::Int32, SampleType::Float32};
    CaptureFormat format;
    format.type = types[in[0] % 5];
    format.channels = in[1] % 9;  // 0 must be refused
    const int rates[8] = {0, 8000, 11025, 16000, 22050, 44100, 48000, 96000};
    format.sampleRate = rates[in[2] % 8];
    const std::size_t piece = 1 + in[3] % 64;
    const auto bytes = in.subspan(4);

    RecordingConverter whole, pieces;
    const bool ok = whole.Begin(format);
    FUZZ_CHECK(pieces.Begin(format) == ok, "Begin is not repeatable");
    FUZZ_CHECK(ok == (format.channels >= 1 && format.sampleRate >= 1),
               "Begin accepts the wrong formats");
    if (!ok) return;
    std::vector<std::uint8_t> a, b;
    whole.Feed(bytes.data(), bytes.size(), a);
    whole.Flush(a);
    for (std::size_t at = 0; at < bytes.size(); at += piece)
        pieces.Feed(bytes.data() + at, std::min(piece, bytes.size() - at), b);
    pieces.Flush(b);
    FUZZ_CHECK(a == b, "feeding in pieces changes the samples");
    if (format.type == SampleType::UInt8 && format.channels == 1 && format.sampleRate == 11025)
        FUZZ_CHECK(a.size() == bytes.size() && std::equal(a.begin(), a.end(), bytes.begin()),
                   "the recording format does not pass through");
    // About one output sample per 1/11025 s of input.
    const std::size_t frames =
        bytes.size() / (SampleBytes(format.type) * static_cast<std::size_t>(format.channels));
    const double expected = static_cast<double>(frames) * kRecordSampleRate / format.sampleRate;
    FUZZ_CHECK(static_cast<double>(a.size()) <= expected + 2.0 &&
                   static_cast<double>(a.size()) + 2.0 >= expected,
               "converted length " + std::to_string(a.size()) + " for " + std::to_string(expected));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1) return 0;
    const std::span<const std::uint8_t> rest(data + 1, size - 1);
    if (data[0] & 1)
        CheckConverter(rest);
    else
        CheckReader(rest);
    return 0;
}
