// Paths to and from the UTF-8 text that the windows, the profile and the
// command line hand over, on every platform.
#pragma once

#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>

namespace sorvanel {

// The path that UTF-8 text names. On POSIX systems the bytes are taken as
// they are, so a name that is not valid UTF-8 still reaches its file; on
// Windows a byte that is not UTF-8 becomes U+FFFD.
std::filesystem::path PathFromUtf8(std::string_view text);

// A path as UTF-8 text, the reverse of PathFromUtf8. On Windows an unpaired
// surrogate in the name becomes U+FFFD.
std::string Utf8FromPath(const std::filesystem::path& path);

// A path's extension as UTF-8, the dot kept, its ASCII letters lowered
// (".png" for "Take.PNG"); empty when the name has none.
std::string LowerUtf8Extension(const std::filesystem::path& path);

// The C stream of a file (fopen's modes), opened through the wide API on
// Windows so that any name reaches its file. Null on failure, errno set.
std::FILE* OpenFileStream(const std::filesystem::path& path, const char* mode);

#ifdef _WIN32
// UTF-16 text of the Windows API from UTF-8 and back; what cannot be
// converted becomes U+FFFD.
std::wstring WideFromUtf8(std::string_view text);
std::string Utf8FromWide(std::wstring_view text);
#endif

}  // namespace sorvanel
