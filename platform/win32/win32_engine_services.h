// The engine's platform services on Win32: task-modal message boxes, the
// default beep, the wait cursor, the progress field, and the stop button
// polled from the message queue between two windows of a run.
#pragma once

#include <windows.h>

#include "platform/dialog_controls.h"
#include "platform/services.h"

namespace sorvanel {

class Win32EngineServices : public HeapMemoryServices {
public:
    // The main dialog's controls with its progress field's id, its stop
    // button and the frame they sit in; nullptr when they are gone.
    void AttachWindow(DialogControls* controls, int progressFieldId, HWND stopButton, HWND frame);

    // From the start of a run to its end, the input addressed to the stop
    // button waits for TakeStopButtonInput; other input to the frame is
    // dropped (its other controls are disabled for the run anyway).
    void BeginRun() { running_ = true; }
    void EndRun() { running_ = false; }
    bool Running() const { return running_; }

    void ShowMessageBox(std::string_view text, std::string_view caption, MessageIcon icon) override;
    bool AskOkCancel(std::string_view text, std::string_view caption) override;
    void Beep() override;
    void ShowProgress(std::int64_t count) override;
    StopInput TakeStopButtonInput() override;
    void PassOnStopButtonInput() override;
    void SetCursorShape(CursorShape shape) override;
    // For WM_SETCURSOR of the program's windows: shows the wait cursor and
    // returns true while it is asked for, since the windows' class cursor
    // (the arrow) would otherwise come back at the next mouse move.
    bool KeepWaitCursor() const;

private:
    DialogControls* controls_ = nullptr;
    int progressFieldId_ = 0;
    HWND stopButton_ = nullptr;
    HWND frame_ = nullptr;
    bool running_ = false;
    bool taken_ = false;
    bool waitCursor_ = false;
    MSG takenMessage_{};
};

}  // namespace sorvanel
