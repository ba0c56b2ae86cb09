// sorvanel-convert: converts a sound file into a MIDI file with the
// program's conversion engine.
#include <atomic>
#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include "cli/convert_main.h"
#include "platform/atomic_file.h"

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include "platform/utf8_path.h"
#endif

namespace {

// The one object the interrupt handler may reach. On Windows the handler
// runs on a thread of its own, so both are atomic (and lock-free, which a
// POSIX signal handler needs).
std::atomic<sorvanel::ConsoleServices*> interruptTarget{nullptr};
std::atomic<int> interruptCount{0};

// The first interrupt is a confirmed stop request, taken between two
// windows. Returns false for the later ones, which end the program at once
// as the terminal's default would.
bool NoteInterrupt()
{
    if (interruptCount.fetch_add(1) > 0) return false;
    if (sorvanel::ConsoleServices* target = interruptTarget.load()) target->NoteInterrupt();
    return true;
}

#ifdef _WIN32
BOOL WINAPI OnConsoleControl(DWORD event)
{
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;
    // FALSE passes the event on to the default handler, which ends the process.
    return NoteInterrupt() ? TRUE : FALSE;
}
#else
extern "C" void OnInterrupt(int signalNumber)
{
    if (NoteInterrupt()) return;
    std::signal(signalNumber, SIG_DFL);
    std::raise(signalNumber);
}
#endif

int Run(const std::vector<std::string>& args)
{
    sorvanel::IgnoreFileSizeSignal();
    sorvanel::ConsoleServices services(stderr);
    interruptTarget.store(&services);
#ifdef _WIN32
    SetConsoleCtrlHandler(OnConsoleControl, TRUE);
#else
    std::signal(SIGINT, OnInterrupt);
#endif
    const int status = sorvanel::ConvertMain(args, services, stdout);
#ifdef _WIN32
    SetConsoleCtrlHandler(OnConsoleControl, FALSE);
#else
    std::signal(SIGINT, SIG_DFL);
#endif
    interruptTarget.store(nullptr);
    return status;
}

}  // namespace

#ifdef _WIN32
// The wide command line, whatever the system's code page: every name
// reaches the converter as UTF-8.
int wmain(int argc, wchar_t** argv)
{
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) args.push_back(sorvanel::Utf8FromWide(argv[i]));
    return Run(args);
}
#else
int main(int argc, char** argv)
{
    return Run(std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc));
}
#endif
