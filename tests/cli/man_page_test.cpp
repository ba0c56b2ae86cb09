// The converter's manual page against its --help text: the same options with
// the same values, every range of the usage, the same exit statuses.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "cli/convert_options.h"

namespace sorvanel {
namespace {

// Option name ("--setup") to its value as written ("FILE"; "" for a flag).
using OptionTable = std::map<std::string, std::string>;

std::vector<std::string_view> Lines(std::string_view text)
{
    std::vector<std::string_view> lines;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t end = std::min(text.find('\n', at), text.size());
        lines.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    return lines;
}

bool IsNameChar(char c)
{
    return (c >= 'a' && c <= 'z') || c == '-';
}

// "--name" at `at` of `text`, or "" when there is none.
std::string OptionAt(std::string_view text, std::size_t at)
{
    if (!text.substr(at).starts_with("--")) return {};
    std::size_t end = at + 2;
    while (end < text.size() && IsNameChar(text[end])) ++end;
    return end > at + 2 ? std::string(text.substr(at, end - at)) : std::string();
}

// The usage's entries start at its two-space indent or after a gap of three
// spaces within a line ("--filter N   (0..99)   --sustain N ..."); an option
// named inside a description is prose. The value is the word one space
// after the name; a flag's description follows a wider gap.
OptionTable UsageOptions(std::string_view usage)
{
    constexpr std::string_view kIndent = "  ";
    constexpr std::string_view kGap = "   ";
    OptionTable table;
    for (const std::string_view line : Lines(usage)) {
        for (std::size_t at = 0; at < line.size(); ++at) {
            const bool atIndent = at == kIndent.size() && line.starts_with(kIndent);
            const bool afterGap = at > kGap.size() &&
                                  line.substr(at - kGap.size(), kGap.size()) == kGap &&
                                  line.find_first_not_of(' ') < at - kGap.size();
            if (!atIndent && !afterGap) continue;
            const std::string name = OptionAt(line, at);
            if (name.empty()) continue;
            std::string value;
            const std::size_t after = at + name.size();
            if (after + 1 < line.size() && line[after] == ' ' && line[after + 1] != ' ') {
                const std::size_t end = std::min(line.find(' ', after + 1), line.size());
                value = std::string(line.substr(after + 1, end - after - 1));
            }
            table[name] = value;
        }
    }
    return table;
}

// A roff line as it reads: no request, quotes, font changes or escaped
// hyphens.
std::string Plain(std::string_view line)
{
    if (line.starts_with('.')) {
        const std::size_t space = line.find(' ');
        line = space == std::string_view::npos ? std::string_view() : line.substr(space + 1);
    }
    std::string text;
    for (std::size_t i = 0; i < line.size(); ++i) {
        if (line[i] == '"') continue;
        if (line[i] == '\\' && i + 1 < line.size()) {
            if (line[i + 1] == '-') {
                text += '-';
                ++i;
                continue;
            }
            if (line[i + 1] == 'f' && i + 2 < line.size()) {
                i += 2;
                continue;
            }
        }
        text += line[i];
    }
    return text;
}

std::string Trim(std::string_view text)
{
    const std::size_t first = text.find_first_not_of(' ');
    if (first == std::string_view::npos) return {};
    const std::size_t last = text.find_last_not_of(' ');
    return std::string(text.substr(first, last - first + 1));
}

struct ManPage {
    std::string text;                                               // the whole page, plain
    std::map<std::string, std::vector<std::string>> tagsBySection;  // the .TP tags, plain
};

ManPage ReadManPage()
{
    std::ifstream file(SORVANEL_MAN_PAGE);
    std::stringstream contents;
    contents << file.rdbuf();
    const std::string roff = contents.str();
    ManPage page;
    std::string section;
    bool tagNext = false;
    for (const std::string_view line : Lines(roff)) {
        if (line.starts_with(".\\\"")) continue;  // a comment
        if (line.starts_with(".SH ")) {
            section = Plain(line);
            continue;
        }
        if (tagNext) page.tagsBySection[section].push_back(Trim(Plain(line)));
        tagNext = line == ".TP";
        page.text += Plain(line) + '\n';
    }
    return page;
}

OptionTable PageOptions(const ManPage& page)
{
    OptionTable table;
    const auto tags = page.tagsBySection.find("OPTIONS");
    if (tags == page.tagsBySection.end()) return table;
    for (const std::string& tag : tags->second) {
        const std::size_t space = tag.find(' ');
        const std::string name = tag.substr(0, space);
        table[name] = space == std::string::npos ? std::string() : Trim(tag.substr(space));
    }
    return table;
}

class ManPageTest : public ::testing::Test {
protected:
    const ManPage page_ = ReadManPage();
    const std::string_view usage_ = kConvertUsage;
};

TEST_F(ManPageTest, ListsTheOptionsOfTheUsageWithTheirValues)
{
    const OptionTable usage = UsageOptions(usage_);
    const OptionTable manual = PageOptions(page_);
    ASSERT_FALSE(usage.empty()) << "no option found in the usage";
    ASSERT_FALSE(manual.empty()) << "no option found in " << SORVANEL_MAN_PAGE;
    for (const auto& [name, value] : usage) {
        const auto entry = manual.find(name);
        if (entry == manual.end()) {
            ADD_FAILURE() << name << " is in the usage but not in the manual page";
        } else {
            EXPECT_EQ(entry->second, value) << "the value of " << name;
        }
    }
    for (const auto& [name, value] : manual) {
        EXPECT_TRUE(usage.contains(name)) << name << " is in the manual page but not in the usage";
    }
}

TEST_F(ManPageTest, NamesNoOptionThatTheConverterLacks)
{
    const OptionTable usage = UsageOptions(usage_);
    for (std::size_t at = page_.text.find("--"); at != std::string::npos;
         at = page_.text.find("--", at + 2)) {
        const std::string name = OptionAt(page_.text, at);
        // "--" alone ends the options.
        if (!name.empty()) {
            EXPECT_TRUE(usage.contains(name)) << "the page names " << name;
        }
    }
}

// Ranges such as "0..99" and "48..768": a changed bound shows in both.
TEST_F(ManPageTest, StatesEveryRangeOfTheUsage)
{
    auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
    std::set<std::string> ranges;
    for (std::size_t dots = usage_.find(".."); dots != std::string_view::npos;
         dots = usage_.find("..", dots + 2)) {
        std::size_t from = dots;
        while (from > 0 && isDigit(usage_[from - 1])) --from;
        std::size_t to = dots + 2;
        while (to < usage_.size() && isDigit(usage_[to])) ++to;
        if (from < dots && to > dots + 2)
            ranges.insert(std::string(usage_.substr(from, to - from)));
    }
    ASSERT_FALSE(ranges.empty());
    for (const std::string& range : ranges) {
        EXPECT_NE(page_.text.find(range), std::string::npos) << range << " is not in the page";
    }
}

TEST_F(ManPageTest, GivesTheExitStatusesOfTheUsage)
{
    constexpr std::string_view kStatusLine = "exit status:";
    std::set<std::string> usage;
    for (const std::string_view line : Lines(usage_)) {
        if (!line.starts_with(kStatusLine)) continue;
        std::istringstream words{std::string(line.substr(kStatusLine.size()))};
        for (std::string word; words >> word;)
            if (word.size() == 1 && word[0] >= '0' && word[0] <= '9') usage.insert(word);
    }
    const auto tags = page_.tagsBySection.find("EXIT STATUS");
    ASSERT_NE(tags, page_.tagsBySection.end()) << "no EXIT STATUS section";
    const std::set<std::string> manual(tags->second.begin(), tags->second.end());
    ASSERT_FALSE(usage.empty());
    EXPECT_EQ(manual, usage);
}

}  // namespace
}  // namespace sorvanel
