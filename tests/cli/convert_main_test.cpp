/*
 * Runs the converter in-process on small generated inputs and checks exit status, message lines,
 * JSON report and output files. A test puts its input in a fixture's scratch folder, calls Run
 * with command-line arguments, then reads back the captured streams and the files. Expected MIDI
 * bytes come from driving the engine directly on an equivalent 8-bit mono wave, so the command
 * line is compared with the engine and not with stored files. A fixture's streams gather the
 * output of its successive runs, which is why checks of exact lines mostly start from a fresh one.
 */
#include "cli/convert_main.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "cli/decode_input.h"
#include "spectrum/spectrum_run.h"
#include "tests/cli/convert_fixture.h"
#include "tests/support/midi_reader.h"
#include "tests/support/other_user.h"
#include "tests/support/test_services.h"
#include "tests/support/wave_builder.h"

namespace sorvanel {
namespace {

using namespace sorvanel::fixtures;

// The 8-bit samples that a 16-bit source holding (s - 127) * 256 decodes to.
Bytes Requantised(const Bytes& mono)
{
    // The product is formed in int and only then divided as a double, so no fraction is lost
    // before QuantiseSample rounds. A sample of 187 gives 60 * 256 / 32768 = 0.46875, and 127
    // gives exactly 0.
    Bytes out;
    for (std::uint8_t s : mono) out.push_back(QuantiseSample((s - 127) * 256 / 32768.0));
    return out;
}

// What the engine itself writes for an 8-bit mono wave at the start-up settings.
Bytes EngineOutput(const Bytes& waveFile, const TempDir& dir)
{
    // The settings, the channel table and the note states are built anew on each call, so one
    // reference run can't influence the next. InitChannelTable has to come before the engine is
    // used, as the channel ranges decide which notes are written.
    AnalysisSettings settings;
    InitChannelTable(settings);
    NoteStates notes{};
    TestServices services;
    ConversionState engine(settings, notes, services);
    // The reference files go into the caller's folder as ref.wav and ref.mid, and a second call
    // with the same folder overwrites them. A test must not use those names for its own files.
    WriteFile(dir / "ref.wav", waveFile);
    EXPECT_TRUE(RunSpectrumConversion(engine, dir / "ref.wav", dir / "ref.mid"));
    return ReadFile(dir / "ref.mid");
}

// Only INPUT is given, so the output name has to be derived: take.wav becomes take.mid in the same
// folder, not in the working directory.
TEST(ConvertMain, EightBitMonoGivesExactlyTheEngineBytesWithTheDefaultName)
{
    ConvertFixture f;
    const Bytes wave = Wave8(TwoNotes());
    const std::string input = f.Put("take.wav", wave);
    EXPECT_EQ(f.Run({input}), kExitWritten);
    const Bytes written = ReadFile(f.dir / "take.mid");
    // Stops here on an empty file, since two empty results would compare equal below and prove
    // nothing.
    ASSERT_FALSE(written.empty());
    EXPECT_EQ(written, EngineOutput(wave, f.dir));
}

// One row of the status table: what to convert, how, and the exact error lines expected. A line
// ending in @ stands for one that ends in the input path, which isn't known until the fixture has
// made its folder.
struct StatusCase {
    const char* name;
    Bytes wave;  // empty: no input file at all
    std::vector<std::string> options;
    std::string output;  // relative to the scratch folder
    int status;
    std::vector<std::string> lines;
};

TEST(ConvertMain, ExitStatusAndMessageLines)
{
    // 400 zero bytes are 200 samples of 16-bit silence. The content doesn't matter, because
    // --strict turns the format down before any analysis.
    Bytes sixteenBit = Riff({Chunk("fmt ", FmtBody(11025, 16, 1)), Chunk("data", Bytes(400, 0))});
    // Three kinds of outcome are covered: input that can't be loaded or analysed gives
    // kExitFailed, while a conversion that ran but left no file gives kExitNotWritten. A wave with
    // an empty data chunk still has its headers, so it isn't taken for the row with no input file.
    const std::vector<StatusCase> cases = {
        {"silence",
         Wave8(Constant(127, 4 * kWindow)),
         {},
         "o.mid",
         kExitFailed,
         {"Silence or Chaos ???"}},
        {"missing input",
         {},
         {},
         "o.mid",
         kExitFailed,
         {"sorvanel-convert: no such file or folder: @"}},
        {"empty data",
         Wave8({}),
         {},
         "o.mid",
         kExitFailed,
         {"Memory locking error", "Can't open the tmp file"}},
        {"data before fmt",
         Riff({Chunk("data", Bytes(8, 1)), Chunk("fmt ", FmtBody())}),
         {},
         "o.mid",
         kExitFailed,
         {"Error descending file", "Can't open the tmp file"}},
        {"strict 16-bit",
         sixteenBit,
         {"--strict"},
         "o.mid",
         kExitFailed,
         {"Unsuitable wave format"}},
        {"strict stereo",
         Riff({Chunk("fmt ", FmtBody(11025, 8, 2)), Chunk("data", Bytes(400, 0))}),
         {"--strict"},
         "o.mid",
         kExitFailed,
         {"Unsuitable wave format"}},
        {"output folder missing",
         Wave8(TwoNotes()),
         {},
         "no/such/o.mid",
         kExitNotWritten,
         {"File Error"}},
        // Notes 41 to 84 are analysed but lie in no channel's range.
        {"no channel holds the notes",
         Wave8(TwoNotes()),
         {"--channel", "0=30-40:0", "--channel", "1=85-90:0"},
         "o.mid",
         kExitNotWritten,
         {"There is no event in the MIDI tracks ! Sorry !"}},
    };
    for (const StatusCase& c : cases) {
        // A new fixture for each row, so ErrLines holds the lines of this run alone and no output
        // of an earlier row can be found in the folder.
        ConvertFixture f;
        const std::string input =
            c.wave.empty() ? (f.dir / "none.wav").string() : f.Put("in.wav", c.wave);
        std::vector<std::string> args = c.options;
        args.push_back(input);
        args.push_back((f.dir / c.output).string());
        EXPECT_EQ(f.Run(args), c.status) << c.name;
        std::vector<std::string> lines = c.lines;
        // Swaps the trailing @ for the real path: "...folder: @" becomes "...folder: " followed by
        // input. Lines without it are compared as they stand.
        for (std::string& line : lines)
            if (line.ends_with('@')) line = line.substr(0, line.size() - 1) + input;
        EXPECT_EQ(f.ErrLines(), lines) << c.name;
        // Whatever the reason for the failure, no output file may be left behind, not even an
        // empty or partial one.
        EXPECT_FALSE(std::filesystem::exists(f.dir / c.output)) << c.name;
    }
}

// A MIDI file the user protected is not replaced: "File Error", status 3,
// the file as it was.
TEST(ConvertMain, AReadOnlyOutputIsNotReplaced)
{
    std::string reason;
    // The body runs as another user, because an account that may override file permissions would
    // not be stopped by a read-only file. The lambda captures nothing, so the fixture and its
    // files are created inside it, under that user.
    const bool ran = testing::RunAsOtherUser(
        [] {
            ConvertFixture f;
            const std::string input = f.Put("in.wav", Wave8(TwoNotes()));
            const std::string output = f.Put("tmp.mid", Bytes{'m', 'i', 'n', 'e'});
            // std::filesystem::permissions replaces the whole mode by default, so this takes away
            // the owner's write permission as well as setting the two read bits.
            std::filesystem::permissions(
                output, std::filesystem::perms::owner_read | std::filesystem::perms::group_read);
            EXPECT_EQ(f.Run({input, output}), kExitNotWritten);
            EXPECT_EQ(f.ErrLines(), std::vector<std::string>{"File Error"});
            // The bytes are checked besides the status, since a file that was truncated before the
            // error was noticed would give the same message.
            EXPECT_EQ(ReadFile(output), (Bytes{'m', 'i', 'n', 'e'}));
#ifdef _WIN32
            // Windows has only the read-only attribute.
            EXPECT_EQ(
                std::filesystem::status(output).permissions() & std::filesystem::perms::owner_write,
                std::filesystem::perms::none);
#else
            // The exact mode is compared, so a file that was deleted and made again with the same
            // bytes but default permissions would fail here.
            EXPECT_EQ(std::filesystem::status(output).permissions(),
                      std::filesystem::perms::owner_read | std::filesystem::perms::group_read);
#endif
        },
        reason);
    // When the body could not be run as another user, its expectations were never evaluated, so
    // the test is skipped with the reason and doesn't count as passed.
    if (!ran) GTEST_SKIP() << reason;
}

TEST(ConvertMain, UsageErrorsAndHelp)
{
    // The reason, then where the usage is; not the usage itself.
    const std::vector<std::pair<std::vector<std::string>, std::string>> usageCases = {
        {{"--sustain", "0", "x.wav"}, "bad value '0' for --sustain (1..19)"},
        {{"--bogus", "x.wav"}, "unknown option --bogus"},
        {{}, "no INPUT given"},
    };
    for (const auto& [args, reason] : usageCases) {
        ConvertFixture bad;
        EXPECT_EQ(bad.Run(args), kExitUsage) << reason;
        EXPECT_EQ(bad.ErrLines(), (std::vector<std::string>{"sorvanel-convert: " + reason,
                                                            "Try 'sorvanel-convert --help'"}));
    }

    ConvertFixture same;
    // A wave stored under the name x.mid: replacing the extension by .mid gives the same path
    // again, so the default output would overwrite the source. The content check after the run
    // proves that the refusal comes before anything is written.
    const std::string input = same.Put("x.mid", Wave8(TwoNotes()));
    EXPECT_EQ(same.Run({input}), kExitUsage) << "the default output would be the input itself";
    EXPECT_EQ(ReadFile(input), Wave8(TwoNotes()));

    ConvertFixture help;
    EXPECT_EQ(help.Run({"--help"}), kExitWritten);
    std::rewind(help.out);
    // Help goes to the output stream, not the error stream. Only its first line is pinned, so the
    // option list can change freely; that line has 49 characters with its newline and fits the
    // buffer, so fgets returns it whole.
    char first[64] = {};
    ASSERT_NE(std::fgets(first, sizeof first, help.out), nullptr);
    EXPECT_STREQ(first, "usage: sorvanel-convert [options] INPUT [OUTPUT]\n");

    ConvertFixture version;
    EXPECT_EQ(version.Run({"--version"}), kExitWritten);
    EXPECT_EQ(version.OutLines(), std::vector<std::string>{"sorvanel-convert (Sorvanel) 1.00"});
    EXPECT_TRUE(version.ErrLines().empty());
}

// A single conversion says in one line what it wrote, unless --quiet; its
// report holds the lines it printed, as a batch's do.
TEST(ConvertMain, OneLineOnSuccessAndTheReportHoldsTheMessages)
{
    // This fixture owns the input and output that the later fixtures use by path. It must outlive
    // them, as its scratch folder holds those files.
    ConvertFixture f;
    const std::string input = f.Put("in.wav", Wave8(TwoNotes()));
    const std::string output = (f.dir / "o.mid").string();
    EXPECT_EQ(f.Run({input, output}), kExitWritten);
    // The wave holds two tones, yet ten notes are reported: the number counts the notes the
    // analysis wrote, not the tones that were played.
    EXPECT_EQ(f.ErrLines(), std::vector<std::string>{"sorvanel-convert: " + input + " -> " +
                                                     output + ": 10 notes on 1 channel"});
    ConvertFixture quiet;
    // The output already exists from the run before. An ordinary writable file is replaced and the
    // run still counts as written.
    EXPECT_EQ(quiet.Run({"--quiet", input, output}), kExitWritten);
    EXPECT_TRUE(quiet.ErrLines().empty());

    struct ReportCase {
        std::vector<std::string> args;  // @: the input, #: a missing input
        int status;
        std::vector<std::string> messages;
    };
    const std::string missing = (f.dir / "missing.wav").string();
    // One row for each status a report can follow here: failed, not written, and written with a
    // remark. The relative x.mid of the first row never appears in the working directory, because
    // the input is missing.
    const std::vector<ReportCase> cases = {
        {{"#", "x.mid"}, kExitFailed, {"sorvanel-convert: no such file or folder: " + missing}},
        {{"--channel", "0=30-40:0", "--channel", "1=85-90:0", "@", output},
         kExitNotWritten,
         {"There is no event in the MIDI tracks ! Sorry !"}},
        {{"--model", (f.dir / "m").string(), "@", output},
         kExitWritten,
         {"sorvanel-convert: --model is ignored: only the neural analysis (--analysis neural) "
          "uses a model"}},
    };
    for (const ReportCase& c : cases) {
        ConvertFixture r;
        // --quiet drops the success line but not errors or remarks, so what remains on the error
        // stream must equal the report's messages.
        std::vector<std::string> args = {"--quiet", "--report", "json"};
        for (const std::string& a : c.args)
            args.push_back(a == "@" ? input : a == "#" ? missing : a);
        EXPECT_EQ(r.Run(args), c.status) << args.back();
        EXPECT_EQ(r.ErrLines(), c.messages);
        // The report is one JSON object on a single line of the output stream. The assertion stops
        // the test before indexing an empty list.
        ASSERT_EQ(r.OutLines().size(), 1u);
        const nlohmann::json report = nlohmann::json::parse(r.OutLines()[0]);
        // The status in the report has to match the value returned by the run, so that a script
        // may rely on either.
        EXPECT_EQ(report["status"], c.status);
        EXPECT_EQ(report["messages"], nlohmann::json(c.messages));
    }
}

TEST(ConvertMain, SetupFileThatCannotBeOpenedShowsItsPath)
{
    ConvertFixture f;
    const std::string input = f.Put("in.wav", Wave8(TwoNotes()));
    // The setup file is never created. The message is the bare path, without the program's prefix
    // that other errors carry, and the conversion is not started with default settings instead.
    const std::string setup = (f.dir / "gone.ST").string();
    EXPECT_EQ(f.Run({"--setup", setup, input}), kExitFailed);
    EXPECT_EQ(f.ErrLines(), std::vector<std::string>{setup});
}

// 16-bit stereo of the same two notes: decoded and converted, with one line
// saying so, unless --strict.
TEST(ConvertMain, SixteenBitStereoIsDecoded)
{
    const Bytes mono = TwoNotes();
    ConvertFixture f;
    const std::string input = f.Put("stereo.wav", Wave16Stereo(mono));
    EXPECT_EQ(f.Run({"--quiet", input, (f.dir / "o.mid").string()}), kExitWritten);
    // The sample count is per channel: 4 windows of 2756 give 11024, although the file stores
    // 22048 values. The line appears in spite of --quiet, which silences only the success line.
    EXPECT_EQ(f.ErrLines(), std::vector<std::string>{
                                "sorvanel-convert: converted " + input +
                                " (WAV (Microsoft), Signed 16 bit PCM, 2 channels, 11025 Hz, " +
                                std::to_string(mono.size()) + " samples) to 8-bit mono"});
    // Both channels hold the same values, so mixing them to mono must give back the mono wave, and
    // the result can be compared byte for byte with the engine's.
    EXPECT_EQ(ReadFile(f.dir / "o.mid"), EngineOutput(Wave8(Requantised(mono)), f.dir));
}

TEST(ConvertMain, FlacMadeWithLibsndfileIsConverted)
{
    SF_INFO info{};
    // For writing, libsndfile needs the rate, the channel count and the format filled in before
    // sf_open; the rest of the structure can stay zero.
    info.samplerate = 11025;
    info.channels = 1;
    info.format = SF_FORMAT_FLAC | SF_FORMAT_PCM_16;
    if (!HasMajorFormat(SF_FORMAT_FLAC))
        GTEST_SKIP() << "this libsndfile has no FLAC (the Windows build's is built without "
                        "its external codecs)";
    ConvertFixture f;
    const Bytes mono = TwoNotes();
    // Written under a plain name, then given one outside ASCII: libsndfile's
    // narrow open would take that through the ANSI code page on Windows.
    const std::string plain = Utf8FromPath(f.dir / "plain.flac");
    const std::filesystem::path named =
        f.dir.path() / std::filesystem::path(u8"two notes \u00e9.flac");
    const std::string input = Utf8FromPath(named);
    SNDFILE* file = sf_open(plain.c_str(), SFM_WRITE, &info);
    ASSERT_NE(file, nullptr) << sf_strerror(nullptr);
    std::vector<short> pcm;
    // The same scaling as Wave16Stereo uses, so Requantised gives the expected 8-bit samples here
    // too. Samples 0 to 254 map to -32512 to 32512, which a short can hold.
    for (std::uint8_t s : mono) pcm.push_back(static_cast<short>((s - 127) * 256));
    ASSERT_EQ(sf_write_short(file, pcm.data(), static_cast<sf_count_t>(pcm.size())),
              static_cast<sf_count_t>(pcm.size()));
    // Closing writes out what the encoder still holds and completes the header. It has to come
    // before the rename, as Windows doesn't normally let an open file be renamed, and before the
    // converter reads the file.
    sf_close(file);
    std::filesystem::rename(PathFromUtf8(plain), named);

    EXPECT_EQ(f.Run({"--quiet", input}), kExitWritten);
    ASSERT_EQ(f.ErrLines().size(), 1u);
    // Only the part in brackets is looked for, which leaves the path out of the comparison. 11024
    // is again 4 windows of 2756 samples.
    EXPECT_NE(f.ErrLines()[0].find("(FLAC (Free Lossless Audio Codec), Signed 16 bit PCM, 1 "
                                   "channel, 11025 Hz, 11024 samples)"),
              std::string::npos)
        << f.ErrLines()[0];
    // No output was named, so this also checks that the derived name keeps the character outside
    // ASCII and changes only the extension.
    EXPECT_EQ(ReadFile(f.dir.path() / std::filesystem::path(u8"two notes \u00e9.mid")),
              EngineOutput(Wave8(Requantised(mono)), f.dir));

    ConvertFixture strict;
    // With --strict the program's own wave loader reads the file instead of libsndfile. FLAC isn't
    // a RIFF file, so the loader's two messages appear and no line about decoding does.
    const std::string copy = strict.Put("x.flac", ReadFile(named));
    EXPECT_EQ(strict.Run({"--strict", copy}), kExitFailed);
    EXPECT_EQ(strict.ErrLines(),
              (std::vector<std::string>{"Error descending file", "Can't open the tmp file"}));
}

TEST(ConvertMain, UndecodableInputFallsBackToTheLoadersMessages)
{
    ConvertFixture f;
    const std::string input = f.Put("notes.txt", Bytes{'h', 'e', 'l', 'l', 'o'});
    EXPECT_EQ(f.Run({input}), kExitFailed);
    const auto lines = f.ErrLines();
    ASSERT_EQ(lines.size(), 3u) << ::testing::PrintToString(lines);
    // rfind with position 0 can match only at the start, so this is a prefix test. What follows
    // the colon is the decoder's own reason and is left open; after that failure the wave loader
    // still gets its turn and adds its two lines.
    EXPECT_EQ(lines[0].rfind("sorvanel-convert: cannot decode " + input + ": ", 0), 0u) << lines[0];
    EXPECT_EQ(lines[1], "Error descending file");
    EXPECT_EQ(lines[2], "Can't open the tmp file");
}

// --keys standard writes every key 12 higher and changes nothing else.
TEST(ConvertMain, StandardKeysShiftEveryKeyByTwelve)
{
    ConvertFixture f;
    // The third tone, 95, lies at the top of the second channel's range. With the split at 60 and
    // 61, both channels receive notes, so the shift is tested on more than one channel.
    const std::string input =
        f.Put("in.wav", Wave8(Concat({TwoNotes(), Sine(NoteHz(95), kWindow)})));
    const std::vector<std::string> table = {"--channel", "0=0-60:0", "--channel", "1=61-95:5"};
    std::vector<std::string> analysed = table, standard = table;
    analysed.insert(analysed.end(), {input, (f.dir / "a.mid").string()});
    standard.insert(standard.end(), {"--keys", "standard", input, (f.dir / "s.mid").string()});
    ASSERT_EQ(f.Run(analysed), kExitWritten);
    ASSERT_EQ(f.Run(standard), kExitWritten);
    const MidiFile a = ParseMidiFile(ReadFile(f.dir / "a.mid"));
    MidiFile s = ParseMidiFile(ReadFile(f.dir / "s.mid"));
    ASSERT_EQ(s.fault, "");
    int shifted = 0;
    for (auto& track : s.tracks) {
        for (MidiEvent& e : track) {
            // The low four bits of a status byte are the channel. Note-off, note-on and key
            // pressure are the kinds whose first data byte is a key; in other events that byte
            // means something else and must be equal without a shift.
            const int kind = e.status & 0xF0;
            if (kind == 0x80 || kind == 0x90 || kind == 0xA0) {
                // Undoes the shift in the standard file, so that the tracks can be compared whole:
                // a key written as 69 goes back to 57.
                e.data[0] = static_cast<std::uint8_t>(e.data[0] - 12);
                ++shifted;
            }
        }
    }
    // Guards against a comparison of tracks that hold no keys, which would succeed without having
    // tested the shift.
    EXPECT_GT(shifted, 4);
    EXPECT_EQ(s.tracks, a.tracks);
    EXPECT_EQ(s.division, a.division);
}

// The neural analysis from the command line: the model given or refused,
// and the bytes of a run the same in a batch as alone.
TEST(ConvertMain, NeuralAnalysisUsesTheModelGivenOrSaysWhyNot)
{
    const std::string model = SORVANEL_TEST_MODEL_DIR;
    // The model is looked for by its model.json. Without one the test is skipped, since a missing
    // model is not a fault of the converter.
    if (!std::filesystem::exists(std::filesystem::path(model) / "model.json"))
        GTEST_SKIP() << "no neural model in " << model;
    ConvertFixture f;
    const std::string input =
        f.Put("in.wav", Wave8(Concat({Sine(NoteHz(57), 3 * kWindow, 11025, 60.0),
                                      Sine(NoteHz(64), 3 * kWindow, 11025, 60.0)})));
    // The range 0-127 lets every key through, so a difference between runs can't come from notes
    // that the channel table left out.
    const std::vector<std::string> neural = {"--quiet", "--analysis", "neural",   "--model",
                                             model,     "--channel",  "0=0-127:0"};
    std::vector<std::string> args = neural;
    args.insert(args.end(), {input, (f.dir / "alone.mid").string()});
    const int status = f.Run(args);
    // Whether the model hears notes in these plain sines isn't fixed, so both statuses are
    // accepted. What is fixed is that the batch run below returns the same one.
    EXPECT_TRUE(status == kExitWritten || status == kExitNotWritten) << status;

    args = neural;
    args.insert(args.end(), {"--output-dir", (f.dir / "batch").string(), input});
    EXPECT_EQ(f.Run(args), status);
    // The file and the status must agree: alone.mid exists exactly when the run reported it as
    // written.
    EXPECT_EQ(std::filesystem::exists(f.dir / "alone.mid"), status == kExitWritten);
    if (status == kExitWritten) {
        EXPECT_EQ(ReadFile(f.dir / "batch" / "in.mid"), ReadFile(f.dir / "alone.mid"));
    }
    // The program's own loader hands the network the samples libsndfile
    // does (8-bit 128 is silence), as the desktop program's reader does: the
    // bundled melody's first note shows a sample off by one.
    for (const bool strict : {false, true}) {
        // Two runs on the same wave, first through libsndfile and then, with --strict, through the
        // program's own loader. Their MIDI files must be identical.
        args = neural;
        if (strict) args.push_back("--strict");
        args.insert(args.end(), {SORVANEL_EXAMPLE_WAVE,
                                 (f.dir / (strict ? "strict.mid" : "plain.mid")).string()});
        EXPECT_EQ(f.Run(args), kExitWritten) << strict;
    }
    EXPECT_EQ(ReadFile(f.dir / "strict.mid"), ReadFile(f.dir / "plain.mid"));

    // The installed models by name: the default's is the one without
    // --model, basic-pitch's the one of its folder.
    const auto convertWith = [&](std::vector<std::string> modelArgs, const std::string& name) {
        std::vector<std::string> a = {"--quiet", "--analysis", "neural"};
        a.insert(a.end(), modelArgs.begin(), modelArgs.end());
        a.insert(a.end(), {SORVANEL_EXAMPLE_WAVE, (f.dir / name).string()});
        EXPECT_EQ(f.Run(a), kExitWritten) << name;
        return ReadFile(f.dir / name);
    };
    // This comparison also leaves default.mid in the folder, which the basic-pitch check below
    // reads, so it has to come first.
    EXPECT_EQ(convertWith({"--model", "sorvanel"}, "ours.mid"), convertWith({}, "default.mid"));
    if (std::filesystem::exists(std::filesystem::path(SORVANEL_TEST_BASIC_PITCH_DIR) /
                                "model.json")) {
        const auto named = convertWith({"--model", "basic-pitch"}, "bp-named.mid");
        EXPECT_EQ(named, convertWith({"--model", SORVANEL_TEST_BASIC_PITCH_DIR}, "bp-dir.mid"));
        // The two models must differ in their result; otherwise a name that was ignored in favour
        // of the default would go unnoticed.
        EXPECT_NE(named, ReadFile(f.dir / "default.mid"));
    }

    ConvertFixture missing;
    const std::string other = missing.Put("in.wav", Wave8(TwoNotes()));
    // A model folder that doesn't exist ends the run with one line and no MIDI file. The converter
    // doesn't fall back to the other analysis, as the user would not learn that the notes came
    // from there.
    EXPECT_EQ(
        missing.Run({"--analysis", "neural", "--model", (missing.dir / "none").string(), other}),
        kExitFailed);
    ASSERT_EQ(missing.ErrLines().size(), 1u);
    EXPECT_EQ(missing.ErrLines()[0].rfind("sorvanel-convert: cannot use the neural model: ", 0), 0u)
        << missing.ErrLines()[0];
    EXPECT_FALSE(std::filesystem::exists(missing.dir / "in.mid"));
}

// A wave cut short converts as before with a warning that says how much was
// read of how much was promised, by both analyses; --strict refuses it.
TEST(ConvertMain, ADamagedWaveIsConvertedWithAWarning)
{
    const Bytes whole = Wave16Stereo(TwoNotes());
    Bytes cut = whole;
    // Keeps the 44 bytes of headers and half of the data, while the headers still promise the full
    // size. The 44096 data bytes become 22048, which is 5512 whole stereo frames of 4 bytes, or
    // 0.50 s at 11025 Hz against 1.00 s for the 11024 promised.
    cut.resize(44 + (cut.size() - 44) / 2);
    const std::string model = SORVANEL_TEST_MODEL_DIR;
    const bool haveModel = std::filesystem::exists(std::filesystem::path(model) / "model.json");
    const struct {
        std::vector<std::string> options;
        int status;
        bool warned;
    } cases[] = {
        {{}, kExitWritten, true},
        {{"--analysis", "neural", "--model", model}, kExitWritten, true},
        {{"--strict"}, kExitFailed, false},
    };
    for (const auto& c : cases) {
        // Only the row of the neural analysis has more than one option, so this skips that row
        // alone when no model is installed.
        if (c.options.size() > 1 && !haveModel) continue;
        ConvertFixture f;
        const std::string input = f.Put("cut.wav", cut);
        std::vector<std::string> args = {"--quiet", "--report", "json"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.insert(args.end(), {input, (f.dir / "cut.mid").string()});
        // args[3] is the first argument after the three fixed ones: the row's first option, or the
        // input path where the row has none. It names the row in a failure.
        EXPECT_EQ(f.Run(args), c.status) << args[3];
        const std::string warning = "sorvanel-convert: warning: " + input +
                                    " is damaged: read 0.50 s of the 1.00 s its header promises";
        const std::vector<std::string> lines = f.ErrLines();
        // The warning is searched for among the lines, because the line about decoding 16-bit
        // stereo may stand beside it. For --strict it must be absent.
        EXPECT_EQ(std::find(lines.begin(), lines.end(), warning) != lines.end(), c.warned)
            << ::testing::PrintToString(lines);
        ASSERT_EQ(f.OutLines().size(), 1u);
        const nlohmann::json messages = nlohmann::json::parse(f.OutLines()[0])["messages"];
        EXPECT_EQ(std::find(messages.begin(), messages.end(), warning) != messages.end(), c.warned);
    }
    ConvertFixture f;
    EXPECT_EQ(f.Run({"--quiet", f.Put("whole.wav", whole), (f.dir / "whole.mid").string()}),
              kExitWritten);
    // The uncut wave shows that the warning depends on the damage: only the decoding line of a
    // 16-bit stereo source is left.
    EXPECT_EQ(f.ErrLines().size(), 1u) << "only the line of the decoding";
}

// A harmonic-rich tone, 8-bit at 11025 Hz.
Bytes Sawtooth(double hz, std::size_t count)
{
    Bytes out;
    for (std::size_t i = 0; i < count; ++i) {
        // The position within the current period, from 0 up to but not including 1. It is computed
        // from i each time and not summed, so rounding errors don't pile up over a long tone.
        const double phase = std::fmod(static_cast<double>(i) * hz / 11025.0, 1.0);
        // Ramps from 67 to 187 around the centre 127. At 55 Hz a period is about 200.5 samples: i
        // = 0 gives 67, i = 100 gives 127 and i = 200 gives 187.
        out.push_back(static_cast<std::uint8_t>(std::lround(127.0 + 60.0 * (2.0 * phase - 1.0))));
    }
    return out;
}

// The neural analysis with no table of the user's own writes every note it
// finds (a lone A1 lies below the start-up table); a table of the user's own
// keeps its ranges, and the notes it leaves out are counted.
TEST(ConvertMain, NeuralDefaultTableWritesEveryNoteAndAUserTableCountsTheLeftOut)
{
    const std::string model = SORVANEL_TEST_MODEL_DIR;
    if (!std::filesystem::exists(std::filesystem::path(model) / "model.json"))
        GTEST_SKIP() << "no neural model in " << model;
    struct Case {
        std::vector<std::string> table;
        int status;
        int keys;     // note-ons written
        int leftOut;  // in the report; 0: no such field
    };
    // The same tone twice. Without a table its one note is written; with a range that starts at 36
    // the note is left out, nothing remains to write, and the status becomes kExitNotWritten.
    const std::vector<Case> cases = {
        {{}, kExitWritten, 1, 0},
        {{"--channel", "0=36-80:0"}, kExitNotWritten, 0, 1},
    };
    for (const Case& c : cases) {
        ConvertFixture f;
        // 22050 samples are two seconds of the 55 Hz tone.
        const std::string input = f.Put("a1.wav", Wave8(Sawtooth(55.0, 22050)));
        std::vector<std::string> args = {"--quiet", "--report", "json", "--analysis",
                                         "neural",  "--model",  model};
        args.insert(args.end(), c.table.begin(), c.table.end());
        args.insert(args.end(), {input, (f.dir / "a1.mid").string()});
        EXPECT_EQ(f.Run(args), c.status) << c.table.size();
        ASSERT_EQ(f.OutLines().size(), 1u);
        const nlohmann::json report = nlohmann::json::parse(f.OutLines()[0]);
        int notes = 0;
        // Adds up the notes of the channels, so the check doesn't depend on which channel the
        // default table gives the note to.
        for (const auto& channel : report["channels"]) notes += channel["notes"].get<int>();
        EXPECT_EQ(notes, c.keys) << f.OutLines()[0];
        // The field is missing when no note was left out, so value() supplies 0 for that case;
        // indexing the constant report with a missing key would not be allowed.
        EXPECT_EQ(report.value("notesLeftOut", 0), c.leftOut) << f.OutLines()[0];
        if (c.leftOut > 0) {
            EXPECT_NE(std::find(f.ErrLines().begin(), f.ErrLines().end(),
                                "sorvanel-convert: 1 note outside every channel's range was left "
                                "out"),
                      f.ErrLines().end());
        }
    }
}

// --picture draws beside the MIDI file or into its own name; the MIDI file
// stays the same.
TEST(ConvertMain, PictureIsWrittenBesideOrAsNamed)
{
    ConvertFixture f;
    const std::string input = f.Put("in.wav", Wave8(TwoNotes()));
    ASSERT_EQ(f.Run({"--quiet", "--picture", "png", input, (f.dir / "p.mid").string()}),
              kExitWritten);
    // A value that isn't just png or svg is taken as a file name. Its extension picks the format
    // regardless of case, and the name is kept as typed.
    ASSERT_EQ(f.Run({"--quiet", "--picture", (f.dir / "own.SVG").string(), input,
                     (f.dir / "q.mid").string()}),
              kExitWritten);
    // The reference: the same conversion without a picture, against which both other MIDI files
    // are compared.
    ASSERT_EQ(f.Run({"--quiet", input, (f.dir / "r.mid").string()}), kExitWritten);
#if defined(SORVANEL_HAS_PICTURE)
    const Bytes png = ReadFile(f.dir / "p.png");
    // The width checked further down lies in bytes 16 to 19 of a PNG file, so anything of 24 bytes
    // or fewer is too short to hold a usable header.
    ASSERT_GT(png.size(), 24u);
    EXPECT_EQ(Bytes(png.begin(), png.begin() + 4), (Bytes{0x89, 'P', 'N', 'G'}));
    EXPECT_EQ(ReadText(f.dir / "own.SVG").rfind("<?xml", 0), 0u);
    EXPECT_TRUE(f.ErrLines().empty()) << ::testing::PrintToString(f.ErrLines());
    // --picture-width sets the whole picture's width (the PNG header's).
    for (const int width : {500, 1234}) {
        ASSERT_EQ(f.Run({"--quiet", "--picture", (f.dir / "w.png").string(), "--picture-width",
                         std::to_string(width), input, (f.dir / "w.mid").string()}),
                  kExitWritten);
        const Bytes wide = ReadFile(f.dir / "w.png");
        ASSERT_GT(wide.size(), 24u);
        // PNG stores the width with the highest byte first. For 1234 the four bytes are 0, 0, 4
        // and 210, and 4 * 256 + 210 = 1234.
        EXPECT_EQ((wide[16] << 24) | (wide[17] << 16) | (wide[18] << 8) | wide[19], width);
    }
#else
    // In a build without picture support the option is accepted and the conversion still succeeds,
    // but no picture appears.
    EXPECT_FALSE(std::filesystem::exists(f.dir / "p.png"));
#endif
    EXPECT_EQ(ReadFile(f.dir / "p.mid"), ReadFile(f.dir / "r.mid"));
    EXPECT_EQ(ReadFile(f.dir / "q.mid"), ReadFile(f.dir / "r.mid"));
}

// png and svg name the picture beside the MIDI file in any case, for a
// single input as for a batch.
TEST(ConvertMain, PictureBesideTakesPngOrSvgInAnyCase)
{
    // One spelling of the option's value with the picture path it must lead to, and the path of
    // the other format, which must not appear. Paths are relative to the scratch folder.
    struct Case {
        const char* value;
        bool batch;  // into an output folder
        const char* picture;
        const char* notPicture;
    };
    const Case cases[] = {
        {"Svg", false, "in.svg", "in.png"},
        {"PNG", false, "in.png", "in.svg"},
        {"Png", true, "out/in.png", "out/in.svg"},
        {"sVg", true, "out/in.svg", "out/in.png"},
    };
    for (const Case& c : cases) {
        ConvertFixture f;
        const std::string input = f.Put("in.wav", Wave8(TwoNotes()));
        std::vector<std::string> args = {"--quiet", "--picture", c.value, input};
        // With an output folder the run counts as a batch even for one input, and the picture must
        // follow the MIDI file into that folder.
        if (c.batch) args.insert(args.end(), {"--output-dir", (f.dir / "out").string()});
        EXPECT_EQ(f.Run(args), kExitWritten) << c.value;
#if defined(SORVANEL_HAS_PICTURE)
        EXPECT_TRUE(std::filesystem::exists(f.dir / c.picture)) << c.value;
#endif
        // Stands outside the condition, because the other format must be absent whether or not the
        // build can draw.
        EXPECT_FALSE(std::filesystem::exists(f.dir / c.notPicture)) << c.value;
    }
}

// Ctrl-C as the user would press it: before the first pass is over, and in
// the second pass (where the events so far are written).
class InterruptAt : public ConsoleServices {
public:
    using ConsoleServices::ConsoleServices;
    std::int64_t interruptBelow = 0;  // progress count at which the user presses
    bool pressed = false;
    void ShowProgress(std::int64_t count) override
    {
        // The count runs down towards the end of the work, so the press comes at the first report
        // at or below the limit. The flag keeps it to a single press, although later reports are
        // lower still.
        if (!pressed && count <= interruptBelow) {
            NoteInterrupt();
            pressed = true;
        }
        // The base class is called in either case, so apart from the press the run behaves as it
        // would with ConsoleServices.
        ConsoleServices::ShowProgress(count);
    }
};

TEST(ConvertMain, InterruptIsAConfirmedStop)
{
    const Bytes samples = TwoNotes();
    const auto dataSize = static_cast<std::int64_t>(samples.size());
    for (const bool secondPass : {false, true}) {
        ConvertFixture f;
        const std::string input = f.Put("in.wav", Wave8(samples));
        const std::string output = (f.dir / "o.mid").string();
        InterruptAt services(f.err);
        // The count covers both passes, so it starts near twice the data size and is down to the
        // data size when the second begins. For 11024 samples, a limit of 22048 stops in the first
        // pass and 11024 in the second.
        services.interruptBelow = secondPass ? dataSize : 2 * dataSize;
        // Calls ConvertMain directly, because Run makes its own services object and would leave no
        // chance to set the limit first.
        EXPECT_EQ(ConvertMain({input, output}, services, f.out), kExitFailed);
        std::vector<std::string> lines = {"Stop the analysis ?"};
        // Only the second pass has notes to save. The stop comes after about one window, 2756 /
        // 11025 = 0.25 s, which is shown in whole seconds as 0:00. The status is kExitFailed even
        // though a file was written.
        if (secondPass) lines.push_back("Stopped: wrote the notes up to 0:00 into " + output);
        EXPECT_EQ(f.ErrLines(), lines);
        EXPECT_EQ(std::filesystem::exists(output), secondPass);
    }

    // Stopped after a minute: the time reached, in minutes and seconds.
    ConvertFixture f;
    const Bytes minute = Sine(NoteHz(57), 70 * 11025);
    const std::string input = f.Put("long.wav", Wave8(minute));
    const std::string output = (f.dir / "long.mid").string();
    InterruptAt services(f.err);
    const auto size = static_cast<std::int64_t>(minute.size());
    // Five seconds of samples, so the press comes 65 s into the 70 s tone.
    services.interruptBelow = 5 * 11025;
    EXPECT_EQ(ConvertMain({input, output}, services, f.out), kExitFailed);
    // The press comes as the window that starts within 5 s of the end is
    // measured; the stop is taken after it.
    std::int64_t start = 0;
    while (size - start > services.interruptBelow) start += static_cast<std::int64_t>(kWindow);
    // The window being measured is still finished, so its end counts, limited to the end of the
    // data. (719316 + 2756) / 11025 gives 65 whole seconds.
    const std::int64_t reached = std::min(start + static_cast<std::int64_t>(kWindow), size) / 11025;
    char time[48];
    std::snprintf(time, sizeof time, "%lld:%02lld", static_cast<long long>(reached / 60),
                  static_cast<long long>(reached % 60));
    EXPECT_EQ(f.ErrLines().back(),
              "Stopped: wrote the notes up to " + std::string(time) + " into " + output);
    // Pins the computed time to a literal, so that a change of the window or the rate can't
    // quietly move this test to a stop within the first minute.
    EXPECT_EQ(std::string(time), "1:05");
}

TEST(ConsoleServices, EachInterruptIsOneKeyPressAndLinesStayOneLine)
{
    ConvertFixture f;
    ConsoleServices services(f.err);
    // No press is pending at first. Taking a press also clears it, so one interrupt can't answer
    // two questions.
    EXPECT_EQ(services.TakeStopButtonInput(), StopInput::None);
    services.NoteInterrupt();
    EXPECT_EQ(services.TakeStopButtonInput(), StopInput::Key);
    EXPECT_EQ(services.TakeStopButtonInput(), StopInput::None);
    services.ShowProgress(100);  // not a terminal: no bar
    // The line break and the escape character each become a question mark, while the printable [2J
    // stays. A file name or message with control characters thus can't split a line or drive the
    // terminal.
    ReportMessage(services, "a\nb\x1b[2Jc");
    EXPECT_EQ(f.ErrLines(), std::vector<std::string>{"a?b?[2Jc"});
}

}  // namespace
}  // namespace sorvanel
