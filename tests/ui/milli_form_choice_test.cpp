// The millisecond form in the profile: what reads as which form, and a
// choice written beside the other entries.
#include "ui/milli_form_choice.h"

#include <gtest/gtest.h>

#include "tests/support/wave_builder.h"
#include "ui/profile.h"

namespace sorvanel {
namespace {

// Runs LoadMilliForm and SaveMilliForm on WIN.INI files in temporary folders. One test loads a
// table of profile texts and compares the form each one gives; the other saves both forms in turn
// to one file and checks its exact text as well as the form loaded back. ReadText supplies that
// text byte for byte, so a changed line ending would show.
std::string ReadText(const std::filesystem::path& path)
{
    const fixtures::Bytes b = fixtures::ReadFile(path);
    return std::string(b.begin(), b.end());
}

TEST(MilliFormChoice, TheProfileEntryGivesTheFormAndAnythingElseTheStandardOne)
{
    const struct {
        const char* profile;
        MilliForm form;
    } cases[] = {
        {"", MilliForm::Smpte},
        {"[Sorvanel]\nSequencer=/usr/bin/aplaymidi\n", MilliForm::Smpte},
        {"[Sorvanel]\nMilliForm=ticks\n", MilliForm::Ticks},
        {"[sorvanel]\r\n milliform = TICKS \r\n", MilliForm::Ticks},
        {"[Sorvanel]\nMilliForm=smpte\n", MilliForm::Smpte},
        {"[Sorvanel]\nMilliForm=ticksx\n", MilliForm::Smpte},
        {"[Other]\nMilliForm=ticks\n", MilliForm::Smpte},
    };
    for (const auto& c : cases) {
        fixtures::TempDir dir;
        const std::string text = c.profile;
        // An empty text writes no file, so the first case loads from a path that does not exist
        // and still expects Smpte.
        if (!text.empty())
            fixtures::WriteFile(dir / "WIN.INI", fixtures::Bytes(text.begin(), text.end()));
        EXPECT_EQ(LoadMilliForm(dir / "WIN.INI"), c.form) << c.profile;
    }
}

TEST(MilliFormChoice, AChoiceIsWrittenBesideTheOtherEntries)
{
    fixtures::TempDir dir;
    const std::filesystem::path profile = dir / "WIN.INI";
    const std::string before = "[Desktop]\nWallpaper=blue\n[Sorvanel]\nSequencer=/usr/bin/seq\n";
    fixtures::WriteFile(profile, fixtures::Bytes(before.begin(), before.end()));
    ASSERT_TRUE(SaveMilliForm(profile, MilliForm::Ticks));
    EXPECT_EQ(ReadText(profile), before + "MilliForm=ticks\n");
    EXPECT_EQ(LoadMilliForm(profile), MilliForm::Ticks);
    // This save has to replace the line the first one added; a second MilliForm line would break
    // the comparison.
    ASSERT_TRUE(SaveMilliForm(profile, MilliForm::Smpte));
    EXPECT_EQ(ReadText(profile), before + "MilliForm=smpte\n");
    EXPECT_EQ(LoadMilliForm(profile), MilliForm::Smpte);
}

}  // namespace
}  // namespace sorvanel
