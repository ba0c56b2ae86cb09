// The setup dialog's template: sixteen channel rows (from note, its name,
// to note, its name, program), the sustain and filter bars with their value
// displays, TimeBase, Tempo, Load, Save and Close.
#pragma once

#include "platform/dialog_template.h"

namespace sorvanel {

// Control ids of kSetupDialogTemplate; row r of a column is first + r.
inline constexpr int kSetupFromEditFirst = 101;  // 101..116
inline constexpr int kSetupToEditFirst = 117;    // 117..132
inline constexpr int kSetupFromNameFirst = 133;  // 133..148
inline constexpr int kSetupToNameFirst = 149;    // 149..164
inline constexpr int kSetupFilterBar = 165;
inline constexpr int kSetupFilterValue = 166;
inline constexpr int kSetupLoadButton = 167;
inline constexpr int kSetupSaveButton = 168;
inline constexpr int kSetupProgramEditFirst = 169;  // 169..184
inline constexpr int kSetupSustainValue = 185;
inline constexpr int kSetupSustainBar = 186;
inline constexpr int kSetupTimeBaseEdit = 187;
inline constexpr int kSetupTempoEdit = 188;
inline constexpr int kSetupCloseButton = 1;  // also the Enter key
inline constexpr int kSetupCancel = 2;       // the Escape key

// "kSetupDialogTemplate": captioned modal pop-up, 254 x 228 dialog units at 19,16 in
// its owner, "MS Sans Serif" 8 points; "Close" first in the tab order and
// focused on opening.
extern const DialogTemplate kSetupDialogTemplate;

}  // namespace sorvanel
