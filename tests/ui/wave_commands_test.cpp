/*
 * Drives the main window's wave commands the way a user, a timer and a device would, and checks
 * what each leaves behind. Commands go in through OnCommand, ticks through OnTimerTick and endings
 * through device.Notify; the tests then compare the recorded device calls, the message boxes, the
 * control texts and the window's state. Opened devices are numbered from 1, so a call such as
 * "close 1" tells which wave was meant. Errors are set on the fake device before the command that
 * should meet them, and Reset parts the calls of the preparation from those of the command.
 */
#include <gtest/gtest.h>

#include "tests/support/main_window_fixture.h"
#include "ui/wave_commands.h"

namespace sorvanel::testing {
namespace {

class WaveCommandsTest : public MainWindowTest {
protected:
    // Passes the notification to the window's own handler, so an ending is tested through the
    // program's code and not through a copy of it.
    void OnDeviceNotifyForTest(WaveDevice::Notification flag, int id) override
    {
        OnDeviceNotify(window, flag, id);
    }
    // Forgets only the recorded calls and events. The state, the open device, the running timers,
    // the dialog requests and the errors set on the device stay, so a test can go on from where it
    // stands.
    void Reset()
    {
        device.calls.clear();
        services.events.clear();
        timer.calls.clear();
    }
};

TEST_F(WaveCommandsTest, RecordStartsA30SecondRecordingWithOnlyStopEnabled)
{
    int held = -1;
    ASSERT_EQ(device.Open("old.wav", held), kWaveOk);
    state.waveDevice = held;
    state.waveAvailable = 1;
    Reset();

    OnCommand(window, kRecordButton, true, 0);

    // The order matters: the held wave is closed before the new one is opened. The new wave is
    // opened with an empty name and becomes device 2, and the limit is in milliseconds, 30000 for
    // 30 seconds.
    EXPECT_EQ(device.calls, (std::vector<std::string>{"close 1", "open ", "record 2 30000"}));
    EXPECT_EQ(state.waveDevice, 2);
    EXPECT_TRUE(state.isRecording);
    // During a recording playTenths holds this marker instead of a count. The timer checked next
    // runs every 100 ms, one tick for each tenth of a second shown.
    EXPECT_EQ(state.playTenths, kCountingRecording);
    EXPECT_EQ(timer.running, (std::map<int, int>{{1, 100}}));
    EXPECT_EQ(Enabled(), std::set<int>{103});
    EXPECT_EQ(controls.Text(106), "Recording Wave");
    EXPECT_EQ(controls.Text(107), "0.0 sec.");
    EXPECT_TRUE(services.events.empty());
}

TEST_F(WaveCommandsTest, AFailedCommandShowsTheDeviceTextThenItsOwn)
{
    struct Row {
        const char* name;
        // A pointer to the member that holds the error, so each row can make a different device
        // call fail in the same loop.
        std::uint32_t FakeWaveDevice::*fail;
        int command;
        std::vector<std::string> calls;
        const char* message;
        int deviceAfter;
        const char* waveNameAfter;
        bool redrawn;
    };
    // The rows differ in how far the command gets. A failed recording has already opened device 2
    // and must close it, which leaves -1; a failed play keeps device 1 and its name; a failed open
    // has already closed device 1 and taken the new name, so only there is the name drawn again.
    const Row rows[] = {
        {"new wave",
         &FakeWaveDevice::openNewError,
         kRecordButton,
         {"close 1", "open "},
         "Can't initiate recording",
         -1,
         "",
         false},
        {"recording",
         &FakeWaveDevice::recordError,
         kRecordButton,
         {"close 1", "open ", "record 2 30000", "close 2"},
         "Can't initiate recording",
         -1,
         "",
         false},
        {"play",
         &FakeWaveDevice::playError,
         kPlayButton,
         {"play 1"},
         "Can't play",
         1,
         "held.wav",
         false},
        {"open",
         &FakeWaveDevice::openFileError,
         kOpenButton,
         {"close 1", "open new.wav"},
         "Can't open that file",
         -1,
         "new.wav",
         true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The rows share one fixture, so the device and the state are replaced each time; the
        // numbering of devices then starts at 1 again, as the expected calls need.
        device = FakeWaveDevice{};
        state = MainWindowState{};
        int held = -1;
        ASSERT_EQ(device.Open("held.wav", held), kWaveOk);
        state.waveDevice = held;
        state.waveAvailable = 1;
        state.waveName = "held.wav";
        // A text no command writes: if it is still there afterwards, the name was not redrawn.
        controls.SetText(106, "shown");
        Reset();
        // Set only after the held wave is open, or the row for opening a file would already fail
        // in its preparation.
        device.*row.fail = 42;
        dialogs.answers = {{true, "new.wav"}};

        OnCommand(window, row.command, true, 0);

        EXPECT_EQ(device.calls, row.calls);
        EXPECT_EQ(services.BoxTexts(),
                  (std::vector<std::string>{FakeWaveDevice::TextOf(42), row.message}));
        EXPECT_EQ(state.waveDevice, row.deviceAfter);
        EXPECT_EQ(state.waveName, row.waveNameAfter);
        EXPECT_TRUE(state.waveAvailable);
        // The two flags are added as numbers, so 0 means that neither is set.
        EXPECT_EQ(state.isRecording + state.isPlaying, 0);
        EXPECT_TRUE(timer.running.empty());
        EXPECT_EQ(controls.Text(106), row.redrawn ? row.waveNameAfter : "shown");
    }
}

TEST_F(WaveCommandsTest, StopNamesARecordingUntitledAndKeepsAPlaybacksName)
{
    OnCommand(window, kRecordButton, true, 0);
    OnCommand(window, kStopButton, true, 0);
    // Nothing was held before this recording, so its new wave is device 1 and no close comes
    // first.
    EXPECT_EQ(device.calls.back(), "stop 1");
    EXPECT_EQ(state.waveName, "untitled.wav");
    EXPECT_EQ(controls.Text(106), "untitled.wav");
    EXPECT_EQ(Enabled(), (std::set<int>{101, 102, 104, 105, 108, 110, 115}));
    EXPECT_TRUE(timer.running.empty());

    state.waveName = "song.wav";
    OnCommand(window, kPlayButton, true, 0);
    EXPECT_EQ(controls.Text(106), "Playing Wave");
    EXPECT_EQ(Enabled(), std::set<int>{103});
    OnCommand(window, kStopButton, true, 0);
    EXPECT_EQ(state.waveName, "song.wav");
    EXPECT_EQ(controls.Text(106), "song.wav");

    // The notification that the stop interrupted changes nothing.
    Reset();
    device.Notify(WaveDevice::Notification::Aborted, 1);
    EXPECT_TRUE(device.calls.empty());
    EXPECT_TRUE(timer.calls.empty());
    EXPECT_EQ(Enabled(), (std::set<int>{101, 102, 104, 105, 108, 110, 115}));
}

TEST_F(WaveCommandsTest, TheEndOfARecordingIsAStopAndTheEndOfAPlaybackReturnsToIdle)
{
    // A first recording that reaches its limit: the controls are as after a
    // Stop, so the recording can be played, saved and analysed.
    OnCommand(window, kRecordButton, true, 0);
    // Five ticks are half a second, far below the 30 second limit, so what ends the recording here
    // is the notification and not the count.
    for (int i = 0; i < 5; ++i) OnTimerTick(window, 1);
    EXPECT_EQ(controls.Text(107), "0.5 sec.");
    device.Notify(WaveDevice::Notification::Successful, 1);
    EXPECT_EQ(device.calls.back(), "stop 1");
    EXPECT_FALSE(state.isRecording);
    EXPECT_EQ(state.waveName, "untitled.wav");
    EXPECT_EQ(controls.Text(106), "untitled.wav");
    EXPECT_EQ(controls.Text(107), "");
    EXPECT_TRUE(timer.running.empty());
    EXPECT_EQ(Enabled(), (std::set<int>{101, 102, 104, 105, 108, 110, 115}));

    // A playback that reaches the end keeps the wave's name, then plays
    // again from the start.
    state.waveName = "song.wav";
    OnCommand(window, kPlayButton, true, 0);
    device.Notify(WaveDevice::Notification::Successful, 1);
    EXPECT_EQ(Enabled(), (std::set<int>{101, 102, 104, 105, 108, 110, 115}));
    EXPECT_EQ(controls.Text(106), "song.wav");
    Reset();
    OnCommand(window, kPlayButton, true, 0);
    // The whole list is compared: playing again needs no new open, and device 1 is still held
    // after the playback ended.
    EXPECT_EQ(device.calls, std::vector<std::string>{"play 1"});
}

TEST_F(WaveCommandsTest, ADeviceThatGoesAwayShowsItsTextAndLeavesTheWindowUsable)
{
    OnCommand(window, kRecordButton, true, 0);
    // The text shown comes from the device's error, so it is set before the failure is notified.
    device.failureError = 17;
    Reset();
    device.Notify(WaveDevice::Notification::Failure, 1);
    EXPECT_EQ(services.BoxTexts(), std::vector<std::string>{FakeWaveDevice::TextOf(17)});
    EXPECT_FALSE(state.isRecording);
    EXPECT_TRUE(timer.running.empty());
    // What was recorded until then is kept, as after a Stop.
    EXPECT_EQ(Enabled(), (std::set<int>{101, 102, 104, 105, 108, 110, 115}));

    // Other endings say nothing.
    OnCommand(window, kRecordButton, true, 0);
    Reset();
    // The second recording closed device 1 and opened device 2, so its ending carries the number
    // 2.
    device.Notify(WaveDevice::Notification::Successful, 2);
    EXPECT_TRUE(services.BoxTexts().empty());
}

TEST_F(WaveCommandsTest, TheElapsedTimeCountsTicks)
{
    EXPECT_EQ(ElapsedText(123), "12.3 sec.");
    EXPECT_EQ(ElapsedText(0), "0.0 sec.");
    // The largest 32-bit count must still be formatted without wrapping: 4294967295 tenths are
    // 429496729.5 seconds.
    EXPECT_EQ(ElapsedText(4294967295u), "429496729.5 sec.");

    int held = -1;
    ASSERT_EQ(device.Open("a.wav", held), kWaveOk);
    state.waveDevice = held;
    OnCommand(window, kPlayButton, true, 0);
    // A playback shows nothing until its first tick.
    EXPECT_EQ(controls.Text(107), "");
    OnTimerTick(window, 1);
    EXPECT_EQ(controls.Text(107), "0.1 sec.");
    // With the tick above these 122 make 123 tenths. The different timer number shows that a tick
    // counts whatever its number is.
    for (int i = 1; i < 123; ++i) OnTimerTick(window, 99);
    EXPECT_EQ(controls.Text(107), "12.3 sec.");
    EXPECT_EQ(state.recordTenths, 0u);

    // A long playback counts on through the recording's marker value.
    state.playTenths = kCountingRecording - 1;
    OnTimerTick(window, 1);
    OnTimerTick(window, 1);
    EXPECT_EQ(controls.Text(107), "6553.6 sec.");
    EXPECT_EQ(state.recordTenths, 0u);
}

TEST_F(WaveCommandsTest, SaveAndOpenGoThroughThePrompt)
{
    int held = -1;
    ASSERT_EQ(device.Open("a.wav", held), kWaveOk);
    state.waveDevice = held;
    state.waveAvailable = 1;
    state.waveName = "untitled.wav";
    Reset();

    // Cancelled: nothing changes.
    OnCommand(window, kSaveButton, true, 0);
    OnCommand(window, kOpenButton, true, 0);
    ASSERT_EQ(dialogs.requests.size(), 2u);
    // The save prompt starts from the wave's current name, the open prompt from a pattern.
    EXPECT_EQ(dialogs.requests[0].fileName, "untitled.wav");
    EXPECT_EQ(dialogs.requests[1].fileName, "*.WAV");
    EXPECT_TRUE(device.calls.empty());
    EXPECT_EQ(state.waveName, "untitled.wav");

    // A save that fails still names the wave, and keeps the working folder.
    std::filesystem::create_directory(dir.path() / "elsewhere");
    // The wave is saved to a folder other than the current one, so a command that moved the
    // working folder there would be noticed below.
    std::filesystem::current_path(dir.path() / "elsewhere");
    device.saveError = 9;
    const std::string song = (dir.path() / "song.WAV").string();
    dialogs.answers = {{true, song}};
    OnCommand(window, kSaveButton, true, 0);
    EXPECT_EQ(device.calls, std::vector<std::string>{"save 1 " + song});
    EXPECT_EQ(services.BoxTexts(), std::vector<std::string>{FakeWaveDevice::TextOf(9)});
    EXPECT_EQ(state.waveName, song);
    EXPECT_EQ(controls.Text(106), song);
    EXPECT_EQ(std::filesystem::current_path(), dir.path() / "elsewhere");

    // A folder's name handed back is no file: the held wave stays open.
    Reset();
    std::filesystem::create_directory(dir.path() / "long");
    dialogs.answers = {{true, (dir.path() / "long").string()}};
    OnCommand(window, kOpenButton, true, 0);
    // The check for a folder has to come before the close, or the held wave would be lost for a
    // name that cannot be opened.
    EXPECT_TRUE(device.calls.empty());
    EXPECT_TRUE(services.BoxTexts().empty());
    EXPECT_EQ(state.waveDevice, held);

    Reset();
    dialogs.answers = {{true, song}};
    OnCommand(window, kOpenButton, true, 0);
    EXPECT_EQ(device.calls, (std::vector<std::string>{"close 1", "open " + song}));
    EXPECT_EQ(state.waveDevice, 2);
    EXPECT_EQ(Enabled(), (std::set<int>{101, 102, 104, 105, 108, 110, 115}));
}

}  // namespace
}  // namespace sorvanel::testing
