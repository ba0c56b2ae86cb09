#include "ui/setup_files.h"

#include <array>
#include <cstdint>
#include <span>
#include <system_error>

#include "engine/setup_file_format.h"
#include "platform/atomic_file.h"

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#endif

namespace sorvanel {

namespace {

constexpr std::string_view kFileErrorCaption = "FILE ERROR";
constexpr std::size_t kScalarBytes = 2;
constexpr int kScalarCount = 4;

}  // namespace

// ---------------------------------------------------------------------------
// The system's files

struct SystemSetupFileHandle::State {
#ifdef _WIN32
    HANDLE handle = INVALID_HANDLE_VALUE;  // the load's file, or the save's lock
#else
    int fd = -1;  // the load's file, or the lock on the file a save replaces
#endif
    bool saving = false;
    AtomicFile out;
    bool keepPermissions = false;
    std::filesystem::perms permissions = std::filesystem::perms::none;
    bool open = false;

    void ReleaseFile()
    {
#ifdef _WIN32
        if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
        handle = INVALID_HANDLE_VALUE;
#else
        if (fd >= 0) close(fd);
        fd = -1;
#endif
    }
};

namespace {

#ifdef _WIN32
// Read and write access to an existing file on disk (no device), no sharing.
HANDLE OpenExclusive(const std::filesystem::path& path)
{
    const HANDLE handle = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle != INVALID_HANDLE_VALUE && GetFileType(handle) != FILE_TYPE_DISK) {
        CloseHandle(handle);
        SetLastError(ERROR_ACCESS_DENIED);
        return INVALID_HANDLE_VALUE;
    }
    return handle;
}
#else
// Read and write access to an existing regular file, locked against every
// other open that locks. -1 with errno set on failure. O_NONBLOCK keeps a
// FIFO of that name from stalling the open; it is not a regular file anyway.
int OpenExclusive(const std::filesystem::path& path)
{
    const int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return -1;
    struct stat info {};
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        close(fd);
        errno = S_ISREG(info.st_mode) ? error : EINVAL;
        return -1;
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}
#endif

}  // namespace

SystemSetupFileHandle::SystemSetupFileHandle() : state_(std::make_unique<State>()) {}

SystemSetupFileHandle::~SystemSetupFileHandle()
{
    Close();
}

bool SystemSetupFileHandle::IsOpen() const
{
    return state_->open;
}

bool SystemSetupFileHandle::Open(const std::filesystem::path& path, bool forSaving)
{
    Close();
    State& s = *state_;
    s.saving = forSaving;
    s.keepPermissions = false;
#ifdef _WIN32
    s.handle = OpenExclusive(path);
    if (s.handle == INVALID_HANDLE_VALUE) {
        // A save may create the file; anything else (read-only, in use) fails.
        if (!forSaving || GetLastError() != ERROR_FILE_NOT_FOUND) return false;
    }
#else
    s.fd = OpenExclusive(path);
    if (s.fd < 0 && (!forSaving || errno != ENOENT)) return false;
#endif
    if (forSaving) {
        // A linked file is replaced where it lives, and the link kept.
        std::error_code error;
        std::filesystem::path target = path;
        if (std::filesystem::is_symlink(path, error)) {
            target = std::filesystem::weakly_canonical(path, error);
            if (error) {
                s.ReleaseFile();
                return false;
            }
        }
        const auto status = std::filesystem::status(target, error);
        if (!error && std::filesystem::exists(status)) {
            s.keepPermissions = true;
            s.permissions = status.permissions();
        }
        if (!s.out.Create(target)) {
            s.ReleaseFile();
            return false;
        }
    }
    s.open = true;
    return true;
}

std::size_t SystemSetupFileHandle::Read(void* destination, std::size_t count)
{
    State& s = *state_;
    if (!s.open || s.saving) return 0;
    auto* out = static_cast<std::uint8_t*>(destination);
    std::size_t done = 0;
    while (done < count) {
#ifdef _WIN32
        DWORD got = 0;
        if (!ReadFile(s.handle, out + done, static_cast<DWORD>(count - done), &got, nullptr) ||
            got == 0)
            break;
        done += got;
#else
        const ssize_t got = read(s.fd, out + done, count - done);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        done += static_cast<std::size_t>(got);
#endif
    }
    return done;
}

std::size_t SystemSetupFileHandle::Write(const void* source, std::size_t count)
{
    State& s = *state_;
    if (!s.open || !s.saving) return 0;
    s.out.Write(source, count);
    return s.out.Failed() ? 0 : count;
}

bool SystemSetupFileHandle::Commit()
{
    State& s = *state_;
    if (!s.open || !s.saving) return false;
    if (s.keepPermissions) {
        std::error_code ignored;
        std::filesystem::permissions(s.out.TemporaryPath(), s.permissions, ignored);
    }
    // The lock goes first: Windows cannot rename over a file held open.
    s.ReleaseFile();
    const bool ok = s.out.Commit();
    s.open = false;
    return ok;
}

void SystemSetupFileHandle::Close()
{
    State& s = *state_;
    s.out.Abandon();
    s.ReleaseFile();
    s.open = false;
}

// ---------------------------------------------------------------------------

void ShowFileError(EngineServices& services, std::string_view text)
{
    services.Beep();
    services.ShowMessageBox(text, kFileErrorCaption, MessageIcon::Stop);
}

std::filesystem::path PathFromUtf8(std::string_view text)
{
#ifdef _WIN32
    return std::filesystem::path(std::u8string(text.begin(), text.end()));
#else
    return std::filesystem::path(std::string(text));
#endif
}

SetupFiles::SetupFiles(EngineServices& services)
    : services_(services), owned_(std::make_unique<SystemSetupFileHandle>()), file_(*owned_)
{
}

SetupFiles::SetupFiles(EngineServices& services, SetupFileHandle& file)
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
    if (!prompt || prompt(name, kOpenMode, kSetupFileKind) != 1 || name.empty()) return;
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
    ApplySetupFileBytes(settings, std::span<const std::uint8_t>(bytes.data(), arrived));
}

void SetupFiles::SaveSetupFile(const AnalysisSettings& settings, const FilePromptFunction& prompt)
{
    std::string name = setupFileName;
    if (!prompt || prompt(name, kSaveMode, kSetupFileKind) != 1 || name.empty()) return;
    setupFileName = name;
    if (!OpenSetupFile(setupFileName, true)) return;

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
}

}  // namespace sorvanel
