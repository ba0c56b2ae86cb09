// Setup files: loading and saving rows 0 to 7 and the four scalars of
// the settings record as the 104-byte ".ST" file, through the file-name
// prompt's setup-file kind.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/exclusive_file.h"
#include "platform/services.h"
#include "settings/analysis_settings.h"
#include "ui/file_prompts.h"

namespace sorvanel {

// The file-name prompt as these operations call it, PromptFileName's
// (buffer, mode, kind): true with the chosen path in buffer, or false with
// buffer emptied when the user cancelled. Always called for setup files.
using FilePromptFunction = std::function<bool(std::string& buffer, PromptMode mode, FileKind kind)>;

// The setup files' program-wide state: the last chosen name and the one
// handle, open only during a load or a save. Owned by the application.
class SetupFiles {
public:
    explicit SetupFiles(EngineServices& services);  // the system's files
    SetupFiles(EngineServices& services, ExclusiveFile& file);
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
    [[nodiscard]] bool OpenSetupFile(std::string_view path, bool forSaving);
    // True only when all count bytes arrived; those that did are in place.
    [[nodiscard]] bool ReadSetupBytes(void* destination, std::size_t count);
    [[nodiscard]] bool WriteSetupBytes(const void* source, std::size_t count);
    // A save's new file into place; false when that failed.
    [[nodiscard]] bool CommitSetupFile();
    void CloseSetupFile();

private:
    EngineServices& services_;
    std::unique_ptr<ExclusiveFile> owned_;
    ExclusiveFile& file_;
};

}  // namespace sorvanel
