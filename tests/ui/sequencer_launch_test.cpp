// The sequencer path in the profile, and starting a stand-in sequencer
// that reports the folder and the arguments it was given.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/utf8_path.h"
#include "resources/main_window_template.h"
#include "tests/support/fake_dialog.h"
#include "tests/support/test_services.h"
#include "tests/support/wave_builder.h"
#include "ui/sequencer_launch.h"
#include "ui/ui_messages.h"

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace sorvanel {
namespace {

namespace fs = std::filesystem;
using fixtures::ReadText;
using fixtures::WriteText;

constexpr int kPathBox = kSequencerPathEdit;

class SequencerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        folder = fs::temp_directory_path() /
                 (std::string("sorvanel-sequencer-") +
                  ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(folder);
        fs::create_directories(folder);
        profile = folder / "config" / "sorvanel" / "WIN.INI";
        previous = fs::current_path();
    }
    void TearDown() override
    {
        fs::current_path(previous);
        fs::remove_all(folder);
    }

    fs::path folder, profile, previous;
    FakeDialog mainWindow;
    TestServices services;
};

TEST_F(SequencerTest, FirstStartWritesTheDefault)
{
    SequencerLaunch launch(profile);
    launch.SetUpPathBox(mainWindow);
    EXPECT_EQ(launch.sequencerPath, "C:\\Windows\\Mplayer.exe");
    EXPECT_EQ(mainWindow.Text(kPathBox), "C:\\Windows\\Mplayer.exe");
    EXPECT_EQ(ReadText(profile), "[Sorvanel]\nSequencer=C:\\Windows\\Mplayer.exe\n");
}

TEST_F(SequencerTest, EmptyEntryIsReplacedAndOtherSectionsStay)
{
    const std::string before =
        "[windows]\r\nBeep=yes\r\n\r\n[Sorvanel]\r\nSequencer=\r\n"
        "Other=1\r\n[Last]\r\nk=v\r\n";
    WriteText(profile, before);
    SequencerLaunch launch(profile);
    launch.LoadSequencerPath();
    EXPECT_EQ(launch.sequencerPath, "C:\\Windows\\Mplayer.exe");
    EXPECT_EQ(ReadText(profile),
              "[windows]\r\nBeep=yes\r\n\r\n[Sorvanel]\r\n"
              "Sequencer=C:\\Windows\\Mplayer.exe\r\nOther=1\r\n[Last]\r\nk=v\r\n");
}

// At closing, a typed path the profile cannot take is said to be lost, with
// the profile's name and the system's reason; an unchanged one says nothing.
TEST_F(SequencerTest, APathThatCannotBeKeptAtClosingIsSaidToBeLost)
{
    // The profile's folder is a file: nothing can be written below it.
    fs::create_directories(folder / "config");
    WriteText(folder / "config" / "sorvanel", "not a folder");
    SequencerLaunch launch(profile);
    launch.sequencerPath = "/usr/bin/first";
    mainWindow.SetText(kPathBox, "/usr/bin/first");
    launch.KeepSequencerPath(mainWindow, services);
    EXPECT_TRUE(services.BoxTexts().empty()) << "unchanged: nothing to keep";

    mainWindow.SetText(kPathBox, "/usr/bin/typed");
    launch.KeepSequencerPath(mainWindow, services);
    const std::string head =
        std::string(UiMessageText(UiMessage::SequencerPathNotKept)) + Utf8FromPath(profile) + ": ";
    ASSERT_EQ(services.BoxTexts().size(), 1u);
#ifdef _WIN32
    // The system's own words for it differ.
    EXPECT_EQ(services.BoxTexts()[0].rfind(head, 0), 0u) << services.BoxTexts()[0];
    EXPECT_GT(services.BoxTexts()[0].size(), head.size());
#else
    EXPECT_EQ(services.BoxTexts()[0],
              head + std::make_error_code(std::errc::not_a_directory).message());
#endif
    EXPECT_EQ(launch.sequencerPath, "/usr/bin/typed") << "kept for this run";

    // A profile that takes it says nothing.
    fs::remove(folder / "config" / "sorvanel");
    TestServices quiet;
    mainWindow.SetText(kPathBox, "/usr/bin/other");
    launch.KeepSequencerPath(mainWindow, quiet);
    EXPECT_TRUE(quiet.BoxTexts().empty());
    SequencerLaunch nextRun(profile);
    nextRun.LoadSequencerPath();
    EXPECT_EQ(nextRun.sequencerPath, "/usr/bin/other");
}

TEST_F(SequencerTest, EditedPathIsRememberedUnchangedPathIsNotWritten)
{
    WriteText(profile, "[Other]\nx=1\n[sorvanel]\nsequencer=/usr/bin/first\n");
    SequencerLaunch launch(profile);
    launch.SetUpPathBox(mainWindow);
    EXPECT_EQ(launch.sequencerPath, "/usr/bin/first");

    // Unchanged: the file is not touched (a write would replace it).
    const auto before = fs::last_write_time(profile);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(launch.SaveSequencerPath(mainWindow), "/usr/bin/first");
    EXPECT_EQ(fs::last_write_time(profile), before);

    // Letter case counts as a change.
    mainWindow.SetText(kPathBox, "/usr/bin/First");
    launch.SaveSequencerPath(mainWindow);
    EXPECT_EQ(ReadText(profile), "[Other]\nx=1\n[sorvanel]\nsequencer=/usr/bin/First\n");

    mainWindow.SetText(kPathBox, "/opt/second player");
    launch.SaveSequencerPath(mainWindow);
    SequencerLaunch nextRun(profile);
    nextRun.LoadSequencerPath();
    EXPECT_EQ(nextRun.sequencerPath, "/opt/second player");

    // The box is read back whole, all 259 characters of it, and remembered so.
    const std::string full = "/opt/" + std::string(249, 'p') + "/play";
    ASSERT_EQ(full.size(), 259u);
    mainWindow.SetText(kPathBox, full);
    EXPECT_EQ(launch.SaveSequencerPath(mainWindow), full);
    EXPECT_EQ(launch.sequencerPath, full);
    SequencerLaunch thirdRun(profile);
    thirdRun.LoadSequencerPath();
    EXPECT_EQ(thirdRun.sequencerPath, full);
}

// The stand-in sequencer. On Windows it is looked up beside this program:
// the build's path for it is the build machine's, which an emulator or
// another machine need not see alike.
std::string ProbePath()
{
#ifdef _WIN32
    std::wstring own(MAX_PATH, L'\0');
    own.resize(GetModuleFileNameW(nullptr, own.data(), static_cast<DWORD>(own.size())));
    return Utf8FromPath(fs::path(own).parent_path() /
                        fs::path(SORVANEL_SEQUENCER_PROBE).filename());
#else
    return SORVANEL_SEQUENCER_PROBE;
#endif
}

#ifndef _WIN32
// The children of this process, alive or zombie.
int ChildCount()
{
    int count = 0;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        if (!std::getline(stat, line)) continue;
        const auto close = line.rfind(')');
        if (close == std::string::npos) continue;
        char state = 0;
        long parent = 0;
        std::istringstream rest(line.substr(close + 1));
        rest >> state >> parent;
        if (parent == getpid()) ++count;
    }
    return count;
}
#endif

class LaunchTest : public SequencerTest {
protected:
    // Starts the launch in `folder` with `box` in the path box and returns
    // what the probe wrote: its folder, then one argument per line.
    std::vector<std::string> LaunchAndRead(const std::string& box)
    {
        fs::current_path(folder);
        SequencerLaunch launch(profile);
        mainWindow.SetText(kPathBox, box);
        launch.LaunchSequencer(mainWindow, services);
        EXPECT_EQ(launch.sequencerPath, box);
        const fs::path out = folder / "probe-out.txt";
        for (int i = 0; i < 1000 && !fs::exists(out); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        std::vector<std::string> lines;
        {
            std::ifstream in(out);
            for (std::string line; std::getline(in, line);) lines.push_back(line);
        }  // closed first: Windows removes no open file
        fs::remove(out);
        return lines;
    }

    std::vector<std::string> Expected(std::vector<std::string> args) const
    {
        args.insert(args.begin(), fs::canonical(folder).string());
        return args;
    }
};

TEST_F(LaunchTest, StartsTheProgramOnTheMidiFileInTheCurrentFolder)
{
    const std::string probe = ProbePath();
    EXPECT_EQ(LaunchAndRead(probe), Expected({"tmp.mid"}));
    EXPECT_TRUE(services.events.empty());
    EXPECT_NE(ReadText(profile).find(probe), std::string::npos);

#ifndef _WIN32
    // Not waited for, but reaped once it has ended: no zombie stays.
    int children = ChildCount();
    for (int i = 0; i < 500 && children > 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        children = ChildCount();
    }
    EXPECT_EQ(children, 0);
#endif
}

TEST_F(LaunchTest, WordsOfThePathReachTheProgramAndNoShell)
{
    // On Windows the child's own start-up splits the line, by the same
    // rules for these words.
    const std::string box = ProbePath() + " --opt;touch pwned $(touch x)";
    EXPECT_EQ(LaunchAndRead(box), Expected({"--opt;touch", "pwned", "$(touch", "x)", "tmp.mid"}));
    EXPECT_FALSE(fs::exists(folder / "pwned"));
    EXPECT_FALSE(fs::exists(folder / "x"));

    // A program in a folder with a blank, named in quotes.
    const fs::path probe = PathFromUtf8(ProbePath());
    const fs::path spaced = folder / "my player" / probe.filename();
    fs::create_directories(spaced.parent_path());
    fs::copy_file(probe, spaced);
    EXPECT_EQ(LaunchAndRead("\"" + Utf8FromPath(spaced) + "\""), Expected({"tmp.mid"}));
    EXPECT_TRUE(services.events.empty());
}

TEST_F(LaunchTest, FailureToStartIsReported)
{
    const fs::path notProgram = folder / "song.txt";
    WriteText(notProgram, "not a program");
#ifndef _WIN32
    chmod(notProgram.c_str(), 0644);
#endif
    const std::string cases[] = {
        (folder / "no such player").string(),
        "sorvanel-no-such-player-in-path",
        notProgram.string(),
        "",
        "   ",
    };
    fs::current_path(folder);
    for (const std::string& box : cases) {
        services.events.clear();
        SequencerLaunch launch(profile);
        mainWindow.SetText(kPathBox, box);
        launch.LaunchSequencer(mainWindow, services);
        const ServiceEvent expected{ServiceEvent::Kind::Box,
                                    "Impossible to find the path of the sequencer", "",
                                    MessageIcon::Information};
        EXPECT_EQ(services.events, std::vector<ServiceEvent>{expected}) << '"' << box << '"';
        EXPECT_EQ(launch.sequencerPath, box);
    }
}

}  // namespace
}  // namespace sorvanel
