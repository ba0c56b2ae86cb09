// The running executable's path: /proc/self/exe on Linux,
// GetModuleFileNameW on Windows, _NSGetExecutablePath on macOS.
#include "platform/program_location.h"

#include <string>
#include <system_error>
#include <vector>

#if defined(_WIN32)
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#elif defined(__APPLE__)
#include <mach-o/dyld.h>
#endif

namespace sorvanel {

std::filesystem::path ExecutablePath()
{
#if defined(_WIN32)
    std::vector<wchar_t> buffer(MAX_PATH);
    for (;;) {
        const DWORD length =
            GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (length == 0) return {};
        // A truncated path returns a length equal to the buffer size, so only a strictly smaller
        // length proves the path complete. Otherwise the buffer doubles and the call is repeated,
        // until a buffer of 32768 or more has also failed.
        if (length < buffer.size())
            return std::filesystem::path(std::wstring(buffer.data(), length));
        if (buffer.size() >= 32768) return {};
        buffer.resize(buffer.size() * 2);
    }
#elif defined(__APPLE__)
    std::uint32_t size = 0;
    // With size 0 this call fails but stores the needed size, which the second call relies on.
    _NSGetExecutablePath(nullptr, &size);
    std::vector<char> buffer(size + 1);
    if (_NSGetExecutablePath(buffer.data(), &size) != 0) return {};
    std::error_code error;
    const auto path = std::filesystem::weakly_canonical(buffer.data(), error);
    return error ? std::filesystem::path() : path;
#else
    std::error_code error;
    // The error_code overload reports failure without throwing, so an unreadable link yields an
    // empty path.
    const auto path = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::filesystem::path() : path;
#endif
}

}  // namespace sorvanel
