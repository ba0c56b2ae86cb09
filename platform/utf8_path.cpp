// Paths to and from UTF-8 text: the wide paths of Windows are converted, the
// byte paths of POSIX systems taken as they are.
#include "platform/utf8_path.h"

namespace sorvanel {

std::filesystem::path PathFromUtf8(std::string_view text)
{
#ifdef _WIN32
    return std::filesystem::path(std::u8string(text.begin(), text.end()));
#else
    return std::filesystem::path(std::string(text));
#endif
}

std::string Utf8FromPath(const std::filesystem::path& path)
{
#ifdef _WIN32
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
#else
    return path.string();
#endif
}

}  // namespace sorvanel
