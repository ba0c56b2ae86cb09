// RIFF WAVE files for the wave device: the lenient reader and the writer.
#include "platform/riff_wave.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <new>
#include <system_error>

#include "platform/atomic_file.h"
#include "platform/riff_chunks.h"

namespace sorvanel {

namespace {

// Converts between RIFF WAVE bytes and a WaveMemory. Reading goes from ReadRiffWaveFile, which
// checks the 12-byte header before loading the file, to ParseRiffWave, which finds the chunks, has
// DecodeFormat check the layout and assigns the caller's wave last. Writing builds the complete
// image with EncodeRiffWave before WriteFileAtomically touches the path. The raw "fmt " bytes stay
// in WaveMemory::fmtChunk, so a wave that was read is written back with its own format chunk.
constexpr std::uint16_t kTagPcm = 1;
constexpr std::uint16_t kTagFloat = 3;
constexpr std::uint16_t kTagExtensible = 0xFFFE;

// Least significant byte first: v = 0x1234 with count 2 appends 34 12. Bytes above count are
// dropped, and count must not exceed 4, as a 32-bit value cannot be shifted by 32 or more.
void PutLe(std::vector<std::uint8_t>& out, std::uint32_t v, int count)
{
    for (int i = 0; i < count; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// The sample layout a "fmt " chunk describes, or an error code.
WaveDeviceError DecodeFormat(std::span<const std::uint8_t> fmt, WaveMemory& wave)
{
    if (fmt.size() < 16) return kWaveErrorNotWave;
    std::uint16_t tag = RiffLe16(&fmt[0]);
    const std::uint16_t channels = RiffLe16(&fmt[2]);
    const std::uint32_t rate = RiffLe32(&fmt[4]);
    const std::uint16_t blockAlign = RiffLe16(&fmt[12]);
    const std::uint16_t bits = RiffLe16(&fmt[14]);
    if (tag == kTagExtensible) {
        // The sub-format GUID's first two bytes carry the real tag; the
        // valid bits may be fewer than the container's, which plays alike.
        if (fmt.size() < 40) return kWaveErrorNotWave;
        tag = RiffLe16(&fmt[24]);
    }
    if (tag != kTagPcm && tag != kTagFloat) return kWaveErrorCompressed;
    // Zero channels would also pass the blockAlign test below (0 == bytes * 0) and give
    // ParseRiffWave a frame size of 0 to divide by.
    if (channels == 0 || rate == 0) return kWaveErrorSampleFormat;
    SampleType type;
    if (tag == kTagFloat) {
        if (bits != 32) return kWaveErrorSampleFormat;
        type = SampleType::Float32;
    } else {
        switch (bits) {
            case 8:
                type = SampleType::UInt8;
                break;
            case 16:
                type = SampleType::Int16;
                break;
            case 24:
                type = SampleType::Int24;
                break;
            case 32:
                type = SampleType::Int32;
                break;
            default:
                return kWaveErrorSampleFormat;
        }
    }
    // Frame sizes are later computed from type and channels alone, so padded layouts are refused:
    // 24-bit stereo must have a blockAlign of 6, not 8.
    if (blockAlign != SampleBytes(type) * channels) return kWaveErrorSampleFormat;
    wave.type = type;
    wave.channels = channels;
    wave.sampleRate = rate;
    return kWaveOk;
}

}  // namespace

WaveDeviceError ParseRiffWave(std::span<const std::uint8_t> bytes, WaveMemory& wave)
{
    if (bytes.size() < 12 || std::memcmp(bytes.data(), "RIFF", 4) != 0 ||
        std::memcmp(bytes.data() + 8, "WAVE", 4) != 0)
        return kWaveErrorNotWave;
    // Writers that stream leave the size at 0 or too large; then the file's
    // end is the chunk's end.
    const std::uint32_t riffSize = RiffLe32(&bytes[4]);
    // The size field counts from byte 8, hence the 8 added, in 64 bits so that a size of
    // 0xFFFFFFFF cannot wrap. A 44-byte file with size 36 ends at 44, and so does one with a huge
    // size. The result is at least 12, where the chunk search starts.
    const std::uint64_t riffEnd =
        riffSize < 4 ? bytes.size() : std::min<std::uint64_t>(8ull + riffSize, bytes.size());

    // The first "fmt " and the first "data" chunk, in either order; each
    // reaches at most to the RIFF chunk's end.
    MemorySource source(bytes);
    const auto within = [&](const RiffChunk& chunk) {
        return bytes.subspan(chunk.dataStart,
                             std::min<std::uint64_t>(chunk.size, riffEnd - chunk.dataStart));
    };
    const std::optional<RiffChunk> fmtChunk = FindRiffChunk(source, 12, riffEnd, "fmt ");
    if (!fmtChunk) return kWaveErrorNotWave;
    const std::span<const std::uint8_t> fmt = within(*fmtChunk);
    if (fmt.size() < fmtChunk->size) return kWaveErrorNotWave;  // a cut format is no format
    WaveMemory parsed;
    if (const WaveDeviceError error = DecodeFormat(fmt, parsed); error != kWaveOk) return error;
    // Only a missing chunk is an error; a "data" chunk of 0 bytes gives a valid wave without
    // samples.
    const std::optional<RiffChunk> dataChunk = FindRiffChunk(source, 12, riffEnd, "data");
    if (!dataChunk) return kWaveErrorNoData;
    const std::span<const std::uint8_t> data = within(*dataChunk);
    const std::size_t frameBytes = parsed.BytesPerFrame();
    // Ten bytes of 16-bit stereo, at 4 per frame, keep 8.
    const std::size_t whole = data.size() - data.size() % frameBytes;
    try {
        parsed.fmtChunk.assign(fmt.begin(), fmt.end());
        parsed.data.assign(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(whole));
    } catch (const std::bad_alloc&) {
        return kWaveErrorOutOfMemory;
    }
    wave = std::move(parsed);
    return kWaveOk;
}

WaveDeviceError ReadRiffWaveFile(const std::filesystem::path& path, WaveMemory& wave)
{
    std::error_code error;
    // Folders and pipes stop here. The error_code overload makes a failed query count as "not a
    // regular file" instead of throwing.
    if (!std::filesystem::is_regular_file(path, error)) return kWaveErrorFileOpen;
    std::ifstream in(path, std::ios::binary);
    if (!in) return kWaveErrorFileOpen;
    in.seekg(0, std::ios::end);
    const std::streamoff size = in.tellg();
    if (size < 0) return kWaveErrorFileOpen;
    // A RIFF file cannot describe more than 4 GiB + 8 bytes; read no further.
    const auto wanted = static_cast<std::size_t>(std::min<std::streamoff>(size, 0xFFFFFFFFll + 8));
    in.seekg(0, std::ios::beg);
    // Any other kind of file is refused before it is read into memory.
    char header[12] = {};
    in.read(header, sizeof header);
    // A file under 12 bytes puts the stream in a failed state, but it returns here, so the seek
    // below starts from a good stream.
    if (in.gcount() < 12 || std::memcmp(header, "RIFF", 4) != 0 ||
        std::memcmp(header + 8, "WAVE", 4) != 0)
        return kWaveErrorNotWave;
    in.seekg(0, std::ios::beg);
    std::vector<std::uint8_t> bytes;
    try {
        bytes.resize(wanted);
    } catch (const std::bad_alloc&) {
        return kWaveErrorOutOfMemory;
    }
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(wanted));
    // A file that shrank after it was measured gives a short count and is refused rather than
    // parsed with zeros at its end.
    if (in.gcount() != static_cast<std::streamsize>(wanted)) return kWaveErrorFileOpen;
    return ParseRiffWave(bytes, wave);
}

WaveDeviceError EncodeRiffWave(const WaveMemory& wave, std::vector<std::uint8_t>& out)
{
    // A kept chunk is written as it stands. Code that changes type, channels or sampleRate must
    // also empty or rebuild fmtChunk, or the header will no longer describe the data.
    std::vector<std::uint8_t> fmt = wave.fmtChunk;
    if (fmt.empty()) {
        const auto blockAlign = static_cast<std::uint32_t>(wave.BytesPerFrame());
        PutLe(fmt, wave.type == SampleType::Float32 ? kTagFloat : kTagPcm, 2);
        PutLe(fmt, wave.channels, 2);
        PutLe(fmt, wave.sampleRate, 4);
        PutLe(fmt, wave.sampleRate * blockAlign, 4);
        PutLe(fmt, blockAlign, 2);
        PutLe(fmt, static_cast<std::uint32_t>(SampleBytes(wave.type) * 8), 2);
    }
    const std::uint64_t fmtPadded = fmt.size() + (fmt.size() & 1);
    const std::uint64_t dataPadded = wave.data.size() + (wave.data.size() & 1);
    // Pad bytes count here but not in a chunk's own size field. A 16-byte format and 5 data bytes
    // give 4 + 8 + 16 + 8 + 6 = 42, a file of 50 bytes whose "data" size says 5.
    const std::uint64_t riffSize = 4 + 8 + fmtPadded + 8 + dataPadded;
    // This also bounds both chunk sizes, so the casts to 32 bits below lose nothing.
    if (riffSize > 0xFFFFFFFFull) return kWaveErrorTooLarge;
    try {
        out.clear();
        out.reserve(static_cast<std::size_t>(riffSize + 8));
        out.insert(out.end(), {'R', 'I', 'F', 'F'});
        PutLe(out, static_cast<std::uint32_t>(riffSize), 4);
        out.insert(out.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
        PutLe(out, static_cast<std::uint32_t>(fmt.size()), 4);
        out.insert(out.end(), fmt.begin(), fmt.end());
        if (fmt.size() & 1) out.push_back(0);
        out.insert(out.end(), {'d', 'a', 't', 'a'});
        PutLe(out, static_cast<std::uint32_t>(wave.data.size()), 4);
        out.insert(out.end(), wave.data.begin(), wave.data.end());
        if (wave.data.size() & 1) out.push_back(0);
    } catch (const std::bad_alloc&) {
        // The caller gets an empty buffer, not half an image.
        out.clear();
        return kWaveErrorOutOfMemory;
    }
    return kWaveOk;
}

WaveDeviceError WriteRiffWaveFile(const std::filesystem::path& path, const WaveMemory& wave)
{
    std::vector<std::uint8_t> image;
    if (const WaveDeviceError error = EncodeRiffWave(wave, image); error != kWaveOk) return error;
    std::error_code ignored;
    // If the query itself fails, is_directory gives false and the write below decides the outcome.
    if (path.empty() || std::filesystem::is_directory(path, ignored)) return kWaveErrorSaveFailed;
    return WriteFileAtomically(path, image.data(), image.size()) ? kWaveOk : kWaveErrorSaveFailed;
}

}  // namespace sorvanel
