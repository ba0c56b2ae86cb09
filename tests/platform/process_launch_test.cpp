// The words of a sequencer's command line, split as POSIX systems get them.
#include "platform/process_launch.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace sorvanel {
namespace {

// Runs a table of lines through SplitCommandLine and compares the words: blanks split, double
// quotes keep blanks together, and shell signs such as ; and | stay plain text.
TEST(SplitCommandLine, SplitsAtBlanksOutsideQuotes)
{
    // Quotes may open in mid-word, so a"b c"d gives the one word ab cd; an empty pair still counts
    // as a word, while blanks alone give none.
    const struct {
        const char* line;
        std::vector<std::string> words;
    } cases[] = {
        {"/usr/bin/player tmp.mid", {"/usr/bin/player", "tmp.mid"}},
        {"  a \t b  ", {"a", "b"}},
        {"", {}},
        {"   ", {}},
        {"\"/opt/My Player/run\" tmp.mid", {"/opt/My Player/run", "tmp.mid"}},
        {"a\"b c\"d", {"ab cd"}},
        {"\"\" x", {"", "x"}},
        {"p; rm -rf ~ $(x) `y` | z", {"p;", "rm", "-rf", "~", "$(x)", "`y`", "|", "z"}},
        {"C:\\Windows\\Mplayer.exe tmp.mid", {"C:\\Windows\\Mplayer.exe", "tmp.mid"}},
        {"\"unclosed quote", {"unclosed quote"}},
    };
    for (const auto& c : cases) EXPECT_EQ(SplitCommandLine(c.line), c.words) << c.line;
}

}  // namespace
}  // namespace sorvanel
