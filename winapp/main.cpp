// The desktop program on Win32: builds the program's records, services and
// windows, wires the setup dialog, the setup files, the sequencer launch,
// the choices kept in the profile and the neural analysis' model into the
// main window, and runs it. The exit code is 1, as the program has always
// ended.
#include <windows.h>

#include "conversion/conversion_state.h"
#include "neural/model.h"
#include "platform/process_exit.h"
#include "platform/program_location.h"
#include "platform/win32/win32_engine_services.h"
#include "platform/win32/win32_wave_device.h"
#include "ui/analysis_choice.h"
#include "ui/bend_choice.h"
#include "ui/file_prompts.h"
#include "ui/milli_form_choice.h"
#include "ui/neural_analysis.h"
#include "ui/profile.h"
#include "ui/sequencer_launch.h"
#include "ui/setup_files.h"
#include "ui/tempo_choice.h"
#include "winapp/win32_main_window.h"
#include "winapp/win32_setup_dialog.h"

namespace {

int RunProgram(int show)
{
    using namespace sorvanel;
    AnalysisSettings settings;
    NoteStates notes{};
    MainWindowState state;
    Win32EngineServices services;
    Win32WaveDevice device;
    ConversionState engine(settings, notes, services);
    // Looked for beside the program, loaded at the first need and kept.
    NeuralModelSlot models(neural::DefaultModelDirectory(ExecutablePath()));
    // The profile in %APPDATA%\Sorvanel: the program's own folder may be
    // one that its user cannot write (Program Files).
    SequencerLaunch sequencer(DefaultProfilePath());
    SetupFiles setupFiles(services);
    Win32MainWindow main(state, services, device, engine);

    const FilePromptFunction prompt = [&main](std::string& buffer, PromptMode mode, FileKind kind) {
        return PromptFileName(main.Logic().fileDialogs, buffer, mode, kind);
    };
    MainWindowHooks& hooks = main.Hooks();
    hooks.runSetup = [&] { RunWin32SetupCommand(main.Dialog(), settings, setupFiles, prompt); };
    hooks.launchSequencer = [&] { sequencer.LaunchSequencer(main.Controls(), services); };
    hooks.loadSequencerPath = [&] {
        sequencer.LoadSequencerPath();
        return sequencer.sequencerPath;
    };
    hooks.saveSequencerPath = [&] { sequencer.SaveSequencerPath(main.Controls()); };
    // The choices kept in the profile; one that cannot be written holds for
    // this run only.
    engine.choices.milliForm = LoadMilliForm(sequencer.ProfilePath());
    hooks.milliFormChosen = [&](MilliForm form) {
        static_cast<void>(SaveMilliForm(sequencer.ProfilePath(), form));
    };
    hooks.neuralModel = &models;
    ChooseKeys(main.Logic(), LoadKeyChoice(sequencer.ProfilePath()));
    ChooseAnalysis(main.Logic(), LoadAnalysisChoice(sequencer.ProfilePath()));
    hooks.analysisChosen = [&](AnalysisChoice choice) {
        static_cast<void>(SaveAnalysisChoice(sequencer.ProfilePath(), choice));
    };
    hooks.keysChosen = [&](KeyChoice keys) {
        static_cast<void>(SaveKeyChoice(sequencer.ProfilePath(), keys));
    };
    main.Logic().state.tempo = LoadTempoChoice(sequencer.ProfilePath());
    hooks.tempoChosen = [&](TempoChoice choice) {
        static_cast<void>(SaveTempoChoice(sequencer.ProfilePath(), choice));
    };
    main.Logic().state.bends = LoadBendChoice(sequencer.ProfilePath());
    hooks.bendsChosen = [&](neural::BendMode choice) {
        static_cast<void>(SaveBendChoice(sequencer.ProfilePath(), choice));
    };

    if (!main.CreateWindows(show)) {
        services.ShowMessageBox("The main window cannot be created.", "", MessageIcon::Stop);
        return 1;
    }
    return main.Run();
}

}  // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int show)
{
    const int exitCode = RunProgram(show);
    sorvanel::ExitSkippingLibraryTeardown(exitCode);
}
