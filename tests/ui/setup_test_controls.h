// A dialog without a window for the setup tests: texts, limits and scroll
// bars by id, with typing that honours the text limit as an edit does.
#pragma once

#include <algorithm>
#include <map>
#include <string>
#include <utility>

#include "platform/dialog_controls.h"

namespace sorvanel::testing {

class FakeDialogControls : public DialogControls {
public:
    void SetText(int id, std::string_view text) override { texts[id] = std::string(text); }
    std::string GetText(int id, int maxChars) const override
    {
        const auto it = texts.find(id);
        if (it == texts.end()) return {};
        return it->second.substr(0, static_cast<std::size_t>(std::max(0, maxChars)));
    }
    void Enable(int id, bool enabled) override { disabled[id] = !enabled; }
    bool IsEnabled(int id) const override
    {
        const auto it = disabled.find(id);
        return it == disabled.end() || !it->second;
    }
    void SetTextLimit(int id, int chars) override { limits[id] = chars; }
    void SetScrollRange(int id, int minimum, int maximum) override
    {
        ranges[id] = {minimum, maximum};
        SetScrollPos(id, positions[id]);
    }
    void SetScrollPos(int id, int position) override
    {
        const auto it = ranges.find(id);
        if (it != ranges.end())
            position = std::clamp(position, it->second.first, it->second.second);
        positions[id] = position;
    }
    int GetScrollPos(int id) const override
    {
        const auto it = positions.find(id);
        return it == positions.end() ? 0 : it->second;
    }

    // What the user can type into the edit: the text cut to its limit.
    void Type(int id, const std::string& text)
    {
        const auto it = limits.find(id);
        texts[id] =
            it == limits.end() ? text : text.substr(0, static_cast<std::size_t>(it->second));
    }
    std::string Text(int id) const { return GetText(id, 1 << 20); }

    std::map<int, std::string> texts;
    std::map<int, bool> disabled;
    std::map<int, int> limits;
    std::map<int, std::pair<int, int>> ranges;
    std::map<int, int> positions;
};

}  // namespace sorvanel::testing
