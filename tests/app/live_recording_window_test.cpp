// The desktop program's live recording for real: the Qt windows and the Qt
// wave device recording from the test sound server's pipe microphone, fed
// at real-time pace. The picture window shows notes before Stop, the port
// chosen in the right-click menu gets them, and tmp.mid after Stop is the
// file Analyse writes on the recorded wave.
#include <gtest/gtest.h>

#include <QApplication>
#include <QContextMenuEvent>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QMediaDevices>
#include <QMenu>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <filesystem>

#include "app/analysis_picture_window.h"
#include "app/main_window_widget.h"
#include "platform/qt/qt_wave_device.h"
#include "resources/main_window_template.h"
#include "tests/support/fake_file_dialogs.h"
#include "tests/support/mic_feeder.h"
#include "tests/support/neural_fixture.h"
#include "tests/support/qt_pump.h"
#include "tests/support/test_model.h"
#include "tests/support/wave_builder.h"
#include "ui/neural_analysis.h"

namespace sorvanel::testing {
namespace {

using fixtures::Bytes;
using fixtures::PumpUntil;

// Counts the note-ons it is sent (on the live run's thread).
struct CountingPort final : MidiOutputPort {
    explicit CountingPort(std::atomic<int>& noteOns) : noteOns_(noteOns) {}
    bool Send(std::span<const std::uint8_t> message) override
    {
        // The low four bits of the status byte are the channel, so masking them off counts
        // note-ons on any channel: 0x93 & 0xF0 is 0x90. The velocity is not looked at, and the
        // message must hold at least one byte.
        if ((message[0] & 0xF0) == 0x90) ++noteOns_;
        return true;
    }
    // Refers to the test's own counter, which must outlive the port. It is atomic because Send
    // adds to it on the live run's thread while the test reads it on its own.
    std::atomic<int>& noteOns_;
};

// Chooses `port` in the right-click menu's "Live MIDI output" submenu, and
// returns the submenu's items as they were shown ("*" after the checked one).
std::vector<std::string> ChooseLivePort(QWidget* on, const std::string& port)
{
    std::vector<std::string> items;
    // Armed before the click is sent, because the open menu holds up sendEvent and this timer is
    // what closes it. The lambda can take `items` and `port` by reference for the same reason: it
    // has to run before the function returns.
    QTimer::singleShot(50, [&] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (!menu) {
            ADD_FAILURE() << "no menu";
            return;
        }
        for (QAction* a : menu->actions()) {
            if (!a->menu() || a->text() != "Live MIDI output") continue;
            EXPECT_TRUE(a->isEnabled());
            for (QAction* item : a->menu()->actions()) {
                // The mark is read before the trigger, so the list shows the choice as it stood
                // when the menu opened, not the one being made.
                items.push_back(item->text().toStdString() + (item->isChecked() ? " *" : ""));
                if (item->text().toStdString() == port) item->trigger();
            }
        }
        menu->close();
    });
    QContextMenuEvent click(QContextMenuEvent::Mouse, QPoint(5, 5), on->mapToGlobal(QPoint(5, 5)));
    QApplication::sendEvent(on, &click);
    return items;
}

TEST(QtMainWindowLiveRecording, ShowsTheNotesBeforeStopAndLeavesAnalysesFile)
{
    const std::string fifo = fixtures::MicFifo();
    if (fifo.empty())
        GTEST_SKIP() << "SORVANEL_MIC_FIFO is not set: no test sound server with a pipe microphone";
    QAudioDevice mic;
    // The source is recognised by the pipe's path in its description. If several match, the last
    // one is taken.
    for (const QAudioDevice& d : QMediaDevices::audioInputs())
        if (d.description().contains(QString::fromStdString(fifo))) mic = d;
    if (mic.isNull()) GTEST_SKIP() << "no source of the sound server reads " << fifo;
    if (!TestModels().Get()) GTEST_SKIP() << "no usable model: " << TestModels().Message();

    const std::filesystem::path saved = std::filesystem::current_path();
    fixtures::TempDir dir;
    // The test names tmp.mid without a directory, so the run gets a directory of its own. The
    // skips above come before this change and have nothing to undo.
    std::filesystem::current_path(dir.path());
    QtEngineServices services;
    QtWaveDevice::Options options;
    options.inputDevice = [mic] { return mic; };
    QtWaveDevice device(options);
    FakeFileDialogs dialogs;
    AnalysisSettings settings;
    NoteStates notes{};
    ConversionState engine(settings, notes, services);
    MainWindowState state;
    std::atomic<int> portNoteOns{0};
    {
        // The inner block ends the widget while the device, the engine and the note counter still
        // exist, and before the working directory is changed back.
        MainWindowWidget main(state, services, device, engine, &dialogs);
        main.Hooks().neuralModel = &TestModels();
        main.Hooks().listMidiPorts = [] { return MidiPortList{{"Synth:0"}, ""}; };
        main.Hooks().openMidiPort = [&](const std::string&,
                                        std::string&) -> std::unique_ptr<MidiOutputPort> {
            return std::make_unique<CountingPort>(portNoteOns);
        };
        main.CreateWindows().show();
        QtTemplateDialog* dialog = main.Dialog();
        ASSERT_EQ(ChooseAnalysis(main.Window(), AnalysisChoice::Neural), AnalysisChoice::Neural);
        EXPECT_EQ(ChooseLivePort(dialog->Control(kWaveNameField), "Synth:0"),
                  (std::vector<std::string>{"Off *", "Synth:0"}));
        EXPECT_EQ(state.liveMidiPort, "Synth:0");

        QTest::mouseClick(dialog->Control(kRecordButton), Qt::LeftButton);
        ASSERT_TRUE(state.isRecording);
        const Bytes samples = neural::testing::FixtureSamples8(3);  // 6.6 s
        fixtures::MicFeeder feeder(fifo, samples);
        ASSERT_TRUE(feeder.Ok()) << "cannot write to " << fifo;
        // Asked again and again while the picture window may not exist yet or may hold no record,
        // so both pointers are tested before the notes are.
        const auto noted = [&] {
            const AnalysisPictureWindow* w = main.PictureWindow();
            return w && w->Picture() && !w->Picture()->notes.empty();
        };
        EXPECT_TRUE(PumpUntil(noted, 15000)) << "notes in the picture while recording";
        // The recording still runs at this point, so the notes just seen cannot come from the work
        // done at Stop.
        EXPECT_TRUE(state.isRecording);
        ASSERT_NE(main.PictureWindow(), nullptr);
        EXPECT_TRUE(main.PictureWindow()->Following());
        EXPECT_TRUE(main.PictureWindow()->isVisible());
        EXPECT_GT(portNoteOns.load(), 0) << "notes at the port while recording";
        EXPECT_FALSE(std::filesystem::exists("tmp.mid"));
        // Stop at once: what the input still holds comes from within Stop.
        feeder.Join();
        QTest::mouseClick(dialog->Control(kStopButton), Qt::LeftButton);
        EXPECT_FALSE(state.isRecording);
        EXPECT_TRUE(state.midiAvailable);
        EXPECT_TRUE(dialog->IsEnabled(kMidiPlayButton));
        const Bytes liveFile = fixtures::ReadFile("tmp.mid");
        // A MIDI file's header chunk takes 14 bytes: 4 for its name, 4 for its length and 6 of
        // data. A longer file has something after the header.
        ASSERT_GT(liveFile.size(), 14u);
        EXPECT_FALSE(main.PictureWindow()->Following()) << "the whole picture after Stop";
        EXPECT_EQ(main.PictureWindow()->Picture()->title, "Neural analysis of untitled.wav");
        const WaveMemory* wave = device.Wave(state.waveDevice);
        ASSERT_NE(wave, nullptr);
        // A loose bound: the test wants a wave with a good part of the fed sound in it, not an
        // exact length.
        EXPECT_GT(wave->data.size(), samples.size() / 2);

        // With the live file gone, the comparison below can pass only on a file that Analyse has
        // written anew.
        std::filesystem::remove("tmp.mid");
        QTest::mouseClick(dialog->Control(kAnalyseButton), Qt::LeftButton);
        EXPECT_TRUE(fixtures::ReadFile("tmp.mid") == liveFile)
            << "Analyse on the recorded wave writes the same bytes";
    }
    std::filesystem::current_path(saved);
}

}  // namespace
}  // namespace sorvanel::testing
