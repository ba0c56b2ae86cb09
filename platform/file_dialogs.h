// The platform's Open and Save file dialogs, as the file-name prompts ask
// for them, and the owner window they keep disabled while they are open.
#pragma once

#include <string>
#include <vector>

namespace sorvanel {

struct FileDialogFilter {
    std::string label;    // "Wave files (*.WAV)"
    std::string pattern;  // "*.WAV"
};

struct FileDialogRequest {
    bool saveMode = false;  // the Save dialog, else the Open dialog
    std::string title;
    std::vector<FileDialogFilter> filters;
    int selectedFilter = 0;        // index into filters
    std::string initialDirectory;  // empty: the platform's choice
    std::string fileName;          // the name proposed in the name field
    std::string defaultExtension;  // without the dot; added to a bare name
    bool hideReadOnly = true;      // no read-only check box
    // The folder of a typed name must exist: the dialog says so and stays
    // open. A typed name with a wildcard (* or ?) filters the list and
    // leaves the dialog open; it is never returned.
    bool pathMustExist = true;
};

class FileDialogs {
public:
    virtual ~FileDialogs() = default;

    // Runs the modal dialog. True when the user confirmed; chosen then holds
    // the full path (UTF-8). False for a cancel or a failed dialog.
    virtual bool RunFileDialog(const FileDialogRequest& request, std::string& chosen) = 0;
    // Enables or disables the window that owns the dialogs.
    virtual void EnableOwner(bool enabled) = 0;
};

}  // namespace sorvanel
