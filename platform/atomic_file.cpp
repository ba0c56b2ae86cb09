// Atomic file writing: a temporary file beside the target, renamed into place.
#include "platform/atomic_file.h"

#include <csignal>
#include <string>
#include <system_error>

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <io.h>
#include <process.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#endif

#include "platform/file_offsets.h"

namespace sorvanel {

namespace {

// Links followed at most, as the system's own path lookup allows.
constexpr int kMaxLinks = 40;

// Where a link points, read against the link's own folder.
bool NextInChain(std::filesystem::path& path)
{
    std::error_code error;
    const std::filesystem::path next = std::filesystem::read_symlink(path, error);
    if (error) return false;
    path = next.is_absolute() ? next : path.parent_path() / next;
    return true;
}

#ifdef _WIN32
// The file a write to target reaches: target, or the end of its chain of
// links. False when the write must be refused.
bool ResolveTarget(const std::filesystem::path& target, std::filesystem::path& file)
{
    std::filesystem::path p = target;
    for (int hops = 0;; ++hops) {
        std::error_code error;
        const std::filesystem::file_status st = std::filesystem::symlink_status(p, error);
        if (st.type() == std::filesystem::file_type::not_found) {
            file = p;
            return true;
        }
        if (error) return false;
        if (std::filesystem::is_symlink(st)) {
            if (hops == kMaxLinks || !NextInChain(p)) return false;
            continue;
        }
        if (!std::filesystem::is_regular_file(st)) return false;
        // A read-only file, or one the user may not open for writing (its
        // access list, a device name such as NUL), is not the user's to replace.
        const DWORD attributes = GetFileAttributesW(p.c_str());
        if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_READONLY))
            return false;
        const HANDLE handle = CreateFileW(p.c_str(), GENERIC_WRITE,
                                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                          nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (handle == INVALID_HANDLE_VALUE) {
            // Held open without sharing, by this program's own exclusive
            // handle during a setup save: a file on disk all the same.
            if (GetLastError() != ERROR_SHARING_VIOLATION) return false;
            file = p;
            return true;
        }
        const bool disk = GetFileType(handle) == FILE_TYPE_DISK;
        CloseHandle(handle);
        if (!disk) return false;
        file = p;
        return true;
    }
}
#else
mode_t DefaultFileMode()
{
    // The mode a newly created file gets from the user's umask.
    const mode_t mask = umask(0);
    umask(mask);
    return static_cast<mode_t>(0666 & ~mask);
}

// The file a write to target reaches, and its status when it exists: target,
// or the end of its chain of links. False when the write must be refused.
bool ResolveTarget(const std::filesystem::path& target, std::filesystem::path& file,
                   struct stat& existing, bool& exists)
{
    std::filesystem::path p = target;
    for (int hops = 0;; ++hops) {
        struct stat info {};
        if (lstat(p.c_str(), &info) != 0) {
            // Nothing there yet: the new file is created; a missing folder
            // fails at the creation.
            if (errno != ENOENT) return false;
            file = p;
            exists = false;
            return true;
        }
        if (S_ISLNK(info.st_mode)) {
            if (hops == kMaxLinks || !NextInChain(p)) return false;
            continue;
        }
        if (!S_ISREG(info.st_mode)) return false;
        // Whether the user may write the file, as a write call would judge it
        // (permission bits, access lists, a read-only mount, an immutable file).
        if (faccessat(AT_FDCWD, p.c_str(), W_OK, AT_EACCESS) != 0) return false;
        file = p;
        existing = info;
        exists = true;
        return true;
    }
}
#endif

}  // namespace

AtomicFile::~AtomicFile()
{
    Abandon();
}

bool AtomicFile::Create(const std::filesystem::path& target)
{
    Abandon();
    failed_ = false;
#ifdef _WIN32
    if (!ResolveTarget(target, target_)) return false;
    for (int attempt = 0; attempt < 100 && !file_; ++attempt) {
        temporary_ = target_;
        temporary_ += L".tmp" + std::to_wstring(_getpid()) + L"-" + std::to_wstring(attempt);
        file_ = _wfopen(temporary_.c_str(), L"wbx");
    }
    if (!file_) {
        temporary_.clear();
        return false;
    }
#else
    struct stat existing {};
    bool exists = false;
    if (!ResolveTarget(target, target_, existing, exists)) return false;
    std::string pattern = target_.string() + ".tmp-XXXXXX";
    const int fd = mkstemp(pattern.data());
    if (fd < 0) return false;
    temporary_ = pattern;
    if (exists) {
        // The owner first: a change of owner clears the set-id bits.
        if (existing.st_uid != geteuid() || existing.st_gid != getegid())
            static_cast<void>(fchown(fd, existing.st_uid, existing.st_gid));
        fchmod(fd, existing.st_mode & 07777);
    } else {
        fchmod(fd, DefaultFileMode());
    }
    file_ = fdopen(fd, "wb");
    if (!file_) {
        close(fd);
        std::error_code ignored;
        std::filesystem::remove(temporary_, ignored);
        temporary_.clear();
        return false;
    }
#endif
    return true;
}

void AtomicFile::Write(const void* data, std::size_t count)
{
    if (!file_ || failed_ || count == 0) return;
    if (std::fwrite(data, 1, count, file_) != count) failed_ = true;
}

std::int64_t AtomicFile::Tell()
{
    if (!file_) return -1;
    return TellFile(file_);
}

void AtomicFile::WriteAt(std::int64_t offset, const void* data, std::size_t count)
{
    if (!file_ || failed_) return;
    if (SeekFile(file_, offset, SEEK_SET) != 0) {
        failed_ = true;
        return;
    }
    Write(data, count);
    if (!failed_ && SeekFile(file_, 0, SEEK_END) != 0) failed_ = true;
}

bool AtomicFile::Commit()
{
    if (!file_) return false;
    bool ok = !failed_ && std::fflush(file_) == 0;
    // The data must be on the disk before the name points at it.
#ifdef _WIN32
    if (ok) ok = _commit(_fileno(file_)) == 0;  // FlushFileBuffers
#else
    if (ok) ok = fsync(fileno(file_)) == 0;
#endif
    ok = (std::fclose(file_) == 0) && ok;
    file_ = nullptr;
    if (ok) {
        std::error_code error;
        std::filesystem::rename(temporary_, target_, error);
        ok = !error;
    }
    if (!ok) {
        std::error_code ignored;
        std::filesystem::remove(temporary_, ignored);
    }
    temporary_.clear();
    return ok;
}

void AtomicFile::Abandon()
{
    if (file_) {
        std::fclose(file_);
        file_ = nullptr;
    }
    if (!temporary_.empty()) {
        std::error_code ignored;
        std::filesystem::remove(temporary_, ignored);
        temporary_.clear();
    }
}

void IgnoreFileSizeSignal()
{
#ifdef SIGXFSZ
    std::signal(SIGXFSZ, SIG_IGN);
#endif
}

bool WriteFileAtomically(const std::filesystem::path& target, const void* data, std::size_t count)
{
    AtomicFile file;
    if (!file.Create(target)) return false;
    file.Write(data, count);
    return file.Commit();
}

}  // namespace sorvanel
