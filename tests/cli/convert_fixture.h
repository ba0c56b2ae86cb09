// The converter run in-process for the tests, its error and output
// streams captured.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "cli/convert_main.h"
#include "platform/utf8_path.h"
#include "tests/support/wave_builder.h"

namespace sorvanel::fixtures {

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

}  // namespace sorvanel::fixtures
