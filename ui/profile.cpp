// The profile's reader and writer, line by line, keeping what it does not touch.
#include "ui/profile.h"

#include <fstream>
#include <iterator>
#include <limits>
#include <system_error>
#include <vector>

#include "platform/atomic_file.h"
#include "platform/user_folders.h"

namespace sorvanel {

namespace {

constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";

struct Line {
    std::size_t begin;   // offset of the line in the text
    std::size_t length;  // without its ending
    std::size_t ending;  // 0, 1 ("\n", or a "\r" that ends the text) or 2 ("\r\n")
};

std::vector<Line> SplitLines(std::string_view text)
{
    std::vector<Line> lines;
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t nl = text.find('\n', at);
        if (nl == std::string_view::npos) {
            // A last line cut after the CR of its CR LF reads as it will once
            // a later write completes the ending.
            const bool cr = text.back() == '\r';
            lines.push_back({at, text.size() - at - (cr ? 1 : 0), cr ? 1u : 0u});
            break;
        }
        const bool cr = nl > at && text[nl - 1] == '\r';
        lines.push_back({at, nl - at - (cr ? 1 : 0), cr ? 2u : 1u});
        at = nl + 1;
    }
    return lines;
}

std::string_view Trim(std::string_view s)
{
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

char Lower(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool SameName(std::string_view a, std::string_view b)
{
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (Lower(a[i]) != Lower(b[i])) return false;
    return true;
}

// What one line of a profile is.
struct Parsed {
    enum class Kind { Other, Section, Key } kind = Kind::Other;
    std::string_view name;   // section or key name, trimmed
    std::string_view value;  // trimmed
    std::size_t equals = 0;  // offset of '=' in the line's content
};

Parsed ParseLine(std::string_view content)
{
    Parsed p;
    const std::string_view t = Trim(content);
    if (t.empty() || t.front() == ';') return p;
    if (t.front() == '[') {
        const std::size_t close = t.find(']');
        if (close == std::string_view::npos) return p;
        p.kind = Parsed::Kind::Section;
        p.name = Trim(t.substr(1, close - 1));
        return p;
    }
    const std::size_t eq = content.find('=');
    if (eq == std::string_view::npos) return p;
    p.kind = Parsed::Kind::Key;
    p.name = Trim(content.substr(0, eq));
    p.value = Trim(content.substr(eq + 1));
    p.equals = eq;
    return p;
}

std::string_view Content(std::string_view text, const Line& line, bool first)
{
    std::string_view c = text.substr(line.begin, line.length);
    if (first && c.substr(0, kUtf8Bom.size()) == kUtf8Bom) c.remove_prefix(kUtf8Bom.size());
    return c;
}

// The index of the first line of the first section named `section`'s body
// and the index past its end, or npos.
struct Body {
    std::size_t header = std::string_view::npos;
    std::size_t end = 0;
};

Body FindSection(std::string_view text, const std::vector<Line>& lines, std::string_view section)
{
    Body body;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const Parsed p = ParseLine(Content(text, lines[i], i == 0));
        if (p.kind != Parsed::Kind::Section) continue;
        if (body.header != std::string_view::npos) {
            body.end = i;
            return body;
        }
        if (SameName(p.name, section)) body.header = i;
    }
    body.end = lines.size();
    return body;
}

bool HasBadByte(std::string_view s)
{
    return s.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

bool ReadWholeFile(const std::filesystem::path& file, std::string& out)
{
    // A FIFO or device of that name would stall the start-up.
    std::error_code error;
    if (!std::filesystem::is_regular_file(file, error)) return false;
    std::ifstream in(file, std::ios::binary);
    if (!in) return false;
    out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

// Cut to at most `bytes` bytes without splitting a UTF-8 sequence.
std::string_view CutUtf8(std::string_view s, std::size_t bytes)
{
    if (s.size() <= bytes) return s;
    std::size_t n = bytes;
    while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
    return s.substr(0, n);
}

}  // namespace

std::filesystem::path DefaultProfilePath()
{
    const std::filesystem::path folder = UserSettingsFolder();
    if (folder.empty()) return {};
    return folder / kProfileFileName;
}

std::optional<std::string> FindProfileValue(std::string_view text, std::string_view section,
                                            std::string_view key)
{
    const std::vector<Line> lines = SplitLines(text);
    const Body body = FindSection(text, lines, Trim(section));
    if (body.header == std::string_view::npos) return std::nullopt;
    for (std::size_t i = body.header + 1; i < body.end; ++i) {
        const Parsed p = ParseLine(Content(text, lines[i], false));
        if (p.kind == Parsed::Kind::Key && SameName(p.name, Trim(key))) return std::string(p.value);
    }
    return std::nullopt;
}

std::string SetProfileValue(std::string_view text, std::string_view section, std::string_view key,
                            std::string_view value)
{
    const std::string_view newline = text.find("\r\n") != std::string_view::npos ? "\r\n" : "\n";
    const std::vector<Line> lines = SplitLines(text);
    const Body body = FindSection(text, lines, Trim(section));
    std::string out;

    if (body.header == std::string_view::npos) {
        out.assign(text);
        if (!out.empty() && out.back() != '\n') out += newline;
        out.append("[").append(Trim(section)).append("]").append(newline);
        out.append(Trim(key)).append("=").append(value).append(newline);
        return out;
    }

    // Replace the key's first line in the section, keeping its spelling.
    for (std::size_t i = body.header + 1; i < body.end; ++i) {
        const std::string_view content = Content(text, lines[i], false);
        const Parsed p = ParseLine(content);
        if (p.kind != Parsed::Kind::Key || !SameName(p.name, Trim(key))) continue;
        out.assign(text.substr(0, lines[i].begin));
        out.append(content.substr(0, p.equals + 1)).append(value);
        out.append(text.substr(lines[i].begin + lines[i].length));
        return out;
    }

    // Add the key after the section's last non-blank line, so that blank
    // lines before the next section stay where they are.
    std::size_t last = body.header;
    for (std::size_t i = body.header + 1; i < body.end; ++i)
        if (!Trim(Content(text, lines[i], false)).empty()) last = i;
    const Line& after = lines[last];
    const std::size_t insertAt = after.begin + after.length + after.ending;
    out.assign(text.substr(0, insertAt));
    if (after.ending == 0)
        out += newline;
    else if (out.back() == '\r')
        out += '\n';
    out.append(Trim(key)).append("=").append(value).append(newline);
    out.append(text.substr(insertAt));
    return out;
}

int GetProfileText(const std::filesystem::path& file, std::string_view section,
                   std::string_view key, std::string_view defaultValue, std::string& out,
                   std::size_t bufferBytes)
{
    std::string text;
    if (!ReadWholeFile(file, text)) text.clear();
    const std::optional<std::string> found = FindProfileValue(text, section, key);
    const std::string_view value = found ? std::string_view(*found) : defaultValue;
    out.assign(CutUtf8(value, bufferBytes == 0 ? 0 : bufferBytes - 1));
    return static_cast<int>(out.size());
}

bool ProfileValueIs(const std::filesystem::path& file, std::string_view section,
                    std::string_view key, std::string_view defaultValue, std::string_view value)
{
    std::string text;
    GetProfileText(file, section, key, defaultValue, text, std::numeric_limits<std::size_t>::max());
    return SameName(text, value);
}

std::size_t ProfileChoice(const std::filesystem::path& file, std::string_view section,
                          std::string_view key, std::span<const std::string_view> values)
{
    if (values.empty()) return 0;
    std::string text;
    GetProfileText(file, section, key, values[0], text, std::numeric_limits<std::size_t>::max());
    for (std::size_t i = 1; i < values.size(); ++i)
        if (SameName(text, values[i])) return i;
    return 0;
}

bool WriteProfileText(const std::filesystem::path& file, std::string_view section,
                      std::string_view key, std::string_view value)
{
    const std::string_view s = Trim(section), k = Trim(key);
    if (file.empty() || s.empty() || k.empty() || HasBadByte(section) || HasBadByte(key) ||
        HasBadByte(value) || s.find(']') != std::string_view::npos ||
        k.find('=') != std::string_view::npos || k.front() == '[' || k.front() == ';')
        return false;

    // Reads go through a link; the write replaces the file it points to and
    // keeps the link, and leaves alone a profile the user may not write.
    std::error_code error;
    std::string text;
    const bool exists = std::filesystem::exists(file, error);
    if (error) return false;
    // Never replace a profile that could not be read: its other entries
    // would be lost.
    if (exists && !ReadWholeFile(file, text)) return false;
    if (!exists && file.has_parent_path() && !std::filesystem::is_symlink(file, error)) {
        std::filesystem::create_directories(file.parent_path(), error);
        if (error) return false;
    }
    const std::string updated = SetProfileValue(text, s, k, value);
    return WriteFileAtomically(file, updated.data(), updated.size());
}

}  // namespace sorvanel
