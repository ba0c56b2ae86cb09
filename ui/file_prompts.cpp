// The file-name prompts for waves and setup files.
#include "ui/file_prompts.h"

#include <filesystem>
#include <system_error>

#include "platform/utf8_path.h"

namespace sorvanel {
namespace {

struct PromptKind {
    const char* proposedName;
    const char* filterLabel;
    const char* filterPattern;
    const char* openTitle;
    const char* saveTitle;
    const char* defaultExtension;
};

constexpr PromptKind kKinds[] = {
    {"*.WAV", "Wave files (*.WAV)", "*.WAV", "Open Wave", "Save Wave", "WAV"},
    {"*.ST", "Setup files (*.ST)", "*.ST", "Open Setup", "Save Setup", "ST"},
};

const PromptKind& KindOf(FileKind kind)
{
    return kKinds[kind == FileKind::Setup ? 1 : 0];
}

// Characters, not bytes: a name in any script gets the same room.
std::size_t Utf8Chars(const std::string& text)
{
    std::size_t count = 0;
    for (unsigned char c : text)
        if ((c & 0xC0) != 0x80) ++count;
    return count;
}

bool HasWildcard(const std::string& name)
{
    return name.find_first_of("*?") != std::string::npos;
}

}  // namespace

void FollowChosenFolder(const std::string& path)
{
    const std::filesystem::path folder = PathFromUtf8(path).parent_path();
    std::error_code error;
    if (!folder.empty()) std::filesystem::current_path(folder, error);
}

FileDialogRequest FilePromptRequest(PromptMode mode, FileKind kind)
{
    const PromptKind& k = KindOf(kind);
    FileDialogRequest request;
    request.saveMode = mode == PromptMode::Save;
    request.title = request.saveMode ? k.saveTitle : k.openTitle;
    request.filters = {{"All files (*.*)", "*.*"}, {k.filterLabel, k.filterPattern}};
    request.selectedFilter = 1;
    request.defaultExtension = k.defaultExtension;
    request.hideReadOnly = true;
    request.pathMustExist = true;
    return request;
}

bool PromptFileName(FileDialogs& dialogs, std::string& buffer, PromptMode mode, FileKind kind)
{
    dialogs.EnableOwner(false);
    FileDialogRequest request = FilePromptRequest(mode, kind);
    std::error_code error;
    const std::filesystem::path current = std::filesystem::current_path(error);
    if (!error) request.initialDirectory = Utf8FromPath(current);
    if (!request.saveMode) buffer = KindOf(kind).proposedName;
    request.fileName = buffer;

    std::string chosen;
    bool result = dialogs.RunFileDialog(request, chosen);
    const std::filesystem::path folder = PathFromUtf8(chosen).parent_path();
    // A path that does not fit, or whose folder is not there (gone since the
    // dialog checked it), fails the dialog as a cancel does. A pattern is the
    // dialog's filter, never a file name.
    if (result && (chosen.empty() || Utf8Chars(chosen) > kPromptPathChars)) result = false;
    if (result && HasWildcard(Utf8FromPath(PathFromUtf8(chosen).filename()))) result = false;
    if (result && !folder.empty() && !std::filesystem::is_directory(folder, error)) result = false;
    // A folder is opened by the dialog, never handed back as a file: the
    // caller would close what it holds for a name it cannot open.
    if (result && std::filesystem::is_directory(PathFromUtf8(chosen), error)) result = false;
    if (result) {
        buffer = chosen;
        // An opened file's folder is followed at once; a save's only once
        // the file is written (FollowChosenFolder), so that a folder the
        // user may not write never becomes the working folder.
        if (!request.saveMode) FollowChosenFolder(chosen);
    } else {
        buffer.clear();
    }
    dialogs.EnableOwner(true);
    return result;
}

}  // namespace sorvanel
