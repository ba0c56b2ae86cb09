// A dialog's controls held in memory, for the fuzz targets of the setup
// dialog: texts by id, text limits, scroll ranges and positions.
#pragma once

#include <algorithm>
#include <map>
#include <string>
#include <utility>

#include "platform/dialog_controls.h"

namespace sorvanel::fuzzing {

// Keeps what it is told in maps keyed by control id, so code written against DialogControls runs
// without a window. Reading an id that was never set gives an empty text or position 0 and adds no
// entry. Text limits are recorded but not applied to the texts, and enabling has no effect.
class FakeDialog : public DialogControls {
public:
    std::map<int, std::string> texts;
    std::map<int, int> limits;
    std::map<int, std::pair<int, int>> ranges;
    std::map<int, int> positions;

    void SetText(int id, std::string_view text) override { texts[id] = std::string(text); }
    std::string GetText(int id, int maxChars) const override
    {
        auto it = texts.find(id);
        if (it == texts.end() || maxChars <= 0) return {};
        return it->second.substr(0, static_cast<std::size_t>(maxChars));
    }
    void Enable(int, bool) override {}
    bool IsEnabled(int) const override { return true; }
    void SetTextLimit(int id, int chars) override { limits[id] = chars; }
    void SetScrollRange(int id, int minimum, int maximum) override
    {
        ranges[id] = {minimum, maximum};
        // Setting the position again clamps it to the range just stored: 50 becomes 20 under 0 to
        // 20.
        SetScrollPos(id, GetScrollPos(id));
    }
    void SetScrollPos(int id, int position) override
    {
        auto it = ranges.find(id);
        if (it != ranges.end()) position = std::clamp(position, it->second.first, it->second.second);
        positions[id] = position;
    }
    int GetScrollPos(int id) const override
    {
        auto it = positions.find(id);
        return it == positions.end() ? 0 : it->second;
    }
};

}  // namespace sorvanel::fuzzing
