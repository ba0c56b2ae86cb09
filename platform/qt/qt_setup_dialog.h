// The setup dialog on Qt: the FEN_SETUP template with TSetup's logic, and
// the main window's Setup command (115) around it.
#pragma once

#include <memory>

#include "engine/analysis_settings.h"
#include "platform/qt/qt_template_dialog.h"
#include "ui/setup_dialog.h"
#include "ui/setup_files.h"

namespace sorvanel {

class QtSetupDialog : public QtTemplateDialog {
    Q_OBJECT

public:
    // Builds FEN_SETUP at 19,16 dialog units in parent's client area, with
    // TSetup working on `settings`, filled and ready for RunModal.
    QtSetupDialog(AnalysisSettings& settings, QWidget* parent = nullptr);
    ~QtSetupDialog() override;

    TSetup& Setup() { return *setup_; }

    // A limit on what the user types only, as the platform's edits have it:
    // text the program sets is shown whole, and the user may still delete.
    void SetTextLimit(int id, int chars) override;

private:
    std::unique_ptr<TSetup> setup_;
};

// Command 115: the setup dialog, run modally and destroyed; then a load (3)
// or a save (4) of a setup file through prompt. The dialog is not opened
// again afterwards.
void RunSetupCommand(QWidget* parent, AnalysisSettings& settings, SetupFiles& setupFiles,
                     const FilePromptFunction& prompt);

}  // namespace sorvanel
