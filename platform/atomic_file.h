// Writes a file so that the file of that name is either the old one or the
// complete new one: the bytes go to a temporary file beside the target,
// which replaces the target only when every write succeeded. A target the
// user may not write is never replaced.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>

namespace sorvanel {

class AtomicFile {
public:
    AtomicFile() = default;
    ~AtomicFile();  // abandons an uncommitted file
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;

    // Creates the temporary file beside the file that target names. A
    // symbolic link is followed to the file it points to, which is replaced
    // (or created) in its own folder; the link stays. An existing file keeps
    // its permission bits, and its owner and group where the system allows.
    // False, with nothing created, when the target exists and the user may
    // not write it (read-only, protected), when it is not a regular file (a
    // folder, a device, a FIFO, a socket), when a link cannot be followed (a
    // loop), or when the folder is missing or the user may not create files
    // in it (a writable file in such a folder is refused too: it cannot be
    // replaced atomically).
    [[nodiscard]] bool Create(const std::filesystem::path& target);

    // Each write remembers a failure; later writes then do nothing.
    void Write(const void* data, std::size_t count);
    // The current write position, and writing at an earlier one: used to
    // fill in lengths once they are known. Seek returns to the end.
    std::int64_t Tell();
    void WriteAt(std::int64_t offset, const void* data, std::size_t count);

    bool Failed() const { return failed_; }

    // Flushes, closes and renames the temporary file over the target. On any
    // failure removes the temporary file, leaves the target as it was and
    // returns false.
    [[nodiscard]] bool Commit();
    // Closes and removes the temporary file.
    void Abandon();

    const std::filesystem::path& TemporaryPath() const { return temporary_; }

private:
    std::FILE* file_ = nullptr;
    std::filesystem::path target_;
    std::filesystem::path temporary_;
    bool failed_ = false;
};

// Makes writes beyond the file size limit fail with an error instead of
// ending the process, so that a full disk is reported like any other.
void IgnoreFileSizeSignal();

// Writes a whole file atomically; false on any failure (Create's refusals
// included), the target intact.
[[nodiscard]] bool WriteFileAtomically(const std::filesystem::path& target, const void* data,
                                       std::size_t count);

}  // namespace sorvanel
