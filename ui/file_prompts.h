// The one routine through which the user chooses a file name: the Open or
// Save dialog for waves or setup files.
#pragma once

#include <cstddef>
#include <string>

#include "platform/ui_file_dialog.h"

namespace sorvanel {

enum FileKind { kWaveFileKind = 0, kSetupFileKind = 1 };
enum PromptMode { kOpenMode = 0, kSaveMode = 1 };  // any non-zero mode saves

// The longest path a prompt hands back, in characters.
inline constexpr std::size_t kPromptPathChars = 127;

// Shows the Open dialog (mode 0) or the Save dialog (any other mode) for the
// kind. In save mode buffer's text on entry is the proposed name; in open
// mode it is replaced by the kind's "*.WAV" or "*.ST". Returns 1 with the
// full path in buffer, or 0 with buffer emptied for a cancel, a failed
// dialog or a path longer than kPromptPathChars. On success the current
// directory becomes the chosen file's folder. The owner window is disabled
// while the dialog is open.
int PromptFileName(FileDialogs& dialogs, std::string& buffer, int mode, int kind);

// The dialog description of a kind and mode, before the initial directory
// and the proposed name are filled in.
FileDialogRequest FilePromptRequest(int mode, int kind);

}  // namespace sorvanel
