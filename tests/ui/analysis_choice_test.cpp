// The analysis and the key numbering in the profile: what reads as which
// choice, and choices written beside the other entries.
#include "ui/analysis_choice.h"

#include <gtest/gtest.h>

#include "tests/support/wave_builder.h"

namespace sorvanel {
namespace {

// Both loaders read the same text, so each row also shows that one entry does not disturb the
// other. The rows cover section, key and value names in any case, blanks around them and CR LF
// line ends. A value must match as a whole: "neural network" is not taken as "neural", and the
// number 69 is not taken as "standard". Entries under another section do not count.
TEST(AnalysisChoice, TheProfileEntriesGiveTheChoicesAndAnythingElseTheDefaults)
{
    const struct {
        const char* profile;
        AnalysisChoice analysis;
        KeyChoice keys;
    } cases[] = {
        {"", AnalysisChoice::Spectrum, KeyChoice::Analysed},
        {"[Sorvanel]\nSequencer=/usr/bin/aplaymidi\nMilliForm=ticks\n", AnalysisChoice::Spectrum,
         KeyChoice::Analysed},
        {"[Sorvanel]\nAnalysis=neural\nKeys=standard\n", AnalysisChoice::Neural,
         KeyChoice::Standard},
        {"[sorvanel]\r\n analysis = NEURAL \r\n KEYS = Standard \r\n", AnalysisChoice::Neural,
         KeyChoice::Standard},
        {"[Sorvanel]\nAnalysis=spectrum\nKeys=analysed\n", AnalysisChoice::Spectrum,
         KeyChoice::Analysed},
        {"[Sorvanel]\nAnalysis=neural network\nKeys=69\n", AnalysisChoice::Spectrum,
         KeyChoice::Analysed},
        {"[Other]\nAnalysis=neural\nKeys=standard\n", AnalysisChoice::Spectrum,
         KeyChoice::Analysed},
    };
    for (const auto& c : cases) {
        fixtures::TempDir dir;
        // An empty text writes no file at all, so the first row tests a missing profile, not an
        // empty one. The new folder for each row keeps an earlier row's file from being read.
        if (*c.profile) fixtures::WriteText(dir / "WIN.INI", c.profile);
        EXPECT_EQ(LoadAnalysisChoice(dir / "WIN.INI"), c.analysis) << c.profile;
        EXPECT_EQ(LoadKeyChoice(dir / "WIN.INI"), c.keys) << c.profile;
    }
    EXPECT_EQ(KeyOffsetOf(KeyChoice::Analysed), 0);
    // An octave up: the key numbered 57 as analysed is 69 in the standard numbering, and 69 - 57 =
    // 12.
    EXPECT_EQ(KeyOffsetOf(KeyChoice::Standard), 12);
}

TEST(AnalysisChoice, ChoicesAreWrittenBesideTheOtherEntries)
{
    fixtures::TempDir dir;
    const std::filesystem::path profile = dir / "WIN.INI";
    const std::string before = "[Desktop]\nWallpaper=blue\n[Sorvanel]\nSequencer=/usr/bin/seq\n";
    fixtures::WriteText(profile, before);
    ASSERT_TRUE(SaveAnalysisChoice(profile, AnalysisChoice::Neural));
    ASSERT_TRUE(SaveKeyChoice(profile, KeyChoice::Standard));
    // The comparison is of the whole file, so the other section and the Sequencer line must
    // survive unchanged. The new entries land at the very end because [Sorvanel] is the last
    // section in this text.
    EXPECT_EQ(fixtures::ReadText(profile), before + "Analysis=neural\nKeys=standard\n");
    EXPECT_EQ(LoadAnalysisChoice(profile), AnalysisChoice::Neural);
    EXPECT_EQ(LoadKeyChoice(profile), KeyChoice::Standard);
    ASSERT_TRUE(SaveAnalysisChoice(profile, AnalysisChoice::Spectrum));
    ASSERT_TRUE(SaveKeyChoice(profile, KeyChoice::Analysed));
    // A second save replaces the value on its existing line; an appended duplicate would make the
    // text longer and fail here.
    EXPECT_EQ(fixtures::ReadText(profile), before + "Analysis=spectrum\nKeys=analysed\n");
}

// Unlike the two choices above, a value here is free text. Only "off", in any case and with blanks
// around it, and an empty value stand for no port, as does a missing entry. The long name checks
// that colons, brackets and inner spaces come through whole.
TEST(AnalysisChoice, TheLiveMidiPortIsANameOrOff)
{
    const struct {
        const char* profile;
        const char* port;
    } cases[] = {
        {"", ""},
        {"[Sorvanel]\nLiveMidi=off\n", ""},
        {"[Sorvanel]\nLiveMidi= OFF \n", ""},
        {"[Sorvanel]\nLiveMidi=\n", ""},
        {"[Sorvanel]\nLiveMidi=FLUID Synth (1234):Synth input port (1234:0) 128:0\n",
         "FLUID Synth (1234):Synth input port (1234:0) 128:0"},
        {"[Other]\nLiveMidi=Midi Through\n", ""},
    };
    for (const auto& c : cases) {
        fixtures::TempDir dir;
        if (*c.profile) fixtures::WriteText(dir / "WIN.INI", c.profile);
        EXPECT_EQ(LoadLiveMidiPort(dir / "WIN.INI"), c.port) << c.profile;
    }

    fixtures::TempDir dir;
    const std::filesystem::path profile = dir / "WIN.INI";
    const std::string before = "[Sorvanel]\nSequencer=/usr/bin/seq\n";
    fixtures::WriteText(profile, before);
    ASSERT_TRUE(SaveLiveMidiPort(profile, "Midi Through:Midi Through Port-0 14:0"));
    EXPECT_EQ(fixtures::ReadText(profile),
              before + "LiveMidi=Midi Through:Midi Through Port-0 14:0\n");
    EXPECT_EQ(LoadLiveMidiPort(profile), "Midi Through:Midi Through Port-0 14:0");
    ASSERT_TRUE(SaveLiveMidiPort(profile, ""));
    // Having no port is written out as "off" in place of the old name; the entry is not removed.
    // Loading turns it back into the empty string that was saved.
    EXPECT_EQ(fixtures::ReadText(profile), before + "LiveMidi=off\n");
    EXPECT_EQ(LoadLiveMidiPort(profile), "");
}

}  // namespace
}  // namespace sorvanel
