// The setup dialog on Qt: its template with SetupDialog's logic, and the
// main window's "Setup" button's command around it.
#pragma once

#include <memory>

#include "platform/qt/qt_template_dialog.h"
#include "settings/analysis_settings.h"
#include "ui/setup_dialog.h"
#include "ui/setup_files.h"

namespace sorvanel {

class SetupDialogWidget : public QtTemplateDialog {
    Q_OBJECT

public:
    // Builds the setup dialog's template at 19,16 dialog units in parent's
    // client area, with SetupDialog working on `settings`, filled and ready
    // for RunModal.
    SetupDialogWidget(AnalysisSettings& settings, QWidget* parent = nullptr);
    ~SetupDialogWidget() override;

    SetupDialog& Setup() { return *setup_; }

    // A limit on what the user types only, as the platform's edits have it:
    // text the program sets is shown whole, and the user may still delete.
    void SetTextLimit(int id, int chars) override;

private:
    std::unique_ptr<SetupDialog> setup_;
};

// The "Setup" button: the setup dialog, run modally and destroyed; then a load (3)
// or a save (4) of a setup file through prompt. The dialog is not opened
// again afterwards.
void RunSetupCommand(QWidget* parent, AnalysisSettings& settings, SetupFiles& setupFiles,
                     const FilePromptFunction& prompt);

}  // namespace sorvanel
