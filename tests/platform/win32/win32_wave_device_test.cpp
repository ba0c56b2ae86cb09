// The wave device on the multimedia waveaudio device: what a recording
// saves, what a file opened on it keeps, and its notifications.
#include "platform/win32/win32_wave_device.h"

#include <gtest/gtest.h>
#include <mmsystem.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/utf8_path.h"
#include "tests/support/wave_builder.h"

namespace sorvanel {
namespace {

// Each MCI flag is checked against its own notification, since the recording tests below meet only
// Successful and Aborted.
TEST(NotificationOfMciFlag, NamesEachFlag)
{
    using N = WaveDevice::Notification;
    EXPECT_EQ(NotificationOfMciFlag(MCI_NOTIFY_SUCCESSFUL), N::Successful);
    EXPECT_EQ(NotificationOfMciFlag(MCI_NOTIFY_SUPERSEDED), N::Superseded);
    EXPECT_EQ(NotificationOfMciFlag(MCI_NOTIFY_ABORTED), N::Aborted);
    EXPECT_EQ(NotificationOfMciFlag(MCI_NOTIFY_FAILURE), N::Failure);
}

// Pumps the thread's messages for about ms milliseconds.
void Pump(int ms)
{
    const DWORD end = GetTickCount() + static_cast<DWORD>(ms);
    while (GetTickCount() < end) {
        // MCI reports the end of a recording by a window message, so the notify sink can hear of
        // it only while messages are dispatched. A test has to pump before it looks at told_.
        MSG m;
        while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&m);
        Sleep(10);
    }
}

// Gives each test an open-ended device, a temporary working folder and a list of the notifications
// received. Skipping in SetUp happens before the folder changes, which TearDown recognises by
// saved_ still being empty.
class Win32WaveDeviceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A recording waits for its input: only where something feeds it.
        const char* fed = std::getenv("SORVANEL_WIN32_WAVE_TESTS");
        if (!fed || std::string(fed) != "1")
            GTEST_SKIP() << "no fed sound input (desktop_walk.sh runs these tests with one)";
        if (waveInGetNumDevs() == 0) GTEST_SKIP() << "no sound input";
        saved_ = std::filesystem::current_path();
        // The tests save under bare names such as rec.wav, which resolve against the working
        // folder.
        std::filesystem::current_path(dir_.path());
        device_.SetNotifySink([this](WaveDevice::Notification n, int id) {
            told_.push_back({n, id});
        });
    }
    void TearDown() override
    {
        // The working folder must be moved back before dir_ is destroyed, because Windows does not
        // remove a folder that is some process's current one.
        if (!saved_.empty()) std::filesystem::current_path(saved_);
    }

    struct Told {
        WaveDevice::Notification flag;
        int id;
        // Lets the tests compare whole lists, so a missing, repeated or misdirected notification
        // fails too.
        bool operator==(const Told&) const = default;
    };
    fixtures::TempDir dir_;
    std::filesystem::path saved_;
    Win32WaveDevice device_;
    std::vector<Told> told_;
};

TEST_F(Win32WaveDeviceTest, ARecordingSavesToEveryNameAndEachSavedFileStaysFree)
{
    int id = -1;
    ASSERT_EQ(device_.Open("", id), 0u);
    // The 30 seconds asked for are far more than the half second pumped, so Stop cuts the
    // recording short and the notification is Aborted.
    ASSERT_EQ(device_.Record(id, 30000), 0u);
    Pump(500);
    ASSERT_EQ(device_.Stop(id), 0u);
    Pump(100);
    EXPECT_EQ(told_, (std::vector<Told>{{WaveDevice::Notification::Aborted, id}}));
    // The multimedia device itself would move its file from name to name.
    ASSERT_EQ(device_.Save(id, "rec.wav"), 0u);
    ASSERT_EQ(device_.Save(id, "tmp.wav"), 0u);
    EXPECT_TRUE(std::filesystem::exists("rec.wav"));
    // More than the 44 header bytes means that sound was really recorded.
    EXPECT_GT(std::filesystem::file_size("tmp.wav"), 44u);
    EXPECT_EQ(std::filesystem::file_size("tmp.wav"), std::filesystem::file_size("rec.wav"));
    std::error_code error;
    // Windows refuses to delete a file held open without delete sharing, so this shows that the
    // device keeps no such hold on it, although id is still open.
    EXPECT_TRUE(std::filesystem::remove("tmp.wav", error)) << error.message();
    EXPECT_EQ(device_.Close(id), 0u);
}

TEST_F(Win32WaveDeviceTest, AFileOpenedOnTheDeviceStaysWhereItWasWhenSaved)
{
    int recorder = -1;
    ASSERT_EQ(device_.Open("", recorder), 0u);
    ASSERT_EQ(device_.Record(recorder, 300), 0u);
    // 800 ms outlast the 300 ms recording, which therefore ends by itself and reports Successful.
    Pump(800);
    EXPECT_EQ(told_, (std::vector<Told>{{WaveDevice::Notification::Successful, recorder}}));
    ASSERT_EQ(device_.Save(recorder, "mine é.wav"), 0u);
    ASSERT_EQ(device_.Close(recorder), 0u);

    int id = -1;
    ASSERT_EQ(device_.Open("mine é.wav", id), 0u);
    ASSERT_EQ(device_.Save(id, "tmp.wav"), 0u);
    // Saving under another name must copy the opened file, not move it.
    EXPECT_TRUE(std::filesystem::exists(PathFromUtf8("mine é.wav")));
    std::error_code error;
    EXPECT_TRUE(std::filesystem::remove("tmp.wav", error)) << error.message();
    EXPECT_EQ(device_.Close(id), 0u);
    // The first Close ends the id's validity; a further one returns an error code that ErrorText
    // can put into words.
    EXPECT_NE(device_.Close(id), 0u) << "closed twice";
    EXPECT_FALSE(device_.ErrorText(device_.Close(id)).empty());
}

}  // namespace
}  // namespace sorvanel
