// Full disks for the tests: a file size limit on POSIX systems, a small
// volume filled up on Windows.
#include "tests/support/small_disk.h"

#include <vector>

#include "platform/atomic_file.h"

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include "platform/utf8_path.h"
#else
#include <sys/resource.h>
#endif

namespace sorvanel::fixtures {

#ifdef _WIN32

namespace {

constexpr const wchar_t* kVolumeVariable = L"SORVANEL_SMALL_VOLUME";
constexpr const wchar_t* kFillerName = L"sorvanel-filler";
constexpr DWORD kFillChunk = 64 * 1024;

// A failed query counts as no free space, so a limit that leaves any room is then not set.
std::uint64_t FreeBytes(const std::filesystem::path& folder)
{
    ULARGE_INTEGER available{};
    if (!GetDiskFreeSpaceExW(folder.c_str(), &available, nullptr, nullptr)) return 0;
    return available.QuadPart;
}

}  // namespace

SmallDisk::SmallDisk()
{
    const wchar_t* volume = _wgetenv(kVolumeVariable);
    if (!volume || !*volume) {
        unavailable_ =
            "Windows has no file size limit, and SORVANEL_SMALL_VOLUME names no folder on a "
            "small volume to fill (tools/windows/run_wine_tests.sh mounts one)";
        // Base() names an existing folder even when the test is to be skipped.
        base_ = std::filesystem::temp_directory_path();
        return;
    }
    // Created without ownership; the wait below takes it, for as long as this object lives.
    mutex_ = CreateMutexW(nullptr, FALSE, L"Local\\sorvanel-small-volume");
    // An abandoned mutex (its holder ended) is held all the same.
    if (!mutex_ || WaitForSingleObject(static_cast<HANDLE>(mutex_), INFINITE) == WAIT_FAILED) {
        unavailable_ = "the small volume's mutex cannot be taken";
        base_ = std::filesystem::temp_directory_path();
        return;
    }
    base_ = volume;
    std::error_code ignored;
    // Only once the mutex is held, or this could delete the filler of another running test
    // program.
    std::filesystem::remove(base_ / kFillerName, ignored);  // left by a crashed test
    DWORD sectorsPerCluster = 0, bytesPerSector = 0, freeClusters = 0, clusters = 0;
    if (!GetDiskFreeSpaceW(base_.c_str(), &sectorsPerCluster, &bytesPerSector, &freeClusters,
                           &clusters)) {
        unavailable_ = "SORVANEL_SMALL_VOLUME is no folder on a volume: " + Utf8FromPath(base_);
        return;
    }
    cluster_ = static_cast<std::uint64_t>(sectorsPerCluster) * bytesPerSector;
}

// Destroy any FileSizeLimit on this disk first: after the release another program may use the
// volume.
SmallDisk::~SmallDisk()
{
    if (mutex_) {
        ReleaseMutex(static_cast<HANDLE>(mutex_));
        CloseHandle(static_cast<HANDLE>(mutex_));
    }
}

std::uint64_t SmallDisk::RoomFor(std::uint64_t bytes) const
{
    // Rounds up: with clusters of 4096, 5000 bytes need 8192, 4096 stay 4096 and 0 stays 0.
    return (bytes + cluster_ - 1) / cluster_ * cluster_;
}

// Writes a filler file until only the rounded room is left free. Each early return leaves ok_
// false.
FileSizeLimit::FileSizeLimit(const SmallDisk& disk, std::uint64_t bytes)
{
    if (!disk.Unavailable().empty()) return;
    // Rounds down, so 5000 bytes with clusters of 4096 leave room for 4096, and less than one
    // cluster leaves none.
    const std::uint64_t room = bytes / disk.ClusterBytes() * disk.ClusterBytes();
    const std::uint64_t available = FreeBytes(disk.Base());
    if (available < room) return;
    filler_ = disk.Base() / kFillerName;
    const HANDLE file = CreateFileW(filler_.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return;
    const std::vector<char> zeros(kFillChunk, 0);
    // With 61440 bytes free and room for 8192, the filler takes 53248, in a single chunk.
    std::uint64_t left = available - room;
    while (left > 0) {
        const DWORD chunk = static_cast<DWORD>(left < kFillChunk ? left : kFillChunk);
        DWORD written = 0;
        // A failed or short write leaves `left` above zero, which makes ok_ false below.
        if (!WriteFile(file, zeros.data(), chunk, &written, nullptr) || written != chunk) break;
        left -= chunk;
    }
    // Closed before the free space is measured; the file itself stays until the destructor deletes
    // it.
    CloseHandle(file);
    // Exactly the room asked for, or the test would measure something else.
    ok_ = left == 0 && FreeBytes(disk.Base()) == room;
}

FileSizeLimit::~FileSizeLimit()
{
    if (!filler_.empty()) DeleteFileW(filler_.c_str());
}

#else

SmallDisk::SmallDisk() : base_(std::filesystem::temp_directory_path()) {}

SmallDisk::~SmallDisk() = default;

std::uint64_t SmallDisk::RoomFor(std::uint64_t bytes) const
{
    return bytes;
}

// Lowers only the soft limit; the hard one stays, so the destructor may raise it again without
// privileges. The limit binds every file the process writes, whatever its folder.
FileSizeLimit::FileSizeLimit(const SmallDisk&, std::uint64_t bytes)
{
    IgnoreFileSizeSignal();
    rlimit limit{};
    if (getrlimit(RLIMIT_FSIZE, &limit) != 0) return;
    earlier_ = limit.rlim_cur;
    limit.rlim_cur = static_cast<rlim_t>(bytes);
    ok_ = setrlimit(RLIMIT_FSIZE, &limit) == 0;
}

FileSizeLimit::~FileSizeLimit()
{
    // Without a limit set there is nothing to undo, and earlier_ may still be 0, which would
    // forbid all file growth.
    if (!ok_) return;
    rlimit limit{};
    // Read again so that the hard limit is passed back unchanged.
    getrlimit(RLIMIT_FSIZE, &limit);
    limit.rlim_cur = static_cast<rlim_t>(earlier_);
    setrlimit(RLIMIT_FSIZE, &limit);
}

#endif

}  // namespace sorvanel::fixtures
