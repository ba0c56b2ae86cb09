// The Open and Save file dialogs on the common dialogs.
#include "platform/win32/win32_file_dialogs.h"

#include <commdlg.h>

#include "platform/utf8_path.h"

namespace sorvanel {

std::wstring CommonDialogFilter(const std::vector<FileDialogFilter>& filters)
{
    std::wstring out;
    for (const FileDialogFilter& f : filters) {
        // Each NUL is appended as a single character, because a string literal holding only a NUL
        // would append nothing. Label "Waves" with pattern "*.wav" becomes Waves, NUL, *.wav, NUL,
        // and the final NUL ends the list.
        out += WideFromUtf8(f.label);
        out += L'\0';
        out += WideFromUtf8(f.pattern);
        out += L'\0';
    }
    out += L'\0';
    return out;
}

DWORD CommonDialogFlags(const FileDialogRequest& request)
{
    DWORD flags = OFN_EXPLORER | OFN_NOCHANGEDIR | OFN_ENABLESIZING;
    if (request.hideReadOnly) flags |= OFN_HIDEREADONLY;
    if (request.pathMustExist) flags |= OFN_PATHMUSTEXIST;
    return flags;
}

bool Win32FileDialogs::RunFileDialog(const FileDialogRequest& request, std::string& chosen)
{
    // The longest path the common dialogs return in a fixed buffer.
    std::wstring buffer(32768, L'\0');
    const std::wstring proposed = WideFromUtf8(request.fileName);
    // The dialog reads the proposed name from the same buffer it writes its answer to. At most
    // 32767 characters are copied, so the zero fill always leaves a terminator.
    proposed.copy(buffer.data(), std::min(proposed.size(), buffer.size() - 1));
    const std::wstring filter = CommonDialogFilter(request.filters);
    const std::wstring title = WideFromUtf8(request.title);
    const std::wstring folder = WideFromUtf8(request.initialDirectory);
    const std::wstring extension = WideFromUtf8(request.defaultExtension);

    OPENFILENAMEW ofn{};
    ofn.lStructSize = sizeof(ofn);
    // The owner must be a top-level window, so a child handle is traced up to its root.
    ofn.hwndOwner = owner_ ? GetAncestor(owner_, GA_ROOT) : nullptr;
    ofn.lpstrFilter = filter.c_str();
    // The dialog counts filters from 1, so selectedFilter 0 becomes 1.
    ofn.nFilterIndex = static_cast<DWORD>(request.selectedFilter + 1);
    ofn.lpstrFile = buffer.data();
    ofn.nMaxFile = static_cast<DWORD>(buffer.size());
    ofn.lpstrInitialDir = folder.empty() ? nullptr : folder.c_str();
    ofn.lpstrTitle = title.empty() ? nullptr : title.c_str();
    ofn.lpstrDefExt = extension.empty() ? nullptr : extension.c_str();
    ofn.Flags = CommonDialogFlags(request);
    const BOOL ok = request.saveMode ? GetSaveFileNameW(&ofn) : GetOpenFileNameW(&ofn);
    // Cancelling and failing look alike to the caller, and chosen keeps its old value.
    if (!ok) return false;
    // Cuts the buffer at the first NUL, since all 32768 characters would otherwise be converted.
    buffer.resize(wcslen(buffer.c_str()));
    chosen = Utf8FromWide(buffer);
    return true;
}

void Win32FileDialogs::EnableOwner(bool enabled)
{
    if (owner_) EnableWindow(GetAncestor(owner_, GA_ROOT), enabled ? TRUE : FALSE);
}

}  // namespace sorvanel
