// Found by convert_options_fuzzer: the reason for a refused command line
// quoted the argument as typed, so a line break or an escape sequence in it
// reached the terminal.
#include <gtest/gtest.h>

#include <algorithm>

#include "cli/convert_options.h"

namespace sorvanel {
namespace {

TEST(ConvertOptionsRegression, ReasonShowsControlCharactersAsEscapes)
{
    struct Case {
        std::vector<std::string> args;
        std::string shown;  // what the reason must contain
    };
    const std::vector<Case> cases = {
        {{"-=te\n"}, "unknown option -=te\\x0A"},
        {{"--filter", "1\x1b[2J", "x.wav"}, "'1\\x1B[2J'"},
        {{"--tempo=9\r9", "x.wav"}, "9\\x0D9"},
    };
    for (const Case& c : cases) {
        ConvertOptions options;
        std::string error;
        EXPECT_FALSE(ParseConvertOptions(c.args, options, error));
        EXPECT_NE(error.find(c.shown), std::string::npos) << error;
        EXPECT_TRUE(std::none_of(error.begin(), error.end(), [](char ch) {
            return static_cast<unsigned char>(ch) < 0x20;
        })) << error;
    }
}

}  // namespace
}  // namespace sorvanel
