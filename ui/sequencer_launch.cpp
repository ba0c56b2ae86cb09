// The sequencer's path in the profile and in the path box, and its launch.
#include "ui/sequencer_launch.h"

#include <cerrno>
#include <system_error>
#include <utility>

#include "platform/process_launch.h"
#include "platform/utf8_path.h"
#include "resources/main_window_template.h"
#include "ui/profile.h"
#include "ui/ui_messages.h"
#include "ui/working_files.h"

namespace sorvanel {

namespace {

// The profile read goes through a buffer of this size, zero included.
constexpr std::size_t kProfileBufferBytes = 260;

}  // namespace

SequencerLaunch::SequencerLaunch(std::filesystem::path profilePath)
    : profilePath_(std::move(profilePath))
{
}

void SequencerLaunch::LoadSequencerPath()
{
    if (GetProfileText(profilePath_, kSequencerSection, kSequencerKey, "", sequencerPath,
                       kProfileBufferBytes) == 0) {
        sequencerPath = kDefaultSequencerPath;
        WriteSequencerPath();
    }
}

void SequencerLaunch::WriteSequencerPath() const
{
    // A failure is not reported: the path is then simply not remembered.
    static_cast<void>(
        WriteProfileText(profilePath_, kSequencerSection, kSequencerKey, sequencerPath));
}

void SequencerLaunch::KeepSequencerPath(const DialogControls& mainWindow, EngineServices& services)
{
    std::string text = mainWindow.GetText(kSequencerPathEdit, kSequencerPathReadChars);
    if (text == sequencerPath) return;
    sequencerPath = std::move(text);
    // The profile's write leaves the system's reason in errno.
    errno = 0;
    if (WriteProfileText(profilePath_, kSequencerSection, kSequencerKey, sequencerPath)) return;
    const int error = errno;
    ReportMessage(services, std::string(UiMessageText(UiMessage::SequencerPathNotKept)) +
                                Utf8FromPath(profilePath_) + ": " +
                                (error != 0 ? std::generic_category().message(error)
                                            : std::string("it cannot be written")));
}

std::string SequencerLaunch::SaveSequencerPath(const DialogControls& mainWindow)
{
    std::string text = mainWindow.GetText(kSequencerPathEdit, kSequencerPathReadChars);
    const bool changed = text != sequencerPath;
    sequencerPath = text;
    if (changed) WriteSequencerPath();
    return text;
}

void SequencerLaunch::LaunchSequencer(const DialogControls& mainWindow, EngineServices& services)
{
    const std::string path = SaveSequencerPath(mainWindow);
    // An empty path would start the MIDI file itself as the program.
    const bool started = !SplitCommandLine(path).empty() &&
                         StartCommandLine(path + " " + std::string(kMidiFileName));
    if (!started) ReportUiMessage(services, UiMessage::SequencerNotFound);
}

void SequencerLaunch::SetUpPathBox(DialogControls& mainWindow)
{
    LoadSequencerPath();
    mainWindow.SetText(kSequencerPathEdit, sequencerPath);
}

}  // namespace sorvanel
