// The setup dialog on Win32.
#include "winapp/win32_setup_dialog.h"

#include <memory>

#include "platform/win32/win32_template_dialog.h"
#include "resources/setup_dialog_template.h"

namespace sorvanel {

// Runs the setup dialog modally, with SetupDialog deciding what commands and scrolling do, then
// passes the result code to FollowSetupDialog. The handlers capture locals by reference, so they
// must not outlive the inner block.
void RunWin32SetupCommand(HWND owner, AnalysisSettings& settings, SetupFiles& setupFiles,
                          const FilePromptFunction& prompt)
{
    int result = 0;
    {
        Win32TemplateDialog dialog(kSetupDialogTemplate);
        std::unique_ptr<SetupDialog> setup;
        dialog.SetInitHandler([&] {
            // At the template's place in dialog units of the owner's font.
            if (owner) {
                RECT at{kSetupDialogTemplate.x, kSetupDialogTemplate.y, 0, 0};
                MapDialogRect(owner, &at);
                POINT corner{at.left, at.top};
                ClientToScreen(owner, &corner);
                SetWindowPos(dialog.Window(), nullptr, corner.x, corner.y, 0, 0,
                             SWP_NOSIZE | SWP_NOZORDER);
            }
            setup = std::make_unique<SetupDialog>(dialog, settings);
            setup->OnWindowSetUp();
        });
        dialog.SetCommandHandler([&](int id, int code) {
            // setup stays null until the init handler has run.
            if (code != 0 || !setup) return;  // edit notifications
            const int end = setup->OnCommand(id);
            // -1 leaves the dialog open; any other value, such as 3 for a load, ends it.
            if (end != -1) dialog.EndDialog(end);
        });
        dialog.SetVerticalScrollHandler([&](int id) {
            if (setup) setup->OnVerticalScroll(id);
        });
        // A child window as owner is replaced by its top-level ancestor.
        result = dialog.RunModal(owner ? GetAncestor(owner, GA_ROOT) : nullptr);
    }
    // Leaving the block has destroyed setup first, then dialog.
    FollowSetupDialog(result, settings, setupFiles, prompt);
}

}  // namespace sorvanel
