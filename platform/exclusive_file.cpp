// The exclusive file handle on POSIX systems (an flock() taken without
// waiting) and on Windows (a share mode of 0), with the atomic replacement
// of a saved file.
#include "platform/exclusive_file.h"

#include <cstdint>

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

struct SystemExclusiveFile::State {
#ifdef _WIN32
    HANDLE handle = INVALID_HANDLE_VALUE;  // the load's file, or the save's lock
#else
    int fd = -1;  // the load's file, or the lock on the file a save replaces
#endif
    bool saving = false;
    AtomicFile out;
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

SystemExclusiveFile::SystemExclusiveFile() : state_(std::make_unique<State>()) {}

SystemExclusiveFile::~SystemExclusiveFile()
{
    Close();
}

bool SystemExclusiveFile::IsOpen() const
{
    return state_->open;
}

bool SystemExclusiveFile::Open(const std::filesystem::path& path, bool forSaving)
{
    Close();
    State& s = *state_;
    s.saving = forSaving;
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
    // The new file replaces the old one where a link points, with its
    // permissions; a target the user may not write is refused.
    if (forSaving && !s.out.Create(path)) {
        s.ReleaseFile();
        return false;
    }
    s.open = true;
    return true;
}

std::size_t SystemExclusiveFile::Read(void* destination, std::size_t count)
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

std::size_t SystemExclusiveFile::Write(const void* source, std::size_t count)
{
    State& s = *state_;
    if (!s.open || !s.saving) return 0;
    s.out.Write(source, count);
    return s.out.Failed() ? 0 : count;
}

bool SystemExclusiveFile::Commit()
{
    State& s = *state_;
    if (!s.open || !s.saving) return false;
    // The lock goes first: Windows cannot rename over a file held open.
    s.ReleaseFile();
    const bool ok = s.out.Commit();
    s.open = false;
    return ok;
}

void SystemExclusiveFile::Close()
{
    State& s = *state_;
    s.out.Abandon();
    s.ReleaseFile();
    s.open = false;
}

}  // namespace sorvanel
