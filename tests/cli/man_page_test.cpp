// The converter's manual page against its table of options: the same options
// with the same values, each option's ranges in its entry, and the exit
// statuses of the usage.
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

// The views point into `text`, which must outlive them. An empty line is kept, but a final newline
// adds no extra line. When the last line has no newline, std::min turns npos into the size, and
// the step past it ends the loop.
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

// Capitals, digits, "=" and spaces end a name, so "--setup=FILE" yields "--setup".
bool IsNameChar(char c)
{
    return (c >= 'a' && c <= 'z') || c == '-';
}

// "--name" at `at` of `text`, or "" when there is none.
std::string OptionAt(std::string_view text, std::size_t at)
{
    // `at` must not lie beyond the end of the text, or substr throws.
    if (!text.substr(at).starts_with("--")) return {};
    std::size_t end = at + 2;
    while (end < text.size() && IsNameChar(text[end])) ++end;
    // A bare "--" has no name after it and gives "".
    return end > at + 2 ? std::string(text.substr(at, end - at)) : std::string();
}

OptionTable TableOptions()
{
    OptionTable table;
    for (const ConvertOptionEntry& entry : ConvertOptionTable())
        table[std::string(entry.name)] = std::string(entry.value);
    return table;
}

// Ranges such as "0..99" and "48..768" in a text.
std::set<std::string> Ranges(std::string_view text)
{
    auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
    std::set<std::string> ranges;
    // Grows each ".." outwards over the digits on both sides: in "48..768" the dots are at 2,
    // `from` moves back to 0 and `to` on to 7.
    for (std::size_t dots = text.find(".."); dots != std::string_view::npos;
         dots = text.find("..", dots + 2)) {
        std::size_t from = dots;
        while (from > 0 && isDigit(text[from - 1])) --from;
        std::size_t to = dots + 2;
        while (to < text.size() && isDigit(text[to])) ++to;
        // Digits are needed on both sides, so an ellipsis in prose is not taken for a range.
        if (from < dots && to > dots + 2) ranges.insert(std::string(text.substr(from, to - from)));
    }
    return ranges;
}

// A roff line as it reads: no request, quotes, font changes or escaped
// hyphens.
std::string Plain(std::string_view line)
{
    // Drops the request up to its first space. `.SH "EXIT STATUS"` becomes EXIT STATUS once the
    // quotes go as well, and a request without arguments such as .TP becomes empty.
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
            // Skips the backslash, the f and one letter for the font; the loop's own ++i takes the
            // third. So `\fB\-\-setup\fR` reads --setup. Other escapes stay as they are.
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

// The page as the tests compare it. Section headings and comment lines are in none of the three
// members. optionText is keyed by the bare name, such as "--setup", while the tags keep the value
// behind it.
struct ManPage {
    std::string text;                                               // the whole page, plain
    std::map<std::string, std::vector<std::string>> tagsBySection;  // the .TP tags, plain
    std::map<std::string, std::string> optionText;  // an OPTIONS entry's tag and text, plain
};

ManPage ReadManPage()
{
    // A file that cannot be opened gives an empty page, which the check for a non-empty option
    // list then reports.
    std::ifstream file(SORVANEL_MAN_PAGE);
    std::stringstream contents;
    contents << file.rdbuf();
    const std::string roff = contents.str();
    ManPage page;
    std::string section;
    std::string option;  // the OPTIONS entry being read
    bool tagNext = false;
    for (const std::string_view line : Lines(roff)) {
        // Skipped before tagNext is looked at, so a comment between .TP and its tag does not get
        // taken for the tag.
        if (line.starts_with(".\\\"")) continue;  // a comment
        if (line.starts_with(".SH ")) {
            section = Plain(line);
            option.clear();
            continue;
        }
        if (tagNext) {
            const std::string tag = Trim(Plain(line));
            page.tagsBySection[section].push_back(tag);
            // "--setup FILE" opens the entry "--setup". The lines that follow belong to it until
            // the next tag or section heading; tags of other sections open no entry.
            option = section == "OPTIONS" ? tag.substr(0, tag.find(' ')) : std::string();
        }
        // Set after the test above, so that it speaks of the next line; the tag line itself sets
        // it back to false.
        tagNext = line == ".TP";
        page.text += Plain(line) + '\n';
        if (!option.empty()) page.optionText[option] += Plain(line) + '\n';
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
        // "--setup FILE" gives the value "FILE"; a tag without a space is a flag and gets "", as
        // in the option table.
        table[name] = space == std::string::npos ? std::string() : Trim(tag.substr(space));
    }
    return table;
}

// GoogleTest builds a new fixture for each test, so the page and the usage are read afresh every
// time.
class ManPageTest : public ::testing::Test {
protected:
    const ManPage page_ = ReadManPage();
    const std::string usage_ = ConvertUsage();
};

// Compares in both directions, and reports a missing option without stopping, so one run shows
// each difference.
TEST_F(ManPageTest, ListsTheOptionsOfTheTableWithTheirValues)
{
    const OptionTable table = TableOptions();
    const OptionTable manual = PageOptions(page_);
    ASSERT_FALSE(manual.empty()) << "no option found in " << SORVANEL_MAN_PAGE;
    for (const auto& [name, value] : table) {
        const auto entry = manual.find(name);
        if (entry == manual.end()) {
            ADD_FAILURE() << name << " is in the option table but not in the manual page";
        } else {
            EXPECT_EQ(entry->second, value) << "the value of " << name;
        }
    }
    for (const auto& [name, value] : manual) {
        EXPECT_TRUE(table.contains(name)) << name << " is in the manual page but not in the table";
    }
}

// Searches the text of the whole page, so an option named in prose or in an example outside
// OPTIONS must exist too.
TEST_F(ManPageTest, NamesNoOptionThatTheConverterLacks)
{
    const OptionTable table = TableOptions();
    for (std::size_t at = page_.text.find("--"); at != std::string::npos;
         at = page_.text.find("--", at + 2)) {
        const std::string name = OptionAt(page_.text, at);
        // "--" alone ends the options.
        if (!name.empty()) {
            EXPECT_TRUE(table.contains(name)) << "the page names " << name;
        }
    }
}

// A changed bound or another spelling shows in the option's own entry.
TEST_F(ManPageTest, StatesEachOptionsRangesAndAliasInItsEntry)
{
    for (const ConvertOptionEntry& entry : ConvertOptionTable()) {
        const std::string name(entry.name);
        const auto text = page_.optionText.find(name);
        ASSERT_NE(text, page_.optionText.end()) << name;
        // The bounds can stand in either text of the table; the set keeps a range named in both
        // just once.
        std::set<std::string> ranges = Ranges(entry.accepts);
        ranges.merge(Ranges(entry.help));
        for (const std::string& range : ranges) {
            EXPECT_NE(text->second.find(range), std::string::npos)
                << range << " of " << name << " is not in its entry";
        }
        if (!entry.alias.empty()) {
            EXPECT_NE(text->second.find(std::string(entry.alias)), std::string::npos)
                << "the alias " << entry.alias << " of " << name;
        }
    }
}

TEST_F(ManPageTest, GivesTheExitStatusesOfTheUsage)
{
    constexpr std::string_view kStatusLine = "exit status:";
    std::set<std::string> usage;
    for (const std::string_view line : Lines(usage_)) {
        if (!line.starts_with(kStatusLine)) continue;
        // Counts just the words that are a single digit: "0 done 1 failed" gives 0 and 1, but "0,"
        // has two characters and is passed over.
        std::istringstream words{std::string(line.substr(kStatusLine.size()))};
        for (std::string word; words >> word;)
            if (word.size() == 1 && word[0] >= '0' && word[0] <= '9') usage.insert(word);
    }
    const auto tags = page_.tagsBySection.find("EXIT STATUS");
    ASSERT_NE(tags, page_.tagsBySection.end()) << "no EXIT STATUS section";
    // The tags are taken whole, so a tag must be the bare digit to match the usage.
    const std::set<std::string> manual(tags->second.begin(), tags->second.end());
    ASSERT_FALSE(usage.empty());
    EXPECT_EQ(manual, usage);
}

}  // namespace
}  // namespace sorvanel
