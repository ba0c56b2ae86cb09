// Paths to and from the UTF-8 text that the windows, the profile and the
// command line hand over, on every platform.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace sorvanel {

// The path that UTF-8 text names. On POSIX systems the bytes are taken as
// they are, so a name that is not valid UTF-8 still reaches its file.
std::filesystem::path PathFromUtf8(std::string_view text);

// A path as UTF-8 text, the reverse of PathFromUtf8.
std::string Utf8FromPath(const std::filesystem::path& path);

}  // namespace sorvanel
