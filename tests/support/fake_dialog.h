// A dialog's controls as plain data, for the tests and fuzz targets of the
// windows' logic: texts, enabling, text limits and scroll bars by id, with
// typing that honours the text limit as an edit does.
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <string_view>

#include "platform/dialog_controls.h"

namespace sorvanel {

class FakeDialog : public DialogControls {
public:
    struct Control {
        std::string text;
        bool enabled = true;
        int textLimit = -1;     // -1: never set
        bool hasRange = false;  // SetScrollRange was called
        int scrollMin = 0;
        int scrollMax = 0;
        int scrollPos = 0;
    };

    // Every control is created on first use, enabled and empty.
    std::map<int, Control> controls;

    // A control that exists (the test fails with an exception otherwise).
    const Control& At(int id) const { return controls.at(id); }
    bool Has(int id) const { return controls.count(id) != 0; }
    std::string Text(int id) const;
    // What the user can type into the edit: the text cut to its limit.
    void Type(int id, const std::string& text);
    // How many controls were given a text limit.
    std::size_t LimitCount() const;

    void SetText(int id, std::string_view text) override;
    std::string GetText(int id, int maxChars) const override;
    void Enable(int id, bool enabled) override;
    bool IsEnabled(int id) const override;
    void SetTextLimit(int id, int chars) override;
    // A position is pinned to the range once one is set.
    void SetScrollRange(int id, int minimum, int maximum) override;
    void SetScrollPos(int id, int position) override;
    int GetScrollPos(int id) const override;
};

}  // namespace sorvanel
