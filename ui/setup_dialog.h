// The setup dialog's logic, written against DialogControls so it runs
// without a display: it shows AnalysisSettings when it opens, stores
// the scroll bars' values at once, and reads the edits back when one of
// its three buttons closes it.
#pragma once

#include <string_view>

#include "platform/dialog_controls.h"
#include "settings/analysis_settings.h"
#include "ui/setup_files.h"

namespace sorvanel {

// Reads a number typed by the user: leading white space, an optional sign,
// then digits up to the first non-digit. No digits gives 0. Values beyond
// the int range saturate. Never fails, for any bytes.
int ReadLenientNumber(std::string_view text);

// What the dialog's end code asks of the caller.
inline constexpr int kSetupResultClose = 1;
inline constexpr int kSetupResultCancel = 2;
inline constexpr int kSetupResultLoad = 3;
inline constexpr int kSetupResultSave = 4;

class SetupDialog {
public:
    // Applies the edits' typed-text limits (3 characters, 5 for TimeBase).
    // The dialog keeps no copy of the settings: it works on the caller's.
    SetupDialog(DialogControls& controls, AnalysisSettings& settings);

    // Run once the dialog's controls exist: FillControls.
    void OnWindowSetUp();

    // The response table. Returns the code that ends the dialog (1 Close or
    // Enter, 3 Load, 4 Save, each after ReadControls; 2 Escape, without
    // reading back), or -1 when the command does not end it.
    int OnCommand(int id);

    // A vertical scroll notification from bar `id`, after the bar moved.
    void OnVerticalScroll(int id);

    // AnalysisSettings into the controls, normalising them first.
    void FillControls();
    // The controls into AnalysisSettings, normalised afterwards; the scroll
    // bars' values are already stored.
    void ReadControls();

private:
    DialogControls& controls_;
    AnalysisSettings& settings_;
};

// The "Setup" button's command once its modal dialog has ended with `result`:
// 3 loads a setup file, 4 saves one, anything else does nothing more. The
// dialog is not opened again.
void FollowSetupDialog(int result, AnalysisSettings& settings, SetupFiles& setupFiles,
                       const FilePromptFunction& prompt);

}  // namespace sorvanel
