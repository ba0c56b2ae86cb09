// A dialog's controls as plain data, for tests of the windows' logic.
#pragma once

#include <map>
#include <string>
#include <string_view>

#include "platform/dialog_controls.h"

namespace sorvanel {

class FakeDialogControls : public DialogControls {
public:
    struct Control {
        std::string text;
        bool enabled = true;
        int textLimit = -1;  // -1: never set
        int scrollMin = 0;
        int scrollMax = 100;
        int scrollPos = 0;
    };

    // Every control is created on first use, enabled and empty.
    std::map<int, Control> controls;

    const Control& At(int id) { return controls[id]; }
    const std::string& Text(int id) { return controls[id].text; }

    void SetText(int id, std::string_view text) override;
    std::string GetText(int id, int maxChars) const override;
    void Enable(int id, bool enabled) override;
    bool IsEnabled(int id) const override;
    void SetTextLimit(int id, int chars) override;
    void SetScrollRange(int id, int minimum, int maximum) override;
    void SetScrollPos(int id, int position) override;
    int GetScrollPos(int id) const override;
};

}  // namespace sorvanel
