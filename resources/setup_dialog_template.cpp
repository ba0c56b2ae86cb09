/*
 * Builds the setup dialog's control list and tab order at compile time, from small helpers that
 * each fill in one kind of control. The row labels are made first, because the controls only point
 * at their text. The controls are then laid out row by row, followed by the bars and the bottom
 * line, while the tab order is a separate list of ids. Static assertions check that both arrays
 * were filled, and the exported template refers to the finished arrays.
 */
#include "resources/setup_dialog_template.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <string_view>

namespace sorvanel {

namespace {

constexpr int kRows = 16;
constexpr int kRowControls = 8;
constexpr int kOtherControls = 14;
// 16 rows of 8 controls plus 14 others make 142 slots. A control added to MakeControls needs its
// count raised here, as a write past the end does not compile.
constexpr int kControlCount = kRows * kRowControls + kOtherControls;

// The two zeros stand at indexes 13 and 14, where MakeRowLabels writes the row number; a change to
// the text before them must move those indexes too.
constexpr std::string_view kLabelPattern = "MIDI channel 00 = from";

// The row labels need storage that outlives the template's string_views.
constexpr auto MakeRowLabels()
{
    // Each label is exactly as long as the pattern, with no terminating null.
    std::array<std::array<char, kLabelPattern.size()>, kRows> labels{};
    for (int r = 0; r < kRows; ++r) {
        for (std::size_t i = 0; i < kLabelPattern.size(); ++i) labels[r][i] = kLabelPattern[i];
        // Row 12 gets '1' and '2', giving "MIDI channel 12 = from"; the rows count from 00 to 15.
        labels[r][13] = static_cast<char>('0' + r / 10);
        labels[r][14] = static_cast<char>('0' + r % 10);
    }
    return labels;
}

constexpr auto kRowLabels = MakeRowLabels();

// The id -1 marks a control that is not addressed by id.
constexpr ControlTemplate Label(std::string_view text, int x, int y, int w, int h,
                                TextAlign align = TextAlign::Left)
{
    return {-1, ControlKind::Static, text, x, y, w, h, align};
}

constexpr ControlTemplate NameStatic(int id, int x, int y)
{
    return {id, ControlKind::Static, {}, x, y, 22, 9};
}

// Bordered, left-aligned tab stops that take any characters.
constexpr ControlTemplate Edit(int id, int x, int y, int w)
{
    return {id, ControlKind::Edit, {}, x, y, w, 12, TextAlign::Left, true, true};
}

constexpr ControlTemplate ValueStatic(int id, int x, int y)
{
    return {id, ControlKind::Static, {}, x, y, 17, 10, TextAlign::Center, true};
}

constexpr ControlTemplate Bar(int id, int x, int y)
{
    return {id, ControlKind::VerticalScrollBar, {}, x, y, 9, 64};
}

constexpr ControlTemplate Button(int id, ControlKind kind, std::string_view text, int x)
{
    return {id, kind, text, x, 207, 31, 14, TextAlign::Center, false, true};
}

constexpr std::array<ControlTemplate, kControlCount> MakeControls()
{
    std::array<ControlTemplate, kControlCount> c{};
    std::size_t n = 0;
    for (int r = 0; r < kRows; ++r) {
        // Rows are 12 units apart: row 15 has y = 180, so its edits span 185 to 197 and end above
        // the frame at 205.
        const int y = 12 * r;
        // The length is passed explicitly because the label has no null to stop at.
        c[n++] = Label({kRowLabels[r].data(), kRowLabels[r].size()}, 3, 7 + y, 77, 9);
        c[n++] = Edit(kSetupFromEditFirst + r, 82, 5 + y, 16);
        c[n++] = NameStatic(kSetupFromNameFirst + r, 101, 7 + y);
        c[n++] = Label("to", 128, 6 + y, 9, 9);
        c[n++] = Edit(kSetupToEditFirst + r, 138, 5 + y, 16);
        c[n++] = NameStatic(kSetupToNameFirst + r, 157, 6 + y);
        c[n++] = Label("prog", 188, 7 + y, 16, 9);
        c[n++] = Edit(kSetupProgramEditFirst + r, 204, 5 + y, 16);
    }
    c[n++] = Label("Sustain", 227, 5, 24, 8, TextAlign::Center);
    c[n++] = Bar(kSetupSustainBar, 235, 15);
    c[n++] = ValueStatic(kSetupSustainValue, 231, 80);
    c[n++] = Label("Filter", 230, 112, 19, 8, TextAlign::Center);
    c[n++] = Bar(kSetupFilterBar, 235, 122);
    c[n++] = ValueStatic(kSetupFilterValue, 231, 187);
    c[n++] = {-1, ControlKind::BlackFrame, {}, 2, 205, 129, 18};
    c[n++] = Label("TimeBase :", 6, 210, 38, 9);
    c[n++] = Edit(kSetupTimeBaseEdit, 47, 208, 23);
    c[n++] = Label("Tempo :", 73, 210, 28, 9);
    c[n++] = Edit(kSetupTempoEdit, 104, 208, 23);
    c[n++] = Button(kSetupLoadButton, ControlKind::PushButton, "Load", 146);
    c[n++] = Button(kSetupSaveButton, ControlKind::PushButton, "Save", 183);
    c[n++] = Button(kSetupCloseButton, ControlKind::DefaultPushButton, "Close", 220);
    return c;
}

// Three columns of 16 edits plus Close, Load, Save, TimeBase and Tempo give 53 entries.
constexpr std::array<int, 3 * kRows + 5> MakeTabOrder()
{
    std::array<int, 3 * kRows + 5> t{};
    std::size_t n = 0;
    t[n++] = kSetupCloseButton;
    // Tab runs down a whole column before the next one, unlike the row-wise order of MakeControls.
    // This relies on each column's ids being consecutive.
    for (int r = 0; r < kRows; ++r) t[n++] = kSetupFromEditFirst + r;
    for (int r = 0; r < kRows; ++r) t[n++] = kSetupToEditFirst + r;
    t[n++] = kSetupLoadButton;
    t[n++] = kSetupSaveButton;
    for (int r = 0; r < kRows; ++r) t[n++] = kSetupProgramEditFirst + r;
    t[n++] = kSetupTimeBaseEdit;
    t[n++] = kSetupTempoEdit;
    return t;
}

constexpr auto kControls = MakeControls();
constexpr auto kTabOrder = MakeTabOrder();
// Every slot filled: an empty one would name no control.
static_assert(kControls.back().id == kSetupCloseButton);
// Unfilled entries would stay 0, which is no control's id, so finding a 0 means the array is
// larger than what was written.
static_assert(std::find(kTabOrder.begin(), kTabOrder.end(), 0) == kTabOrder.end());

}  // namespace

const DialogTemplate kSetupDialogTemplate{
    "SetupDialog", "Setup for the analysis", "MS Sans Serif", 8, 19, 16, 254, 228, false, kControls,
    kTabOrder,
};

}  // namespace sorvanel
