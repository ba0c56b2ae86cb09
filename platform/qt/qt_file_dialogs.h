// The file dialogs of the main window on Qt.
#pragma once

#include <QPointer>
#include <QWidget>

#include <functional>

#include "platform/file_dialogs.h"

namespace sorvanel {

// QFileDialog with the prompts' description. Patterns match letters in any
// case, as the prompts' "*.WAV" is meant to, and "*.*" takes every file.
class QtFileDialogs : public FileDialogs {
public:
    // owner: the window that is disabled while a dialog is open; the
    // dialog itself belongs to owner's top-level window.
    explicit QtFileDialogs(QWidget* owner);

    bool RunFileDialog(const FileDialogRequest& request, std::string& chosen) override;
    void EnableOwner(bool enabled) override;

    // Called with the dialog just before it runs, for tests.
    std::function<void(QWidget* dialog)> onDialogShown;

private:
    QPointer<QWidget> owner_;
};

// The Qt name filter for a prompt's filter: the label as shown, then the
// patterns that Qt matches.
QString QtNameFilter(const FileDialogFilter& filter);

}  // namespace sorvanel
