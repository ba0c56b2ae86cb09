// The templates as real Win32 dialogs: every control where the template
// puts it in dialog units, with its id, the tab order as the template lists
// it, and the main window at its size.
#include "platform/win32/win32_template_dialog.h"

#include <gtest/gtest.h>

#include <vector>

#include "resources/main_window_template.h"
#include "resources/setup_dialog_template.h"

namespace sorvanel {
namespace {

// Wine makes windows only with a display: desktop_walk.sh runs these tests
// on its own; the display-less test run skips them.
bool WindowsCanBeMade()
{
    HWND probe = CreateWindowExW(0, L"STATIC", L"", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr,
                                 GetModuleHandleW(nullptr), nullptr);
    if (!probe) return false;
    DestroyWindow(probe);
    return true;
}

struct Case {
    const char* name;
    const DialogTemplate* dialog;
};

class TemplateDialogTest : public ::testing::TestWithParam<Case> {
protected:
    // The template's dialog, made as a hidden top-level window (a child
    // template with no parent is a pop-up for the test).
    void SetUp() override
    {
        if (!WindowsCanBeMade()) GTEST_SKIP() << "no display to make windows on";
        const DialogTemplate& t = *GetParam().dialog;
        words_ = BuildDialogTemplate(t);
        ASSERT_FALSE(words_.empty());
        if (t.child) {
            // The dialog manager refuses a child without a parent: a
            // hidden parent for it.
            parent_ = CreateWindowExW(0, L"STATIC", L"", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr,
                                      GetModuleHandleW(nullptr), nullptr);
        }
        window_ = CreateDialogIndirectParamW(GetModuleHandleW(nullptr),
                                             reinterpret_cast<LPCDLGTEMPLATEW>(words_.data()),
                                             parent_, &Procedure, 0);
        ASSERT_NE(window_, nullptr) << "error " << GetLastError();
    }
    void TearDown() override
    {
        if (window_) DestroyWindow(window_);
        if (parent_) DestroyWindow(parent_);
    }
    static INT_PTR CALLBACK Procedure(HWND, UINT message, WPARAM, LPARAM)
    {
        return message == WM_INITDIALOG ? TRUE : FALSE;
    }
    // A rectangle in dialog units into the dialog's client pixels, as the
    // dialog manager places a control: its corner and its size each scaled.
    RECT Pixels(int x, int y, int w, int h) const
    {
        RECT r{x, y, w, h};
        MapDialogRect(window_, &r);
        return {r.left, r.top, r.left + r.right, r.top + r.bottom};
    }

    std::vector<std::uint16_t> words_;
    HWND parent_ = nullptr;
    HWND window_ = nullptr;
};

TEST_P(TemplateDialogTest, PutsEveryControlWhereTheTemplateSaysWithItsIdTextAndTabOrder)
{
    const DialogTemplate& t = *GetParam().dialog;
    RECT client{};
    GetClientRect(window_, &client);
    const RECT size = Pixels(0, 0, t.width, t.height);
    EXPECT_EQ(client.right, size.right) << "width of " << t.width << " dialog units";
    EXPECT_EQ(client.bottom, size.bottom) << "height of " << t.height << " dialog units";

    for (const ControlTemplate& c : t.controls) {
        if (c.id < 0) continue;
        HWND control = GetDlgItem(window_, c.id);
        ASSERT_NE(control, nullptr) << "control " << c.id;
        RECT at{};
        GetWindowRect(control, &at);
        MapWindowPoints(nullptr, window_, reinterpret_cast<POINT*>(&at), 2);
        const RECT expected = Pixels(c.x, c.y, c.width, c.height);
        EXPECT_EQ(at.left, expected.left) << "control " << c.id;
        EXPECT_EQ(at.top, expected.top) << "control " << c.id;
        EXPECT_EQ(at.right, expected.right) << "control " << c.id;
        EXPECT_EQ(at.bottom, expected.bottom) << "control " << c.id;
        if (!c.text.empty()) {
            wchar_t text[128] = {};
            GetWindowTextW(control, text, 128);
            EXPECT_EQ(std::wstring(text), std::wstring(c.text.begin(), c.text.end()))
                << "control " << c.id;
        }
    }

    // Tab walks the template's tab order from its first control and comes back.
    std::vector<int> walked;
    HWND first = GetDlgItem(window_, t.tabOrder.front());
    HWND at = first;
    do {
        walked.push_back(GetDlgCtrlID(at));
        at = GetNextDlgTabItem(window_, at, FALSE);
    } while (at && at != first && walked.size() <= t.tabOrder.size());
    EXPECT_EQ(walked, std::vector<int>(t.tabOrder.begin(), t.tabOrder.end()));
}

INSTANTIATE_TEST_SUITE_P(Templates, TemplateDialogTest,
                         ::testing::Values(Case{"MainWindow", &kMainWindowTemplate},
                                           Case{"SetupDialog", &kSetupDialogTemplate}),
                         [](const auto& row) { return std::string(row.param.name); });

TEST(Win32TemplateDialogControls, SetAndReadTextsLimitsAndScrollBarsThroughTheInterface)
{
    if (!WindowsCanBeMade()) GTEST_SKIP() << "no display to make windows on";
    Win32TemplateDialog dialog(kSetupDialogTemplate);
    bool checked = false;
    dialog.SetInitHandler([&] {
        // Texts go through UTF-16 both ways; GetText keeps at most maxChars.
        dialog.SetText(kSetupTempoEdit, "été 120");
        EXPECT_EQ(dialog.GetText(kSetupTempoEdit, 64), "été 120");
        EXPECT_EQ(dialog.GetText(kSetupTempoEdit, 2), "ét");
        EXPECT_EQ(dialog.GetText(kSetupTempoEdit, 0), "");
        // A scroll position is pinned to the range.
        dialog.SetScrollRange(kSetupFilterBar, 0, 99);
        dialog.SetScrollPos(kSetupFilterBar, 150);
        EXPECT_EQ(dialog.GetScrollPos(kSetupFilterBar), 99);
        dialog.SetScrollPos(kSetupFilterBar, -3);
        EXPECT_EQ(dialog.GetScrollPos(kSetupFilterBar), 0);
        dialog.Enable(kSetupLoadButton, false);
        EXPECT_FALSE(dialog.IsEnabled(kSetupLoadButton));
        EXPECT_TRUE(dialog.IsEnabled(kSetupSaveButton));
        EXPECT_FALSE(dialog.IsEnabled(9999)) << "no such control";
        checked = true;
        dialog.EndDialog(7);
    });
    EXPECT_EQ(dialog.RunModal(nullptr), 7);
    EXPECT_TRUE(checked);
}

}  // namespace
}  // namespace sorvanel
