// The main window's logic: set-up, the buttons' states, the command
// dispatch, the Analyse command and the program's end.
#include "ui/main_window.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <system_error>
#include <utility>

#include "conversion/conversion_steps.h"
#include "midi/tempo_map.h"
#include "resources/main_window_template.h"
#include "settings/analysis_settings.h"
#include "spectrum/spectrum_run.h"
#include "ui/neural_analysis.h"
#include "ui/tempo_choice.h"
#include "ui/ui_messages.h"
#include "ui/wave_commands.h"

namespace sorvanel {

namespace {

// The picture's title is one line: a control character in the wave's name
// shows as a blank.
std::string PictureTitle(bool neural, std::string_view waveName)
{
    std::string title = neural ? "Neural analysis of " : "Spectrum analysis of ";
    // The cast matters where char is signed: the bytes of a non-ASCII UTF-8 name would be negative
    // there, count as below the blank and be wiped out. A tab in "a\tb.wav" gives "a b.wav".
    for (const char c : waveName) title += static_cast<unsigned char>(c) < ' ' ? ' ' : c;
    return title;
}

}  // namespace

// Sets the limit, the channel table and the controls before the stored path is filled in. The sink
// registered last holds a pointer to the window, so the window must live until CleanupMainWindow
// takes the sink away.
void OnWindowSetUp(MainWindow& window)
{
    window.controls.SetTextLimit(kSequencerPathEdit, kSequencerPathChars);
    InitChannelTable(window.engine.settings);
    RefreshControls(window, "", "");
    const std::string path = window.hooks.loadSequencerPath ? window.hooks.loadSequencerPath() : "";
    window.controls.SetText(kSequencerPathEdit, path);
    MainWindow* w = &window;
    // Whether the device hands over samples while recording is known only from this answer;
    // LiveAnalysisPossible refuses live runs without it.
    window.state.deviceDeliversRecording =
        window.device.SetRecordedSink([w](int deviceId, std::span<const std::uint8_t> samples) {
            OnRecordedSamples(*w, deviceId, samples);
        });
}

// Derives the controls from the state alone, so callers change the state first and then call this.
// While an analysis runs the two texts passed in are not used, and the wave's name stays on show.
void RefreshControls(MainWindow& window, std::string_view waveText, std::string_view midiText)
{
    const MainWindowState& s = window.state;
    DialogControls& c = window.controls;
    if (s.isAnalysing) {
        c.Enable(kAnalysisStopButton, true);
        // Relies on the ids from the record button to the path edit being consecutive: an id put
        // between them is disabled too. The setup button is switched off on its own.
        for (int id = kRecordButton; id <= kSequencerPathEdit; ++id) c.Enable(id, false);
        c.Enable(kSetupButton, false);
        c.SetText(kMidiNameField, "Analysis walking");
        return;
    }
    const bool idle = !s.isRecording && !s.isPlaying;
    // During playback, for example, a held wave leaves play, save and analyse disabled and only
    // stop enabled among the wave buttons.
    const bool wave = s.waveAvailable && idle;
    c.Enable(kRecordButton, idle);
    c.Enable(kPlayButton, wave);
    c.Enable(kStopButton, s.isRecording || s.isPlaying);
    c.Enable(kSaveButton, wave);
    c.Enable(kOpenButton, idle);
    c.SetText(kWaveNameField, waveText);
    c.SetText(kElapsedTimeField, "");
    c.Enable(kAnalyseButton, wave);
    c.Enable(kMidiPlayButton, s.midiAvailable && idle);
    c.Enable(kSequencerPathEdit, idle);
    c.Enable(kAnalysisStopButton, false);
    c.Enable(kSetupButton, idle);
    c.SetText(kMidiNameField, midiText);
    c.SetText(kProgressField, "");
}

int OnCommand(MainWindow& window, int id, bool fromControl, int code)
{
    // The platform's default handling has nothing to do for these ids.
    constexpr int kDefaultResult = 0;
    // Only a control's notification with code 0 is a command here; other codes from the same ids,
    // and messages that come from no control, end at this test.
    if (!fromControl || code != 0) return kDefaultResult;
    switch (id) {
        case kRecordButton:
            OnRecordCommand(window);
            break;
        case kPlayButton:
            OnPlayCommand(window);
            break;
        case kStopButton:
            OnStopCommand(window);
            break;
        case kSaveButton:
            OnSaveCommand(window);
            break;
        case kOpenButton:
            OnOpenCommand(window);
            break;
        case kAnalyseButton:
            OnAnalyseCommand(window);
            break;
        case kMidiPlayButton:
            if (window.hooks.launchSequencer) window.hooks.launchSequencer();
            break;
        case kSetupButton:
            if (window.hooks.runSetup) window.hooks.runSetup();
            break;
        default:
            break;
    }
    return kDefaultResult;
}

// Runs the whole conversion before returning: the wave goes to a temporary file, the chosen
// analysis reads that file, and then the borrowed tempo settings are put back and the file is
// removed. The controls are refreshed once with isAnalysing set and once after it is cleared.
void OnAnalyseCommand(MainWindow& window)
{
    MainWindowState& s = window.state;
    if (s.waveDevice == -1) {
        ReportUiMessage(window.services, UiMessage::NoWaveToAnalyse);
        return;
    }
    // A failed save has shown the device's text. An older "tmp.wav" left
    // behind must not then be converted in place of this wave: the run
    // reports the missing file instead.
    std::error_code ignored;
    if (!SaveWave(window, kTempWaveName, s.waveDevice))
        std::filesystem::remove(kTempWaveName, ignored);
    s.isAnalysing = true;
    RefreshControls(window, "", "");
    // Taken once, so that the title, the tempo handling and the conversion called all follow the
    // same choice.
    const bool neural = s.analysis == AnalysisChoice::Neural;
    // The run fills the picture as it goes, only when someone shows it.
    picture::PictureRecord picture;
    const bool drawing = static_cast<bool>(window.hooks.analysisPictured);
    if (drawing) picture.title = PictureTitle(neural, s.waveName);
    // The tempo found in the wave: the file's tempo map follows its beats,
    // and the spectrum's windows its median tempo for this run.
    const tempo::BeatTrack beats =
        s.tempo == TempoChoice::FoundInWave ? BeatsOfWaveFile(kTempWaveName) : tempo::BeatTrack{};
    // The recorder is given this local's address, so the pointer must be cleared again before the
    // function returns.
    const TempoMap map = TempoMapFromBeats(beats.beats, beats.beatsPerBar, beats.firstDownbeat);
    const std::int32_t setTempo = window.engine.settings.tempo;
    // Only the spectrum run gets the beats through the engine; the neural run is handed the track
    // as an argument.
    if (!neural && beats.Found()) {
        // Rounded to whole beats per minute and kept in 1 to 999: 119.6 becomes 120, 0.3 rounds to
        // 0 and becomes 1, and 1200 becomes 999.
        window.engine.settings.tempo =
            std::clamp(static_cast<std::int32_t>(std::lround(beats.medianBpm)), 1, 999);
        window.engine.recorder.tempoMap = &map;
    }
    {
        // The inner block ends the hand-off before the picture is completed with the beats and
        // moved to the hook below.
        const PictureHandOff handOff(window.engine, drawing ? &picture : nullptr);
        s.midiAvailable = neural
                              ? RunNeuralAnalysis(window.engine, window.hooks.neuralModel,
                                                  beats.Found() ? &beats : nullptr, s.bends,
                                                  kTempWaveName, kMidiFileName)
                              : RunSpectrumConversion(window.engine, kTempWaveName, kMidiFileName);
    }
    // Put back whether or not it was changed, so that a tempo found in one wave does not become
    // the user's setting.
    window.engine.settings.tempo = setTempo;
    window.engine.recorder.tempoMap = nullptr;
    std::filesystem::remove(kTempWaveName, ignored);
    s.isAnalysing = false;
    s.midiName = kMidiFileName;
    RefreshControls(window, s.waveName, s.midiName);
    picture.beatSeconds = beats.beats;
    picture.beatsPerBar = beats.beatsPerBar;
    picture.firstBarBeat = beats.firstDownbeat;
    // A run that laid out no columns has nothing to draw and is not shown.
    if (drawing && picture.columnCount > 0) window.hooks.analysisPictured(std::move(picture));
}

bool NeuralAnalysisAvailable(MainWindow& window)
{
    return window.hooks.neuralModel && window.hooks.neuralModel->Get();
}

// Falls back to the spectrum when no model can be had, so callers must go by the returned choice.
AnalysisChoice ChooseAnalysis(MainWindow& window, AnalysisChoice choice)
{
    if (choice == AnalysisChoice::Neural && !NeuralAnalysisAvailable(window))
        choice = AnalysisChoice::Spectrum;
    window.state.analysis = choice;
    return choice;
}

void ChooseKeys(MainWindow& window, KeyChoice keys)
{
    window.engine.choices.keyOffset = KeyOffsetOf(keys);
}

KeyChoice CurrentKeys(const MainWindow& window)
{
    // An offset other than the standard one counts as analysed, so one of the two menu choices is
    // checked whatever the engine holds.
    return window.engine.choices.keyOffset == KeyOffsetOf(KeyChoice::Standard)
               ? KeyChoice::Standard
               : KeyChoice::Analysed;
}

// StartLiveAnalysis relies on this test when it uses the live recording and the model slot without
// checking them for null. The model is asked for last, only if the other two conditions hold.
bool LiveAnalysisPossible(MainWindow& window)
{
    return window.hooks.liveRecording && window.state.deviceDeliversRecording &&
           NeuralAnalysisAvailable(window);
}

void OnRecordedSamples(MainWindow& window, int deviceId, std::span<const std::uint8_t> samples)
{
    // Not only while the state says it records: the last samples come from
    // within Stop, after the state has left the recording.
    if (window.hooks.liveRecording && deviceId == window.state.waveDevice)
        window.hooks.liveRecording->Push(samples);
}

// Hands the run copies of the settings and choices, so changes made during the recording do not
// reach it. Returns quietly when the spectrum is chosen or live analysis is not possible.
void StartLiveAnalysis(MainWindow& window)
{
    MainWindowState& s = window.state;
    if (s.analysis != AnalysisChoice::Neural || !LiveAnalysisPossible(window)) return;
    LiveRecordingSetup setup;
    // Borrowed, not copied: the model must stay in place until the run is finished or abandoned.
    setup.model = window.hooks.neuralModel->Get();
    setup.settings = window.engine.settings;
    setup.choices = window.engine.choices;
    setup.beatsFromWave = s.tempo == TempoChoice::FoundInWave;
    setup.bends = s.bends;
    setup.midiPath = kMidiFileName;
    // The recording is held as "untitled.wav" once it has ended.
    setup.pictureTitle = PictureTitle(true, "untitled.wav");
    if (!s.liveMidiPort.empty() && window.hooks.openMidiPort) {
        std::string problem;
        setup.port = window.hooks.openMidiPort(s.liveMidiPort, problem);
        // The port is optional: after the message the analysis still starts, with a null port and
        // no notes sent.
        if (!setup.port)
            ReportMessage(window.services, UiMessageText(UiMessage::LiveMidiPortNotOpened) +
                                               s.liveMidiPort + ": " + problem);
    }
    if (!window.hooks.liveRecording->Start(std::move(setup)))
        ReportUiMessage(window.services, UiMessage::LiveAnalysisNotStarted);
}

// Finish marks the end of the samples and waits for the run's thread, so this must come after the
// device has delivered its last samples; later ones would be ignored. Without a run, the state of
// the previous MIDI file is left alone.
void FinishLiveAnalysis(MainWindow& window)
{
    LiveRecording* live = window.hooks.liveRecording;
    if (!live || !live->Running()) return;
    LiveOutcome outcome = live->Finish();
    MainWindowState& s = window.state;
    s.midiAvailable = outcome.completed;
    s.midiName = kMidiFileName;
    // The run's thread could not show these itself; they are replayed here in the order they
    // arose.
    for (const DeferredMessage& m : outcome.messages) {
        if (m.beep)
            window.services.Beep();
        else
            window.services.ShowMessageBox(m.text, m.caption, m.icon);
    }
    if (outcome.portFailed)
        ReportMessage(window.services,
                      UiMessageText(UiMessage::LiveMidiPortStopped) + s.liveMidiPort + ".");
    if (window.hooks.analysisPictured && outcome.picture.columnCount > 0)
        window.hooks.analysisPictured(std::move(outcome.picture));
}

// Never refuses the close.
bool OnCloseQuery(MainWindow& window)
{
    if (window.hooks.saveSequencerPath) window.hooks.saveSequencerPath();
    return true;
}

// The live run is ended and the sink removed before the device is stopped, because stopping can
// still deliver samples and these must find no run to go to.
void CleanupMainWindow(MainWindow& window)
{
    MainWindowState& s = window.state;
    window.timer.StopTimer(kElapsedTimer);
    // The program goes: a recording's live run leaves no file.
    if (window.hooks.liveRecording) window.hooks.liveRecording->Abandon();
    static_cast<void>(window.device.SetRecordedSink({}));
    if (s.waveDevice != -1) {
        // The device is stopped before it is closed, but only if it is recording or playing.
        if (s.isRecording || s.isPlaying) StopWave(window, s.waveDevice);
        s.waveDevice = CloseWave(window, s.waveDevice);
    }
    ReleaseAnalysisMemory(window.engine);
}

// The farewell box comes before the clean-up, so the window's device and timer are still in place
// while it is open.
int EndProgram(MainWindow& window)
{
    window.engine.recorder.FreeTrackBuffers();
    window.services.ShowMessageBox(window.engine.choices.contactText,
                                   UiMessageText(UiMessage::FarewellCaption), MessageIcon::None);
    CleanupMainWindow(window);
    return 1;
}

}  // namespace sorvanel
