// Atomic file writing: a temporary file beside the target, renamed into place.
#include "platform/atomic_file.h"

#include <csignal>
#include <string>
#include <system_error>

#ifdef _WIN32
#include <io.h>
#include <process.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace sorvanel {

namespace {

int SeekTo(std::FILE* file, std::int64_t offset, int origin)
{
#ifdef _WIN32
    return _fseeki64(file, offset, origin);
#else
    return fseeko(file, static_cast<off_t>(offset), origin);
#endif
}

#ifndef _WIN32
mode_t DefaultFileMode()
{
    // The mode a newly created file gets from the user's umask.
    const mode_t mask = umask(0);
    umask(mask);
    return static_cast<mode_t>(0666 & ~mask);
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
    target_ = target;
#ifdef _WIN32
    for (int attempt = 0; attempt < 100 && !file_; ++attempt) {
        temporary_ = target;
        temporary_ += L".tmp" + std::to_wstring(_getpid()) + L"-" + std::to_wstring(attempt);
        file_ = _wfopen(temporary_.c_str(), L"wbx");
    }
    if (!file_) {
        temporary_.clear();
        return false;
    }
#else
    std::string pattern = target.string() + ".tmp-XXXXXX";
    const int fd = mkstemp(pattern.data());
    if (fd < 0) return false;
    temporary_ = pattern;
    fchmod(fd, DefaultFileMode());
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
#ifdef _WIN32
    return _ftelli64(file_);
#else
    return static_cast<std::int64_t>(ftello(file_));
#endif
}

void AtomicFile::WriteAt(std::int64_t offset, const void* data, std::size_t count)
{
    if (!file_ || failed_) return;
    if (SeekTo(file_, offset, SEEK_SET) != 0) {
        failed_ = true;
        return;
    }
    Write(data, count);
    if (!failed_ && SeekTo(file_, 0, SEEK_END) != 0) failed_ = true;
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
