// Tiny RIFF WAVE fixtures and test signals, built as bytes in the tests.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace sorvanel::fixtures {

using Bytes = std::vector<std::uint8_t>;

inline void AppendLe(Bytes& out, std::uint32_t v, int count)
{
    for (int i = 0; i < count; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

inline Bytes Chunk(const char id[4], const Bytes& data, bool pad = true)
{
    Bytes out(id, id + 4);
    AppendLe(out, static_cast<std::uint32_t>(data.size()), 4);
    out.insert(out.end(), data.begin(), data.end());
    if (pad && (data.size() & 1)) out.push_back(0);
    return out;
}

// A "fmt " chunk body: PCM unless told otherwise; `size` cuts or extends it.
inline Bytes FmtBody(std::uint32_t rate = 11025, std::uint16_t bits = 8, std::uint16_t channels = 1,
                     std::uint16_t tag = 1, std::size_t size = 16)
{
    Bytes b;
    AppendLe(b, tag, 2);
    AppendLe(b, channels, 2);
    AppendLe(b, rate, 4);
    AppendLe(b, rate * channels * bits / 8, 4);
    AppendLe(b, static_cast<std::uint32_t>(channels * bits / 8), 2);
    AppendLe(b, bits, 2);
    b.resize(size, 0);
    return b;
}

// "RIFF" size "WAVE" and the given chunks, in order.
inline Bytes Riff(const std::vector<Bytes>& chunks)
{
    Bytes body{'W', 'A', 'V', 'E'};
    for (const Bytes& c : chunks) body.insert(body.end(), c.begin(), c.end());
    return Chunk("RIFF", body);
}

// An 8-bit mono PCM wave.
inline Bytes Wave8(const Bytes& samples, std::uint32_t rate = 11025)
{
    return Riff({Chunk("fmt ", FmtBody(rate)), Chunk("data", samples)});
}

inline void WriteFile(const std::filesystem::path& path, const Bytes& bytes)
{
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline Bytes ReadFile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Text files for the tests: read whole, written with their folders.
inline std::string ReadText(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteText(const std::filesystem::path& path, std::string_view text)
{
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// Equal-tempered frequency of note n (A = 440 Hz at note 57).
inline double NoteHz(int note) { return 440.0 * std::pow(2.0, (note - 57) / 12.0); }

// count samples of a sine at hz around the zero level 127.
inline Bytes Sine(double hz, std::size_t count, std::uint32_t rate = 11025, double amplitude = 100.0,
                  double phase = 0.0)
{
    Bytes out(count);
    for (std::size_t i = 0; i < count; ++i)
        out[i] = static_cast<std::uint8_t>(
            std::lround(127.0 + amplitude * std::sin(phase + 2.0 * 3.14159265358979323846 * hz * static_cast<double>(i) / rate)));
    return out;
}

inline Bytes Constant(std::uint8_t value, std::size_t count) { return Bytes(count, value); }

inline Bytes Concat(std::initializer_list<Bytes> parts)
{
    std::size_t total = 0;
    for (const Bytes& p : parts) total += p.size();
    Bytes out(total);
    std::size_t at = 0;
    for (const Bytes& p : parts) {
        if (!p.empty()) std::memcpy(out.data() + at, p.data(), p.size());
        at += p.size();
    }
    return out;
}

// A scratch folder removed at the end of the test: a new folder of a
// random name in `base` (the system's temporary folder unless given), made
// by a create that fails when the name is taken, as mkdtemp does.
class TempDir {
public:
    TempDir() : TempDir(std::filesystem::temp_directory_path()) {}
    explicit TempDir(const std::filesystem::path& base)
    {
        std::random_device seed;
        std::mt19937_64 names((static_cast<std::uint64_t>(seed()) << 32) ^ seed());
        for (int attempt = 0; attempt < 100 && path_.empty(); ++attempt) {
            char name[32];
            std::snprintf(name, sizeof name, "sorvanel-test-%012llx",
                          static_cast<unsigned long long>(names() & 0xFFFFFFFFFFFFull));
            std::error_code error;
            if (std::filesystem::create_directory(base / name, error)) path_ = base / name;
        }
    }
    ~TempDir()
    {
        std::error_code ignored;
        if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

}  // namespace sorvanel::fixtures
