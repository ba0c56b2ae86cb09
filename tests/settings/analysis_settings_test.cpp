/*
 * Pins the rules for the analysis settings: start-up values, the clean-up of channel rows, the
 * note range derived from them, and the names of notes. Most tests build a table with WithRows,
 * run NormaliseSettings or OpenChannelTableEnds on it, and compare rows. A row holds lowest note,
 * highest note and program, and {-1, -1, -1} marks an unused one.
 */
#include "settings/analysis_settings.h"

#include <gtest/gtest.h>

namespace sorvanel {
namespace {

// Clears every row before setting the listed ones, so the start-up row is not left behind. The
// scalars keep their defaults, and lowestNote and highestNote do not match the rows until
// NormaliseSettings runs. An index must be within the table.
AnalysisSettings WithRows(std::initializer_list<std::pair<int, ChannelRange>> rows)
{
    AnalysisSettings s;
    for (auto& row : s.channels) row = {-1, -1, -1};
    for (const auto& [index, row] : rows) s.channels[index] = row;
    return s;
}

TEST(AnalysisSettings, StartUpValues)
{
    AnalysisSettings s;
    EXPECT_EQ(s.filter, 20);
    EXPECT_EQ(s.sustain, 3);
    EXPECT_EQ(s.tempo, 240);
    EXPECT_EQ(s.timeBase, 480);
    // The scalars above come with construction; the rows and the note range are checked only after
    // this call.
    InitChannelTable(s);
    EXPECT_EQ(s.channels[0], (ChannelRange{36, 80, 0}));
    for (int r = 1; r < kChannelCount; ++r) EXPECT_EQ(s.channels[r], (ChannelRange{-1, -1, -1}));
    EXPECT_EQ(s.lowestNote, 36);
    EXPECT_EQ(s.highestNote, 80);
}

TEST(AnalysisSettings, NormaliseRows)
{
    struct Case {
        const char* name;
        ChannelRange in;
        ChannelRange out;
    };
    // A row is valid as a whole or cleared as a whole: a value outside 0 to 127 is not clamped.
    // Only a reversed pair of notes is repaired, by swapping.
    const Case cases[] = {
        {"blank program clears the row", {40, 60, -1}, {-1, -1, -1}},
        {"reversed range is ordered", {60, 40, 5}, {40, 60, 5}},
        {"a single -1 clears all", {-1, 60, 5}, {-1, -1, -1}},
        {"above 127 clears all", {10, 128, 5}, {-1, -1, -1}},
        {"program above 127 clears all", {10, 20, 200}, {-1, -1, -1}},
        {"limits are kept", {0, 127, 127}, {0, 127, 127}},
    };
    for (const Case& c : cases) {
        AnalysisSettings s = WithRows({{2, c.in}});
        NormaliseSettings(s);
        EXPECT_EQ(s.channels[2], c.out) << c.name;
    }
}

TEST(AnalysisSettings, DerivedNoteRange)
{
    struct Case {
        AnalysisSettings settings;
        int lowest;
        int highest;
    };
    // The range spans the rows in use, with its top capped at 95, so {36, 120} gives 36 to 95. The
    // bottom is not capped: {100, 110} gives 100 to 95, an empty range, and so does a table
    // without rows, with 127 to 0.
    const Case cases[] = {
        {WithRows({{0, {36, 120, 0}}}), 36, 95},
        {WithRows({}), 127, 0},
        {WithRows({{3, {100, 110, 1}}}), 100, 95},
        {WithRows({{0, {50, 60, 0}}, {5, {20, 30, 0}}, {9, {70, 90, 0}}}), 20, 90},
    };
    // Taken by value, because the settings are normalised in place.
    for (Case c : cases) {
        NormaliseSettings(c.settings);
        EXPECT_EQ(c.settings.lowestNote, c.lowest);
        EXPECT_EQ(c.settings.highestNote, c.highest);
        AnalysisSettings again = c.settings;
        NormaliseSettings(again);
        EXPECT_EQ(again, c.settings) << "normalising twice changes nothing";
    }
}

TEST(AnalysisSettings, NormaliseLeavesScalarsAlone)
{
    AnalysisSettings s = WithRows({});
    // Values outside any sensible range, to show that only rows and the derived range are touched.
    s.filter = 150;
    s.sustain = -4;
    s.tempo = 0;
    s.timeBase = 65535;
    NormaliseSettings(s);
    EXPECT_EQ(s.filter, 150);
    EXPECT_EQ(s.sustain, -4);
    EXPECT_EQ(s.tempo, 0);
    EXPECT_EQ(s.timeBase, 65535);
}

// The lowest row reaches down to 0 and the highest up to 127; the rows
// between and the programs stay.
TEST(AnalysisSettings, OpenChannelTableEnds)
{
    struct Case {
        const char* name;
        AnalysisSettings in;
        AnalysisSettings out;
    };
    AnalysisSettings startUp;
    InitChannelTable(startUp);
    // Lowest and highest go by note, not by row number: in the second case row 0 is opened
    // downwards and row 5 upwards, while row 2 between them stays. A single row is both, so it
    // becomes 0 to 127.
    const Case cases[] = {
        {"start-up table", startUp, WithRows({{0, {0, 127, 0}}})},
        {"three rows, out of order",
         WithRows({{2, {60, 70, 5}}, {0, {40, 59, 1}}, {5, {71, 90, 7}}}),
         WithRows({{2, {60, 70, 5}}, {0, {0, 59, 1}}, {5, {71, 127, 7}}})},
        {"reversed row", WithRows({{3, {80, 40, 2}}}), WithRows({{3, {0, 127, 2}}})},
        {"no row", WithRows({}), WithRows({})},
    };
    for (const Case& c : cases) {
        AnalysisSettings s = c.in;
        OpenChannelTableEnds(s);
        AnalysisSettings want = c.out;
        NormaliseSettings(want);
        // Only the rows are compared, not the derived note range.
        EXPECT_EQ(s.channels, want.channels) << c.name;
    }
    EXPECT_TRUE(IsStartUpChannelTable(startUp));
    // The program counts as well as the notes: the start-up range with program 1 is no longer the
    // start-up table.
    EXPECT_FALSE(IsStartUpChannelTable(WithRows({{0, {36, 80, 1}}})));
    EXPECT_FALSE(IsStartUpChannelTable(WithRows({{0, {0, 127, 0}}})));
}

TEST(AnalysisSettings, NoteNames)
{
    // The octave is n / 12 - 2 and the remainder picks the name: 80 is 6 * 12 + 8, hence G# in
    // octave 4.
    const std::pair<int, const char*> cases[] = {
        {0, "C(-2)"}, {11, "B(-2)"}, {12, "C(-1)"}, {36, "C(1)"},  {57, "A(2)"},
        {60, "C(3)"}, {80, "G#(4)"}, {95, "B(5)"},  {127, "G(8)"},
    };
    for (const auto& [n, text] : cases) EXPECT_EQ(NoteName(n), text) << n;
}

// The analysed numbering keeps the setup dialog's names; the standard one
// names middle C (analysed 48, key 60) C4.
TEST(AnalysisSettings, KeyNamesFollowTheNumbering)
{
    // With offset 12 the key is note + 12 and its octave key / 12 - 1: 61 becomes 73, or C#5. Note
    // 115 reaches key 127, the last with a name; 116 would be 128 and gives an empty text.
    const struct {
        int note;
        int keyOffset;
        const char* name;
    } cases[] = {
        {48, 0, "C(2)"}, {48, 12, "C4"},  {57, 12, "A4"}, {9, 12, "A0"},
        {61, 12, "C#5"}, {115, 12, "G9"}, {116, 12, ""},  {-1, 0, ""},
    };
    for (const auto& c : cases) EXPECT_EQ(KeyName(c.note, c.keyOffset), c.name) << c.note;
}

}  // namespace
}  // namespace sorvanel
