// The main window's logic: set-up, the one place that enables its buttons,
// the command dispatch, the Analyse command, the close query and the
// shut-down. Written against the platform's interfaces; no window system.
#pragma once

#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "conversion/conversion_state.h"
#include "picture/record/picture_record.h"
#include "platform/dialog_controls.h"
#include "platform/file_dialogs.h"
#include "platform/midi_port.h"
#include "platform/services.h"
#include "platform/wave_device.h"
#include "platform/window_timer.h"
#include "ui/analysis_choice.h"
#include "ui/live_recording.h"
#include "ui/main_window_state.h"
#include "ui/neural_analysis.h"
#include "ui/working_files.h"

namespace sorvanel {

inline constexpr int kElapsedTimer = 1;
inline constexpr int kElapsedTimerMs = 100;

// What the setup dialog, the setup files and the sequencer launch give the
// main window; the application wires them. An empty hook does nothing.
struct MainWindowHooks {
    std::function<void()> runSetup;                  // the "Setup" button
    std::function<void()> launchSequencer;           // the MIDI "Play" button
    std::function<std::string()> loadSequencerPath;  // set-up: the sequencer path box's text
    std::function<void()> saveSequencerPath;         // close query
    // The main window's context menu chose how millisecond timing is written
    // (the engine already has it): remember it.
    std::function<void(MilliForm)> milliFormChosen;
    // The same for the analysis and the key numbering (the state and the
    // engine's recorder already have them).
    std::function<void(AnalysisChoice)> analysisChosen;
    std::function<void(KeyChoice)> keysChosen;
    std::function<void(TempoChoice)> tempoChosen;
    std::function<void(neural::BendMode)> bendsChosen;
    // The neural analysis' model; nullptr: there is none to look for, and
    // the neural analysis cannot be chosen.
    NeuralModelSlot* neuralModel = nullptr;
    // After each analysis that measured something to draw, its picture,
    // titled with the analysis and the wave's name. When empty, the runs
    // record no picture.
    std::function<void(picture::PictureRecord&&)> analysisPictured;

    // The live analysis of a recording with the neural analysis (where the
    // wave device hands out the samples while it records): the run's
    // owner, kept by the shell; nullptr: recordings are not analysed live.
    LiveRecording* liveRecording = nullptr;
    // While a recording is analysed live, about every tenth of a second:
    // the picture of the notes found so far.
    std::function<void(picture::PictureRecord&&)> livePictured;
    // The MIDI output ports for the live notes: their list, and opening one
    // (see platform/midi_port.h). Either empty: no live MIDI output.
    std::function<MidiPortList()> listMidiPorts;
    std::function<std::unique_ptr<MidiOutputPort>(const std::string& port, std::string& problem)>
        openMidiPort;
    // The live MIDI output's port was chosen (empty: off): remember it.
    std::function<void(const std::string&)> liveMidiChosen;
};

// The main window's logic without its window: the references it works with.
struct MainWindow {
    MainWindowState& state;
    DialogControls& controls;
    EngineServices& services;
    WaveDevice& device;
    WindowTimer& timer;
    FileDialogs& fileDialogs;
    ConversionState& engine;
    MainWindowHooks hooks;
};

// The window set-up: start-up channel table, buttons from the state, the
// sequencer path into its box (limited to 259 characters).
void OnWindowSetUp(MainWindow& window);

// Sets every control from the state; waveText and midiText go to the wave
// and MIDI name fields (not used while analysing).
void RefreshControls(MainWindow& window, std::string_view waveText, std::string_view midiText);

// A command from the window: only a click (code 0) from a control goes on
// to the command of that id. Returns the default handling's result, 0.
int OnCommand(MainWindow& window, int id, bool fromControl, int code);

// The "Analyse the wave and convert it to midi file" button: saves the
// device's wave to "tmp.wav", runs the chosen analysis into "tmp.mid" in the
// analysing state, deletes "tmp.wav", then hands on the run's picture.
void OnAnalyseCommand(MainWindow& window);

// Whether the neural analysis can be chosen: the hooks' model slot holds a
// model (loaded at the first question).
bool NeuralAnalysisAvailable(MainWindow& window);

// Sets the analysis that the Analyse command runs: the neural one only when
// it is available, otherwise the spectrum. Returns the analysis set.
AnalysisChoice ChooseAnalysis(MainWindow& window, AnalysisChoice choice);

// Sets the key numbering of every analysis (the engine recorder's offset).
void ChooseKeys(MainWindow& window, KeyChoice keys);
KeyChoice CurrentKeys(const MainWindow& window);

// Whether a recording is analysed live: a live run's owner, a wave device
// that hands out its samples while it records (known once the window is
// set up), and the neural analysis available.
bool LiveAnalysisPossible(MainWindow& window);

// The recording's samples as the device hands them out: to the live run.
void OnRecordedSamples(MainWindow& window, int deviceId, std::span<const std::uint8_t> samples);

// Starts the live analysis of the recording just started on the device,
// when the analysis is the neural one and it is possible; with the live
// MIDI output's port when one is chosen (a port that cannot be opened is
// said, and the notes go to the picture and the file only).
void StartLiveAnalysis(MainWindow& window);
// The recording has ended (the device has stopped): the live run writes
// "tmp.mid" and ends, its messages are shown, MIDI Play finds the file,
// and its picture is handed on as after Analyse. Nothing without a run.
void FinishLiveAnalysis(MainWindow& window);

// Asked before the window closes: saves the sequencer path; always true.
bool OnCloseQuery(MainWindow& window);

// The main window's end: stops the timer, stops and closes the wave device,
// releases the note spectrum's tables.
void CleanupMainWindow(MainWindow& window);

// The program's end once its windows are gone: frees the track buffers,
// shows the farewell box, then cleans up the main window. Returns the exit
// code, 1.
int EndProgram(MainWindow& window);

}  // namespace sorvanel
