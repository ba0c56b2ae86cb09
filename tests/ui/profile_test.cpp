// The initialisation file: finding and setting one key while every other
// line stays as it was, where the file lives, and writes that fail.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "tests/support/scoped_environment.h"
#include "tests/support/wave_builder.h"
#include "ui/profile.h"

#ifndef _WIN32
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <csignal>
#endif

namespace sorvanel {
namespace {

namespace fs = std::filesystem;
using fixtures::ReadText;
using fixtures::WriteText;

// Checks profile handling on two levels: FindProfileValue and SetProfileValue work on strings in
// memory, WriteProfileText and GetProfileText on files below a temporary folder. The text here is
// what a write must leave alone, and its Sequencer under [Desktop] catches a search that ignores
// sections. The file tests go on to links, FIFOs and writes cut off part way, comparing the whole
// file afterwards. The last test sets environment variables and looks at the default path they
// lead to.
constexpr std::string_view kOtherSections =
    "; kept as written\n"
    "[windows]\n"
    "load=\n"
    "Beep=yes\n"
    "\n"
    "[Desktop]\n"
    "Wallpaper = (None)\n"
    "Sequencer=not ours\n";

TEST(ProfileText, FindsValuesWithoutRegardToCase)
{
    const std::string text = std::string(kOtherSections) +
                             "[ SORVANEL ]\n"
                             "  sequencer =  /usr/bin/player --x  \n"
                             "Sequencer=second\n";
    // The first of two equal keys wins. Blanks around the name and the value are dropped, those
    // inside the value stay.
    EXPECT_EQ(FindProfileValue(text, "Sorvanel", "Sequencer"), "/usr/bin/player --x");
    EXPECT_EQ(FindProfileValue(text, "sorvanel", "SEQUENCER"), "/usr/bin/player --x");
    EXPECT_EQ(FindProfileValue(text, "Desktop", "wallpaper"), "(None)");
    // A key with nothing after its equals sign is found and gives an empty string; nullopt is kept
    // for a missing key or section.
    EXPECT_EQ(FindProfileValue(text, "windows", "load"), "");
    EXPECT_EQ(FindProfileValue(text, "Sorvanel", "Other"), std::nullopt);
    EXPECT_EQ(FindProfileValue(text, "Missing", "Sequencer"), std::nullopt);
    EXPECT_EQ(FindProfileValue("", "Sorvanel", "Sequencer"), std::nullopt);
    // The three bytes in front are a UTF-8 byte order mark, which must not hide the first section
    // header. The carriage return is no part of the value.
    EXPECT_EQ(
        FindProfileValue("\xEF\xBB\xBF[Sorvanel]\r\nSequencer=a b\r\n", "Sorvanel", "Sequencer"),
        "a b");
    // A key outside its section, or commented out, is not the key.
    EXPECT_EQ(FindProfileValue("Sequencer=x\n[Sorvanel]\n;Sequencer=y\n", "Sorvanel", "Sequencer"),
              std::nullopt);
}

TEST(ProfileText, SettingOneKeyKeepsEveryOtherLine)
{
    const std::string others(kOtherSections);
    const struct {
        const char* name;
        std::string before;
        std::string after;
    } cases[] = {
        {"empty file", "", "[Sorvanel]\nSequencer=C:\\p.exe\n"},
        {"section appended", others, others + "[Sorvanel]\nSequencer=C:\\p.exe\n"},
        {"last line without ending", "[a]\nb=c", "[a]\nb=c\n[Sorvanel]\nSequencer=C:\\p.exe\n"},
        {"value replaced, spelling and indent kept",
         "[a]\nx=1\n[sorVANEL]\n  SEQUENCER = old\nz=2\n[b]\n",
         "[a]\nx=1\n[sorVANEL]\n  SEQUENCER =C:\\p.exe\nz=2\n[b]\n"},
        {"key added before the blank lines of its section", "[Sorvanel]\nOther=1\n\n[b]\nc=d\n",
         "[Sorvanel]\nOther=1\nSequencer=C:\\p.exe\n\n[b]\nc=d\n"},
        {"Windows line endings kept", "[x]\r\ny=z\r\n[Sorvanel]\r\nSequencer=old\r\n",
         "[x]\r\ny=z\r\n[Sorvanel]\r\nSequencer=C:\\p.exe\r\n"},
        {"new lines take the file's ending", "[x]\r\ny=z\r\n",
         "[x]\r\ny=z\r\n[Sorvanel]\r\nSequencer=C:\\p.exe\r\n"},
        {"section at the end without ending", "[Sorvanel]", "[Sorvanel]\nSequencer=C:\\p.exe\n"},
    };
    // In the replaced line everything up to the equals sign survives, so "  SEQUENCER = old"
    // becomes "  SEQUENCER =C:\p.exe": the blank after the sign goes with the old value.
    for (const auto& c : cases) {
        const std::string after = SetProfileValue(c.before, "Sorvanel", "Sequencer", "C:\\p.exe");
        EXPECT_EQ(after, c.after) << c.name;
        EXPECT_EQ(FindProfileValue(after, "Sorvanel", "Sequencer"), "C:\\p.exe") << c.name;
    }
}

class ProfileFileTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The test's own name in the folder keeps the tests of this fixture apart; removing the
        // folder first clears what an aborted run may have left.
        folder = fs::temp_directory_path() /
                 (std::string("sorvanel-profile-") +
                  ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(folder);
        // The sorvanel folder is not created here, so a test that writes first also checks that
        // the write creates it.
        file = folder / "sorvanel" / "WIN.INI";
    }
    void TearDown() override { fs::remove_all(folder); }

    fs::path folder, file;
};

TEST_F(ProfileFileTest, WritesIntoANewFolderAndReadsBackCut)
{
    ASSERT_TRUE(WriteProfileText(file, "Sorvanel", "Sequencer", "/opt/é player"));
    EXPECT_EQ(ReadText(file), "[Sorvanel]\nSequencer=/opt/é player\n");

    std::string out = "stale";
    // The result counts bytes, not characters: 5 for "/opt/", 2 for the accented letter and 7 for
    // " player" make 14.
    EXPECT_EQ(GetProfileText(file, "Sorvanel", "Sequencer", "", out, 260), 14);
    EXPECT_EQ(out, "/opt/é player");
    // A short buffer cuts the value, never inside a character.
    EXPECT_EQ(GetProfileText(file, "Sorvanel", "Sequencer", "", out, 8), 7);
    // The size includes one byte beyond the text, so 8 leaves 7: "/opt/" and both bytes of the
    // letter just fit.
    EXPECT_EQ(out, "/opt/\xC3\xA9");
    // Size 7 leaves 6 bytes, and the sixth would be half of the letter, so the cut falls back to
    // 5.
    EXPECT_EQ(GetProfileText(file, "Sorvanel", "Sequencer", "", out, 7), 5);
    EXPECT_EQ(out, "/opt/");
    EXPECT_EQ(GetProfileText(file, "Sorvanel", "Missing", "dflt", out, 260), 4);
    EXPECT_EQ(out, "dflt");
    EXPECT_EQ(GetProfileText(folder / "none.ini", "Sorvanel", "Sequencer", "", out, 260), 0);
    EXPECT_EQ(out, "");
}

TEST_F(ProfileFileTest, RefusesTextThatWouldNotReadBack)
{
    WriteText(file, kOtherSections);
    // Each of these would change the structure of the file or leave a name empty: a line break in
    // the value starts a line of its own, such as Injected=1, a bracket ends the section name
    // early, and an equals sign ends the key early.
    for (const auto& [section, key, value] : {std::tuple{"Sorvanel", "Sequencer", "a\nInjected=1"},
                                              {"Sorvanel", "Sequencer", "a\rb"},
                                              {"Sorv]anel", "Sequencer", "a"},
                                              {"Sorvanel", "Seq=uencer", "a"},
                                              {"Sorvanel", "", "a"},
                                              {"", "Sequencer", "a"},
                                              {"Sorvanel", "[x", "a"}}) {
        EXPECT_FALSE(WriteProfileText(file, section, key, value)) << section << "/" << key;
    }
    // The explicit length carries the zero byte into the call; a plain literal would end at it and
    // pass the valid value "a".
    EXPECT_FALSE(WriteProfileText(file, "Sorvanel", "Sequencer", std::string_view("a\0b", 3)));
    EXPECT_EQ(ReadText(file), kOtherSections);
}

#ifndef _WIN32
TEST_F(ProfileFileTest, LinkedProfileIsUpdatedWhereItLives)
{
    const fs::path real = folder / "dotfiles" / "win.ini";
    WriteText(real, kOtherSections);
    fs::create_directories(file.parent_path());
    fs::create_symlink(real, file);
    ASSERT_TRUE(WriteProfileText(file, "Sorvanel", "Sequencer", "p"));
    // A write that renamed a new file over this path would leave a regular file here and the
    // linked one unchanged.
    EXPECT_TRUE(fs::is_symlink(file));
    EXPECT_EQ(ReadText(real), std::string(kOtherSections) + "[Sorvanel]\nSequencer=p\n");
}

TEST_F(ProfileFileTest, ProfileThatIsNoFileIsNeitherReadNorReplaced)
{
    fs::create_directories(file.parent_path());
    // Opening a FIFO for reading normally blocks until a writer comes, so a read without a check
    // of the file type could hang here.
    ASSERT_EQ(mkfifo(file.c_str(), 0600), 0);
    std::string out;
    EXPECT_EQ(GetProfileText(file, "Sorvanel", "Sequencer", "dflt", out, 260), 4);
    EXPECT_FALSE(WriteProfileText(file, "Sorvanel", "Sequencer", "p"));
    EXPECT_TRUE(fs::is_fifo(file));
}

TEST_F(ProfileFileTest, InterruptedWriteLeavesTheOldProfile)
{
    // A profile longer than the child may write: the write is cut off by the
    // file size limit part way, which ends the child as a crash would.
    std::string big(kOtherSections);
    // Each round adds at least 21 bytes, so the text passes 4200 bytes, well over the 1024 the
    // child may write.
    for (int i = 0; i < 200; ++i) big += "[Section" + std::to_string(i) + "]\nkey=value\n";
    WriteText(file, big);

    // The limit is set in a child because it holds for a whole process and exceeding it is meant
    // to end that process.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        rlimit limit{1024, 1024};
        setrlimit(RLIMIT_FSIZE, &limit);
        static_cast<void>(WriteProfileText(file, "Sorvanel", "Sequencer", "/new/path"));
        // Reached only if the write was not cut off; the parent then sees a normal exit and fails
        // its check for SIGXFSZ.
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ)
        << "the write was not interrupted";
    EXPECT_EQ(ReadText(file), big);
    // What the crash left beside it is only a stray temporary file.
    for (const auto& entry : fs::directory_iterator(file.parent_path()))
        if (entry.path() != file) fs::remove(entry.path());

    // With the limit reported as an error instead, the write fails cleanly
    // and leaves no temporary file behind.
    const pid_t second = fork();
    ASSERT_GE(second, 0);
    if (second == 0) {
        // With the signal ignored, a write past the limit returns an error, so WriteProfileText
        // itself has to clean up and report it.
        std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit{1024, 1024};
        setrlimit(RLIMIT_FSIZE, &limit);
        // The exit code is turned round: 0 means that the write reported failure, as it should.
        _exit(WriteProfileText(file, "Sorvanel", "Sequencer", "/new/path") ? 1 : 0);
    }
    ASSERT_EQ(waitpid(second, &status, 0), second);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the failed write said yes";
    EXPECT_EQ(ReadText(file), big);
    // The first child's leftovers were removed above, so a file found here comes from the second
    // write.
    for (const auto& entry : fs::directory_iterator(file.parent_path()))
        if (entry.path() != file) ADD_FAILURE() << "left behind: " << entry.path();
}

#else
// What these tests check exists on POSIX systems only.
TEST_F(ProfileFileTest, LinkedProfileIsUpdatedWhereItLives)
{
    GTEST_SKIP() << "a symbolic link needs a privilege on Windows";
}

TEST_F(ProfileFileTest, ProfileThatIsNoFileIsNeitherReadNorReplaced)
{
    GTEST_SKIP() << "Windows has no FIFOs";
}

TEST_F(ProfileFileTest, InterruptedWriteLeavesTheOldProfile)
{
    GTEST_SKIP() << "Windows has neither fork() nor a file size limit that ends the process";
}
#endif

TEST(ProfileLocation, FollowsTheConfigurationFolder)
{
#ifdef _WIN32
    fixtures::ScopedEnvironment appData("APPDATA", "C:\\Users\\Ann\u00e9e\\AppData\\Roaming");
    EXPECT_EQ(DefaultProfilePath(),
              fs::path(u8"C:\\Users\\Ann\u00e9e\\AppData\\Roaming\\Sorvanel\\WIN.INI"));
    // Without APPDATA there is no second place to try, and the result is an empty path.
    appData.Set(std::nullopt);
    EXPECT_EQ(DefaultProfilePath(), fs::path()) << "no folder for the profile";
#else
    fixtures::ScopedEnvironment home("HOME", "/home/ann");
    // With both variables set, an absolute XDG_CONFIG_HOME wins over HOME.
    fixtures::ScopedEnvironment xdg("XDG_CONFIG_HOME", "/cfg");
    EXPECT_EQ(DefaultProfilePath(), fs::path("/cfg/sorvanel/WIN.INI"));
    xdg.Set("relative/cfg");  // not absolute: ignored
    EXPECT_EQ(DefaultProfilePath(), fs::path("/home/ann/.config/sorvanel/WIN.INI"));
    // Unset leads to the same place as a relative value: .config below HOME.
    xdg.Set(std::nullopt);
    EXPECT_EQ(DefaultProfilePath(), fs::path("/home/ann/.config/sorvanel/WIN.INI"));
#endif
}

}  // namespace
}  // namespace sorvanel
