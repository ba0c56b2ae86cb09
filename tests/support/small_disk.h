// Full disks for the tests: writes that fail once a given number of bytes
// is written, through a file size limit on POSIX systems and, on Windows,
// which has no such limit, on a small volume filled up.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace sorvanel::fixtures {

// Where the files of a full-disk test go. On POSIX any folder will do (the
// limit is the process's): the temporary folder. On Windows the folder
// named by SORVANEL_SMALL_VOLUME, on a small volume of its own (such as a
// 64 KiB tmpfs reached through wine), held by this process alone while the
// object lives: a named mutex makes other test programs wait for it.
class SmallDisk {
public:
    SmallDisk();
    ~SmallDisk();
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;

    // Empty when full disks can be made here, else why not: the test is
    // then skipped with this reason.
    const std::string& Unavailable() const { return unavailable_; }
    // The folder to make the test's own folders in.
    const std::filesystem::path& Base() const { return base_; }
    // The smallest room that holds `bytes`: on a volume, whole clusters.
    std::uint64_t RoomFor(std::uint64_t bytes) const;
    std::uint64_t ClusterBytes() const { return cluster_; }

private:
    std::filesystem::path base_;
    std::string unavailable_;
    std::uint64_t cluster_ = 1;
#ifdef _WIN32
    void* mutex_ = nullptr;  // the volume's mutex, held
#endif
};

// While it lives, a new file on the disk takes at most `bytes` (on a volume
// rounded down to whole clusters); writing more fails as on a full disk,
// with an error and not the signal that would end the process.
class FileSizeLimit {
public:
    FileSizeLimit(const SmallDisk& disk, std::uint64_t bytes);
    ~FileSizeLimit();
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;
    // False when the limit could not be set: the test cannot go on.
    bool ok() const { return ok_; }

private:
    bool ok_ = false;
#ifdef _WIN32
    std::filesystem::path filler_;  // the file that fills the volume
#else
    std::uint64_t earlier_ = 0;  // the limit before
#endif
};

}  // namespace sorvanel::fixtures
