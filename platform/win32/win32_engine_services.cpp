// The engine's services on Win32.
#include "platform/win32/win32_engine_services.h"

#include <string>

#include "platform/utf8_path.h"

namespace sorvanel {
namespace {

bool IsInput(UINT message)
{
    return (message >= WM_KEYFIRST && message <= WM_KEYLAST) ||
           (message >= WM_MOUSEFIRST && message <= WM_MOUSELAST) || message == WM_CONTEXTMENU;
}

// A press of the left button is a click, a key pressed without Alt is a key
// press (Alt makes it a system key); anything else is only passed on.
StopInput Classify(const MSG& m)
{
    if (m.message == WM_LBUTTONDOWN) return StopInput::Click;
    if (m.message == WM_KEYDOWN) return StopInput::Key;
    return StopInput::Other;
}

}  // namespace

void Win32EngineServices::AttachWindow(DialogControls* controls, int progressFieldId,
                                       HWND stopButton, HWND frame)
{
    controls_ = controls;
    progressFieldId_ = progressFieldId;
    stopButton_ = stopButton;
    frame_ = frame;
}

void Win32EngineServices::ShowMessageBox(std::string_view text, std::string_view caption,
                                         MessageIcon icon)
{
    const UINT iconFlag = icon == MessageIcon::Information ? MB_ICONINFORMATION
                          : icon == MessageIcon::Stop      ? MB_ICONSTOP
                                                           : 0;
    MessageBoxW(nullptr, WideFromUtf8(text).c_str(), WideFromUtf8(caption).c_str(),
                MB_OK | MB_TASKMODAL | iconFlag);
}

bool Win32EngineServices::AskOkCancel(std::string_view text, std::string_view caption)
{
    return MessageBoxW(nullptr, WideFromUtf8(text).c_str(), WideFromUtf8(caption).c_str(),
                       MB_OKCANCEL | MB_TASKMODAL) == IDOK;
}

void Win32EngineServices::Beep()
{
    MessageBeep(MB_OK);
}

void Win32EngineServices::ShowProgress(std::int64_t count)
{
    if (controls_) controls_->SetText(progressFieldId_, std::to_string(count));
}

StopInput Win32EngineServices::TakeStopButtonInput()
{
    taken_ = false;
    MSG m;
    while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
        if (m.message == WM_QUIT) {
            // Kept for the message loop once the run is over.
            PostQuitMessage(static_cast<int>(m.wParam));
            return StopInput::None;
        }
        if (stopButton_ && m.hwnd == stopButton_ && IsInput(m.message)) {
            taken_ = true;
            takenMessage_ = m;
            return Classify(m);
        }
        // Input for the rest of the frame waits for no one during a run.
        if (running_ && IsInput(m.message) && frame_ &&
            (m.hwnd == frame_ || IsChild(frame_, m.hwnd)))
            continue;
        TranslateMessage(&m);
        DispatchMessageW(&m);
    }
    return StopInput::None;
}

void Win32EngineServices::PassOnStopButtonInput()
{
    if (!taken_) return;
    taken_ = false;
    TranslateMessage(&takenMessage_);
    DispatchMessageW(&takenMessage_);
}

void Win32EngineServices::SetCursorShape(CursorShape shape)
{
    waitCursor_ = shape == CursorShape::Wait;
    SetCursor(LoadCursorW(nullptr, waitCursor_ ? IDC_WAIT : IDC_ARROW));
}

bool Win32EngineServices::KeepWaitCursor() const
{
    if (waitCursor_) SetCursor(LoadCursorW(nullptr, IDC_WAIT));
    return waitCursor_;
}

}  // namespace sorvanel
