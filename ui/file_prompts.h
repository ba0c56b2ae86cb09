// The one routine through which the user chooses a file name: the Open or
// Save dialog for waves or setup files.
#pragma once

#include <cstddef>
#include <string>

#include "platform/file_dialogs.h"

namespace sorvanel {

enum class FileKind { Wave, Setup };
enum class PromptMode { Open, Save };

// The longest path a prompt hands back, in characters.
inline constexpr std::size_t kPromptPathChars = 127;

// Shows the Open or the Save dialog for the kind. In save mode buffer's
// text on entry is the proposed name; in open mode it is replaced by the
// kind's "*.WAV" or "*.ST". Returns true with the full path in buffer, or
// false with buffer emptied for a cancel, a failed dialog or a path longer
// than kPromptPathChars, and never hands back a name with a wildcard (the
// dialog filters by it) nor an existing folder. On success in open mode the
// current directory becomes the chosen file's folder; in save mode the
// caller does that with FollowChosenFolder once the file is written. The
// owner window is disabled while the dialog is open.
[[nodiscard]] bool PromptFileName(FileDialogs& dialogs, std::string& buffer, PromptMode mode,
                                  FileKind kind);

// The current directory becomes the folder of `path` (the next prompt and
// the conversion's working files follow the folder the user chose).
void FollowChosenFolder(const std::string& path);

// The dialog description of a kind and mode, before the initial directory
// and the proposed name are filled in.
FileDialogRequest FilePromptRequest(PromptMode mode, FileKind kind);

}  // namespace sorvanel
