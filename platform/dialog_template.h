// Dialog templates as data: what a dialog holds, where, with which texts
// and styles, in dialog units. The Qt layer builds windows from them.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace sorvanel {

enum class ControlKind {
    PushButton,
    DefaultPushButton,
    GroupBox,
    Static,      // text label or value display
    BlackFrame,  // a frame with no text
    Edit,
    VerticalScrollBar,
};

enum class TextAlign { Left, Center };

struct ControlTemplate {
    int id;  // -1 for controls the program never addresses
    ControlKind kind;
    std::string_view text;
    int x, y, width, height;  // dialog units
    TextAlign align = TextAlign::Left;
    bool bordered = false;
    bool tabStop = false;
    bool autoHScroll = true;    // edits only
    bool pathEllipsis = false;  // statics: a text too long shows its end, as a path its file name
};

struct DialogTemplate {
    std::string_view name;                      // "kMainWindowTemplate", "kSetupDialogTemplate"
    std::string_view caption;                   // empty for a child dialog
    std::string_view fontName;                  // empty: the system font
    int fontPoints;                             // 0 with the system font
    int x, y, width, height;                    // dialog units
    bool child;                                 // a child with a thin border, or a modal pop-up
    std::span<const ControlTemplate> controls;  // resource order
    std::span<const int> tabOrder;              // ids, first has the focus
};

}  // namespace sorvanel
