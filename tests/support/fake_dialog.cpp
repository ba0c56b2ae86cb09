// The fake dialog's controls.
#include "tests/support/fake_dialog.h"

#include <algorithm>

namespace sorvanel {

std::string FakeDialog::Text(int id) const
{
    // find rather than [], which would create the control: asking about an id must not make Has
    // report it.
    const auto it = controls.find(id);
    return it == controls.end() ? std::string() : it->second.text;
}

void FakeDialog::Type(int id, const std::string& text)
{
    Control& c = controls[id];
    // A limit of 3 turns "1234" into "123". The negative "never set" value is tested first, since
    // cast to size_t it would become a huge length.
    c.text = c.textLimit < 0 ? text : text.substr(0, static_cast<std::size_t>(c.textLimit));
}

std::size_t FakeDialog::LimitCount() const
{
    return static_cast<std::size_t>(std::count_if(
        controls.begin(), controls.end(), [](const auto& c) { return c.second.textLimit >= 0; }));
}

void FakeDialog::SetText(int id, std::string_view text)
{
    // Text set by the program is not cut to the limit; only Type applies it.
    controls[id].text = text;
}

std::string FakeDialog::GetText(int id, int maxChars) const
{
    const auto it = controls.find(id);
    if (it == controls.end()) return {};
    // A negative maxChars counts as 0 and gives an empty string.
    return it->second.text.substr(0, static_cast<std::size_t>(std::max(0, maxChars)));
}

void FakeDialog::Enable(int id, bool enabled)
{
    controls[id].enabled = enabled;
}

bool FakeDialog::IsEnabled(int id) const
{
    const auto it = controls.find(id);
    // An id that was never used counts as enabled, matching the default of a new control.
    return it == controls.end() || it->second.enabled;
}

void FakeDialog::SetTextLimit(int id, int chars)
{
    controls[id].textLimit = chars;
}

void FakeDialog::SetScrollRange(int id, int minimum, int maximum)
{
    Control& c = controls[id];
    c.hasRange = true;
    // Reversed bounds are put in order, because std::clamp needs minimum <= maximum. A range of 10
    // to 0 becomes 0 to 10, and a position of 15 moves to 10.
    c.scrollMin = std::min(minimum, maximum);
    c.scrollMax = std::max(minimum, maximum);
    c.scrollPos = std::clamp(c.scrollPos, c.scrollMin, c.scrollMax);
}

void FakeDialog::SetScrollPos(int id, int position)
{
    Control& c = controls[id];
    c.scrollPos = c.hasRange ? std::clamp(position, c.scrollMin, c.scrollMax) : position;
}

int FakeDialog::GetScrollPos(int id) const
{
    const auto it = controls.find(id);
    return it == controls.end() ? 0 : it->second.scrollPos;
}

}  // namespace sorvanel
