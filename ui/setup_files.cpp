// Loading and saving setup files through the exclusive file handle.
#include "ui/setup_files.h"

#include <array>
#include <cstdint>
#include <span>
#include <system_error>

#include "platform/utf8_path.h"
#include "settings/setup_file_format.h"

namespace sorvanel {

namespace {

constexpr std::size_t kScalarBytes = 2;
constexpr int kScalarCount = 4;

}  // namespace

SetupFiles::SetupFiles(EngineServices& services)
    : services_(services), owned_(std::make_unique<SystemExclusiveFile>()), file_(*owned_)
{
}

SetupFiles::SetupFiles(EngineServices& services, ExclusiveFile& file)
    : services_(services), file_(file)
{
}

SetupFiles::~SetupFiles()
{
    CloseSetupFile();
}

bool SetupFiles::OpenSetupFile(std::string_view path, bool forSaving)
{
    CloseSetupFile();  // at most one setup file is open
    if (path.empty() || !file_.Open(PathFromUtf8(path), forSaving)) {
        ShowFileError(services_, path);
        return false;
    }
    return true;
}

bool SetupFiles::ReadSetupBytes(void* destination, std::size_t count)
{
    return file_.Read(destination, count) == count;
}

bool SetupFiles::WriteSetupBytes(const void* source, std::size_t count)
{
    return file_.Write(source, count) == count;
}

bool SetupFiles::CommitSetupFile()
{
    return file_.Commit();
}

void SetupFiles::CloseSetupFile()
{
    file_.Close();
}

void SetupFiles::LoadSetupFile(AnalysisSettings& settings, const FilePromptFunction& prompt)
{
    std::string name = "*.ST";
    if (!prompt || !prompt(name, PromptMode::Open, FileKind::Setup) || name.empty()) return;
    setupFileName = name;
    if (!OpenSetupFile(setupFileName, false)) return;

    // Read into a scratch copy: a file that stops inside the row blocks
    // leaves the earlier, normalised settings as they were.
    std::array<std::uint8_t, kSetupFileBytes> bytes{};
    std::size_t arrived = 0;
    for (int block = 0; block < 3; ++block) {
        if (!ReadSetupBytes(&bytes[arrived], kSetupBlockBytes)) {
            CloseSetupFile();
            return;
        }
        arrived += kSetupBlockBytes;
    }
    // A scalar that is missing, or the byte of one, keeps its old value.
    for (int i = 0; i < kScalarCount; ++i) {
        const std::size_t got = file_.Read(&bytes[arrived], kScalarBytes);
        arrived += got;
        if (got < kScalarBytes) break;
    }
    CloseSetupFile();
    // A file too short for its row blocks changes nothing.
    if (!ApplySetupFileBytes(settings, std::span<const std::uint8_t>(bytes.data(), arrived)))
        return;
}

void SetupFiles::SaveSetupFile(const AnalysisSettings& settings, const FilePromptFunction& prompt)
{
    std::string name = setupFileName;
    if (!prompt || !prompt(name, PromptMode::Save, FileKind::Setup) || name.empty()) return;
    setupFileName = name;
    if (!OpenSetupFile(setupFileName, true)) return;  // the working folder stays

    // Not normalised here: the dialog normalised the settings as it closed.
    const auto bytes = SetupFileBytes(settings);
    bool ok = true;
    for (std::size_t at = 0; ok && at < 3 * kSetupBlockBytes; at += kSetupBlockBytes)
        ok = WriteSetupBytes(&bytes[at], kSetupBlockBytes);
    for (std::size_t at = 3 * kSetupBlockBytes; ok && at < kSetupFileBytes; at += kScalarBytes)
        ok = WriteSetupBytes(&bytes[at], kScalarBytes);
    // A short file would replace the user's earlier one: keep that instead.
    if (!ok || !CommitSetupFile()) {
        CloseSetupFile();
        ShowFileError(services_, setupFileName);
        return;
    }
    CloseSetupFile();
    // Only a written file moves the working folder (MIDI Play's tmp.mid is
    // there).
    FollowChosenFolder(setupFileName);
}

}  // namespace sorvanel
