// Setup files: loading and saving rows 0 to 7 and the four scalars of
// AnalysisSettings as the 104-byte ".ST" file, through the file-name
// prompt's setup-file kind.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "engine/analysis_settings.h"
#include "platform/services.h"
#include "ui/file_prompts.h"

namespace sorvanel {

// The file-name prompt as these operations call it, PromptFileName's
// (buffer, mode, kind): 1 with the chosen path in buffer, or 0 with buffer
// emptied when the user cancelled. Always called with kSetupFileKind.
using FilePromptFunction = std::function<int(std::string& buffer, int mode, int kind)>;

// The file operations under a load or a save, so that tests can make an
// open, a read, a write or the final replacement fail.
class SetupFileHandle {
public:
    virtual ~SetupFileHandle() = default;
    // For a load: an existing regular file, with read and write access and
    // held exclusively. For a save: checks that an existing file of that
    // name is writable and not in use, and starts a new file beside it.
    // False on any failure, with nothing left open.
    virtual bool Open(const std::filesystem::path& path, bool forSaving) = 0;
    // Returns how many bytes arrived (fewer at the end of the file).
    virtual std::size_t Read(void* destination, std::size_t count) = 0;
    // Returns how many bytes were accepted.
    virtual std::size_t Write(const void* source, std::size_t count) = 0;
    // A save only: puts the new file in place of the old one and closes.
    // False when it could not; the old file is then intact.
    virtual bool Commit() = 0;
    // Closes; an uncommitted save is dropped. Does nothing when closed.
    virtual void Close() = 0;
    virtual bool IsOpen() const = 0;
};

// The system's files. On POSIX the "no sharing" open is an exclusive
// flock() taken without waiting (advisory: it keeps out other programs that
// lock, including a second copy of this one); on Windows a share mode of 0.
// A save writes a temporary file beside the target and renames it into
// place, keeping the old file's permissions.
class SystemSetupFileHandle : public SetupFileHandle {
public:
    SystemSetupFileHandle();
    ~SystemSetupFileHandle() override;
    SystemSetupFileHandle(const SystemSetupFileHandle&) = delete;
    SystemSetupFileHandle& operator=(const SystemSetupFileHandle&) = delete;

    bool Open(const std::filesystem::path& path, bool forSaving) override;
    std::size_t Read(void* destination, std::size_t count) override;
    std::size_t Write(const void* source, std::size_t count) override;
    bool Commit() override;
    void Close() override;
    bool IsOpen() const override;

private:
    struct State;
    std::unique_ptr<State> state_;
};

// The beep, then the task-modal "FILE ERROR" box with the text (a path) and
// the stop icon.
void ShowFileError(EngineServices& services, std::string_view text);

// A path from the UTF-8 text that the prompts deliver.
std::filesystem::path PathFromUtf8(std::string_view text);

// The setup files' program-wide state: the last chosen name and the one
// handle, open only during a load or a save. Owned by the application.
class SetupFiles {
public:
    explicit SetupFiles(EngineServices& services);  // the system's files
    SetupFiles(EngineServices& services, SetupFileHandle& file);
    SetupFiles(const SetupFiles&) = delete;
    SetupFiles& operator=(const SetupFiles&) = delete;
    ~SetupFiles();

    // The setup file last chosen in a prompt; empty at start. The save
    // prompt proposes it.
    std::string setupFileName;

    // Asks for a file and loads it. A cancelled prompt changes nothing; a
    // file that cannot be opened gives the "FILE ERROR" box and leaves the
    // settings unchanged; a file shorter than its three row blocks is
    // dropped silently, the settings unchanged. Otherwise rows 0 to 7 and
    // the scalar bytes that arrived are taken and the settings normalised.
    void LoadSetupFile(AnalysisSettings& settings, const FilePromptFunction& prompt);
    // Asks for a name and writes the settings there. Any failure to open,
    // write or replace gives the "FILE ERROR" box with the path, and the
    // file of that name stays as it was.
    void SaveSetupFile(const AnalysisSettings& settings, const FilePromptFunction& prompt);

    // The handle operations: true on success; a failed open shows the
    // "FILE ERROR" box with the path itself.
    bool OpenSetupFile(std::string_view path, bool forSaving);
    // True only when all count bytes arrived; those that did are in place.
    bool ReadSetupBytes(void* destination, std::size_t count);
    bool WriteSetupBytes(const void* source, std::size_t count);
    // A save's new file into place; false when that failed.
    bool CommitSetupFile();
    void CloseSetupFile();

private:
    EngineServices& services_;
    std::unique_ptr<SetupFileHandle> owned_;
    SetupFileHandle& file_;
};

}  // namespace sorvanel
