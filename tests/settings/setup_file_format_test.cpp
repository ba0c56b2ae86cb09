/*
 * Fixes the byte layout of the setup file and what loading it does to settings already in memory.
 * SetupFileBytes turns settings into 104 bytes, and ApplySetupFileBytes lays such bytes, possibly
 * cut short, over existing settings and normalises the rows. What the bytes do not cover keeps its
 * earlier value, so the tests load into settings with known contents.
 */
#include "settings/setup_file_format.h"

#include <gtest/gtest.h>

#include <vector>

namespace sorvanel {
namespace {

using Bytes = std::vector<std::uint8_t>;

AnalysisSettings StartUp()
{
    AnalysisSettings s;
    InitChannelTable(s);
    return s;
}

TEST(SetupFileFormat, StartUpSettingsGiveTheKnownBytes)
{
    // Three blocks of eight 32-bit values come first: lowest notes at 0, highest at 32, programs
    // at 64. Filling with 0xFF makes each unused entry -1.
    Bytes expected(104, 0xFF);
    auto put = [&](std::size_t at, Bytes b) {
        std::copy(b.begin(), b.end(), expected.begin() + at);
    };
    put(0, {0x24, 0, 0, 0});
    put(32, {0x50, 0, 0, 0});
    put(64, {0, 0, 0, 0});
    // Four 16-bit values, low byte first: filter 20, sustain 3, time base 480 (0x01E0) and tempo
    // 240.
    put(96, {0x14, 0x00, 0x03, 0x00, 0xE0, 0x01, 0xF0, 0x00});
    const auto bytes = SetupFileBytes(StartUp());
    EXPECT_EQ(Bytes(bytes.begin(), bytes.end()), expected);
}

TEST(SetupFileFormat, RoundTripKeepsRowsEightToFifteen)
{
    AnalysisSettings saved = StartUp();
    saved.channels[3] = {10, 20, 30};
    saved.channels[9] = {50, 60, 7};
    saved.filter = 45;
    saved.timeBase = 0;
    const auto bytes = SetupFileBytes(saved);

    AnalysisSettings loaded = StartUp();
    // Rows 9 and 12 differ from what was saved, so a load that touched the rows past the eighth
    // would show.
    loaded.channels[9] = {1, 2, 3};
    loaded.channels[12] = {4, 5, 6};
    ASSERT_TRUE(ApplySetupFileBytes(loaded, bytes));
    EXPECT_EQ(loaded.channels[3], (ChannelRange{10, 20, 30}));
    EXPECT_EQ(loaded.channels[9], (ChannelRange{1, 2, 3})) << "not in the file";
    EXPECT_EQ(loaded.channels[12], (ChannelRange{4, 5, 6}));
    EXPECT_EQ(loaded.filter, 45);
    EXPECT_EQ(loaded.timeBase, 0);
    // The derived range covers rows that the file does not hold: 1 comes from row 9, which stayed
    // in memory, and 80 from row 0.
    EXPECT_EQ(loaded.lowestNote, 1);
    EXPECT_EQ(loaded.highestNote, 80);
}

TEST(SetupFileFormat, LoadNormalises)
{
    AnalysisSettings s = StartUp();
    s.channels[1] = {40, 60, -1};  // notes but no program
    s.channels[2] = {90, 50, 1};   // reversed
    // The program is stored in 32 bits, so 1000 is seen as out of range and clears the row, rather
    // than being cut to a valid number.
    s.channels[4] = {10, 20, 1000};
    auto bytes = SetupFileBytes(s);
    AnalysisSettings loaded = StartUp();
    ASSERT_TRUE(ApplySetupFileBytes(loaded, bytes));
    EXPECT_EQ(loaded.channels[1], (ChannelRange{-1, -1, -1}));
    EXPECT_EQ(loaded.channels[2], (ChannelRange{50, 90, 1}));
    EXPECT_EQ(loaded.channels[4], (ChannelRange{-1, -1, -1}));
}

TEST(SetupFileFormat, ShortFiles)
{
    AnalysisSettings other = StartUp();
    // Each value differs from its start-up counterpart, so the table can tell loaded from kept.
    other.channels[0] = {1, 2, 3};
    other.filter = 0x1234;
    other.sustain = 5;
    other.timeBase = 96;
    other.tempo = 100;
    const auto full = SetupFileBytes(other);

    struct Case {
        std::size_t size;
        int result;
        std::int32_t filter, sustain, timeBase, tempo;
        bool rowsLoaded;
    };
    // The three blocks need 96 bytes; with fewer, loading fails and even complete blocks are
    // ignored. After that each scalar takes what arrived: at 97 bytes only the low byte of 0x1234
    // replaces that of 20, giving 0x34.
    const Case cases[] = {
        {104, 1, 0x1234, 5, 96, 100, true},
        {100, 1, 0x1234, 5, 480, 240, true},  // timeBase and tempo stay
        {97, 1, 0x34, 3, 480, 240, true},     // half of the filter arrived
        {96, 1, 20, 3, 480, 240, true},
        {95, 0, 20, 3, 480, 240, false},  // a block came short: nothing changes
        {0, 0, 20, 3, 480, 240, false},
    };
    for (const Case& c : cases) {
        AnalysisSettings s = StartUp();
        EXPECT_EQ(ApplySetupFileBytes(s, std::span(full.data(), c.size)), c.result) << c.size;
        EXPECT_EQ(s.filter, c.filter) << c.size;
        EXPECT_EQ(s.sustain, c.sustain) << c.size;
        EXPECT_EQ(s.timeBase, c.timeBase) << c.size;
        EXPECT_EQ(s.tempo, c.tempo) << c.size;
        EXPECT_EQ(s.channels[0], c.rowsLoaded ? (ChannelRange{1, 2, 3}) : (ChannelRange{36, 80, 0}))
            << c.size;
    }
}

TEST(SetupFileFormat, ScalarsTakeTheLowSixteenBits)
{
    AnalysisSettings s = StartUp();
    s.tempo = -20;  // 0xFFFFFFEC, possible from the dialog
    AnalysisSettings stored = StartUp();
    stored.tempo = 0xF0;
    stored.filter = -1;  // stored as FF FF
    ASSERT_TRUE(ApplySetupFileBytes(s, SetupFileBytes(stored)));
    // Only the low half is overwritten: 0xFFFFFFEC with 0x00F0 laid over it becomes 0xFFFF00F0, or
    // -65296.
    EXPECT_EQ(s.tempo, static_cast<std::int32_t>(0xFFFF00F0u));
    // The upper half of the old filter, 20, is zero, so a stored -1 comes back as 65535.
    EXPECT_EQ(s.filter, 0xFFFF);
}

}  // namespace
}  // namespace sorvanel
