// The converter run in-process for the tests, its error and output
// streams captured.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include <sndfile.h>

#include "cli/convert_main.h"
#include "platform/utf8_path.h"
#include "tests/support/wave_builder.h"

namespace sorvanel::fixtures {

inline constexpr std::size_t kWindow = 2756;  // 11025 Hz at tempo 240

// Two notes in turn, two windows each.
inline Bytes Notes(int first, int second)
{
    return Concat({Sine(NoteHz(first), 2 * kWindow), Sine(NoteHz(second), 2 * kWindow)});
}

// A (57) then E (64).
inline Bytes TwoNotes()
{
    return Notes(57, 64);
}

// A 16-bit stereo wave at 11025 Hz whose channels both hold (s - 127) * 256
// for each 8-bit sample s.
inline Bytes Wave16Stereo(const Bytes& mono)
{
    Bytes data;
    for (std::uint8_t s : mono) {
        const auto v = static_cast<std::uint16_t>(static_cast<std::int16_t>((s - 127) * 256));
        AppendLe(data, v, 2);
        AppendLe(data, v, 2);
    }
    return Riff({Chunk("fmt ", FmtBody(11025, 16, 2)), Chunk("data", data)});
}

// The converter run in-process, its error stream captured.
class ConvertFixture {
public:
    TempDir dir;
    std::FILE* err = std::tmpfile();
    std::FILE* out = std::tmpfile();

    ~ConvertFixture()
    {
        std::fclose(err);
        std::fclose(out);
    }

    template <typename Services = ConsoleServices>
    int Run(const std::vector<std::string>& args)
    {
        Services services(err);
        return ConvertMain(args, services, out);
    }

    std::vector<std::string> ErrLines() const { return LinesOf(err); }
    std::vector<std::string> OutLines() const { return LinesOf(out); }

    static std::vector<std::string> LinesOf(std::FILE* stream)
    {
        std::vector<std::string> lines;
        std::rewind(stream);
        std::string line;
        for (int c; (c = std::fgetc(stream)) != EOF;) {
            if (c == '\n') {
                lines.push_back(line);
                line.clear();
            } else {
                line.push_back(static_cast<char>(c));
            }
        }
        if (!line.empty()) lines.push_back(line);
        return lines;
    }

    // Writes a file of the UTF-8 name in the scratch folder; returns its path
    // as the converter's arguments give it.
    std::string Put(const std::string& name, const Bytes& bytes)
    {
        const std::filesystem::path path = dir.path() / PathFromUtf8(name);
        std::filesystem::create_directories(path.parent_path());
        WriteFile(path, bytes);
        return Utf8FromPath(path);
    }
};

// Whether this libsndfile reads and writes a container: a build without its
// external codecs lists no FLAC, Ogg or MPEG.
inline bool HasMajorFormat(int format)
{
    int count = 0;
    sf_command(nullptr, SFC_GET_FORMAT_MAJOR_COUNT, &count, sizeof count);
    for (int i = 0; i < count; ++i) {
        SF_FORMAT_INFO info{};
        info.format = i;
        if (sf_command(nullptr, SFC_GET_FORMAT_MAJOR, &info, sizeof info) == 0 &&
            info.format == format)
            return true;
    }
    return false;
}

}  // namespace sorvanel::fixtures
