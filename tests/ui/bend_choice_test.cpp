// The pitch bend choice in the profile.
#include "ui/bend_choice.h"

#include <gtest/gtest.h>

#include "tests/support/wave_builder.h"

namespace sorvanel {
namespace {

// Case, blanks and CR LF line ends do not matter, but a value that names no mode, such as "on",
// gives Off and not some default kind of bend.
TEST(BendChoice, TheProfileEntryGivesTheChoiceAndAnythingElseNone)
{
    const struct {
        const char* profile;
        neural::BendMode choice;
    } cases[] = {
        {"", neural::BendMode::Off},
        {"[Sorvanel]\nBends=single\n", neural::BendMode::Single},
        {"[sorvanel]\r\n bends = MULTI \r\n", neural::BendMode::Multi},
        {"[Sorvanel]\nBends=off\n", neural::BendMode::Off},
        {"[Sorvanel]\nBends=on\n", neural::BendMode::Off},
        {"[Other]\nBends=multi\n", neural::BendMode::Off},
    };
    for (const auto& c : cases) {
        fixtures::TempDir dir;
        const std::string text = c.profile;
        // The empty row leaves the file out, so it tests a missing profile.
        if (!text.empty())
            fixtures::WriteFile(dir / "WIN.INI", fixtures::Bytes(text.begin(), text.end()));
        EXPECT_EQ(LoadBendChoice(dir / "WIN.INI"), c.choice) << c.profile;
    }
    fixtures::TempDir dir;
    // One file serves all three rounds: the first save has to create it and the later ones replace
    // its entry. Off comes last because a missing entry also reads as Off; after Single, it shows
    // that the old value is really gone.
    for (const neural::BendMode mode :
         {neural::BendMode::Multi, neural::BendMode::Single, neural::BendMode::Off}) {
        ASSERT_TRUE(SaveBendChoice(dir / "WIN.INI", mode));
        EXPECT_EQ(LoadBendChoice(dir / "WIN.INI"), mode);
    }
}

}  // namespace
}  // namespace sorvanel
