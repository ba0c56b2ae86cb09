// The engine's platform services on Qt: message boxes, the beep, the wait
// cursor, the progress field and the stop button's poll during a run.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

#include <deque>
#include <memory>
#include <string_view>

#include "platform/dialog_controls.h"
#include "platform/services.h"

class QEvent;
class QWidget;

namespace sorvanel {

// The title a message box is given for a caption: the caption itself, and
// for an empty caption a blank title, so that the box does not take the
// application's name.
QString MessageBoxTitle(std::string_view caption);

// The frame of the program's pop-up dialogs (message boxes, file dialogs):
// a caption with a system menu and a close box, no minimise or maximise box.
Qt::WindowFlags PopUpDialogFlags();

class QtEngineServices : public QObject, public HeapMemoryServices {
    Q_OBJECT

public:
    QtEngineServices();
    ~QtEngineServices() override;

    // The main dialog's controls with the id of its progress field, its stop
    // button and the window they sit in; nullptr when they are gone.
    void AttachWindow(DialogControls* controls, int progressFieldId, QWidget* stopButton,
                      QWidget* window);

    // From the start of a conversion run to its end, the user's input to the
    // window is held back: presses and keys addressed to the stop button are
    // queued for TakeStopButtonInput, other input to the window is dropped
    // (its other controls are disabled for the run anyway).
    void BeginRun();
    void EndRun();
    bool Running() const { return running_; }

    void ShowMessageBox(std::string_view text, std::string_view caption, MessageIcon icon) override;
    bool AskOkCancel(std::string_view text, std::string_view caption) override;
    void Beep() override;
    void ShowProgress(std::int64_t count) override;
    StopInput TakeStopButtonInput() override;
    void PassOnStopButtonInput() override;
    void SetCursorShape(CursorShape shape) override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct QueuedInput {
        StopInput kind;
        std::unique_ptr<QEvent> event;
    };

    DialogControls* controls_ = nullptr;
    int progressFieldId_ = 0;
    QPointer<QWidget> stopButton_;
    QPointer<QWidget> window_;
    bool running_ = false;
    bool passingOn_ = false;
    bool waitCursor_ = false;
    std::deque<QueuedInput> queue_;
    std::unique_ptr<QEvent> taken_;
};

}  // namespace sorvanel
