#include "ui/sequencer_launch.h"

#include <system_error>
#include <thread>
#include <utility>

#include "resources/fen_princ.h"
#include "ui/profile.h"

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cerrno>
#include <csignal>
extern char** environ;
#endif

namespace sorvanel {

namespace {

// The profile read goes through a buffer of this size, zero included.
constexpr std::size_t kProfileBufferBytes = 260;

}  // namespace

std::vector<std::string> SplitCommandLine(std::string_view commandLine)
{
    std::vector<std::string> words;
    std::string word;
    bool inWord = false, quoted = false;
    for (const char c : commandLine) {
        if (c == '"') {
            quoted = !quoted;
            inWord = true;  // "" is an empty word
        } else if ((c == ' ' || c == '\t') && !quoted) {
            if (inWord) words.push_back(std::move(word));
            word.clear();
            inWord = false;
        } else {
            word += c;
            inWord = true;
        }
    }
    if (inWord) words.push_back(std::move(word));
    return words;
}

#ifdef _WIN32

bool StartCommandLine(std::string_view commandLine)
{
    const int length = MultiByteToWideChar(CP_UTF8, 0, commandLine.data(),
                                           static_cast<int>(commandLine.size()), nullptr, 0);
    if (length <= 0) return false;
    std::wstring wide(static_cast<std::size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, commandLine.data(), static_cast<int>(commandLine.size()),
                        wide.data(), length);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESHOWWINDOW;
    startup.wShowWindow = SW_SHOWNORMAL;
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(nullptr, wide.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &process))
        return false;
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return true;
}

#else

bool StartCommandLine(std::string_view commandLine)
{
    std::vector<std::string> words = SplitCommandLine(commandLine);
    if (words.empty() || words.front().empty()) return false;
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);

    // The sequencer starts with no signal blocked, and with the default
    // handling of those this program ignores or handles itself.
    posix_spawnattr_t attributes;
    if (posix_spawnattr_init(&attributes) != 0) return false;
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    for (const int s : {SIGPIPE, SIGXFSZ, SIGCHLD, SIGINT, SIGQUIT, SIGTERM, SIGHUP})
        sigaddset(&defaults, s);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    pid_t pid = -1;
    // Reports a program that cannot be executed as well as one not found.
    const int result = posix_spawnp(&pid, argv[0], nullptr, &attributes, argv.data(), environ);
    posix_spawnattr_destroy(&attributes);
    if (result != 0) return false;

    // Not waited for, but reaped when it ends, so no zombie stays behind.
    try {
        std::thread([pid] {
            int status = 0;
            while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
        }).detach();
    } catch (const std::system_error&) {
        // Without a thread the ended child stays a zombie until we exit.
    }
    return true;
}

#endif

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
    WriteProfileText(profilePath_, kSequencerSection, kSequencerKey, sequencerPath);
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
                         StartCommandLine(path + " " + std::string(kSequencerMidiFile));
    if (!started) ReportMessage(services, kSequencerLaunchFailed);
}

void SequencerLaunch::SetUpPathBox(DialogControls& mainWindow)
{
    LoadSequencerPath();
    mainWindow.SetText(kSequencerPathEdit, sequencerPath);
}

}  // namespace sorvanel
