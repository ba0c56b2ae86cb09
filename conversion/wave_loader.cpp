// The wave loader: the RIFF chunks found as the analysis needs them, read
// from a file or from memory.
#include "conversion/wave_loader.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <exception>
#include <limits>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#ifndef _WIN32
#include <unistd.h>
#endif

#include "conversion/conversion_messages.h"
#include "platform/file_offsets.h"

namespace sorvanel {

namespace {

class FileSource : public ByteSource {
public:
    explicit FileSource(std::FILE* file) : file_(file)
    {
        if (SeekFile(file_, 0, SEEK_END) == 0) {
            std::int64_t end = TellFile(file_);
            if (end > 0) size_ = static_cast<std::uint64_t>(end);
        }
    }
    ~FileSource() override { std::fclose(file_); }
    FileSource(const FileSource&) = delete;
    FileSource& operator=(const FileSource&) = delete;

    std::uint64_t Size() const override { return size_; }
    std::size_t ReadAt(std::uint64_t offset, void* destination, std::size_t count) override
    {
        if (offset > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return 0;
#ifdef _WIN32
        if (SeekFile(file_, static_cast<std::int64_t>(offset), SEEK_SET) != 0) return 0;
        return std::fread(destination, 1, count, file_);
#else
        // Positioned reads share no file position, so threads may read at once.
        const int fd = fileno(file_);
        std::size_t done = 0;
        while (done < count) {
            const ssize_t got = pread(fd, static_cast<char*>(destination) + done, count - done,
                                      static_cast<off_t>(offset + done));
            if (got <= 0) break;
            done += static_cast<std::size_t>(got);
        }
        return done;
#endif
    }
#ifndef _WIN32
    bool ReadsConcurrently() const override
    {
        return true;
    }
#endif

private:
    std::FILE* file_;
    std::uint64_t size_ = 0;
};

constexpr std::uint16_t kPcmFormatTag = 1;

WaveHandle Fail(EngineServices& services, ConversionMessage message)
{
    ReportConversionMessage(services, message);
    return {};
}

WaveHandle NewWaveRecord(EngineServices& services)
{
    WaveHandle wave = WaveHandle::Create(services, MemoryKind::WaveRecord);
    if (!wave) ReportConversionMessage(services, ConversionMessage::WaveMemory);
    return wave;
}

// Below this, one thread reads faster than several start.
constexpr std::uint64_t kParallelReadBytes = 4u << 20;
constexpr std::uint64_t kPageBytes = 4096;

// Reads `count` bytes at `offset` into `destination`, in `threads` parts at
// once when the source allows it; true when every byte arrived.
bool ReadAll(ByteSource& source, std::uint64_t offset, std::uint8_t* destination,
             std::uint64_t count, int threads)
{
    if (threads <= 1 || count < kParallelReadBytes || !source.ReadsConcurrently())
        return source.ReadAt(offset, destination, count) == count;
    // Parts of whole pages, so that no two threads fault in the same page.
    const std::uint64_t parts = static_cast<std::uint64_t>(threads);
    const std::uint64_t part = (count / parts + kPageBytes - 1) / kPageBytes * kPageBytes;
    std::vector<char> ok(parts, 0);
    const auto readPart = [&](std::uint64_t k) {
        const std::uint64_t first = std::min(count, k * part);
        const std::uint64_t n = std::min(count, first + part) - first;
        ok[k] = source.ReadAt(offset + first, destination + first, n) == n;
    };
    std::vector<std::thread> helpers;
    std::uint64_t mine = 0;  // this thread reads parts mine .. parts - 1
    for (std::uint64_t k = 0; k + 1 < parts; ++k) {
        try {
            helpers.emplace_back(readPart, k);
        } catch (const std::exception&) {
            break;  // a helper that cannot start leaves its part to this thread
        }
        mine = k + 1;
    }
    for (std::uint64_t k = mine; k < parts; ++k) readPart(k);
    for (std::thread& h : helpers) h.join();
    return std::all_of(ok.begin(), ok.end(), [](char v) { return v != 0; });
}

// Fills the record from the source; on failure the message is shown and
// the record given up with whatever it holds.
WaveHandle LoadInto(EngineServices& services, WaveHandle wave, ByteSource& source, int threads)
{
    const std::uint64_t fileEnd = source.Size();
    auto riff = FindRiffChunk(source, 0, fileEnd, "RIFF", "WAVE");
    if (!riff) return Fail(services, ConversionMessage::FileDescend);
    // The form type is the first 4 bytes of the RIFF chunk's data.
    const std::uint64_t riffEnd = riff->dataStart + riff->size;
    auto fmt = FindRiffChunk(source, riff->dataStart + 4, riffEnd, "fmt ", nullptr);
    if (!fmt) return Fail(services, ConversionMessage::FileDescend);

    std::uint8_t raw[16] = {};
    std::size_t n = fmt->size >= 16 ? 16 : fmt->size;
    if (source.ReadAt(fmt->dataStart, raw, n) != n)
        return Fail(services, ConversionMessage::FileRead);
    WaveFormat& format = wave->format;
    format.formatTag = RiffLe16(raw);
    format.channels = RiffLe16(raw + 2);
    format.samplesPerSec = RiffLe32(raw + 4);
    format.avgBytesPerSec = RiffLe32(raw + 8);
    format.blockAlign = RiffLe16(raw + 12);
    format.bitsPerSample = RiffLe16(raw + 14);
    if (format.formatTag != kPcmFormatTag) return Fail(services, ConversionMessage::FileStructure);

    const std::uint64_t afterFmt = fmt->dataStart + fmt->size + (fmt->size & 1u);
    auto data = FindRiffChunk(source, afterFmt, riffEnd, "data", nullptr);
    if (!data) return Fail(services, ConversionMessage::FileDescend);

    wave->dataSize = data->size;
    // A declared size beyond the end of the file cannot be read; say so
    // before allocating it.
    if (data->dataStart + data->size > fileEnd) return Fail(services, ConversionMessage::FileRead);
    wave->samples = MemoryBlock::Allocate(services, MemoryKind::WaveSamples, wave->dataSize);
    if (!wave->samples) return Fail(services, ConversionMessage::SampleMemory);
    if (!wave->samples.Lock(MemoryKind::WaveSamples))
        return Fail(services, ConversionMessage::SampleLock);
    if (!ReadAll(source, data->dataStart, static_cast<std::uint8_t*>(wave->samples.Data()),
                 wave->dataSize, threads))
        return Fail(services, ConversionMessage::FileRead);
    return wave;
}

}  // namespace

WaveHandle LoadWaveSource(EngineServices& services, ByteSource& source, int threads)
{
    WaveHandle wave = NewWaveRecord(services);
    if (!wave) return wave;
    return LoadInto(services, std::move(wave), source, threads);
}

WaveHandle LoadWaveBytes(EngineServices& services, std::span<const std::uint8_t> bytes)
{
    MemorySource source(bytes);
    return LoadWaveSource(services, source);
}

WaveHandle LoadWaveFile(EngineServices& services, const std::filesystem::path& path, int threads)
{
    WaveHandle wave = NewWaveRecord(services);
    if (!wave) return wave;
#ifdef _WIN32
    std::FILE* file = _wfopen(path.c_str(), L"rb");
#else
    std::FILE* file = std::fopen(path.c_str(), "rb");
#endif
    if (!file) return Fail(services, ConversionMessage::FileOpen);
    FileSource source(file);
    return LoadInto(services, std::move(wave), source, threads);
}

std::int64_t WindowLengthFor(std::uint32_t samplesPerSec, std::int32_t tempo)
{
    // The rate is a signed 32-bit value in the run; a rate that does not fit
    // reads as negative and gives no usable window.
    const auto rate = static_cast<std::int64_t>(static_cast<std::int32_t>(samplesPerSec));
    // Checked here, not left to the division: with a negative tempo a
    // negative rate would give a positive window.
    if (rate <= 0) return 0;
    if (tempo != 0) return rate * 60 / tempo;
    return rate / 10;
}

bool CheckWaveFormat(ConversionState& engine, const WaveData& wave)
{
    if (wave.format.bitsPerSample != 8 || wave.format.channels != 1) return false;
    const std::int64_t length = WindowLengthFor(wave.format.samplesPerSec, engine.settings.tempo);
    // The passes cannot advance with an empty window.
    if (length < 1 || length > std::numeric_limits<std::int32_t>::max()) return false;
    engine.run.sampleRate = static_cast<std::int32_t>(wave.format.samplesPerSec);
    engine.recorder.sampleRate = engine.run.sampleRate;
    engine.run.windowLength = static_cast<std::int32_t>(length);
    return true;
}

}  // namespace sorvanel
