#include "ui/file_prompts.h"

#include <filesystem>
#include <system_error>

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

const PromptKind& KindOf(int kind)
{
    return kKinds[kind == kSetupFileKind ? 1 : 0];
}

// Characters, not bytes: a name in any script gets the same room.
std::size_t Utf8Chars(const std::string& text)
{
    std::size_t count = 0;
    for (unsigned char c : text)
        if ((c & 0xC0) != 0x80) ++count;
    return count;
}

std::filesystem::path PathFromUtf8(const std::string& text)
{
    return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

std::string Utf8FromPath(const std::filesystem::path& path)
{
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

}  // namespace

FileDialogRequest FilePromptRequest(int mode, int kind)
{
    const PromptKind& k = KindOf(kind);
    FileDialogRequest request;
    request.saveMode = mode != kOpenMode;
    request.title = request.saveMode ? k.saveTitle : k.openTitle;
    request.filters = {{"All files (*.*)", "*.*"}, {k.filterLabel, k.filterPattern}};
    request.selectedFilter = 1;
    request.defaultExtension = k.defaultExtension;
    request.hideReadOnly = true;
    request.pathMustExist = true;
    return request;
}

int PromptFileName(FileDialogs& dialogs, std::string& buffer, int mode, int kind)
{
    dialogs.EnableOwner(false);
    FileDialogRequest request = FilePromptRequest(mode, kind);
    std::error_code error;
    const std::filesystem::path current = std::filesystem::current_path(error);
    if (!error) request.initialDirectory = Utf8FromPath(current);
    if (!request.saveMode) buffer = KindOf(kind).proposedName;
    request.fileName = buffer;

    std::string chosen;
    int result = dialogs.RunFileDialog(request, chosen) ? 1 : 0;
    const std::filesystem::path folder = PathFromUtf8(chosen).parent_path();
    // A path that does not fit, or whose folder is not there, fails the
    // dialog as a cancel does.
    if (result && (chosen.empty() || Utf8Chars(chosen) > kPromptPathChars)) result = 0;
    if (result && !folder.empty() && !std::filesystem::is_directory(folder, error)) result = 0;
    if (result) {
        buffer = chosen;
        // The next prompt, and the conversion's working files, follow the
        // folder the user chose.
        if (!folder.empty()) std::filesystem::current_path(folder, error);
    } else {
        buffer.clear();
    }
    dialogs.EnableOwner(true);
    return result;
}

}  // namespace sorvanel
