// The sequencer launch: the path of the user's MIDI sequencer, remembered
// in the profile, shown in the main window's sequencer path box, and started
// on the converted file by the MIDI "Play" button.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "platform/dialog_controls.h"
#include "platform/services.h"
#include "resources/main_window_template.h"

namespace sorvanel {

inline constexpr std::string_view kSequencerSection = "Sorvanel";
inline constexpr std::string_view kSequencerKey = "Sequencer";
inline constexpr std::string_view kDefaultSequencerPath = "C:\\Windows\\Mplayer.exe";
// The path box is read back whole: a path cut short would be saved and
// launched cut.
inline constexpr int kSequencerPathReadChars = kSequencerPathChars;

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
    // Takes over the path box's text (at most 259 characters) and writes it
    // to the profile when it differs from sequencerPath, letter case
    // counting. Returns the text.
    std::string SaveSequencerPath(const DialogControls& mainWindow);
    // At closing: as SaveSequencerPath, and a path that could not be
    // written is said to be lost, with the profile's name and the system's
    // reason, as the other failed writes are said.
    void KeepSequencerPath(const DialogControls& mainWindow, EngineServices& services);
    // The MIDI "Play" button: SaveSequencerPath, then starts "<path> tmp.mid". Any
    // failure to start gives "Impossible to find the path of the sequencer".
    void LaunchSequencer(const DialogControls& mainWindow, EngineServices& services);

    // The main window's set-up: LoadSequencerPath, and the path into its box.
    void SetUpPathBox(DialogControls& mainWindow);

    const std::filesystem::path& ProfilePath() const { return profilePath_; }

private:
    std::filesystem::path profilePath_;
};

}  // namespace sorvanel
