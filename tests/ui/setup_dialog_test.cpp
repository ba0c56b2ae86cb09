// The setup dialog's logic on a fake dialog: what it shows, how it reads
// typed values back, the scroll bars, and how each way of closing ends.
#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "resources/setup_dialog_template.h"
#include "tests/support/fake_dialog.h"
#include "tests/support/test_services.h"
#include "ui/setup_dialog.h"

namespace sorvanel {
namespace {

// Gives every test its own start-up state, so nothing a dialog writes back can leak into the next
// test. The expectations below rest on it: row 0 holds notes 36 to 80 with program 0, the other
// rows are empty, filter is 20, sustain 3, timeBase 480 and tempo 240.
AnalysisSettings StartUpSettings()
{
    AnalysisSettings settings;
    InitChannelTable(settings);
    return settings;
}

// Opens the dialog in its constructor, so settings that a test wants shown must be changed before
// this object is made. Typed text, scrolls and commands then go through `controls` and `setup`,
// and results appear in the caller's settings.
struct OpenDialog {
    explicit OpenDialog(AnalysisSettings& s) : settings(s), setup(controls, s)
    {
        setup.OnWindowSetUp();
    }
    // A reference, not a copy: tests check their own `settings` object after a command, and it
    // must outlive this struct.
    AnalysisSettings& settings;
    // Declared before `setup`, since members are built in declaration order and `setup` is handed
    // this object.
    FakeDialog controls;
    SetupDialog setup;
};

TEST(ReadLenientNumber, ReadsLeadingNumberAndSaturates)
{
    // Blanks, then one optional sign, then digits up to the first other character. A blank or
    // second sign after the sign leaves no digits and gives 0, while values beyond int stop at
    // INT_MAX or INT_MIN. The accented case is split into two literals because "\xA95" would be
    // read as a single hex escape.
    const struct {
        const char* text;
        int expected;
    } cases[] = {
        {"", 0},
        {"   ", 0},
        {"abc", 0},
        {"-", 0},
        {"+", 0},
        {"42", 42},
        {"  \t 12", 12},
        {"-7x", -7},
        {"+5", 5},
        {"1 2", 1},
        {"007", 7},
        {"- 3", 0},
        {"--3", 0},
        {"x12", 0},
        {"\xC3\xA9"
         "5",
         0},
        {"2147483647", INT_MAX},
        {"2147483648", INT_MAX},
        {"99999999999999999999999", INT_MAX},
        {"-2147483648", INT_MIN},
        {"-99999999999999999999999", INT_MIN},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ReadLenientNumber(c.text), c.expected) << '"' << c.text << '"';
}

TEST(SetupDialog, ShowsTheStartUpSettings)
{
    AnalysisSettings settings = StartUpSettings();
    OpenDialog d(settings);
    const FakeDialog& c = d.controls;

    // Note names follow from the number: 36 / 12 = 3 with remainder 0 gives C(1), and 80 / 12 = 6
    // with remainder 8 gives G#(4), so the octave shown is the quotient less 2.
    EXPECT_EQ(c.Text(kSetupFromEditFirst), "36");
    EXPECT_EQ(c.Text(kSetupFromNameFirst), "C(1)");
    EXPECT_EQ(c.Text(kSetupToEditFirst), "80");
    EXPECT_EQ(c.Text(kSetupToNameFirst), "G#(4)");
    EXPECT_EQ(c.Text(kSetupProgramEditFirst), "0");
    // Unused rows must be written as empty text, not skipped; Has() tells a control set to "" from
    // one left untouched. Each column's control ids run on by row, hence first + r.
    for (int r = 1; r < 16; ++r) {
        for (int first : {kSetupFromEditFirst, kSetupFromNameFirst, kSetupToEditFirst,
                          kSetupToNameFirst, kSetupProgramEditFirst}) {
            ASSERT_TRUE(c.Has(first + r)) << "control " << first + r << " not filled";
            EXPECT_EQ(c.Text(first + r), "") << "control " << first + r;
        }
    }
    EXPECT_EQ(c.Text(kSetupTimeBaseEdit), "480");
    EXPECT_EQ(c.Text(kSetupTempoEdit), "240");
    EXPECT_EQ(std::make_pair(c.At(kSetupFilterBar).scrollMin, c.At(kSetupFilterBar).scrollMax),
              std::make_pair(1, 100));
    // The bars run opposite to their values: filter is 100 - position, so 20 sits at 80, and
    // sustain is 20 - position, so 3 sits at 17.
    EXPECT_EQ(c.GetScrollPos(kSetupFilterBar), 80);
    EXPECT_EQ(c.Text(kSetupFilterValue), "20");
    EXPECT_EQ(std::make_pair(c.At(kSetupSustainBar).scrollMin, c.At(kSetupSustainBar).scrollMax),
              std::make_pair(1, 20));
    EXPECT_EQ(c.GetScrollPos(kSetupSustainBar), 17);
    EXPECT_EQ(c.Text(kSetupSustainValue), "3");

    // The typed-text limits: three characters, five for TimeBase ("milli").
    EXPECT_EQ(c.LimitCount(), 50u);
    for (int r = 0; r < 16; ++r) {
        EXPECT_EQ(c.At(kSetupFromEditFirst + r).textLimit, 3);
        EXPECT_EQ(c.At(kSetupToEditFirst + r).textLimit, 3);
        EXPECT_EQ(c.At(kSetupProgramEditFirst + r).textLimit, 3);
    }
    EXPECT_EQ(c.At(kSetupTimeBaseEdit).textLimit, 5);
    EXPECT_EQ(c.At(kSetupTempoEdit).textLimit, 3);
}

TEST(SetupDialog, ReadsChannelFieldsLeniently)
{
    // Pinning comes before ordering: "200" becomes 127, which is above the row's upper note 80, so
    // the row ends as 80 to 127. "0045" is cut to "004" and gives 4. An empty field differs from
    // an unreadable one: "x" counts as 0, but "" clears the whole row to -1.
    const struct {
        const char* name;
        int id;            // the edit typed into, row 0
        const char* text;  // what the program put there
        ChannelRange expected;
    } cases[] = {
        {"from pinned to 127, range reordered", kSetupFromEditFirst, "200", {80, 127, 10}},
        {"negative program pinned to 0", kSetupProgramEditFirst, "-5", {36, 80, 0}},
        {"a letter gives 0", kSetupToEditFirst, "x", {0, 36, 10}},
        {"blanks and trailing text", kSetupToEditFirst, " 7x", {7, 36, 10}},
        {"plus sign", kSetupFromEditFirst, "+50", {50, 80, 10}},
        {"only three characters count", kSetupFromEditFirst, "0045", {4, 80, 10}},
        {"empty program clears the row", kSetupProgramEditFirst, "", {-1, -1, -1}},
        {"empty from clears the row", kSetupFromEditFirst, "", {-1, -1, -1}},
    };
    for (const auto& c : cases) {
        AnalysisSettings settings = StartUpSettings();
        // A program other than 0 shows that untouched fields survive the read-back, and sets the
        // pinned 0 of the "-5" case apart from the value that was there.
        settings.channels[0].program = 10;
        OpenDialog d(settings);
        d.controls.SetText(c.id, c.text);
        EXPECT_EQ(d.setup.OnCommand(kSetupCloseButton), kSetupResultClose) << c.name;
        EXPECT_EQ(settings.channels[0], c.expected) << c.name;
    }
}

TEST(SetupDialog, ClearedRowShowsEmptyAtNextOpening)
{
    AnalysisSettings settings = StartUpSettings();
    {
        OpenDialog d(settings);
        d.controls.Type(kSetupFromEditFirst + 3, "40");
        d.controls.Type(kSetupToEditFirst + 3, "60");
        d.controls.Type(kSetupProgramEditFirst + 3, "5");
        d.controls.Type(kSetupFromEditFirst + 4, "72");  // reversed
        d.controls.Type(kSetupToEditFirst + 4, "48");
        d.controls.Type(kSetupProgramEditFirst + 4, "1");
        d.controls.Type(kSetupProgramEditFirst, "");  // row 0 loses its program
        d.setup.OnCommand(kSetupCloseButton);
    }
    // Losing only the program clears the notes as well, though the from and to edits still held 36
    // and 80.
    EXPECT_EQ(settings.channels[0], (ChannelRange{-1, -1, -1}));
    EXPECT_EQ(settings.channels[3], (ChannelRange{40, 60, 5}));
    EXPECT_EQ(settings.channels[4], (ChannelRange{48, 72, 1}));
    // The overall range is worked out from the rows still in use: 40 to 60 and 48 to 72 give 40
    // and 72. The cleared row's 36 and 80 no longer count.
    EXPECT_EQ(settings.lowestNote, 40);
    EXPECT_EQ(settings.highestNote, 72);

    OpenDialog again(settings);
    for (int first : {kSetupFromEditFirst, kSetupFromNameFirst, kSetupToEditFirst,
                      kSetupToNameFirst, kSetupProgramEditFirst})
        EXPECT_EQ(again.controls.Text(first), "") << "control " << first;
    EXPECT_EQ(again.controls.Text(kSetupFromEditFirst + 4), "48");
    EXPECT_EQ(again.controls.Text(kSetupFromNameFirst + 4), "C(2)");
    EXPECT_EQ(again.controls.Text(kSetupToNameFirst + 4), "C(4)");
}

TEST(SetupDialog, ReadsTimeBaseAndTempo)
{
    // Non-zero values are pinned to 48..768 and rounded down to a multiple of 24: 767 gives 31 *
    // 24 = 744, not the nearer 768. Zero is exempt from the lower limit because it means
    // millisecond timing, and "milli" or an empty field reads as 0 too.
    const struct {
        const char* typed;
        int timeBase;
    } timeBases[] = {
        {"100", 96}, {"47", 48}, {"767", 744}, {"999", 768}, {"48", 48},    {"768", 768},
        {"", 0},     {"0", 0},   {"milli", 0}, {"-5", 48},   {"00480", 48},
    };
    for (const auto& c : timeBases) {
        AnalysisSettings settings = StartUpSettings();
        OpenDialog d(settings);
        d.controls.Type(kSetupTimeBaseEdit, c.typed);
        d.setup.OnCommand(kSetupCloseButton);
        EXPECT_EQ(settings.timeBase, c.timeBase) << "TimeBase \"" << c.typed << '"';
    }

    // Text that reads as 0 ends as 240, but a negative tempo is kept as typed.
    const struct {
        const char* typed;
        int tempo;
    } tempos[] = {{"0", 240}, {"", 240}, {"abc", 240}, {"-20", -20}, {"120", 120}, {"999", 999}};
    for (const auto& c : tempos) {
        AnalysisSettings settings = StartUpSettings();
        OpenDialog d(settings);
        d.controls.Type(kSetupTempoEdit, c.typed);
        d.setup.OnCommand(kSetupCloseButton);
        EXPECT_EQ(settings.tempo, c.tempo) << "Tempo \"" << c.typed << '"';
    }

    // Millisecond timing shows as "milli" at the next opening.
    AnalysisSettings settings = StartUpSettings();
    // Set before the dialog opens, as the edit is filled during opening.
    settings.timeBase = 0;
    OpenDialog d(settings);
    EXPECT_EQ(d.controls.Text(kSetupTimeBaseEdit), "milli");
}

TEST(SetupDialog, ScrollBarEndsGiveTheLimits)
{
    // Sustain has a floor of 1: position 20 would give 20 - 20 = 0, so positions 20 and 19 both
    // end at 1. Filter may reach 0, at position 100.
    const struct {
        int bar;
        int position;
        int value;
        int display;
    } cases[] = {
        {kSetupFilterBar, 100, 0, kSetupFilterValue},
        {kSetupFilterBar, 1, 99, kSetupFilterValue},
        {kSetupFilterBar, 63, 37, kSetupFilterValue},
        {kSetupSustainBar, 20, 1, kSetupSustainValue},
        {kSetupSustainBar, 19, 1, kSetupSustainValue},
        {kSetupSustainBar, 1, 19, kSetupSustainValue},
    };
    for (const auto& c : cases) {
        AnalysisSettings settings = StartUpSettings();
        OpenDialog d(settings);
        d.controls.SetScrollPos(c.bar, c.position);
        // The handler takes only the bar's id and reads the position from the control, so the
        // position has to be set first.
        d.setup.OnVerticalScroll(c.bar);
        // Checked without any closing command: a scroll writes to the settings at once.
        const int stored = c.bar == kSetupFilterBar ? settings.filter : settings.sustain;
        EXPECT_EQ(stored, c.value) << "bar " << c.bar << " at " << c.position;
        EXPECT_EQ(d.controls.Text(c.display), std::to_string(c.value));
    }
}

TEST(SetupDialog, EscapeAfterScrollKeepsTheBarAndDropsTheEdits)
{
    AnalysisSettings settings = StartUpSettings();
    OpenDialog d(settings);
    d.controls.SetScrollPos(kSetupFilterBar, 50);
    d.setup.OnVerticalScroll(kSetupFilterBar);
    d.controls.Type(kSetupFromEditFirst, "10");
    d.controls.Type(kSetupTempoEdit, "60");

    // Cancel skips the read-back of the edits, but does not undo the filter that the scroll had
    // already stored.
    EXPECT_EQ(d.setup.OnCommand(kSetupCancel), kSetupResultCancel);
    EXPECT_EQ(settings.filter, 50);
    EXPECT_EQ(settings.channels[0], (ChannelRange{36, 80, 0}));
    EXPECT_EQ(settings.tempo, 240);
}

TEST(SetupDialog, LoadAndSaveReadBackFirstOtherCommandsDoNotEnd)
{
    for (const auto& [id, result] : {std::pair{kSetupLoadButton, kSetupResultLoad},
                                     std::pair{kSetupSaveButton, kSetupResultSave}}) {
        AnalysisSettings settings = StartUpSettings();
        OpenDialog d(settings);
        d.controls.Type(kSetupToEditFirst, "90");
        EXPECT_EQ(d.setup.OnCommand(id), result);
        // The edit must be in the settings when the command returns, since a save that follows
        // writes from them.
        EXPECT_EQ(settings.channels[0].toNote, 90);
    }
    AnalysisSettings settings = StartUpSettings();
    OpenDialog d(settings);
    d.controls.Type(kSetupToEditFirst, "90");
    // An id that is not a closing button returns -1 and reads nothing back, so the typed 90 stays
    // in the control alone.
    EXPECT_EQ(d.setup.OnCommand(kSetupFromEditFirst), -1);
    EXPECT_EQ(settings.channels[0].toNote, 80);
}

TEST(SetupDialog, LoadWithCancelledPromptKeepsTheEdits)
{
    AnalysisSettings settings = StartUpSettings();
    OpenDialog d(settings);
    d.controls.Type(kSetupToEditFirst, "90");
    // This reads the 90 into the settings before any prompt appears, which is why cancelling the
    // prompt cannot lose it.
    const int result = d.setup.OnCommand(kSetupLoadButton);

    TestServices services;
    SetupFiles files(services);
    int prompts = 0;
    FollowSetupDialog(result, settings, files,
                      [&](std::string& buffer, PromptMode mode, FileKind kind) {
                          ++prompts;
                          EXPECT_EQ(mode, PromptMode::Open);
                          EXPECT_EQ(kind, FileKind::Setup);
                          // An empty buffer and a 0 result stand for a cancelled prompt; no file
                          // is touched and neither a beep nor a box may follow.
                          buffer.clear();
                          return 0;
                      });
    EXPECT_EQ(prompts, 1);
    EXPECT_EQ(settings.channels[0], (ChannelRange{36, 90, 0}));
    EXPECT_TRUE(services.events.empty());
}

TEST(SetupDialog, OutOfRangeFilterPinsTheBarButKeepsTheValue)
{
    AnalysisSettings settings = StartUpSettings();
    // Neither value fits its bar: 100 - 150 = -50 and 20 - 40 = -20, so both bars stop at their
    // minimum of 1 while the text shows the real value.
    settings.filter = 150;
    settings.sustain = 40;
    OpenDialog d(settings);
    EXPECT_EQ(d.controls.GetScrollPos(kSetupFilterBar), 1);
    EXPECT_EQ(d.controls.Text(kSetupFilterValue), "150");
    EXPECT_EQ(d.controls.GetScrollPos(kSetupSustainBar), 1);
    EXPECT_EQ(d.controls.Text(kSetupSustainValue), "40");
    // Closing must not recompute from the bars; position 1 would turn the filter into 99 and the
    // sustain into 19.
    d.setup.OnCommand(kSetupCloseButton);
    EXPECT_EQ(settings.filter, 150);
    EXPECT_EQ(settings.sustain, 40);
}

}  // namespace
}  // namespace sorvanel
