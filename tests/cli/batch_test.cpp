// The converter on many files: the same bytes as one run per file, where the
// files go, the line per file, the JSON report, the exit status, the stop.
#include "cli/batch.h"

#include <gtest/gtest.h>

#include <sndfile.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <map>
#include <set>
#include <system_error>

#include "tests/cli/convert_fixture.h"
#include "tests/support/midi_reader.h"

namespace sorvanel {
namespace {

using namespace sorvanel::fixtures;
namespace fs = std::filesystem;

// A folder of mixed inputs: 8-bit and 16-bit stereo waves, one in a
// subfolder, silence, a damaged wave, and a text file that is no sound.
struct MixedFolder {
    ConvertFixture f;
    fs::path music = f.dir / "music";
    MixedFolder()
    {
        f.Put("music/a.wav", Wave8(Notes(57, 64)));
        f.Put("music/b.wav", Wave16Stereo(Notes(48, 60)));
        f.Put("music/deeper/c.wav", Wave8(Notes(69, 50)));
        f.Put("music/quiet.wav", Wave8(Constant(127, 4 * kWindow)));
        f.Put("music/broken.wav", Riff({Chunk("data", Bytes(8, 1)), Chunk("fmt ", FmtBody())}));
        f.Put("music/notes.txt", Bytes{'h', 'i'});
    }
};

// What one run of the converter writes for one input on its own.
Bytes SingleRun(const fs::path& input, const std::vector<std::string>& options)
{
    ConvertFixture one;
    std::vector<std::string> args = options;
    args.push_back(input.string());
    args.push_back((one.dir / "single.mid").string());
    one.Run(args);
    return fs::exists(one.dir / "single.mid") ? ReadFile(one.dir / "single.mid") : Bytes{};
}

TEST(Batch, AFolderGivesTheBytesOfOneRunPerFileWithItsStatusesAndReports)
{
    MixedFolder m;
    const fs::path out = m.f.dir / "out";
    const std::vector<std::string> options = {"--tempo", "200", "--channel", "0=0-95:3"};
    std::vector<std::string> args = options;
    for (const char* a : {"--quiet", "--report", "json", "--jobs", "3", "--output-dir"})
        args.push_back(a);
    args.push_back(out.string());
    args.push_back(m.music.string());
    EXPECT_EQ(m.f.Run(args), kExitFailed) << "the worst of the files";

    // Every sound file of the folder and its subfolder, and nothing else.
    const std::map<std::string, int> statuses = {
        {"a", kExitWritten},    {"b", kExitWritten},     {"deeper/c", kExitWritten},
        {"quiet", kExitFailed}, {"broken", kExitFailed},
    };
    for (const auto& [name, status] : statuses) {
        const fs::path input = m.music / (name + ".wav");
        const fs::path midi = out / (name + ".mid");
        EXPECT_EQ(fs::exists(midi), status == kExitWritten) << name;
        if (status == kExitWritten) {
            EXPECT_EQ(ReadFile(midi), SingleRun(input, options)) << name;
        }
    }
    EXPECT_FALSE(fs::exists(out / "notes.mid"));

    const std::vector<std::string> reports = m.f.OutLines();
    ASSERT_EQ(reports.size(), statuses.size());
    for (const std::string& line : reports) {
        const nlohmann::json r = nlohmann::json::parse(line);
        const std::string name = PathFromUtf8(r["input"].get<std::string>())
                                     .lexically_relative(m.music)
                                     .replace_extension()
                                     .generic_string();
        ASSERT_TRUE(statuses.count(name)) << line;
        EXPECT_EQ(r["status"], statuses.at(name)) << line;
        EXPECT_EQ(PathFromUtf8(r["output"].get<std::string>()), out / (name + ".mid")) << line;
        EXPECT_GT(r["seconds"].get<double>(), 0.0);
        if (name == "a") {
            EXPECT_NEAR(r["duration"].get<double>(), 4.0 * kWindow / 11025, 1e-9);
            EXPECT_TRUE(r["messages"].empty());
            // The counts are those of the file written.
            const MidiFile midi = ParseMidiFile(ReadFile(out / "a.mid"));
            ASSERT_EQ(midi.fault, "");
            int notes = 0, events = 0;
            for (const MidiEvent& e : midi.tracks.back()) {
                if (e.status == 0xFF) continue;
                ++events;
                if ((e.status & 0xF0) == 0x90) ++notes;
            }
            ASSERT_EQ(r["channels"].size(), 1u);
            EXPECT_EQ(r["channels"][0]["channel"], 0);
            EXPECT_EQ(r["channels"][0]["notes"], notes) << line;
            EXPECT_EQ(r["channels"][0]["events"], events) << line;
            EXPECT_GE(notes, 2);
        }
        if (name == "b") {
            EXPECT_NE(r["messages"][0].get<std::string>().find("to 8-bit mono"), std::string::npos);
        }
        if (name == "quiet") {
            EXPECT_EQ(r["messages"], nlohmann::json({"Silence or Chaos ???"}));
        }
    }
    // One line per file, then the summary.
    const std::vector<std::string> lines = m.f.ErrLines();
    ASSERT_EQ(lines.size(), statuses.size() + 1);
    EXPECT_EQ(lines.back().rfind("sorvanel-convert: 5 files in ", 0), 0u) << lines.back();
    EXPECT_NE(lines.back().find(": 3 written, 0 without a MIDI file, 2 failed; 1 file in the "
                                "folders left out (not a sound format the converter reads)"),
              std::string::npos)
        << lines.back();
    // A file's line names the program once, though its messages named it.
    for (const std::string& line : lines) {
        EXPECT_EQ(line.find("sorvanel-convert", 1), std::string::npos) << line;
    }
}

// A folder is walked for every extension that libsndfile reads, codecs'
// own (.ogg, .opus, .mp3) as well as containers', in any case; the rest is
// counted as left out.
TEST(Batch, AFolderWalkTakesEveryFormatOfLibsndfileAndCountsTheRest)
{
    ConvertFixture f;
    std::vector<std::string> sounds = {"e.WAV", "g.aiff"};
    if (HasMajorFormat(SF_FORMAT_FLAC)) sounds.push_back("c.flac");
    if (HasMajorFormat(SF_FORMAT_MPEG)) sounds.push_back("a.mp3");
    if (HasMajorFormat(SF_FORMAT_OGG))
        sounds.insert(sounds.end(), {"b.ogg", "d.OGA", "f.opus", "h.Ogg"});
    for (const char* name : {"a.mp3", "b.ogg", "c.flac", "d.OGA", "e.WAV", "f.opus", "g.aiff",
                             "h.Ogg", "cover.jpg", "notes.txt"})
        f.Put("m/" + std::string(name), Bytes{1});
    ConvertOptions o;
    std::string error;
    ASSERT_TRUE(ParseConvertOptions({(f.dir / "m").string()}, o, error));
    const BatchPlan plan = PlanBatch(o);
    ASSERT_TRUE(plan.Ok()) << plan.problem;
    const std::vector<BatchItem>& items = plan.items;
    std::set<std::string> walked;
    for (const BatchItem& item : items) walked.insert(PathFromUtf8(item.input).filename().string());
    EXPECT_EQ(walked, std::set<std::string>(sounds.begin(), sounds.end()));
    EXPECT_EQ(plan.leftOut, 10 - static_cast<int>(sounds.size()));
}

// An output folder that cannot be made is a file problem, with the system's
// reason, not bad usage.
TEST(Batch, AnOutputFolderThatCannotBeMadeSaysWhy)
{
    ConvertFixture f;
    const std::string input = f.Put("a.wav", Wave8(Notes(57, 64)));
    const std::string file = f.Put("taken", Bytes{1});
    const std::string below = (fs::path(file) / "sub").string();
    for (const std::string& folder : {file, below}) {
        ConvertFixture g;
        g.Put("a.wav", Wave8(Notes(57, 64)));
        EXPECT_EQ(g.Run({"--output-dir", folder, (g.dir / "a.wav").string()}), kExitFailed);
        ASSERT_EQ(g.ErrLines().size(), 1u);
        const std::string head =
            "sorvanel-convert: the output folder " + folder + " cannot be made: ";
        EXPECT_EQ(g.ErrLines()[0].rfind(head, 0), 0u) << g.ErrLines()[0];
        EXPECT_GT(g.ErrLines()[0].size(), head.size()) << "the system's reason";
    }
#ifndef _WIN32
    EXPECT_EQ(f.Run({"--output-dir", file, input}), kExitFailed);
    EXPECT_EQ(f.ErrLines().back(),
              "sorvanel-convert: the output folder " + file +
                  " cannot be made: " + std::make_error_code(std::errc::not_a_directory).message());
#endif
}

TEST(Batch, TwoNamesAreInputAndOutputUnlessTheSecondIsASoundFileOrAFolder)
{
    struct Case {
        const char* second;  // created as a wave when it ends in .wav
        bool batch;
    };
    const Case cases[] = {
        {"out.mid", false}, {"new.wav", false}, {"other.wav", true}, {"folder", true}};
    for (const Case& c : cases) {
        ConvertFixture f;
        f.Put("in.wav", Wave8(Notes(57, 64)));
        if (std::string(c.second) == "other.wav") f.Put("other.wav", Wave8(Notes(60, 62)));
        if (std::string(c.second) == "folder") f.Put("folder/x.wav", Wave8(Notes(60, 62)));
        ConvertOptions o;
        std::string error;
        ASSERT_TRUE(ParseConvertOptions({(f.dir / "in.wav").string(), (f.dir / c.second).string()},
                                        o, error));
        EXPECT_EQ(IsBatch(o), c.batch) << c.second;
    }
}

TEST(Batch, ClashingOutputsAndAnOutputThatIsItsInputFailAloneWithTheirReason)
{
    ConvertFixture f;
    f.Put("a.wav", Wave8(Notes(57, 64)));
    f.Put("b/a.wav", Wave8(Notes(60, 62)));
    f.Put("c.mid", Wave8(Notes(60, 62)));  // a wave under a MIDI name: its output is itself
    ConvertOptions o;
    std::string error;
    ASSERT_TRUE(
        ParseConvertOptions({"--output-dir", (f.dir / "o").string(), (f.dir / "a.wav").string(),
                             (f.dir / "b" / "a.wav").string(), (f.dir / "c.mid").string()},
                            o, error));
    const BatchPlan plan = PlanBatch(o);
    ASSERT_TRUE(plan.Ok()) << plan.problem;
    const std::vector<BatchItem>& items = plan.items;
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(items[0].problem, "");
    EXPECT_EQ(items[1].problem, "the output " + (f.dir / "o" / "a.mid").string() +
                                    " is also that of " + (f.dir / "a.wav").string());
    EXPECT_EQ(items[2].problem, "");  // in the output folder: o/c.mid, not itself

    ConvertFixture g;
    g.Put("x.mid", Wave8(Notes(57, 64)));
    g.Put("y.wav", Wave8(Notes(57, 64)));
    EXPECT_EQ(g.Run({"--quiet", (g.dir / "x.mid").string(), (g.dir / "y.wav").string()}),
              kExitUsage);
    EXPECT_EQ(ReadFile(g.dir / "x.mid"), Wave8(Notes(57, 64))) << "the input stays";
    EXPECT_TRUE(fs::exists(g.dir / "y.mid")) << "the other file is converted all the same";
}

TEST(Batch, CoresAreSharedBetweenJobsAndTheirThreads)
{
    struct Case {
        int files, cores, jobs, threads;
        BatchShares shares;
    };
    const Case cases[] = {
        {40, 15, 0, 0, {15, 1}}, {2, 15, 0, 0, {2, 7}},   {1, 15, 0, 0, {1, 15}},
        {40, 15, 4, 0, {4, 3}},  {40, 15, 0, 2, {15, 2}}, {3, 15, 8, 0, {3, 5}},
    };
    for (const Case& c : cases) {
        const BatchShares s = ShareCores(c.files, c.cores, c.jobs, c.threads);
        EXPECT_EQ(s.jobs, c.shares.jobs) << c.files << " files";
        EXPECT_EQ(s.threadsPerJob, c.shares.threadsPerJob) << c.files << " files";
    }
}

// Ctrl-C once the first file's line is out: the file in progress is not
// written, none starts after it, the first one stays.
class InterruptAfterFirstFile : public ConsoleServices {
public:
    using ConsoleServices::ConsoleServices;
    void Note(std::string_view line) override
    {
        ConsoleServices::Note(line);
        if (!pressed && line.find(" -> ") != std::string_view::npos) {
            NoteInterrupt();
            pressed = true;
        }
    }
    bool pressed = false;
};

TEST(Batch, AnInterruptStopsTheBatchWithoutPartialFiles)
{
    ConvertFixture f;
    f.Put("1.wav", Wave8(Notes(57, 64)));
    // Long enough with the straightforward engine to be running when the stop
    // is seen.
    f.Put("2.wav", Wave8(Sine(NoteHz(57), 11025 * 120)));
    f.Put("3.wav", Wave8(Notes(57, 64)));
    EXPECT_EQ(f.Run<InterruptAfterFirstFile>({"--quiet", "--jobs", "1", "--engine", "reference",
                                              "--channel", "0=0-95:0", f.dir.path().string()}),
              kExitFailed);
    EXPECT_TRUE(fs::exists(f.dir / "1.mid"));
    EXPECT_FALSE(fs::exists(f.dir / "2.mid"));
    EXPECT_FALSE(fs::exists(f.dir / "3.mid"));
    const std::vector<std::string> lines = f.ErrLines();
    ASSERT_FALSE(lines.empty());
    EXPECT_NE(lines.back().find("1 not started (stopped)"), std::string::npos) << lines.back();
    int others = 0;  // no temporary file left either
    for (const fs::directory_entry& e : fs::directory_iterator(f.dir.path()))
        others += e.path().extension() != ".wav" && e.path().filename() != "1.mid";
    EXPECT_EQ(others, 0);
}

}  // namespace
}  // namespace sorvanel
