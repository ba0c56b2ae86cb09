// The frame and the main window on Qt: MainFrame is the fixed-size
// top-level window, MainWindowWidget the main window's dialog inside it,
// wired to the main window's logic.
#pragma once

#include <QMenu>
#include <QPoint>
#include <QPointer>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "conversion/conversion_state.h"
#include "platform/qt/qt_engine_services.h"
#include "platform/qt/qt_file_dialogs.h"
#include "platform/qt/qt_template_dialog.h"
#include "platform/qt/qt_window_timer.h"
#include "platform/wave_device.h"
#include "ui/live_recording.h"
#include "ui/main_window.h"

namespace sorvanel {

class AnalysisPictureWindow;
class MainWindowWidget;
struct ContextMenuItem;

class MainFrame : public QWidget {
    Q_OBJECT

public:
    // A top-level window with the caption, shrunk to the client's size, that
    // can be minimised but neither resized nor maximised.
    explicit MainFrame(MainWindowWidget& client);

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    MainWindowWidget& client_;
};

class MainWindowWidget {
public:
    // fileDialogs: nullptr for the Qt file dialogs.
    MainWindowWidget(MainWindowState& state, QtEngineServices& services, WaveDevice& device,
                     ConversionState& engine, FileDialogs* fileDialogs = nullptr);
    ~MainWindowWidget();  // runs CleanupMainWindow
    MainWindowWidget(const MainWindowWidget&) = delete;
    MainWindowWidget& operator=(const MainWindowWidget&) = delete;

    MainWindowHooks& Hooks() { return window_->hooks; }

    // Creates the frame and the dialog and runs the window set-up; the
    // frame is shown by the caller.
    MainFrame& CreateWindows();
    // The windows are gone: ticks and notifications no longer reach them.
    void DestroyWindows();

    MainFrame* Frame() const { return frame_.get(); }
    QtTemplateDialog* Dialog() const { return controls_.target.data(); }
    // The controls as the logic sees them; they do nothing once the dialog is gone.
    DialogControls& Controls() { return controls_; }
    // The main window's logic, which the shell drives.
    MainWindow& Window() { return *window_; }

    // The close query; during a conversion run the close waits for its end.
    bool CanClose();

    // The program's end once the windows are gone; returns the exit code.
    int EndProgram();

    // The context menu of the main window: the analysis, the key numbering,
    // how millisecond timing is written, the picture of the last analysis
    // and the about box. Shown at globalPos; returns when it has closed (and
    // the about box, when chosen, has been dismissed).
    void ShowContextMenu(const QPoint& globalPos);

    // The window with the picture of the last analysis; nullptr before the
    // first analysis that gave one (and in a build without pictures).
    AnalysisPictureWindow* PictureWindow() const;
    // Shows that window again and raises it; does nothing without it.
    void ShowPictureWindow();

private:
    void OnCommandFromDialog(int id, int code);
    // Puts the picture window beside the main frame, on the frame's screen.
    void PlacePictureWindow();
    // Shows the picture window (placed beside the main window the first
    // time), the main window keeping the focus.
    void ShowPictureWindowBeside();
    void OnAnalysisPictured(picture::PictureRecord&& record);
    // The picture of a recording's notes so far: shown beside the main
    // window the first time, then followed as it grows.
    void OnLivePictured(picture::PictureRecord&& record);
    // Fills a context menu with items (a submenu's items too).
    void AddMenuItems(QMenu& menu, const std::vector<ContextMenuItem>& items,
                      const ContextMenuItem*& chosen);

    MainWindowState& state_;
    QtEngineServices& services_;
    WaveDevice& device_;
    ConversionState& engine_;
    FileDialogs* injectedDialogs_;
    QtWindowTimer timer_;
    std::unique_ptr<QtFileDialogs> qtDialogs_;
    // The dialogs in use: the injected ones, or the Qt ones once the window
    // exists.
    struct DialogsProxy : FileDialogs {
        FileDialogs* target = nullptr;
        bool RunFileDialog(const FileDialogRequest& r, std::string& chosen) override
        {
            return target && target->RunFileDialog(r, chosen);
        }
        void EnableOwner(bool enabled) override
        {
            if (target) target->EnableOwner(enabled);
        }
    } dialogs_;
    // The dialog's controls while it exists; nothing once it is gone.
    struct ControlsProxy : DialogControls {
        QPointer<QtTemplateDialog> target;
        void SetText(int id, std::string_view text) override
        {
            if (target) target->SetText(id, text);
        }
        std::string GetText(int id, int maxChars) const override
        {
            return target ? target->GetText(id, maxChars) : std::string();
        }
        void Enable(int id, bool enabled) override
        {
            if (target) target->Enable(id, enabled);
        }
        bool IsEnabled(int id) const override { return target && target->IsEnabled(id); }
        void SetTextLimit(int id, int chars) override
        {
            if (target) target->SetTextLimit(id, chars);
        }
        void SetScrollRange(int id, int minimum, int maximum) override
        {
            if (target) target->SetScrollRange(id, minimum, maximum);
        }
        void SetScrollPos(int id, int position) override
        {
            if (target) target->SetScrollPos(id, position);
        }
        int GetScrollPos(int id) const override { return target ? target->GetScrollPos(id) : 0; }
    } controls_;
    // Declared before the window's logic, which refers to it until its end.
    LiveRecording live_;
    std::unique_ptr<MainWindow> window_;
    std::unique_ptr<MainFrame> frame_;
    // The AnalysisPictureWindow: a window of its own, beside the frame; it
    // goes with the frame.
    std::unique_ptr<QWidget> pictureWindow_;
    bool closePending_ = false;
    // The live picture of the recording under way has been shown, at the
    // recording's tenth of a second liveTenths_.
    bool livePictureShown_ = false;
    std::uint32_t liveTenths_ = 0;
    bool cleanedUp_ = false;
};

}  // namespace sorvanel
