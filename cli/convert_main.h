// The whole of sorvanel-convert but the process around it (signals, the
// real streams), so that tests can run it in-process.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "platform/console_services.h"

namespace sorvanel {

// Exit statuses.
inline constexpr int kExitWritten = 0;     // the run completed and the MIDI file was written
inline constexpr int kExitFailed = 1;      // the run failed or was stopped
inline constexpr int kExitUsage = 2;       // bad usage
inline constexpr int kExitNotWritten = 3;  // completed, but no file was written

// Runs the converter on the arguments after the program name; messages go
// through `services` (its error stream), --help text to `out`.
int ConvertMain(const std::vector<std::string>& args, ConsoleServices& services, std::FILE* out);

}  // namespace sorvanel
