// Loading and saving setup files on disk, in a folder and under a name
// that are not ASCII, with the prompt scripted and writes made to fail.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/support/fake_dialog.h"
#include "tests/support/test_services.h"
#include "ui/setup_dialog.h"
#include "ui/setup_files.h"

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace sorvanel {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// The file that the start-up settings give, as the format lays it out.
const Bytes kStartUpFile = [] {
    Bytes b(104, 0xFF);
    const std::uint8_t rows[3][4] = {{0x24, 0, 0, 0}, {0x50, 0, 0, 0}, {0, 0, 0, 0}};
    for (int block = 0; block < 3; ++block)
        for (int i = 0; i < 4; ++i) b[32 * block + i] = rows[block][i];
    const std::uint8_t scalars[8] = {0x14, 0x00, 0x03, 0x00, 0xE0, 0x01, 0xF0, 0x00};
    for (int i = 0; i < 8; ++i) b[96 + i] = scalars[i];
    return b;
}();

void PutRow(Bytes& file, int channel, std::int32_t from, std::int32_t to, std::int32_t program)
{
    const std::int32_t values[3] = {from, to, program};
    for (int block = 0; block < 3; ++block)
        for (int i = 0; i < 4; ++i)
            file[32 * block + 4 * channel + i] =
                static_cast<std::uint8_t>(static_cast<std::uint32_t>(values[block]) >> (8 * i));
}

void PutScalar(Bytes& file, int index, std::uint16_t value)
{
    file[96 + 2 * index] = static_cast<std::uint8_t>(value);
    file[97 + 2 * index] = static_cast<std::uint8_t>(value >> 8);
}

AnalysisSettings StartUpSettings()
{
    AnalysisSettings settings;
    InitChannelTable(settings);
    return settings;
}

// Wraps the system's files and fails the write with the given 1-based rank.
class FailingWrites : public ExclusiveFile {
public:
    int failWrite = 0;
    bool failCommit = false;
    int writes = 0;

    bool Open(const fs::path& path, bool forSaving) override { return real.Open(path, forSaving); }
    std::size_t Read(void* d, std::size_t n) override { return real.Read(d, n); }
    std::size_t Write(const void* s, std::size_t n) override
    {
        if (++writes == failWrite) return n / 2;
        return real.Write(s, n);
    }
    bool Commit() override { return failCommit ? false : real.Commit(); }
    void Close() override { real.Close(); }
    bool IsOpen() const override { return real.IsOpen(); }

    SystemExclusiveFile real;
};

class SetupFilesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        folder = fs::temp_directory_path() /
                 fs::path(u8"sorvanel-réglages-" +
                          std::u8string(reinterpret_cast<const char8_t*>(
                              ::testing::UnitTest::GetInstance()->current_test_info()->name())));
        fs::remove_all(folder);
        fs::create_directories(folder);
        file = folder / fs::path(u8"Réglage été.ST");
        // A written file moves the working folder.
        workingFolder = fs::current_path();
    }
    void TearDown() override
    {
        fs::current_path(workingFolder);
        fs::remove_all(folder);
    }
    fs::path workingFolder;

    std::string Utf8(const fs::path& p) const
    {
        const std::u8string s = p.u8string();
        return std::string(s.begin(), s.end());
    }

    void WriteBytes(const fs::path& p, const Bytes& bytes)
    {
        std::ofstream out(p, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()),
                  static_cast<std::streamsize>(bytes.size()));
    }
    Bytes ReadBytes(const fs::path& p)
    {
        std::ifstream in(p, std::ios::binary);
        return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    // A prompt that chooses `answer` (empty: cancels) and records what it was given.
    FilePromptFunction Prompt(std::string answer)
    {
        return [this, answer](std::string& buffer, PromptMode mode, FileKind kind) {
            proposed.push_back(buffer);
            modes.push_back(mode);
            EXPECT_EQ(kind, FileKind::Setup);
            buffer = answer;
            return !answer.empty();
        };
    }

    // The beep, then the box with the path, the caption and the stop icon.
    std::vector<ServiceEvent> FileErrorEvents(const std::string& path) const
    {
        ServiceEvent beep{ServiceEvent::Kind::Beep, "", ""};
        ServiceEvent box{ServiceEvent::Kind::Box, path, "FILE ERROR", MessageIcon::Stop};
        return {beep, box};
    }

    // Files in the folder other than the ones named.
    std::vector<fs::path> Leftovers(std::initializer_list<fs::path> expected) const
    {
        std::vector<fs::path> extra;
        for (const auto& entry : fs::directory_iterator(folder)) {
            bool known = false;
            for (const auto& e : expected) known = known || entry.path() == e;
            if (!known) extra.push_back(entry.path());
        }
        return extra;
    }

    fs::path folder, file;
    TestServices services;
    std::vector<std::string> proposed;
    std::vector<PromptMode> modes;
};

TEST_F(SetupFilesTest, SavesTheStartUpSettingsAsTheKnownBytes)
{
    SetupFiles files(services);
    files.SaveSetupFile(StartUpSettings(), Prompt(Utf8(file)));
    EXPECT_EQ(ReadBytes(file), kStartUpFile);
    EXPECT_TRUE(services.events.empty());
    EXPECT_EQ(proposed, std::vector<std::string>{""});  // nothing proposed the first time
    EXPECT_EQ(modes, std::vector<PromptMode>{PromptMode::Save});
    EXPECT_EQ(files.setupFileName, Utf8(file));
    EXPECT_TRUE(Leftovers({file}).empty());
}

TEST_F(SetupFilesTest, SaveThenLoadRoundTripsAndProposesTheLastName)
{
    AnalysisSettings saved = StartUpSettings();
    saved.channels[5] = {10, 20, 30};
    saved.channels[9] = {40, 50, 60};  // beyond the file's eight rows
    saved.filter = 33;
    saved.sustain = 7;
    saved.timeBase = 96;
    saved.tempo = 120;
    NormaliseSettings(saved);

    SetupFiles files(services);
    files.SaveSetupFile(saved, Prompt(Utf8(file)));
    ASSERT_EQ(ReadBytes(file).size(), 104u);

    // Rows 8 to 15 keep what they hold now; the rest comes from the file.
    AnalysisSettings loaded = StartUpSettings();
    loaded.channels[9] = {1, 2, 3};
    loaded.channels[12] = {70, 71, 72};
    SetupFiles other(services);
    other.LoadSetupFile(loaded, Prompt(Utf8(file)));
    EXPECT_EQ(proposed.back(), "*.ST");
    EXPECT_EQ(modes.back(), PromptMode::Open);
    EXPECT_EQ(loaded.channels[5], saved.channels[5]);
    EXPECT_EQ(loaded.channels[9], (ChannelRange{1, 2, 3}));
    EXPECT_EQ(loaded.channels[12], (ChannelRange{70, 71, 72}));
    EXPECT_EQ(loaded.filter, 33);
    EXPECT_EQ(loaded.sustain, 7);
    EXPECT_EQ(loaded.timeBase, 96);
    EXPECT_EQ(loaded.tempo, 120);
    EXPECT_EQ(loaded.lowestNote, 1);
    EXPECT_EQ(loaded.highestNote, 80);
    EXPECT_TRUE(services.events.empty());

    // The next save proposes the loaded file.
    other.SaveSetupFile(loaded, Prompt(""));
    EXPECT_EQ(proposed.back(), Utf8(file));
}

TEST_F(SetupFilesTest, LoadEdgeCases)
{
    struct Case {
        const char* name;
        Bytes file;
        AnalysisSettings expected;
    };
    std::vector<Case> cases;
    {
        Bytes b = kStartUpFile;
        PutRow(b, 2, 90, 50, 4);
        AnalysisSettings e = StartUpSettings();
        e.channels[2] = {50, 90, 4};
        e.highestNote = 90;
        cases.push_back({"reversed range is put in order", b, e});
    }
    {
        Bytes b = kStartUpFile;
        PutRow(b, 1, 40, 60, -1);
        cases.push_back({"row without program is cleared", b, StartUpSettings()});
    }
    {
        Bytes b = kStartUpFile;
        PutScalar(b, 0, 55);
        PutScalar(b, 1, 9);
        PutScalar(b, 2, 0);
        PutScalar(b, 3, 100);
        b.resize(100);
        AnalysisSettings e = StartUpSettings();
        e.filter = 55;
        e.sustain = 9;
        e.timeBase = 999;  // as it was before the load
        e.tempo = 77;
        cases.push_back({"100-byte file keeps timeBase and tempo", b, e});
    }
    {
        Bytes b = kStartUpFile;
        PutScalar(b, 2, 0);
        b.resize(101);  // one byte of timeBase only: its low byte
        AnalysisSettings e = StartUpSettings();
        e.timeBase = (999 & ~0xFF);
        e.tempo = 77;
        cases.push_back({"half a scalar takes its low byte", b, e});
    }
    {
        Bytes b = kStartUpFile;
        PutScalar(b, 2, 0);
        AnalysisSettings e = StartUpSettings();
        e.timeBase = 0;
        e.tempo = 240;
        cases.push_back({"timeBase 0 is millisecond timing", b, e});
    }
    for (std::size_t size : {0u, 31u, 64u, 95u}) {
        Bytes b = kStartUpFile;
        PutRow(b, 0, 1, 2, 3);
        b.resize(size);
        AnalysisSettings e = StartUpSettings();
        e.timeBase = 999;
        e.tempo = 77;
        cases.push_back({"short row block leaves the settings", b, e});
    }
    {
        Bytes b = kStartUpFile;
        b.resize(300, 0xAB);  // longer than a setup file: the rest is ignored
        AnalysisSettings e = StartUpSettings();
        cases.push_back({"long file", b, e});
    }

    for (const Case& c : cases) {
        WriteBytes(file, c.file);
        AnalysisSettings settings = StartUpSettings();
        settings.timeBase = 999;
        settings.tempo = 77;
        SetupFiles files(services);
        files.LoadSetupFile(settings, Prompt(Utf8(file)));
        EXPECT_EQ(settings, c.expected) << c.name << " (" << c.file.size() << " bytes)";
        EXPECT_TRUE(services.events.empty()) << c.name;
        EXPECT_EQ(files.setupFileName, Utf8(file));
    }

    // The dialog then shows millisecond timing as "milli".
    Bytes b = kStartUpFile;
    PutScalar(b, 2, 0);
    WriteBytes(file, b);
    AnalysisSettings settings = StartUpSettings();
    SetupFiles files(services);
    files.LoadSetupFile(settings, Prompt(Utf8(file)));
    FakeDialog controls;
    SetupDialog setup(controls, settings);
    setup.OnWindowSetUp();
    EXPECT_EQ(controls.Text(187), "milli");
}

TEST_F(SetupFilesTest, LoadOfMissingFileShowsFileError)
{
    // Also names that are no file: a folder, and a FIFO that would stall a read.
    std::vector<std::string> names = {Utf8(folder)};
#ifndef _WIN32
    const fs::path fifo = folder / "pipe.ST";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    names.push_back(Utf8(fifo));
#endif
    for (const std::string& name : names) {
        services.events.clear();
        AnalysisSettings settings = StartUpSettings();
        SetupFiles files(services);
        files.LoadSetupFile(settings, Prompt(name));
        EXPECT_EQ(settings, StartUpSettings()) << name;
        EXPECT_EQ(services.events, FileErrorEvents(name)) << name;
    }

    services.events.clear();
    const std::string missing = Utf8(folder / fs::path(u8"absent é.ST"));
    AnalysisSettings settings = StartUpSettings();
    SetupFiles files(services);
    files.LoadSetupFile(settings, Prompt(missing));
    EXPECT_EQ(settings, StartUpSettings());
    EXPECT_EQ(services.events, FileErrorEvents(missing));
    EXPECT_EQ(files.setupFileName, missing);  // proposed by the next save

    // A cancelled prompt changes nothing and says nothing.
    services.events.clear();
    files.LoadSetupFile(settings, Prompt(""));
    EXPECT_TRUE(services.events.empty());
    EXPECT_EQ(files.setupFileName, missing);
}

// The file held as another program holds it: on POSIX an exclusive flock(),
// on Windows an open that shares nothing.
class HeldElsewhere {
public:
    explicit HeldElsewhere(const fs::path& path)
    {
#ifdef _WIN32
        handle_ = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
        held_ = handle_ != INVALID_HANDLE_VALUE;
#else
        fd_ = open(path.c_str(), O_RDWR);
        held_ = fd_ >= 0 && flock(fd_, LOCK_EX | LOCK_NB) == 0;
#endif
    }
    ~HeldElsewhere()
    {
        Release();
    }
    HeldElsewhere(const HeldElsewhere&) = delete;
    HeldElsewhere& operator=(const HeldElsewhere&) = delete;
    bool held() const
    {
        return held_;
    }
    void Release()
    {
#ifdef _WIN32
        if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
        handle_ = INVALID_HANDLE_VALUE;
#else
        if (fd_ >= 0) close(fd_);
        fd_ = -1;
#endif
        held_ = false;
    }

private:
#ifdef _WIN32
    HANDLE handle_ = INVALID_HANDLE_VALUE;
#else
    int fd_ = -1;
#endif
    bool held_ = false;
};

TEST_F(SetupFilesTest, FileInUseCannotBeLoadedOrSaved)
{
    WriteBytes(file, kStartUpFile);
    HeldElsewhere other(file);
    ASSERT_TRUE(other.held());

    AnalysisSettings settings = StartUpSettings();
    settings.filter = 50;
    SetupFiles files(services);
    files.LoadSetupFile(settings, Prompt(Utf8(file)));
    EXPECT_EQ(settings.filter, 50);
    files.SaveSetupFile(settings, Prompt(Utf8(file)));
    const auto once = FileErrorEvents(Utf8(file));
    std::vector<ServiceEvent> twice = once;
    twice.insert(twice.end(), once.begin(), once.end());
    EXPECT_EQ(services.events, twice);
    other.Release();
    // Read once let go: on Windows the other open shares no reading either.
    EXPECT_EQ(ReadBytes(file), kStartUpFile);

    // Once the other program let go, the load works.
    services.events.clear();
    files.LoadSetupFile(settings, Prompt(Utf8(file)));
    EXPECT_EQ(settings.filter, 20);
    EXPECT_TRUE(services.events.empty());
}

TEST_F(SetupFilesTest, ReadOnlyFileCannotBeLoaded)
{
    WriteBytes(file, kStartUpFile);
    fs::permissions(file, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    const auto load = [this] {
        AnalysisSettings settings = StartUpSettings();
        settings.filter = 50;
        SetupFiles files(services);
        files.LoadSetupFile(settings, Prompt(Utf8(file)));
        return settings.filter == 50 && services.events == FileErrorEvents(Utf8(file));
    };
#ifdef _WIN32
    // Windows refuses a read-only file to every writer; wine run as root
    // does not, as the root user's opens are not checked.
    const HANDLE probe = CreateFileW(file.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                     OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    const bool enforced = probe == INVALID_HANDLE_VALUE;
    if (!enforced) CloseHandle(probe);
    const bool refused = enforced && load();
    // Windows removes no read-only file, the scratch folder's neither.
    fs::permissions(file, fs::perms::owner_write, fs::perm_options::add);
    if (!enforced) GTEST_SKIP() << "this system opens a read-only file for writing (wine as root)";
    EXPECT_TRUE(refused) << "the read-only file was loaded";
#else
    if (geteuid() != 0) {
        EXPECT_TRUE(load());
        return;
    }
    // Permissions do not stop root: try it as an ordinary user in a child.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const bool dropped = setgid(65534) == 0 && setuid(65534) == 0;
        _exit(!dropped ? 2 : load() ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 2) GTEST_SKIP() << "cannot drop root privileges here";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the read-only file was loaded";
#endif
}

TEST_F(SetupFilesTest, FailedSaveKeepsTheEarlierFile)
{
    Bytes earlier = kStartUpFile;
    PutRow(earlier, 3, 1, 2, 3);
    AnalysisSettings settings = StartUpSettings();
    settings.filter = 42;

    // A row block, a scalar, and the final replacement.
    for (int failWrite : {1, 3, 5, 0}) {
        WriteBytes(file, earlier);
        services.events.clear();
        FailingWrites handle;
        handle.failWrite = failWrite;
        handle.failCommit = failWrite == 0;
        SetupFiles files(services, handle);
        files.SaveSetupFile(settings, Prompt(Utf8(file)));
        EXPECT_EQ(ReadBytes(file), earlier) << "write " << failWrite;
        EXPECT_EQ(fs::current_path(), workingFolder) << "a failed save keeps the working folder";
        EXPECT_EQ(services.events, FileErrorEvents(Utf8(file))) << "write " << failWrite;
        EXPECT_FALSE(handle.IsOpen());
        EXPECT_TRUE(Leftovers({file}).empty()) << "write " << failWrite;
    }

    // A folder that does not exist cannot take the file.
    services.events.clear();
    const std::string nowhere = Utf8(folder / "missing" / "x.ST");
    SetupFiles files(services);
    files.SaveSetupFile(settings, Prompt(nowhere));
    EXPECT_EQ(services.events, FileErrorEvents(nowhere));
    EXPECT_EQ(files.setupFileName, nowhere);
    EXPECT_EQ(fs::current_path(), workingFolder);

    // A written one moves it to the file's folder, where MIDI Play looks.
    services.events.clear();
    files.SaveSetupFile(settings, Prompt(Utf8(file)));
    EXPECT_TRUE(services.events.empty());
    EXPECT_EQ(fs::current_path(), folder);
}

TEST_F(SetupFilesTest, SaveReplacesAnExistingFileAndKeepsItsPermissions)
{
    WriteBytes(file, Bytes(300, 0x11));
    fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write);
    SetupFiles files(services);
    files.SaveSetupFile(StartUpSettings(), Prompt(Utf8(file)));
    EXPECT_EQ(ReadBytes(file), kStartUpFile);
    EXPECT_TRUE(services.events.empty());

#ifndef _WIN32
    // Mode bits are POSIX's; Windows has only the read-only attribute, and a
    // read-only file is not replaced at all.
    EXPECT_EQ(fs::status(file).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    // Through a link: the file it names is replaced, the link stays.
    const fs::path link = folder / "link.ST";
    fs::create_symlink(file, link);
    AnalysisSettings other = StartUpSettings();
    other.filter = 1;
    files.SaveSetupFile(other, Prompt(Utf8(link)));
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(ReadBytes(file).at(96), 1);
    EXPECT_TRUE(services.events.empty());
#endif
}

TEST_F(SetupFilesTest, SetupCommandRunsLoadOrSaveByResult)
{
    WriteBytes(file, kStartUpFile);
    AnalysisSettings settings = StartUpSettings();
    settings.filter = 70;
    SetupFiles files(services);
    for (int result : {1, 2, -1}) FollowSetupDialog(result, settings, files, Prompt(Utf8(file)));
    EXPECT_TRUE(proposed.empty());
    FollowSetupDialog(3, settings, files, Prompt(Utf8(file)));
    EXPECT_EQ(modes, std::vector<PromptMode>{PromptMode::Open});
    EXPECT_EQ(settings.filter, 20);
    const fs::path copy = folder / "copy.ST";
    FollowSetupDialog(4, settings, files, Prompt(Utf8(copy)));
    EXPECT_EQ(modes, (std::vector<PromptMode>{PromptMode::Open, PromptMode::Save}));
    EXPECT_EQ(proposed.back(), Utf8(file));
    EXPECT_EQ(ReadBytes(copy), kStartUpFile);
}

}  // namespace
}  // namespace sorvanel
