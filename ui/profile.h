// The program's initialisation file ("WIN.INI"), in the usual form:
// "[Section]" lines, each followed by "key=value" lines. Section and key
// names match without regard to letter case and without the blanks around
// them; values are taken as written, without the blanks around them, and
// are written back as given, without quotes. Reading or writing one key
// keeps every other section, line and comment.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace sorvanel {

inline constexpr std::string_view kProfileFileName = "WIN.INI";

// Where the profile lives: WIN.INI in the user's settings folder
// ($XDG_CONFIG_HOME/sorvanel or ~/.config/sorvanel on Linux, %APPDATA%\Sorvanel
// on Windows, ~/Library/Preferences/Sorvanel on macOS). Empty when no home
// folder is known.
std::filesystem::path DefaultProfilePath();

// The value of key in section of the text of a profile; the first match
// wins. Nothing when the section or key is missing.
std::optional<std::string> FindProfileValue(std::string_view text, std::string_view section,
                                            std::string_view key);
// The profile text with key in section set to value: the first such line is
// replaced, or the key added at the end of the first such section, or the
// section appended. Every other line is kept byte for byte; new lines take
// the file's own line ending.
std::string SetProfileValue(std::string_view text, std::string_view section, std::string_view key,
                            std::string_view value);

// Like the platform's GetPrivateProfileString: copies the value, or
// defaultValue when the key is missing, into out, cut to bufferBytes - 1
// bytes, and returns the number of characters copied. A missing or
// unreadable file reads as empty.
int GetProfileText(const std::filesystem::path& file, std::string_view section,
                   std::string_view key, std::string_view defaultValue, std::string& out,
                   std::size_t bufferBytes);
// Whether the key's value, or defaultValue when it is missing, is `value`,
// letters in either case.
bool ProfileValueIs(const std::filesystem::path& file, std::string_view section,
                    std::string_view key, std::string_view defaultValue, std::string_view value);
// Which of `values` the key holds (letters in either case): its position,
// or 0 when the key is missing or holds none of them, so that values[0] is
// the default. One reading of the file.
std::size_t ProfileChoice(const std::filesystem::path& file, std::string_view section,
                          std::string_view key, std::span<const std::string_view> values);
// Like WritePrivateProfileString with a value: sets the key and writes the
// whole file atomically (the old profile or the complete new one, never a
// damaged one), creating its folder if needed. A linked profile is updated
// where the link points. False on failure, for a profile the user may not
// write (read-only, not a regular file: it is left exactly as it was), and
// for a section, key or value that holds a line break or a zero byte, or a
// name that would not read back as written.
[[nodiscard]] bool WriteProfileText(const std::filesystem::path& file, std::string_view section,
                                    std::string_view key, std::string_view value);

}  // namespace sorvanel
