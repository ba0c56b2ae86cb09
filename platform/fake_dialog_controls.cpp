/*
 * Keeps dialog controls in one map keyed by id, so a test can inspect what the dialog logic wrote.
 * Setters create a missing entry through operator[], while the const getters use find and answer
 * with a default, leaving the map unchanged.
 */
#include "platform/fake_dialog_controls.h"

#include <algorithm>

namespace sorvanel {

void FakeDialogControls::SetText(int id, std::string_view text)
{
    controls[id].text = text;
}

std::string FakeDialogControls::GetText(int id, int maxChars) const
{
    const auto it = controls.find(id);
    if (it == controls.end()) return {};
    return it->second.text.substr(0, static_cast<std::size_t>(std::max(0, maxChars)));
}

void FakeDialogControls::Enable(int id, bool enabled)
{
    controls[id].enabled = enabled;
}

bool FakeDialogControls::IsEnabled(int id) const
{
    const auto it = controls.find(id);
    return it == controls.end() || it->second.enabled;
}

void FakeDialogControls::SetTextLimit(int id, int chars)
{
    controls[id].textLimit = chars;
}

void FakeDialogControls::SetScrollRange(int id, int minimum, int maximum)
{
    Control& c = controls[id];
    // Ordering the bounds first keeps std::clamp valid, since it needs low <= high. Narrowing
    // moves the position too: at 80, a range of 50 to 0 gives 50.
    c.scrollMin = std::min(minimum, maximum);
    c.scrollMax = std::max(minimum, maximum);
    c.scrollPos = std::clamp(c.scrollPos, c.scrollMin, c.scrollMax);
}

void FakeDialogControls::SetScrollPos(int id, int position)
{
    Control& c = controls[id];
    c.scrollPos = std::clamp(position, c.scrollMin, c.scrollMax);
}

int FakeDialogControls::GetScrollPos(int id) const
{
    const auto it = controls.find(id);
    return it == controls.end() ? 0 : it->second.scrollPos;
}

}  // namespace sorvanel
