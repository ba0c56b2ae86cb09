// The sequencer launch: the path of the user's MIDI sequencer, remembered
// in the profile, shown in the main window's edit box 110, and started on
// the converted file by the MIDI "Play" button (command 109).
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dialog_controls.h"
#include "platform/services.h"

namespace sorvanel {

inline constexpr std::string_view kSequencerSection = "Sorvanel";
inline constexpr std::string_view kSequencerKey = "Sequencer";
inline constexpr std::string_view kDefaultSequencerPath = "C:\\Windows\\Mplayer.exe";
// The converted file, as the main window writes it in the current folder.
inline constexpr std::string_view kSequencerMidiFile = "tmp.mid";
// The edit's text is read back through a 259-byte buffer.
inline constexpr int kSequencerPathReadChars = 258;
inline constexpr std::string_view kSequencerLaunchFailed =
    "Impossible to find the path of the sequencer";

// The words of a command line as POSIX systems get them: words are
// separated by runs of blanks (space or tab), a double quote starts or ends
// a part in which blanks do not separate, the quotes themselves are
// dropped, and nothing else (backslash, $, *, ;, |) is special. Windows
// hands the whole line to the system, which splits it by its own rules.
std::vector<std::string> SplitCommandLine(std::string_view commandLine);

// Starts the program of a command line directly (never through a shell),
// in the current folder, without waiting for it; on POSIX the first word is
// looked up in PATH when it holds no slash, and the child is reaped when it
// ends so that none is left behind. False when it could not be started.
bool StartCommandLine(std::string_view commandLine);

// The path and where it is remembered. Owned by the application.
class SequencerLaunch {
public:
    // profilePath: the initialisation file, normally DefaultProfilePath().
    explicit SequencerLaunch(std::filesystem::path profilePath);

    // The path as last loaded from the profile or taken from the edit box.
    std::string sequencerPath;

    // Fills sequencerPath from the profile; a missing or empty entry gives
    // the default, which is written to the profile at once.
    void LoadSequencerPath();
    // sequencerPath into the profile; a failure is not reported (the path
    // is then not remembered).
    void WriteSequencerPath() const;
    // Takes over the edit box's text (at most 258 characters) and writes it
    // to the profile when it differs from sequencerPath, letter case
    // counting. Returns the text.
    std::string SaveSequencerPath(const DialogControls& mainWindow);
    // Command 109: SaveSequencerPath, then starts "<path> tmp.mid". Any
    // failure to start gives "Impossible to find the path of the sequencer".
    void LaunchSequencer(const DialogControls& mainWindow, EngineServices& services);

    // The main window's set-up: LoadSequencerPath, and the path into box 110.
    void SetUpPathBox(DialogControls& mainWindow);

    const std::filesystem::path& ProfilePath() const { return profilePath_; }

private:
    std::filesystem::path profilePath_;
};

}  // namespace sorvanel
