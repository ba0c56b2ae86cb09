// Found by conversion_fuzzer: a sample rate of 2^31 or more reads as
// negative in the run, and with a negative tempo the window came out
// positive, so such a wave was analysed with a negative sample rate.
#include <gtest/gtest.h>

#include "conversion/wave_loader.h"
#include "spectrum/spectrum_run.h"
#include "tests/support/test_services.h"
#include "tests/support/wave_builder.h"

namespace sorvanel {
namespace {

using fixtures::TempDir;

TEST(WaveFormatRegression, RateBeyondTheSignedRangeIsRefusedWithAnyTempo)
{
    struct Case {
        std::uint32_t rate;
        std::int32_t tempo;
    };
    for (const Case c : {Case{0xFF000000u, -1}, Case{0x80000000u, -20}, Case{0xFFFFFFF0u, -1},
                         Case{0x80000000u, 0}, Case{0x80000000u, 240}}) {
        AnalysisSettings settings;
        InitChannelTable(settings);
        settings.tempo = c.tempo;
        NoteStates notes{};
        TestServices services;
        ConversionState engine(settings, notes, services);
        WaveData wave;
        wave.format = {1, 1, c.rate, c.rate, 1, 8};
        EXPECT_FALSE(CheckWaveFormat(engine, wave)) << "rate " << c.rate << ", tempo " << c.tempo;
        EXPECT_EQ(engine.run.windowLength, 0);
        EXPECT_EQ(engine.run.sampleRate, 0);
    }
}

TEST(WaveFormatRegression, RunOfSuchAWaveSaysUnsuitable)
{
    TempDir dir;
    fixtures::WriteFile(dir / "tmp.wav",
                        fixtures::Wave8(fixtures::Constant(100, 2000), 0xFF000000u));
    AnalysisSettings settings;
    InitChannelTable(settings);
    settings.tempo = -1;
    NoteStates notes{};
    TestServices services;
    ConversionState engine(settings, notes, services);
    EXPECT_FALSE(RunSpectrumConversion(engine, dir / "tmp.wav", dir / "TMP.MID"));
    EXPECT_EQ(services.BoxTexts(), std::vector<std::string>{"Unsuitable wave format"});
    EXPECT_FALSE(std::filesystem::exists(dir / "TMP.MID"));
    EXPECT_EQ(services.LiveBlocks(), 0u);
}

}  // namespace
}  // namespace sorvanel
