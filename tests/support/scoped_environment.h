// One environment variable set or removed for the length of a scope, and
// its earlier state given back after, on POSIX systems and on Windows.
#pragma once

#include <cstdlib>
#include <optional>
#include <string>

#ifdef _WIN32
#include "platform/utf8_path.h"
#endif

namespace sorvanel::fixtures {

class ScopedEnvironment {
public:
    // Sets `name` to the UTF-8 `value`, or removes it for nullopt (on
    // Windows an empty value removes it too: it has no empty variables).
    ScopedEnvironment(std::string name, std::optional<std::string> value)
        : name_(std::move(name)), earlier_(Get(name_))
    {
        Set(value);
    }
    ~ScopedEnvironment() { Set(earlier_); }
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

    void Set(const std::optional<std::string>& value) const
    {
#ifdef _WIN32
        // "NAME=" removes the variable.
        _wputenv(WideFromUtf8(name_ + "=" + value.value_or("")).c_str());
#else
        if (value)
            setenv(name_.c_str(), value->c_str(), 1);
        else
            unsetenv(name_.c_str());
#endif
    }

private:
    static std::optional<std::string> Get(const std::string& name)
    {
#ifdef _WIN32
        const wchar_t* value = _wgetenv(WideFromUtf8(name).c_str());
        if (!value) return std::nullopt;
        return Utf8FromWide(value);
#else
        const char* value = std::getenv(name.c_str());
        if (!value) return std::nullopt;
        return std::string(value);
#endif
    }

    std::string name_;
    std::optional<std::string> earlier_;
};

}  // namespace sorvanel::fixtures
