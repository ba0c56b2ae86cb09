// What the windows' logic asks of a dialog's controls, addressed by their
// ids: texts, enabling, edit limits and scroll bars. The Qt dialogs and the
// tests' fake dialogs implement it.
#pragma once

#include <string>
#include <string_view>

namespace sorvanel {

class DialogControls {
public:
    virtual ~DialogControls() = default;

    virtual void SetText(int id, std::string_view text) = 0;
    // The control's text, at most maxChars characters of it.
    virtual std::string GetText(int id, int maxChars) const = 0;
    virtual void Enable(int id, bool enabled) = 0;
    virtual bool IsEnabled(int id) const = 0;
    // The number of characters the user can type into an edit.
    virtual void SetTextLimit(int id, int chars) = 0;

    virtual void SetScrollRange(int id, int minimum, int maximum) = 0;
    // Pinned to the range.
    virtual void SetScrollPos(int id, int position) = 0;
    virtual int GetScrollPos(int id) const = 0;
};

}  // namespace sorvanel
