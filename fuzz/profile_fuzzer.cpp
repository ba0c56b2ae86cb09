// The profile reader and writer. Input: four length bytes (section, key,
// value, a second key), those texts, then the profile's text. Checked:
// setting a key changes at most the line of that key (or adds the section
// and key lines), keeps every other line byte for byte, reads back as
// written, leaves every other key's value alone and is idempotent; the
// file-level writer gives the same text on disk, refuses names and values
// that would not read back, and then leaves the earlier file as it was.
#include <algorithm>
#include <cctype>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "ui/profile.h"

using namespace sorvanel;
using namespace sorvanel::fuzzing;

namespace {

std::vector<std::string> Lines(std::string_view text)
{
    std::vector<std::string> out;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        end = end == std::string_view::npos ? text.size() : end + 1;
        out.emplace_back(text.substr(at, end - at));
        at = end;
    }
    return out;
}

std::string WithoutEnding(std::string line)
{
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    return line;
}

std::string Folded(std::string_view name)
{
    std::size_t b = 0, e = name.size();
    while (b < e && (name[b] == ' ' || name[b] == '\t')) ++b;
    while (e > b && (name[e - 1] == ' ' || name[e - 1] == '\t')) --e;
    std::string out(name.substr(b, e - b));
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// Printable ASCII with inner blanks only, and none of the characters that
// make a line a section, a comment or an assignment.
bool PlainName(std::string_view n)
{
    if (n.empty() || n.front() == ' ' || n.back() == ' ') return false;
    return std::all_of(n.begin(), n.end(), [](char c) {
        return c >= 0x20 && c < 0x7F && c != '[' && c != ']' && c != '=' && c != ';' && c != '#';
    });
}
bool PlainValue(std::string_view v)
{
    if (!v.empty() && (v.front() == ' ' || v.back() == ' ')) return false;
    return std::all_of(v.begin(), v.end(), [](char c) { return c >= 0x20 && c < 0x7F; });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 4) return 0;
    std::size_t at = 4;
    auto take = [&](std::size_t n) {
        n = std::min(n, size - at);
        std::string_view out(reinterpret_cast<const char*>(data) + at, n);
        at += n;
        return out;
    };
    const std::string_view section = take(data[0] % 32), key = take(data[1] % 32),
                           value = take(data[2]), otherKey = take(data[3] % 32);
    const std::string_view text = take(size);

    // Reading never fails, for any text and names.
    const auto otherBefore = FindProfileValue(text, section, otherKey);
    (void)FindProfileValue(text, otherKey, key);

    const bool plain = PlainName(section) && PlainName(key) && PlainValue(value);
    const std::string updated = SetProfileValue(text, section, key, value);
    if (plain) {
        const auto back = FindProfileValue(updated, section, key);
        FUZZ_CHECK(back && *back == value, "a value set does not read back");
        FUZZ_CHECK(SetProfileValue(updated, section, key, value) == updated, "setting twice changed the text");
        if (Folded(otherKey) != Folded(key))
            FUZZ_CHECK(FindProfileValue(updated, section, otherKey) == otherBefore, "another key changed");

        // Lines: a common start and a common end; between them at most one
        // line removed and at most two added.
        const auto before = Lines(text), after = Lines(updated);
        std::size_t p = 0;
        while (p < before.size() && p < after.size() && before[p] == after[p]) ++p;
        std::size_t q = 0;
        while (q < before.size() - p && q < after.size() - p &&
               before[before.size() - 1 - q] == after[after.size() - 1 - q])
            ++q;
        std::size_t removed = before.size() - p - q, added = after.size() - p - q;
        // The old last line may have gained the line ending it lacked.
        auto gainedEnding = [](const std::string& was, const std::string& now) {
            return now.size() > was.size() && now.compare(0, was.size(), was) == 0 &&
                   (now.substr(was.size()) == "\n" || now.substr(was.size()) == "\r\n");
        };
        if (removed == 1 && p + 1 == before.size() && added >= 1 && gainedEnding(before[p], after[p])) {
            removed = 0;
            --added;
        }
        FUZZ_CHECK(removed <= 1 && added <= 2, "more than the key's line changed: -" + std::to_string(removed) +
                                                   " +" + std::to_string(added));
        if (removed == 1) {
            const std::string gone = WithoutEnding(before[p]);
            FUZZ_CHECK(gone.find('=') != std::string::npos &&
                           Folded(gone.substr(0, gone.find('='))) == Folded(key),
                       "a line other than the key's was replaced");
        }
    }

    // Through a file: the same text on disk, or a refusal that keeps it.
    static ScratchDir scratch;
    const auto file = scratch / "WIN.INI";
    FUZZ_CHECK(WriteWholeFile(file, text.data(), text.size()), "cannot write the profile");
    const bool written = WriteProfileText(file, section, key, value);
    const auto onDisk = ReadWholeFile(file);
    const std::string disk(onDisk.begin(), onDisk.end());
    if (plain) {
        FUZZ_CHECK(written, "a plain value was refused");
        FUZZ_CHECK(disk == updated, "the file differs from the text");
        std::string got;
        const int n = GetProfileText(file, section, key, "dflt", got, 260);
        const std::string want(value.substr(0, 259));
        FUZZ_CHECK(got == want && n == static_cast<int>(want.size()), "the file does not read back");
    }
    if (!written) FUZZ_CHECK(disk == text, "a refused write changed the file");
    const bool breaks = [&] {
        for (std::string_view v : {section, key, value})
            if (v.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos) return true;
        return false;
    }();
    if (breaks) FUZZ_CHECK(!written, "a line break or zero byte was written into the profile");
    for (const auto& name : scratch.Names()) FUZZ_CHECK(name == "WIN.INI", "file left behind: " + name);
    return 0;
}
