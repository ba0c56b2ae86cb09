// Paths to and from UTF-8 text: the wide paths of Windows are converted, the
// byte paths of POSIX systems taken as they are.
#include "platform/utf8_path.h"

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#endif

namespace sorvanel {

#ifdef _WIN32

// The Windows conversions, not the standard library's: those throw on a
// byte sequence that is not UTF-8, these replace it.
std::wstring WideFromUtf8(std::string_view text)
{
    if (text.empty()) return {};
    const int size = static_cast<int>(text.size());
    const int length = MultiByteToWideChar(CP_UTF8, 0, text.data(), size, nullptr, 0);
    if (length <= 0) return {};
    std::wstring wide(static_cast<std::size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), size, wide.data(), length);
    return wide;
}

std::string Utf8FromWide(std::wstring_view text)
{
    if (text.empty()) return {};
    const int size = static_cast<int>(text.size());
    const int length =
        WideCharToMultiByte(CP_UTF8, 0, text.data(), size, nullptr, 0, nullptr, nullptr);
    if (length <= 0) return {};
    std::string utf8(static_cast<std::size_t>(length), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), size, utf8.data(), length, nullptr, nullptr);
    return utf8;
}

std::filesystem::path PathFromUtf8(std::string_view text)
{
    return std::filesystem::path(WideFromUtf8(text));
}

std::string Utf8FromPath(const std::filesystem::path& path)
{
    return Utf8FromWide(path.native());
}

std::FILE* OpenFileStream(const std::filesystem::path& path, const char* mode)
{
    return _wfopen(path.c_str(), WideFromUtf8(mode).c_str());
}

#else

std::filesystem::path PathFromUtf8(std::string_view text)
{
    return std::filesystem::path(std::string(text));
}

std::string Utf8FromPath(const std::filesystem::path& path)
{
    return path.string();
}

std::FILE* OpenFileStream(const std::filesystem::path& path, const char* mode)
{
    return std::fopen(path.c_str(), mode);
}

#endif

std::string LowerUtf8Extension(const std::filesystem::path& path)
{
    std::string extension = Utf8FromPath(path.extension());
    for (char& c : extension)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return extension;
}

}  // namespace sorvanel
