// The whole of sorvanel-convert but the process around it (signals, the
// real streams), so that tests can run it in-process.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "cli/convert_job.h"
#include "platform/console_services.h"

namespace sorvanel {

// Runs the converter on the arguments after the program name; messages go
// through `services` (its error stream), --help text and JSON reports to
// `out`. Returns the exit status.
int ConvertMain(const std::vector<std::string>& args, ConsoleServices& services, std::FILE* out);

}  // namespace sorvanel
