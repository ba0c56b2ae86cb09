// The tempo choice in the profile, and the beats of a wave file.
#include "ui/tempo_choice.h"

#include <gtest/gtest.h>

#include <cmath>

#include "tests/support/wave_builder.h"

namespace sorvanel {
namespace {

TEST(TempoChoice, TheProfileEntryGivesTheChoiceAndAnythingElseTheSetTempo)
{
    const struct {
        const char* profile;
        TempoChoice choice;
    } cases[] = {
        {"", TempoChoice::AsSet},
        {"[Sorvanel]\nTempo=wave\n", TempoChoice::FoundInWave},
        {"[sorvanel]\r\n tempo = WAVE \r\n", TempoChoice::FoundInWave},
        {"[Sorvanel]\nTempo=set\n", TempoChoice::AsSet},
        {"[Sorvanel]\nTempo=120\n", TempoChoice::AsSet},
        {"[Other]\nTempo=wave\n", TempoChoice::AsSet},
    };
    for (const auto& c : cases) {
        fixtures::TempDir dir;
        const std::string text = c.profile;
        // An empty text leaves the file unwritten, so such a row loads from a path that does not
        // exist rather than from an empty profile.
        if (!text.empty())
            fixtures::WriteFile(dir / "WIN.INI", fixtures::Bytes(text.begin(), text.end()));
        EXPECT_EQ(LoadTempoChoice(dir / "WIN.INI"), c.choice) << c.profile;
    }
    fixtures::TempDir dir;
    // The first save finds no profile in the new folder and has to create it; the second has to
    // replace the entry, or the load after it would still give the wave's tempo.
    ASSERT_TRUE(SaveTempoChoice(dir / "WIN.INI", TempoChoice::FoundInWave));
    EXPECT_EQ(LoadTempoChoice(dir / "WIN.INI"), TempoChoice::FoundInWave);
    ASSERT_TRUE(SaveTempoChoice(dir / "WIN.INI", TempoChoice::AsSet));
    EXPECT_EQ(LoadTempoChoice(dir / "WIN.INI"), TempoChoice::AsSet);
}

TEST(TempoChoice, BeatsOfAWaveFileOrNoneWithoutOne)
{
    fixtures::TempDir dir;
    EXPECT_FALSE(BeatsOfWaveFile(dir / "missing.wav").Found());
    // Clicks twice a second in an 8-bit 11,025 Hz wave.
    fixtures::Bytes samples(11025 * 12, 128);
    // The step is 11025 / 2 = 5512 samples, half a second, which makes 120 beats a minute and 24
    // clicks in the 12 seconds. The bound keeps each whole click inside the buffer, and 128 plus
    // or minus 100 fits a byte, so the cast cannot wrap.
    for (std::size_t at = 2000; at + 400 < samples.size(); at += 11025 / 2)
        for (std::size_t i = 0; i < 400; ++i)
            samples[at + i] = static_cast<std::uint8_t>(
                128 + 100 * std::exp(-0.01 * i) * std::sin(0.57 * static_cast<double>(i)));
    fixtures::WriteFile(dir / "clicks.wav", fixtures::Wave8(samples, 11025));
    const tempo::BeatTrack beats = BeatsOfWaveFile(dir / "clicks.wav");
    ASSERT_TRUE(beats.Found());
    // The margin of 3 rules out half and double the tempo, 60 and 240.
    EXPECT_NEAR(beats.medianBpm, 120.0, 3.0);
}

}  // namespace
}  // namespace sorvanel
