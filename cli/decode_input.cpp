// Sound files read with libsndfile, mixed down and quantised for the
// program's loader.
#include "cli/decode_input.h"

#ifdef _WIN32
// libsndfile declares its wide open only with the Windows types in sight.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
// This has to be defined before sndfile.h is included, because that header declares sf_wchar_open
// only where it sees the macro, and OpenSoundFile calls that function on Windows.
#define ENABLE_SNDFILE_WINDOWS_PROTOTYPES 1
#endif
#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <new>
#include <set>
#include <string>

#include "platform/utf8_path.h"

namespace sorvanel {

namespace {

// Builds the value from single bytes, so neither the host's byte order nor the pointer's alignment
// matters; p must have four readable bytes. The bytes are widened to unsigned before the shift,
// since a high p[3] shifted by 24 as an int would run into the sign bit. The bytes 24 00 00 00
// (hex) give 36.
std::uint32_t Le32(const std::uint8_t* p)
{
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

std::uint16_t Le16(const std::uint8_t* p)
{
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

// Random-access reads for the header walk: a file or a buffer.
class HeaderReader {
public:
    virtual ~HeaderReader() = default;
    virtual std::uint64_t Size() = 0;
    // Returns how many bytes were copied, which may be fewer than `count` near the end. Callers
    // compare the result with what they asked for and treat a short read as a missing chunk.
    virtual std::size_t ReadAt(std::uint64_t offset, std::uint8_t* to, std::size_t count) = 0;
};

class SpanHeaderReader final : public HeaderReader {
public:
    explicit SpanHeaderReader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
    std::uint64_t Size() override { return bytes_.size(); }
    std::size_t ReadAt(std::uint64_t offset, std::uint8_t* to, std::size_t count) override
    {
        // Tested first so that the subtraction below cannot wrap around for an offset past the
        // end.
        if (offset >= bytes_.size()) return 0;
        const std::size_t n = std::min<std::uint64_t>(count, bytes_.size() - offset);
        std::memcpy(to, bytes_.data() + offset, n);
        return n;
    }

private:
    std::span<const std::uint8_t> bytes_;
};

// Borrows the stream, which must outlive the reader. The size is measured once, in the
// constructor, and later reads move the stream's position freely.
class FileHeaderReader final : public HeaderReader {
public:
    explicit FileHeaderReader(std::ifstream& in) : in_(in)
    {
        in_.seekg(0, std::ios::end);
        const auto end = in_.tellg();
        // tellg gives -1 on failure. The size then counts as 0, so the chunk walk finds nothing
        // and ends at once.
        size_ = end < 0 ? 0 : static_cast<std::uint64_t>(end);
    }
    std::uint64_t Size() override { return size_; }
    std::size_t ReadAt(std::uint64_t offset, std::uint8_t* to, std::size_t count) override
    {
        // An earlier read that ran into the end leaves the fail bit set, and seekg would then do
        // nothing. Clearing it first lets a short read be followed by a good one elsewhere.
        in_.clear();
        in_.seekg(static_cast<std::streamoff>(offset));
        in_.read(reinterpret_cast<char*>(to), static_cast<std::streamsize>(count));
        return static_cast<std::size_t>(in_.gcount());
    }

private:
    std::ifstream& in_;
    std::uint64_t size_ = 0;
};

// dataStart is the offset just after the 8-byte chunk header. The size is the one the header
// declares, not checked against the file, so callers limit or compare it themselves. For a RIFF
// chunk the four letters of the form type stand at dataStart, which is why the searches inside it
// begin at dataStart + 4.
struct FoundChunk {
    bool found = false;
    std::uint64_t dataStart = 0;
    std::uint32_t size = 0;
};

// The loader's walk: forward from `from`, chunk by chunk with pad bytes.
FoundChunk Find(HeaderReader& reader, std::uint64_t from, std::uint64_t end, const char* id,
                const char* formType)
{
    std::uint64_t at = from;
    while (at + 8 <= end) {
        std::uint8_t header[12];
        // With a form type to check, four more bytes after the chunk header are needed. A header
        // too close to the end to supply them counts as not found.
        const std::size_t want = formType ? 12 : 8;
        if (reader.ReadAt(at, header, want) != want) return {};
        const std::uint32_t size = Le32(header + 4);
        if (std::memcmp(header, id, 4) == 0 &&
            (!formType || std::memcmp(header + 8, formType, 4) == 0))
            return {true, at + 8, size};
        // Odd-sized chunks are followed by a pad byte that their size leaves out: size 5 moves on
        // by 8 + 5 + 1 = 14, size 16 by 24. The sum is done in 64 bits, so a huge declared size
        // goes past `end` instead of wrapping, and a step of at least 8 keeps the loop moving even
        // for size 0.
        at += 8 + static_cast<std::uint64_t>(size) + (size & 1u);
    }
    return {};
}

// Chooses from the header alone. Mono 8-bit PCM goes to the program's loader, and so does a
// RIFF/WAVE file whose fmt chunk is missing or cannot be read in full. Other wave formats, and
// data without a RIFF/WAVE chunk, go to the decoder.
InputRoute Route(HeaderReader& reader)
{
    const std::uint64_t fileEnd = reader.Size();
    const FoundChunk riff = Find(reader, 0, fileEnd, "RIFF", "WAVE");
    if (!riff.found) return InputRoute::Decode;
    // A declared RIFF size that reaches past the file is cut to the file's end: 2000 declared at
    // offset 8 of a 1000-byte file gives 1000. Chunks beyond a smaller declared size are not
    // looked at.
    const std::uint64_t riffEnd = std::min<std::uint64_t>(fileEnd, riff.dataStart + riff.size);
    const FoundChunk fmt = Find(reader, riff.dataStart + 4, riffEnd, "fmt ", nullptr);
    if (!fmt.found) return InputRoute::ProgramLoader;
    // Like the loader: the fields a short chunk does not reach stay 0.
    std::uint8_t format[16] = {};
    const std::size_t want = std::min<std::uint32_t>(fmt.size, 16);
    if (reader.ReadAt(fmt.dataStart, format, want) != want) return InputRoute::ProgramLoader;
    // In the fmt chunk the format tag is at byte 0, the channel count at 2 and the bits per sample
    // at 14. A tag of 1 means plain PCM.
    const std::uint16_t tag = Le16(format);
    const std::uint16_t channels = Le16(format + 2);
    const std::uint16_t bits = Le16(format + 14);
    if (tag == 1 && channels == 1 && bits == 8) return InputRoute::ProgramLoader;
    return InputRoute::Decode;
}

// Compares the data chunk's declared size with the bytes the file really has after its header, and
// gives both as seconds. No value means nothing to report: the data is complete, or the header
// does not allow a judgement.
std::optional<WaveShortfall> Shortfall(HeaderReader& reader)
{
    const std::uint64_t fileEnd = reader.Size();
    const FoundChunk riff = Find(reader, 0, fileEnd, "RIFF", "WAVE");
    if (!riff.found) return std::nullopt;
    // The RIFF size may be as damaged as the data's: walk to the file's end.
    const FoundChunk fmt = Find(reader, riff.dataStart + 4, fileEnd, "fmt ", nullptr);
    const FoundChunk data = Find(reader, riff.dataStart + 4, fileEnd, "data", nullptr);
    if (!fmt.found || !data.found) return std::nullopt;
    std::uint8_t format[16] = {};
    const std::size_t want = std::min<std::uint32_t>(fmt.size, 16);
    if (reader.ReadAt(fmt.dataStart, format, want) != want) return std::nullopt;
    // The average byte rate turns sizes into seconds. A fmt chunk too short to reach this field
    // leaves it 0, and the check below returns before the division.
    const std::uint32_t bytesPerSecond = Le32(format + 8);
    // A size of 0 or all ones is the placeholder of a wave written to a pipe.
    if (bytesPerSecond == 0 || data.size == 0 || data.size == 0xFFFFFFFFu) return std::nullopt;
    // Counts everything up to the file's end, including chunks after the data. With data at byte
    // 44 of an 88244-byte file, 176400 bytes declared and 88200 bytes a second, held is 88200: 1
    // second of a promised 2.
    const std::uint64_t held = fileEnd > data.dataStart ? fileEnd - data.dataStart : 0;
    if (held >= data.size) return std::nullopt;
    return WaveShortfall{static_cast<double>(held) / bytesPerSecond,
                         static_cast<double>(data.size) / bytesPerSecond};
}

// libsndfile's virtual I/O over a read-only buffer.
struct MemoryFile {
    // Borrowed, so the buffer must stay alive until libsndfile has closed the handle that uses it.
    std::span<const std::uint8_t> bytes;
    sf_count_t position = 0;
};

sf_count_t MemLength(void* user)
{
    return static_cast<sf_count_t>(static_cast<MemoryFile*>(user)->bytes.size());
}

// SEEK_SET keeps the base of 0. A target before the start is refused and leaves the position as it
// was; one past the end is accepted, and MemRead then returns 0 there. In 100 bytes, an offset of
// -8 from SEEK_END lands on 92.
sf_count_t MemSeek(sf_count_t offset, int whence, void* user)
{
    auto* f = static_cast<MemoryFile*>(user);
    const auto size = static_cast<sf_count_t>(f->bytes.size());
    sf_count_t base = 0;
    if (whence == SEEK_CUR)
        base = f->position;
    else if (whence == SEEK_END)
        base = size;
    const sf_count_t target = base + offset;
    if (target < 0) return -1;
    f->position = target;
    return f->position;
}

sf_count_t MemRead(void* to, sf_count_t count, void* user)
{
    auto* f = static_cast<MemoryFile*>(user);
    const auto size = static_cast<sf_count_t>(f->bytes.size());
    if (count <= 0 || f->position >= size) return 0;
    const sf_count_t n = std::min(count, size - f->position);
    std::memcpy(to, f->bytes.data() + f->position, static_cast<std::size_t>(n));
    f->position += n;
    return n;
}

// Fills the write slot of the virtual I/O table. The buffer is read-only, so it reports that
// nothing was written.
sf_count_t MemWrite(const void*, sf_count_t, void*)
{
    return 0;
}

sf_count_t MemTell(void* user)
{
    return static_cast<MemoryFile*>(user)->position;
}

// A file that libsndfile opened (null when it could not) if it has a sample
// rate and channels; else null with the reason in `problem`, the file
// closed.
SNDFILE* UsableSoundFile(SNDFILE* file, const SF_INFO& info, std::string& problem)
{
    if (!file) {
        // After a failed open there is no handle to ask, and a null argument makes libsndfile
        // report the error of that last open.
        problem = sf_strerror(nullptr);
        return nullptr;
    }
    // The decoding code divides by the channel count and sizes its blocks with it, so a count of 0
    // has to be stopped here.
    if (info.samplerate <= 0 || info.channels <= 0) {
        sf_close(file);
        problem = "no sample rate or no channels";
        return nullptr;
    }
    return file;
}

// A sound file opened for reading, as UsableSoundFile gives it.
SNDFILE* OpenSoundFile(const std::filesystem::path& path, SF_INFO& info, std::string& problem)
{
#ifdef _WIN32
    // The wide open: a narrow name would pass through the ANSI code page.
    SNDFILE* file = sf_wchar_open(path.c_str(), SFM_READ, &info);
#else
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
#endif
    return UsableSoundFile(file, info, problem);
}

// Decodes a file from UsableSoundFile (null: `problem` says why) and closes it.
bool DecodeOpen(SNDFILE* file, const SF_INFO& info, DecodedInput& out, std::string& problem,
                std::uint64_t maxSamples,
                const std::function<void(const float*, std::size_t)>* mono = nullptr)
{
    // Must come before the Closer is set up, which would otherwise pass a null handle to sf_close.
    if (!file) return false;
    // Closes the file on every way out.
    struct Closer {
        SNDFILE* f;
        ~Closer() { sf_close(f); }
    } closer{file};

    // Drops whatever an earlier decode left, so the sample limit below counts this file alone.
    out = DecodedInput{};
    out.sampleRate = static_cast<std::uint32_t>(info.samplerate);
    out.sourceChannels = info.channels;
    out.formatName = SoundFormatName(info.format, SFC_GET_FORMAT_MAJOR);
    out.subtypeName = SoundFormatName(info.format, SFC_GET_FORMAT_SUBTYPE);

    // Integer sources come normalised to [-1, 1); float ones are clamped by
    // the quantiser.
    constexpr sf_count_t kBlockFrames = 4096;
    const auto channels = static_cast<std::size_t>(info.channels);
    std::vector<double> block(static_cast<std::size_t>(kBlockFrames) * channels);
    std::vector<float> monoBlock(mono ? static_cast<std::size_t>(kBlockFrames) : 0);
    for (;;) {
        // Counts frames, not single values: one frame holds a value for each channel. Both the end
        // of the file and a failure stop the loop here; sf_error after the loop tells them apart.
        const sf_count_t got = sf_readf_double(file, block.data(), kBlockFrames);
        if (got <= 0) break;
        // Checked before the block is added, so `samples` does not grow past the limit. With a
        // limit of 10000, the third full block would make 12288 and the decode fails. By then a
        // `mono` callback has already been given the first two blocks.
        if (out.samples.size() + static_cast<std::uint64_t>(got) > maxSamples) {
            problem = "more than " + std::to_string(maxSamples) + " samples";
            out.samples.clear();
            return false;
        }
        for (sf_count_t frame = 0; frame < got; ++frame) {
            double sum = 0.0;
            // The values are interleaved, so a frame starts at its index times the channel count:
            // stereo frame 3 begins at item 6.
            const double* at = &block[static_cast<std::size_t>(frame) * channels];
            for (std::size_t c = 0; c < channels; ++c) sum += at[c];
            // The mean is taken before quantising, so rounding happens once. Stereo values 0.5 and
            // -0.25 average 0.125, which becomes 127 + 15.875 and is stored as 143.
            out.samples.push_back(QuantiseSample(sum / static_cast<double>(channels)));
            if (mono) {
                // One channel is its own mean (the beats' averaging adds it
                // to 0 as the sum here would), without a division a sample.
                if (channels == 1) {
                    monoBlock[static_cast<std::size_t>(frame)] = static_cast<float>(at[0]);
                } else {
                    // Summed in float and in channel order, as ReadMono does, apart from the
                    // double mean that feeds the quantiser.
                    float monoSum = 0.0f;
                    for (std::size_t c = 0; c < channels; ++c) monoSum += static_cast<float>(at[c]);
                    monoBlock[static_cast<std::size_t>(frame)] =
                        monoSum / static_cast<float>(channels);
                }
            }
        }
        // The blocks arrive in file order, with at most 4096 frames. The buffer is overwritten by
        // the next round, so the callee must use or copy the values before it returns.
        if (mono) (*mono)(monoBlock.data(), static_cast<std::size_t>(got));
    }
    // A read error in the middle of the file discards the samples gathered so far, so a failed
    // decode does not pass for a shorter sound. The rate and format names stay filled in.
    if (sf_error(file) != SF_ERR_NO_ERROR) {
        problem = sf_strerror(file);
        out.samples.clear();
        return false;
    }
    return true;
}

}  // namespace

InputRoute ChooseInputRoute(std::span<const std::uint8_t> bytes)
{
    SpanHeaderReader reader(bytes);
    return Route(reader);
}

InputRoute ChooseInputRoute(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    // A file that cannot be opened goes to the program's loader, unlike one that opens but has no
    // RIFF/WAVE chunk, which goes to the decoder.
    if (!in) return InputRoute::ProgramLoader;
    FileHeaderReader reader(in);
    return Route(reader);
}

std::optional<WaveShortfall> FindWaveShortfall(std::span<const std::uint8_t> bytes)
{
    SpanHeaderReader reader(bytes);
    return Shortfall(reader);
}

std::optional<WaveShortfall> FindWaveShortfall(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    // An unopened file gives the same answer as a complete one, so no value here is no proof that
    // the file can be read.
    if (!in) return std::nullopt;
    FileHeaderReader reader(in);
    return Shortfall(reader);
}

std::string DescribeShortfall(const WaveShortfall& shortfall)
{
    char text[96];
    std::snprintf(text, sizeof text, "read %.2f s of the %.2f s its header promises",
                  shortfall.heldSeconds, shortfall.promisedSeconds);
    return text;
}

// Silence is 127, -1 becomes 0 and 1 becomes 254; 255 takes an amplitude of slightly more than 1.
// Values further out are clamped. NaN is sent to silence first, because clamping does not bound it
// and it has no meaningful rounding.
std::uint8_t QuantiseSample(double amplitude)
{
    if (std::isnan(amplitude)) return 127;
    const double level = std::clamp(127.0 + amplitude * 127.0, 0.0, 255.0);
    return static_cast<std::uint8_t>(std::lround(level));
}

bool DecodeInput(std::span<const std::uint8_t> bytes, DecodedInput& out, std::string& problem,
                 std::uint64_t maxSamples)
{
    // The buffer state and the callback table live on this stack frame. That is enough because
    // DecodeOpen closes the handle before this function returns.
    MemoryFile memory{bytes, 0};
    SF_VIRTUAL_IO io{MemLength, MemSeek, MemRead, MemWrite, MemTell};
    SF_INFO info{};
    SNDFILE* file = UsableSoundFile(sf_open_virtual(&io, SFM_READ, &info, &memory), info, problem);
    return DecodeOpen(file, info, out, problem, maxSamples);
}

bool DecodeInput(const std::filesystem::path& path, DecodedInput& out, std::string& problem,
                 std::uint64_t maxSamples)
{
    // Zeroed because libsndfile expects the format field to be 0 when a file is opened for
    // reading; the open then fills in the rest.
    SF_INFO info{};
    SNDFILE* file = OpenSoundFile(path, info, problem);
    return DecodeOpen(file, info, out, problem, maxSamples);
}

bool DecodeInput(const std::filesystem::path& path, DecodedInput& out, std::string& problem,
                 const std::function<void(const float*, std::size_t)>& mono,
                 std::uint64_t maxSamples)
{
    SF_INFO info{};
    SNDFILE* file = OpenSoundFile(path, info, problem);
    // The address of a reference is not null, so DecodeOpen calls `mono` for each block it reads.
    // It must hold a callable, as an empty std::function throws when called.
    return DecodeOpen(file, info, out, problem, maxSamples, &mono);
}

// The 44 bytes are 12 for RIFF and WAVE, 24 for the fmt chunk and 8 for the data chunk's header.
// The samples and any pad byte are left to the caller, who must also keep the count low enough for
// the 32-bit RIFF size.
std::vector<std::uint8_t> Wave8HeaderBytes(std::uint32_t sampleRate, std::uint32_t sampleCount)
{
    std::vector<std::uint8_t> out(44);
    std::size_t at = 0;
    auto put = [&](std::uint32_t v, int bytes) {
        // Writes the low byte first, as RIFF numbers require.
        for (int i = 0; i < bytes; ++i) out[at++] = static_cast<std::uint8_t>(v >> (8 * i));
    };
    auto tag = [&](const char(&id)[5]) {
        for (int i = 0; i < 4; ++i) out[at++] = static_cast<std::uint8_t>(id[i]);
    };
    tag("RIFF");
    // The RIFF size leaves out its own 8-byte header, so 36 of the 44 bytes count, plus the
    // samples and their pad byte. Five samples give 36 + 5 + 1 = 42, in a file of 50 bytes.
    put(36 + sampleCount + (sampleCount & 1u), 4);
    tag("WAVE");
    tag("fmt ");
    put(16, 4);
    put(1, 2);  // PCM
    put(1, 2);  // mono
    put(sampleRate, 4);
    put(sampleRate, 4);  // bytes per second
    put(1, 2);           // block alignment
    put(8, 2);           // bits per sample
    tag("data");
    // The data size excludes the pad byte, unlike the RIFF size above.
    put(sampleCount, 4);
    return out;
}

bool WriteWave8File(const std::filesystem::path& path, const DecodedInput& decoded)
{
    // Must precede the narrowing to 32 bits below, which would quietly shorten a larger count.
    // Nothing has been created on disk at this point.
    if (decoded.samples.size() > kMaxWaveSamples) return false;
    const auto count = static_cast<std::uint32_t>(decoded.samples.size());
    const std::vector<std::uint8_t> header = Wave8HeaderBytes(decoded.sampleRate, count);
    std::FILE* file = OpenFileStream(path, "wb");
    if (!file) return false;
    bool ok = std::fwrite(header.data(), 1, header.size(), file) == header.size();
    if (ok && count > 0) ok = std::fwrite(decoded.samples.data(), 1, count, file) == count;
    if (ok && (count & 1u)) ok = std::fputc(0, file) != EOF;  // the chunk's pad byte
    // fclose stands first in the expression so that it runs even after a failed write. Its result
    // counts too, since buffered bytes may fail to reach the disk only at this point.
    ok = std::fclose(file) == 0 && ok;
    if (!ok) {
        // The error_code form of remove does not throw. Its outcome is dropped because the
        // function already reports failure.
        std::error_code ignored;
        std::filesystem::remove(path, ignored);
    }
    return ok;
}

DecodedWaveSource::DecodedWaveSource(const DecodedInput& decoded)
    : header_(
          Wave8HeaderBytes(decoded.sampleRate, static_cast<std::uint32_t>(std::min<std::uint64_t>(
                                                   decoded.samples.size(), kMaxWaveSamples)))),
      samples_(decoded.samples)
{
}

// The size of the whole wave as a reader sees it: five samples give 44 + 5 + 1 = 50.
std::uint64_t DecodedWaveSource::Size() const
{
    const std::uint64_t samples = std::min<std::uint64_t>(samples_.size(), kMaxWaveSamples);
    return header_.size() + samples + (samples & 1u);  // the chunk's pad byte
}

// Serves the header, the samples and the pad byte as one continuous file, and returns fewer bytes
// than asked at the end. With five samples, 20 bytes asked at offset 42 give two header bytes,
// five samples and the pad byte, so 8. An offset at or past the end gives 0.
std::size_t DecodedWaveSource::ReadAt(std::uint64_t offset, void* destination, std::size_t count)
{
    auto* out = static_cast<std::uint8_t*>(destination);
    const std::uint64_t end = Size();
    std::size_t done = 0;
    while (done < count && offset < end) {
        if (offset < header_.size()) {
            out[done] = header_[static_cast<std::size_t>(offset)];
            ++done;
            ++offset;
            continue;
        }
        const std::uint64_t at = offset - header_.size();
        if (at >= samples_.size()) {
            out[done++] = 0;  // the pad byte
            ++offset;
            continue;
        }
        const std::size_t n =
            static_cast<std::size_t>(std::min<std::uint64_t>(count - done, samples_.size() - at));
        std::memcpy(out + done, samples_.data() + at, n);
        done += n;
        offset += n;
    }
    return done;
}

// The block is kept between reads so that its memory is reused, and the path so that NewReader can
// open the same file again.
struct SoundFileSource::File {
    SNDFILE* handle = nullptr;
    SF_INFO info{};
    std::vector<float> block;  // interleaved frames of one read
    std::filesystem::path path;
};

namespace {

// Up to `count` mono frames (the mean of the channels) of `handle`, from its
// position on, 4,096 at most; 0 at the end or on a failure.
std::size_t ReadMono(SNDFILE* handle, const SF_INFO& info, std::vector<float>& block, float* out,
                     std::size_t count)
{
    if (!handle || count == 0) return 0;
    const auto channels = static_cast<std::size_t>(info.channels);
    constexpr std::size_t kBlockFrames = 4096;
    // One call delivers at most 4096 frames even when more are asked for, so a caller has to loop
    // until it gets 0.
    const std::size_t frames = std::min(count, kBlockFrames);
    // Mono needs no mixing, so the frames go straight into the caller's buffer and `block` stays
    // untouched.
    if (channels == 1) {
        const sf_count_t got = sf_readf_float(handle, out, static_cast<sf_count_t>(frames));
        return got > 0 ? static_cast<std::size_t>(got) : 0;
    }
    try {
        block.resize(frames * channels);
    } catch (const std::bad_alloc&) {
        // Running out of memory looks the same as the end of the file to the caller.
        return 0;
    }
    const sf_count_t got = sf_readf_float(handle, block.data(), static_cast<sf_count_t>(frames));
    if (got <= 0) return 0;
    for (sf_count_t f = 0; f < got; ++f) {
        float sum = 0.0f;
        const float* at = &block[static_cast<std::size_t>(f) * channels];
        for (std::size_t c = 0; c < channels; ++c) sum += at[c];
        out[f] = sum / static_cast<float>(channels);
    }
    return static_cast<std::size_t>(got);
}

// Plain samples, which decode the same wherever the reading starts (lossy
// and adaptive codings carry a state from before a seek; FLAC's seeking is
// left to its own reading in order).
bool SeeksExactly(int format)
{
    // Must come before the switch: FLAC files carry the ordinary PCM subtypes and would pass it.
    if ((format & SF_FORMAT_TYPEMASK) == SF_FORMAT_FLAC) return false;
    switch (format & SF_FORMAT_SUBMASK) {
        case SF_FORMAT_PCM_S8:
        case SF_FORMAT_PCM_16:
        case SF_FORMAT_PCM_24:
        case SF_FORMAT_PCM_32:
        case SF_FORMAT_PCM_U8:
        case SF_FORMAT_FLOAT:
        case SF_FORMAT_DOUBLE:
        // These codings turn each byte into a sample by itself, with no state from the bytes
        // before, so they count as plain samples.
        case SF_FORMAT_ULAW:
        case SF_FORMAT_ALAW:
            return true;
        default:
            return false;
    }
}

// The same file opened once more, for a worker's own reads.
class SoundFileReader final : public neural::SampleReader {
public:
    // Takes over the handle and closes it in the destructor. Copying is deleted because two copies
    // would close the same handle twice.
    SoundFileReader(SNDFILE* handle, const SF_INFO& info) : handle_(handle), info_(info) {}
    ~SoundFileReader() override { sf_close(handle_); }
    SoundFileReader(const SoundFileReader&) = delete;
    SoundFileReader& operator=(const SoundFileReader&) = delete;

    bool Seek(std::uint64_t position) override
    {
        const auto to = static_cast<sf_count_t>(position);
        // The position is in frames. A seek that fails or lands elsewhere returns false, so a true
        // result means the next Read starts exactly there.
        return sf_seek(handle_, to, SEEK_SET) == to;
    }
    std::size_t Read(float* out, std::size_t count) override
    {
        return ReadMono(handle_, info_, block_, out, count);
    }

private:
    SNDFILE* handle_;
    SF_INFO info_;
    std::vector<float> block_;
};

}  // namespace

void SoundFileSource::FileClose::operator()(File* file) const
{
    // A File whose open failed still exists with a null handle, so the handle is tested before
    // closing.
    if (file->handle) sf_close(file->handle);
    delete file;
}

SoundFileSource::~SoundFileSource() = default;

bool SoundFileSource::Open(const std::filesystem::path& path, std::string& problem)
{
    // Replaces the earlier File before the new open is tried, so an earlier sound file is closed
    // even if this one fails. After a failed open file_ is set but its handle is null, which is
    // why the other methods check both or leave the null handle to ReadMono.
    file_.reset(new (std::nothrow) File);
    if (!file_) {
        problem = "out of memory";
        return false;
    }
    file_->handle = OpenSoundFile(path, file_->info, problem);
    file_->path = path;
    return file_->handle != nullptr;
}

int SoundFileSource::SampleRate() const
{
    // Without an open file the rate is 1 rather than 0, so dividing by it stays defined.
    return file_ && file_->handle ? file_->info.samplerate : 1;
}

std::optional<std::uint64_t> SoundFileSource::Length() const
{
    if (!file_ || !file_->handle || file_->info.frames < 0) return std::nullopt;
    return static_cast<std::uint64_t>(file_->info.frames);
}

std::size_t SoundFileSource::Read(float* out, std::size_t count)
{
    if (!file_) return 0;
    return ReadMono(file_->handle, file_->info, file_->block, out, count);
}

std::unique_ptr<neural::SampleReader> SoundFileSource::NewReader() const
{
    // A null result covers several cases: no open file, a format where a seek may change the
    // decoded values, a failed second open, or a file that has changed. The reader gets its own
    // handle and buffer, so its reads do not move this source's position.
    if (!file_ || !file_->handle || !SeeksExactly(file_->info.format)) return nullptr;
    SF_INFO info{};
    std::string problem;
    SNDFILE* handle = OpenSoundFile(file_->path, info, problem);
    if (!handle) return nullptr;
    // The same file still: else the reads would not be the source's.
    if (info.format != file_->info.format || info.frames != file_->info.frames ||
        info.channels != file_->info.channels || info.samplerate != file_->info.samplerate) {
        sf_close(handle);
        return nullptr;
    }
    auto* reader = new (std::nothrow) SoundFileReader(handle, info);
    // When the allocation fails no reader exists to own the handle, so it is closed here and the
    // returned pointer is null.
    if (!reader) sf_close(handle);
    return std::unique_ptr<neural::SampleReader>(reader);
}

// Judges by the extension alone and does not open the file. The set is built on the first call
// from libsndfile's own lists plus a few fixed spellings, and later calls reuse it.
bool IsSoundFileName(const std::filesystem::path& path)
{
    static const std::set<std::string> extensions = [] {
        std::set<std::string> known = {"wav", "wave", "aif", "aiff", "aifc"};
        // Starts at 0 so that the loop is skipped if the command leaves it unset.
        int count = 0;
        sf_command(nullptr, SFC_GET_FORMAT_MAJOR_COUNT, &count, sizeof count);
        for (int i = 0; i < count; ++i) {
            SF_FORMAT_INFO info{};
            // The format field carries the list index in, and the command replaces it with the
            // format's code, which the Ogg test below reads.
            info.format = i;
            if (sf_command(nullptr, SFC_GET_FORMAT_MAJOR, &info, sizeof info) != 0) continue;
            if (info.extension) known.insert(info.extension);
            // Ogg's other spellings, only where this libsndfile reads Ogg
            // (a build may lack the codecs).
            if ((info.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_OGG)
                known.insert({"oga", "ogg", "opus"});
        }
        // The containers' list names one extension each (Ogg's is "oga",
        // MPEG's "m1a"); the simple formats name those of their codecs too:
        // .ogg, .opus, .mp3.
        sf_command(nullptr, SFC_GET_SIMPLE_FORMAT_COUNT, &count, sizeof count);
        for (int i = 0; i < count; ++i) {
            SF_FORMAT_INFO info{};
            info.format = i;
            if (sf_command(nullptr, SFC_GET_SIMPLE_FORMAT, &info, sizeof info) == 0 &&
                info.extension)
                known.insert(info.extension);
        }
        return known;
    }();
    const std::string extension = LowerUtf8Extension(path);
    // The leading dot is dropped because the set's names have none. The length test also turns
    // away a name with no extension or just a dot.
    return extension.size() >= 2 && extensions.count(extension.substr(1)) != 0;
}

// The sample count is taken after the mix to mono, so it is one per frame and not multiplied by
// the channel count.
std::string DescribeDecodedInput(const DecodedInput& decoded)
{
    return decoded.formatName + ", " + decoded.subtypeName + ", " +
           std::to_string(decoded.sourceChannels) +
           (decoded.sourceChannels == 1 ? " channel, " : " channels, ") +
           std::to_string(decoded.sampleRate) + " Hz, " + std::to_string(decoded.samples.size()) +
           " samples";
}

// Looks up the container's name or the coding's name, depending on `command`, which should be
// SFC_GET_FORMAT_MAJOR or SFC_GET_FORMAT_SUBTYPE. A code the library does not list gives
// "unknown".
std::string SoundFormatName(int format, int command)
{
    SF_FORMAT_INFO info{};
    // Keeps just the bits that the chosen list is keyed by. The byte-order bits fall outside both
    // masks and would otherwise prevent a match.
    info.format =
        format & (command == SFC_GET_FORMAT_MAJOR ? SF_FORMAT_TYPEMASK : SF_FORMAT_SUBMASK);
    int count = 0;
    const int countCommand =
        command == SFC_GET_FORMAT_MAJOR ? SFC_GET_FORMAT_MAJOR_COUNT : SFC_GET_FORMAT_SUBTYPE_COUNT;
    sf_command(nullptr, countCommand, &count, sizeof count);
    for (int i = 0; i < count; ++i) {
        SF_FORMAT_INFO entry{};
        entry.format = i;
        if (sf_command(nullptr, command, &entry, sizeof entry) != 0) continue;
        if (entry.format == info.format && entry.name) return entry.name;
    }
    return "unknown";
}

}  // namespace sorvanel
