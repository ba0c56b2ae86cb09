// The main dialog's timers on SetTimer: the ticks arrive as WM_TIMER in the
// dialog's own procedure, between commands.
#pragma once

#include <windows.h>

#include "platform/window_timer.h"

namespace sorvanel {

class Win32WindowTimer : public WindowTimer {
public:
    // The window that receives the ticks; nullptr: the timers do nothing.
    void SetWindow(HWND window) { window_ = window; }

    void StartTimer(int timerId, int periodMs) override
    {
        if (window_)
            SetTimer(window_, static_cast<UINT_PTR>(timerId), static_cast<UINT>(periodMs), nullptr);
    }
    void StopTimer(int timerId) override
    {
        if (window_) KillTimer(window_, static_cast<UINT_PTR>(timerId));
    }

private:
    HWND window_ = nullptr;
};

}  // namespace sorvanel
