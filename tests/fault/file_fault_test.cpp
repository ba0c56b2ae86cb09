// Files that cannot be written or that vanish: the MIDI writer, the setup
// file save and the profile on a full disk (a file size limit, or a small
// volume filled up), on targets the user may not write, with short writes
// under a setup save, and with files or folders removed between the prompt
// and the open. Each keeps the earlier file intact and leaves no temporary
// file.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <filesystem>
#include <functional>
#include <system_error>

#include "midi/midi_file_writer.h"
#include "midi/track_recorder.h"
#include "settings/setup_file_format.h"
#include "tests/fault/fault_support.h"
#include "tests/support/fake_dialog.h"
#include "tests/support/midi_reader.h"
#include "tests/support/other_user.h"
#include "tests/support/small_disk.h"
#include "tests/support/test_services.h"
#include "ui/profile.h"
#include "ui/sequencer_launch.h"
#include "ui/setup_files.h"
#include "ui/ui_messages.h"

namespace sorvanel {
namespace {

namespace fs = std::filesystem;
using fault::ConversionSetup;
using fault::Lines;
using fixtures::Bytes;
using fixtures::FileSizeLimit;
using fixtures::SmallDisk;
using Transcript = std::vector<std::string>;

// Size of the MIDI file that the default busy wave gives with no limit on the disk. The fixed
// generator makes the run repeatable, so the tests can place limits just below this size and
// expect the same size again.
std::size_t FullMidiSize()
{
    ConversionSetup c;
    ConversionState engine(c.settings, c.notes, c.services);
    EXPECT_TRUE(RunSpectrumConversion(engine, c.wave(), c.midi()));
    return fixtures::ReadFile(c.midi()).size();
}

TEST(FileFault, MidiWriterOnAFullDiskKeepsTheEarlierFile)
{
    const SmallDisk disk;
    if (!disk.Unavailable().empty()) GTEST_SKIP() << disk.Unavailable();
    const std::size_t full = FullMidiSize();
    ASSERT_GT(full, 100u);
    // From no room at all to room for everything but the last byte.
    for (std::size_t limit :
         {std::size_t{0}, std::size_t{1}, std::size_t{14}, std::size_t{40}, full / 2, full - 1}) {
        ConversionSetup c(fault::BusyWave(6000), fault::kBusyRate, fault::kBusyTempo, disk.Base());
        ConversionState engine(c.settings, c.notes, c.services);
        // Declared outside the block because the limit ends with the block: messages and files are
        // looked at with room available again.
        bool completed = false;
        {
            FileSizeLimit room(disk, limit);
            ASSERT_TRUE(room.ok()) << "limit " << limit;
            completed = RunSpectrumConversion(engine, c.wave(), c.midi());
        }
        const std::string label = "limit " + std::to_string(limit);
        // The run's result tells whether the analysis went through, not whether the file was
        // written. The failed write shows in lastWrite and in the box.
        EXPECT_TRUE(completed) << label << ": the run itself went through";
        EXPECT_EQ(Lines(c.services), Transcript{"box[]: File Error"}) << label;
        EXPECT_EQ(engine.run.lastWrite, MidiWriteOutcome::FileError) << label;
        EXPECT_TRUE(c.MidiIsEarlier()) << label;
        EXPECT_EQ(fault::Names(c.dir.path()), (std::vector<std::string>{"TMP.MID", "tmp.wav"}))
            << label;
        // A failed write keeps the recorder's buffers and the events in them, so they have to be
        // freed by hand before the count can reach 0.
        EXPECT_EQ(c.services.LiveBlocks(), 16u) << label << ": the buffers stay for the next run";
        engine.recorder.FreeTrackBuffers();
        EXPECT_EQ(c.services.LiveBlocks(), 0u) << label;
    }
    // Sizes short of the whole file (every one through the header and the
    // first track's start, then a spread to the end), with the buffers that
    // a failed write keeps: each attempt fails the same way, damages nothing.
    {
        ConversionSetup c(fault::BusyWave(6000), fault::kBusyRate, fault::kBusyTempo, disk.Base());
        ConversionState engine(c.settings, c.notes, c.services);
        {
            FileSizeLimit room(disk, 0);
            ASSERT_TRUE(room.ok());
            // Run once with no room, so that the recorder holds a complete set of events, which
            // the loop then writes again and again without another analysis.
            ASSERT_TRUE(RunSpectrumConversion(engine, c.wave(), c.midi()));
        }
        // Steps by 1 up to 64 and by 1 + full / 40 from there, which leaves fewer than forty
        // further limits whatever the size. For a file of 4000 bytes they are 165, 266, 367 and so
        // on.
        for (std::size_t limit = 1; limit < full; limit += limit < 64 ? 1 : 1 + full / 40) {
            c.services.events.clear();
            MidiWriteOutcome written = MidiWriteOutcome::NotCalled;
            {
                FileSizeLimit room(disk, limit);
                ASSERT_TRUE(room.ok()) << "limit " << limit;
                written = WriteMidiFile(engine.recorder, engine.choices.contactText, c.midi());
            }
            // WriteMidiFile returns its outcome and shows nothing, so no box may appear here. The
            // checks are ASSERTs because the attempts share one recorder, and one that went wrong
            // would blur the results after it.
            ASSERT_EQ(written, MidiWriteOutcome::FileError) << "limit " << limit;
            ASSERT_TRUE(Lines(c.services).empty()) << "limit " << limit;
            ASSERT_TRUE(c.MidiIsEarlier()) << "limit " << limit;
            ASSERT_EQ(fault::Names(c.dir.path()), (std::vector<std::string>{"TMP.MID", "tmp.wav"}))
                << "limit " << limit;
        }
        // With the limit gone the same buffers give the whole file, so the failed attempts used up
        // no event. A successful write frees the buffers itself, which is why the count is 0
        // without a call to FreeTrackBuffers.
        c.services.events.clear();
        EXPECT_EQ(WriteMidiFile(engine.recorder, engine.choices.contactText, c.midi()),
                  MidiWriteOutcome::Written);
        EXPECT_EQ(fixtures::ReadFile(c.midi()).size(), full);
        EXPECT_EQ(c.services.LiveBlocks(), 0u);
    }
    // Exactly enough room is enough (on a volume, the clusters that hold it).
    ConversionSetup c(fault::BusyWave(6000), fault::kBusyRate, fault::kBusyTempo, disk.Base());
    ConversionState engine(c.settings, c.notes, c.services);
    {
        FileSizeLimit room(disk, disk.RoomFor(full));
        ASSERT_TRUE(room.ok());
        EXPECT_TRUE(RunSpectrumConversion(engine, c.wave(), c.midi()));
    }
    EXPECT_EQ(Lines(c.services), Transcript{});
    EXPECT_EQ(fixtures::ParseMidiFile(fixtures::ReadFile(c.midi())).fault, "");
}

TEST(FileFault, MidiFolderOrWaveThatVanishedBeforeTheRun)
{
    {
        ConversionSetup c;
        // Without its wave the run returns false, shows the loader's text and then its own, and
        // keeps no block.
        fs::remove(c.wave());
        ConversionState engine(c.settings, c.notes, c.services);
        EXPECT_FALSE(RunSpectrumConversion(engine, c.wave(), c.midi()));
        EXPECT_EQ(Lines(c.services),
                  (Transcript{"box[]: Error opening file", "box[]: Can't open the tmp file"}));
        EXPECT_EQ(c.services.LiveBlocks(), 0u);
        EXPECT_TRUE(c.MidiIsEarlier());
    }
    {
        ConversionSetup c;
        // Made and removed again, so the path is sure to be missing. The analysis still succeeds
        // and the run returns true; the lost target shows only as a File Error, and the writer
        // must not make the folder anew.
        const fs::path gone = c.dir / "gone";
        fs::create_directory(gone);
        fs::remove(gone);
        ConversionState engine(c.settings, c.notes, c.services);
        EXPECT_TRUE(RunSpectrumConversion(engine, c.wave(), gone / "TMP.MID"));
        EXPECT_EQ(Lines(c.services), Transcript{"box[]: File Error"});
        EXPECT_FALSE(fs::exists(gone));
        engine.recorder.FreeTrackBuffers();
        EXPECT_EQ(c.services.LiveBlocks(), 0u);
    }
}

// A prompt that answers with a path, after doing something to it.
FilePromptFunction PromptWith(const fs::path& path, std::function<void()> meanwhile = {})
{
    // The change runs before the path is handed back, so it falls between the user's choice and
    // the opening. Both values are captured by copy, since callers pass temporaries. The 1 stands
    // for an accepted prompt.
    return [path, meanwhile](std::string& buffer, PromptMode, FileKind) {
        if (meanwhile) meanwhile();
        buffer = path.string();
        return 1;
    };
}

// Bytes of a valid setup file. The tests write the result of one call and compare with that of
// another, which relies on equal settings giving equal bytes.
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
    // Each limit has to fall short of the whole setup file: even with 103 bytes of room the save
    // must fail.
    for (std::uint64_t limit : {0, 1, 32, 96, 103}) {
        // The folder lies on the small disk, so a temporary file beside the target meets the same
        // limit.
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
    // The default 0 matches no write, because Write counts up before it compares.
    int shortWrite = 0;
    int writes = 0;
    bool committed = false;
    bool open = false;
    bool Open(const fs::path&, bool) override { return open = true; }
    std::size_t Read(void*, std::size_t) override { return 0; }
    std::size_t Write(const void*, std::size_t count) override
    {
        // With shortWrite 3 the first two calls report all their bytes and the third one byte
        // less, as on a disk that fills up. The count has to be at least 1, or count - 1 would
        // wrap to a huge size.
        return ++writes == shortWrite ? count - 1 : count;
    }
    // Records the call, so that a test can tell a committed save from one that was merely closed.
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
        // If a save made fewer than k writes, none would come up short and the expected error
        // would be missing. The loop's bound therefore has to follow the number of writes in a
        // save.
        handle.shortWrite = k;
        // The handle is declared before the SetupFiles that works through it and is asked for its
        // flags afterwards. No real file is involved; x.ST matters only as the name in the
        // message.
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
        // The file is there when the prompt is called and gone when the load tries it. The
        // settings must stay as they were, although the chosen name is kept.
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
    // 212 characters against the 12 of the old path, so the new profile needs 60 + 200 = 260
    // bytes. Even the largest limit below, 60 + 100 = 160, is too small for it, though it would
    // hold the earlier text.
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
            // A second attempt through SequencerLaunch, which gives no result to check. The
            // comparison of the file after both attempts is what would show damage.
            SequencerLaunch launch(file);
            launch.sequencerPath = longPath;
            launch.WriteSequencerPath();  // not reported, and must not damage the profile
        }
        const Bytes now = fixtures::ReadFile(file);
        EXPECT_EQ(std::string(now.begin(), now.end()), earlier) << label;
        EXPECT_EQ(fault::Names(dir.path()), std::vector<std::string>{"WIN.INI"}) << label;
    }
}

// What a write could have changed at a path: its kind, where a link points,
// a file's bytes and permission bits.
std::string Describe(const fs::path& path)
{
    std::error_code error;
    // Does not follow links, so a link is described as itself and a loop of links is no error. The
    // form with an error code keeps a missing path from throwing; it comes back as not_found.
    const fs::file_status st = fs::symlink_status(path, error);
    const auto bits = [&] {
        char text[8];
        // Four octal digits, as in 0640. The last test cuts the description at a fixed place and
        // counts on that width.
        std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(st.permissions()) & 07777);
        return std::string(text);
    };
    switch (st.type()) {
        case fs::file_type::not_found:
            return "nothing";
        case fs::file_type::symlink:
            // The target as the link stores it: a relative link reads as other/real, so a link
            // rewritten with an absolute path would be noticed.
            return "link to " + fs::read_symlink(path, error).string();
        case fs::file_type::directory:
            return "folder " + bits();
        // Named without being opened, since reading a FIFO that has no writer would block.
        case fs::file_type::fifo:
            return "fifo";
        case fs::file_type::regular: {
            const Bytes bytes = fixtures::ReadFile(path);
            // Cut to at most five digits to keep a failure message readable; together with the
            // size it tells old content from new. The value need only agree within one run of the
            // program, where both descriptions are made.
            const std::size_t hash =
                std::hash<std::string>{}(std::string(bytes.begin(), bytes.end()));
            return "file " + bits() + ", " + std::to_string(bytes.size()) + " bytes #" +
                   std::to_string(hash % 100000);
        }
        // A device such as /dev/null ends up here, so its description shows that it is still
        // neither a file nor a link, not what was written to it.
        default:
            return "other";
    }
}

// A target of a write in a fresh folder: the path the user chose, and the
// file that a write to it reaches (itself, or the end of its link).
struct Target {
    fs::path chosen;
    fs::path reached;
};

// One kind of target. Its make function is called anew in a fresh folder for each writer, so no
// writer meets what another left.
struct ProtectedTargetCase {
    const char* what;
    bool replaced;  // the user may write it; otherwise left exactly as it was
    std::function<Target(const fs::path& dir)> make;
};

void MakeFile(const fs::path& path, fs::perms mode)
{
    fixtures::WriteFile(path, Bytes{'o', 'l', 'd'});
    // The mode is set after the writing, since a read-only file could not be filled.
    fs::permissions(path, mode);
}

const std::vector<ProtectedTargetCase>& ProtectedTargetCases()
{
    using P = fs::perms;
    // A target is replaced when the file it reaches is a writable regular file or not there yet,
    // and that file's folder accepts a new one. The list is built once, but its functions make a
    // fresh target at each call.
    static const std::vector<ProtectedTargetCase> cases = {
        {"a writable file of its own mode", true,
         [](const fs::path& d) {
             MakeFile(d / "out", P::owner_read | P::owner_write | P::group_read);
             return Target{d / "out", d / "out"};
         }},
        {"a relative link to a writable file in another folder", true,
         [](const fs::path& d) {
             fs::create_directory(d / "other");
             MakeFile(d / "other" / "real", P::owner_read | P::owner_write);
             // Relative to the folder that holds the link, not to the current folder, so a writer
             // has to resolve it from there to reach the real file.
             fs::create_symlink(fs::path("other") / "real", d / "out");
             return Target{d / "out", d / "other" / "real"};
         }},
        {"a link to a file not made yet, in a writable folder", true,
         [](const fs::path& d) {
             fs::create_directory(d / "other");
             // The link dangles at first: the write has to make the file at its far end and leave
             // the link in place.
             fs::create_symlink(d / "other" / "new", d / "out");
             return Target{d / "out", d / "other" / "new"};
         }},
        {"a read-only file", false,
         [](const fs::path& d) {
             MakeFile(d / "out", P::owner_read | P::group_read | P::others_read);
             return Target{d / "out", d / "out"};
         }},
        {"a link to a read-only file", false,
         [](const fs::path& d) {
             fs::create_directory(d / "other");
             MakeFile(d / "other" / "real", P::owner_read);
             fs::create_symlink(d / "other" / "real", d / "out");
             return Target{d / "out", d / "other" / "real"};
         }},
        {"a writable file in a read-only folder", false,
         [](const fs::path& d) {
             fs::create_directory(d / "other");
             MakeFile(d / "other" / "out", P::owner_read | P::owner_write);
             // The folder is closed last, once the file is in it. The file itself stays writable,
             // but replacing it takes a new file beside it, which a folder without the write bit
             // does not allow.
             fs::permissions(d / "other", P::owner_read | P::owner_exec);
             return Target{d / "other" / "out", d / "other" / "out"};
         }},
        {"a folder", false,
         [](const fs::path& d) {
             fs::create_directory(d / "out");
             return Target{d / "out", d / "out"};
         }},
#ifndef _WIN32
        {"a FIFO", false,
         [](const fs::path& d) {
             // Mode 0600 lets the owner write, so the refusal has to come from the kind of file
             // and not from its mode.
             EXPECT_EQ(mkfifo((d / "out").c_str(), 0600), 0);
             return Target{d / "out", d / "out"};
         }},
#endif
        {"a link to a device", false,
         [](const fs::path& d) {
             fs::create_symlink("/dev/null", d / "out");
             return Target{d / "out", "/dev/null"};
         }},
        {"a loop of links", false,
         [](const fs::path& d) {
             fs::create_symlink(d / "loop", d / "out");
             // Each link points to the other, so following them never reaches a file.
             fs::create_symlink(d / "out", d / "loop");
             return Target{d / "out", d / "loop"};
         }},
    };
    return cases;
}

// The three writers of the program on one target, each with what the user
// sees: the MIDI file ("File Error"), a setup save ("FILE ERROR" and the
// path) and the profile (not written, not reported). Each returns
// "replaced", "refused", or what went wrong.
using TargetWriter = std::function<std::string(const fs::path& target)>;

std::string MidiFileOn(const fs::path& target)
{
    ConversionSetup c;
    ConversionState engine(c.settings, c.notes, c.services);
    if (!RunSpectrumConversion(engine, c.wave(), target)) return "the run failed";
    const Transcript lines = Lines(c.services);
    // A refused write keeps the track buffers, so they are freed before either answer is given.
    // The outcome lies in engine.run and is still readable afterwards.
    engine.recorder.FreeTrackBuffers();
    // A replaced file needs both silence and Written, a refusal both the box and FileError. If the
    // two disagree, the messages come back instead and fail the caller's comparison.
    if (lines.empty() && engine.run.lastWrite == MidiWriteOutcome::Written) return "replaced";
    if (lines == Transcript{"box[]: File Error"} &&
        engine.run.lastWrite == MidiWriteOutcome::FileError)
        return "refused";
    return "messages: " + ::testing::PrintToString(lines);
}

std::string SetupFileOn(const fs::path& target)
{
    AnalysisSettings settings;
    InitChannelTable(settings);
    TestServices services;
    SetupFiles files(services);
    files.SaveSetupFile(settings, PromptWith(target));
    const Transcript lines = Lines(services);
    if (lines.empty()) return "replaced";
    // The messages alone decide here. The box has to name the path the user chose, not the file at
    // the end of a link.
    if (lines == Transcript{"beep", "box[FILE ERROR]: " + target.string()}) return "refused";
    return "messages: " + ::testing::PrintToString(lines);
}

std::string ProfileOn(const fs::path& target)
{
    // The result of this first write decides the answer. The write through SequencerLaunch uses
    // another value and reports nothing, but on a protected target it must leave no trace either.
    const bool written = WriteProfileText(target, "Sorvanel", "Sequencer", "/usr/bin/new");
    SequencerLaunch launch(target);
    launch.sequencerPath = "/usr/bin/newer";
    launch.WriteSequencerPath();  // not reported either way
    return written ? "replaced" : "refused";
}

// A read-only profile keeps its entries, and the path typed into the box is
// said to be lost at closing, with the system's reason.
TEST(FileFault, AReadOnlyProfileSaysTheTypedSequencerPathIsLost)
{
#ifdef _WIN32
    GTEST_SKIP() << "wine run as root writes read-only files";
#endif
    std::string reason;
    // Mode bits do not hold root back, so the body runs as another user. Where that cannot be
    // done, the test is skipped with the reason given.
    const bool ran = ::sorvanel::testing::RunAsOtherUser(
        [&] {
            fixtures::TempDir dir;
            const fs::path profile = dir / "WIN.INI";
            const std::string earlier = "[Sorvanel]\nSequencer=/usr/bin/old\n";
            fixtures::WriteFile(profile, Bytes(earlier.begin(), earlier.end()));
            fs::permissions(profile, fs::perms::owner_read);
            SequencerLaunch launch(profile);
            // The old path is read from the profile first, so the text typed afterwards is a
            // change that the read-only file cannot take.
            launch.LoadSequencerPath();
            FakeDialog mainWindow;
            mainWindow.SetText(kSequencerPathEdit, "/usr/bin/typed");
            TestServices services;
            launch.KeepSequencerPath(mainWindow, services);
            EXPECT_EQ(
                services.BoxTexts(),
                std::vector<std::string>{
                    std::string(UiMessageText(UiMessage::SequencerPathNotKept)) + profile.string() +
                    ": " + std::make_error_code(std::errc::permission_denied).message()});
            const Bytes now = fixtures::ReadFile(profile);
            EXPECT_EQ(std::string(now.begin(), now.end()), earlier);
        },
        reason);
    if (!ran) GTEST_SKIP() << reason;
}

TEST(FileFault, TargetsTheUserMayNotWriteAreLeftAsTheyWere)
{
#ifdef _WIN32
    GTEST_SKIP() << "the targets are POSIX ones (mode bits, links, FIFOs, devices), and wine run "
                    "as root writes read-only files";
#endif
    const std::pair<const char*, TargetWriter> writers[] = {
        {"MIDI file", MidiFileOn}, {"setup file", SetupFileOn}, {"profile", ProfileOn}};
    std::string reason;
    const bool ran = ::sorvanel::testing::RunAsOtherUser(
        [&] {
            // Ten targets and three writers give thirty runs. The folder is made inside the
            // callback, as the other user, so that the mode bits of its files apply to that user
            // as their owner.
            for (const ProtectedTargetCase& row : ProtectedTargetCases()) {
                for (const auto& [writerName, write] : writers) {
                    SCOPED_TRACE(std::string(writerName) + " on " + row.what);
                    fixtures::TempDir dir;
                    const Target t = row.make(dir.path());
                    // Both ends are described before the write, because a link could be replaced
                    // while the file it reaches stays untouched, or the other way round.
                    const std::string chosenBefore = Describe(t.chosen);
                    const std::string reachedBefore = Describe(t.reached);
                    const std::vector<std::string> namesBefore = fault::Names(dir.path());

                    EXPECT_EQ(write(t.chosen), row.replaced ? "replaced" : "refused");

                    EXPECT_EQ(fault::Names(dir.path()), namesBefore) << "no file left beside";
                    // This folder may rightly gain a file, the one a dangling link points to, so
                    // its names are searched for .tmp instead of being compared with an earlier
                    // list.
                    if (fs::is_directory(dir / "other")) {
                        const auto others = fault::Names(dir / "other");
                        for (const std::string& name : others)
                            EXPECT_EQ(name.find(".tmp"), std::string::npos) << name;
                    }
                    if (!row.replaced) {
                        EXPECT_EQ(Describe(t.chosen), chosenBefore);
                        EXPECT_EQ(Describe(t.reached), reachedBefore);
                    } else {
                        // A link stays a link; the file it reaches is new and
                        // keeps the permission bits it had.
                        if (t.chosen != t.reached) {
                            EXPECT_EQ(Describe(t.chosen), chosenBefore);
                        }
                        const std::string now = Describe(t.reached);
                        EXPECT_NE(now, reachedBefore);
                        if (reachedBefore != "nothing") {
                            // The first ten characters hold the kind and the mode, for example
                            // "file 0640,". A target that was not there before has no mode to
                            // keep.
                            EXPECT_EQ(now.substr(0, 10), reachedBefore.substr(0, 10));
                        }
                    }
                    // A read-only folder must not keep the scratch folder.
                    std::error_code ignored;
                    if (fs::is_directory(dir / "other", ignored))
                        fs::permissions(dir / "other", fs::perms::owner_all, ignored);
                }
            }
        },
        reason);
    if (!ran) GTEST_SKIP() << reason;
}

}  // namespace
}  // namespace sorvanel
