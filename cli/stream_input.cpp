// libsndfile's virtual I/O over a descriptor that cannot seek: the header's
// bytes are kept while libsndfile parses them (it seeks back and forth
// there), the sound's bytes are handed on as whole frames as they come.
#include "cli/stream_input.h"

#include <sndfile.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <vector>

#ifdef _WIN32
#include <io.h>
#else
#include <poll.h>
#include <unistd.h>
#endif

#include "cli/decode_input.h"

namespace sorvanel {

namespace {

// The header is parsed within this many bytes of the stream's start; a
// read further out (libsndfile looking for chunks after a "data" chunk of
// unknown length) finds nothing instead of waiting for the whole sound.
constexpr std::uint64_t kHeaderReach = 1 << 20;
// The length a stream of unknown length claims: its data chunk then runs
// to the end of what its header allows.
constexpr sf_count_t kUnknownLength = sf_count_t{1} << 46;
constexpr std::size_t kReadBlock = 1 << 16;
constexpr int kPollMilliseconds = 40;

// The bytes of one sample of a subtype, for reads in whole frames; 0 for
// the encodings that come in blocks of their own, which are read fully.
int SampleBytes(int format)
{
    switch (format & SF_FORMAT_SUBMASK) {
        case SF_FORMAT_PCM_S8:
        case SF_FORMAT_PCM_U8:
        case SF_FORMAT_ULAW:
        case SF_FORMAT_ALAW:
            return 1;
        case SF_FORMAT_PCM_16:
            return 2;
        case SF_FORMAT_PCM_24:
            return 3;
        case SF_FORMAT_PCM_32:
        case SF_FORMAT_FLOAT:
            return 4;
        case SF_FORMAT_DOUBLE:
            return 8;
        default:
            return 0;
    }
}

}  // namespace

struct StreamSoundSource::Stream {
    int fd = -1;
    StopCheck stop;
    // Bytes of the stream from offset `first` on; position is libsndfile's.
    std::vector<std::uint8_t> bytes;
    std::uint64_t first = 0;
    std::uint64_t position = 0;
    bool atEnd = false;
    bool parsing = true;         // the header is being read: keep every byte
    std::size_t frameBytes = 0;  // 0: read in full
    Ending ending = Ending::Open;
    bool cut = false;  // the last bytes handed on were less than a frame
    SNDFILE* file = nullptr;
    SF_INFO info{};
    std::vector<float> block;

    ~Stream()
    {
        if (file) sf_close(file);
    }

    std::uint64_t End() const { return first + bytes.size(); }

    // Waits for more bytes (or the end, or a stop) and appends them.
    void Fetch()
    {
        if (atEnd) return;
        const std::size_t before = bytes.size();
        try {
            bytes.resize(before + kReadBlock);
        } catch (const std::bad_alloc&) {
            atEnd = true;
            ending = Ending::ReadError;
            return;
        }
        for (;;) {
#ifndef _WIN32
            pollfd p{fd, POLLIN, 0};
            const int ready = poll(&p, 1, kPollMilliseconds);
            if (ready < 0 && errno != EINTR) {
                Finish(before, Ending::ReadError);
                return;
            }
            if (ready <= 0) {
                if (stop && stop()) {
                    Finish(before, Ending::Stopped);
                    return;
                }
                continue;
            }
            const ssize_t got = ::read(fd, bytes.data() + before, kReadBlock);
#else
            const int got = _read(fd, bytes.data() + before, static_cast<unsigned>(kReadBlock));
#endif
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) {
                Finish(before, got < 0 ? Ending::ReadError : Ending::End);
                return;
            }
            bytes.resize(before + static_cast<std::size_t>(got));
            return;
        }
    }

    void Finish(std::size_t size, Ending why)
    {
        bytes.resize(size);
        atEnd = true;
        ending = why;
    }

    sf_count_t ReadBytes(void* to, sf_count_t count)
    {
        if (count <= 0) return 0;
        const auto wanted = static_cast<std::uint64_t>(count);
        if (parsing && position > End() + kHeaderReach) return 0;
        // The sound: at least one whole frame, then whatever has come.
        const std::uint64_t least =
            !parsing && frameBytes > 0 ? std::min<std::uint64_t>(wanted, frameBytes) : wanted;
        while (!atEnd && End() < position + least) Fetch();
        if (End() <= position) return 0;
        std::uint64_t n = std::min<std::uint64_t>(wanted, End() - position);
        if (!parsing && frameBytes > 0 && n >= frameBytes) n -= n % frameBytes;
        if (!parsing && frameBytes > 0 && n % frameBytes != 0) cut = true;
        std::memcpy(to, bytes.data() + (position - first), static_cast<std::size_t>(n));
        position += n;
        if (!parsing) Forget();
        return static_cast<sf_count_t>(n);
    }

    // Drops what libsndfile has read: memory stays bounded on a long stream.
    void Forget()
    {
        const std::uint64_t dead = std::min<std::uint64_t>(position, End()) - first;
        if (dead < kReadBlock) return;
        bytes.erase(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(dead));
        first += dead;
    }
};

namespace {

StreamSoundSource::Stream& Of(void* user)
{
    return *static_cast<StreamSoundSource::Stream*>(user);
}

sf_count_t StreamLength(void*)
{
    return kUnknownLength;
}

sf_count_t StreamSeek(sf_count_t offset, int whence, void* user)
{
    auto& s = Of(user);
    sf_count_t base = 0;
    if (whence == SEEK_CUR) base = static_cast<sf_count_t>(s.position);
    if (whence == SEEK_END) base = kUnknownLength;
    const sf_count_t target = base + offset;
    // Back before the bytes kept cannot be read again.
    if (target < static_cast<sf_count_t>(s.first)) return -1;
    s.position = static_cast<std::uint64_t>(target);
    return target;
}

sf_count_t StreamRead(void* to, sf_count_t count, void* user)
{
    return Of(user).ReadBytes(to, count);
}

sf_count_t StreamWrite(const void*, sf_count_t, void*)
{
    return 0;
}

sf_count_t StreamTell(void* user)
{
    return static_cast<sf_count_t>(Of(user).position);
}

}  // namespace

bool ReadWholeStream(int fd, const std::function<bool()>& stop, std::vector<std::uint8_t>& bytes,
                     std::string& problem)
{
    StreamSoundSource::Stream s;
    s.fd = fd;
    s.stop = stop;
    while (!s.atEnd) s.Fetch();
    if (s.ending == StreamSoundSource::Ending::ReadError) {
        problem = "the standard input could not be read to its end";
        return false;
    }
    bytes = std::move(s.bytes);
    const auto le32 = [&bytes](std::size_t at) {
        return static_cast<std::uint32_t>(bytes[at]) |
               (static_cast<std::uint32_t>(bytes[at + 1]) << 8) |
               (static_cast<std::uint32_t>(bytes[at + 2]) << 16) |
               (static_cast<std::uint32_t>(bytes[at + 3]) << 24);
    };
    const auto put32 = [&bytes](std::size_t at, std::uint64_t v) {
        for (int i = 0; i < 4; ++i)
            bytes[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * i));
    };
    if (bytes.size() < 12 || std::memcmp(bytes.data(), "RIFF", 4) != 0 ||
        std::memcmp(bytes.data() + 8, "WAVE", 4) != 0 ||
        static_cast<std::uint64_t>(bytes.size()) - 8 > 0xFFFFFFFFull)
        return true;
    if (le32(4) > bytes.size() - 8) put32(4, bytes.size() - 8);
    // The chunks up to "data": a data chunk longer than what came ends there.
    for (std::size_t at = 12; at + 8 <= bytes.size();) {
        const std::uint64_t size = le32(at + 4);
        if (std::memcmp(bytes.data() + at, "data", 4) == 0) {
            if (size > bytes.size() - at - 8) put32(at + 4, bytes.size() - at - 8);
            break;
        }
        at += 8 + static_cast<std::size_t>(size) + (size & 1u);
    }
    return true;
}

StreamSoundSource::StreamSoundSource() = default;
StreamSoundSource::~StreamSoundSource() = default;

bool StreamSoundSource::Open(int fd, StopCheck stop, std::string& problem)
{
    stream_.reset(new (std::nothrow) Stream);
    if (!stream_) {
        problem = "out of memory";
        return false;
    }
    Stream& s = *stream_;
    s.fd = fd;
    s.stop = std::move(stop);
    static SF_VIRTUAL_IO io{StreamLength, StreamSeek, StreamRead, StreamWrite, StreamTell};
    s.file = sf_open_virtual(&io, SFM_READ, &s.info, &s);
    if (!s.file) {
        problem = s.ending == Ending::Stopped ? "stopped before the stream's header was read"
                  : s.bytes.empty()           ? "the stream is empty"
                                              : sf_strerror(nullptr);
        stream_.reset();
        return false;
    }
    if (s.info.samplerate <= 0 || s.info.channels <= 0) {
        problem = "no sample rate or no channels";
        stream_.reset();
        return false;
    }
    s.parsing = false;
    s.frameBytes = static_cast<std::size_t>(SampleBytes(s.info.format)) *
                   static_cast<std::size_t>(s.info.channels);
    return true;
}

int StreamSoundSource::SampleRate() const
{
    return stream_ ? stream_->info.samplerate : 1;
}

std::size_t StreamSoundSource::Read(float* out, std::size_t count)
{
    if (!stream_ || count == 0) return 0;
    Stream& s = *stream_;
    const auto channels = static_cast<std::size_t>(s.info.channels);
    // As the file source reads, so that the samples are the same.
    constexpr std::size_t kBlockFrames = 4096;
    const std::size_t frames = std::min(count, kBlockFrames);
    sf_count_t got = 0;
    if (channels == 1) {
        got = sf_readf_float(s.file, out, static_cast<sf_count_t>(frames));
    } else {
        try {
            s.block.resize(frames * channels);
        } catch (const std::bad_alloc&) {
            return 0;
        }
        got = sf_readf_float(s.file, s.block.data(), static_cast<sf_count_t>(frames));
        for (sf_count_t f = 0; f < got; ++f) {
            float sum = 0.0f;
            const float* at = &s.block[static_cast<std::size_t>(f) * channels];
            for (std::size_t c = 0; c < channels; ++c) sum += at[c];
            out[f] = sum / static_cast<float>(channels);
        }
    }
    if (got > 0) return static_cast<std::size_t>(got);
    if (s.ending == Ending::Open) {
        // libsndfile reached the length its header gave: is there more?
        if (s.position >= s.End()) s.Fetch();
        if (s.position < s.End()) s.ending = Ending::Header;
    }
    if (s.ending == Ending::End && s.cut) s.ending = Ending::CutFrame;
    return 0;
}

std::string StreamSoundSource::Describe() const
{
    if (!stream_) return {};
    const SF_INFO& info = stream_->info;
    return SoundFormatName(info.format, SFC_GET_FORMAT_MAJOR) + ", " +
           SoundFormatName(info.format, SFC_GET_FORMAT_SUBTYPE) + ", " +
           std::to_string(info.channels) + (info.channels == 1 ? " channel, " : " channels, ") +
           std::to_string(info.samplerate) + " Hz";
}

StreamSoundSource::Ending StreamSoundSource::HowItEnded() const
{
    return stream_ ? stream_->ending : Ending::Open;
}

}  // namespace sorvanel
