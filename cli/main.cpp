// sorvanel-convert: converts a sound file into a MIDI file with the
// program's conversion engine.
#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include "cli/convert_main.h"
#include "platform/atomic_file.h"

namespace {

// The one object the interrupt handler may reach.
sorvanel::ConsoleServices* interruptTarget = nullptr;
volatile std::sig_atomic_t interruptCount = 0;

extern "C" void OnInterrupt(int signalNumber)
{
    interruptCount = interruptCount + 1;
    if (interruptCount == 1) {
        // The first is a confirmed stop request, taken between two windows.
        if (interruptTarget) interruptTarget->NoteInterrupt();
        return;
    }
    // The second ends the program at once, as the terminal's default would.
    std::signal(signalNumber, SIG_DFL);
    std::raise(signalNumber);
}

}  // namespace

int main(int argc, char** argv)
{
    sorvanel::IgnoreFileSizeSignal();
    sorvanel::ConsoleServices services(stderr);
    interruptTarget = &services;
    std::signal(SIGINT, OnInterrupt);
    std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    const int status = sorvanel::ConvertMain(args, services, stdout);
    std::signal(SIGINT, SIG_DFL);
    interruptTarget = nullptr;
    return status;
}
