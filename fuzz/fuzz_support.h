// Helpers shared by the fuzz targets: a checked condition that stops the
// fuzzer with a readable reason, services whose memory is bounded like a real
// machine's, and a scratch folder for the files a target writes.
#pragma once

#include <sanitizer/common_interface_defs.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

#include "tests/support/test_services.h"

namespace sorvanel::fuzzing {

[[noreturn]] inline void Fail(const char* file, int line, const std::string& what)
{
    std::fprintf(stderr, "\n%s:%d: invariant broken: %s\n", file, line, what.c_str());
    std::fflush(stderr);
    // Also where the sanitizers report, which stays open when the fuzzer
    // closes the target's stderr (-close_fd_mask=2).
    const std::string summary =
        "invariant broken at " + std::string(file) + ":" + std::to_string(line) + ": " + what;
    __sanitizer_report_error_summary(summary.c_str());
    std::abort();
}

#define FUZZ_CHECK(condition, what)                                              \
    do {                                                                         \
        if (!(condition)) ::sorvanel::fuzzing::Fail(__FILE__, __LINE__, (what)); \
    } while (0)

// Requests beyond `limit` bytes fail as they would on a machine without that
// much memory; they still count as requests, so that the rank of a request
// is the same with and without the limit.
class BoundedServices : public TestServices {
public:
    std::size_t limit = std::size_t{1} << 20;

    void* AllocateBlock(MemoryKind kind, std::size_t bytes) override
    {
        if (bytes > limit) return Refuse(kind);
        return TestServices::AllocateBlock(kind, bytes);
    }
    void* GrowBlock(MemoryKind kind, void* block, std::size_t newBytes) override
    {
        if (newBytes > limit) return Refuse(kind);
        return TestServices::GrowBlock(kind, block, newBytes);
    }

private:
    void* Refuse(MemoryKind kind)
    {
        ++requestCount;
        ++requestsByKind[kind];
        requestOrder.push_back(kind);
        return nullptr;
    }
};

// One folder per fuzzing process, emptied at exit.
class ScratchDir {
public:
    ScratchDir()
    {
        std::error_code ignored;
        path_ = std::filesystem::temp_directory_path(ignored) /
                ("sorvanel-fuzz-" + std::to_string(static_cast<long>(getpid())));
        std::filesystem::remove_all(path_, ignored);
        std::filesystem::create_directories(path_, ignored);
    }
    ~ScratchDir()
    {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

    // Names in the folder, for checking that no temporary file is left.
    std::vector<std::string> Names() const
    {
        std::vector<std::string> out;
        std::error_code error;
        for (const auto& entry : std::filesystem::directory_iterator(path_, error))
            out.push_back(entry.path().filename().string());
        return out;
    }

private:
    std::filesystem::path path_;
};

inline std::vector<std::uint8_t> ReadWholeFile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<std::uint8_t>((std::istreambuf_iterator<char>(in)),
                                     std::istreambuf_iterator<char>());
}

inline bool WriteWholeFile(const std::filesystem::path& path, const void* data, std::size_t count)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(static_cast<const char*>(data), static_cast<std::streamsize>(count));
    return static_cast<bool>(out);
}

inline std::string Join(const std::vector<std::string>& lines)
{
    std::string out;
    for (const auto& l : lines) out += (out.empty() ? "" : " | ") + l;
    return out;
}

}  // namespace sorvanel::fuzzing
