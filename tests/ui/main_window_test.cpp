/*
 * Runs the main window's handlers against fake controls, device, dialogs and services, and checks
 * what they leave in the window's state and on its controls. The state flags decide which controls
 * are enabled, and a click reaches its command through OnCommand. An analysis goes from the
 * device, which saves tmp.wav, through the conversion to tmp.mid; tmp.wav is gone afterwards,
 * whether or not the run succeeded. Closing is tested in its two steps, OnCloseQuery and then
 * EndProgram, with a recording still going.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "tests/support/main_window_fixture.h"
#include "tests/support/midi_reader.h"
#include "ui/wave_commands.h"

namespace sorvanel::testing {
namespace {

using fixtures::Wave8;

TEST_F(MainWindowTest, SetUpEnablesRecordOpenPathAndSetupAndShowsTheSequencerPath)
{
    window.hooks.loadSequencerPath = [] { return std::string("C:\\Windows\\Mplayer.exe"); };
    // Values that must not survive: set-up resets the row to -1, so the check below cannot pass on
    // an untouched table.
    settings.channels[3] = {1, 2, 3};
    OnWindowSetUp(window);

    EXPECT_EQ(Enabled(), (std::set<int>{101, 105, 110, 115}));
    EXPECT_EQ(controls.Text(110), "C:\\Windows\\Mplayer.exe");
    EXPECT_EQ(controls.At(110).textLimit, 259);
    // The start-up channel table: row 0 from 36 to 80, the rest unset.
    EXPECT_EQ(settings.channels[0], (ChannelRange{36, 80, 0}));
    EXPECT_EQ(settings.channels[3], (ChannelRange{-1, -1, -1}));
}

struct StateRow {
    const char* name;
    MainWindowState state;
    std::set<int> enabled;
};

// Takes the flags in the order recording, playing, analysing, wave, midi, so a row reads as five
// digits: Flags(0, 0, 0, 1, 1) is an idle window with both files to hand.
MainWindowState Flags(int recording, int playing, int analysing, int wave, int midi)
{
    MainWindowState s;
    s.isRecording = recording;
    s.isPlaying = playing;
    s.isAnalysing = analysing;
    s.waveAvailable = wave;
    s.midiAvailable = midi;
    return s;
}

TEST_F(MainWindowTest, RefreshControlsEnablesExactlyWhatEachStateAllows)
{
    // The three busy rows also have wave and midi set, which shows that being busy overrides what
    // those two would enable.
    const StateRow rows[] = {
        {"no wave", Flags(0, 0, 0, 0, 0), {101, 105, 110, 115}},
        {"no wave, midi", Flags(0, 0, 0, 0, 1), {101, 105, 109, 110, 115}},
        {"wave", Flags(0, 0, 0, 1, 0), {101, 102, 104, 105, 108, 110, 115}},
        {"wave, midi", Flags(0, 0, 0, 1, 1), {101, 102, 104, 105, 108, 109, 110, 115}},
        {"recording", Flags(1, 0, 0, 1, 1), {103}},
        {"playing", Flags(0, 1, 0, 1, 1), {103}},
        {"analysing", Flags(0, 0, 1, 1, 1), {114}},
    };
    for (const StateRow& row : rows) {
        SCOPED_TRACE(row.name);
        // Each button starts as the opposite of what the row expects, so one that RefreshControls
        // forgets shows up as wrong. In the "no wave" row 101 starts disabled and 102 enabled.
        for (int id : kButtonIds) controls.Enable(id, !row.enabled.count(id));
        // A marker text: a field that still says "old" afterwards was not written.
        for (int id : {106, 107, 112, 113}) controls.SetText(id, "old");
        state = row.state;
        RefreshControls(window, "wave text", "midi text");

        EXPECT_EQ(Enabled(), row.enabled);
        // While analysing, the texts passed in are not used: only field 112 changes and the other
        // three keep what they had.
        if (state.isAnalysing) {
            EXPECT_EQ(controls.Text(112), "Analysis walking");
            EXPECT_EQ(controls.Text(106), "old");
            EXPECT_EQ(controls.Text(107), "old");
            EXPECT_EQ(controls.Text(113), "old");
        } else {
            EXPECT_EQ(controls.Text(106), "wave text");
            EXPECT_EQ(controls.Text(112), "midi text");
            EXPECT_EQ(controls.Text(107), "");
            EXPECT_EQ(controls.Text(113), "");
        }
    }
}

TEST_F(MainWindowTest, OnlyAClickFromAControlStartsTheCommandOfItsId)
{
    int setups = 0, launches = 0;
    window.hooks.runSetup = [&] { ++setups; };
    window.hooks.launchSequencer = [&] { ++launches; };

    struct Row {
        int id;
        const char* expected;  // what the command did first
    };
    const Row rows[] = {
        {101, "device: open "}, {102, "nothing"},  // no device: Play does nothing
        {103, "nothing"},       {104, "dialog: Save Wave"}, {105, "dialog: Open Wave"},
        {106, "nothing"},       {107, "nothing"},           {108, "box: Impossible !"},
        {109, "launch"},        {110, "nothing"},           {111, "nothing"},
        {112, "nothing"},       {113, "nothing"},           {114, "nothing"},
        {115, "setup"},
    };
    // Looks at the traces in a fixed order and names the first one found, so a command that leaves
    // several is known by the earliest in this list. Analyse is reported by its box because it
    // made no device call.
    auto happened = [&]() -> std::string {
        if (!device.calls.empty()) return "device: " + device.calls.front();
        if (!dialogs.requests.empty()) return "dialog: " + dialogs.requests.front().title;
        if (!services.BoxTexts().empty()) return "box: " + services.BoxTexts().front();
        if (launches) return "launch";
        if (setups) return "setup";
        return "nothing";
    };
    auto reset = [&] {
        device.calls.clear();
        dialogs.requests.clear();
        services.events.clear();
        launches = setups = 0;
        // Record leaves its mark on the state; a fresh one keeps a row from depending on the
        // command before it.
        state = MainWindowState{};
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.id);
        reset();
        EXPECT_EQ(OnCommand(window, row.id, true, 0), 0);
        EXPECT_EQ(happened(), row.expected);
        // A change notification, or a command without a control, starts nothing.
        reset();
        // Both calls run before the one check: the first has a control but a notification code
        // other than 0, the second has code 0 but no control.
        OnCommand(window, row.id, true, 0x0300);
        OnCommand(window, row.id, false, 0);
        EXPECT_EQ(happened(), "nothing");
    }
}

TEST_F(MainWindowTest, AnalyseWithoutADeviceSaysImpossibleAndTouchesNoFile)
{
    // A wave file and a set midi flag are there beforehand, to show that the refusal neither
    // deletes the one nor clears the other.
    fixtures::WriteFile("tmp.wav", Wave8(fixtures::Constant(1, 10)));
    state.midiAvailable = 1;
    OnAnalyseCommand(window);

    EXPECT_EQ(services.BoxTexts(), std::vector<std::string>{"Impossible !"});
    EXPECT_TRUE(device.calls.empty());
    EXPECT_TRUE(std::filesystem::exists("tmp.wav"));
    EXPECT_TRUE(state.midiAvailable);
    EXPECT_EQ(state.midiName, "");
}

// Services that note the window's state when the run shows its first count.
class WatchingServices : public TestServices {
public:
    std::function<void()> onFirstProgress;
    void ShowProgress(std::int64_t count) override
    {
        // The test comes before the base class notes the count. The other way round the list would
        // already hold a value and the callback would not run.
        if (onFirstProgress && ProgressValues().empty()) onFirstProgress();
        TestServices::ShowProgress(count);
    }
};

class AnalyseWaveTest : public MainWindowTest {
protected:
    // Puts the window in the state of a loaded wave without going through the Open command. The
    // device's own call list is cleared, so the tests see only what the analysis asks of it; the
    // state must be reset before this call, not after.
    void OpenDevice()
    {
        int id = -1;
        ASSERT_EQ(device.Open("song.wav", id), kWaveOk);
        device.calls.clear();
        state.waveDevice = id;
        state.waveAvailable = 1;
        state.waveName = "song.wav";
    }
};

TEST_F(AnalyseWaveTest, RunsTheConversionInTheAnalysingStateAndLeavesTmpMid)
{
    // Note 57 (440 Hz) for a second: the tracker finds it on channel 0.
    OpenDevice();
    // Set-up is not run in this test, so the channel table has to be filled here before the
    // conversion uses it.
    InitChannelTable(settings);
    device.waveBytes = Wave8(fixtures::Sine(fixtures::NoteHz(57), 11025));
    std::set<int> enabledDuringRun;
    std::string midiTextDuringRun;
    // The fixture's own window reports to the plain services, so a second window and engine are
    // built around the watching ones. They share the state, controls and device with the fixture,
    // which is why Enabled() and state still show the result.
    WatchingServices watching;
    ConversionState runEngine(settings, notes, watching);
    MainWindow w{state, controls, watching, device, timer, dialogs, runEngine, {}};
    // The run is over when OnCommand returns and the controls are back to idle, so the analysing
    // state can only be caught from inside.
    watching.onFirstProgress = [&] {
        enabledDuringRun = Enabled();
        midiTextDuringRun = controls.Text(112);
    };

    OnCommand(w, kAnalyseButton, true, 0);

    // The save is the single call: the device is neither closed nor opened again for an analysis.
    EXPECT_EQ(device.calls, std::vector<std::string>{"save 1 tmp.wav"});
    EXPECT_EQ(enabledDuringRun, std::set<int>{114});
    EXPECT_EQ(midiTextDuringRun, "Analysis walking");
    EXPECT_EQ(watching.BoxTexts(), std::vector<std::string>{});
    EXPECT_TRUE(state.midiAvailable);
    EXPECT_FALSE(state.isAnalysing);
    EXPECT_FALSE(std::filesystem::exists("tmp.wav"));
    EXPECT_EQ(controls.Text(112), "tmp.mid");
    EXPECT_EQ(controls.Text(106), "song.wav");
    EXPECT_EQ(controls.Text(113), "");
    EXPECT_EQ(Enabled(), (std::set<int>{101, 102, 104, 105, 108, 109, 110, 115}));

    const fixtures::MidiFile midi = fixtures::ParseMidiFile(fixtures::ReadFile("tmp.mid"));
    // Other notes are allowed in the file; one start of key 57 with a velocity above 0 is enough.
    bool found = false;
    EXPECT_EQ(midi.fault, "");
    for (const auto& track : midi.tracks)
        for (const auto& e : track)
            if ((e.status & 0xF0) == 0x90 && e.data.size() == 2 && e.data[0] == 57 && e.data[1] > 0)
                found = true;
    EXPECT_TRUE(found) << "no note-on for key 57 in tmp.mid";
}

TEST_F(AnalyseWaveTest, AFailedOrStoppedRunLeavesMidiPlayDisabledAndNoTmpWav)
{
    struct Row {
        const char* name;
        std::vector<std::uint8_t> wave;
        std::uint32_t saveError;
        int stopAtPoll;  // 0: no stop
        std::vector<std::string> boxes;
    };
    const Row rows[] = {
        {"silence", Wave8(fixtures::Constant(127, 11025)), 0, 0, {"Silence or Chaos ???"}},
        {"stopped", Wave8(fixtures::Sine(fixtures::NoteHz(57), 11025)), 0, 3, {}},
        {"save failed", {}, 77, 0, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::filesystem::remove("tmp.wav");
        std::filesystem::remove("tmp.mid");
        services.events.clear();
        // The stop is tied to a poll number, so both the table and the counter start afresh.
        // Without that, the polls of the silence row would count towards the third poll of the
        // stopped row.
        services.stopInputAtPoll.clear();
        if (row.stopAtPoll) services.stopInputAtPoll[row.stopAtPoll] = StopInput::Click;
        services.pollCount = 0;
        state = MainWindowState{};
        // Set beforehand, so that the false found below is the work of the failed run.
        state.midiAvailable = 1;
        OpenDevice();
        device.waveBytes = row.wave;
        device.saveError = row.saveError;
        // An older tmp.wav is never converted in place of the wave held.
        if (row.saveError)
            fixtures::WriteFile("tmp.wav", Wave8(fixtures::Sine(fixtures::NoteHz(57), 11025)));

        OnAnalyseCommand(window);

        EXPECT_FALSE(state.midiAvailable);
        EXPECT_EQ(controls.Text(112), "tmp.mid");
        EXPECT_FALSE(controls.IsEnabled(109));
        EXPECT_TRUE(controls.IsEnabled(108));
        EXPECT_FALSE(std::filesystem::exists("tmp.wav"));
        const std::vector<std::string> boxes = services.BoxTexts();
        // Only the first and last boxes are compared here; what comes between them is left open.
        if (row.saveError) {
            // The device's text first, the loader's, then the run's own.
            ASSERT_GE(boxes.size(), 2u);
            EXPECT_EQ(boxes.front(), FakeWaveDevice::TextOf(77));
            EXPECT_EQ(boxes.back(), "Can't open the tmp file");
        } else {
            EXPECT_EQ(boxes, row.boxes);
        }
        // The question is looked for in the transcript because BoxTexts does not list it: the
        // stopped row expects no boxes and yet must have been asked.
        bool asked = false;
        for (const std::string& line : services.Transcript())
            if (line.find("Stop the analysis ?") != std::string::npos) asked = true;
        EXPECT_EQ(asked, row.stopAtPoll != 0);
    }
}

TEST_F(MainWindowTest, ShutDownSavesThePathShowsTheFarewellThenStopsTheRecording)
{
    std::vector<std::string> order;
    window.hooks.saveSequencerPath = [&] { order.push_back("save path"); };
    // Each device call is noted with whether a box had been shown by then, which puts device calls
    // and messages in one order.
    device.onCall = [&](const std::string& call) {
        order.push_back(services.BoxTexts().empty() ? call : call + " after the box");
    };
    OnRecordCommand(window);
    // Drops the calls that starting the recording made, so the list holds only the shutdown.
    order.clear();

    EXPECT_TRUE(OnCloseQuery(window));
    EXPECT_EQ(EndProgram(window), 1);

    EXPECT_EQ(order, (std::vector<std::string>{"save path", "stop 1 after the box",
                                               "close 1 after the box"}));
    // The farewell is the only message. Its wording is left free below, as long as there is some.
    ASSERT_EQ(services.events.size(), 1u);
    EXPECT_EQ(services.events[0].caption, "Hello !");
    EXPECT_EQ(services.events[0].icon, MessageIcon::None);
    EXPECT_FALSE(services.events[0].text.empty());
    // No device is held any more, and no timer is left to tick into a closed window.
    EXPECT_EQ(state.waveDevice, -1);
    EXPECT_TRUE(timer.running.empty());
}

}  // namespace
}  // namespace sorvanel::testing
