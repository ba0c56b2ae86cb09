// A Win32 dialog made from a DialogTemplate: the template becomes an
// in-memory DLGTEMPLATE in dialog units, with the control ids, the styles,
// the font and the tab order, and the dialog
// manager lays it out with the font's own base units; the tab order's first
// control has the focus.
#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dialog_controls.h"
#include "platform/dialog_template.h"

namespace sorvanel {

// The order of the dialog's items: the dialog manager's tab order is the
// items' order, so the tab order's controls come first, in its order, then
// the others in resource order (behind them: the group boxes and labels).
std::vector<const ControlTemplate*> ItemOrder(const DialogTemplate& dialogTemplate);

// The template as the dialog manager reads it, WORD-aligned, each item
// DWORD-aligned; empty when the template has more than 65535 controls.
std::vector<std::uint16_t> BuildDialogTemplate(const DialogTemplate& dialogTemplate);

class Win32TemplateDialog : public DialogControls {
public:
    explicit Win32TemplateDialog(const DialogTemplate& dialogTemplate);
    ~Win32TemplateDialog() override;
    Win32TemplateDialog(const Win32TemplateDialog&) = delete;
    Win32TemplateDialog& operator=(const Win32TemplateDialog&) = delete;

    // A child template as a modeless child of parent; nullptr when the
    // dialog cannot be created.
    HWND CreateChild(HWND parent);
    // Any other as a modal pop-up owned by owner; returns the code that
    // EndDialog gave, -1 when the dialog cannot be created.
    int RunModal(HWND owner);
    void EndDialog(int result);

    HWND Window() const { return window_; }
    HWND Control(int id) const { return window_ ? GetDlgItem(window_, id) : nullptr; }

    // (id, notification code) for each WM_COMMAND: 0 for a button's click,
    // EN_CHANGE for an edit's change, (1, 0) Enter and (2, 0) Escape.
    // Without a handler, 1 and 2 end a modal dialog with that code.
    void SetCommandHandler(std::function<void(int id, int code)> handler);
    // Called with the bar's id after every scroll the user asks for, the bar
    // already moved (1 per arrow, 10 per page).
    void SetVerticalScrollHandler(std::function<void(int id)> handler);
    // WM_TIMER's ids; a right click's screen position.
    void SetTimerHandler(std::function<void(int id)> handler);
    void SetContextMenuHandler(std::function<void(POINT screen)> handler);
    // Asked at WM_SETCURSOR: true when it has set the cursor itself.
    void SetCursorHandler(std::function<bool()> handler);
    // Run once the controls exist, before a modal dialog shows.
    void SetInitHandler(std::function<void()> handler);

    // DialogControls
    void SetText(int id, std::string_view text) override;
    std::string GetText(int id, int maxChars) const override;
    void Enable(int id, bool enabled) override;
    bool IsEnabled(int id) const override;
    void SetTextLimit(int id, int chars) override;
    void SetScrollRange(int id, int minimum, int maximum) override;
    void SetScrollPos(int id, int position) override;
    int GetScrollPos(int id) const override;

private:
    static INT_PTR CALLBACK Procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    INT_PTR OnMessage(UINT message, WPARAM wParam, LPARAM lParam);
    void OnScroll(HWND bar, int request);

    std::vector<std::uint16_t> template_;
    bool modal_ = false;
    HWND window_ = nullptr;
    std::function<void(int, int)> commandHandler_;
    std::function<void(int)> scrollHandler_;
    std::function<void(int)> timerHandler_;
    std::function<void(POINT)> contextMenuHandler_;
    std::function<void()> initHandler_;
    std::function<bool()> cursorHandler_;
};

}  // namespace sorvanel
