// The desktop program: builds the application object, wires the setup
// dialog, the setup files, the sequencer launch, the choices kept in the
// profile, the neural analysis' model and the MIDI ports of the live notes
// into the main window, and runs it.
// The exit code is the one the main window's end gives (EndProgram: 1),
// whichever way the window was closed.
#include "app/application.h"
#include "app/setup_dialog_widget.h"
#include "neural/model.h"
#include "platform/midi_port.h"
#include "platform/process_exit.h"
#include "platform/program_location.h"
#include "ui/analysis_choice.h"
#include "ui/bend_choice.h"
#include "ui/file_prompts.h"
#include "ui/milli_form_choice.h"
#include "ui/neural_analysis.h"
#include "ui/profile.h"
#include "ui/sequencer_launch.h"
#include "ui/setup_files.h"
#include "ui/tempo_choice.h"

namespace {

int RunProgram(int argc, char** argv)
{
    using namespace sorvanel;
    // Looked for beside the program, loaded at the first need and kept.
    NeuralModelSlot models(neural::DefaultModelDirectory(ExecutablePath()));
    Application app(argc, argv, "Sorvanel");
    SequencerLaunch sequencer(DefaultProfilePath());
    SetupFiles setupFiles(app.Services());
    MainWindowWidget& main = app.Window();

    const FilePromptFunction prompt = [&main](std::string& buffer, PromptMode mode, FileKind kind) {
        return PromptFileName(main.Window().fileDialogs, buffer, mode, kind);
    };
    MainWindowHooks& hooks = app.Hooks();
    hooks.runSetup = [&] { RunSetupCommand(main.Dialog(), app.Settings(), setupFiles, prompt); };
    hooks.launchSequencer = [&] { sequencer.LaunchSequencer(main.Controls(), app.Services()); };
    hooks.loadSequencerPath = [&] {
        sequencer.LoadSequencerPath();
        return sequencer.sequencerPath;
    };
    hooks.saveSequencerPath = [&] { sequencer.KeepSequencerPath(main.Controls(), app.Services()); };
    // How millisecond timing is written, as last chosen; a profile that
    // cannot be written keeps the choice for this run only.
    main.Window().engine.choices.milliForm = LoadMilliForm(sequencer.ProfilePath());
    hooks.milliFormChosen = [&](MilliForm form) {
        static_cast<void>(SaveMilliForm(sequencer.ProfilePath(), form));
    };
    // The analysis and the key numbering, the same way. A profile that asks
    // for the neural analysis where no model can be loaded gets the
    // spectrum; the profile keeps its entry for a later model.
    hooks.neuralModel = &models;
    ChooseKeys(main.Window(), LoadKeyChoice(sequencer.ProfilePath()));
    ChooseAnalysis(main.Window(), LoadAnalysisChoice(sequencer.ProfilePath()));
    hooks.analysisChosen = [&](AnalysisChoice choice) {
        static_cast<void>(SaveAnalysisChoice(sequencer.ProfilePath(), choice));
    };
    hooks.keysChosen = [&](KeyChoice keys) {
        static_cast<void>(SaveKeyChoice(sequencer.ProfilePath(), keys));
    };
    // The live MIDI output's port, the same way; the ports are listed when
    // the menu opens.
    main.Window().state.liveMidiPort = LoadLiveMidiPort(sequencer.ProfilePath());
    hooks.listMidiPorts = [] { return ListMidiOutputPorts(); };
    hooks.openMidiPort = [](const std::string& port, std::string& problem) {
        return OpenMidiOutputPort(port, problem);
    };
    hooks.liveMidiChosen = [&](const std::string& port) {
        static_cast<void>(SaveLiveMidiPort(sequencer.ProfilePath(), port));
    };
    main.Window().state.tempo = LoadTempoChoice(sequencer.ProfilePath());
    hooks.tempoChosen = [&](TempoChoice choice) {
        static_cast<void>(SaveTempoChoice(sequencer.ProfilePath(), choice));
    };
    main.Window().state.bends = LoadBendChoice(sequencer.ProfilePath());
    hooks.bendsChosen = [&](neural::BendMode choice) {
        static_cast<void>(SaveBendChoice(sequencer.ProfilePath(), choice));
    };

    app.InitMainWindow();
    return app.Run();
}

}  // namespace

int main(int argc, char** argv)
{
    const int exitCode = RunProgram(argc, argv);
    sorvanel::ExitSkippingLibraryTeardown(exitCode);
}
