/*
 * Checks how command line arguments become settings, in two stages. ParseConvertOptions fills a
 * ConvertOptions, whose steps list the settings changes in the order given, or refuses the line
 * with a message. ApplySettingSteps then plays those steps onto an AnalysisSettings and meets the
 * setup files on the way. The parsing tests are mostly tables of arguments and expected results,
 * with small helpers building the expected steps. The applying tests go through ApplyFixture,
 * which parses real arguments first, so the order on the command line decides the outcome.
 */
#include "cli/convert_options.h"

#include <gtest/gtest.h>

#include "settings/setup_file_format.h"
#include "tests/support/test_services.h"
#include "tests/support/wave_builder.h"

namespace sorvanel {
namespace {

using namespace sorvanel::fixtures;
using Kind = SettingStep::Kind;

// Sets the kind and the number; the other fields stay as SettingStep initialises them.
SettingStep Value(Kind kind, std::int32_t value)
{
    SettingStep s;
    s.kind = kind;
    s.value = value;
    return s;
}

// The row keeps the two notes in the order they were typed. A parsed "3=80-40:127" is expected as
// {80, 40, 127}, because the notes are put in ascending order when the step is applied, not when
// it is parsed.
SettingStep Channel(int c, std::int32_t from, std::int32_t to, std::int32_t program)
{
    SettingStep s;
    s.kind = Kind::Channel;
    s.channel = c;
    s.row = {from, to, program};
    return s;
}

// One command line with the steps and names it must give; output is "" when a single name is
// given.
struct GoodCase {
    std::vector<std::string> args;
    std::vector<SettingStep> steps;
    std::string input, output;
};

// "auto" sets a flag and adds no step, while a number adds a step and clears the flag. After
// "--tempo 90 --tempo auto" the step for 90 is therefore still in the list, and it is tempoAuto
// that tells which of the two came last.
TEST(ConvertOptions, TempoAutoOrANumberTheLastWins)
{
    struct Case {
        std::vector<std::string> args;
        bool tempoAuto;
        std::vector<SettingStep> steps;
    };
    const Case cases[] = {
        {{"--tempo", "auto", "x"}, true, {}},
        {{"--tempo=auto", "x"}, true, {}},
        {{"--tempo", "auto", "--tempo", "90", "x"}, false, {Value(Kind::Tempo, 90)}},
        {{"--tempo", "90", "--tempo", "auto", "x"}, true, {Value(Kind::Tempo, 90)}},
        {{"x"}, false, {}},
    };
    for (const Case& c : cases) {
        ConvertOptions options;
        std::string error;
        ASSERT_TRUE(ParseConvertOptions(c.args, options, error)) << error;
        EXPECT_EQ(options.tempoAuto, c.tempoAuto) << ::testing::PrintToString(c.args);
        EXPECT_EQ(options.steps, c.steps) << ::testing::PrintToString(c.args);
    }
}

TEST(ConvertOptions, GoodCommandLinesGiveTheirStepsInOrder)
{
    // A setup step carries the path alone. Parsing does not need the file to exist; a missing one
    // comes to light when the steps are applied.
    SettingStep setup;
    setup.kind = Kind::Setup;
    setup.path = "a.st";
    // The numbers sit on the accepted bounds: 0 and 99 for the filter, 1 and 19 for sustain, 1 and
    // 999 for tempo, 48 and 768 for the time base. "milli" is stored as time base 0. A repeated
    // option gives one step for each use, so three --timebase options make three steps, and a
    // setup between two channels keeps its place.
    const std::vector<GoodCase> cases = {
        {{"in.wav"}, {}, "in.wav", ""},
        {{"in.wav", "out.mid"}, {}, "in.wav", "out.mid"},
        {{"--filter", "0", "--sustain", "19", "--tempo", "999", "in.wav"},
         {Value(Kind::Filter, 0), Value(Kind::Sustain, 19), Value(Kind::Tempo, 999)},
         "in.wav",
         ""},
        {{"--filter=99", "--sustain=1", "--tempo=1", "in.wav"},
         {Value(Kind::Filter, 99), Value(Kind::Sustain, 1), Value(Kind::Tempo, 1)},
         "in.wav",
         ""},
        {{"--timebase", "milli", "--timebase", "48", "--timebase", "768", "in.wav"},
         {Value(Kind::TimeBase, 0), Value(Kind::TimeBase, 48), Value(Kind::TimeBase, 768)},
         "in.wav",
         ""},
        {{"--channel", "3=80-40:127", "--setup", "a.st", "--channel", "0=0-127:0", "in.wav"},
         {Channel(3, 80, 40, 127), setup, Channel(0, 0, 127, 0)},
         "in.wav",
         ""},
        // Options after the names, and "--" before a name that looks like one.
        {{"in.wav", "--tempo", "120", "--", "--odd.mid"},
         {Value(Kind::Tempo, 120)},
         "in.wav",
         "--odd.mid"},
        {{"-", "out.mid"}, {}, "-", "out.mid"},
    };
    for (const GoodCase& c : cases) {
        ConvertOptions options;
        std::string error;
        ASSERT_TRUE(ParseConvertOptions(c.args, options, error))
            << ::testing::PrintToString(c.args) << ": " << error;
        EXPECT_EQ(options.steps, c.steps) << ::testing::PrintToString(c.args);
        EXPECT_EQ(options.input, c.input);
        EXPECT_EQ(options.output, c.output);
    }
}

TEST(ConvertOptions, FlagsEngineThreadsAndMilliForm)
{
    ConvertOptions o;
    std::string error;
    ASSERT_TRUE(ParseConvertOptions({"--strict", "--quiet", "--engine", "reference", "--threads",
                                     "3", "--milli-form=ticks", "x"},
                                    o, error));
    EXPECT_TRUE(o.strict);
    EXPECT_TRUE(o.quiet);
    EXPECT_EQ(o.engine, SpectrumMethod::Reference);
    EXPECT_EQ(o.threads, 3);
    EXPECT_EQ(o.milliForm, MilliForm::Ticks);
    EXPECT_TRUE(o.steps.empty()) << "none of these changes the settings";
    // Parses into the object that the call above filled. The engine is Fast and the thread count 0
    // again, so a parse starts from the defaults and does not build on earlier contents.
    ASSERT_TRUE(ParseConvertOptions({"x"}, o, error));
    EXPECT_EQ(o.engine, SpectrumMethod::Fast);
    EXPECT_EQ(o.threads, 0);
    EXPECT_EQ(o.milliForm, MilliForm::Smpte);
    ASSERT_TRUE(ParseConvertOptions({"--milli-form", "smpte", "x"}, o, error));
    EXPECT_EQ(o.milliForm, MilliForm::Smpte);
    // Asking for help is accepted without an input name, whereas an empty command line is refused
    // with "no INPUT".
    ASSERT_TRUE(ParseConvertOptions({"--help"}, o, error));
    EXPECT_TRUE(o.help);

    // Both spellings, "--name=value" and "--name value", are mixed here. Three file names go with
    // --output-dir, and names keeps them in the order given.
    ASSERT_TRUE(ParseConvertOptions({"--analysis=neural",
                                     "--model",
                                     "m",
                                     "--quantise",
                                     "16",
                                     "--keys",
                                     "standard",
                                     "--jobs",
                                     "4",
                                     "--report",
                                     "json",
                                     "--picture",
                                     "svg",
                                     "--output-dir",
                                     "out",
                                     "--bends",
                                     "multi",
                                     "a",
                                     "b",
                                     "c"},
                                    o, error))
        << error;
    EXPECT_EQ(o.analysis, AnalysisKind::Neural);
    EXPECT_EQ(o.modelDir, "m");
    EXPECT_EQ(o.quantise, 16);
    EXPECT_EQ(o.keys, KeyNumbering::Standard);
    EXPECT_EQ(o.jobs, 4);
    EXPECT_EQ(o.report, ReportFormat::Json);
    EXPECT_EQ(o.picture, "svg");
    EXPECT_EQ(o.outputDir, "out");
    EXPECT_EQ(o.bends, neural::BendMode::Multi);
    EXPECT_EQ(o.names, (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_TRUE(o.steps.empty()) << "none of these is a settings step";
}

// The reason is looked for inside the message, so a case can ask for the full range text or just
// the option's name, and the wording around it is free to change.
TEST(ConvertOptions, BadCommandLinesAreRefusedWithAReason)
{
    // Many of these stand one step outside a bound: 100 for the filter, 0 and 20 for sustain, 499
    // and 16385 for the picture width. The twenty-digit tempo exceeds a 64-bit integer, so it must
    // be refused and not wrap round to a small number. Time base 50 lies between the accepted 48
    // and 768 and is still refused, so a range check alone would not do; a typed 0 is refused too,
    // although "milli" is stored as 0.
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{}, "no INPUT"},
        {{"a", "", "c"}, "empty file name"},
        {{"--bogus", "x"}, "unknown option --bogus"},
        {{"-q", "x"}, "unknown option -q"},
        {{"x", "--filter"}, "--filter needs a value"},
        {{"--filter", "100", "x"}, "'100' for --filter (0..99)"},
        {{"--filter", "-1", "x"}, "--filter"},
        {{"--filter", "2x", "x"}, "--filter"},
        {{"--filter", "", "x"}, "--filter"},
        {{"--sustain", "0", "x"}, "--sustain (1..19)"},
        {{"--sustain", "20", "x"}, "--sustain"},
        {{"--tempo", "0", "x"}, "--tempo (1..999, or auto)"},
        {{"--tempo", "1000", "x"}, "--tempo"},
        {{"--tempo", "99999999999999999999", "x"}, "--tempo"},
        {{"--timebase", "47", "x"}, "--timebase"},
        {{"--analysis", "deep", "x"}, "--analysis (spectrum or neural)"},
        {{"--quantise", "17", "x"}, "--quantise (0..16)"},
        {{"--bends", "on", "x"}, "--bends (off, single or multi)"},
        {{"--keys", "midi", "x"}, "--keys (analysed or standard)"},
        {{"--picture", "x.jpg", "x"}, "--picture"},
        {{"--picture-width", "499", "x"}, "--picture-width (500..16384)"},
        {{"--picture-width", "16385", "x"}, "--picture-width (500..16384)"},
        {{"--report", "xml", "x"}, "--report (json)"},
        {{"--jobs", "0", "x"}, "--jobs (1..1024)"},
        {{"--timebase", "50", "x"}, "--timebase"},
        {{"--timebase", "792", "x"}, "--timebase"},
        {{"--timebase", "0", "x"}, "--timebase"},
        {{"--channel", "16=1-2:0", "x"}, "--channel"},
        {{"--channel", "0=1-128:0", "x"}, "--channel"},
        {{"--channel", "0=1-2:-1", "x"}, "--channel"},
        {{"--channel", "0=1-2", "x"}, "--channel"},
        {{"--channel", "0=1:2-3", "x"}, "--channel"},
        {{"--channel", "=1-2:3", "x"}, "--channel"},
        {{"--engine", "turbo", "x"}, "--engine"},
        {{"--threads", "0", "x"}, "--threads (1..1024)"},
        {{"--milli-form", "SMPTE", "x"}, "--milli-form (smpte or ticks)"},
        {{"x", "--milli-form"}, "--milli-form needs a value"},
        {{"--setup=", "x"}, "--setup"},
        {{"--quiet=yes", "x"}, "--quiet takes no value"},
    };
    for (const auto& [args, reason] : cases) {
        ConvertOptions options;
        std::string error;
        EXPECT_FALSE(ParseConvertOptions(args, options, error)) << ::testing::PrintToString(args);
        EXPECT_NE(error.find(reason), std::string::npos)
            << ::testing::PrintToString(args) << " gave: " << error;
    }
}

// Just the last extension of the file name itself is replaced: "a.b.flac" keeps its "a.b". The dot
// in the folder "dir.v2" does not count, so "take" has no extension and ".mid" is added.
TEST(ConvertOptions, DefaultOutputReplacesTheExtension)
{
    EXPECT_EQ(DefaultOutputPath("song.wav"), "song.mid");
    EXPECT_EQ(DefaultOutputPath("dir.v2/take"), "dir.v2/take.mid");
    EXPECT_EQ(DefaultOutputPath("a.b.flac"), "a.b.mid");
    // Names outside ASCII keep every character (a narrow path on Windows
    // once made "mÃ©lodie.mid" of this).
    EXPECT_EQ(DefaultOutputPath("m\u00e9lodie.wav"), "m\u00e9lodie.mid");
    EXPECT_EQ(DefaultOutputPath("\u043f\u0435\u0441\u043d\u0438/\u65cb\u5f8b.aiff"),
              "\u043f\u0435\u0441\u043d\u0438/\u65cb\u5f8b.mid");
}

// A folder, recording services and settings for one run of steps. The settings and the problem
// text last as long as the fixture, so a second Apply would work on the result of the first; the
// tests use a new fixture for each run.
struct ApplyFixture {
    TempDir dir;
    TestServices services;
    AnalysisSettings settings;
    std::string problem;
    // The steps need a filled channel table to start from, as a run without --channel or --setup
    // leaves it in place.
    ApplyFixture() { InitChannelTable(settings); }

    // Returns what ApplySettingSteps returns: the tests expect 1 when the steps were applied and 0
    // when a setup file could not be used. A parse failure is recorded as a test failure, but the
    // steps are still applied.
    int Apply(const std::vector<std::string>& args)
    {
        ConvertOptions options;
        std::string error;
        EXPECT_TRUE(ParseConvertOptions(args, options, error)) << error;
        return ApplySettingSteps(options.steps, settings, services, problem);
    }
    // Writes the first `bytes` bytes of the settings in setup file form, so a smaller count gives
    // a file cut short. The count must not exceed the size of the full form, or the end iterator
    // would run past it. The name is fixed, so a fixture holds one setup file at a time.
    std::string Setup(const AnalysisSettings& s, std::size_t bytes = kSetupFileBytes)
    {
        auto all = SetupFileBytes(s);
        const std::string path = (dir / "s.st").string();
        WriteFile(path, Bytes(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(bytes)));
        return path;
    }
};

TEST(ConvertOptions, StepsApplyInOrderAndTheFirstChannelClearsTheTable)
{
    AnalysisSettings stored;
    InitChannelTable(stored);
    stored.channels[1] = {50, 60, 7};
    stored.filter = 33;
    NormaliseSettings(stored);

    ApplyFixture later;
    const std::string file = later.Setup(stored);
    ASSERT_EQ(later.Apply({"--filter", "10", "--setup", file, "x"}), 1);
    EXPECT_EQ(later.settings.filter, 33) << "the file, given later, wins";

    ApplyFixture earlier;
    earlier.Setup(stored);
    // The file puts {50, 60, 7} into row 1, then the first --channel clears the whole table before
    // it sets row 9. The second one leaves row 9 alone and adds row 2, so row 1 must read -1
    // again. The notes 70-60 come out as 60 to 70.
    ASSERT_EQ(earlier.Apply({"--setup", file, "--filter", "10", "--channel", "9=70-60:5",
                             "--channel", "2=40-45:1", "x"}),
              1);
    EXPECT_EQ(earlier.settings.filter, 10);
    for (int c = 0; c < kChannelCount; ++c) {
        const ChannelRange want = c == 9   ? ChannelRange{60, 70, 5}
                                  : c == 2 ? ChannelRange{40, 45, 1}
                                           : ChannelRange{-1, -1, -1};
        EXPECT_EQ(earlier.settings.channels[c], want) << "channel " << c;
    }
    // The note limits follow from the rows in use: the lower of 60 and 40, and the higher of 70
    // and 45.
    EXPECT_EQ(earlier.settings.lowestNote, 40);
    EXPECT_EQ(earlier.settings.highestNote, 70);

    // A file after --channel replaces rows 0 to 7 only.
    ApplyFixture mixed;
    mixed.Setup(stored);
    ASSERT_EQ(mixed.Apply({"--channel", "12=20-30:4", "--setup", file, "x"}), 1);
    // Row 0 was cleared by the --channel step and comes back from the file, which holds the values
    // of the initial table there. Row 12 lies beyond the rows a file carries and keeps what the
    // command line gave it.
    EXPECT_EQ(mixed.settings.channels[0], (ChannelRange{36, 80, 0}));
    EXPECT_EQ(mixed.settings.channels[1], (ChannelRange{50, 60, 7}));
    EXPECT_EQ(mixed.settings.channels[12], (ChannelRange{20, 30, 4}));
    EXPECT_TRUE(mixed.services.events.empty());
}

// Faults come out in two ways. A path that cannot be read as a file is announced through the
// services, with the path as the box's text; a file that is too short is described in problem and
// raises no event.
TEST(ConvertOptions, SetupFileFaults)
{
    ApplyFixture missing;
    const std::string path = (missing.dir / "none.st").string();
    EXPECT_EQ(missing.Apply({"--setup", path, "x"}), 0);
    EXPECT_EQ(missing.services.Transcript(),
              (std::vector<std::string>{"beep", "box[FILE ERROR]: " + path}));

    ApplyFixture folder;
    EXPECT_EQ(folder.Apply({"--setup", folder.dir.path().string(), "x"}), 0);
    EXPECT_EQ(folder.services.BoxTexts(), std::vector<std::string>{folder.dir.path().string()});

    ApplyFixture tooShort;
    AnalysisSettings before = tooShort.settings;
    const std::string shortFile = tooShort.Setup(before, 95);
    EXPECT_EQ(tooShort.Apply({"--filter", "50", "--setup", shortFile, "x"}), 0);
    EXPECT_NE(tooShort.problem.find("not a setup file (95 bytes"), std::string::npos)
        << tooShort.problem;
    EXPECT_TRUE(tooShort.services.events.empty());

    // 100 bytes: rows, filter and sustain load; timeBase and tempo stay.
    ApplyFixture partial;
    AnalysisSettings stored = partial.settings;
    stored.filter = 44;
    // The 96 lies in the part of the file that is cut off. If it were taken after all, it would
    // replace the 0 that "--timebase milli" set just before.
    stored.timeBase = 96;
    const std::string partialFile = partial.Setup(stored, 100);
    ASSERT_EQ(partial.Apply({"--timebase", "milli", "--setup", partialFile, "x"}), 1);
    EXPECT_EQ(partial.settings.filter, 44);
    EXPECT_EQ(partial.settings.timeBase, 0);
}

}  // namespace
}  // namespace sorvanel
