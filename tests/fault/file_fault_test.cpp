// Files that cannot be written or that vanish: the MIDI writer, the setup
// file save and the profile on a full disk (a file size limit, or a small
// volume filled up), short writes
// under a setup save, and files or folders removed between the prompt and
// the open. Each keeps the earlier file intact and leaves no temporary file.
#include <gtest/gtest.h>

#include <filesystem>

#include "midi/midi_file_writer.h"
#include "midi/track_recorder.h"
#include "settings/setup_file_format.h"
#include "tests/fault/fault_support.h"
#include "tests/support/midi_reader.h"
#include "tests/support/small_disk.h"
#include "ui/profile.h"
#include "ui/sequencer_launch.h"
#include "ui/setup_files.h"

namespace sorvanel {
namespace {

namespace fs = std::filesystem;
using fault::ConversionSetup;
using fault::Lines;
using fixtures::Bytes;
using fixtures::FileSizeLimit;
using fixtures::SmallDisk;
using Transcript = std::vector<std::string>;

std::size_t FullMidiSize()
{
    ConversionSetup c;
    ConversionEngine engine(c.settings, c.notes, c.services);
    EXPECT_TRUE(ConversionRun(engine, c.wave(), c.midi()));
    return fixtures::ReadFile(c.midi()).size();
}

TEST(FileFault, MidiWriterOnAFullDiskKeepsTheEarlierFile)
{
    const SmallDisk disk;
    if (!disk.Unavailable().empty()) GTEST_SKIP() << disk.Unavailable();
    const std::size_t full = FullMidiSize();
    ASSERT_GT(full, 100u);
    for (std::size_t limit :
         {std::size_t{0}, std::size_t{1}, std::size_t{14}, std::size_t{40}, full / 2, full - 1}) {
        ConversionSetup c(fault::BusyWave(6000), fault::kBusyRate, fault::kBusyTempo, disk.Base());
        ConversionEngine engine(c.settings, c.notes, c.services);
        bool completed = false;
        {
            FileSizeLimit room(disk, limit);
            ASSERT_TRUE(room.ok()) << "limit " << limit;
            completed = ConversionRun(engine, c.wave(), c.midi());
        }
        const std::string label = "limit " + std::to_string(limit);
        EXPECT_TRUE(completed) << label << ": the run itself went through";
        EXPECT_EQ(Lines(c.services), Transcript{"box[]: File Error"}) << label;
        EXPECT_EQ(engine.lastWrite, MidiWriteOutcome::FileError) << label;
        EXPECT_TRUE(c.MidiIsEarlier()) << label;
        EXPECT_EQ(fault::Names(c.dir.path()), (std::vector<std::string>{"TMP.MID", "tmp.wav"}))
            << label;
        EXPECT_EQ(c.services.LiveBlocks(), 16u) << label << ": the buffers stay for the next run";
        engine.recorder.FreeTrackBuffers();
        EXPECT_EQ(c.services.LiveBlocks(), 0u) << label;
    }
    // Sizes short of the whole file (every one through the header and the
    // first track's start, then a spread to the end), with the buffers that
    // a failed write keeps: each attempt fails the same way, damages nothing.
    {
        ConversionSetup c(fault::BusyWave(6000), fault::kBusyRate, fault::kBusyTempo, disk.Base());
        ConversionEngine engine(c.settings, c.notes, c.services);
        {
            FileSizeLimit room(disk, 0);
            ASSERT_TRUE(room.ok());
            ASSERT_TRUE(ConversionRun(engine, c.wave(), c.midi()));
        }
        for (std::size_t limit = 1; limit < full; limit += limit < 64 ? 1 : 1 + full / 40) {
            c.services.events.clear();
            MidiWriteOutcome written = MidiWriteOutcome::NotCalled;
            {
                FileSizeLimit room(disk, limit);
                ASSERT_TRUE(room.ok()) << "limit " << limit;
                written = WriteMidiFile(engine.recorder, engine.contactText, c.midi());
            }
            ASSERT_EQ(written, MidiWriteOutcome::FileError) << "limit " << limit;
            ASSERT_EQ(Lines(c.services), Transcript{"box[]: File Error"}) << "limit " << limit;
            ASSERT_TRUE(c.MidiIsEarlier()) << "limit " << limit;
            ASSERT_EQ(fault::Names(c.dir.path()), (std::vector<std::string>{"TMP.MID", "tmp.wav"}))
                << "limit " << limit;
        }
        c.services.events.clear();
        EXPECT_EQ(WriteMidiFile(engine.recorder, engine.contactText, c.midi()),
                  MidiWriteOutcome::Written);
        EXPECT_EQ(fixtures::ReadFile(c.midi()).size(), full);
        EXPECT_EQ(c.services.LiveBlocks(), 0u);
    }
    // Exactly enough room is enough (on a volume, the clusters that hold it).
    ConversionSetup c(fault::BusyWave(6000), fault::kBusyRate, fault::kBusyTempo, disk.Base());
    ConversionEngine engine(c.settings, c.notes, c.services);
    {
        FileSizeLimit room(disk, disk.RoomFor(full));
        ASSERT_TRUE(room.ok());
        EXPECT_TRUE(ConversionRun(engine, c.wave(), c.midi()));
    }
    EXPECT_EQ(Lines(c.services), Transcript{});
    EXPECT_EQ(fixtures::ParseMidiFile(fixtures::ReadFile(c.midi())).fault, "");
}

TEST(FileFault, MidiFolderOrWaveThatVanishedBeforeTheRun)
{
    {
        ConversionSetup c;
        fs::remove(c.wave());
        ConversionEngine engine(c.settings, c.notes, c.services);
        EXPECT_FALSE(ConversionRun(engine, c.wave(), c.midi()));
        EXPECT_EQ(Lines(c.services),
                  (Transcript{"box[]: Error opening file", "box[]: Can't open the tmp file"}));
        EXPECT_EQ(c.services.LiveBlocks(), 0u);
        EXPECT_TRUE(c.MidiIsEarlier());
    }
    {
        ConversionSetup c;
        const fs::path gone = c.dir / "gone";
        fs::create_directory(gone);
        fs::remove(gone);
        ConversionEngine engine(c.settings, c.notes, c.services);
        EXPECT_TRUE(ConversionRun(engine, c.wave(), gone / "TMP.MID"));
        EXPECT_EQ(Lines(c.services), Transcript{"box[]: File Error"});
        EXPECT_FALSE(fs::exists(gone));
        engine.recorder.FreeTrackBuffers();
        EXPECT_EQ(c.services.LiveBlocks(), 0u);
    }
}

// A prompt that answers with a path, after doing something to it.
FilePromptFunction PromptWith(const fs::path& path, std::function<void()> meanwhile = {})
{
    return [path, meanwhile](std::string& buffer, PromptMode, FileKind) {
        if (meanwhile) meanwhile();
        buffer = path.string();
        return 1;
    };
}

Bytes EarlierSetupBytes()
{
    AnalysisSettings s;
    InitChannelTable(s);
    s.channels[1] = {10, 20, 30};
    NormaliseSettings(s);
    const auto b = SetupFileBytes(s);
    return Bytes(b.begin(), b.end());
}

TEST(FileFault, SetupSaveOnAFullDiskKeepsTheEarlierFile)
{
    const SmallDisk disk;
    if (!disk.Unavailable().empty()) GTEST_SKIP() << disk.Unavailable();
    AnalysisSettings settings;
    InitChannelTable(settings);
    for (std::uint64_t limit : {0, 1, 32, 96, 103}) {
        fixtures::TempDir dir(disk.Base());
        const fs::path path = dir / "song.ST";
        fixtures::WriteFile(path, EarlierSetupBytes());
        TestServices services;
        SetupFiles files(services);
        {
            FileSizeLimit room(disk, limit);
            ASSERT_TRUE(room.ok());
            files.SaveSetupFile(settings, PromptWith(path));
        }
        const std::string label = "limit " + std::to_string(limit);
        EXPECT_EQ(Lines(services), (Transcript{"beep", "box[FILE ERROR]: " + path.string()}))
            << label;
        EXPECT_EQ(fixtures::ReadFile(path), EarlierSetupBytes()) << label;
        EXPECT_EQ(fault::Names(dir.path()), std::vector<std::string>{"song.ST"}) << label;
    }
}

// A handle whose write number `shortWrite` (1-based) takes fewer bytes.
class ShortWriteHandle : public ExclusiveFile {
public:
    int shortWrite = 0;
    int writes = 0;
    bool committed = false;
    bool open = false;
    bool Open(const fs::path&, bool) override { return open = true; }
    std::size_t Read(void*, std::size_t) override { return 0; }
    std::size_t Write(const void*, std::size_t count) override
    {
        return ++writes == shortWrite ? count - 1 : count;
    }
    bool Commit() override { return committed = true; }
    void Close() override { open = false; }
    bool IsOpen() const override { return open; }
};

TEST(FileFault, SetupSaveWithAShortWriteIsNotCommitted)
{
    AnalysisSettings settings;
    InitChannelTable(settings);
    // Three row blocks and four scalars: seven writes.
    for (int k = 1; k <= 7; ++k) {
        TestServices services;
        ShortWriteHandle handle;
        handle.shortWrite = k;
        SetupFiles files(services, handle);
        files.SaveSetupFile(settings, PromptWith("x.ST"));
        EXPECT_EQ(Lines(services), (Transcript{"beep", "box[FILE ERROR]: x.ST"})) << "write " << k;
        EXPECT_FALSE(handle.committed) << "write " << k;
        EXPECT_FALSE(handle.open) << "write " << k;
    }
}

TEST(FileFault, SetupFileOrFolderThatVanishesAfterThePrompt)
{
    AnalysisSettings settings;
    InitChannelTable(settings);
    const AnalysisSettings before = settings;
    {
        fixtures::TempDir dir;
        const fs::path path = dir / "song.ST";
        fixtures::WriteFile(path, EarlierSetupBytes());
        TestServices services;
        SetupFiles files(services);
        files.LoadSetupFile(settings, PromptWith(path, [&] { fs::remove(path); }));
        EXPECT_EQ(Lines(services), (Transcript{"beep", "box[FILE ERROR]: " + path.string()}));
        EXPECT_EQ(settings, before);
        EXPECT_EQ(files.setupFileName, path.string()) << "the next save proposes it";
    }
    {
        fixtures::TempDir dir;
        const fs::path folder = dir / "folder";
        fs::create_directory(folder);
        TestServices services;
        SetupFiles files(services);
        files.SaveSetupFile(settings, PromptWith(folder / "song.ST", [&] { fs::remove(folder); }));
        EXPECT_EQ(Lines(services),
                  (Transcript{"beep", "box[FILE ERROR]: " + (folder / "song.ST").string()}));
        EXPECT_FALSE(fs::exists(folder));
    }
}

TEST(FileFault, ProfileWriteOnAFullDiskKeepsTheEarlierProfile)
{
    const SmallDisk disk;
    if (!disk.Unavailable().empty()) GTEST_SKIP() << disk.Unavailable();
    const std::string earlier = "[Desktop]\nWallpaper=blue\n\n[Sorvanel]\nSequencer=/usr/bin/old\n";
    const std::string longPath = "/opt/" + std::string(200, 's') + "/player";
    for (std::uint64_t limit :
         {std::size_t{0}, std::size_t{10}, earlier.size(), earlier.size() + 100}) {
        fixtures::TempDir dir(disk.Base());
        const fs::path file = dir / "WIN.INI";
        fixtures::WriteFile(file, Bytes(earlier.begin(), earlier.end()));
        const std::string label = "limit " + std::to_string(limit);
        {
            FileSizeLimit room(disk, limit);
            ASSERT_TRUE(room.ok());
            EXPECT_FALSE(WriteProfileText(file, "Sorvanel", "Sequencer", longPath)) << label;
            SequencerLaunch launch(file);
            launch.sequencerPath = longPath;
            launch.WriteSequencerPath();  // not reported, and must not damage the profile
        }
        const Bytes now = fixtures::ReadFile(file);
        EXPECT_EQ(std::string(now.begin(), now.end()), earlier) << label;
        EXPECT_EQ(fault::Names(dir.path()), std::vector<std::string>{"WIN.INI"}) << label;
    }
}

}  // namespace
}  // namespace sorvanel
