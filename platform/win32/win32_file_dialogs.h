// The Open and Save file dialogs on the common dialogs
// (GetOpenFileName/GetSaveFileName), as the file-name prompts ask for them.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "platform/file_dialogs.h"

namespace sorvanel {

// The filter string of the common dialogs: label, NUL, patterns, NUL, ...,
// with a second NUL at the end.
std::wstring CommonDialogFilter(const std::vector<FileDialogFilter>& filters);

// The flags for a request: no read-only box when hideReadOnly, a folder that
// must exist when pathMustExist (the dialog says so and stays open; a
// wildcard typed into the name filters the list, which the dialog does by
// itself), no overwrite question, and the current folder left alone.
DWORD CommonDialogFlags(const FileDialogRequest& request);

class Win32FileDialogs : public FileDialogs {
public:
    explicit Win32FileDialogs(HWND owner) : owner_(owner) {}

    bool RunFileDialog(const FileDialogRequest& request, std::string& chosen) override;
    void EnableOwner(bool enabled) override;

private:
    HWND owner_;
};

}  // namespace sorvanel
