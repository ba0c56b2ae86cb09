// The user's settings folder on POSIX systems and on Windows.
#include "platform/user_folders.h"

#include <cstdlib>

#ifdef _WIN32
#include <cwchar>
#else
#include <pwd.h>
#include <unistd.h>
#endif

namespace sorvanel {

std::filesystem::path UserSettingsFolder()
{
#ifdef _WIN32
    // _wgetenv rather than _wdupenv_s: the C runtime of MinGW lacks the latter.
#if defined(_MSC_VER)
#pragma warning(suppress : 4996)
#endif
    const wchar_t* appData = _wgetenv(L"APPDATA");
    if (!appData || !*appData) return {};
    return std::filesystem::path(appData) / "Sorvanel";
#else
    std::filesystem::path home;
    if (const char* h = std::getenv("HOME"); h && *h) {
        home = h;
    } else if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) {
        home = pw->pw_dir;
    }
#ifdef __APPLE__
    if (home.empty()) return {};
    return home / "Library" / "Preferences" / "Sorvanel";
#else
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    if (xdg && *xdg && std::filesystem::path(xdg).is_absolute())
        return std::filesystem::path(xdg) / "sorvanel";
    if (home.empty()) return {};
    return home / ".config" / "sorvanel";
#endif
#endif
}

}  // namespace sorvanel
