// The window timers and the file dialogs of the main window on Qt.
#pragma once

#include <QPointer>
#include <QWidget>

#include <functional>
#include <map>
#include <memory>

#include "platform/ui_file_dialog.h"
#include "platform/ui_timer.h"

class QTimer;

namespace sorvanel {

class QtWindowTimer : public WindowTimer {
public:
    QtWindowTimer();
    ~QtWindowTimer() override;

    // Called with the timer's id at each tick, on the user-interface thread.
    void SetTickHandler(std::function<void(int timerId)> handler);

    void StartTimer(int timerId, int periodMs) override;
    void StopTimer(int timerId) override;
    bool IsRunning(int timerId) const;

private:
    std::map<int, std::unique_ptr<QTimer>> timers_;
    std::function<void(int)> handler_;
};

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
