// Ends the process once the program's own objects are gone, without
// running the libraries' static destructors: Qt 6.4's PulseAudio back end
// can abort while tearing down its thread at exit, which would turn a clean
// end into a crash and lose the exit code.
#pragma once

namespace sorvanel {

[[noreturn]] void ExitSkippingLibraryTeardown(int exitCode);

}  // namespace sorvanel
