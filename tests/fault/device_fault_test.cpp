// A sound device that fails at each step: opening a new wave, starting to
// record, playing, saving (also the save before an analysis) and opening a
// file. Each shows the device's text and then the program's, leaves no
// device open after the window's cleanup, and writes no MIDI file.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "midi/track_recorder.h"
#include "resources/main_window_template.h"
#include "spectrum/spectrum_run.h"
#include "tests/support/fake_dialog.h"
#include "tests/support/fake_file_dialogs.h"
#include "tests/support/fake_wave_device.h"
#include "tests/support/main_window_fixture.h"
#include "tests/support/test_services.h"
#include "tests/support/wave_builder.h"
#include "ui/main_window.h"
#include "ui/wave_commands.h"

namespace sorvanel {
namespace {

namespace fs = std::filesystem;
using Transcript = std::vector<std::string>;

// A main window already set up on fake services, a fake device and fake dialogs. Each case builds
// its own, so a fault set on one device cannot reach the next case.
struct Desk : testing::MainWindowRig {
    Desk() { OnWindowSetUp(window); }

    // Goes through the window's own commands, so the device must still work when it is called. It
    // leaves a stopped recording for the play, save and analyse steps.
    void RecordAndStop()
    {
        OnCommand(window, kRecordButton, true, 0);
        OnCommand(window, kStopButton, true, 0);
    }
};

TEST(DeviceFault, EachFailingStepShowsBothTextsAndLeavesNoDevice)
{
    constexpr std::uint32_t kCode = 263;
    const std::string deviceText = FakeWaveDevice::TextOf(kCode);
    struct Case {
        const char* step;
        std::function<void(Desk&)> before;  // what runs with a working device
        std::function<void(FakeWaveDevice&)> fail;
        int command;
        Transcript boxes;
    };
    // The device's text comes first in each row. A failed save adds nothing to it, while the save
    // before an analysis goes on to the load: tmp.wav is not there, so the loader reports that it
    // cannot open the file and the run adds its own text, three boxes in all.
    const std::vector<Case> cases = {
        {"open a new wave",
         [](Desk&) {},
         [](FakeWaveDevice& d) { d.openNewError = kCode; },
         kRecordButton,
         {deviceText, "Can't initiate recording"}},
        {"start recording",
         [](Desk&) {},
         [](FakeWaveDevice& d) { d.recordError = kCode; },
         kRecordButton,
         {deviceText, "Can't initiate recording"}},
        {"play",
         [](Desk& k) { k.RecordAndStop(); },
         [](FakeWaveDevice& d) { d.playError = kCode; },
         kPlayButton,
         {deviceText, "Can't play"}},
        {"save",
         [](Desk& k) {
             k.RecordAndStop();
             // The file dialog's answer is queued ahead, because the command under test asks for a
             // path before it can save.
             k.dialogs.answers.push_back({true, (k.dir / "kept.wav").string()});
         },
         [](FakeWaveDevice& d) { d.saveError = kCode; },
         kSaveButton,
         {deviceText}},
        {"open a file",
         [](Desk& k) {
             k.dialogs.answers.push_back({true, (k.dir / "some.wav").string()});
         },
         [](FakeWaveDevice& d) { d.openFileError = kCode; },
         kOpenButton,
         {deviceText, "Can't open that file"}},
        {"save before the analysis",
         [](Desk& k) { k.RecordAndStop(); },
         [](FakeWaveDevice& d) { d.saveError = kCode; },
         kAnalyseButton,
         {deviceText, "Error opening file", "Can't open the tmp file"}},
    };
    for (const Case& c : cases) {
        Desk k;
        c.before(k);
        ASSERT_EQ(k.services.BoxTexts(), Transcript{}) << c.step;
        // The fault is set only after the preparation, which showed no box, so the texts checked
        // below come from the command alone.
        c.fail(k.device);
        OnCommand(k.window, c.command, true, 0);
        EXPECT_EQ(k.services.BoxTexts(), c.boxes) << c.step;
        EXPECT_FALSE(k.state.isRecording) << c.step;
        EXPECT_FALSE(k.state.isPlaying) << c.step;
        EXPECT_FALSE(k.state.isAnalysing) << c.step;
        EXPECT_FALSE(k.state.midiAvailable) << c.step;
        // Both spellings are looked for, since a file system that tells case apart treats them as
        // two files.
        EXPECT_FALSE(fs::exists(k.dir / "TMP.MID") || fs::exists(k.dir / "tmp.mid")) << c.step;
        EXPECT_FALSE(fs::exists(k.dir / "tmp.wav")) << c.step;
        // A failed start of recording has to give its device up at once and set waveDevice back to
        // -1. The other steps are checked for open devices only after the window's cleanup.
        if (c.command == kRecordButton) {
            EXPECT_EQ(k.state.waveDevice, -1) << c.step;
            EXPECT_TRUE(k.device.openDevices.empty())
                << c.step << ": the device just opened was not closed";
        }
        CleanupMainWindow(k.window);
        EXPECT_TRUE(k.device.openDevices.empty()) << c.step;
        // The recorder's buffers and the analysis memory are released by hand before the count, so
        // a block still alive after that is a leak.
        k.engine.recorder.FreeTrackBuffers();
        ReleaseAnalysisMemory(k.engine);
        EXPECT_EQ(k.services.LiveBlocks(), 0u) << c.step;
    }
}

}  // namespace
}  // namespace sorvanel
