// The main window's "Setup" button on Win32: the setup dialog's template as
// a modal dialog with SetupDialog's logic, then the setup file's load or save.
#pragma once

#include <windows.h>

#include "settings/analysis_settings.h"
#include "ui/setup_dialog.h"
#include "ui/setup_files.h"

namespace sorvanel {

// The dialog at the template's place in owner's client area, run modally
// and destroyed; then a load (3) or a save (4) of a setup file through
// prompt. The dialog is not opened again afterwards.
void RunWin32SetupCommand(HWND owner, AnalysisSettings& settings, SetupFiles& setupFiles,
                          const FilePromptFunction& prompt);

}  // namespace sorvanel
