// The frame and the main window on Win32.
#include "winapp/win32_main_window.h"

#include <vector>

#include "platform/utf8_path.h"
#include "resources/main_window_template.h"
#include "ui/context_menu.h"
#include "ui/wave_commands.h"

namespace sorvanel {
namespace {

constexpr wchar_t kFrameClass[] = L"Sorvanel";
// A frame that can be minimised, but neither resized nor maximised.
constexpr DWORD kFrameStyle = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;
// The menu's command ids: its items that can be chosen, counted from this.
constexpr UINT kFirstMenuCommand = 1000;

// Appends the items to the menu, a submenu's as a popup of its own; each
// item that can be chosen gets the next command and its place in `commands`.
void AppendMenuItems(HMENU menu, const std::vector<ContextMenuItem>& items,
                     std::vector<const ContextMenuItem*>& commands)
{
    for (const ContextMenuItem& item : items) {
        if (item.kind == ContextMenuItem::Kind::Separator) {
            AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
            continue;
        }
        const UINT state = item.enabled ? MF_ENABLED : MF_GRAYED;
        if (item.kind == ContextMenuItem::Kind::Submenu) {
            HMENU sub = CreatePopupMenu();
            if (!sub) continue;
            AppendMenuItems(sub, item.items, commands);
            // The menu owns its popup from here on, and destroys it with itself.
            AppendMenuW(menu, MF_POPUP | state, reinterpret_cast<UINT_PTR>(sub),
                        WideFromUtf8(item.text).c_str());
            continue;
        }
        const UINT command = kFirstMenuCommand + static_cast<UINT>(commands.size());
        commands.push_back(&item);
        AppendMenuW(menu, MF_STRING | state, command, WideFromUtf8(item.text).c_str());
        // A choice shows the radio mark when it is the current one of its group.
        if (item.kind == ContextMenuItem::Kind::Choice && item.checked)
            CheckMenuRadioItem(menu, command, command, command, MF_BYCOMMAND);
    }
}

}  // namespace

Win32MainWindow::Win32MainWindow(MainWindowState& state, Win32EngineServices& services,
                                 WaveDevice& device, ConversionState& engine)
    : state_(state),
      services_(services),
      device_(device),
      engine_(engine),
      dialog_(kMainWindowTemplate)
{
    window_ = std::make_unique<MainWindow>(
        MainWindow{state_, dialog_, services_, device_, timer_, dialogs_, engine_, {}});
    device_.SetNotifySink(
        [this](WaveDevice::Notification flag, int id) { OnDeviceNotify(*window_, flag, id); });
    window_->hooks.analysisPictured = [this](picture::PictureRecord&& record) {
        if (frame_) picture_.Show(frame_, std::move(record));
    };
}

Win32MainWindow::~Win32MainWindow()
{
    if (!cleanedUp_) CleanupMainWindow(*window_);
}

bool Win32MainWindow::CreateWindows(int show)
{
    WNDCLASSW wc{};
    wc.lpfnWndProc = &FrameProcedure;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.hIcon = LoadIconW(wc.hInstance, MAKEINTRESOURCEW(1000));
    wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    wc.lpszClassName = kFrameClass;
    if (!RegisterClassW(&wc)) return false;
    frame_ = CreateWindowExW(0, kFrameClass, WideFromUtf8(kFrameCaption).c_str(), kFrameStyle,
                             CW_USEDEFAULT, CW_USEDEFAULT, 100, 100, nullptr, nullptr, wc.hInstance,
                             this);
    if (!frame_) return false;

    dialog_.SetCommandHandler([this](int id, int code) { OnCommandFromDialog(id, code); });
    dialog_.SetTimerHandler([this](int id) { OnTimerTick(*window_, id); });
    // A choice that the template has no control for: a right click anywhere
    // on the window (the path box keeps its own menu).
    dialog_.SetContextMenuHandler([this](POINT at) { ShowContextMenu(at); });
    dialog_.SetCursorHandler([this] { return services_.KeepWaitCursor(); });
    HWND dialog = dialog_.CreateChild(frame_);
    if (!dialog) return false;
    // The frame is shrunk to the dialog's size.
    RECT r{};
    GetWindowRect(dialog, &r);
    RECT outer{0, 0, r.right - r.left, r.bottom - r.top};
    AdjustWindowRectEx(&outer, kFrameStyle, FALSE, 0);
    SetWindowPos(frame_, nullptr, 0, 0, outer.right - outer.left, outer.bottom - outer.top,
                 SWP_NOMOVE | SWP_NOZORDER);
    timer_.SetWindow(dialog);
    dialogs_.target = std::make_unique<Win32FileDialogs>(dialog);

    OnWindowSetUp(*window_);
    state_.mainDialogWindow = dialog;
    state_.stopButton = dialog_.Control(kAnalysisStopButton);
    services_.AttachWindow(&dialog_, kProgressField, dialog_.Control(kAnalysisStopButton), frame_);
    ShowWindow(frame_, show);
    UpdateWindow(frame_);
    return true;
}

int Win32MainWindow::Run()
{
    MSG m;
    while (GetMessageW(&m, nullptr, 0, 0) > 0) {
        // The dialog manager's keys: Tab, the arrows, Enter and Escape.
        if (dialog_.Window() && IsDialogMessageW(dialog_.Window(), &m)) continue;
        TranslateMessage(&m);
        DispatchMessageW(&m);
    }
    picture_.Close();
    timer_.SetWindow(nullptr);
    services_.AttachWindow(nullptr, 0, nullptr, nullptr);
    state_.mainDialogWindow = nullptr;
    state_.stopButton = nullptr;
    cleanedUp_ = true;
    return EndProgram(*window_);
}

LRESULT CALLBACK Win32MainWindow::FrameProcedure(HWND window, UINT message, WPARAM wParam,
                                                 LPARAM lParam)
{
    if (message == WM_NCCREATE) {
        const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lParam);
        SetWindowLongPtrW(window, GWLP_USERDATA,
                          reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    }
    auto* self = reinterpret_cast<Win32MainWindow*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (!self || !self->frame_) return DefWindowProcW(window, message, wParam, lParam);
    return self->OnFrameMessage(message, wParam, lParam);
}

LRESULT Win32MainWindow::OnFrameMessage(UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
        case WM_CLOSE:
            if (CanClose()) DestroyWindow(frame_);
            return 0;
        case WM_DESTROY:
            PostQuitMessage(0);
            return 0;
        case WM_SETCURSOR:
            if (services_.KeepWaitCursor()) return TRUE;
            return DefWindowProcW(frame_, message, wParam, lParam);
        case WM_SETFOCUS:
            // The dialog's own focus control again, after a minimise or a box.
            if (dialog_.Window()) SetFocus(dialog_.Window());
            return 0;
        default:
            return DefWindowProcW(frame_, message, wParam, lParam);
    }
}

void Win32MainWindow::OnCommandFromDialog(int id, int code)
{
    if (id == kAnalyseButton && code == BN_CLICKED) {
        // The run polls the stop button and holds back all other input.
        services_.BeginRun();
        OnCommand(*window_, id, true, code);
        services_.EndRun();
        if (closePending_ && frame_) {
            closePending_ = false;
            PostMessageW(frame_, WM_CLOSE, 0, 0);
        }
        return;
    }
    OnCommand(*window_, id, true, code);
}

bool Win32MainWindow::CanClose()
{
    if (state_.isAnalysing || services_.Running()) {
        // The file being written must not be lost: close when the run ends.
        closePending_ = true;
        return false;
    }
    return OnCloseQuery(*window_);
}

void Win32MainWindow::ShowContextMenu(POINT screen)
{
    ContextMenuShell shell;
    shell.pictureShown = picture_.HasPicture();
    shell.showPicture = [this] { picture_.Reopen(); };
    const std::vector<ContextMenuItem> items = MainContextMenu(*window_, shell);

    HMENU menu = CreatePopupMenu();
    if (!menu) return;
    std::vector<const ContextMenuItem*> commands;
    AppendMenuItems(menu, items, commands);
    // A Win32 menu shows no tips: a disabled item's reason is in the About box.
    const UINT chosen =
        static_cast<UINT>(TrackPopupMenu(menu, TPM_RETURNCMD | TPM_RIGHTBUTTON | TPM_LEFTALIGN,
                                         screen.x, screen.y, 0, dialog_.Window(), nullptr));
    DestroyMenu(menu);
    if (chosen < kFirstMenuCommand || chosen - kFirstMenuCommand >= commands.size()) return;
    const ContextMenuItem& item = *commands[chosen - kFirstMenuCommand];
    if (item.choose) item.choose();
}

}  // namespace sorvanel
