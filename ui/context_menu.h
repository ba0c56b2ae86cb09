// The main window's right-click menu as data: its items in order, their
// texts, checked and enabled states and what choosing each one does, so that
// every shell shows the same menu and runs the same actions.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "ui/main_window.h"

namespace sorvanel {

struct ContextMenuItem {
    enum class Kind { Choice, Command, Separator, Submenu };
    Kind kind = Kind::Command;
    std::string text;
    // Shown when the pointer rests on the item; empty for none.
    std::string toolTip;
    // Choices of one group exclude each other; the checked one is current.
    int group = 0;
    bool checked = false;
    bool enabled = true;
    // Run once the menu has closed, so that a box it shows is not shown from
    // within the menu's own loop. Empty for a checked choice: choosing the
    // current choice again changes nothing.
    std::function<void()> choose;
    // A submenu's items (choices and commands).
    std::vector<ContextMenuItem> items;
};

// What only the shell knows: its picture window. showPicture empty: the
// shell has no picture and the menu no picture item.
struct ContextMenuShell {
    bool pictureShown = false;  // a picture of an analysis exists to show again
    std::function<void()> showPicture;
};

// The menu as it is now: the analysis (the neural one disabled, with the
// model's message as its tip, when it cannot be chosen), where the analysis
// can run live on a recording and MIDI ports are there to be had, the
// "Live MIDI output" submenu (off, or one of the ports listed now; enabled
// with the neural analysis), the key numbering, the tempo (as set, or found
// in the wave), the neural analysis' pitch bends (enabled with it only), how
// millisecond timing is written, the picture, and the about box. The actions
// refer to `window`, which must outlive them.
std::vector<ContextMenuItem> MainContextMenu(MainWindow& window, const ContextMenuShell& shell);

}  // namespace sorvanel
