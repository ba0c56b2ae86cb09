// Found by profile_fuzzer: a profile whose last line ended in a lone CR
// (the file cut between the CR and the LF) read that line's value with the
// CR, and the same value without it once a write had added the LF, so
// setting one key changed the value of another.
#include <gtest/gtest.h>

#include "ui/profile.h"

namespace sorvanel {
namespace {

TEST(ProfileRegression, LastLineEndingInCrReadsTheSameBeforeAndAfterAWrite)
{
    for (const std::string text : {"[Sorvanel]\nOther=x\r", "[Sorvanel]\r\nOther=x\r"}) {
        EXPECT_EQ(FindProfileValue(text, "Sorvanel", "Other"), "x");
        const std::string added = SetProfileValue(text, "Sorvanel", "Sequencer", "/usr/bin/player");
        EXPECT_EQ(added.rfind(text + "\n", 0), 0u) << "the old lines stay byte for byte";
        EXPECT_EQ(FindProfileValue(added, "Sorvanel", "Other"), "x");
        EXPECT_EQ(FindProfileValue(added, "Sorvanel", "Sequencer"), "/usr/bin/player");
        const std::string replaced = SetProfileValue(text, "Sorvanel", "Other", "y");
        EXPECT_EQ(FindProfileValue(replaced, "Sorvanel", "Other"), "y");
    }
}

}  // namespace
}  // namespace sorvanel
