// The frame and the main window on Win32: a fixed-size top-level frame with
// the caption, and the main window's template dialog as its child, wired to
// the main window's logic; the right-click menu from the shared data.
#pragma once

#include <windows.h>

#include <memory>

#include "conversion/conversion_state.h"
#include "platform/wave_device.h"
#include "platform/win32/win32_engine_services.h"
#include "platform/win32/win32_file_dialogs.h"
#include "platform/win32/win32_template_dialog.h"
#include "platform/win32/win32_window_timer.h"
#include "ui/main_window.h"
#include "winapp/picture_window.h"

namespace sorvanel {

class Win32MainWindow {
public:
    Win32MainWindow(MainWindowState& state, Win32EngineServices& services, WaveDevice& device,
                    ConversionState& engine);
    ~Win32MainWindow();  // runs CleanupMainWindow unless EndProgram did
    Win32MainWindow(const Win32MainWindow&) = delete;
    Win32MainWindow& operator=(const Win32MainWindow&) = delete;

    MainWindowHooks& Hooks() { return window_->hooks; }
    MainWindow& Logic() { return *window_; }
    DialogControls& Controls() { return dialog_; }
    HWND Dialog() const { return dialog_.Window(); }
    HWND Frame() const { return frame_; }

    // Creates and shows the frame and its dialog and runs the window
    // set-up; false when a window cannot be created.
    [[nodiscard]] bool CreateWindows(int show);
    // The message loop until the frame is gone; then the program's end.
    // Returns the exit code, 1.
    int Run();

private:
    static LRESULT CALLBACK FrameProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    LRESULT OnFrameMessage(UINT message, WPARAM wParam, LPARAM lParam);
    void OnCommandFromDialog(int id, int code);
    void ShowContextMenu(POINT screen);
    bool CanClose();

    MainWindowState& state_;
    Win32EngineServices& services_;
    WaveDevice& device_;
    ConversionState& engine_;
    Win32TemplateDialog dialog_;
    Win32WindowTimer timer_;
    struct DialogsProxy : FileDialogs {
        std::unique_ptr<Win32FileDialogs> target;
        bool RunFileDialog(const FileDialogRequest& r, std::string& chosen) override
        {
            return target && target->RunFileDialog(r, chosen);
        }
        void EnableOwner(bool enabled) override
        {
            if (target) target->EnableOwner(enabled);
        }
    } dialogs_;
    std::unique_ptr<MainWindow> window_;
    PictureWindow picture_;
    HWND frame_ = nullptr;
    bool closePending_ = false;
    bool cleanedUp_ = false;
};

}  // namespace sorvanel
