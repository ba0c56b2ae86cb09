// A file held for the program alone while it is read or replaced: the
// interface that the setup files use, so that tests can make an open, a
// read, a write or the final replacement fail, and the system's own.
#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>

namespace sorvanel {

// The file operations under a load or a save.
class ExclusiveFile {
public:
    virtual ~ExclusiveFile() = default;
    // For a load: an existing regular file, with read and write access and
    // held exclusively. For a save: checks that an existing file of that
    // name is writable and not in use, and starts a new file beside it (or
    // beside the file a link of that name points to).
    // False on any failure, with nothing left open.
    [[nodiscard]] virtual bool Open(const std::filesystem::path& path, bool forSaving) = 0;
    // Returns how many bytes arrived (fewer at the end of the file).
    virtual std::size_t Read(void* destination, std::size_t count) = 0;
    // Returns how many bytes were accepted.
    virtual std::size_t Write(const void* source, std::size_t count) = 0;
    // A save only: puts the new file in place of the old one and closes.
    // False when it could not; the old file is then intact.
    [[nodiscard]] virtual bool Commit() = 0;
    // Closes; an uncommitted save is dropped. Does nothing when closed.
    virtual void Close() = 0;
    virtual bool IsOpen() const = 0;
};

// The system's files. On POSIX the "no sharing" open is an exclusive
// flock() taken without waiting (advisory: it keeps out other programs that
// lock, including a second copy of this one); on Windows a share mode of 0.
// A save writes a temporary file beside the target and renames it into
// place (AtomicFile: the old file's permissions kept, a link followed, a
// target the user may not write refused).
class SystemExclusiveFile : public ExclusiveFile {
public:
    SystemExclusiveFile();
    ~SystemExclusiveFile() override;
    SystemExclusiveFile(const SystemExclusiveFile&) = delete;
    SystemExclusiveFile& operator=(const SystemExclusiveFile&) = delete;

    [[nodiscard]] bool Open(const std::filesystem::path& path, bool forSaving) override;
    std::size_t Read(void* destination, std::size_t count) override;
    std::size_t Write(const void* source, std::size_t count) override;
    [[nodiscard]] bool Commit() override;
    void Close() override;
    bool IsOpen() const override;

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace sorvanel
