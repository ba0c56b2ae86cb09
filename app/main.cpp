// The desktop program: builds the application object, wires the setup
// dialog, the setup files and the sequencer launch into the main window,
// and runs it. The exit code is 1, as the program has always ended.
#include "app/application.h"
#include "app/setup_dialog_widget.h"
#include "platform/process_exit.h"
#include "ui/file_prompts.h"
#include "ui/milli_form_choice.h"
#include "ui/profile.h"
#include "ui/sequencer_launch.h"
#include "ui/setup_files.h"

namespace {

int RunProgram(int argc, char** argv)
{
    using namespace sorvanel;
    Application app(argc, argv, "Sorvanel");
    SequencerLaunch sequencer(DefaultProfilePath());
    SetupFiles setupFiles(app.Services());
    MainWindowWidget& main = app.Window();

    const FilePromptFunction prompt = [&main](std::string& buffer, PromptMode mode, FileKind kind) {
        return PromptFileName(main.Logic().fileDialogs, buffer, mode, kind);
    };
    MainWindowHooks& hooks = app.Hooks();
    hooks.runSetup = [&] { RunSetupCommand(main.Dialog(), app.Settings(), setupFiles, prompt); };
    hooks.launchSequencer = [&] { sequencer.LaunchSequencer(main.Controls(), app.Services()); };
    hooks.loadSequencerPath = [&] {
        sequencer.LoadSequencerPath();
        return sequencer.sequencerPath;
    };
    hooks.saveSequencerPath = [&] { sequencer.SaveSequencerPath(main.Controls()); };
    // How millisecond timing is written, as last chosen; a profile that
    // cannot be written keeps the choice for this run only.
    main.Logic().engine.milliForm = LoadMilliForm(sequencer.ProfilePath());
    hooks.milliFormChosen = [&](MilliForm form) {
        static_cast<void>(SaveMilliForm(sequencer.ProfilePath(), form));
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
