// A recording analysed while it is made, against the test doubles: the
// notes reach the picture before Stop, tmp.mid is there at Stop with the
// bytes Analyse gives on the recorded wave, the notes go to the chosen MIDI
// port, and nothing of it happens with the spectrum analysis or when the
// program closes during the recording.
#include "ui/live_recording.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <mutex>
#include <thread>

#include "tests/support/main_window_fixture.h"
#include "tests/support/midi_reader.h"
#include "tests/support/neural_fixture.h"
#include "tests/support/test_model.h"
#include "ui/context_menu.h"
#include "ui/neural_analysis.h"
#include "ui/ui_messages.h"
#include "ui/wave_commands.h"

namespace sorvanel::testing {
namespace {

using fixtures::Bytes;

// A MIDI port that keeps what it is sent, and refuses after `refuseAfter`
// messages (never when negative).
struct FakePort final : MidiOutputPort {
    // The log lives outside the port because the window's code owns the port and may destroy it
    // before the test reads the messages. The mutex is there because the live run works on its own
    // thread.
    struct Log {
        std::mutex mutex;
        std::vector<std::vector<std::uint8_t>> messages;
        int refuseAfter = -1;
    };
    explicit FakePort(Log& log) : log_(log) {}
    bool Send(std::span<const std::uint8_t> message) override
    {
        const std::lock_guard lock(log_.mutex);
        // Refused messages are not logged, so the count stays put and the refusal lasts. With
        // refuseAfter at 2, the messages arriving at sizes 0 and 1 are kept, and from the third on
        // Send returns false.
        if (log_.refuseAfter >= 0 && static_cast<int>(log_.messages.size()) >= log_.refuseAfter)
            return false;
        log_.messages.emplace_back(message.begin(), message.end());
        return true;
    }
    Log& log_;
};

// Wires a LiveRecording and recording hooks into the fixture's main window. The hooks keep what
// they are given in the members below, and the tests drive the window by commands and timer ticks,
// then read those members.
class LiveRecordingTest : public MainWindowTest {
protected:
    LiveRecordingTest()
    {
        device.deliversRecorded = true;
        window.hooks.neuralModel = &TestModels();
        window.hooks.liveRecording = &live;
        window.hooks.livePictured = [this](picture::PictureRecord&& record) {
            livePictures.push_back(std::move(record));
        };
        window.hooks.analysisPictured = [this](picture::PictureRecord&& record) {
            pictures.push_back(std::move(record));
        };
        window.hooks.listMidiPorts = [] { return MidiPortList{{"Synth:0", "Through:0"}, ""}; };
        // Only Synth:0 opens. Other names, even the listed Through:0, get a null port and a
        // problem text, which the window puts into its message box.
        window.hooks.openMidiPort = [this](
                                        const std::string& port,
                                        std::string& problem) -> std::unique_ptr<MidiOutputPort> {
            opened.push_back(port);
            if (port != "Synth:0") {
                problem = "no such port";
                return nullptr;
            }
            return std::make_unique<FakePort>(portLog);
        };
        // Set-up comes last, when the device flag and the hooks are in place.
        OnWindowSetUp(window);
    }
    // The window is cleaned up in the destructor body, while live, the port log and the picture
    // lists still exist for a run that is under way. The closing test has already cleaned up by
    // then, so a second call must do no harm.
    ~LiveRecordingTest() override { CleanupMainWindow(window); }

    // Records `samples` in slices of 20 ms with a timer tick every 100 ms
    // (the last slice comes from within Stop), then waits (the run is on
    // its own thread) until the picture holds notes, still recording.
    void RecordAndWaitForNotes(const Bytes& samples)
    {
        // A file left by an earlier recording would make the check at the end of this helper fail.
        std::filesystem::remove(kMidiFileName);
        OnCommand(window, kRecordButton, true, 0);
        // A failed ASSERT returns from this helper only; the calling test goes on to its own
        // checks.
        ASSERT_TRUE(state.isRecording);
        // 11025 / 50 is 220 in whole numbers, one byte a sample.
        constexpr std::size_t kSlice = 11025 / 50;
        // The start of the last slice, which holds 1 to 220 samples. For 440 samples it is 439 /
        // 220 * 220 = 220, so a full slice is kept back for Stop rather than none. The samples
        // must not be empty, as size() - 1 is unsigned and would wrap.
        const std::size_t lastSlice = (samples.size() - 1) / kSlice * kSlice;
        device.samplesAtStop.assign(samples.begin() + static_cast<std::ptrdiff_t>(lastSlice),
                                    samples.end());
        for (std::size_t at = 0, n = 0; at < lastSlice; at += kSlice, ++n) {
            device.DeliverRecorded(
                state.waveDevice,
                std::span(samples).subspan(at, std::min(kSlice, samples.size() - at)));
            // Every fifth slice: n of 4, 9, 14 and so on, 5 times 20 ms apart.
            if (n % 5 == 4) OnTimerTick(window, kElapsedTimer);
        }
        // The slices are delivered far faster than real time, so the run needs time to catch up.
        // When 30 seconds pass without a note the loop just ends, without a failure of its own.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (live.NotesSoFar() == 0 && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        // The ticks in the loop above may all have come before the first note was found; this one
        // lets the window draw what the wait has brought.
        OnTimerTick(window, kElapsedTimer);
        EXPECT_TRUE(state.isRecording);
        EXPECT_FALSE(std::filesystem::exists(kMidiFileName)) << "the file waits for Stop";
    }

    LiveRecording live;
    // Pictures made while recording go here; the ones of a finished analysis, from Stop or from
    // Analyse, go to the list below.
    std::vector<picture::PictureRecord> livePictures;
    std::vector<picture::PictureRecord> pictures;
    std::vector<std::string> opened;
    FakePort::Log portLog;
};

// Records with the live run, keeps the file and picture that Stop gives, then runs Analyse on the
// same samples and compares. The live run may not differ from Analyse in a single byte of the
// file, whatever the settings.
TEST_F(LiveRecordingTest, TheNotesShowBeforeStopAndTmpMidAtStopIsAnalysesFile)
{
    SORVANEL_NEED_TEST_MODEL();
    struct Case {
        const char* name;
        KeyChoice keys;
        TempoChoice tempo;
        MilliForm form;
        std::int32_t timebase;
        neural::BendMode bends;
    };
    // The two rows differ in each setting, so a live run that ignored one of them would write
    // another file than Analyse in at least one row, as far as the setting affects the notes.
    const Case cases[] = {
        {"as set", KeyChoice::Analysed, TempoChoice::AsSet, MilliForm::Smpte, 480,
         neural::BendMode::Off},
        {"standard keys, the tempo found, milli ticks, pitch bends", KeyChoice::Standard,
         TempoChoice::FoundInWave, MilliForm::Ticks, 0, neural::BendMode::Multi},
    };
    const Bytes samples = neural::testing::FixtureSamples8(3);  // 6.6 s
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(ChooseAnalysis(window, AnalysisChoice::Neural), AnalysisChoice::Neural);
        ChooseKeys(window, c.keys);
        state.tempo = c.tempo;
        engine.choices.milliForm = c.form;
        settings.timeBase = c.timebase;
        state.bends = c.bends;
        // Both lists are emptied for each case, because the checks below count the pictures and
        // look at the first and the last.
        livePictures.clear();
        pictures.clear();

        RecordAndWaitForNotes(samples);
        ASSERT_FALSE(livePictures.empty());
        // A reference into the vector: it is used only before Stop, since a further picture could
        // move the elements.
        const picture::PictureRecord& soFar = livePictures.back();
        EXPECT_FALSE(soFar.notes.empty()) << "notes found while recording";
        EXPECT_EQ(soFar.rows.size(), 88u);
        EXPECT_GE(soFar.EndSeconds(), 6.6) << "as long as the recording";
        // A short recording still shows kLiveSecondsShown across.
        EXPECT_GE(livePictures.front().EndSeconds(), kLiveSecondsShown);

        OnCommand(window, kStopButton, true, 0);
        EXPECT_EQ(services.BoxTexts(), std::vector<std::string>{});
        EXPECT_TRUE(state.midiAvailable);
        EXPECT_EQ(controls.Text(kMidiNameField), "tmp.mid");
        EXPECT_TRUE(controls.IsEnabled(kMidiPlayButton));
        // Read now, because Analyse writes its result under the same name.
        const Bytes liveFile = fixtures::ReadFile(kMidiFileName);
        ASSERT_EQ(pictures.size(), 1u);
        // Taken out of the list before it is cleared for the picture of the second run.
        const picture::PictureRecord livePicture = std::move(pictures[0]);
        EXPECT_EQ(livePicture.title, "Neural analysis of untitled.wav");

        // Analyse on the recorded wave, with the same settings.
        device.waveBytes = fixtures::Wave8(samples);
        // From here on the fake device saves the recorded samples as a wave file, so Analyse gets
        // the same input as the live run had.
        pictures.clear();
        // With the old file gone, the comparison below cannot pass on the bytes Stop left behind.
        std::filesystem::remove(kMidiFileName);
        OnCommand(window, kAnalyseButton, true, 0);
        EXPECT_EQ(fixtures::ReadFile(kMidiFileName), liveFile);
        ASSERT_EQ(pictures.size(), 1u);
        EXPECT_EQ(pictures[0].title, livePicture.title);
        EXPECT_EQ(pictures[0].levels, livePicture.levels);
        // The notes are compared by number only; their contents are covered by the file bytes
        // above.
        EXPECT_EQ(pictures[0].notes.size(), livePicture.notes.size());
        EXPECT_EQ(pictures[0].beatSeconds, livePicture.beatSeconds);
        if (c.tempo == TempoChoice::FoundInWave) {
            EXPECT_FALSE(livePicture.beatSeconds.empty());
        }
    }
    EXPECT_EQ(opened, std::vector<std::string>{}) << "no port chosen, none opened";
}

// The note-ons of a MIDI file's tracks, as (channel, key) pairs, sorted.
std::vector<std::pair<int, int>> FileNoteOns(const Bytes& bytes)
{
    const fixtures::MidiFile midi = fixtures::ParseMidiFile(bytes);
    // An EXPECT, since ASSERT cannot be used in a function that returns a value. On a fault the
    // list holds whatever was parsed.
    EXPECT_EQ(midi.fault, "");
    // A note-on with velocity 0 means the end of a note in MIDI, so the filter below leaves it
    // out.
    std::vector<std::pair<int, int>> ons;
    for (const auto& track : midi.tracks)
        for (const auto& e : track)
            if ((e.status & 0xF0) == 0x90 && e.data.size() == 2 && e.data[1] > 0)
                ons.emplace_back(e.status & 0x0F, e.data[0]);
    // The file lists notes track by track and the port gets them as they are sent, so both sides
    // are sorted and compared without regard to order.
    std::sort(ons.begin(), ons.end());
    return ons;
}

TEST_F(LiveRecordingTest, TheNotesGoToTheChosenPortAsTheFileHoldsThem)
{
    SORVANEL_NEED_TEST_MODEL();
    ASSERT_EQ(ChooseAnalysis(window, AnalysisChoice::Neural), AnalysisChoice::Neural);
    // A program that can be told apart in the log: 0xC0 is a program change on channel 0, followed
    // by the number 19.
    settings.channels[0].program = 19;
    state.liveMidiPort = "Synth:0";
    RecordAndWaitForNotes(neural::testing::FixtureSamples8(2));
    OnCommand(window, kStopButton, true, 0);
    EXPECT_EQ(services.BoxTexts(), std::vector<std::string>{});
    EXPECT_EQ(opened, std::vector<std::string>{"Synth:0"});

    std::vector<std::pair<int, int>> ons;
    int offs = 0;
    {
        // The messages are copied out under the lock, which is released before the file is read.
        const std::lock_guard lock(portLog.mutex);
        ASSERT_FALSE(portLog.messages.empty());
        EXPECT_EQ(portLog.messages.front(), (std::vector<std::uint8_t>{0xC0, 19}))
            << "the channel's program first";
        for (const auto& m : portLog.messages) {
            // Velocity is not looked at here, so a note ended by a note-on of velocity 0 would
            // appear as an extra note and fail the comparison. Ends have to come as 0x80 messages,
            // counted on the next line.
            if ((m[0] & 0xF0) == 0x90) ons.emplace_back(m[0] & 0x0F, m[1]);
            if ((m[0] & 0xF0) == 0x80) ++offs;
        }
    }
    std::sort(ons.begin(), ons.end());
    EXPECT_EQ(ons, FileNoteOns(fixtures::ReadFile(kMidiFileName)));
    EXPECT_EQ(offs, static_cast<int>(ons.size())) << "every note sent ends";
}

// A port is an extra: whether it fails at opening or halfway, the recording goes on, the user gets
// one message, and the MIDI file is still made at Stop.
TEST_F(LiveRecordingTest, APortThatFailsIsSaidAndTheFileIsWrittenAllTheSame)
{
    SORVANEL_NEED_TEST_MODEL();
    ASSERT_EQ(ChooseAnalysis(window, AnalysisChoice::Neural), AnalysisChoice::Neural);
    // One that cannot be opened: said before the recording starts.
    state.liveMidiPort = "Gone:1";
    RecordAndWaitForNotes(neural::testing::FixtureSamples8(2));
    // Checked before Stop is pressed. The words after the colon are the problem text from the
    // openMidiPort hook.
    EXPECT_EQ(services.BoxTexts(),
              std::vector<std::string>{"The live notes cannot go to the MIDI port Gone:1: no "
                                       "such port"});
    OnCommand(window, kStopButton, true, 0);
    EXPECT_TRUE(state.midiAvailable);

    // One that stops taking them: said after Stop.
    services.events.clear();
    state.liveMidiPort = "Synth:0";
    // The port of the first half was never opened, so the log is still empty: two messages are
    // taken and the third is refused.
    portLog.refuseAfter = 2;
    RecordAndWaitForNotes(neural::testing::FixtureSamples8(2));
    OnCommand(window, kStopButton, true, 0);
    EXPECT_EQ(services.BoxTexts(),
              std::vector<std::string>{"The live notes stopped at the MIDI port Synth:0."});
    EXPECT_TRUE(state.midiAvailable);
    EXPECT_TRUE(std::filesystem::exists(kMidiFileName));
}

// What the run says comes at Stop, in the main window's services, and
// leaves MIDI Play as Analyse leaves it: silence gives no notes.
TEST_F(LiveRecordingTest, ARecordingWithoutNotesSaysSoAtStopAsAnalyseDoes)
{
    SORVANEL_NEED_TEST_MODEL();
    ASSERT_EQ(ChooseAnalysis(window, AnalysisChoice::Neural), AnalysisChoice::Neural);
    // Two seconds at 128, the middle value of unsigned 8-bit samples. The helper is not used here,
    // since it would wait its full 30 seconds for notes that do not come.
    const Bytes silence(2 * 11025, 128);
    OnCommand(window, kRecordButton, true, 0);
    device.DeliverRecorded(state.waveDevice, silence);
    EXPECT_EQ(services.BoxTexts(), std::vector<std::string>{}) << "nothing said before Stop";
    OnCommand(window, kStopButton, true, 0);
    // Copied before the events are cleared for the Analyse run.
    const std::vector<std::string> atStop = services.Transcript();
    EXPECT_EQ(services.BoxTexts(),
              std::vector<std::string>{"There is no event in the MIDI tracks ! Sorry !"});
    const bool playable = controls.IsEnabled(kMidiPlayButton);

    services.events.clear();
    device.waveBytes = fixtures::Wave8(silence);
    OnCommand(window, kAnalyseButton, true, 0);
    // rfind at position 0 tests how a line starts. Progress and cursor lines are dropped from the
    // Analyse side only, so the transcript at Stop must hold none of them to be equal.
    std::vector<std::string> analysed;
    for (const std::string& line : services.Transcript())
        if (line.rfind("progress", 0) != 0 && line.rfind("cursor", 0) != 0)
            analysed.push_back(line);
    EXPECT_EQ(atStop, analysed) << "the same beep and box";
    EXPECT_EQ(controls.IsEnabled(kMidiPlayButton), playable);
}

// Two ways to end without a live result: the spectrum analysis, which starts no run, and closing
// the program, which ends a run under way without writing.
TEST_F(LiveRecordingTest, NoLiveRunWithTheSpectrumNorAfterTheProgramCloses)
{
    SORVANEL_NEED_TEST_MODEL();
    const Bytes samples = neural::testing::FixtureSamples8(1);
    // The spectrum analysis: a recording is only recorded, as ever.
    ASSERT_EQ(ChooseAnalysis(window, AnalysisChoice::Spectrum), AnalysisChoice::Spectrum);
    OnCommand(window, kRecordButton, true, 0);
    EXPECT_FALSE(live.Running());
    device.DeliverRecorded(state.waveDevice, samples);
    // The tick that would draw a live picture must do nothing when no run was started.
    OnTimerTick(window, kElapsedTimer);
    OnCommand(window, kStopButton, true, 0);
    EXPECT_TRUE(livePictures.empty());
    EXPECT_FALSE(state.midiAvailable);
    EXPECT_FALSE(std::filesystem::exists(kMidiFileName));

    // The program closing during a live recording leaves no file.
    ASSERT_EQ(ChooseAnalysis(window, AnalysisChoice::Neural), AnalysisChoice::Neural);
    OnCommand(window, kRecordButton, true, 0);
    EXPECT_TRUE(live.Running());
    device.DeliverRecorded(state.waveDevice, samples);
    // Closing takes the place of Stop here: samples have been delivered and the run must end
    // without its file or a message.
    CleanupMainWindow(window);
    EXPECT_FALSE(live.Running());
    EXPECT_FALSE(std::filesystem::exists(kMidiFileName));
    EXPECT_EQ(services.BoxTexts(), std::vector<std::string>{});
}

TEST_F(LiveRecordingTest, TheMenuOffersThePortsWithTheNeuralAnalysisOnly)
{
    SORVANEL_NEED_TEST_MODEL();
    std::vector<std::string> chosen;
    window.hooks.liveMidiChosen = [&](const std::string& port) { chosen.push_back(port); };
    // Builds the whole menu again on each call and moves out its first submenu, so the check marks
    // follow the state at that moment. Nothing is returned when the menu has no submenu.
    const auto liveMenu = [&]() -> std::optional<ContextMenuItem> {
        for (ContextMenuItem& item : MainContextMenu(window, {}))
            if (item.kind == ContextMenuItem::Kind::Submenu) return std::move(item);
        return std::nullopt;
    };
    // A checked item gets " *" after its text, so that one list shows names, order and choice
    // together.
    const auto texts = [](const ContextMenuItem& menu) {
        std::vector<std::string> out;
        for (const ContextMenuItem& item : menu.items)
            out.push_back(item.text + (item.checked ? " *" : ""));
        return out;
    };

    ASSERT_EQ(ChooseAnalysis(window, AnalysisChoice::Spectrum), AnalysisChoice::Spectrum);
    std::optional<ContextMenuItem> menu = liveMenu();
    ASSERT_TRUE(menu);
    EXPECT_EQ(menu->text, "Live MIDI output");
    // With the spectrum analysis the submenu is still there, but greyed.
    EXPECT_FALSE(menu->enabled);

    ASSERT_EQ(ChooseAnalysis(window, AnalysisChoice::Neural), AnalysisChoice::Neural);
    menu = liveMenu();
    ASSERT_TRUE(menu);
    EXPECT_TRUE(menu->enabled);
    EXPECT_EQ(texts(*menu), (std::vector<std::string>{"Off *", "Synth:0", "Through:0"}));
    // Item 0 is Off, so item 2 is the second port. Choosing sets the state and tells the hook; the
    // menu held here keeps its old marks, hence the fresh one below.
    menu->items[2].choose();
    EXPECT_EQ(state.liveMidiPort, "Through:0");
    EXPECT_EQ(texts(*liveMenu()), (std::vector<std::string>{"Off", "Synth:0", "Through:0 *"}));
    liveMenu()->items[0].choose();
    EXPECT_EQ(state.liveMidiPort, "");
    // Both choices reached the hook in order, turning the output off included.
    EXPECT_EQ(chosen, (std::vector<std::string>{"Through:0", ""}));

    // A remembered port that is not there now stays the choice, saying so.
    state.liveMidiPort = "Gone:1";
    // The missing port is added after the listed ones and carries the check mark, so the menu does
    // not seem to have fallen back to Off.
    EXPECT_EQ(texts(*liveMenu()), (std::vector<std::string>{"Off", "Synth:0", "Through:0",
                                                            "Gone:1 (not there now) *"}));

    // A device that gives no samples while it records (the Win32 one) has no live choice.
    device.deliversRecorded = false;
    // Set-up is run again after the flag has changed. The submenu is then absent altogether, not
    // just disabled as with the spectrum analysis.
    OnWindowSetUp(window);
    EXPECT_FALSE(liveMenu());
}

}  // namespace
}  // namespace sorvanel::testing
